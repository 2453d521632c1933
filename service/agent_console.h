// The agent's console shared by the sessions of the console socket. There is one runtime
// console, one MIB and one set of configurators; what belongs to a session (its owner stack,
// its "?" and other result values, where its output and messages go) is swapped in around each
// of its lines. Lines run one at a time, so the swap is all the isolation there is to do.

#ifndef KXSERVICE_AGENT_CONSOLE_H_
#define KXSERVICE_AGENT_CONSOLE_H_

#include <stdio.h>

#include <memory>
#include <string>

#include "console_server.h"

namespace kxservice {

class AgentConsole {
 public:
  // Takes over the runtime's log sink (messages of a running line go to its session, all
  // others to standard error) and the console's output, and replaces "quit" with one that
  // ends the session instead of the agent. baseOwner: the settings' console owner.
  explicit AgentConsole(std::string baseOwner);
  // Gives the log and the console's output back.
  ~AgentConsole();
  AgentConsole(const AgentConsole&) = delete;
  AgentConsole& operator=(const AgentConsole&) = delete;

  // The stream to give the host commands (Agent::Start): it writes to the session whose line
  // runs, or to standard output outside lines.
  FILE* out() const { return out_; }

  // Replaces the agent's "quit" (call after the agent added its host commands).
  void AddSessionCommands();

  // Makes a session's handler (a SessionFactory).
  std::unique_ptr<SessionHandler> NewSession();

 private:
  class Session;
  static ssize_t WriteOut(void* cookie, const char* data, size_t size);
  void Log(int level, const std::string& text);

  std::string baseOwner_;
  FILE* out_ = nullptr;
  ReplyWriter* current_ = nullptr;  // the session whose line runs
  bool endSession_ = false;         // the running line ran "quit"
};

}  // namespace kxservice

#endif  // KXSERVICE_AGENT_CONSOLE_H_
