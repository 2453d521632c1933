// scale_bench: the scenarios (replay, save, clear of one owner, create without "index="), each
// beside its floor: the same MIB operations issued straight to the runtime.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvax/configurator.h"
#include "korvax/kx_host.h"
#include "kxrt/console.h"
#include "kxrt/mib.h"
#include "kxrt/words.h"
#include "scale_bench.h"
#include "scale_bench_tables.h"

inline namespace scale_bench {

bool gOldFloors = false;

namespace {

constexpr int kCreateAndWait = 5;
constexpr int kActive = 1;
constexpr int kDestroy = 6;

// True when vb names an instance of entry.column.
bool Under(const KX_VARBIND_T& vb, const kxrt::Oid& entry, uint32_t column) {
  if (vb.value.type == KX_ASN_END_OF_MIB_VIEW || vb.name.count <= entry.size() + 1) return false;
  for (size_t k = 0; k < entry.size(); ++k)
    if (vb.name.ids[k] != entry[k]) return false;
  return vb.name.ids[entry.size()] == column;
}

// Parent row i, created and filled as a manager would: createAndWait, the columns, active.
void CreateParentDirect(Direct& d, uint32_t i) {
  d.SetInt(kSvcEntry, 7, {i}, kCreateAndWait);
  d.SetStr(kSvcEntry, 2, {i}, Name(i));
  d.SetStr(kSvcEntry, 3, {i}, Descr(i));
  d.SetInt(kSvcEntry, 4, {i}, Level(i));
  d.SetInt(kSvcEntry, 5, {i}, Mode(i));
  d.SetStr(kSvcEntry, 6, {i}, Owner(i));
  d.SetInt(kSvcEntry, 8, {i}, 1);
  d.SetInt(kSvcEntry, 7, {i}, kActive);
  d.SetInt(kPortEntry, 1, {i, 1}, Port(i));
  d.SetStr(kPortEntry, 2, {i, 1}, Label(i));
}

// The floors below issue the MIB operations their project issues, in the same order and on the
// same instances (the warm-ups count both, and --trace-ops shows them): only the console, the
// configurators and the script's text are left out. A floor's binding keeps one name length,
// as each binding of the project does (a Direct resizes its name when the length changes): the
// parent table's instances and the child table's go through bindings of their own.

// Parent row i and its child row as the replay of a saved file makes them: the requested
// index's status is read, then createAndWait, the owner, the four columns, the child count,
// the child row's two columns (through dc), active.
void ReplayRowDirect(Direct& d, Direct& dc, uint32_t i) {
  d.Get(kSvcEntry, 7, {i});
  d.SetInt(kSvcEntry, 7, {i}, kCreateAndWait);
  d.SetStr(kSvcEntry, 6, {i}, Owner(i));
  d.SetStr(kSvcEntry, 2, {i}, Name(i));
  d.SetStr(kSvcEntry, 3, {i}, Descr(i));
  d.SetInt(kSvcEntry, 4, {i}, Level(i));
  d.SetInt(kSvcEntry, 5, {i}, Mode(i));
  d.SetInt(kSvcEntry, 8, {i}, 1);
  dc.SetInt(kPortEntry, 1, {i, 1}, Port(i));
  dc.SetStr(kPortEntry, 2, {i, 1}, Label(i));
  d.SetInt(kSvcEntry, 7, {i}, kActive);
}

// The first free index of the status column, found as a create without "index=" finds it: a
// get-next walk from index 0 that stops at the first gap or at the column's end.
uint32_t FirstFreeDirect(Direct& walk) {
  walk.Name(kSvcEntry, 7, {0});
  uint32_t prev = 0;
  while (KXMibGetNext(&walk.vb) == 1 && Under(walk.vb, kSvcEntry, 7)) {
    const uint32_t cur = walk.vb.name.ids[kSvcEntry.size() + 1];
    if (cur != prev + 1) break;
    prev = cur;
  }
  return prev + 1;
}

// A row created as a console line without "index=" creates it: createAndWait at the first free
// index, the owner, the four columns, the child count (no child rows), active.
void CreateFreeRowDirect(Direct& walk, Direct& d, uint32_t i) {
  const uint32_t at = FirstFreeDirect(walk);
  if (at != i) Fail("the direct create found the wrong free index");
  d.SetInt(kSvcEntry, 7, {at}, kCreateAndWait);
  d.SetStr(kSvcEntry, 6, {at}, Owner(i));
  d.SetStr(kSvcEntry, 2, {at}, Name(i));
  d.SetStr(kSvcEntry, 3, {at}, Descr(i));
  d.SetInt(kSvcEntry, 4, {at}, Level(i));
  d.SetInt(kSvcEntry, 5, {at}, Mode(i));
  d.SetInt(kSvcEntry, 8, {at}, 0);
  d.SetInt(kSvcEntry, 7, {at}, kActive);
}

}  // namespace

// Fills the MIB with rows 1..n and their child rows by direct sets. Returns the sets made.
long FillDirect(uint32_t n) {
  Direct d;
  for (uint32_t i = 1; i <= n; ++i) CreateParentDirect(d, i);
  return d.sets;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Save(Bench& b, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) Fail("cannot write " + path);
  const bool ok = b.svc->WritePrimitiveState(f);
  if (std::fclose(f) != 0 || !ok) Fail("saving to " + path + " failed");
}

// Replay of the saved file through the console against reading, splitting and the same sets.
Result Replay(uint32_t n, const std::string& file, const std::string& scratch, int reps) {
  return InChild([&](Result& r) {
    auto project = [&](bool warmUp) {
      Bench b;
      const double s = TimedOrCounted(warmUp, b.mib, &r.projectOps, "replay",
                                      [&] { korvax::IConfigurator::ApplyConfig(file.c_str()); });
      if (warmUp && !b.log.Text().empty())
        Fail("the replay logged: " + b.log.Text().substr(0, 300));
      return s;
    };
    const std::unique_ptr<TableShape> shape = SvcFamily();
    auto floor = [&](bool warmUp) {
      Bench b;
      if (!gOldFloors) {
        return TimedOrCounted(warmUp, b.mib, &r.floorOps, "replay-floor",
                              [&] { LeanReplay(*shape, file); });
      }
      return TimedOrCounted(warmUp, b.mib, &r.floorOps, "replay-floor", [&] {
        FILE* f = std::fopen(file.c_str(), "r");
        if (f == nullptr) Fail("cannot read " + file);
        char* buffer = nullptr;
        size_t size = 0;
        ssize_t length;
        std::vector<std::string> words;
        std::string error;
        while ((length = getline(&buffer, &size, f)) > 0) {
          std::string line(buffer, static_cast<size_t>(length));
          if (!line.empty() && line.back() == '\n') line.pop_back();
          words.clear();
          if (!kxrt::SplitWords(line, &words, &error)) Fail("a saved line does not split");
        }
        std::free(buffer);
        std::fclose(f);
        Direct d, dc;
        for (uint32_t i = 1; i <= n; ++i) ReplayRowDirect(d, dc, i);
      });
    };
    Measure(r, reps, Inner(n, 100000), project, floor);
    // save -> replay -> save: the second save must be the first, byte for byte.
    Bench b;
    korvax::IConfigurator::ApplyConfig(file.c_str());
    Save(b, scratch);
    if (ReadFile(scratch) != ReadFile(file))
      Fail("save -> replay -> save differs at " + std::to_string(n) + " rows (" + file + " vs " +
           scratch + ")");
    std::remove(scratch.c_str());
  });
}

// Saving the top-level configurator against the same gets and get-nexts and writing the bytes.
Result SaveScenario(uint32_t n, const std::string& file, const std::string& scratch, int reps) {
  return InChild([&](Result& r) {
    ResetPeak();
    const long start = StatusKb("VmRSS");
    std::string text;  // read by the floor's first run, after the project's peak was taken
    Bench b;
    FillDirect(n);
    auto project = [&](bool warmUp) {
      return TimedOrCounted(warmUp, b.mib, &r.projectOps, "save", [&] { Save(b, scratch); });
    };
    const std::unique_ptr<TableShape> shape = SvcFamily();
    auto floor = [&](bool warmUp) {
      if (text.empty()) text = ReadFile(file);
      if (!gOldFloors) {
        const double s = TimedOrCounted(warmUp, b.mib, &r.floorOps, "save-floor",
                                        [&] { LeanSave(*shape, scratch); });
        if (warmUp && ReadFile(scratch) != text)
          Fail("the lean save differs from the saved file (" + scratch + " vs " + file + ")");
        return s;
      }
      return TimedOrCounted(warmUp, b.mib, &r.floorOps, "save-floor", [&] {
        // The status column's walk; per row the owner (is the row kept?), the four columns,
        // the walk of the child rows' label column under the row with both child columns per
        // child row, and the status and owner for the closing line.
        Direct walk, d, dc, child;
        walk.Name(kSvcEntry, 7, {});
        walk.vb.name.count = static_cast<uint32_t>(kSvcEntry.size() + 1);
        while (KXMibGetNext(&walk.vb) == 1 && Under(walk.vb, kSvcEntry, 7)) {
          const uint32_t i = walk.vb.name.ids[kSvcEntry.size() + 1];
          for (uint32_t column : {6, 2, 3, 4, 5}) d.Get(kSvcEntry, column, {i});
          // The child walk starts under the row: a child row's name cut to the row's index,
          // its count lowered in place as the project's walk does.
          child.Name(kPortEntry, 2, {i, 0});
          child.vb.name.count -= 1;
          while (KXMibGetNext(&child.vb) == 1 && Under(child.vb, kPortEntry, 2) &&
                 child.vb.name.ids[kPortEntry.size() + 1] == i) {
            const uint32_t j = child.vb.name.ids[kPortEntry.size() + 2];
            dc.Get(kPortEntry, 1, {i, j});
            dc.Get(kPortEntry, 2, {i, j});
          }
          d.Get(kSvcEntry, 7, {i});
          d.Get(kSvcEntry, 6, {i});
        }
        FILE* f = std::fopen(scratch.c_str(), "w");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size())
          Fail("cannot write " + scratch);
        std::fclose(f);
      });
    };
    // Counted from before the fill, as the replay's peak is: a save's peak is the MIB plus what
    // saving adds to it.
    Measure(r, reps, Inner(n, 100000), project, floor, start);
    if (ReadFile(scratch) != text) Fail("the save differs from the saved file");
    std::remove(scratch.c_str());
  });
}

