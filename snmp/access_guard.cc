#include "access_guard.h"

#include "kxrt/log.h"

namespace kxsnmp {

bool AccessGuard::TakeChanged() {
  bool changed = changed_;
  changed_ = false;
  return changed;
}

AccessModel AccessGuard::Model(std::vector<AccessRowProblem>* problems) {
  AccessModel model = ModelOfSettings(*settings_);
  tables_.Read(inner_, &model, problems);
  return model;
}

std::string AccessGuard::Refusal(const KX_VARBIND_T& vb, bool couldWrite) {
  std::string command;
  uint32_t index = 0;
  tables_.RowOf(vb.name, &command, &index);
  std::vector<AccessRowProblem> problems;
  AccessModel model = Model(&problems);
  for (const AccessRowProblem& p : problems) {
    if (p.command == command && p.index == index) {
      return command + " index=" + std::to_string(index) + ": " + p.reason;
    }
  }
  if (master_ && couldWrite && !HasWritePath(model)) {
    return command + " index=" + std::to_string(index) +
           ": refused: it would leave no community or SNMPv3 user that may write to the agent";
  }
  return "";
}

int AccessGuard::Set(KX_VARBIND_T* vb, int* errorStatus) {
  if (!tables_.Holds(vb->name)) return inner_.Set(vb, errorStatus);
  // Console lines set one binding at a time: each gets a transaction of its own here, so that a
  // refused one can be undone. An SNMP set is in a transaction already; refusing one of its
  // bindings fails the request, which rolls all of it back.
  const bool own = !inner_.InTransaction() && inner_.BeginTransaction();
  if (!own && !inner_.InTransaction()) return inner_.Set(vb, errorStatus);
  bool couldWrite = false;
  if (master_) {
    std::vector<AccessRowProblem> ignored;
    couldWrite = HasWritePath(Model(&ignored));
  }
  int result = inner_.Set(vb, errorStatus);
  bool stands = result != 0 && *errorStatus == KX_SNMP_NO_ERROR;
  if (stands) {
    std::string why = Refusal(*vb, couldWrite);
    if (!why.empty()) {
      kxrt::Log(0, why + "\n");
      *errorStatus = KX_SNMP_INCONSISTENT_VALUE;
      stands = false;
    } else {
      changed_ = true;
    }
  }
  if (own) {
    if (stands) {
      inner_.CommitTransaction();
    } else {
      inner_.RollbackTransaction();
    }
  }
  return result;
}

}  // namespace kxsnmp
