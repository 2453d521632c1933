/*
 * Keeps the current actor and its run number in function-local statics. ActorScope saves the outer
 * pair, installs a new actor with a fresh number from LastRun, and its destructor restores both,
 * so nested scopes unwind in reverse order.
 */
#include "actor.h"

#include <pwd.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace kxagent {
namespace {

// The agent program runs every change on one thread; the current actor belongs to it.
Actor& Current() {
  static Actor current;
  return current;
}

uint64_t& Run() {
  static uint64_t run = 0;
  return run;
}

uint64_t& LastRun() {
  static uint64_t last = 0;
  return last;
}

const char* KindWord(Actor::Kind kind) {
  switch (kind) {
    case Actor::Kind::kAgent:
      return "agent";
    case Actor::Kind::kTerminal:
      return "terminal";
    case Actor::Kind::kSession:
      return "session";
    case Actor::Kind::kSnmp:
      return "SNMP";
    case Actor::Kind::kReplay:
      return "replay of";
    case Actor::Kind::kAutoSave:
      return "autosave";
    case Actor::Kind::kTimer:
      return "timer";
  }
  // Reached only for a value outside the listed kinds.
  return "agent";
}

}  // namespace

std::string Actor::Describe() const {
  std::string text = KindWord(kind);
  if (!name.empty()) text += " " + name;
  return text;
}

const Actor& CurrentActor() {
  return Current();
}

uint64_t CurrentActorRun() {
  return Run();
}

ActorScope::ActorScope(Actor actor) : previous_(std::move(Current())), previousRun_(Run()) {
  Current() = std::move(actor);
  // LastRun only grows, so numbers are never reused: outer scope 1, inner scope 2, then the next
  // scope gets 3, not 2.
  Run() = ++LastRun();
}

ActorScope::~ActorScope() {
  Current() = std::move(previous_);
  Run() = previousRun_;
}

std::string UserName(unsigned uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it sets no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  // A failed lookup or missing entry gives the decimal uid, for example "4000000001".
  return std::to_string(uid);
}

}  // namespace kxagent