namespace {

// Parent rows left in the MIB (each with its child row, which goes with it).
long CountParents() {
  Direct walk;
  walk.Name(kSvcEntry, 7, {});
  long rows = 0;
  while (KXMibGetNext(&walk.vb) == 1 && Under(walk.vb, kSvcEntry, 7)) ++rows;
  return rows;
}

}  // namespace

// ClearConfig of one owner (half the rows) against walking the owner column and destroying.
Result Clear(uint32_t n, int reps) {
  return InChild([&](Result& r) {
    const long left = static_cast<long>(n) - static_cast<long>(n / 2);
    auto project = [&](bool warmUp) {
      Bench b;
      FillDirect(n);
      const double s = TimedOrCounted(warmUp, b.mib, &r.projectOps, "clear", [&] {
        if (!korvax::IConfigurator::ClearConfig("cfgA")) Fail("ClearConfig failed");
      });
      if (warmUp && CountParents() != left) Fail("ClearConfig left the wrong rows");
      return s;
    };
    auto floor = [&](bool warmUp) {
      Bench b;
      FillDirect(n);
      const double s = TimedOrCounted(warmUp, b.mib, &r.floorOps, "clear-floor", [&] {
        // The status column's walk, the owner of each row, a destroy for each of cfgA's.
        Direct walk, d;
        walk.Name(kSvcEntry, 7, {});
        walk.vb.name.count = static_cast<uint32_t>(kSvcEntry.size() + 1);
        while (KXMibGetNext(&walk.vb) == 1 && Under(walk.vb, kSvcEntry, 7)) {
          const uint32_t i = walk.vb.name.ids[kSvcEntry.size() + 1];
          d.Get(kSvcEntry, 6, {i});
          const KX_OCTET_STRING_T& owner = d.vb.value.octets;
          if (owner.length == 4 && std::memcmp(owner.data, "cfgA", 4) == 0)
            d.SetInt(kSvcEntry, 7, {i}, kDestroy);
        }
      });
      if (CountParents() != left) Fail("the direct clear left the wrong rows");
      return s;
    };
    Measure(r, reps, Inner(n, 100000), project, floor);
  });
}

