// scale_bench: replay and save of every table family (each column type in tables of its own,
// and all of them in one), and the replay of rows given in shuffled order, each beside its
// lean floor.

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "korvax/configurator.h"
#include "scale_bench.h"
#include "scale_bench_tables.h"

inline namespace scale_bench {

namespace {

void SaveFamily(FamilyBench& b, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) Fail("cannot write " + path);
  const bool ok = b.configurators.front()->WritePrimitiveState(f);
  if (std::fclose(f) != 0 || !ok)
    Fail("saving to " + path + " failed: " + b.log.Text().substr(0, 300));
}

// The MIB a replay left, saved through the project, must be the file replayed.
void CheckReplayed(FamilyBench& b, const std::string& file, const std::string& scratch,
                   const char* who) {
  SaveFamily(b, scratch);
  if (ReadFile(scratch) != ReadFile(file))
    Fail(std::string(who) + ": save -> replay -> save differs (" + file + " vs " + scratch + ")");
  std::remove(scratch.c_str());
}

}  // namespace

void SaveFamilyFile(const TableShape& shape, uint32_t n, const std::string& file) {
  InChild([&](Result&) {
    FamilyBench b(shape);
    FillFamily(shape, n);
    SaveFamily(b, file);
  });
}

long FamilyMibKb(const TableShape& shape, uint32_t n) {
  Result r = InChild([&](Result& res) {
    ResetPeak();
    const long start = StatusKb("VmRSS");
    FamilyBench b(shape);
    FillFamily(shape, n);
    res.peakKb = StatusKb("VmHWM") - start;
  });
  return r.peakKb;
}

Result FamilyReplay(const TableShape& shape, uint32_t n, const std::string& file,
                    const std::string& expected, const std::string& scratch, int reps) {
  return InChild([&](Result& r) {
    ResetPeak();
    const long start = StatusKb("VmRSS");
    long replayPeakKb = -1;
    auto project = [&](bool warmUp) {
      FamilyBench b(shape);
      const double s = TimedOrCounted(warmUp, b.mib, &r.projectOps, "replay",
                                      [&] { korvax::IConfigurator::ApplyConfig(file.c_str()); });
      if (warmUp) {
        // The peak is the replay's, taken before the check: the check saves the MIB again and
        // reads both files whole, two strings of the file's size that the replay never holds.
        replayPeakKb = StatusKb("VmHWM") - start;
        if (!b.log.Text().empty()) Fail("the replay logged: " + b.log.Text().substr(0, 300));
        CheckReplayed(b, expected, scratch, "replay");
      }
      return s;
    };
    auto floor = [&](bool warmUp) {
      FamilyBench b(shape);
      const double s = TimedOrCounted(warmUp, b.mib, &r.floorOps, "replay-floor",
                                      [&] { LeanReplay(shape, file); });
      if (warmUp) CheckReplayed(b, expected, scratch, "the lean replay");
      return s;
    };
    Measure(r, reps, Inner(n, 100000), project, floor, start);
    r.peakKb = replayPeakKb;
  });
}

Result FamilySave(const TableShape& shape, uint32_t n, const std::string& file,
                  const std::string& scratch, int reps) {
  return InChild([&](Result& r) {
    ResetPeak();
    const long start = StatusKb("VmRSS");
    FamilyBench b(shape);
    FillFamily(shape, n);
    auto project = [&](bool warmUp) {
      return TimedOrCounted(warmUp, b.mib, &r.projectOps, "save", [&] { SaveFamily(b, scratch); });
    };
    auto floor = [&](bool warmUp) {
      const double s = TimedOrCounted(warmUp, b.mib, &r.floorOps, "save-floor",
                                      [&] { LeanSave(shape, scratch + ".lean"); });
      if (warmUp && ReadFile(scratch + ".lean") != ReadFile(file))
        Fail("the lean save differs from the saved file (" + scratch + ".lean vs " + file + ")");
      return s;
    };
    Measure(r, reps, Inner(n, 100000), project, floor, start);
    if (ReadFile(scratch) != ReadFile(file)) Fail("the save differs from the saved file");
    std::remove(scratch.c_str());
    std::remove((scratch + ".lean").c_str());
  });
}

void ShuffleRows(const std::string& file, const std::string& table, const std::string& out) {
  const std::string text = ReadFile(file);
  const std::string reset = table + " reset\n";
  const std::string create = table + " create";
  std::vector<std::string> blocks;
  std::string block;
  bool closing = false;  // the row's create line was seen: its reset line ends the block
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size() - 1;
    const std::string line = text.substr(at, nl + 1 - at);
    at = nl + 1;
    if (line == "\n" && block.empty()) continue;  // the blank line after the table
    block += line;
    if (line.compare(0, create.size(), create) == 0) closing = true;
    if (closing && line == reset) {
      blocks.push_back(block);
      block.clear();
      closing = false;
    }
  }
  if (!block.empty()) Fail("a saved file did not end with a whole row");
  std::mt19937 random(12345);
  std::shuffle(blocks.begin(), blocks.end(), random);
  std::string shuffled;
  for (const std::string& b : blocks) shuffled += b;
  shuffled += "\n";
  FILE* f = std::fopen(out.c_str(), "w");
  if (f == nullptr || std::fwrite(shuffled.data(), 1, shuffled.size(), f) != shuffled.size())
    Fail("cannot write " + out);
  std::fclose(f);
}

}  // namespace scale_bench
