// Small file helpers that report failures as one line of text.

#ifndef KXAGENT_FILE_UTIL_H_
#define KXAGENT_FILE_UTIL_H_

#include <string>

namespace kxagent {

// Reads a whole regular file into *text. False with "cannot read: REASON" in *error (a
// directory, a missing file, a read error).
bool ReadWholeFile(const std::string& path, std::string* text, std::string* error);

// The same for a file that must be a regular one: a FIFO, a device or a socket is refused
// ("cannot read: not a regular file") without waiting for a writer or reading without end.
bool ReadRegularFile(const std::string& path, std::string* text, std::string* error);

// True when something exists at path (a file, a directory, a dangling name is not).
bool PathExists(const std::string& path);

// A new file that no name reaches, open for reading and writing (close-on-exec), in $TMPDIR or
// else /tmp: its space is given back when the descriptor is closed, also when the agent dies.
// -1 with one line in *error when none could be made.
int OpenUnlinkedTemporary(std::string* error);

}  // namespace kxagent

#endif  // KXAGENT_FILE_UTIL_H_
