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
// create), e.g. "--only replay,save" to profile those two; the saved file, the MIB's size and the
// correctness checks of the scenarios that run are the same as in a full run.
//
// --trace-ops K prints to stderr the first K MIB operations of each warm-up of the project and
// of its floor (the warm-ups count them, per row, for the table's last two columns).
//
// --quick runs 1,000 rows once (CI runs it so that the program keeps working; it judges no time).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvax/configurator.h"
#include "korvax/kx_host.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "kxrt/words.h"

namespace {

// Parent table: 2 name, 3 descr, 4 level, 5 mode (the four settable columns), 6 owner, 7 status,
// 8 the number of child rows (kept by the configurator, not written).
const kxrt::Oid kSvcEntry = {1, 3, 6, 1, 4, 1, 4242, 40, 1};
constexpr char kSvcOid[] = "1.3.6.1.4.1.4242.40.1";
// Child table, indexed by the parent's index and its own: 1 port, 2 label.
const kxrt::Oid kPortEntry = {1, 3, 6, 1, 4, 1, 4242, 41, 1};
constexpr char kPortOid[] = "1.3.6.1.4.1.4242.41.1";

constexpr int kCreateAndWait = 5;
constexpr int kActive = 1;
constexpr int kDestroy = 6;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "scale_bench: %s\n", what.c_str());
  std::fflush(stderr);
  _exit(2);
}

// The values of row i, the same for the console lines and the direct sets.
std::string Name(uint32_t i) {
  return "service-" + std::to_string(i);
}
std::string Descr(uint32_t i) {
  return "front end " + std::to_string(i) + " of the north cluster, rack 12";
}
int Level(uint32_t i) {
  return static_cast<int>(i % 97);
}
int Mode(uint32_t i) {
  return static_cast<int>(i % 3) + 1;
}
const char* Owner(uint32_t i) {
  return i % 2 == 0 ? "cfgA" : "cfgB";
}
int Port(uint32_t i) {
  return static_cast<int>(1024 + i % 60000);
}
std::string Label(uint32_t i) {
  return "uplink-" + std::to_string(i);
}

// The MIB operations a run makes, counted in the warm-ups to show that a floor issues the same
// operations as the project it stands beside. --trace-ops K also prints the first K of them.
struct OpCounts {
  long gets = 0;
  long nexts = 0;
  long sets = 0;
};
long gTraceOps = 0;

// A FaultyMib with no faults set passes every call through and counts them per operation; this
// one also prints the first gTraceOps of them.
class CountingMib : public kxrt::FaultyMib {
 public:
  CountingMib(kxrt::Mib& inner, const char* who) : FaultyMib(inner), who_(who) {}
  int Get(KX_VARBIND_T* vb) override {
    Trace("get", *vb);
    return FaultyMib::Get(vb);
  }
  int GetNext(KX_VARBIND_T* vb) override {
    Trace("next", *vb);
    return FaultyMib::GetNext(vb);
  }
  int Set(KX_VARBIND_T* vb, int* errorStatus) override {
    Trace("set", *vb);
    return FaultyMib::Set(vb, errorStatus);
  }

 private:
  void Trace(const char* op, const KX_VARBIND_T& vb) {
    if (traced_ >= gTraceOps) return;
    ++traced_;
    char name[512] = "?";
    KXObjidToStr(&vb.name, name, sizeof(name));
    std::fprintf(stderr, "%s %s %s\n", who_, op, name);
  }

  const char* who_;
  long traced_ = 0;
};

// Counts the MIB operations of `work` (run against the current MIB, `mib`) into *counts.
void CountOps(kxrt::Mib& mib, OpCounts* counts, const char* who,
              const std::function<void()>& work) {
  using Op = kxrt::FaultyMib::Op;
  CountingMib counting(mib, who);
  kxrt::SetCurrentMib(&counting);
  work();
  kxrt::SetCurrentMib(&mib);
  counts->gets += counting.Calls(Op::kGet);
  counts->nexts += counting.Calls(Op::kGetNext);
  counts->sets += counting.Calls(Op::kSet);
}

