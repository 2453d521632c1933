// Which subtrees the SNMP front registers for a set of table definitions.

#ifndef KXSNMP_SUBTREES_H_
#define KXSNMP_SUBTREES_H_

#include <vector>

#include "definitions.h"
#include "mib_bridge.h"

namespace kxsnmp {

// One subtree per table (its entry OID) and per scalar group (its group OID), in definition
// order, with the status column and its style.
std::vector<Subtree> SubtreesOf(const kxagent::Definitions& defs);

}  // namespace kxsnmp

#endif  // KXSNMP_SUBTREES_H_
