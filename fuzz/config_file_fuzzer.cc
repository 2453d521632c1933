// A whole configuration file against the built-in example agent: executed, saved, replayed into
// an empty MIB and saved again. The two saves must be the same byte for byte: whatever a save
// writes must come back as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxfuzz::FuzzAgent* agent = new kxfuzz::FuzzAgent();
  agent->Reset();
  agent->RunLines(std::string(reinterpret_cast<const char*>(data), size));
  std::string first;
  // The in-memory MIB answers every read, so a save that fails is itself a fault.
  if (!agent->Render(&first)) kxfuzz::FailRoundTrip("the first save failed", "", "");
  agent->Reset();
  agent->RunLines(first);
  std::string second;
  if (!agent->Render(&second)) kxfuzz::FailRoundTrip("the replayed save failed", first, "");
  if (second != first) kxfuzz::FailRoundTrip("the replayed save differs", first, second);
  return 0;
}
