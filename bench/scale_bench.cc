// How replay, save, clear of one owner and create without "index=" scale from a thousand rows to
// a million, each beside its floor: the same MIB operations issued straight to the runtime, with
// no console and no configurator in between. The table is a RowStatus table with four settable
// columns and an owner, and one child row under every parent row.
//
// Every (size, scenario) runs in a child process of its own, so that the peak resident size it
// reports is its own and not one left behind by a larger run. Each child runs one warm-up of the
// project and of its floor (the warm-up's peak is the one reported), then the timed repetitions,
// the two alternating run by run. A size's saved file is replayed and saved again, and the two
// saves must be byte for byte the same: a wrong replay or save aborts the program whatever the
// times are.
//
//   scale_bench [--quick] [--reps K] [--max-rows N] [--max-create-rows N] [--only LIST]
//               [--trace-ops K]
//
// --reps defaults to 3, --max-rows to 1,000,000, --max-create-rows to 10,000 (create without
// "index=" costs more per row the more rows there are; see docs/performance.md).
//
// --only runs only the scenarios named in the comma-separated LIST (replay, save, clear,
// create, show, shuffled, types), e.g. "--only replay,save" to profile those two; the saved file,
// the MIB's size and the correctness checks of the scenarios that run are the same as in a full
// run.
//
// --trace-ops K prints to stderr the first K MIB operations of each warm-up of the project and
// of its floor (the warm-ups count them, per row, for the table's last two columns).
//
// --quick runs 1,000 rows once (CI runs it so that the program keeps working; it judges no time).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scale_bench.h"
#include "scale_bench_tables.h"

inline namespace scale_bench {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "scale_bench: %s\n", what.c_str());
  std::fflush(stderr);
  _exit(2);
}

namespace {

struct Options {
  bool quick = false;
  int reps = 3;
  uint32_t maxRows = 1000000;
  uint32_t maxCreateRows = 10000;   // the first-free-index search makes create grow fast
  uint32_t maxFamilyRows = 100000;  // the families' MIBs are 5-20 times svc's per row
  std::string families = "all";     // comma-separated, or "every"
  std::string only;                 // comma-separated scenarios to run; empty: all of them
  bool Runs(const char* scenario) const {
    if (only.empty()) return true;
    const std::string wanted = "," + only + ",";
    return wanted.find("," + std::string(scenario) + ",") != std::string::npos;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void Print(const char* scenario, uint32_t n, const Result& r, long mibKb) {
  std::vector<double> project(r.project, r.project + r.reps);
  std::vector<double> floor(r.floor, r.floor + r.reps);
  const double p = Median(project);
  const double f = Median(floor);
  const double spread = p > 0 ? 100.0 *
                                    (*std::max_element(project.begin(), project.end()) -
                                     *std::min_element(project.begin(), project.end())) /
                                    p
                              : 0;
  char peak[32] = "-";
  if (r.peakKb > 0 && mibKb > 0)
    std::snprintf(peak, sizeof(peak), "%.1f (%.2fx)", r.peakKb / 1024.0,
                  static_cast<double>(r.peakKb) / static_cast<double>(mibKb));
  // MIB operations per row, gets/get-nexts/sets, of the project and of its floor.
  char ops[96];
  auto perRow = [n](long count) { return static_cast<double>(count) / n; };
  std::snprintf(ops, sizeof(ops), "%.1f/%.1f/%.1f | %.1f/%.1f/%.1f", perRow(r.projectOps.gets),
                perRow(r.projectOps.nexts), perRow(r.projectOps.sets), perRow(r.floorOps.gets),
                perRow(r.floorOps.nexts), perRow(r.floorOps.sets));
  std::printf("| %-7s | %9u | %8.2f | %5.1f%% | %10.0f | %8.2f | %5.2f | %-16s | %s |\n", scenario,
              n, 1e6 * p / n, spread, n / p, 1e6 * f / n, p / f, peak, ops);
  std::fflush(stdout);
}

// A file's size, without reading it: a large text read and freed here would stay in this
// process's heap, and the measuring children, forked from it, would fill the MIB into those
// pages without their resident size growing.
long FileBytes(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) Fail("cannot stat " + path);
  return static_cast<long>(st.st_size);
}

bool ParseCount(const char* text, long min, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min) return false;
  *out = v;
  return true;
}

}  // namespace
}  // namespace scale_bench

