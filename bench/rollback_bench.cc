// Rollback of one changed row in a large configuration against its floor, in one run:
//   project: RollbackToText(the saved text) with one row differing from the running one;
//   floor:   making just that row's change with its console lines (remove the row, run the
//            lines that recreate it), the least work that gives the same MIB.
// The rollback's cost beyond the floor is computing the two texts (rendering the running
// configuration, cutting both into rows, comparing them), shown on its own as "texts".
// Rows are tunnels of the built-in example (name, an enciphered secret, mtu). --quick: 10,000
// rows (CI), else 100,000. Every rollback is checked: a save afterwards must equal the text.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_blocks.h"
#include "configurator_set.h"
#include "definitions.h"
#include "host_commands.h"
#include "kxrt/cipher.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "mib_tables.h"
#include "rollback.h"
#include "saved_config.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "rollback_bench: %s\n", what.c_str());
  std::exit(2);
}

double Seconds(const std::function<void()>& run) {
  Clock::time_point start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Run(const std::string& line) {
  if (!kxrt::Console::Instance().RunLine(line)) Fail("line failed: " + line);
}

// The changed row: made again with another mtu, as an operator's edit would leave it.
void ChangeRow(const kxagent::TableDefinition& vpn, uint32_t row) {
  int status = 0;
  if (!kxagent::RemoveStatusRow(vpn, row, &status)) Fail("cannot remove the changed row");
  Run("vpn reset");
  Run("vpn name=t" + std::to_string(row) + " secret=abc mtu=1400 index=" + std::to_string(row) +
      " createpersistent");
  Run("vpn reset");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const uint32_t rows = quick ? 10000 : 100000;
  const int reps = 5;

  kxrt::SetLogSink([](int, const std::string& text) { fputs(text.c_str(), stderr); });
  kxrt::SetCipherKey(std::string(32, 'k'));
  kxagent::Definitions defs;
  std::string error;
  kxrt::MemoryMib mib;
  if (!kxagent::ParseDefinitions(kxagent::BuiltinDefinitionsText(), "built-in", &defs, &error) ||
      !kxagent::RegisterTables(defs, &mib, &error)) {
    Fail(error);
  }
  kxrt::SetCurrentMib(&mib);
  auto configurators = std::make_unique<kxagent::ConfiguratorSet>(defs);
  const auto& topLevel = configurators->TopLevel();
  const kxagent::TableDefinition& vpn = *defs.Find("vpn");

  std::string script;
  for (uint32_t i = 1; i <= rows; ++i) {
    script += "vpn name=t" + std::to_string(i) + " secret=abc mtu=1500 index=" + std::to_string(i) +
              " createpersistent\nvpn reset\n";
  }
  if (!kxrt::Console::Instance().RunScriptText("rows", script)) Fail("the rows were not made");
  std::string saved;
  if (!kxagent::RenderConfiguration(topLevel, &saved, &error)) Fail(error);

  // The changed row's block in the saved text, for the floor.
  const uint32_t row = rows / 2;
  std::vector<kxagent::ConfigBlock> blocks;
  if (!kxagent::SplitBlocks(saved, defs, &blocks, &error)) Fail(error);
  std::vector<std::string> rowLines;
  for (const kxagent::ConfigBlock& b : blocks) {
    if (b.table != &vpn || b.index != row) continue;
    size_t at = 0;
    std::string text(b.text);
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      rowLines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  if (rowLines.empty()) Fail("the changed row is not in the saved text");

  std::vector<double> project, floor, texts, render;
  for (int rep = 0; rep <= reps; ++rep) {  // rep 0 warms up
    ChangeRow(vpn, row);
    kxagent::RollbackCounts counts;
    double p = Seconds([&] {
      if (!kxagent::RollbackToText(defs, topLevel, saved, "saved", &counts, &error)) Fail(error);
    });
    std::string after;
    if (!kxagent::RenderConfiguration(topLevel, &after, &error) || after != saved ||
        counts.changed != 1 || counts.total() != 1) {
      Fail("the rollback did not give the saved text back");
    }
    ChangeRow(vpn, row);
    double f = Seconds([&] {
      int status = 0;
      if (!kxagent::RemoveStatusRow(vpn, row, &status)) Fail("cannot remove the row");
      for (const std::string& line : rowLines) Run(line);
    });
    if (!kxagent::RenderConfiguration(topLevel, &after, &error) || after != saved) {
      Fail("the floor did not give the saved text back");
    }
    // What the rollback adds to the floor: both texts, rendered, cut and compared.
    double t = Seconds([&] {
      std::string running;
      std::vector<kxagent::ConfigBlock> now, target;
      if (!kxagent::RenderConfiguration(topLevel, &running, &error) ||
          !kxagent::SplitBlocks(running, defs, &now, &error) ||
          !kxagent::SplitBlocks(saved, defs, &target, &error)) {
        Fail(error);
      }
      size_t same = 0;
      for (size_t i = 0; i < now.size() && i < target.size(); ++i) {
        same += kxagent::SameBlock(now[i].text, target[i].text);
      }
      if (same != rows + 1) Fail("the texts differ");  // the rows and the scalar group
    });
    // Of that, rendering alone: what "config show" costs.
    double r = Seconds([&] {
      std::string running;
      if (!kxagent::RenderConfiguration(topLevel, &running, &error)) Fail(error);
    });
    if (rep == 0) continue;
    render.push_back(r);
    project.push_back(p);
    floor.push_back(f);
    texts.push_back(t);
  }
  std::printf("rollback of 1 changed row in %u rows (%zu bytes of text), median of %d runs\n", rows,
              saved.size(), reps);
  std::printf("%-34s %12s\n", "", "ms");
  std::printf("%-34s %12.3f\n", "floor: the row's console lines", Median(floor) * 1e3);
  std::printf("%-34s %12.3f\n", "texts: render, cut and compare", Median(texts) * 1e3);
  std::printf("%-34s %12.3f\n", "  of which rendering (config show)", Median(render) * 1e3);
  std::printf("%-34s %12.3f\n", "project: config rollback", Median(project) * 1e3);
  std::printf("project / (floor + texts): %.2f\n",
              Median(project) / (Median(floor) + Median(texts)));
  configurators.reset();
  kxrt::SetCurrentMib(nullptr);
  return 0;
}
