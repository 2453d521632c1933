/*
 * Keeps numbered copies of a configuration file's earlier saves beside it, plus an index file that
 * records each save's time, actor and comment. SaveKeepingHistory reads the history, which is the
 * index merged with the version files found in the folder. It then links or copies the current
 * file to the next number, runs the caller's save, rewrites the index and deletes the oldest
 * versions beyond the keep count. Index lines are tab-separated fields with backslash escapes, and
 * a line that cannot be read is skipped. ReadConfigHistory and FormatConfigHistory serve the
 * listing, and VersionPath finds one version by its number.
 */
#include "config_history.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>

#include "file_util.h"

namespace kxagent {
namespace {

// Version files are named CONFIG + ".~" + N + "~". The staging name shares the ".~" opening, but
// "new" parses as no number, so VersionFiles never lists a staging file.
constexpr char kVersionOpen[] = ".~";
constexpr char kStagingSuffix[] = ".~new~";  // a version being written, before its rename

// "/etc/x" gives "/etc", "/x" gives "/", and "x" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A positive number of at most 9 digits, else 0.
int ParseNumber(const std::string& text) {
  // At most nine digits keeps std::stoi inside int range. "0" also yields 0, which callers treat
  // as no number.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoi(text);
}

// Field escaping in the index: one line per record, fields separated by tabs.
std::string Escape(const std::string& text, bool quote) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else if (c < 0x20 || c == 0x7f) {
      // Other control bytes become \x with two lowercase hex digits, so byte 1 becomes "\x01".
      // Bytes from 0x80 up pass through unchanged because c is unsigned.
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    // A lone backslash at the end makes the whole field unreadable.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *out += '\\';
        break;
      case 't':
        *out += '\t';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case '"':
        *out += '"';
        break;
      case 'x': {
        // 'x' needs two hex digits after it; a short or non-hex escape makes the field unreadable.
        if (i + 2 >= text.size()) return false;
        int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    // There is always at least one field: "" gives one empty field, and "a\t" gives "a" and "".
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// "TIME\tACTOR\tCOMMENT" fields 1..3 of an index line.
bool ParseRecord(const std::vector<std::string>& fields, SaveRecord* record) {
  // A record has exactly four fields: the label, the time, the actor and the comment. Eighteen
  // digits at most keeps std::stoll within long long.
  if (fields.size() != 4) return false;
  const std::string& time = fields[1];
  if (time.empty() || time.size() > 18 ||
      time.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  record->time = std::stoll(time);
  return Unescape(fields[2], &record->actor) && Unescape(fields[3], &record->comment);
}

std::string RecordLine(const std::string& label, const SaveRecord& record) {
  return label + "\t" + std::to_string(record.time) + "\t" + Escape(record.actor, false) + "\t" +
         Escape(record.comment, false) + "\n";
}

// The parsed index: next defaults to 1, and versions are keyed by their number.
struct IndexFile {
  int next = 1;
  bool haveCurrent = false;
  SaveRecord current;
  std::map<int, SaveRecord> versions;
};

// A missing index is an empty one; lines that cannot be read are skipped, so a damaged line
// costs that line's record, never the save.
bool ReadIndex(const std::string& configFile, IndexFile* index, std::string* error) {
  std::string path = HistoryIndexName(configFile), text;
  if (!PathExists(path)) return true;
  if (!ReadWholeFile(path, &text, error)) {
    *error = path + ": " + *error;
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // This skips the header comment that IndexText writes, as well as blank lines.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = SplitTabs(line);
    SaveRecord record;
    if (fields[0] == "next" && fields.size() == 2) {
      // "next" can only raise the default of 1; an unreadable number parses as 0 and changes
      // nothing.
      index->next = std::max(index->next, ParseNumber(fields[1]));
    } else if (fields[0] == "current" && ParseRecord(fields, &record)) {
      index->haveCurrent = true;
      index->current = record;
    } else if (int number = ParseNumber(fields[0]); number > 0 && ParseRecord(fields, &record)) {
      index->versions[number] = record;
    }
  }
  return true;
}

// The numbers of the version files beside configFile, ascending.
std::vector<int> VersionFiles(const std::string& configFile) {
  std::vector<int> numbers;
  std::string prefix = BaseOf(configFile) + kVersionOpen;
  DIR* dir = opendir(FolderOf(configFile).c_str());
  if (dir == nullptr) return numbers;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // A name needs at least the prefix, one digit and the closing '~'.
    if (name.size() < prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.back() != '~') {
      continue;
    }
    int number = ParseNumber(name.substr(prefix.size(), name.size() - prefix.size() - 1));
    if (number > 0) numbers.push_back(number);
  }
  closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

long long ModificationTime(const std::string& path) {
  struct stat info;
  // Returns 0 when stat fails; FormatTime shows 0 as "-".
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_mtime) : 0;
}

std::string IndexText(const std::string& configFile, const ConfigHistory& history) {
  std::string text = "# Saves of " + BaseOf(configFile) +
                     ", kept by kxagent: VERSION, TIME (seconds since 1970), WHO, COMMENT; "
                     "separated by tabs, with \\\\ \\t \\n \\r \\xHH escapes.\n";
  text += "next\t" + std::to_string(history.next) + "\n";
  if (history.haveCurrent) text += RecordLine("current", history.current);
  for (const SavedVersion& v : history.versions) {
    text += RecordLine(std::to_string(v.number), v.record);
  }
  return text;
}

std::string FormatTime(long long time) {
  if (time <= 0) return "-";
  std::time_t t = static_cast<std::time_t>(time);
  std::tm local;
  char text[32];
  if (localtime_r(&t, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "-";
  }
  return text;
}

std::string Padded(const std::string& text, size_t width) {
  // When text already fills the width, two spaces are appended so columns stay apart, e.g.
  // Padded("Version", 9) gives "Version  ".
  return text.size() >= width ? text + "  " : text + std::string(width - text.size(), ' ');
}

// "LABEL    TIME                 WHO                   \"COMMENT\"": an unrecorded actor is
// "unknown", a save without comment ends after the actor.
std::string HistoryLine(const std::string& label, const SaveRecord& record) {
  std::string actor = record.actor.empty() ? "unknown" : record.actor;
  std::string line = Padded(label, 9) + Padded(FormatTime(record.time), 21);
  line += record.comment.empty() ? actor : Padded(actor, 22) + QuoteComment(record.comment);
  return line + "\n";
}

// Copies configFile, as it is now, to version number: under the staging name first, with the
// file's own mode from the start, then renamed, so that the version's name only ever names a
// whole copy.
bool CopyVersion(FileSystem& fs, const std::string& configFile, const std::string& version,
                 std::string* error) {
  std::string content, reason;
  struct stat info;
  // An empty reason means stat failed, so errno's text is used instead.
  if (stat(configFile.c_str(), &info) != 0 || !ReadWholeFile(configFile, &content, &reason)) {
    *error = "cannot read " + configFile + ": " + (reason.empty() ? std::strerror(errno) : reason);
    return false;
  }
  std::string staging = configFile + kStagingSuffix;
  // The mode bits include setuid, setgid and sticky as well as the permissions, so the copy
  // matches the original's mode.
  if (!ReplaceFileWithMode(fs, staging, content, info.st_mode & 07777, &reason)) {
    *error = "cannot keep the file it replaces as " + version + ": " + reason;
    return false;
  }
  if (fs.Rename(staging, version) != 0) {
    *error = "cannot keep the file it replaces as " + version + ": " + std::strerror(errno);
    // The staging file is removed after a failed rename, so the next save can write it afresh.
    fs.Unlink(staging);
    return false;
  }
  return true;
}

// Keeps configFile as version number. A hard link costs nothing whatever the file's size and is
// whole and of the same mode by nature: the save then renames a new file over configFile and
// the link keeps the old one. Where links cannot be made (some file systems), a copy.
bool KeepVersion(FileSystem& fs, const std::string& configFile, int number, std::string* error) {
  std::string version = VersionFileName(configFile, number);
  if (fs.Link(configFile, version) == 0) return true;
  // An existing version name is an error, not a fallback case: copying over it would destroy a
  // kept version.
  if (errno == EEXIST) {
    *error = "cannot keep the file it replaces as " + version + ": it exists already";
    return false;
  }
  return CopyVersion(fs, configFile, version, error);
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  // 0644 is used when the configuration file cannot be examined; the result sets the index file's
  // mode.
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
}

}  // namespace

std::string VersionFileName(const std::string& configFile, int number) {
  return configFile + kVersionOpen + std::to_string(number) + "~";
}

std::string HistoryIndexName(const std::string& configFile) {
  return configFile + ".history";
}

std::string QuoteComment(const std::string& comment) {
  return "\"" + Escape(comment, true) + "\"";
}

bool ReadConfigHistory(const std::string& configFile, ConfigHistory* history, std::string* error) {
  IndexFile index;
  if (!ReadIndex(configFile, &index, error)) return false;
  ConfigHistory result;
  // Whether a current file exists comes from the folder, not the index. If the index has no usable
  // current record, its time stays 0 and the file's modification time is used instead.
  result.haveCurrent = PathExists(configFile);
  if (result.haveCurrent && index.haveCurrent) result.current = index.current;
  if (result.haveCurrent && result.current.time == 0) {
    result.current.time = ModificationTime(configFile);
  }
  result.next = index.next;
  for (int number : VersionFiles(configFile)) {
    SavedVersion version{number, {}};
    auto found = index.versions.find(number);
    if (found != index.versions.end()) {
      version.record = found->second;
    } else {
      version.record.time = ModificationTime(VersionFileName(configFile, number));
    }
    result.versions.push_back(version);
    // next ends up past the highest version file present, so a lost or stale index never leads to
    // reusing a number.
    result.next = std::max(result.next, number + 1);
  }
  *history = std::move(result);
  return true;
}

bool VersionPath(const std::string& configFile, int number, std::string* path, std::string* error) {
  std::string candidate = VersionFileName(configFile, number);
  struct stat info;
  // Only a positive number that names an existing regular file is accepted; otherwise the error
  // lists the range that is kept.
  if (number > 0 && stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    *path = candidate;
    return true;
  }
  std::vector<int> numbers = VersionFiles(configFile);
  *error = "there is no version " + std::to_string(number) + " of " + configFile + "; " +
           (numbers.empty() ? std::string("no versions are kept")
                            : "the versions kept are " + std::to_string(numbers.front()) + " to " +
                                  std::to_string(numbers.back())) +
           " (config history lists them)";
  return false;
}

bool SaveKeepingHistory(FileSystem& fs, const std::string& configFile, int keep,
                        const SaveRecord& record, const std::function<bool(std::string*)>& save,
                        std::string* error, std::string* warning) {
  // With keep at or below zero, the file is saved without any history.
  if (keep <= 0) return save(error);
  ConfigHistory history;
  std::string reason;
  if (!ReadConfigHistory(configFile, &history, &reason)) {
    *error = "Cannot save " + configFile + ": cannot read its history: " + reason;
    return false;
  }
  int number = 0;
  // When no current file exists there is nothing to keep, so number stays 0 and no version is
  // made.
  if (history.haveCurrent) {
    number = history.next;
    // INT_MAX / 2 caps numbering well below overflow of number + 1.
    if (number > INT_MAX / 2 || !KeepVersion(fs, configFile, number, &reason)) {
      *error = "Cannot save " + configFile + ": " +
               (number > INT_MAX / 2 ? std::string("no version number is left") : reason);
      return false;
    }
  }
  if (!save(error)) {
    // The version is a copy of the file that is still current: nothing is lost by removing it.
    if (number > 0) fs.Unlink(VersionFileName(configFile, number));
    return false;
  }

  if (number > 0) {
    // The replaced file's record moves to its new version, and the caller's record becomes
    // current.
    history.versions.push_back({number, history.current});
    history.next = number + 1;
  }
  history.haveCurrent = true;
  history.current = record;
  std::vector<SavedVersion> pruned;
  // The oldest versions are at the front. For example, keep 3 with versions 4 to 7 prunes only 4.
  while (static_cast<int>(history.versions.size()) > keep) {
    pruned.push_back(history.versions.front());
    history.versions.erase(history.versions.begin());
  }
  // The index first: a version it no longer lists may remain after a crash, never the reverse.
  if (!ReplaceFileWithMode(fs, HistoryIndexName(configFile), IndexText(configFile, history),
                           ModeOf(configFile), &reason)) {
    *warning = "Saved " + configFile + ", but its history index could not be written: " + reason;
    // The configuration was saved, so this is only a warning. Pruned versions are then left on
    // disk, as the index that would stop listing them was not written.
    return true;
  }
  // Failures to remove pruned files are ignored; such leftovers are still listed afterwards by
  // VersionFiles.
  for (const SavedVersion& v : pruned) fs.Unlink(VersionFileName(configFile, v.number));
  return true;
}

std::string FormatConfigHistory(const std::string& configFile, const ConfigHistory& history) {
  if (!history.haveCurrent && history.versions.empty()) {
    return "No saved configuration in " + configFile + " yet.\n";
  }
  std::string text = Padded("Version", 9) + Padded("Saved", 21) + Padded("By", 22) + "Comment\n";
  if (history.haveCurrent) text += HistoryLine("current", history.current);
  // Versions are listed newest first, below the current save.
  for (auto v = history.versions.rbegin(); v != history.versions.rend(); ++v) {
    text += HistoryLine(std::to_string(v->number), v->record);
  }
  return text;
}

}  // namespace kxagent
