// The agent's console shared by the sessions of the console socket. There is one runtime
// console and one MIB; what belongs to a session (its owner stack, its "?" and other result
// values, where its output and messages go, and its own configurators, which hold the values,
// index, owner and stored child entries it gave a table) is swapped in around each of its
// lines. Lines run one at a time, so the swap is all the isolation there is to do.

#ifndef KXSERVICE_AGENT_CONSOLE_H_
#define KXSERVICE_AGENT_CONSOLE_H_

#include <stdio.h>

#include <memory>
#include <string>

#include "configurator_set.h"
#include "console_server.h"
#include "definitions.h"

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

  // The definitions the sessions' own configurators are made from, and the agent's set, in
  // place whenever no session's is (call after Agent::Start; both must outlive the sessions).
  void UseTables(const kxagent::Definitions* defs, kxagent::ConfiguratorSet* shared);

  // Makes a session's handler (a SessionFactory).
  std::unique_ptr<SessionHandler> NewSession();

 private:
  class Session;
  static ssize_t WriteOut(void* cookie, const char* data, size_t size);
  // Puts set's commands on the console in place of the attached set's (null: none).
  void Attach(kxagent::ConfiguratorSet* set);
  void Log(int level, const std::string& text);

  std::string baseOwner_;
  FILE* out_ = nullptr;
  ReplyWriter* current_ = nullptr;  // the session whose line runs
  bool endSession_ = false;         // the running line ran "quit"
  const kxagent::Definitions* defs_ = nullptr;
  kxagent::ConfiguratorSet* shared_ = nullptr;
  kxagent::ConfiguratorSet* attached_ = nullptr;  // whose commands the console runs
};

}  // namespace kxservice

#endif  // KXSERVICE_AGENT_CONSOLE_H_
