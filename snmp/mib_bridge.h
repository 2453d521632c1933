// What the SNMP front does with the runtime MIB, in the MIB's own terms (KX_VARBIND_T): reads for
// GET and GETNEXT inside one registered subtree, the per-binding check of a set and the
// application of a request's bindings in the order RFC 2579 row creation needs. No net-snmp type
// appears here, so the fuzz target and the tests can drive it directly.

#ifndef KXSNMP_MIB_BRIDGE_H_
#define KXSNMP_MIB_BRIDGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "korvax/kx_host.h"
#include "kxrt/mib.h"

namespace kxsnmp {

enum class StatusKind { kNone, kRowStatus, kEntryStatus, kStringStatus };

// One registered table (entry OID) or scalar group (group OID) with its status column.
struct Subtree {
  kxrt::Oid prefix;
  std::string name;  // the console command, for the registration's name
  uint32_t statusColumn = 0;
  StatusKind statusKind = StatusKind::kNone;
  uint32_t indexDepth = 1;   // a child table's rows are one level deeper than its parent's
  bool scalarGroup = false;  // prefix is a group's node, not a table's entry
};

// The subtree of subtrees that name lies under, or null.
const Subtree* FindSubtree(const std::vector<Subtree>& subtrees, const KX_OBJID_T& name);

// Both reads give a column kept enciphered (an OCTET STRING registered with lower bound
// KX_ENCIPHERED_LOWER_BOUND: keys, passwords) as a zero-length OCTET STRING: such columns are
// write-only over SNMP.

// GET: fills vb->value from the MIB, or with tag NO_SUCH_OBJECT (no such column or scalar) or
// NO_SUCH_INSTANCE (no such row, or a malformed instance part).
void ReadInstance(kxrt::Mib& mib, KX_VARBIND_T* vb);

// GETNEXT inside subtree: replaces vb's name and value by the first instance after the name
// (at the name itself too when inclusive) that lies under subtree.prefix. Returns false, leaving
// vb's name alone, when the subtree has no such instance.
bool ReadNextInstance(kxrt::Mib& mib, const Subtree& subtree, bool inclusive, KX_VARBIND_T* vb);

// One binding of a set request.
struct SetBinding {
  const KX_VARBIND_T* vb = nullptr;
  const Subtree* subtree = nullptr;  // the subtree it lies under
  int status = KX_SNMP_NO_ERROR;     // out: the refusal of this binding
};

// Applies a request's bindings to the MIB in the order row creation needs, whatever their order
// in the request: first the status bindings that create a row (createAndGo and createAndWait,
// createRequest, "New"), so that the columns set with them find their rows; then the other
// columns (a child table's row made by its first set also needs its parent's row: in both
// phases parents' tables go before their children's, else request order); then every other status
// request (activation and removal). createAndGo is applied as createAndWait and, after the
// columns, active: the row goes live only with its columns in place. Stops at the first refusal
// and returns the position (in `bindings`) of the binding it blames, with its status set; -1
// when every binding was applied. The caller brackets this with a MIB transaction to undo a
// partial application.
int ApplyBindings(kxrt::Mib& mib, std::vector<SetBinding>* bindings);

}  // namespace kxsnmp

#endif  // KXSNMP_MIB_BRIDGE_H_
