// scale_bench: tables described as data, so that one lean floor serves every table the bench
// measures (scale_bench_tables.cc, scale_bench_lean.cc). A table family is a parent status
// table with its child and grandchild tables; each column has a kind that says its MIB type, its
// format on the console and the values the bench puts in it.

#ifndef KX_BENCH_SCALE_BENCH_TABLES_H_
#define KX_BENCH_SCALE_BENCH_TABLES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvax/configurator.h"
#include "korvax/kx_host.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"

inline namespace scale_bench {

enum class Kind {
  kText,      // OCTET STRING, plain text (some with blanks, so quoted)
  kInt,       // INTEGER, negative values too
  kEnum,      // INTEGER with enumeration names, written by name
  kHex,       // OCTET STRING shown as hex pairs
  kDecimal,   // OCTET STRING shown as dotted decimal numbers
  kIp,        // IpAddress
  kUnsigned,  // Unsigned32, values above 2^31 too
  kTicks,     // TimeTicks
  kOid,       // OBJECT IDENTIFIER
  kCipher     // OCTET STRING written enciphered ("@=")
};

const char* KindName(Kind kind);
// The tag of a column of the kind.
int32_t AsnType(Kind kind);

struct ColShape {
  uint32_t column;
  std::string name;
  Kind kind;
};

// One table of a family. Columns are listed in column order, which is the order a save writes
// them in. A parent table has a RowStatus column and an owner; a child table is indexed under
// its parent's row.
struct TableShape {
  std::string name;
  kxrt::Oid entry;
  std::vector<ColShape> cols;
  uint32_t statusColumn = 0;  // parent only
  uint32_t ownerColumn = 0;   // parent only
  uint32_t sizeColumn = 0;    // this table's column that counts its child rows (0: none)
  uint32_t childRows = 0;     // child rows under each row of this table
  std::unique_ptr<TableShape> child;
  uint32_t depth = 1;  // index sub-identifiers
  // The column a save walks to find a child table's rows: the first property name in name
  // order (the configurator keeps its names sorted).
  uint32_t WalkColumn() const;
};

// A family whose tables hold columns of the given kinds: the parent has a name column and
// `kinds` (twice each, so that the kind weighs), the child a label and the kinds once, the
// grandchild the kinds once. "all" mixes every kind.
std::unique_ptr<TableShape> MakeFamily(const std::string& family);
// Every family name, for --only and the report: "all" and one per kind.
std::vector<std::string> FamilyNames();
// The family of the bench's first table: svc with its child table port (scale_bench.h).
std::unique_ptr<TableShape> SvcFamily();

// The MIB and the configurators of a family.
struct FamilyBench {
  explicit FamilyBench(const TableShape& shape);
  ~FamilyBench();
  FamilyBench(const FamilyBench&) = delete;
  FamilyBench& operator=(const FamilyBench&) = delete;

  const TableShape& shape;
  kxrt::LogCapture log;
  kxrt::MemoryMib mib;
  std::vector<std::unique_ptr<korvax::IConfigurator>> configurators;  // parent first
};

// Fills rows 1..n of the family by direct sets (untimed preparation). Returns the sets made.
long FillFamily(const TableShape& shape, uint32_t n);

// The value of a column in row `index` (its index sub-identifiers, `depth` of them).
void ValueOf(const ColShape& col, const uint32_t* index, uint32_t depth, KX_ASN_VALUE_T* value);

// The lean floors (scale_bench_lean.cc): the same MIB operations as the project's replay and
// save, with reading, splitting, scanning and writing written as plainly as they can be.
// Replay reads the file through 64 kB reads and splits each line in place; save formats each
// value itself (the enciphered one through the host, which alone holds the key) into a 64 kB
// buffer written whole.
void LeanReplay(const TableShape& shape, const std::string& file);
void LeanSave(const TableShape& shape, const std::string& file);

}  // namespace scale_bench

#endif  // KX_BENCH_SCALE_BENCH_TABLES_H_
