// scale_bench: "config show" of the svc table, the agent's own command run through the console
// with its output going to /dev/null, against the lean save's floor writing the same text there.

#include <cstdio>
#include <memory>
#include <string>

#include "host_commands.h"
#include "kxrt/console.h"
#include "scale_bench.h"
#include "scale_bench_tables.h"

inline namespace scale_bench {

Result ShowScenario(uint32_t n, const std::string& file, const std::string& scratch, int reps) {
  return InChild([&](Result& r) {
    ResetPeak();
    const long start = StatusKb("VmRSS");
    Bench b;
    FillDirect(n);
    FILE* devNull = std::fopen("/dev/null", "w");
    if (devNull == nullptr) Fail("cannot open /dev/null");
    kxagent::HostContext context;
    context.topLevel = {b.svc.get()};
    context.out = devNull;
    kxrt::Console& console = kxrt::Console::Instance();
    kxagent::AddHostCommands(console, context);
    auto project = [&](bool warmUp) {
      return TimedOrCounted(warmUp, b.mib, &r.projectOps, "show", [&] {
        if (!console.Execute("config show")) Fail("config show failed: " + b.log.Text());
      });
    };
    const std::unique_ptr<TableShape> shape = SvcFamily();
    auto floor = [&](bool warmUp) {
      return TimedOrCounted(warmUp, b.mib, &r.floorOps, "show-floor",
                            [&] { LeanSave(*shape, "/dev/null"); });
    };
    // Counted from before the fill, as the save's peak is: the MIB plus what showing adds.
    Measure(r, reps, Inner(n, 100000), project, floor, start);
    // What was shown is the saved file, byte for byte: the same stream, reopened on a file.
    FILE* shown = std::freopen(scratch.c_str(), "w", devNull);
    if (shown == nullptr) Fail("cannot write " + scratch);
    const bool ok = console.Execute("config show");
    if (std::fclose(shown) != 0 || !ok) Fail("config show to " + scratch + " failed");
    if (ReadFile(scratch) != ReadFile(file)) Fail("config show differs from the saved file");
    std::remove(scratch.c_str());
  });
}

}  // namespace scale_bench
