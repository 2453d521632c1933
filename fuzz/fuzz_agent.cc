/*
 * Drives the agent's console from fuzz input inside one process. The constructor silences logging
 * and output, fixes the cipher key, loads the built-in definitions into an in-memory MIB and makes
 * it current. Reset then builds fresh configurators and console commands, which is what keeps one
 * input from affecting the next. Run and RunLines feed lines to the console singleton, Render
 * returns the text a save would produce, and FailRoundTrip aborts with both texts shown.
 */
#include "fuzz_agent.h"

#include <cerrno>
#include <cstdlib>

#include "atomic_file.h"
#include "host_commands.h"
#include "kxrt/cipher.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "mib_tables.h"
#include "saved_config.h"

namespace kxfuzz {
namespace {

// Saves never reach the disk: a fuzzed "config save /etc/x" must not write anything.
class RefusingFileSystem : public kxagent::FileSystem {
 public:
  int CreateExclusive(const std::string&, mode_t) override { return Fail(); }
  ssize_t Write(int, const void*, size_t) override { return Fail(); }
  int Fsync(int) override { return Fail(); }
  int Close(int) override { return Fail(); }
  int Rename(const std::string&, const std::string&) override { return Fail(); }
  int Unlink(const std::string&) override { return Fail(); }

 private:
  // Every overridden file operation ends here, so callers see -1 with errno EACCES as a permission
  // failure.
  static int Fail() {
    errno = EACCES;
    return -1;
  }
};

RefusingFileSystem s_refusingFileSystem;

}  // namespace

FuzzAgent::FuzzAgent() {
  kxrt::SetLogSink([](int, const std::string&) {});
  // A fixed 32-byte key makes enciphered values, and so rendered text, repeat across runs.
  kxrt::SetCipherKey(std::string(32, 'k'));
  // Help and "mib" output go to standard output; the fuzzer reports on standard error.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  // out_ is a separate null stream handed to the host and MIB commands for their output.
  out_ = fopen("/dev/null", "w");
  if (out_ == nullptr) abort();
  std::string error;
  if (!kxagent::ParseDefinitions(kxagent::BuiltinDefinitionsText(), "built-in", &defs_, &error) ||
      !kxagent::RegisterTables(defs_, &mib_, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    abort();
  }
  kxrt::SetCurrentMib(&mib_);
  kxrt::Console::Instance().Reset();
  Reset();
}

FuzzAgent::~FuzzAgent() {
  // Configurators go first, while the MIB is still current and out_ still open.
  configurators_.reset();
  kxrt::SetCurrentMib(nullptr);
  fclose(out_);
}

void FuzzAgent::Reset() {
  // Old configurators are dropped before the MIB is cleared, and new ones are created only
  // afterwards, so they start over the empty MIB.
  configurators_.reset();
  mib_.Clear();
  kxrt::Console& console = kxrt::Console::Instance();
  while (console.OwnerDepth() > 0) console.PopOwner();
  console.SetBaseOwner("console");
  // Clearing "?" keeps the previous input's line outcome from being seen.
  console.SetValue("?", "");
  configurators_ = std::make_unique<kxagent::ConfiguratorSet>(defs_);
  AddCommands();
}

void FuzzAgent::AddCommands() {
  kxrt::Console& console = kxrt::Console::Instance();
  kxagent::HostContext context;
  context.topLevel = configurators_->TopLevel();
  context.configFile = "fuzz.cfg";
  context.fs = &s_refusingFileSystem;
  context.out = out_;
  kxagent::AddHostCommands(console, context);
  kxagent::AddMibCommands(console, out_);
  // Files are out of reach: a fuzzed name could be a device that never ends.
  console.AddBuiltin("config execute", "console", "config execute <file>", "(refused)",
                     [](const std::vector<std::string>&) { return false; });
}

void FuzzAgent::Run(const std::string& line) {
  kxrt::Console::Instance().Execute(line);
}

void FuzzAgent::RunLines(const std::string& text) {
  size_t start = 0;
  // Using <= makes the text after the last newline a line too, even when empty. For "a\n", size 2,
  // "a" runs and then "" runs. Empty text runs one empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Run(text.substr(start, end - start));
    start = end + 1;
  }
}

bool FuzzAgent::Render(std::string* text) {
  std::string error;
  // The error text is dropped; only success reaches the caller.
  return kxagent::RenderConfiguration(configurators_->TopLevel(), text, &error);
}

void FailRoundTrip(const char* what, const std::string& expected, const std::string& actual) {
  fprintf(stderr, "%s\n--- expected (%zu bytes)\n%s\n--- actual (%zu bytes)\n%s\n---\n", what,
          expected.size(), expected.c_str(), actual.size(), actual.c_str());
  abort();
}

}  // namespace kxfuzz
