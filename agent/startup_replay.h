// The start-up replay of the configuration file, made safe: a file that does not replay in full
// would otherwise be lost at the next save, which writes only what came back. The agent names
// the lines that failed, keeps a copy of the file before anything can replace it, names a key
// file that does not match the saved secrets, and has the next save say what it replaces.

#ifndef KXAGENT_STARTUP_REPLAY_H_
#define KXAGENT_STARTUP_REPLAY_H_

#include <string>
#include <vector>

#include "atomic_file.h"

namespace kxagent {

struct ReplayOutcome {
  std::string path;              // the file replayed; empty when there was none
  bool failed = false;           // a line failed, or the file could not be run at all
  std::vector<int> failedLines;  // line numbers in path, ascending, each once
  std::string keptCopy;          // where the file as replayed is kept; empty: no copy
  std::string keepError;         // why no copy could be kept
  bool saveNoted = false;        // a save has said that it replaced the file
};

// Replays path as korvax::IConfigurator::ApplyConfig does. A line counts as failed when an
// error (log level 0 to 2: the console's and the library's messages) is logged while it runs;
// every line is still passed on to the sink in use, as the log level allows. When a line
// failed, logs which ones, keeps the text that was replayed as PATH.failed (PATH.failed.2,
// .3, ... when that name is taken: an earlier copy is never replaced), and, when enciphered
// values were rejected, names keyFile as the likely cause.
void ReplayConfiguration(FileSystem& fs, const std::string& path, const std::string& keyFile,
                         ReplayOutcome* outcome);

// Creates a new file beside path holding content (mode 0600: it may hold enciphered secrets):
// PATH.failed, or the first free PATH.failed.N. True with its name in *kept; false with one
// line in *error.
bool KeepCopy(FileSystem& fs, const std::string& path, const std::string& content,
              std::string* kept, std::string* error);
// The same, with the content read in pieces from the open file source, from its start; a read
// that fails makes it fail ("cannot read PATH: reason") and leaves no partial copy.
bool KeepCopy(FileSystem& fs, const std::string& path, int source, std::string* kept,
              std::string* error);

// Whether a save to target replaces the file whose replay failed: the same name, or the same
// file under another name.
bool ReplacesFailedReplay(const ReplayOutcome& outcome, const std::string& target);

}  // namespace kxagent

#endif  // KXAGENT_STARTUP_REPLAY_H_
