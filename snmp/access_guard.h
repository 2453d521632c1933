// The MIB as the agent's console and SNMP front reach it once SNMP is served: the runtime MIB,
// with every set to an SNMP access table (access_tables.h) checked before it stands. A set is
// refused (inconsistentValue, nothing changed) when the row it touches could not take effect
// (a bad prefix, an unknown view, ...) or, for a master agent, when it would take away the
// last way to write to the agent over SNMP. Sets elsewhere pass through untouched.

#ifndef KXSNMP_ACCESS_GUARD_H_
#define KXSNMP_ACCESS_GUARD_H_

#include <set>
#include <string>

#include "access_tables.h"
#include "kxrt/mib.h"
#include "snmp_settings.h"

namespace kxsnmp {

class AccessGuard : public kxrt::Mib {
 public:
  // inner, tables and settings must outlive the guard. master: whether lock-out refusals
  // apply (a subagent's access is its master's).
  AccessGuard(kxrt::Mib& inner, const AccessTables& tables, const SnmpSettings* settings,
              bool master);
  // Takes its rule for whole changes back.
  ~AccessGuard() override;
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;

  kxrt::Mib& inner() { return inner_; }
  // The settings whose access counts together with the rows' (after a reload).
  void SetSettings(const SnmpSettings* settings) { settings_ = settings; }
  // Whether an access table changed since the last call (a set that was then rolled back
  // counts too: rebuilding the same access again does no harm).
  bool TakeChanged();
  // The settings' access and the rows' together; *problems gets the rows left out.
  AccessModel Model(std::vector<AccessRowProblem>* problems);

  int Get(KX_VARBIND_T* vb) override { return inner_.Get(vb); }
  int GetNext(KX_VARBIND_T* vb) override { return inner_.GetNext(vb); }
  int Set(KX_VARBIND_T* vb, int* errorStatus) override;
  const KX_MIB_REG_T* GetReg(const uint32_t* ids, uint32_t count) override {
    return inner_.GetReg(ids, count);
  }
  bool BeginTransaction() override { return inner_.BeginTransaction(); }
  void CommitTransaction() override { inner_.CommitTransaction(); }
  void RollbackTransaction() override { inner_.RollbackTransaction(); }
  bool InTransaction() const override { return inner_.InTransaction(); }
  int CheckSet(const KX_VARBIND_T& vb) override { return inner_.CheckSet(vb); }

 private:
  // Why the set of vb, already applied, must not stand; "" when it may.
  std::string Refusal(const KX_VARBIND_T& vb, bool couldWrite);
  // Inside a whole change (a rollback, an atomic script) sets to the access tables are judged
  // together, on the final state: the rows in between may be half made.
  bool CouldWrite();
  std::string WholeChangeVerdict();

  kxrt::Mib& inner_;
  const AccessTables& tables_;
  const SnmpSettings* settings_;
  bool master_;
  bool changed_ = false;
  // Of the whole change open now: whether it touched an access table, and whether the agent
  // could be written to before its first such set.
  bool wholeTouched_ = false;
  bool wholeCouldWrite_ = false;
  std::set<std::string> wholeProblemsBefore_;  // rows left out already: not the change's doing
  int wholeRule_ = 0;
};

}  // namespace kxsnmp

#endif  // KXSNMP_ACCESS_GUARD_H_