// The tables, the MIB they live in and their configurators.
struct Bench {
  Bench() {
    kxrt::SetCurrentMib(&mib);
    auto column = [](uint32_t n, int32_t type) {
      kxrt::ColumnDef c;
      c.column = n;
      c.type = type;
      return c;
    };
    kxrt::TableDef svcDef;
    svcDef.entry = kSvcEntry;
    svcDef.columns = {column(2, KX_ASN_OCTET_STRING), column(3, KX_ASN_OCTET_STRING),
                      column(4, KX_ASN_INTEGER),      column(5, KX_ASN_INTEGER),
                      column(6, KX_ASN_OCTET_STRING), column(7, KX_ASN_INTEGER),
                      column(8, KX_ASN_INTEGER)};
    svcDef.statusColumn = 7;
    svcDef.statusStyle = kxrt::StatusStyle::kRowStatus;
    kxrt::TableDef portDef;
    portDef.entry = kPortEntry;
    portDef.columns = {column(1, KX_ASN_INTEGER), column(2, KX_ASN_OCTET_STRING)};
    portDef.indexDepth = 2;
    portDef.createOnFirstSet = true;
    portDef.parentEntry = kSvcEntry;
    std::string error;
    if (!mib.AddTable(svcDef, &error) || !mib.AddTable(portDef, &error)) Fail(error);
    svc.reset(korvax::IConfigurator::Create("svc", "services", kSvcOid,
                                            korvax::IConfigurator::eRowStatus, 7, 6));
    svc->AddStrCol(2, "name", "Name");
    svc->AddStrCol(3, "descr", "Description");
    svc->AddIntCol(4, "level", "Level");
    svc->AddIntCol(5, "mode", "Mode");
    svc->Register();
    port.reset(korvax::IConfigurator::Create("port", "service ports", kPortOid, *svc));
    port->AddIntCol(1, "port", "Port");
    port->AddStrCol(2, "label", "Label");
    port->Register();
    svc->AddChild(*port, 8);
  }
  ~Bench() {
    port.reset();
    svc.reset();
    kxrt::SetCurrentMib(nullptr);
  }

  kxrt::LogCapture log;
  kxrt::MemoryMib mib;
  std::unique_ptr<korvax::IConfigurator> svc;
  std::unique_ptr<korvax::IConfigurator> port;
};

// One binding reused for every direct operation; names are entry.column.index...
struct Direct {
  Direct() { KXVarBindInit(&vb); }
  ~Direct() { KXVarBindFree(&vb); }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  void Name(const kxrt::Oid& entry, uint32_t column, std::initializer_list<uint32_t> index) {
    const uint32_t count = static_cast<uint32_t>(entry.size() + 1 + index.size());
    if (vb.name.count != count && !KXObjidRealloc(&vb.name, count)) Fail("out of memory");
    uint32_t k = 0;
    for (uint32_t id : entry) vb.name.ids[k++] = id;
    vb.name.ids[k++] = column;
    for (uint32_t id : index) vb.name.ids[k++] = id;
  }
  void Set() {
    int status = 0;
    if (KXMibSet(&vb, &status) != 1 || status != 0) Fail("a direct set was refused");
    ++sets;
  }
  void SetInt(const kxrt::Oid& entry, uint32_t column, std::initializer_list<uint32_t> index,
              int value) {
    Name(entry, column, index);
    KXVarBindSetType(&vb, KX_ASN_INTEGER);
    vb.value.integer = value;
    Set();
  }
  void SetStr(const kxrt::Oid& entry, uint32_t column, std::initializer_list<uint32_t> index,
              const std::string& value) {
    Name(entry, column, index);
    KXVarBindSetType(&vb, KX_ASN_OCTET_STRING);
    if (!KXOctetStringSetN(&vb.value.octets, value.data(), value.size())) Fail("out of memory");
    Set();
  }
  void Get(const kxrt::Oid& entry, uint32_t column, std::initializer_list<uint32_t> index) {
    Name(entry, column, index);
    if (KXMibGet(&vb) != 1) Fail("a direct get failed");
  }

  KX_VARBIND_T vb;
  long sets = 0;
};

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

// Resident sizes of this process in kB, from /proc/self/status ("VmRSS" or "VmHWM").
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t keyLength = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':')
      return std::atol(line.c_str() + keyLength + 1);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Forgets the peak inherited from the parent, so the child's peak is its own.
void ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of `work`; in a warm-up its MIB operations are counted into *counts instead (the
// warm-up's time is not used).
double TimedOrCounted(bool warmUp, kxrt::Mib& mib, OpCounts* counts, const char* who,
                      const std::function<void()>& work) {
  if (!warmUp) return Seconds(work);
  CountOps(mib, counts, who, work);
  return 0;
}

// What one child reports back through its pipe.
struct Result {
  double project[64];
  double floor[64];
  int reps = 0;
  long peakKb = 0;      // the project's peak over the process's resident size at its start
  OpCounts projectOps;  // counted in the warm-ups
  OpCounts floorOps;
};

struct Options {
  bool quick = false;
  int reps = 3;
  uint32_t maxRows = 1000000;
  uint32_t maxCreateRows = 10000;  // the first-free-index search makes create grow fast
  std::string only;                // comma-separated scenarios to run; empty: all of them
  bool Runs(const char* scenario) const {
    if (only.empty()) return true;
    const std::string wanted = "," + only + ",";
    return wanted.find("," + std::string(scenario) + ",") != std::string::npos;
  }
};

// Runs body in a child process and returns what it wrote, or aborts when it failed.
Result InChild(const std::function<void(Result&)>& body) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe failed");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    close(fds[0]);
    Result r;
    body(r);
    const char* p = reinterpret_cast<const char*>(&r);
    size_t left = sizeof(r);
    while (left > 0) {
      const ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(3);
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Result r;
  char* p = reinterpret_cast<char*>(&r);
  size_t got = 0;
  while (got < sizeof(r)) {
    const ssize_t n = read(fds[0], p + got, sizeof(r) - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof(r))
    Fail("a measuring child failed");
  return r;
}

// Runs the warm-up (whose peak counts) and the timed repetitions of project and floor, each
// with its own untimed preparation; each returns the seconds of its timed part. A repetition of
// a small size runs it `inner` times and takes the mean, so that a sample is not a few
// milliseconds a stray context switch can double. The peak is counted from start, the resident
// size when the child began (by default: now).
void Measure(Result& r, int reps, int inner, const std::function<double(bool warmUp)>& project,
             const std::function<double(bool warmUp)>& floor, long start = -1) {
  if (start < 0) {
    ResetPeak();
    start = StatusKb("VmRSS");
  }
  project(true);
  r.peakKb = StatusKb("VmHWM") - start;
  floor(true);
  r.reps = reps;
  // Run by run, the two alternate, and which goes first alternates too: on a shared machine
  // whose speed drifts and stalls for seconds at a time, each sample of one then meets the same
  // conditions as its neighbour of the other.
  for (int k = 0; k < reps; ++k) {
    double f = 0, p = 0;
    for (int j = 0; j < inner; ++j) {
      if ((k + j) % 2 == 0) {
        f += floor(false);
        p += project(false);
      } else {
        p += project(false);
        f += floor(false);
      }
    }
    r.floor[k] = f / inner;
    r.project[k] = p / inner;
  }
}

// How many times a repetition runs a size whose run is quick (about `rows` rows in all).
// --quick runs everything once.
bool gQuick = false;
int Inner(uint32_t n, uint32_t rows) {
  return gQuick || n >= rows ? 1 : static_cast<int>(rows / n);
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
    auto floor = [&](bool warmUp) {
      Bench b;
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
    auto floor = [&](bool warmUp) {
      if (text.empty()) text = ReadFile(file);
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

// Parent rows left in the MIB (each with its child row, which goes with it).
long CountParents() {
  Direct walk;
  walk.Name(kSvcEntry, 7, {});
  long rows = 0;
  while (KXMibGetNext(&walk.vb) == 1 && Under(walk.vb, kSvcEntry, 7)) ++rows;
  return rows;
}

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

bool ParseCount(const char* text, long min, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    long v = 0;
    if (arg == "--quick") {
      o.quick = true;
    } else if (arg == "--only" && k + 1 < argc) {
      o.only = argv[++k];
      for (const char* known : {"replay", "save", "clear", "create"}) {
        if (o.Runs(known)) v = 1;
      }
      if (v == 0) {
        std::fprintf(stderr,
                     "scale_bench: --only names no scenario (replay, save, clear, create)\n");
        return 1;
      }
    } else if (arg == "--trace-ops" && k + 1 < argc && ParseCount(argv[k + 1], 1, &v)) {
      gTraceOps = v;  // to stderr, from each warm-up: which operations project and floor make
      ++k;
    } else if ((arg == "--reps" || arg == "--max-rows" || arg == "--max-create-rows") &&
               k + 1 < argc && ParseCount(argv[k + 1], 1, &v)) {
      if (arg == "--reps") o.reps = static_cast<int>(std::min(v, 64L));
      if (arg == "--max-rows") o.maxRows = static_cast<uint32_t>(std::min(v, 10000000L));
      if (arg == "--max-create-rows")
        o.maxCreateRows = static_cast<uint32_t>(std::min(v, 10000000L));
      ++k;
    } else {
      std::fprintf(stderr,
                   "usage: scale_bench [--quick] [--reps K] [--max-rows N] [--max-create-rows N] "
                   "[--only replay,save,clear,create] [--trace-ops K]\n");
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
    const long bytes = static_cast<long>(ReadFile(file).size());
    const long mibKb = MibSizeKb(n);
    std::printf("| mib     | %9u | script %.1f bytes/row | MIB %.1f MB (%.0f bytes/row) ||||||||\n",
                n, static_cast<double>(bytes) / n, mibKb / 1024.0, 1024.0 * mibKb / n);
    if (o.Runs("replay")) Print("replay", n, Replay(n, file, scratch, o.reps), mibKb);
    if (o.Runs("save")) Print("save", n, SaveScenario(n, file, scratch, o.reps), mibKb);
    if (o.Runs("clear")) Print("clear", n, Clear(n, o.reps), mibKb);
    if (o.Runs("create") && n <= o.maxCreateRows) Print("create", n, CreateFree(n, o.reps), mibKb);
  }
  std::remove(file.c_str());
  rmdir(dir);
  return 0;
}
