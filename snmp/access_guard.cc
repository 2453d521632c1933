/*
 * Guards writes to the SNMP access tables over a wrapped MIB. Bindings outside the tables pass
 * straight to the inner MIB. Other bindings are applied first; the model built from the settings
 * plus the tables' rows is then judged, and a set that leaves its row invalid or removes the last
 * write path is refused and undone. Inside a whole change the check is deferred: the first touched
 * binding records the state before, and the rule's verdict compares the final result against it.
 */
#include "access_guard.h"

#include "kxrt/log.h"
#include "whole_change.h"

namespace kxsnmp {

AccessGuard::AccessGuard(kxrt::Mib& inner, const AccessTables& tables, const SnmpSettings* settings,
                         bool master)
    : inner_(inner), tables_(tables), settings_(settings), master_(master) {
  // One callback clears the touched flag and the other returns the verdict; an empty verdict
  // raises no objection.
  wholeRule_ = kxagent::AddWholeChangeRule(
      {[this] { wholeTouched_ = false; }, [this] { return WholeChangeVerdict(); }});
}

AccessGuard::~AccessGuard() {
  kxagent::RemoveWholeChangeRule(wholeRule_);
}

// A subagent reports no write path, so the lock-out rule never refuses anything there.
bool AccessGuard::CouldWrite() {
  if (!master_) return false;
  std::vector<AccessRowProblem> ignored;
  return HasWritePath(Model(&ignored));
}

std::string AccessGuard::WholeChangeVerdict() {
  if (!wholeTouched_) return "";
  wholeTouched_ = false;
  std::vector<AccessRowProblem> problems;
  AccessModel model = Model(&problems);
  // Only problems absent before the first touched binding refuse the change, so a row that was
  // already bad does not block it.
  for (const AccessRowProblem& p : problems) {
    std::string row = p.command + " index=" + std::to_string(p.index);
    if (wholeProblemsBefore_.count(row) == 0) return row + ": " + p.reason;
  }
  // Losing write access counts only if writing was possible when the change began.
  if (master_ && wholeCouldWrite_ && !HasWritePath(model)) {
    return "it would leave no community or SNMPv3 user that may write to the agent";
  }
  return "";
}

bool AccessGuard::TakeChanged() {
  bool changed = changed_;
  changed_ = false;
  return changed;
}

// The settings form the base model and the table rows are read over it.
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
  // Problems of other rows are ignored; only the row this binding belongs to is judged.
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
  if (kxagent::WholeChange::Open() && inner_.InTransaction()) {
    // Only the first binding of a whole change takes the before snapshot; later ones just apply.
    if (!wholeTouched_) {
      std::vector<AccessRowProblem> problems;
      AccessModel model = Model(&problems);
      wholeCouldWrite_ = master_ && HasWritePath(model);
      wholeProblemsBefore_.clear();
      for (const AccessRowProblem& p : problems) {
        wholeProblemsBefore_.insert(p.command + " index=" + std::to_string(p.index));
      }
    }
    wholeTouched_ = true;
    changed_ = true;
    return inner_.Set(vb, errorStatus);
  }
  // Console lines set one binding at a time: each gets a transaction of its own here, so that a
  // refused one can be undone. An SNMP set is in a transaction already; refusing one of its
  // bindings fails the request, which rolls all of it back.
  const bool own = !inner_.InTransaction() && inner_.BeginTransaction();
  if (!own && !inner_.InTransaction()) return inner_.Set(vb, errorStatus);
  // Taken before the set so that only a change that removes an existing write path is refused.
  const bool couldWrite = CouldWrite();
  int result = inner_.Set(vb, errorStatus);
  // A set stands only when the inner MIB reports success with no error status.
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
  // Only a transaction opened here is finished here; an SNMP request's own transaction fails
  // through the error status.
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
