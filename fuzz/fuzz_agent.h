// The example agent as the fuzzers drive it: the built-in tables in a MemoryMib, their
// configurators and the agent's host commands, with the file system out of reach (saves are
// refused, "config execute" is refused) and every output thrown away.

#ifndef KXFUZZ_FUZZ_AGENT_H_
#define KXFUZZ_FUZZ_AGENT_H_

#include <cstdio>
#include <memory>
#include <string>

#include "configurator_set.h"
#include "definitions.h"
#include "kxrt/mib.h"

namespace kxfuzz {

class FuzzAgent {
 public:
  // Sets up the process once: log and standard output discarded, a fixed cipher key, the
  // console reset. Aborts when the built-in definitions do not load.
  FuzzAgent();
  ~FuzzAgent();
  FuzzAgent(const FuzzAgent&) = delete;
  FuzzAgent& operator=(const FuzzAgent&) = delete;

  // An empty MIB, fresh configurators (no recorded values, entries or index) and the console
  // back at its base owner, so that one input cannot change what the next one does.
  void Reset();
  // Runs one console line.
  void Run(const std::string& line);
  // Runs text line by line, as "config execute" runs a file.
  void RunLines(const std::string& text);
  // The text "config save" would write; false when the configurators could not write it.
  bool Render(std::string* text);

 private:
  void AddCommands();

  kxagent::Definitions defs_;
  kxrt::MemoryMib mib_;
  std::unique_ptr<kxagent::ConfiguratorSet> configurators_;
  FILE* out_ = nullptr;
};

// Prints what differs and aborts: the fuzzers' oracle for a broken round trip.
[[noreturn]] void FailRoundTrip(const char* what, const std::string& expected,
                                const std::string& actual);

}  // namespace kxfuzz

#endif  // KXFUZZ_FUZZ_AGENT_H_
