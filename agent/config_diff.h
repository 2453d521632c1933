// Row-by-row comparison of two saved configurations ("config diff"). A saved text is split into
// one block per top-level row (with its child rows' lines), blocks are matched by table and
// index, and each block that was added, removed or changed is printed with its lines marked.
// Enciphered values compare by their clear text and are never shown.

#ifndef KXAGENT_CONFIG_DIFF_H_
#define KXAGENT_CONFIG_DIFF_H_

#include <string>
#include <vector>

namespace kxagent {

// The lines of one top-level row of a saved configuration, or of a scalar group, as the writer
// puts them: a status row from "T reset" to the "T reset" after its "T create index=N ..." (or
// "createAndWait") line, an indexed row from "T index=N" to the next row or empty line, and a
// scalar group's lines up to the next row or empty line. Empty lines separate tables and belong
// to no block.
struct RowBlock {
  // Stable across saves: "T index=N" for a row, "T" for a scalar group, the line itself for a
  // line outside any row (a comment); " (2)", " (3)"... added when a key repeats.
  std::string key;
  std::vector<std::string> lines;
};

// Splits a saved text into blocks, in the text's order. Lines a hand edit left unfinished (a
// status row without its closing lines) still form one block, to the end of the text.
std::vector<RowBlock> SplitRowBlocks(const std::string& text);

// What "config diff" prints for before (the saved file) against after (what a save would write
// now): for each block that differs, in the order of after (a removed block where it stood in
// before), a line "added KEY:", "removed KEY:" or "changed KEY:", then the block's lines with
// "+ " (only in after) or "- " (only in before). A changed enciphered value is one line
// "! T prop@=<changed>"; an added or removed one shows as "prop@=<secret>". Enciphered values
// whose clear texts agree (a secret enciphered again with a new nonce) are equal. Empty when
// the two agree row for row.
std::string DiffConfigurations(const std::string& before, const std::string& after);

}  // namespace kxagent

#endif  // KXAGENT_CONFIG_DIFF_H_
