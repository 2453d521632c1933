// One console line against the built-in example agent, then the configuration that line left,
// written as a save would write it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxfuzz::FuzzAgent* agent = new kxfuzz::FuzzAgent();
  agent->Reset();
  agent->Run(std::string(reinterpret_cast<const char*>(data), size));
  std::string text;
  agent->Render(&text);
  return 0;
}
