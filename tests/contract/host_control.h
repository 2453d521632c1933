// What the host-contract tests need from a host besides the host interface itself: defining
// tables, emptying them, running console lines and reading the log. Each host under test
// implements these functions (kxrt_control.cc for the runtime, the contract host for itself),
// and the same test sources are built once against each.

#ifndef KORVAX_TESTS_CONTRACT_HOST_CONTROL_H_
#define KORVAX_TESTS_CONTRACT_HOST_CONTROL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korvax::hostctl {

enum class StatusStyle { kNone, kRowStatus, kEntryStatus, kStringStatus };

struct ColumnSpec {
  uint32_t column = 0;
  int32_t type = 0;   // a KX_ASN_* tag
  int32_t lower = 0;  // INTEGER: value range; OCTET STRING: length range or the enciphered mark
  int32_t upper = 0;
  bool writable = true;
};

struct TableSpec {
  std::string entry;  // dotted entry OID; for scalars the group OID (instances group.column.0)
  std::vector<ColumnSpec> columns;
  bool scalars = false;
  uint32_t indexDepth = 1;  // sub-identifiers of a row index
  uint32_t statusColumn = 0;
  StatusStyle style = StatusStyle::kNone;
  bool createOnFirstSet = false;  // a set of any column of an absent row creates the row
  std::string parentEntry;        // child tables: the parent table's entry OID
};

// A short name of the host, for test output.
const char* HostName();
// Brings the host to its initial state: no tables, an empty log, the console at its base owner
// with no result values, a cipher ready.
void Start();
// Releases what Start and the tables hold.
void Stop();
bool AddTable(const TableSpec& table);
// Removes every row of every table; scalars go back to their initial values.
void ClearRows();
// Runs one console line as if typed; false when it could not be run.
bool Execute(const std::string& line);
// A console result value ("?").
std::string Value(const std::string& name);
// Everything logged since the last call.
std::string TakeLog();
// Makes the n-th KXMibGetNext from now (1-based) fail: it returns 0 and leaves the binding as
// it was, as a MIB that cannot answer does.
void FailGetNext(int n);

}  // namespace korvax::hostctl

#endif  // KORVAX_TESTS_CONTRACT_HOST_CONTROL_H_
