/*
 * Checks MemoryMib through its public calls only. A fixture registers a scalar group and tables of
 * each status style, including a parent, child and grandchild chain. The tests drive Set, Get,
 * GetNext, GetReg, Clear and the set hook with dotted names and letter-tagged value texts, and
 * compare the returned status codes and the text read back. A read of "absent" marks an instance
 * the registration allows but that holds no value, and "fail" marks a name no registration can
 * hold. Each test gets a fresh fixture, and table-driven tests call Clear between their cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxrt/mib.h"
#include "mib_test_util.h"

namespace kxrt {
namespace {

using testing::Binding;
using testing::Col;
using testing::ParseOid;
using testing::Read;
using testing::SetStatus;

// Every fixture registration lies under this base at its own number, so CheckFree accepts them
// all.
const std::string kBase = "1.3.6.1.4.1.9999";
const std::string kScalars = kBase + ".1";        // scalar group
const std::string kRowTable = kBase + ".2.1";     // RowStatus (column 9), index 1..100
const std::string kEntryTable = kBase + ".3.1";   // EntryStatus (column 5)
const std::string kStringTable = kBase + ".4.1";  // string status (column 3)
const std::string kIndexed = kBase + ".5.1";      // createOnFirstSet, index 1..1000
const std::string kPlain = kBase + ".6.1";        // neither status nor createOnFirstSet
// Depths 2 and 3 follow the rule AddTable enforces, that a child's depth is its parent's plus one.
const std::string kChild = kBase + ".7.1";        // under kRowTable, createOnFirstSet
const std::string kGrandchild = kBase + ".8.1";   // under kChild, createOnFirstSet

constexpr int32_t kInt = KX_ASN_INTEGER;
constexpr int32_t kStr = KX_ASN_OCTET_STRING;
constexpr int32_t kRO = KX_ACCESS_READ_ONLY;
constexpr int32_t kRW = KX_ACCESS_READ_WRITE;
constexpr int32_t kRC = KX_ACCESS_READ_CREATE;

class MemoryMibTest : public ::testing::Test {
 protected:
  // Parents are added before their children, since AddTable looks parentEntry up among existing
  // registrations and refuses an unknown one.
  void SetUp() override {
    ScalarGroupDef scalars;
    scalars.group = ParseOid(kScalars);
    // Column 3 is read-only, for notWritable; column 4 is an IpAddress whose empty default reads
    // as four zero octets; column 5 uses the enciphered bound with upper 16; column 6 is an
    // Unsigned in 10..20, for the unsigned comparison.
    scalars.scalars = {Col(1, kInt, 0, 100, kRW, "5"),
                       Col(2, kStr, 0, 8, kRW, "hi"),
                       Col(3, kInt, 0, 0, kRO, "42"),
                       Col(4, KX_ASN_IPADDRESS, 0, 0, kRW),
                       Col(5, kStr, KX_ENCIPHERED_LOWER_BOUND, 16, kRW),
                       Col(6, KX_ASN_UNSIGNED, 10, 20, kRW, "10")};
    Add(scalars);

    // Every default here passes its own range, so the table has no required columns and
    // createAndGo can make an active row at once. Column 4 is read-only without default text and
    // reads 0.
    TableDef rows = Table(kRowTable, {Col(2, kStr, 0, 32, kRC, "x"), Col(3, kInt, 1, 10, kRC, "7"),
                                      Col(4, kInt, 0, 0, kRO), Col(9, kInt, 0, 0, kRC)});
    rows.indexMax = 100;
    rows.statusColumn = 9;
    rows.statusStyle = StatusStyle::kRowStatus;
    Add(rows);

    // Bounds of 0 and 0 mean no range, since HasRange treats them as absent.
    TableDef entries = Table(kEntryTable, {Col(2, kStr, 0, 0, kRC), Col(5, kInt, 0, 0, kRC)});
    entries.statusColumn = 5;
    entries.statusStyle = StatusStyle::kEntryStatus;
    Add(entries);

    // The status column's length range excludes the empty text, which must still remove.
    TableDef strings =
        Table(kStringTable, {Col(2, kInt, 0, 0, kRC, "3"), Col(3, kStr, 1, 16, kRC)});
    // The empty default fails 1..16, but MarkRequiredColumns skips the status column, so rows of
    // this table are still complete.
    strings.statusColumn = 3;
    strings.statusStyle = StatusStyle::kStringStatus;
    Add(strings);

    // Column 1 is read-only with default 9, so only column 2 can create a row, and a created row
    // shows 9 in column 1.
    TableDef indexed = Table(kIndexed, {Col(1, kInt, 0, 0, kRO, "9"), Col(2, kStr, 0, 0, kRW)});
    indexed.indexMax = 1000;
    indexed.createOnFirstSet = true;
    Add(indexed);

    // With no status style and no createOnFirstSet, no row can come into being, so every set of a
    // row gets noCreation.
    Add(Table(kPlain, {Col(1, kInt, 0, 0, kRW)}));

    TableDef child = Table(kChild, {Col(1, kInt, 0, 0, kRC, "11")});
    child.indexDepth = 2;
    child.createOnFirstSet = true;
    child.parentEntry = ParseOid(kRowTable);
    Add(child);

    TableDef grandchild = Table(kGrandchild, {Col(1, kInt, 0, 0, kRC)});
    grandchild.indexDepth = 3;
    grandchild.createOnFirstSet = true;
    grandchild.parentEntry = ParseOid(kChild);
    Add(grandchild);
  }

  // Sets only entry and columns. Depth, index range and the status fields keep TableDef's
  // defaults, which give kRowTable the depth 1 that the parent-depth error message shows.
  static TableDef Table(const std::string& entry, std::vector<ColumnDef> columns) {
    TableDef def;
    def.entry = ParseOid(entry);
    def.columns = std::move(columns);
    return def;
  }
  // An ASSERT inside this helper returns only from the helper, but it still fails the test and
  // prints AddTable's error text.
  void Add(const TableDef& def) {
    std::string error;
    ASSERT_TRUE(mib_.AddTable(def, &error)) << error;
  }
  void Add(const ScalarGroupDef& def) {
    std::string error;
    ASSERT_TRUE(mib_.AddScalarGroup(def, &error)) << error;
  }
  // Returns the set's status code, compared against 0 for a stored value; letter tags the type of
  // text.
  int Set(const std::string& name, char letter, const std::string& text) {
    return SetStatus(mib_, name, letter, text);
  }
  std::string Get(const std::string& name) { return Read(mib_, name); }

  MemoryMib mib_;
};

// ---- Row status machines ----

struct StatusCase {
  const char* label;
  std::string table;
  std::string column;
  std::string first;  // "letter:text" set before the request, or empty
  std::string request;
  // The code the request is expected to return, 0 when it is accepted.
  int status;
  std::string after;  // what the status instance of row 5 reads afterwards
};

// Splits "i:5" into 'i' and "5", and "s:" into 's' and an empty text; the value needs at least two
// characters.
void SplitValue(const std::string& value, char* letter, std::string* text) {
  *letter = value[0];
  *text = value.substr(2);
}

// Each case starts from an absent row 5, optionally puts it in a state with a first set, then
// checks the request's code and the status read afterwards. E.g. createAndWait on an absent row
// reads 2, since kRowTable has no required columns. 3 as a request is refused before the row is
// looked at, so the active row stays 1. A 17-octet string status fails 1..16, and the row keeps
// "New".
TEST_F(MemoryMibTest, StatusMachinesAnswerEveryRequestAsAnAgentWould) {
  const std::vector<StatusCase> cases = {
      {"RS createAndWait absent", kRowTable, "9", "", "i:5", 0, "2"},
      {"RS createAndGo absent", kRowTable, "9", "", "i:4", 0, "1"},
      {"RS createAndWait existing", kRowTable, "9", "i:4", "i:5", 12, "1"},
      {"RS createAndGo existing", kRowTable, "9", "i:5", "i:4", 12, "2"},
      {"RS activate", kRowTable, "9", "i:5", "i:1", 0, "1"},
      {"RS deactivate", kRowTable, "9", "i:4", "i:2", 0, "2"},
      {"RS active absent", kRowTable, "9", "", "i:1", 12, "absent"},
      {"RS notInService absent", kRowTable, "9", "", "i:2", 12, "absent"},
      {"RS destroy", kRowTable, "9", "i:4", "i:6", 0, "absent"},
      {"RS destroy absent", kRowTable, "9", "", "i:6", 0, "absent"},
      {"RS notReady", kRowTable, "9", "i:4", "i:3", 10, "1"},
      {"RS zero", kRowTable, "9", "", "i:0", 10, "absent"},
      {"RS seven", kRowTable, "9", "", "i:7", 10, "absent"},
      {"RS text", kRowTable, "9", "", "s:5", 7, "absent"},
      {"ES createRequest absent", kEntryTable, "5", "", "i:2", 0, "3"},
      {"ES createRequest existing", kEntryTable, "5", "i:2", "i:2", 12, "3"},
      {"ES valid", kEntryTable, "5", "i:2", "i:1", 0, "1"},
      {"ES valid absent", kEntryTable, "5", "", "i:1", 12, "absent"},
      {"ES invalid", kEntryTable, "5", "i:2", "i:4", 0, "absent"},
      {"ES invalid absent", kEntryTable, "5", "", "i:4", 0, "absent"},
      {"ES underCreation", kEntryTable, "5", "i:2", "i:3", 10, "3"},
      {"ES five", kEntryTable, "5", "", "i:5", 10, "absent"},
      {"SS New absent", kStringTable, "3", "", "s:New", 0, "New"},
      {"SS New existing", kStringTable, "3", "s:New", "s:New", 12, "New"},
      {"SS empty removes", kStringTable, "3", "s:New", "s:", 0, "absent"},
      {"SS empty absent", kStringTable, "3", "", "s:", 0, "absent"},
      {"SS other text stored", kStringTable, "3", "s:New", "s:ready", 0, "ready"},
      {"SS other text absent", kStringTable, "3", "", "s:ready", 12, "absent"},
      {"SS new is case-sensitive", kStringTable, "3", "", "s:new", 12, "absent"},
      {"SS too long", kStringTable, "3", "s:New", "s:12345678901234567", 8, "New"},
      {"SS integer", kStringTable, "3", "", "i:1", 7, "absent"},
  };
  // All cases share one fixture, so Clear keeps one case's row 5 from reaching the next.
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.label);
    mib_.Clear();
    std::string instance = c.table + "." + c.column + ".5";
    char letter;
    std::string text;
    if (!c.first.empty()) {
      SplitValue(c.first, &letter, &text);
      // If the first set fails, the request's outcome means nothing, so the test stops.
      ASSERT_EQ(Set(instance, letter, text), 0);
    }
    SplitValue(c.request, &letter, &text);
    // Text that is neither "New" nor empty only updates an existing row; on an absent one
    // ApplyStatus answers inconsistentValue.
    EXPECT_EQ(Set(instance, letter, text), c.status);
    EXPECT_EQ(Get(instance), c.after);
  }
}

// Index 0 and index 101 lie outside 1..100, .9.5.1 has one sub-identifier too many and .9 has
// none, so each target is malformed and CheckSetTarget answers noCreation.
TEST_F(MemoryMibTest, StatusRequestOutsideTheIndexRangeIsNoCreation) {
  EXPECT_EQ(Set(kRowTable + ".9.0", 'i', "5"), KX_SNMP_NO_CREATION);
  EXPECT_EQ(Set(kRowTable + ".9.101", 'i', "5"), KX_SNMP_NO_CREATION);
  EXPECT_EQ(Set(kRowTable + ".9.5.1", 'i', "5"), KX_SNMP_NO_CREATION);
  EXPECT_EQ(Set(kRowTable + ".9", 'i', "5"), KX_SNMP_NO_CREATION);
  // The value is judged before the instance, as an agent does.
  EXPECT_EQ(Set(kRowTable + ".9.0", 'i', "3"), KX_SNMP_WRONG_VALUE);
}

// None of these tables sets createOnFirstSet, so their rows come into being only through the
// status column, and ApplySet answers inconsistentName for any other column of an absent row. The
// string table's column 2 is an INTEGER, hence 'i'.
TEST_F(MemoryMibTest, OtherColumnsOfAbsentStatusRowsAreInconsistentName) {
  for (const std::string& instance :
       {kRowTable + ".2.5", kEntryTable + ".2.5", kStringTable + ".2.5"}) {
    SCOPED_TRACE(instance);
    char letter = instance == kStringTable + ".2.5" ? 'i' : 's';
    EXPECT_EQ(Set(instance, letter, "7"), KX_SNMP_INCONSISTENT_NAME);
    EXPECT_EQ(Get(instance), "absent");
  }
  // Index 500 is outside the range, which CheckSetTarget finds before any row lookup; read-only
  // column 4 is refused even earlier.
  EXPECT_EQ(Set(kRowTable + ".2.500", 's', "v"), KX_SNMP_NO_CREATION);
  EXPECT_EQ(Set(kRowTable + ".4.5", 'i', "1"), KX_SNMP_NOT_WRITABLE);
}

TEST_F(MemoryMibTest, NewRowsHoldEveryColumnsDefaultAndTakeValues) {
  // createAndWait makes row 7 with every column's default; column 4 has no default text and reads
  // 0.
  ASSERT_EQ(Set(kRowTable + ".9.7", 'i', "5"), 0);
  EXPECT_EQ(Get(kRowTable + ".2.7"), "x");
  EXPECT_EQ(Get(kRowTable + ".3.7"), "7");
  EXPECT_EQ(Get(kRowTable + ".4.7"), "0");
  EXPECT_EQ(Set(kRowTable + ".2.7", 's', "hello"), 0);
  // 11 is outside column 3's range 1..10, so it is refused and the stored 7 stays.
  EXPECT_EQ(Set(kRowTable + ".3.7", 'i', "11"), KX_SNMP_WRONG_VALUE);
  EXPECT_EQ(Set(kRowTable + ".3.7", 'i', "10"), 0);
  EXPECT_EQ(Get(kRowTable + ".2.7"), "hello");
  EXPECT_EQ(Get(kRowTable + ".3.7"), "10");
  // Values survive activation; a destroyed and recreated row starts from defaults again.
  ASSERT_EQ(Set(kRowTable + ".9.7", 'i', "1"), 0);
  EXPECT_EQ(Get(kRowTable + ".2.7"), "hello");
  // destroy erases the row and createAndGo inserts a fresh one from the defaults, so column 2
  // reads "x" again.
  ASSERT_EQ(Set(kRowTable + ".9.7", 'i', "6"), 0);
  ASSERT_EQ(Set(kRowTable + ".9.7", 'i', "4"), 0);
  EXPECT_EQ(Get(kRowTable + ".2.7"), "x");
}

// ---- Columns without a valid default ----

// One table per status style, a createOnFirstSet table of each kind and a scalar group, each
// with columns whose default the registration itself refuses: an empty name sized 1..32, and
// an INTEGER defaulting to 0 in 1..10. A read-only column keeps its default whatever it is.
class RequiredColumnsTest : public MemoryMibTest {
 protected:
  // Kept apart from kBase, so CheckFree finds no overlap with the fixture's objects.
  static constexpr const char* kRequiredBase = "1.3.6.1.4.1.9998";
  static std::string Oid(const std::string& rest) { return std::string(kRequiredBase) + rest; }
  // Column 2 (empty default, length 1..32) and column 3 (default 0, range 1..10) are refused by
  // their own registration and start unset. Column 4 has no range and keeps 0. Column 5 is
  // read-only, so its empty default stays although 1..8 refuses it.
  static std::vector<ColumnDef> Columns(ColumnDef status) {
    return {Col(2, kStr, 1, 32, kRC), Col(3, kInt, 1, 10, kRC, "0"), Col(4, kInt, 0, 0, kRC),
            Col(5, kStr, 1, 8, kRO), status};
  }
  void SetUp() override {
    MemoryMibTest::SetUp();
    struct Style {
      const char* oid;
      StatusStyle style;
      ColumnDef status;
      bool createOnFirstSet;
    } styles[] = {
        {".1.1", StatusStyle::kRowStatus, Col(9, kInt, 0, 0, kRC), false},
        {".2.1", StatusStyle::kEntryStatus, Col(9, kInt, 0, 0, kRC), false},
        {".3.1", StatusStyle::kStringStatus, Col(9, kStr, 1, 8, kRC), false},
        {".4.1", StatusStyle::kRowStatus, Col(9, kInt, 0, 0, kRC), true},
        {".5.1", StatusStyle::kNone, Col(9, kInt, 0, 0, kRC), true},
    };
    for (const Style& style : styles) {
      TableDef def = Table(Oid(style.oid), Columns(style.status));
      def.statusStyle = style.style;
      // AddTable refuses a status column number without a style, so the kNone table passes 0, and
      // its column 9 is then an ordinary INTEGER column.
      def.statusColumn = style.style == StatusStyle::kNone ? 0 : 9;
      def.createOnFirstSet = style.createOnFirstSet;
      Add(def);
    }
    ScalarGroupDef scalars;
    scalars.group = ParseOid(Oid(".6"));
    // Column 1 has no valid default and starts unset; column 2 keeps 0.
    scalars.scalars = {Col(1, kStr, 1, 32, kRW), Col(2, kInt, 0, 0, kRW)};
    Add(scalars);
  }
  // Every instance under prefix that get-next visits, with its value.
  std::vector<std::string> WalkValues(const std::string& prefix) {
    std::vector<std::string> seen;
    Binding vb(prefix);
    // Stops at a failed GetNext, at the end of the view, or at the first name outside prefix; the
    // trailing dot keeps a prefix ending in 1 from matching a sibling ending in 10.
    while (mib_.GetNext(vb.get()) == 1 && vb.type() != KX_ASN_END_OF_MIB_VIEW &&
           vb.name().rfind(prefix + ".", 0) == 0) {
      // Entries are "column.index=value" relative to prefix, e.g. "9.1=3".
      seen.push_back(vb.name().substr(prefix.size() + 1) + "=" + vb.value());
    }
    return seen;
  }
};

TEST_F(RequiredColumnsTest, RowStatusRowWaitsNotReadyUntilEveryColumnIsSet) {
  const std::string t = Oid(".1.1");
  // createAndGo would make an active row without a name: refused, nothing created.
  EXPECT_EQ(Set(t + ".9.1", 'i', "4"), KX_SNMP_INCONSISTENT_VALUE);
  EXPECT_EQ(Get(t + ".9.1"), "absent");

  // createAndWait on a table with required columns stores notReady; the unset columns read absent
  // and get-next skips them.
  ASSERT_EQ(Set(t + ".9.1", 'i', "5"), 0);
  EXPECT_EQ(Get(t + ".9.1"), "3");  // notReady
  EXPECT_EQ(Get(t + ".2.1"), "absent");
  EXPECT_EQ(Get(t + ".3.1"), "absent");
  EXPECT_EQ(Get(t + ".4.1"), "0");
  EXPECT_EQ(Get(t + ".5.1"), "");  // read-only: its default, refused or not
  EXPECT_EQ(WalkValues(t), (std::vector<std::string>{"4.1=0", "5.1=", "9.1=3"}));
  // Both active and notInService need a complete row, so they are refused while columns 2 and 3
  // are unset.
  EXPECT_EQ(Set(t + ".9.1", 'i', "1"), KX_SNMP_INCONSISTENT_VALUE);
  EXPECT_EQ(Set(t + ".9.1", 'i', "2"), KX_SNMP_INCONSISTENT_VALUE);
  // The registration still judges the values.
  EXPECT_EQ(Set(t + ".2.1", 's', ""), KX_SNMP_WRONG_LENGTH);
  EXPECT_EQ(Set(t + ".3.1", 'i', "0"), KX_SNMP_WRONG_VALUE);

  ASSERT_EQ(Set(t + ".2.1", 's', "tunnel"), 0);
  EXPECT_EQ(Get(t + ".9.1"), "3");
  // Column 2 alone left the row notReady; setting the last unset column lets MarkReady move it to
  // notInService.
  ASSERT_EQ(Set(t + ".3.1", 'i', "4"), 0);
  EXPECT_EQ(Get(t + ".9.1"), "2");  // notInService: complete
  EXPECT_EQ(WalkValues(t),
            (std::vector<std::string>{"2.1=tunnel", "3.1=4", "4.1=0", "5.1=", "9.1=2"}));
  ASSERT_EQ(Set(t + ".9.1", 'i', "1"), 0);
  EXPECT_EQ(Get(t + ".9.1"), "1");

  // Destroyed and created again, the row lacks its values again.
  ASSERT_EQ(Set(t + ".9.1", 'i', "6"), 0);
  ASSERT_EQ(Set(t + ".9.1", 'i', "5"), 0);
  EXPECT_EQ(Get(t + ".2.1"), "absent");
  EXPECT_EQ(Get(t + ".9.1"), "3");
}

TEST_F(RequiredColumnsTest, EachStyleTreatsUnsetColumnsItsOwnWay) {
  // EntryStatus: the row is underCreation until valid, and valid needs every value.
  const std::string e = Oid(".2.1");
  ASSERT_EQ(Set(e + ".9.3", 'i', "2"), 0);
  EXPECT_EQ(Get(e + ".9.3"), "3");
  EXPECT_EQ(Set(e + ".9.3", 'i', "1"), KX_SNMP_INCONSISTENT_VALUE);
  ASSERT_EQ(Set(e + ".2.3", 's', "alice"), 0);
  // valid is still refused with column 3 unset. Setting column 3 does not change the status, since
  // MarkReady promotes only RowStatus rows.
  EXPECT_EQ(Set(e + ".9.3", 'i', "1"), KX_SNMP_INCONSISTENT_VALUE);
  ASSERT_EQ(Set(e + ".3.3", 'i', "10"), 0);
  EXPECT_EQ(Get(e + ".9.3"), "3");
  EXPECT_EQ(Set(e + ".9.3", 'i', "1"), 0);
  EXPECT_EQ(Get(e + ".9.3"), "1");

  // String status has no activation: "New" creates, and the unset columns stay unset (and
  // absent from get-next) until set.
  const std::string s = Oid(".3.1");
  ASSERT_EQ(Set(s + ".9.3", 's', "New"), 0);
  EXPECT_EQ(Get(s + ".2.3"), "absent");
  EXPECT_EQ(WalkValues(s), (std::vector<std::string>{"4.3=0", "5.3=", "9.3=New"}));
  // Any text other than "New" or empty is stored on an existing row without a completeness check,
  // even while column 2 is unset.
  EXPECT_EQ(Set(s + ".9.3", 's', "ready"), 0);
  ASSERT_EQ(Set(s + ".2.3", 's', "public"), 0);
  EXPECT_EQ(Get(s + ".2.3"), "public");

  // createOnFirstSet with RowStatus: the first set makes a notReady row that holds that value.
  const std::string c = Oid(".4.1");
  // The created status cell is notReady because the table has required columns; column 3 is still
  // unset, so MarkReady leaves it there.
  ASSERT_EQ(Set(c + ".2.7", 's', "n"), 0);
  EXPECT_EQ(Get(c + ".9.7"), "3");
  EXPECT_EQ(Get(c + ".3.7"), "absent");
  EXPECT_EQ(Set(c + ".9.7", 'i', "1"), KX_SNMP_INCONSISTENT_VALUE);
  ASSERT_EQ(Set(c + ".3.7", 'i', "1"), 0);
  EXPECT_EQ(Get(c + ".9.7"), "2");
  EXPECT_EQ(Set(c + ".9.7", 'i', "1"), 0);

  // createOnFirstSet without status: the row exists with the columns set so far.
  const std::string n = Oid(".5.1");
  ASSERT_EQ(Set(n + ".3.2", 'i', "5"), 0);
  EXPECT_EQ(Get(n + ".2.2"), "absent");
  // Column 9 is an ordinary column here, so it shows its default 0 beside the value set and the
  // kept defaults.
  EXPECT_EQ(WalkValues(n), (std::vector<std::string>{"3.2=5", "4.2=0", "5.2=", "9.2=0"}));

  // A scalar without a valid default has no value until set; Clear unsets it again.
  const std::string g = Oid(".6");
  EXPECT_EQ(Get(g + ".1.0"), "absent");
  EXPECT_EQ(WalkValues(g), (std::vector<std::string>{"2.0=0"}));
  ASSERT_EQ(Set(g + ".1.0", 's', "contact"), 0);
  EXPECT_EQ(WalkValues(g), (std::vector<std::string>{"1.0=contact", "2.0=0"}));
  // Clear copies the defaults back, and column 1's refused default is unset.
  mib_.Clear();
  EXPECT_EQ(Get(g + ".1.0"), "absent");
}

// ---- Values against registrations ----

TEST_F(MemoryMibTest, SetRefusesValuesTheRegistrationDoesNotAllow) {
  // Covers ranges, types, lengths and the order of checks. Scalar instance .3.1 is still
  // notWritable because access is judged before the instance's shape. kIndexed's read-only column
  // is refused before any row lookup. 4294967295 would be -1 as a signed 32-bit number, but read
  // as unsigned it exceeds 20.
  struct Case {
    std::string name;
    char letter;
    std::string text;
    int status;
  } cases[] = {
      {kScalars + ".1.0", 'i', "100", 0},
      {kScalars + ".1.0", 'i', "101", KX_SNMP_WRONG_VALUE},
      {kScalars + ".1.0", 'i', "-1", KX_SNMP_WRONG_VALUE},
      {kScalars + ".1.0", 's', "1", KX_SNMP_WRONG_TYPE},
      {kScalars + ".1.0", 'u', "1", KX_SNMP_WRONG_TYPE},
      {kScalars + ".2.0", 's', "12345678", 0},
      {kScalars + ".2.0", 's', "123456789", KX_SNMP_WRONG_LENGTH},
      {kScalars + ".3.0", 'i', "1", KX_SNMP_NOT_WRITABLE},
      {kScalars + ".3.1", 'i', "1", KX_SNMP_NOT_WRITABLE},
      {kScalars + ".4.0", 'a', "10.0.0.1", 0},
      {kScalars + ".4.0", 'x', "0a000001", KX_SNMP_WRONG_TYPE},
      {kScalars + ".5.0", 's', "sixteen-octets!!", 0},
      {kScalars + ".5.0", 's', "seventeen-octets!", KX_SNMP_WRONG_LENGTH},
      {kScalars + ".5.0", 's', "", 0},
      {kScalars + ".6.0", 'u', "20", 0},
      {kScalars + ".6.0", 'u', "21", KX_SNMP_WRONG_VALUE},
      {kScalars + ".6.0", 'u', "4294967295", KX_SNMP_WRONG_VALUE},
      {kScalars + ".1.1", 'i', "1", KX_SNMP_NO_CREATION},
      {kScalars + ".1", 'i', "1", KX_SNMP_NO_CREATION},
      {kScalars + ".7.0", 'i', "1", KX_SNMP_NO_CREATION},
      {kBase + ".99.1.0", 'i', "1", KX_SNMP_NO_CREATION},
      {kPlain + ".1.1", 'i', "1", KX_SNMP_NO_CREATION},
      {kIndexed + ".1.1", 'i', "1", KX_SNMP_NOT_WRITABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " := " + c.text);
    EXPECT_EQ(Set(c.name, c.letter, c.text), c.status);
  }
  // Refused sets leave the last accepted values in place.
  EXPECT_EQ(Get(kScalars + ".1.0"), "100");
  EXPECT_EQ(Get(kScalars + ".2.0"), "12345678");
  // An IpAddress reads back as its four raw octets.
  EXPECT_EQ(Get(kScalars + ".4.0"), std::string("\x0a\x00\x00\x01", 4));
}

TEST_F(MemoryMibTest, EncipheredClearTextEndsAt2047Bytes) {
  // A saved secret is deciphered into 2048 bytes with its NUL: a longer clear text could be
  // saved but never read back, whatever upper bound the column has (none, or above it).
  MemoryMib mib;
  ScalarGroupDef secrets;
  secrets.group = ParseOid(kBase + ".20");
  secrets.scalars = {Col(1, kStr, KX_ENCIPHERED_LOWER_BOUND, 0, kRW),
                     Col(2, kStr, KX_ENCIPHERED_LOWER_BOUND, 4096, kRW)};
  std::string error;
  ASSERT_TRUE(mib.AddScalarGroup(secrets, &error)) << error;
  for (const std::string column : {".1.0", ".2.0"}) {
    SCOPED_TRACE(column);
    std::string name = kBase + ".20" + column;
    // With either upper bound, exactly kMaxEncipheredLength octets pass and one more is refused,
    // and the accepted value stays.
    EXPECT_EQ(SetStatus(mib, name, 's', std::string(kMaxEncipheredLength, 'p')), 0);
    EXPECT_EQ(SetStatus(mib, name, 's', std::string(kMaxEncipheredLength + 1, 'q')),
              KX_SNMP_WRONG_LENGTH);
    EXPECT_EQ(Read(mib, name), std::string(kMaxEncipheredLength, 'p'));
  }
}

TEST_F(MemoryMibTest, IpAddressMustHoldFourOctets) {
  Binding vb(kScalars + ".4.0");
  KXVarBindSetType(vb.get(), KX_ASN_IPADDRESS);
  ASSERT_EQ(KXOctetStringSetN(&vb.get()->value.octets, "\x01\x02\x03", 3), 1);
  int status = 0;
  EXPECT_EQ(mib_.Set(vb.get(), &status), 1);
  EXPECT_EQ(status, KX_SNMP_WRONG_LENGTH);
  EXPECT_EQ(Get(kScalars + ".4.0"), std::string(4, '\0'));
}

// Set returns 0 and writes no status when the binding or the status pointer is null, or when the
// value cannot become a cell.
TEST_F(MemoryMibTest, UnprocessableRequestsReturnZero) {
  int status = 0;
  EXPECT_EQ(mib_.Set(nullptr, &status), 0);
  Binding vb(kScalars + ".1.0", 'i', "1");
  EXPECT_EQ(mib_.Set(vb.get(), nullptr), 0);
  // An octet string that claims bytes it does not have.
  Binding broken(kScalars + ".2.0");
  KXVarBindSetType(broken.get(), KX_ASN_OCTET_STRING);
  broken.get()->value.octets.length = 3;
  EXPECT_EQ(mib_.Set(broken.get(), &status), 0);
  broken.get()->value.octets.length = 0;
  // The default "hi" remains, so the unprocessable request stored nothing.
  EXPECT_EQ(Get(kScalars + ".2.0"), "hi");
  // Get and GetNext also return 0 for a null binding.
  EXPECT_EQ(mib_.Get(nullptr), 0);
  EXPECT_EQ(mib_.GetNext(nullptr), 0);
}

// ---- Get ----

TEST_F(MemoryMibTest, GetTellsAbsentRowsFromNamesOutsideTheMib) {
  // Row 1 exists through createAndGo. In-range indexes without a row read absent. Index 0 or 101,
  // an extra or missing sub-identifier, a column the table lacks, or a child name with one index
  // sub-identifier instead of two all read fail.
  ASSERT_EQ(Set(kRowTable + ".9.1", 'i', "4"), 0);
  struct Case {
    std::string name;
    std::string read;
  } cases[] = {
      {kRowTable + ".9.1", "1"},      {kRowTable + ".2.1", "x"},
      {kRowTable + ".2.2", "absent"}, {kRowTable + ".2.100", "absent"},
      {kRowTable + ".2.101", "fail"}, {kRowTable + ".2.0", "fail"},
      {kRowTable + ".2.1.1", "fail"}, {kRowTable + ".2", "fail"},
      {kRowTable + ".5.1", "fail"},   {kRowTable, "fail"},
      {kChild + ".1.1.1", "absent"},  {kChild + ".1.1", "fail"},
      {kScalars + ".1.0", "5"},       {kScalars + ".3.0", "42"},
      {kScalars + ".1", "fail"},      {kScalars + ".1.1", "fail"},
      {kBase + ".99.1.0", "fail"},    {"1.3", "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.name), c.read);
  }
  // A failed get clears whatever value the binding held.
  Binding vb(kBase + ".99", 's', "stale");
  EXPECT_EQ(mib_.Get(vb.get()), 0);
  EXPECT_EQ(vb.type(), KX_ASN_NULL);
}

// GetReg returns the column's record whether or not an instance follows, even for a malformed
// instance, and always as the same pointer.
TEST_F(MemoryMibTest, GetRegFindsTheObjectWithOrWithoutInstance) {
  const KX_MIB_REG_T* status = nullptr;
  for (const std::string& name :
       {kRowTable + ".9", kRowTable + ".9.0", kRowTable + ".9.5.7", kRowTable + ".9.4294967295"}) {
    SCOPED_TRACE(name);
    Oid oid = ParseOid(name);
    const KX_MIB_REG_T* reg = mib_.GetReg(oid.data(), static_cast<uint32_t>(oid.size()));
    ASSERT_NE(reg, nullptr);
    if (status == nullptr) status = reg;
    EXPECT_EQ(reg, status);
  }
  EXPECT_EQ(status->type, KX_ASN_INTEGER);
  EXPECT_EQ(status->access, KX_ACCESS_READ_CREATE);

  Oid secret = ParseOid(kScalars + ".5.0");
  const KX_MIB_REG_T* reg = mib_.GetReg(secret.data(), static_cast<uint32_t>(secret.size()));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->type, KX_ASN_OCTET_STRING);
  EXPECT_EQ(reg->lower, KX_ENCIPHERED_LOWER_BOUND);
  EXPECT_EQ(reg->upper, 16);

  // The entry prefix, a column the table lacks (kRowTable has no column 1), a scalar group's
  // prefix and ancestors of registrations have no record; neither has a null name.
  for (const std::string& name : {kRowTable, kRowTable + ".1.0", kScalars, kBase, kBase + ".2"}) {
    Oid oid = ParseOid(name);
    EXPECT_EQ(mib_.GetReg(oid.data(), static_cast<uint32_t>(oid.size())), nullptr) << name;
  }
  EXPECT_EQ(mib_.GetReg(nullptr, 0), nullptr);

  // The record stays where it was while rows come and go and other objects register.
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(Set(kRowTable + ".9." + std::to_string(i), 'i', "4"), 0);
  // Objects are held by unique_ptr and their column vectors grow only during registration, so
  // rows, Clear and a later registration leave the record's address unchanged.
  mib_.Clear();
  TableDef more;
  more.entry = ParseOid(kBase + ".20.1");
  more.columns = {Col(1, kInt, 0, 0, kRW)};
  Add(more);
  Oid again = ParseOid(kRowTable + ".9.1");
  EXPECT_EQ(mib_.GetReg(again.data(), static_cast<uint32_t>(again.size())), status);
}

// GetReg remembers the last few columns it found: asked in any order, over more columns than
// it remembers, and for names that share a column number or all but the last sub-identifier of
// a prefix, each name still gets its own column's record, and a name outside every column none.
TEST_F(MemoryMibTest, GetRegAnswersTheSameInAnyOrder) {
  struct Case {
    std::string name;
    bool registered;
    int32_t type, lower, upper, access;
  };
  const std::vector<Case> cases = {
      {kRowTable + ".3.1", true, kInt, 1, 10, kRC},
      {kRowTable + ".2.1", true, kStr, 0, 32, kRC},
      {kPlain + ".1.1", true, kInt, 0, 0, kRW},
      {kIndexed + ".1.1", true, kInt, 0, 0, kRO},
      {kChild + ".1.1.1", true, kInt, 0, 0, kRC},
      {kGrandchild + ".1.1.1.1", true, kInt, 0, 0, kRC},
      {kScalars + ".6.0", true, KX_ASN_UNSIGNED, 10, 20, kRW},
      {kScalars + ".1.0", true, kInt, 0, 100, kRW},
      {kStringTable + ".3.1", true, kStr, 1, 16, kRC},
      {kRowTable + ".5.1", false, 0, 0, 0, 0},  // no column 5 in that table
      {kBase + ".9.1.1.1", false, 0, 0, 0, 0},  // beside the tables, column 1
      {kBase + ".6.2.1.1", false, 0, 0, 0, 0},  // kPlain's prefix but its last number
      {kPlain, false, 0, 0, 0, 0},              // the prefix alone
  };
  // The first pass records each answer; every later order must reproduce these pointers exactly.
  std::vector<const KX_MIB_REG_T*> first;
  for (const Case& c : cases) {
    const Oid oid = ParseOid(c.name);
    first.push_back(mib_.GetReg(oid.data(), static_cast<uint32_t>(oid.size())));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const KX_MIB_REG_T* reg = first[i];
    if (!cases[i].registered) {
      EXPECT_EQ(reg, nullptr);
      continue;
    }
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->type, cases[i].type);
    EXPECT_EQ(reg->lower, cases[i].lower);
    EXPECT_EQ(reg->upper, cases[i].upper);
    EXPECT_EQ(reg->access, cases[i].access);
    // No two registered names share a record, so a remembered answer for one column is never right
    // for another.
    for (size_t j = 0; j < i; ++j) {
      if (cases[j].registered) {
        EXPECT_NE(reg, first[j]) << cases[j].name;
      }
    }
  }
  // Backwards, then each name between two others, then the same name twice running.
  std::vector<size_t> order;
  // Visits backwards first, then visits each i as i, another case, i, i; with 13 cases, i = 1
  // gives 1, 10, 1, 1.
  for (size_t i = cases.size(); i-- > 0;) order.push_back(i);
  for (size_t i = 0; i < cases.size(); ++i) {
    order.insert(order.end(), {i, (i * 7 + 3) % cases.size(), i, i});
  }
  for (size_t i : order) {
    const Oid oid = ParseOid(cases[i].name);
    EXPECT_EQ(mib_.GetReg(oid.data(), static_cast<uint32_t>(oid.size())), first[i])
        << cases[i].name;
  }
}

// ---- GetNext ----

std::vector<std::string> Walk(Mib& mib, const std::string& from, Binding* last) {
  // Follows GetNext from `from` for at most 100 steps until end-of-view, collecting names. last
  // keeps the final binding, so a caller can check where a walk that ran off the end stopped.
  std::vector<std::string> names;
  last->SetName(from);
  for (int guard = 0; guard < 100; ++guard) {
    EXPECT_EQ(mib.GetNext(last->get()), 1);
    if (last->type() == KX_ASN_END_OF_MIB_VIEW) break;
    names.push_back(last->name());
  }
  return names;
}

// Rows are created out of order, yet get-next visits every row of a column before the next column,
// each in index order. Tables without rows are skipped and read-only columns are included, with
// kIndexed's column 1 showing its default for rows created through column 2.
TEST_F(MemoryMibTest, GetNextWalksColumnsThenRowsInIdentifierOrder) {
  ASSERT_EQ(Set(kRowTable + ".9.3", 'i', "4"), 0);
  ASSERT_EQ(Set(kRowTable + ".9.1", 'i', "5"), 0);
  ASSERT_EQ(Set(kIndexed + ".2.20", 's', "a"), 0);
  ASSERT_EQ(Set(kIndexed + ".2.3", 's', "b"), 0);
  Binding last;
  std::vector<std::string> expected = {kScalars + ".1.0",  kScalars + ".2.0",  kScalars + ".3.0",
                                       kScalars + ".4.0",  kScalars + ".5.0",  kScalars + ".6.0",
                                       kRowTable + ".2.1", kRowTable + ".2.3", kRowTable + ".3.1",
                                       kRowTable + ".3.3", kRowTable + ".4.1", kRowTable + ".4.3",
                                       kRowTable + ".9.1", kRowTable + ".9.3", kIndexed + ".1.3",
                                       kIndexed + ".1.20", kIndexed + ".2.3",  kIndexed + ".2.20"};
  EXPECT_EQ(Walk(mib_, "1.3", &last), expected);
  // Past the end the name stays and the tag says so.
  EXPECT_EQ(last.name(), kIndexed + ".2.20");

  // A start between instances moves to the next one that exists. .3.0.0 lies past scalar 3, .2.1.9
  // past row 1, and kRowTable has no column 5, so column 9 follows. kBase.2.2 sorts after
  // kRowTable and before the empty tables, so it lands on kIndexed. Row 1's status reads 2 because
  // createAndWait made it.
  struct Case {
    std::string from;
    std::string next;
    std::string value;
  } cases[] = {
      {kScalars, kScalars + ".1.0", "5"},
      {kScalars + ".3", kScalars + ".3.0", "42"},
      {kScalars + ".3.0.0", kScalars + ".4.0", std::string(4, '\0')},
      {kScalars + ".0.7", kScalars + ".1.0", "5"},
      {kRowTable, kRowTable + ".2.1", "x"},
      {kRowTable + ".2.2", kRowTable + ".2.3", "x"},
      {kRowTable + ".2.1.9", kRowTable + ".2.3", "x"},
      {kRowTable + ".2.3", kRowTable + ".3.1", "7"},
      {kRowTable + ".5", kRowTable + ".9.1", "2"},
      {kRowTable + ".9.0", kRowTable + ".9.1", "2"},
      {kRowTable + ".9.3", kIndexed + ".1.3", "9"},
      {kBase + ".2.2", kIndexed + ".1.3", "9"},
      {kIndexed + ".2.4294967295", "", ""},
      {"2", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Binding vb(c.from);
    ASSERT_EQ(mib_.GetNext(vb.get()), 1);
    // At the end the binding keeps its name, and only the type shows end-of-view.
    if (c.next.empty()) {
      EXPECT_EQ(vb.type(), KX_ASN_END_OF_MIB_VIEW);
      EXPECT_EQ(vb.name(), c.from);
    } else {
      EXPECT_EQ(vb.name(), c.next);
      EXPECT_EQ(vb.value(), c.value);
    }
  }
}

TEST_F(MemoryMibTest, GetNextOnAnEmptyMibIsTheEndOfTheView) {
  MemoryMib empty;
  Binding vb("1.3.6");
  // Even an empty MIB answers 1: end-of-view is a result, not a failure.
  EXPECT_EQ(empty.GetNext(vb.get()), 1);
  EXPECT_EQ(vb.type(), KX_ASN_END_OF_MIB_VIEW);
  EXPECT_EQ(vb.name(), "1.3.6");
  // An empty name walks from the start.
  Binding none;
  EXPECT_EQ(mib_.GetNext(none.get()), 1);
  EXPECT_EQ(none.name(), kScalars + ".1.0");
}

// ---- createOnFirstSet and child tables ----

TEST_F(MemoryMibTest, CreateOnFirstSetMakesTheRowWithDefaults) {
  EXPECT_EQ(Get(kIndexed + ".2.8"), "absent");
  EXPECT_EQ(Set(kIndexed + ".2.8", 's', "first"), 0);
  EXPECT_EQ(Get(kIndexed + ".2.8"), "first");
  EXPECT_EQ(Get(kIndexed + ".1.8"), "9");
  EXPECT_EQ(Set(kIndexed + ".2.1001", 's', "x"), KX_SNMP_NO_CREATION);
  EXPECT_EQ(Set(kIndexed + ".2.0", 's', "x"), KX_SNMP_NO_CREATION);
  // The read-only set of row 9 is refused before any creation, so row 9 never appears; indexes 0
  // and 1001 lie outside 1..1000.
  EXPECT_EQ(Set(kIndexed + ".1.9", 'i', "1"), KX_SNMP_NOT_WRITABLE);
  EXPECT_EQ(Get(kIndexed + ".1.9"), "absent");
}

TEST_F(MemoryMibTest, ChildRowsNeedTheirParentAndGoWithIt) {
  // A child index is its parent's index plus one sub-identifier. Child row 3.1 needs parent row 3,
  // and grandchild 3.3.1 needs child row 3.3, which is never set.
  EXPECT_EQ(Set(kChild + ".1.3.1", 'i', "1"), KX_SNMP_NO_CREATION);
  ASSERT_EQ(Set(kRowTable + ".9.3", 'i', "5"), 0);
  ASSERT_EQ(Set(kRowTable + ".9.30", 'i', "5"), 0);
  EXPECT_EQ(Set(kChild + ".1.3.1", 'i', "1"), 0);
  EXPECT_EQ(Set(kChild + ".1.3.2", 'i', "2"), 0);
  EXPECT_EQ(Set(kChild + ".1.30.1", 'i', "30"), 0);
  EXPECT_EQ(Set(kGrandchild + ".1.3.2.1", 'i', "5"), 0);
  EXPECT_EQ(Set(kGrandchild + ".1.3.3.1", 'i', "5"), KX_SNMP_NO_CREATION);
  EXPECT_EQ(Set(kGrandchild + ".1.30.1.4", 'i', "6"), 0);
  EXPECT_EQ(Get(kChild + ".1.3.1"), "1");
  EXPECT_EQ(Get(kGrandchild + ".1.3.2.1"), "5");

  // Destroying parent row 3 removes child rows 3.x and, through them, grandchild rows 3.x.y.
  ASSERT_EQ(Set(kRowTable + ".9.3", 'i', "6"), 0);
  EXPECT_EQ(Get(kChild + ".1.3.1"), "absent");
  EXPECT_EQ(Get(kChild + ".1.3.2"), "absent");
  EXPECT_EQ(Get(kGrandchild + ".1.3.2.1"), "absent");
  // Row 30 is not under row 3, although its number begins with it.
  EXPECT_EQ(Get(kChild + ".1.30.1"), "30");
  EXPECT_EQ(Get(kGrandchild + ".1.30.1.4"), "6");
  // A child row created anew starts from its defaults, not from the removed row.
  ASSERT_EQ(Set(kRowTable + ".9.3", 'i', "4"), 0);
  // Recreating parent row 3 brings back no child rows, so get-next from 3.0 reaches 30.1.
  Binding vb(kChild + ".1.3.0");
  ASSERT_EQ(mib_.GetNext(vb.get()), 1);
  EXPECT_EQ(vb.name(), kChild + ".1.30.1");
}

// Cascading is not tied to RowStatus: an EntryStatus parent removed by invalid and a string-status
// parent removed by empty text each take their child row along.
TEST_F(MemoryMibTest, ChildTablesOfEveryStatusStyleCascade) {
  struct Case {
    StatusStyle style;
    int32_t type;
    char letter;
    std::string create;
    std::string remove;
  } cases[] = {
      {StatusStyle::kEntryStatus, kInt, 'i', "2", "4"},
      {StatusStyle::kStringStatus, kStr, 's', "New", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The numbers 30/40 and 31/41 keep each case's tables apart from each other and from the
    // fixture's.
    std::string parent = kBase + ".3" + std::to_string(n) + ".1";
    std::string child = kBase + ".4" + std::to_string(n++) + ".1";
    TableDef p = Table(parent, {Col(1, c.type, 0, 0, kRC)});
    p.statusColumn = 1;
    p.statusStyle = c.style;
    Add(p);
    TableDef k = Table(child, {Col(1, kInt, 0, 0, kRC)});
    k.indexDepth = 2;
    k.createOnFirstSet = true;
    k.parentEntry = p.entry;
    Add(k);
    ASSERT_EQ(Set(parent + ".1.2", c.letter, c.create), 0);
    ASSERT_EQ(Set(child + ".1.2.9", 'i', "1"), 0);
    ASSERT_EQ(Set(parent + ".1.2", c.letter, c.remove), 0);
    EXPECT_EQ(Get(child + ".1.2.9"), "absent");
  }
}

// ---- The set hook ----

TEST_F(MemoryMibTest, SetHookRunsAfterTheValueIsStoredAndMayReenter) {
  // The hook sees the value already stored and can call back into the MIB. The nested
  // createAndWait on row 2 runs the hook again, so both names are seen, while the refused set of
  // row 1001 never reaches it.
  std::vector<std::string> seen;
  mib_.SetSetHook([&](const KX_VARBIND_T& vb) {
    Binding copy;
    ASSERT_EQ(KXVarBindCopy(copy.get(), &vb), 1);
    seen.push_back(copy.name());
    // The value is in place when the hook runs.
    EXPECT_NE(Read(mib_, copy.name()), "absent");
    if (copy.name() == kRowTable + ".9.1") {
      // Nested requests: create a second row and walk past the first.
      EXPECT_EQ(SetStatus(mib_, kRowTable + ".9.1001", 'i', "5"), KX_SNMP_NO_CREATION);
      EXPECT_EQ(SetStatus(mib_, kRowTable + ".9.2", 'i', "5"), 0);
      Binding next(kRowTable + ".9.1");
      EXPECT_EQ(mib_.GetNext(next.get()), 1);
      EXPECT_EQ(next.name(), kRowTable + ".9.2");
    }
  });
  ASSERT_EQ(Set(kRowTable + ".9.1", 'i', "5"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{kRowTable + ".9.1", kRowTable + ".9.2"}));
  EXPECT_EQ(Get(kRowTable + ".9.2"), "2");

  // Refused sets do not reach the hook.
  seen.clear();
  // Row 1 exists, so a second createAndWait is inconsistentValue and no hook runs.
  EXPECT_EQ(Set(kRowTable + ".9.1", 'i', "5"), KX_SNMP_INCONSISTENT_VALUE);
  EXPECT_TRUE(seen.empty());

  // A hook that removes the row it was told about, and one that replaces itself.
  // (A nested set runs the hook too, so this one unhooks itself first.)
  mib_.SetSetHook([&](const KX_VARBIND_T&) {
    // Set holds its own reference to the running hook, so clearing it here does not destroy the
    // lambda that is executing.
    mib_.SetSetHook(nullptr);
    EXPECT_EQ(SetStatus(mib_, kRowTable + ".9.2", 'i', "6"), 0);
  });
  // The hook destroys row 2 right after its column 2 was set, so the value is gone once Set
  // returns.
  ASSERT_EQ(Set(kRowTable + ".2.2", 's', "gone"), 0);
  EXPECT_EQ(Get(kRowTable + ".2.2"), "absent");
  // No hook remains, and row 2 is created afresh as notInService.
  ASSERT_EQ(Set(kRowTable + ".9.2", 'i', "5"), 0);
  EXPECT_EQ(Get(kRowTable + ".9.2"), "2");
}

// Clear empties parent and child tables alike, restores the scalar's default 5 and keeps
// registrations, so row 1 can be created again.
TEST_F(MemoryMibTest, ClearRemovesRowsAndResetsScalarsButKeepsRegistrations) {
  ASSERT_EQ(Set(kRowTable + ".9.1", 'i', "4"), 0);
  ASSERT_EQ(Set(kChild + ".1.1.1", 'i', "4"), 0);
  ASSERT_EQ(Set(kScalars + ".1.0", 'i', "77"), 0);
  mib_.Clear();
  EXPECT_EQ(Get(kRowTable + ".9.1"), "absent");
  EXPECT_EQ(Get(kChild + ".1.1.1"), "absent");
  EXPECT_EQ(Get(kScalars + ".1.0"), "5");
  EXPECT_EQ(Set(kRowTable + ".9.1", 'i', "4"), 0);
}

// ---- Registration errors ----

TEST_F(MemoryMibTest, BadRegistrationsAreRefusedWithOneLine) {
  // Each case changes one field of a valid RowStatus table and expects a one-line refusal
  // beginning "table ". E.g. making column 2 the status column fails the INTEGER type RowStatus
  // needs, and depth 3 under kRowTable fails 1 + 1.
  auto base = [] {
    TableDef def = Table(kBase + ".50.1", {Col(1, kInt, 0, 0, kRC), Col(2, kStr, 0, 0, kRC)});
    def.statusColumn = 1;
    def.statusStyle = StatusStyle::kRowStatus;
    return def;
  };
  struct Case {
    const char* label;
    void (*change)(TableDef*);
    const char* reason;
  } cases[] = {
      {"duplicate", [](TableDef* d) { d->entry = ParseOid(kRowTable); }, "already registered"},
      {"inside another", [](TableDef* d) { d->entry = ParseOid(kRowTable + ".3"); }, "overlaps"},
      {"around another", [](TableDef* d) { d->entry = ParseOid(kBase + ".2"); }, "overlaps"},
      {"inside scalars", [](TableDef* d) { d->entry = ParseOid(kScalars + ".9"); }, "overlaps"},
      {"empty entry", [](TableDef* d) { d->entry.clear(); }, "empty"},
      {"duplicate column", [](TableDef* d) { d->columns[1].column = 1; }, "duplicate column 1"},
      {"no columns", [](TableDef* d) { d->columns.clear(); }, "no columns"},
      {"status missing", [](TableDef* d) { d->statusColumn = 3; }, "not among the columns"},
      {"status type", [](TableDef* d) { d->statusColumn = 2; }, "wrong type"},
      {"string status type", [](TableDef* d) { d->statusStyle = StatusStyle::kStringStatus; },
       "wrong type"},
      {"status read-only", [](TableDef* d) { d->columns[0].access = kRO; }, "read-only"},
      {"status without style", [](TableDef* d) { d->statusStyle = StatusStyle::kNone; },
       "without a status style"},
      {"bad int default", [](TableDef* d) { d->columns[0].defaultText = "ten"; }, "does not scan"},
      {"bad ip default",
       [](TableDef* d) {
         d->columns[1].type = KX_ASN_IPADDRESS;
         d->columns[1].defaultText = "1.2.3";
       },
       "does not scan"},
      {"depth 0", [](TableDef* d) { d->indexDepth = 0; }, "index depth 0"},
      {"empty range", [](TableDef* d) { d->indexMin = 5, d->indexMax = 4; }, "range"},
      {"unsupported type", [](TableDef* d) { d->columns[1].type = KX_ASN_NULL; }, "unsupported"},
      {"unknown parent", [](TableDef* d) { d->parentEntry = ParseOid(kBase + ".77.1"); },
       "unknown"},
      {"scalar parent", [](TableDef* d) { d->parentEntry = ParseOid(kScalars); }, "unknown"},
      {"parent depth",
       [](TableDef* d) {
         d->parentEntry = ParseOid(kRowTable);
         d->indexDepth = 3;
       },
       "not parent's 1 + 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TableDef def = base();
    c.change(&def);
    std::string error;
    EXPECT_FALSE(mib_.AddTable(def, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(error.rfind("table ", 0), 0u) << error;
  }
  // None of the refused tables left a trace; the valid one still registers.
  std::string error;
  // The unchanged table still registers, so no refusal left anything behind; registering it again
  // is refused even with no error string.
  EXPECT_TRUE(mib_.AddTable(base(), &error)) << error;
  EXPECT_FALSE(mib_.AddTable(base(), nullptr));

  ScalarGroupDef group;
  group.group = ParseOid(kBase + ".60");
  // Two scalars numbered 1 give the exact message. A group inside kRowTable is then caught through
  // the registration that encloses it.
  group.scalars = {Col(1, kInt, 0, 0, kRW), Col(1, kStr, 0, 0, kRW)};
  EXPECT_FALSE(mib_.AddScalarGroup(group, &error));
  EXPECT_EQ(error, "scalar group " + kBase + ".60: duplicate column 1");
  group.group = ParseOid(kRowTable + ".2");
  group.scalars.pop_back();
  EXPECT_FALSE(mib_.AddScalarGroup(group, &error));
  EXPECT_NE(error.find("overlaps the registration of " + kRowTable), std::string::npos) << error;
}

// Defaults of the remaining types scan and read back with their column's type; the Counter
// default, scanned with 'u', is still read as a Counter. The TimeTicks set creates row 1 holding
// every other default.
TEST_F(MemoryMibTest, DefaultsScanForEveryType) {
  TableDef def = Table(kBase + ".70.1", {Col(1, KX_ASN_OBJECT_ID, 0, 0, kRW, "1.3.6.1"),
                                         Col(2, KX_ASN_IPADDRESS, 0, 0, kRW, "192.168.0.1"),
                                         Col(3, KX_ASN_COUNTER, 0, 0, kRW, "17"),
                                         Col(4, KX_ASN_TIMETICKS, 0, 0, kRW, "300"),
                                         Col(5, kStr, 0, 0, kRW, "a fairly long default text")});
  def.createOnFirstSet = true;
  Add(def);
  ASSERT_EQ(Set(kBase + ".70.1.4.1", 't', "301"), 0);
  Binding oid(kBase + ".70.1.1.1");
  ASSERT_EQ(mib_.Get(oid.get()), 1);
  ASSERT_EQ(oid.type(), KX_ASN_OBJECT_ID);
  char text[64];
  KXObjidToStr(&oid.get()->value.oid, text, sizeof text);
  EXPECT_STREQ(text, "1.3.6.1");
  EXPECT_EQ(Get(kBase + ".70.1.2.1"), std::string("\xc0\xa8\x00\x01", 4));
  Binding counter(kBase + ".70.1.3.1");
  ASSERT_EQ(mib_.Get(counter.get()), 1);
  EXPECT_EQ(counter.type(), KX_ASN_COUNTER);
  EXPECT_EQ(counter.value(), "17");
  EXPECT_EQ(Get(kBase + ".70.1.4.1"), "301");
  EXPECT_EQ(Get(kBase + ".70.1.5.1"), "a fairly long default text");
}

}  // namespace
}  // namespace kxrt
