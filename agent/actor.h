// Who makes the change that runs now. Every console line, script, SNMP set and automatic action
// of the agent runs on the event loop's one thread, one at a time; whoever starts one names
// itself with an ActorScope for as long as it runs, and whatever records or announces a change
// (the change tracker, save history, notifications) asks CurrentActor().

#ifndef KXAGENT_ACTOR_H_
#define KXAGENT_ACTOR_H_

#include <cstdint>
#include <string>

namespace kxagent {

struct Actor {
  enum class Kind {
    kAgent,     // the agent itself, outside any line: start-up, the default
    kTerminal,  // the agent's own console (a terminal, --exec, a script on the command line)
    kSession,   // a console session of the service socket (kxsh)
    kSnmp,      // an SNMP manager's set
    kReplay,    // the start-up replay of the configuration file
    kAutoSave,  // AutoSave, and the save at a stop
    kTimer,     // a timed action of the agent (a confirmation that ran out)
  };
  Kind kind = Kind::kAgent;
  // Who within the kind: the user name of a terminal or session, the security name of an SNMP
  // request ("community public" is never used: a community string is a secret), the replayed
  // file. May be empty.
  std::string name;

  // One short phrase for logs, history and notifications: "agent", "terminal alice",
  // "session alice", "SNMP write from 127.0.0.1", "replay of /etc/kxagent/kxagent.cfg",
  // "autosave", "timer". Safe to show: it never holds a secret.
  std::string Describe() const;
};

// The actor of what runs now; Kind::kAgent outside any scope.
const Actor& CurrentActor();

// A number for the innermost ActorScope, new for every scope (0 outside any): changes made
// under one number belong to one piece of work (one console line, one SNMP set, one replay),
// even when the next one has the same actor.
uint64_t CurrentActorRun();

// Makes actor the current one until the scope ends; scopes nest (the innermost wins, and the
// outer one is back after it).
class ActorScope {
 public:
  explicit ActorScope(Actor actor);
  ~ActorScope();
  ActorScope(const ActorScope&) = delete;
  ActorScope& operator=(const ActorScope&) = delete;

 private:
  Actor previous_;
  uint64_t previousRun_;
};

// The name of a user id for an actor: the login name, or the number when it has none.
std::string UserName(unsigned uid);

}  // namespace kxagent

#endif  // KXAGENT_ACTOR_H_