int main(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    long v = 0;
    if (arg == "--quick") {
      o.quick = true;
    } else if (arg == "--only" && k + 1 < argc) {
      o.only = argv[++k];
      for (const char* known : {"replay", "save", "show", "clear", "create", "shuffled", "types"}) {
        if (o.Runs(known)) v = 1;
      }
      if (v == 0) {
        std::fprintf(stderr,
                     "scale_bench: --only names no scenario (replay, save, show, clear, "
                     "create, shuffled, types)\n");
        return 1;
      }
    } else if (arg == "--old-floors") {
      gOldFloors = true;
    } else if (arg == "--families" && k + 1 < argc) {
      o.families = argv[++k];
    } else if (arg == "--trace-ops" && k + 1 < argc && ParseCount(argv[k + 1], 1, &v)) {
      gTraceOps = v;  // to stderr, from each warm-up: which operations project and floor make
      ++k;
    } else if ((arg == "--reps" || arg == "--max-rows" || arg == "--max-create-rows" ||
                arg == "--max-family-rows") &&
               k + 1 < argc && ParseCount(argv[k + 1], 1, &v)) {
      if (arg == "--reps") o.reps = static_cast<int>(std::min(v, 64L));
      if (arg == "--max-rows") o.maxRows = static_cast<uint32_t>(std::min(v, 10000000L));
      if (arg == "--max-create-rows")
        o.maxCreateRows = static_cast<uint32_t>(std::min(v, 10000000L));
      if (arg == "--max-family-rows")
        o.maxFamilyRows = static_cast<uint32_t>(std::min(v, 10000000L));
      ++k;
    } else {
      std::fprintf(stderr,
                   "usage: scale_bench [--quick] [--reps K] [--max-rows N] [--max-create-rows N] "
                   "[--max-family-rows N] [--only replay,save,show,clear,create,shuffled,types] "
                   "[--families all,text,int,enum,hex,decimal,ip,unsigned,ticks,oid,cipher|every] "
                   "[--old-floors] [--trace-ops K]\n");
      return 1;
    }
  }
  if (o.quick) {
    gQuick = true;
    o.reps = 1;
    o.maxRows = 1000;
  }
  // The saved files go under $TMPDIR (default /tmp).
  const char* tmp = std::getenv("TMPDIR");
  std::string dirName =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvax-scale-XXXXXX";
  std::vector<char> dirBuffer(dirName.begin(), dirName.end());
  dirBuffer.push_back('\0');
  char* dir = dirBuffer.data();
  if (mkdtemp(dir) == nullptr) Fail("cannot make a temporary folder under " + dirName);
  const std::string file = std::string(dir) + "/saved.cfg";
  const std::string scratch = std::string(dir) + "/scratch.cfg";

  std::printf("reps %d (median; spread = (max - min) / median of the project's times)\n", o.reps);
  std::printf(
      "| scenario | rows | µs/row | spread | rows/s | floor µs/row | ratio | peak MB over start "
      "(x MIB) | MIB get/next/set per row | the floor's |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (uint32_t n = 1000; n <= o.maxRows; n *= 10) {
    // The saved file of n rows, made by direct sets and one save.
    InChild([&](Result&) {
      Bench b;
      FillDirect(n);
      Save(b, file);
    });
    const long bytes = FileBytes(file);
    const long mibKb = MibSizeKb(n);
    std::printf("| mib     | %9u | script %.1f bytes/row | MIB %.1f MB (%.0f bytes/row) ||||||||\n",
                n, static_cast<double>(bytes) / n, mibKb / 1024.0, 1024.0 * mibKb / n);
    if (o.Runs("replay")) Print("replay", n, Replay(n, file, scratch, o.reps), mibKb);
    if (o.Runs("save")) Print("save", n, SaveScenario(n, file, scratch, o.reps), mibKb);
    if (o.Runs("show")) Print("show", n, ShowScenario(n, file, scratch, o.reps), mibKb);
    if (o.Runs("clear")) Print("clear", n, Clear(n, o.reps), mibKb);
    if (o.Runs("create") && n <= o.maxCreateRows) Print("create", n, CreateFree(n, o.reps), mibKb);
    if (o.Runs("shuffled")) {
      // The same rows in a shuffled order; the MIB they leave must save as the file.
      const std::string shuffled = std::string(dir) + "/shuffled.cfg";
      InChild([&](Result&) { ShuffleRows(file, "svc", shuffled); });  // its text stays there
      const std::unique_ptr<TableShape> svc = SvcFamily();
      Print("shuffled", n, FamilyReplay(*svc, n, shuffled, file, scratch, o.reps), mibKb);
      std::remove(shuffled.c_str());
    }
    if (o.Runs("types") && n <= o.maxFamilyRows) {
      for (const std::string& family : FamilyNames()) {
        if (o.families != "every" &&
            ("," + o.families + ",").find("," + family + ",") == std::string::npos)
          continue;
        const std::unique_ptr<TableShape> shape = MakeFamily(family);
        const std::string familyFile = std::string(dir) + "/family.cfg";
        SaveFamilyFile(*shape, n, familyFile);
        const long familyKb = FamilyMibKb(*shape, n);
        std::printf(
            "| mib/%-8s | %9u | script %.1f bytes/row | MIB %.1f MB (%.0f bytes/row) ||||||||\n",
            family.c_str(), n, static_cast<double>(FileBytes(familyFile)) / n, familyKb / 1024.0,
            1024.0 * familyKb / n);
        const std::string replay = "replay/" + family, save = "save/" + family;
        Print(replay.c_str(), n, FamilyReplay(*shape, n, familyFile, familyFile, scratch, o.reps),
              familyKb);
        Print(save.c_str(), n, FamilySave(*shape, n, familyFile, scratch, o.reps), familyKb);
        std::remove(familyFile.c_str());
      }
    }
  }
  std::remove(file.c_str());
  rmdir(dir);
  return 0;
}
