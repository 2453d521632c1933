// The definitions loader: any text is refused with one line or loaded, and what it loads
// registers in a MIB and becomes configurators without a failure, as the agent relies on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "configurator_set.h"
#include "definitions.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "mib_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    kxrt::SetLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  kxagent::Definitions defs;
  std::string error;
  if (!kxagent::ParseDefinitions(text, "fuzz", &defs, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos) {
      fprintf(stderr, "not one line: '%s'\n", error.c_str());
      abort();
    }
    return 0;
  }
  kxrt::MemoryMib mib;
  if (!kxagent::RegisterTables(defs, &mib, &error)) {
    fprintf(stderr, "loaded definitions do not register: %s\n", error.c_str());
    abort();
  }
  kxrt::SetCurrentMib(&mib);
  kxrt::Console::Instance().Reset();
  { kxagent::ConfiguratorSet configurators(defs); }
  kxrt::SetCurrentMib(nullptr);
  return 0;
}
