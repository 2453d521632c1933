// A saved configuration cut into rows: the lines that recreate one top-level row (a status or
// indexed table's row with its child rows, or a scalar group) form its block, named by the
// table's command and the row's index. Two configurations are compared block by block, so a
// rollback touches only the rows whose lines differ.

#ifndef KXAGENT_CONFIG_BLOCKS_H_
#define KXAGENT_CONFIG_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definitions.h"

namespace kxagent {

struct ConfigBlock {
  const TableDefinition* table = nullptr;  // the top-level table; never a child table
  uint32_t index = 0;                      // the row's index; 0 for a scalar group
  std::string_view text;                   // its lines, each ending in a line feed
  int firstLine = 0;                       // 1-based line number of text's first line
  // "vpn index=3", or "system" for a scalar group: how messages and the comparison name it.
  std::string Key() const;
};

// Cuts text, in the form "config save" writes, into the blocks of its rows, in order; the
// blocks point into text, which must outlive them. Blank lines between tables and comment
// lines outside a row are skipped. False with one line in *error ("LINE: reason") when a line
// names no table of defs, a host command, a child table's line outside any row, a status row
// without its closing lines, or a row that appears twice; *blocks is then unspecified.
bool SplitBlocks(const std::string& text, const Definitions& defs, std::vector<ConfigBlock>* blocks,
                 std::string* error);

// Whether two blocks recreate the same row: the same lines, where an enciphered value
// ("PROPERTY@=TEXT") counts by its clear text, so a secret enciphered again under a new nonce
// is no change. A value that cannot be deciphered compares by its text. Clear texts are wiped
// after the comparison and never leave this function.
bool SameBlock(std::string_view a, std::string_view b);

}  // namespace kxagent

#endif  // KXAGENT_CONFIG_BLOCKS_H_
