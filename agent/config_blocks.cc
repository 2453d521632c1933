/*
 * Splits the text of a saved configuration into blocks, one per table row or scalar group, and
 * compares blocks line by line. Splitter reads the text once and keeps a row open until a line of
 * another row or a blank line ends it, or, for a status row, the reset line after its create line.
 * Each block is a view into the caller's text, so that text must outlive the blocks. After the
 * split no two blocks may share a key. SameBlock also accepts two lines whose enciphered values
 * have the same clear text.
 */
#include "config_blocks.h"

#include <string.h>

#include <unordered_map>

#include "kxrt/cipher.h"

namespace kxagent {
namespace {

// The n-th blank-separated word of line (0-based), or "" when it has fewer words. The words
// that decide a line's place (command, verb, "index=N") never need quoting.
std::string_view Word(std::string_view line, size_t n) {
  size_t at = 0;
  for (size_t i = 0;; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return {};
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = line.size();
    if (i == n) return line.substr(at, end - at);
    at = end;
  }
}

// N of "index=N" within the table's range; false for anything else.
bool ParseIndex(std::string_view word, const TableDefinition& table, uint32_t* index) {
  constexpr std::string_view kKey = "index=";
  if (word.substr(0, kKey.size()) != kKey) return false;
  std::string_view digits = word.substr(kKey.size());
  // More than 10 digits could not fit in 32 bits; 10 digits (at most 9999999999) still fit in the
  // 64-bit n without overflow.
  if (digits.empty() || digits.size() > 10) return false;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // The range is checked before the cast, so an out-of-range value is refused rather than
  // truncated.
  if (n < table.indexMin || n > table.indexMax) return false;
  *index = static_cast<uint32_t>(n);
  return true;
}

// The table a command's lines go to, top level or child, by command name.
class TableIndex {
 public:
  explicit TableIndex(const Definitions& defs) {
    // The map stores pointers into defs.tables, so defs must stay alive and unchanged while it is
    // used; for a duplicate command, emplace keeps the first table.
    for (const TableDefinition& t : defs.tables) byCommand_.emplace(t.command, &t);
  }
  const TableDefinition* Find(std::string_view command) const {
    auto it = byCommand_.find(std::string(command));
    return it == byCommand_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const TableDefinition*> byCommand_;
};

// The splitter's state: the row whose lines are being read.
class Splitter {
 public:
  Splitter(const std::string& text, const Definitions& defs, std::vector<ConfigBlock>* blocks)
      : text_(text), tables_(defs), blocks_(blocks) {}

  bool Run(std::string* error) {
    blocks_->clear();
    size_t at = 0;
    int number = 0;
    while (at < text_.size()) {
      size_t end = text_.find('\n', at);
      // end points past the line feed, so a block's text keeps its line feeds; the last line may
      // have none.
      end = end == std::string::npos ? text_.size() : end + 1;
      std::string_view line(text_.data() + at, end - at);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      ++number;
      std::string reason;
      if (!Line(line, at, end, number, &reason)) {
        *error = std::to_string(number) + ": " + reason;
        return false;
      }
      at = end;
    }
    // Only a status row can be left unfinished at the end; any other open row is closed below at
    // the end of the text.
    if (open_ != nullptr && open_->kind == TableKind::kStatus) {
      *error = std::to_string(openLine_) + ": the row of " + open_->command +
               " that begins here has no closing lines";
      return false;
    }
    // Closing at the text's size makes the last block run to the end of the text.
    Close(text_.size());
    return CheckUnique(error);
  }

 private:
  bool Line(std::string_view line, size_t begin, size_t end, int number, std::string* reason) {
    std::string_view command = Word(line, 0);
    // Comment lines stay in the open row; a blank line closes an indexed or scalar row at its
    // start, so the blank line is left out of the block.
    if (command.empty() || command[0] == '#') {
      // Between the rows of an indexed table or a scalar group a blank line ends the table.
      if (open_ != nullptr && open_->kind != TableKind::kStatus && command.empty()) Close(begin);
      return true;
    }
    const TableDefinition* table = tables_.Find(command);
    if (table == nullptr) {
      *reason = "\"" + std::string(command) +
                "\" is not a table's command (a saved configuration holds only those)";
      return false;
    }
    // A child line joins the open row's block without changing its state, and is refused once a
    // status row's create line has been read.
    if (table->kind == TableKind::kChild) {
      if (open_ == nullptr || closing_) {
        *reason = "a line of the child table " + table->command + " outside any row";
        return false;
      }
      return true;
    }
    std::string_view verb = Word(line, 1);
    switch (table->kind) {
      case TableKind::kStatus:
        return StatusLine(*table, line, verb, begin, end, number, reason);
      case TableKind::kIndexed:
        return IndexedLine(*table, verb, begin, number, reason);
      // Scalar groups: consecutive lines of the same command make one block with index 0, and a
      // different command starts a new one.
      default:
        if (open_ != table) {
          if (!CloseForNew(*table, begin, reason)) return false;
          Open(*table, 0, begin, number);
        }
        return true;
    }
  }

