// The saved configuration's history: each save to ConfigFile keeps the file it replaces as a
// numbered version beside it, CONFIGFILE.~N~, and records in CONFIGFILE.history when and by
// whom each version (and the current file) was saved, with an optional comment.
//
// Invariants: version numbers only grow (the index remembers the next one, so a number is never
// given to two different files, also after pruning); a version file is complete whenever its
// name exists (written under a staging name and renamed); the current file is replaced only
// after the version of it exists; pruning removes the oldest versions first and only once the
// index no longer lists them.

#ifndef KXAGENT_CONFIG_HISTORY_H_
#define KXAGENT_CONFIG_HISTORY_H_

#include <functional>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace kxagent {

// The default of [agent] ConfigHistory: how many versions are kept.
constexpr int kDefaultConfigHistory = 20;
// The most versions ConfigHistory may ask for.
constexpr int kMaxConfigHistory = 1000;

// Who saved a file, when, and why.
struct SaveRecord {
  long long time = 0;  // seconds since the epoch; 0: not known
  std::string actor;   // CurrentActor().Describe() of the save; empty: not known
  std::string comment;
};

struct SavedVersion {
  int number = 0;  // 1, 2, ...
  SaveRecord record;
};

struct ConfigHistory {
  bool haveCurrent = false;            // the configuration file exists
  SaveRecord current;                  // the save that wrote it (fields empty when not recorded)
  std::vector<SavedVersion> versions;  // oldest first
  int next = 1;                        // the number the next version gets
};

// CONFIGFILE.~N~ and CONFIGFILE.history.
std::string VersionFileName(const std::string& configFile, int number);
std::string HistoryIndexName(const std::string& configFile);

// Reads the index and the version files beside configFile. A version file the index does not
// list (a save interrupted before it wrote the index) is listed with its file's time and no
// actor; an index line for a file that is gone, or a line that cannot be read, is left out.
// False with one line in *error only when the index exists but cannot be read.
bool ReadConfigHistory(const std::string& configFile, ConfigHistory* history, std::string* error);

// The path of version number of configFile, for "config diff N" and "config rollback N". False
// with one line in *error ("there is no version N of FILE; ...") when it does not exist.
bool VersionPath(const std::string& configFile, int number, std::string* path, std::string* error);

// Replaces configFile by calling save (which writes it atomically, or leaves it as it was and
// says why in its argument), keeping the file it replaces as the next version when keep > 0,
// then records record as the current file's and removes the oldest versions beyond keep.
// Returns false with one line in *error when nothing was saved: the version could not be
// written (then the save is not made), or save failed (then the version just made is removed
// again). A history index that could not be written after a successful save leaves *warning
// set; the save itself stands.
bool SaveKeepingHistory(FileSystem& fs, const std::string& configFile, int keep,
                        const SaveRecord& record, const std::function<bool(std::string*)>& save,
                        std::string* error, std::string* warning);

// What "config history" prints: a header, the current file, then the versions, newest first.
std::string FormatConfigHistory(const std::string& configFile, const ConfigHistory& history);

// A comment as it may stand on one line: quoted, with backslash, quote and control characters
// escaped.
std::string QuoteComment(const std::string& comment);

}  // namespace kxagent

#endif  // KXAGENT_CONFIG_HISTORY_H_
