// The pieces of scale_bench (scale_bench.cc) that its files share:
//   scale_bench.cc            the options, the run over the sizes and the report
//   scale_bench_measure.cc    child processes, resident sizes, timing and counting
//   scale_bench_scenarios.cc  replay, save, clear and create, each beside its floor
//   scale_bench_show.cc       "config show", the agent's command, beside the lean save's floor

#ifndef KX_BENCH_SCALE_BENCH_H_
#define KX_BENCH_SCALE_BENCH_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "korvax/configurator.h"
#include "korvax/kx_host.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"

// An inline namespace: these read as the program's own names, as they did in its one file,
// while their linker names cannot meet a library's.
inline namespace scale_bench {

// Parent table: 2 name, 3 descr, 4 level, 5 mode (the four settable columns), 6 owner, 7 status,
// 8 the number of child rows (kept by the configurator, not written).
const kxrt::Oid kSvcEntry = {1, 3, 6, 1, 4, 1, 4242, 40, 1};
constexpr char kSvcOid[] = "1.3.6.1.4.1.4242.40.1";
// Child table, indexed by the parent's index and its own: 1 port, 2 label.
const kxrt::Oid kPortEntry = {1, 3, 6, 1, 4, 1, 4242, 41, 1};
constexpr char kPortOid[] = "1.3.6.1.4.1.4242.41.1";

// Prints `what` to standard error and ends the program with status 2 (scale_bench.cc).
[[noreturn]] void Fail(const std::string& what);

// The values of row i, the same for the console lines and the direct sets.
inline std::string Name(uint32_t i) {
  return "service-" + std::to_string(i);
}
inline std::string Descr(uint32_t i) {
  return "front end " + std::to_string(i) + " of the north cluster, rack 12";
}
inline int Level(uint32_t i) {
  return static_cast<int>(i % 97);
}
inline int Mode(uint32_t i) {
  return static_cast<int>(i % 3) + 1;
}
inline const char* Owner(uint32_t i) {
  return i % 2 == 0 ? "cfgA" : "cfgB";
}
inline int Port(uint32_t i) {
  return static_cast<int>(1024 + i % 60000);
}
inline std::string Label(uint32_t i) {
  return "uplink-" + std::to_string(i);
}

// The MIB operations a run makes, counted in the warm-ups to show that a floor issues the same
// operations as the project it stands beside. --trace-ops K also prints the first K of them.
struct OpCounts {
  long gets = 0;
  long nexts = 0;
  long sets = 0;
};

// --trace-ops K (scale_bench_measure.cc).
extern long gTraceOps;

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

// What one child reports back through its pipe.
struct Result {
  double project[64];
  double floor[64];
  int reps = 0;
  long peakKb = 0;      // the project's peak over the process's resident size at its start
  OpCounts projectOps;  // counted in the warm-ups
  OpCounts floorOps;
};

// scale_bench_measure.cc
long StatusKb(const char* key);
void ResetPeak();
double TimedOrCounted(bool warmUp, kxrt::Mib& mib, OpCounts* counts, const char* who,
                      const std::function<void()>& work);
Result InChild(const std::function<void(Result&)>& body);
void Measure(Result& r, int reps, int inner, const std::function<double(bool warmUp)>& project,
             const std::function<double(bool warmUp)>& floor, long start = -1);
extern bool gQuick;
int Inner(uint32_t n, uint32_t rows);

// scale_bench_scenarios.cc
long FillDirect(uint32_t n);
std::string ReadFile(const std::string& path);
void Save(Bench& b, const std::string& path);
Result Replay(uint32_t n, const std::string& file, const std::string& scratch, int reps);
Result SaveScenario(uint32_t n, const std::string& file, const std::string& scratch, int reps);
Result Clear(uint32_t n, int reps);
// scale_bench_show.cc: "config show" to /dev/null; what it shows must be `file`.
Result ShowScenario(uint32_t n, const std::string& file, const std::string& scratch, int reps);
Result CreateFree(uint32_t n, int reps);
long MibSizeKb(uint32_t n);
// The floors of Replay and SaveScenario: the lean ones (scale_bench_lean.cc), or with
// --old-floors the first ones, which copy and split every line into strings, build every value
// on the heap and write a text read before (kept to compare with earlier figures).
extern bool gOldFloors;

// scale_bench_families.cc: the table families of scale_bench_tables.h.
struct TableShape;
void SaveFamilyFile(const TableShape& shape, uint32_t n, const std::string& file);
long FamilyMibKb(const TableShape& shape, uint32_t n);
// Replays `file` (whose rows may be in any order); the MIB it leaves must save as `expected`.
Result FamilyReplay(const TableShape& shape, uint32_t n, const std::string& file,
                    const std::string& expected, const std::string& scratch, int reps);
Result FamilySave(const TableShape& shape, uint32_t n, const std::string& file,
                  const std::string& scratch, int reps);
// Writes the rows of `table` in `file` to `out` in a shuffled (fixed) order.
void ShuffleRows(const std::string& file, const std::string& table, const std::string& out);

}  // namespace scale_bench

#endif  // KX_BENCH_SCALE_BENCH_H_