// Console lines without "index=" (each takes the first free index) against sets at known indexes.
Result CreateFree(uint32_t n, int reps) {
  return InChild([&](Result& r) {
    std::vector<std::string> lines;
    lines.reserve(n);
    for (uint32_t i = 1; i <= n; ++i) {
      lines.push_back("svc name=" + kxrt::QuoteWord(Name(i)) +
                      " descr=" + kxrt::QuoteWord(Descr(i)) + " level=" + std::to_string(Level(i)) +
                      " mode=" + std::to_string(Mode(i)) + " owner=" + Owner(i) + " create");
    }
    auto project = [&](bool warmUp) {
      Bench b;
      const double s = TimedOrCounted(warmUp, b.mib, &r.projectOps, "create", [&] {
        for (const std::string& line : lines)
          if (!kxrt::Console::Instance().Execute(line)) Fail("a create line failed: " + line);
      });
      if (warmUp && CountParents() != static_cast<long>(n)) Fail("create made the wrong rows");
      return s;
    };
    auto floor = [&](bool warmUp) {
      Bench b;
      Direct walk, d;
      return TimedOrCounted(warmUp, b.mib, &r.floorOps, "create-floor", [&] {
        for (uint32_t i = 1; i <= n; ++i) CreateFreeRowDirect(walk, d, i);
      });
    };
    Measure(r, reps, Inner(n, 10000), project, floor);
  });
}

// The MIB's own size: the peak over start of filling it by direct sets.
long MibSizeKb(uint32_t n) {
  Result r = InChild([&](Result& res) {
    ResetPeak();
    const long start = StatusKb("VmRSS");
    Bench b;
    FillDirect(n);
    res.peakKb = StatusKb("VmHWM") - start;
  });
  return r.peakKb;
}

}  // namespace scale_bench