  bool StatusLine(const TableDefinition& table, std::string_view line, std::string_view verb,
                  size_t begin, size_t end, int number, std::string* reason) {
    // The reset line after the create line closes the row at its end, so that line is part of the
    // block.
    if (open_ == &table && closing_) {
      if (verb != "reset") {
        *reason = "\"" + table.command + " reset\" expected after the row's create line";
        return false;
      }
      Close(end);
      return true;
    }
    // A status row opens with its reset line and gets its index only from its later create line.
    if (open_ != &table) {
      if (verb != "reset") {
        *reason = "a row of " + table.command + " begins with \"" + table.command + " reset\"";
        return false;
      }
      if (!CloseForNew(table, begin, reason)) return false;
      Open(table, 0, begin, number);
      return true;
    }
    // Other verbs are lines inside the row; a create or createAndWait line must carry index=N as
    // its third word, and N becomes the row's index.
    if (verb == "create" || verb == "createAndWait") {
      if (!ParseIndex(Word(line, 2), table, &openIndex_)) {
        *reason = "the create line of a row of " + table.command + " has no valid index=";
        return false;
      }
      closing_ = true;
    }
    return true;
  }

  bool IndexedLine(const TableDefinition& table, std::string_view verb, size_t begin, int number,
                   std::string* reason) {
    uint32_t index = 0;
    // For an indexed table the second word is index=N, and each such line starts a new row, even
    // with the same N; CheckUnique then reports the repeat.
    if (ParseIndex(verb, table, &index)) {
      if (!CloseForNew(table, begin, reason)) return false;
      Open(table, index, begin, number);
      return true;
    }
    // Other lines of this table continue its open row.
    if (open_ != &table) {
      *reason = "a row of " + table.command + " begins with \"" + table.command + " index=N\"";
      return false;
    }
    return true;
  }

  // Ends the open row, if any, before a new one of table begins at begin; a status row must
  // have been closed by its own lines.
  bool CloseForNew(const TableDefinition& table, size_t begin, std::string* reason) {
    // A status row is closed only by its own reset line, never by the start of another row.
    if (open_ != nullptr && open_->kind == TableKind::kStatus) {
      *reason = "a row of " + table.command + " begins inside the unfinished row of " +
                open_->command + " of line " + std::to_string(openLine_);
      return false;
    }
    Close(begin);
    return true;
  }

  void Open(const TableDefinition& table, uint32_t index, size_t begin, int number) {
    open_ = &table;
    openIndex_ = index;
    openBegin_ = begin;
    openLine_ = number;
    closing_ = false;
  }

  void Close(size_t end) {
    // Nothing is open at the start, after a blank line, or right after a previous close.
    if (open_ == nullptr) return;
    ConfigBlock block;
    block.table = open_;
    block.index = openIndex_;
    block.text = std::string_view(text_.data() + openBegin_, end - openBegin_);
    block.firstLine = openLine_;
    blocks_->push_back(block);
    open_ = nullptr;
    closing_ = false;
  }

  bool CheckUnique(std::string* error) const {
    std::unordered_map<std::string, int> seen;
    seen.reserve(blocks_->size());
    for (const ConfigBlock& b : *blocks_) {
      // A scalar key is the command alone, so two separate groups of the same scalar command
      // collide.
      auto [it, added] = seen.emplace(b.Key(), b.firstLine);
      if (!added) {
        *error = std::to_string(b.firstLine) + ": " + b.Key() +
                 " appears a second time (first at line " + std::to_string(it->second) + ")";
        return false;
      }
    }
    return true;
  }

  const std::string& text_;
  TableIndex tables_;
  std::vector<ConfigBlock>* blocks_;
  const TableDefinition* open_ = nullptr;  // the row being read
  uint32_t openIndex_ = 0;
  size_t openBegin_ = 0;
  int openLine_ = 0;
  bool closing_ = false;  // a status row's create line was read: only its "reset" may follow
};

// The next line of *rest (without its line feed), taken off it.
std::string_view TakeLine(std::string_view* rest) {
  size_t end = rest->find('\n');
  std::string_view line = rest->substr(0, end);
  // Without a line feed the whole rest is the line, and rest becomes empty.
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
  return line;
}

// Both lines give the same property an enciphered value with the same clear text.
bool SameSecret(std::string_view a, std::string_view b) {
  size_t at = a.find("@=");
  // Everything up to and including "@=" must match exactly before the clear texts of the values
  // are compared.
  if (at == std::string_view::npos || a.substr(0, at + 2) != b.substr(0, at + 2)) return false;
  std::string clearA, clearB;
  bool same = kxrt::Decrypt(std::string(a.substr(at + 2)), &clearA) == 0 &&
              kxrt::Decrypt(std::string(b.substr(at + 2)), &clearB) == 0 && clearA == clearB;
  // The clear texts are wiped before the strings release their memory.
  explicit_bzero(clearA.data(), clearA.size());
  explicit_bzero(clearB.data(), clearB.size());
  return same;
}

}  // namespace

std::string ConfigBlock::Key() const {
  if (table->kind == TableKind::kScalars) return table->command;
  return table->command + " index=" + std::to_string(index);
}

bool SplitBlocks(const std::string& text, const Definitions& defs, std::vector<ConfigBlock>* blocks,
                 std::string* error) {
  return Splitter(text, defs, blocks).Run(error);
}

bool SameBlock(std::string_view a, std::string_view b) {
  // Identical text needs no decryption.
  if (a == b) return true;
  while (!a.empty() && !b.empty()) {
    std::string_view lineA = TakeLine(&a);
    std::string_view lineB = TakeLine(&b);
    if (lineA != lineB && !SameSecret(lineA, lineB)) return false;
  }
  // If one block has more lines than the other, it is left with text when the other runs out, so
  // the blocks differ.
  return a.empty() && b.empty();
}

}  // namespace kxagent
