#include "config_diff.h"

#include <algorithm>
#include <map>
#include <set>

#include "kxrt/cipher.h"

namespace kxagent {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The index of a status row's closing line "T create index=N owner=..." (or createAndWait),
// else empty.
std::string CreateIndex(const std::string& line, const std::string& table) {
  for (const char* verb : {" create index=", " createAndWait index="}) {
    std::string prefix = table + verb;
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    size_t end = line.find(' ', prefix.size());
    std::string index =
        line.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
    if (AllDigits(index)) return index;
  }
  return "";
}

// Builds the blocks line by line. A status row is open from its "T reset" until the "T reset"
// that follows its create line; child rows of any kind inside it are its lines. An indexed row
// or a scalar group is open until an empty line or the next row's opening line.
class BlockSplitter {
 public:
  void Add(const std::string& line) {
    if (status_) {
      AddToStatusRow(line);
      return;
    }
    if (line.empty()) {
      Close();
      return;
    }
    size_t blank = line.find(' ');
    std::string table = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (rest == "reset") {
      Open(table + " (unfinished row)", line);
      status_ = true;
      table_ = table;
      created_ = false;
    } else if (rest.compare(0, 6, "index=") == 0 && AllDigits(rest.substr(6))) {
      Open(table + " " + rest, line);
    } else if (open_) {
      blocks_.back().lines.push_back(line);
    } else {
      // A scalar group is keyed by its command; a comment or any other line by itself.
      Open(line[0] == '#' ? line : table, line);
    }
  }

  std::vector<RowBlock> Finish() {
    Close();
    std::map<std::string, int> seen;
    for (RowBlock& block : blocks_) {
      int count = ++seen[block.key];
      if (count > 1) block.key += " (" + std::to_string(count) + ")";
    }
    return std::move(blocks_);
  }

 private:
  void AddToStatusRow(const std::string& line) {
    RowBlock& block = blocks_.back();
    block.lines.push_back(line);
    if (created_ && line == table_ + " reset") {
      Close();
      return;
    }
    std::string index = CreateIndex(line, table_);
    if (!index.empty()) {
      created_ = true;
      block.key = table_ + " index=" + index;
    }
  }

  void Open(const std::string& key, const std::string& line) {
    Close();
    blocks_.push_back({key, {line}});
    open_ = true;
  }

  void Close() {
    open_ = false;
    status_ = false;
  }

  std::vector<RowBlock> blocks_;
  bool open_ = false;
  bool status_ = false;  // the open block is a status row of table_
  bool created_ = false;
  std::string table_;
};

// "T prop@=" of an enciphered value's line, and the value; false for any other line.
bool SplitSecret(const std::string& line, std::string* head, std::string* value) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return false;
  size_t at = line.find("@=", blank + 1);
  if (at == std::string::npos || line.find('=', blank + 1) < at) return false;
  if (line.find(' ', blank + 1) != std::string::npos) return false;
  *head = line.substr(0, at + 2);
  *value = line.substr(at + 2);
  return true;
}

// What a line is compared by: itself, or for an enciphered value its head and clear text (a
// value that cannot be deciphered compares as written).
std::string CompareKey(const std::string& line) {
  std::string head, value, clear;
  if (SplitSecret(line, &head, &value) && kxrt::Decrypt(value, &clear) == 0) {
    return head + '\x01' + clear;
  }
  return line;
}

// A line as it may be shown: an enciphered value is replaced by the given mark.
std::string Shown(const std::string& line, const char* secretMark) {
  std::string head, value;
  return SplitSecret(line, &head, &value) ? head + secretMark : line;
}

using Keys = std::vector<std::string>;

Keys KeysOf(const std::vector<std::string>& lines) {
  Keys keys;
  for (const std::string& line : lines) keys.push_back(CompareKey(line));
  return keys;
}

// Prints one stretch of lines that differ between two common lines: the removed ones, then the
// added ones; an enciphered value of the same property on both sides is one "!" line.
void PrintStretch(const std::vector<std::string>& removed, const std::vector<std::string>& added,
                  std::string* out) {
  std::set<std::string> changedSecrets;
  std::string head, value;
  std::set<std::string> addedSecrets;
  for (const std::string& line : added) {
    if (SplitSecret(line, &head, &value)) addedSecrets.insert(head);
  }
  for (const std::string& line : removed) {
    if (SplitSecret(line, &head, &value) && addedSecrets.count(head) != 0) {
      changedSecrets.insert(head);
      *out += "! " + head + "<changed>\n";
    } else {
      *out += "- " + Shown(line, "<secret>") + "\n";
    }
  }
  for (const std::string& line : added) {
    if (SplitSecret(line, &head, &value) && changedSecrets.count(head) != 0) continue;
    *out += "+ " + Shown(line, "<secret>") + "\n";
  }
}

// The lines of a changed block, aligned on their longest common subsequence.
void PrintChangedLines(const std::vector<std::string>& before,
                       const std::vector<std::string>& after, std::string* out) {
  Keys a = KeysOf(before), b = KeysOf(after);
  size_t n = a.size(), m = b.size();
  // common[i][j]: the length of the longest common subsequence of a[i..] and b[j..].
  std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<std::string> removed, added;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      PrintStretch(removed, added, out);
      removed.clear();
      added.clear();
      ++i;
      ++j;
    } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      removed.push_back(before[i++]);
    } else {
      added.push_back(after[j++]);
    }
  }
  PrintStretch(removed, added, out);
}

void PrintWhole(const char* what, const char* mark, const RowBlock& block, std::string* out) {
  *out += std::string(what) + " " + block.key + ":\n";
  for (const std::string& line : block.lines) {
    *out += std::string(mark) + Shown(line, "<secret>") + "\n";
  }
}

}  // namespace

std::vector<RowBlock> SplitRowBlocks(const std::string& text) {
  BlockSplitter splitter;
  for (const std::string& line : SplitLines(text)) splitter.Add(line);
  return splitter.Finish();
}

std::string DiffConfigurations(const std::string& before, const std::string& after) {
  std::vector<RowBlock> old = SplitRowBlocks(before), now = SplitRowBlocks(after);
  std::map<std::string, size_t> oldByKey;
  for (size_t i = 0; i < old.size(); ++i) oldByKey[old[i].key] = i;
  std::vector<bool> matched(old.size(), false);
  for (const RowBlock& block : now) {
    auto found = oldByKey.find(block.key);
    if (found != oldByKey.end()) matched[found->second] = true;
  }

  std::string out;
  size_t nextOld = 0;  // old blocks before this one have been printed or matched
  auto printRemovedBefore = [&](size_t end) {
    for (; nextOld < end; ++nextOld) {
      if (!matched[nextOld]) PrintWhole("removed", "- ", old[nextOld], &out);
    }
  };
  for (const RowBlock& block : now) {
    auto found = oldByKey.find(block.key);
    if (found == oldByKey.end()) {
      PrintWhole("added", "+ ", block, &out);
      continue;
    }
    const RowBlock& previous = old[found->second];
    if (found->second >= nextOld) printRemovedBefore(found->second + 1);
    if (KeysOf(previous.lines) == KeysOf(block.lines)) continue;
    out += "changed " + block.key + ":\n";
    PrintChangedLines(previous.lines, block.lines, &out);
  }
  printRemovedBefore(old.size());
  return out;
}

}  // namespace kxagent
