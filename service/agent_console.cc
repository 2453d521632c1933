#include "agent_console.h"

#include <functional>
#include <utility>

#include "actor.h"
#include "completion.h"
#include "host_commands.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "table_help.h"

namespace kxservice {

class AgentConsole::Session : public SessionHandler {
 public:
  Session(AgentConsole* console, const std::string& baseOwner) : console_(console) {
    state_.baseOwner = baseOwner;
  }
  // What the session gave its tables goes with it; the agent's set takes the commands back.
  ~Session() override {
    if (tables_ && console_->attached_ == tables_.get()) console_->Attach(console_->shared_);
  }

  LineResult RunLine(const std::string& line, ReplyWriter* reply) override {
    return Run(reply, [&line] { return kxrt::Console::Instance().Execute(line); });
  }

  LineResult RunScript(const std::string& name, const std::string& text,
                       ReplyWriter* reply) override {
    return Run(reply, [&] {
      kxrt::Console::Instance().RunScriptText(name, text);  // failed lines: in errorLines
      return true;
    });
  }

  std::vector<std::string> Complete(const std::string& text) override {
    return kxagent::CompleteLastWord(text, kxrt::Console::Instance());
  }

  std::vector<std::string> Describe(const std::string& text) override {
    return kxagent::DescribeCandidates(text, kxrt::Console::Instance());
  }

  void SetPeerUid(uid_t uid) override { user_ = kxagent::UserName(uid); }

 private:
  // Runs what `run` runs with this session's state, output and messages in place.
  LineResult Run(ReplyWriter* reply, const std::function<bool()>& run) {
    kxrt::Console& console = kxrt::Console::Instance();
    kxagent::ActorScope actor({kxagent::Actor::Kind::kSession, user_});
    fflush(console_->out_);  // output of no line must not end up in this one's reply
    UseOwnTables();
    console_->current_ = reply;
    console_->endSession_ = false;
    console.SwapSessionState(&state_);
    const unsigned long errorsBefore = kxrt::ErrorsLogged();
    LineResult result;
    result.ran = run();
    // Every error counts, the library's too and those below the log level: they make the line
    // fail for the client as they do at the local console.
    result.errorLines = static_cast<uint32_t>(kxrt::ErrorsLogged() - errorsBefore);
    fflush(console_->out_);
    console.SwapSessionState(&state_);
    console_->current_ = nullptr;
    result.endSession = console_->endSession_;
    return result;
  }

  // Made at the session's first line, so that a session that only connects costs nothing.
  // Made while no other set is attached: the configurators register their commands as they
  // are made, and the console refuses a second command of a name.
  void UseOwnTables() {
    if (console_->defs_ == nullptr) return;
    if (!tables_) {
      console_->Attach(nullptr);
      tables_ = std::make_unique<kxagent::ConfiguratorSet>(*console_->defs_);
      console_->attached_ = tables_.get();
      return;
    }
    console_->Attach(tables_.get());
  }

  AgentConsole* console_;
  kxrt::Console::SessionState state_;
  std::unique_ptr<kxagent::ConfiguratorSet> tables_;
  std::string user_;  // who the peer is, for the changes its lines make
};

AgentConsole::AgentConsole(std::string baseOwner) : baseOwner_(std::move(baseOwner)) {
  cookie_io_functions_t functions{};
  functions.write = &AgentConsole::WriteOut;
  out_ = fopencookie(this, "w", functions);
  if (out_ == nullptr) {
    out_ = stdout;  // out of memory at start-up; output then reaches the journal, not the client
  } else {
    setvbuf(out_, nullptr, _IOFBF, 64 * 1024);
  }
  kxrt::Console::Instance().SetOutput(out_);
  kxrt::SetLogSink([this](int level, const std::string& text) { Log(level, text); });
}

AgentConsole::~AgentConsole() {
  kxrt::SetLogSink(nullptr);
  kxrt::Console::Instance().SetOutput(nullptr);
  if (out_ != stdout) fclose(out_);
}

ssize_t AgentConsole::WriteOut(void* cookie, const char* data, size_t size) {
  AgentConsole* self = static_cast<AgentConsole*>(cookie);
  if (self->current_ != nullptr) {
    self->current_->Output(data, size);
  } else {
    fwrite(data, 1, size, stdout);
    fflush(stdout);
  }
  return static_cast<ssize_t>(size);
}

void AgentConsole::Log(int level, const std::string& text) {
  if (current_ == nullptr) {
    fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') fputc('\n', stderr);
    fflush(stderr);
    return;
  }
  fflush(out_);  // the output printed before this message reaches the session before it
  current_->Message(level, text);
}

void AgentConsole::AddSessionCommands() {
  kxrt::Console::Instance().AddBuiltin("quit", "console", "quit", "Ends this console session.",
                                       [this](const std::vector<std::string>& words) {
                                         if (!words.empty()) {
                                           kxagent::LogError("Usage: quit");
                                           return false;
                                         }
                                         endSession_ = true;
                                         return true;
                                       });
}

void AgentConsole::UseTables(const kxagent::Definitions* defs, kxagent::ConfiguratorSet* shared) {
  defs_ = defs;
  shared_ = shared;
  attached_ = shared;
}

void AgentConsole::Attach(kxagent::ConfiguratorSet* set) {
  if (attached_ == set) return;
  if (attached_ != nullptr) attached_->Detach();
  if (set != nullptr) set->Attach();
  attached_ = set;
}

std::unique_ptr<SessionHandler> AgentConsole::NewSession() {
  return std::make_unique<Session>(this, baseOwner_);
}

}  // namespace kxservice
