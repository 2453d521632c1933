// The in-memory MIB alone, from a thousand rows to a million: what it costs per row to create
// rows in the order a replay does, to read them back as a save does, to walk one column and
// destroy rows as a clear does, and random sets and gets. The table has a RowStatus column, an
// owner text, an integer and an IpAddress, the shape of a typical control table, and a child
// table with one row under every row. Each benchmark takes the number of rows as its argument;
// items are rows (or single operations for the random ones), so the time per row at 1k and 1M
// shows how the MIB's cost grows with its size.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "korvax/kx_host.h"
#include "kxrt/mib.h"

namespace {

const kxrt::Oid kEntry = {1, 3, 6, 1, 4, 1, 9999, 2, 1};
const kxrt::Oid kChildEntry = {1, 3, 6, 1, 4, 1, 9999, 3, 1};
constexpr uint32_t kEntryLength = 9;
constexpr int kCreateAndGo = 4;
constexpr int kCreateAndWait = 5;
constexpr int kActive = 1;
constexpr int kDestroy = 6;

kxrt::ColumnDef Column(uint32_t number, int32_t type, const char* defaultText = "") {
  kxrt::ColumnDef def;
  def.column = number;
  def.type = type;
  def.defaultText = defaultText;
  return def;
}

std::unique_ptr<kxrt::MemoryMib> MakeMib() {
  auto mib = std::make_unique<kxrt::MemoryMib>();
  kxrt::TableDef table;
  table.entry = kEntry;
  table.columns = {Column(1, KX_ASN_INTEGER), Column(2, KX_ASN_OCTET_STRING, "owner"),
                   Column(3, KX_ASN_INTEGER, "7"), Column(4, KX_ASN_IPADDRESS, "10.0.0.1")};
  table.statusColumn = 1;
  table.statusStyle = kxrt::StatusStyle::kRowStatus;
  std::string error;
  if (!mib->AddTable(table, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  kxrt::TableDef child;
  child.entry = kChildEntry;
  child.columns = {Column(1, KX_ASN_INTEGER), Column(2, KX_ASN_OCTET_STRING)};
  child.indexDepth = 2;
  child.createOnFirstSet = true;
  child.parentEntry = kEntry;
  if (!mib->AddTable(child, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  return mib;
}

// A binding named entry.column.index..., ready for repeated use.
struct Instance {
  Instance(const kxrt::Oid& entry, uint32_t column, uint32_t depth = 1) {
    KXVarBindInit(&vb);
    KXObjidRealloc(&vb.name, kEntryLength + 1 + depth);
    for (uint32_t i = 0; i < kEntryLength; ++i) vb.name.ids[i] = entry[i];
    vb.name.ids[kEntryLength] = column;
    for (uint32_t i = 0; i < depth; ++i) vb.name.ids[kEntryLength + 1 + i] = 1;
  }
  ~Instance() { KXVarBindFree(&vb); }
  void Index(uint32_t index) { vb.name.ids[kEntryLength + 1] = index; }
  int SetInteger(kxrt::Mib& mib, int32_t value) {
    KXVarBindSetType(&vb, KX_ASN_INTEGER);
    vb.value.integer = value;
    int errorStatus = 0;
    return mib.Set(&vb, &errorStatus) == 1 && errorStatus == 0;
  }
  int SetText(kxrt::Mib& mib, const char* text) {
    KXVarBindSetType(&vb, KX_ASN_OCTET_STRING);
    KXOctetStringSet(&vb.value.octets, text);
    int errorStatus = 0;
    return mib.Set(&vb, &errorStatus) == 1 && errorStatus == 0;
  }
  KX_VARBIND_T vb;
};

void CreateRows(kxrt::MemoryMib& mib, uint32_t count) {
  Instance status(kEntry, 1);
  for (uint32_t index = 1; index <= count; ++index) {
    status.Index(index);
    status.SetInteger(mib, kCreateAndGo);
  }
}

// A replay's sets: createAndWait, the columns, the child row, active. Owners alternate.
void ReplayRows(kxrt::MemoryMib& mib, uint32_t count) {
  Instance status(kEntry, 1), owner(kEntry, 2), level(kEntry, 3);
  Instance childValue(kChildEntry, 1, 2), childLabel(kChildEntry, 2, 2);
  for (uint32_t index = 1; index <= count; ++index) {
    status.Index(index);
    owner.Index(index);
    level.Index(index);
    childValue.Index(index);
    childLabel.Index(index);
    status.SetInteger(mib, kCreateAndWait);
    owner.SetText(mib, index % 2 == 0 ? "cfgA" : "cfgB");
    level.SetInteger(mib, static_cast<int32_t>(index % 100));
    childValue.SetInteger(mib, 5);
    childLabel.SetText(mib, "port label long enough");
    status.SetInteger(mib, kActive);
  }
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * sysconf(_SC_PAGESIZE);
}

// One replayed MIB per size, shared by the read benchmarks.
kxrt::MemoryMib& Populated(uint32_t rows) {
  static std::map<uint32_t, std::unique_ptr<kxrt::MemoryMib>> mibs;
  std::unique_ptr<kxrt::MemoryMib>& mib = mibs[rows];
  if (!mib) {
    mib = MakeMib();
    ReplayRows(*mib, rows);
  }
  return *mib;
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
}

// Runs fill on a fresh MIB of `rows` rows per round, timing only the fill; the first round's
// resident growth per row is reported (later rounds reuse the pages the first one freed).
void MeasureFill(benchmark::State& state,
                 const std::function<void(kxrt::MemoryMib&, uint32_t)>& fill) {
  uint32_t rows = static_cast<uint32_t>(state.range(0));
  long growth = 0;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto mib = MakeMib();
    long before = ResidentBytes();
    state.ResumeTiming();
    fill(*mib, rows);
    state.PauseTiming();
    if (first) growth = ResidentBytes() - before;
    first = false;
    mib.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["resident_bytes_per_row"] = double(growth) / rows;
}

// Rows created by createAndGo in index order.
void BM_CreateRows(benchmark::State& state) {
  MeasureFill(state, CreateRows);
}
BENCHMARK(BM_CreateRows)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// The ten sets a replay makes per row (with its child row).
void BM_ReplayRows(benchmark::State& state) {
  MeasureFill(state, ReplayRows);
}
BENCHMARK(BM_ReplayRows)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// A save's reads: a get-next walk of the status column, a get of each other column, and a
// get-next into the row's child rows with a get of their columns.
void BM_SaveWalk(benchmark::State& state) {
  uint32_t rows = static_cast<uint32_t>(state.range(0));
  kxrt::MemoryMib& mib = Populated(rows);
  Instance cursor(kEntry, 1), owner(kEntry, 2), level(kEntry, 3), address(kEntry, 4);
  Instance child(kChildEntry, 1, 2), label(kChildEntry, 2, 2);
  uint64_t steps = 0;
  for (auto _ : state) {
    KXObjidRealloc(&cursor.vb.name, kEntryLength + 1);
    cursor.vb.name.ids[kEntryLength] = 1;
    while (true) {
      mib.GetNext(&cursor.vb);
      if (cursor.vb.value.type == KX_ASN_END_OF_MIB_VIEW || cursor.vb.name.ids[kEntryLength] != 1) {
        break;
      }
      uint32_t index = cursor.vb.name.ids[kEntryLength + 1];
      owner.Index(index);
      level.Index(index);
      address.Index(index);
      mib.Get(&owner.vb);
      mib.Get(&level.vb);
      mib.Get(&address.vb);
      // The child rows under this row: get-next from child.1.index, then their columns.
      KXObjidRealloc(&child.vb.name, kEntryLength + 2);
      child.vb.name.ids[kEntryLength] = 1;
      child.vb.name.ids[kEntryLength + 1] = index;
      mib.GetNext(&child.vb);
      if (child.vb.name.count == kEntryLength + 3 && child.vb.name.ids[kEntryLength + 1] == index) {
        label.Index(index);
        label.vb.name.ids[kEntryLength + 2] = child.vb.name.ids[kEntryLength + 2];
        mib.Get(&label.vb);
      }
      ++steps;
    }
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_SaveWalk)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// A clear's work: a get-next walk of the owner column, destroying each row of one owner as it
// is found (its child row goes with it).
void BM_ClearWalk(benchmark::State& state) {
  uint32_t rows = static_cast<uint32_t>(state.range(0));
  uint64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto mib = MakeMib();
    ReplayRows(*mib, rows);
    Instance cursor(kEntry, 2), status(kEntry, 1);
    KXObjidRealloc(&cursor.vb.name, kEntryLength + 1);
    state.ResumeTiming();
    while (true) {
      mib->GetNext(&cursor.vb);
      if (cursor.vb.value.type == KX_ASN_END_OF_MIB_VIEW || cursor.vb.name.ids[kEntryLength] != 2) {
        break;
      }
      if (cursor.vb.value.octets.length == 4 && cursor.vb.value.octets.data[3] == 'A') {
        status.Index(cursor.vb.name.ids[kEntryLength + 1]);
        status.SetInteger(*mib, kDestroy);
      }
      ++steps;
    }
    state.PauseTiming();
    mib.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_ClearWalk)->Apply(Sizes)->Unit(benchmark::kMillisecond);

void BM_SetRandomRow(benchmark::State& state) {
  uint32_t rows = static_cast<uint32_t>(state.range(0));
  kxrt::MemoryMib& mib = Populated(rows);
  Instance level(kEntry, 3);
  std::mt19937 random(1);
  std::uniform_int_distribution<uint32_t> pick(1, rows);
  for (auto _ : state) {
    level.Index(pick(random));
    benchmark::DoNotOptimize(level.SetInteger(mib, 9));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRandomRow)->Apply(Sizes);

void BM_GetRandomRow(benchmark::State& state) {
  uint32_t rows = static_cast<uint32_t>(state.range(0));
  kxrt::MemoryMib& mib = Populated(rows);
  Instance value(kEntry, 3);
  std::mt19937 random(2);
  std::uniform_int_distribution<uint32_t> pick(1, rows);
  for (auto _ : state) {
    value.Index(pick(random));
    benchmark::DoNotOptimize(mib.Get(&value.vb));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRandomRow)->Apply(Sizes);

}  // namespace
