/*
 * Builds one Subtree per table definition, in definition order, copying each table's OID, its
 * command with a "kxagent-" prefix, its status column and its index depth. Only status tables keep
 * their status style; every other kind ends with status column 0.
 */
#include "subtrees.h"

namespace kxsnmp {

std::vector<Subtree> SubtreesOf(const kxagent::Definitions& defs) {
  std::vector<Subtree> subtrees;
  for (const kxagent::TableDefinition& table : defs.tables) {
    Subtree subtree;
    subtree.prefix = table.oid;
    subtree.name = "kxagent-" + table.command;
    subtree.statusColumn = table.statusColumn;
    subtree.indexDepth = table.indexDepth;
    subtree.scalarGroup = table.kind == kxagent::TableKind::kScalars;
    // A table whose kind is not kStatus is treated as kNone, so its statusKind stays as
    // constructed.
    switch (table.kind == kxagent::TableKind::kStatus ? table.statusStyle
                                                      : kxagent::StatusStyle::kNone) {
      case kxagent::StatusStyle::kRowStatus:
        subtree.statusKind = StatusKind::kRowStatus;
        break;
      case kxagent::StatusStyle::kEntryStatus:
        subtree.statusKind = StatusKind::kEntryStatus;
        break;
      case kxagent::StatusStyle::kStringStatus:
        subtree.statusKind = StatusKind::kStringStatus;
        break;
      case kxagent::StatusStyle::kNone:
        // Without a status style the column is dropped, even when the definition gave one.
        subtree.statusColumn = 0;
        break;
    }
    subtrees.push_back(subtree);
  }
  return subtrees;
}

}  // namespace kxsnmp
