// What the console server's files share: a session's state and the server's small helpers.
// Internal to service/; console_server.h is the interface.

#ifndef KXSERVICE_CONSOLE_SESSION_H_
#define KXSERVICE_CONSOLE_SESSION_H_

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>

#include "console_server.h"

namespace kxservice {
namespace console_internal {

inline constexpr size_t kReadChunk = 64 * 1024;
// A closing session whose peer does not take its last frames is dropped after this long.
inline constexpr std::chrono::seconds kLingerTime{5};
// Refusals of one kind within this long after a logged one are summed up in one line.
inline constexpr std::chrono::seconds kRefusalInterval{5};

inline void Note(const std::string& text) {
  fprintf(stderr, "kxagent: %s\n", text.c_str());
  fflush(stderr);
}

// "30 s", or "300 ms" for a time that is no whole number of seconds (tests).
inline std::string Duration(std::chrono::milliseconds t) {
  return t.count() % 1000 == 0 ? std::to_string(t.count() / 1000) + " s"
                               : std::to_string(t.count()) + " ms";
}

inline std::string Errno(const std::string& what) {
  return what + ": " + strerror(errno);
}

}  // namespace console_internal

struct ConsoleServer::Session {
  int fd = -1;
  uint64_t id = 0;
  uid_t uid = 0;
  std::chrono::steady_clock::time_point lastActive;  // last byte received or sent
  // Since when the peer has taken none of the waiting output: the last byte it took, the time
  // output began to wait, or the end of the last line (the peer had no chance during it).
  std::chrono::steady_clock::time_point stalledSince;
  FrameDecoder in;
  OutputQueue out;
  std::unique_ptr<SessionHandler> handler;
  bool closing = false;                           // takes no more requests; closed once out is sent
  bool gone = false;                              // the peer cannot be written to any more
  std::chrono::steady_clock::time_point closeBy;  // for a closing session; later as it takes
  uint64_t Pending() const { return out.Pending(); }
};

}  // namespace kxservice

#endif  // KXSERVICE_CONSOLE_SESSION_H_
