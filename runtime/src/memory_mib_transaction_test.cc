// Transactions of the in-memory MIB: what a rollback puts back and when the set hook runs.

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

const std::string kScalars = "1.3.6.1.4.1.9999.1";  // scalar group
const std::string kRows = "1.3.6.1.4.1.9999.2.1";   // RowStatus in column 9
const std::string kChild = "1.3.6.1.4.1.9999.7.1";  // under kRows, createOnFirstSet

// Every test starts from the same MIB: a scalar group, a RowStatus table whose single index may
// reach 100, and a child table indexed two deep under it whose rows appear on their first set.
class MemoryMibTransactionTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here stops SetUp at once, so no later table is added and the test body is
  // skipped.
  void SetUp() override {
    std::string error;
    ScalarGroupDef scalars;
    scalars.group = ParseOid(kScalars);
    scalars.scalars = {Col(1, KX_ASN_INTEGER, 0, 100, KX_ACCESS_READ_WRITE, "5"),
                       Col(2, KX_ASN_INTEGER, 0, 0, KX_ACCESS_READ_ONLY, "42")};
    ASSERT_TRUE(mib_.AddScalarGroup(scalars, &error)) << error;
    TableDef rows;
    rows.entry = ParseOid(kRows);
    // The limits are shown by the refusal cases below: column 3 takes 1 to 10 and column 2 takes
    // at most 32 bytes.
    rows.columns = {Col(2, KX_ASN_OCTET_STRING, 0, 32, KX_ACCESS_READ_CREATE, "x"),
                    Col(3, KX_ASN_INTEGER, 1, 10, KX_ACCESS_READ_CREATE, "7"),
                    Col(9, KX_ASN_INTEGER, 0, 0, KX_ACCESS_READ_CREATE)};
    rows.indexMax = 100;
    rows.statusColumn = 9;
    rows.statusStyle = StatusStyle::kRowStatus;
    ASSERT_TRUE(mib_.AddTable(rows, &error)) << error;
    TableDef child;
    child.entry = ParseOid(kChild);
    child.columns = {Col(1, KX_ASN_INTEGER, 0, 0, KX_ACCESS_READ_CREATE, "11")};
    child.indexDepth = 2;
    child.createOnFirstSet = true;
    child.parentEntry = rows.entry;
    ASSERT_TRUE(mib_.AddTable(child, &error)) << error;
  }

  // Gives the status of a single set; 0 means it was applied.
  int Set(const std::string& name, char letter, const std::string& text) {
    return SetStatus(mib_, name, letter, text);
  }
  std::string Get(const std::string& name) { return Read(mib_, name); }
  // Every instance in walk order, "name=value" per line: compares whole MIB states.
  std::string Dump() {
    std::string out;
    Binding vb("1.3");
    // GetNext moves the binding forward in place, so the walk from 1.3 stops on any failure or at
    // the end of the view.
    while (mib_.GetNext(vb.get()) == 1 && vb.type() != KX_ASN_END_OF_MIB_VIEW) {
      out += vb.name() + "=" + vb.value() + "\n";
    }
    return out;
  }

  MemoryMib mib_;
};

// Rows 1 and 2 are made with createAndGo (4), and row 1 gets a child row with index 1.1, so the
// rollback has rows to put back, erase and re-insert.
TEST_F(MemoryMibTransactionTest, RollbackPutsBackEveryRowAndScalarTouched) {
  ASSERT_EQ(Set(kRows + ".9.1", 'i', "4"), 0);
  ASSERT_EQ(Set(kRows + ".2.1", 's', "keep"), 0);
  ASSERT_EQ(Set(kChild + ".1.1.1", 'i', "3"), 0);
  ASSERT_EQ(Set(kRows + ".9.2", 'i', "4"), 0);
  const std::string before = Dump();

  ASSERT_TRUE(mib_.BeginTransaction());
  EXPECT_FALSE(mib_.BeginTransaction()) << "transactions do not nest";
  EXPECT_EQ(Set(kRows + ".2.1", 's', "changed"), 0);
  // The second change to row 1 keeps the first image, "keep", so the rollback skips the middle
  // value "changed".
  EXPECT_EQ(Set(kRows + ".2.1", 's', "twice"), 0);
  // createAndWait (5) makes a row that did not exist; its empty image makes the rollback erase it.
  EXPECT_EQ(Set(kRows + ".9.3", 'i', "5"), 0);     // a new row
  EXPECT_EQ(Set(kChild + ".1.3.4", 'i', "8"), 0);  // a child of the new row
  // destroy (6) removes row 2; the rollback inserts its saved cells again.
  EXPECT_EQ(Set(kRows + ".9.2", 'i', "6"), 0);     // a removal
  EXPECT_EQ(Set(kScalars + ".1.0", 'i', "9"), 0);
  EXPECT_EQ(Get(kRows + ".2.1"), "twice") << "changes show at once";
  mib_.RollbackTransaction();

  EXPECT_FALSE(mib_.InTransaction());
  EXPECT_EQ(Dump(), before);
  // A removal that took child rows with it gives them back too.
  ASSERT_TRUE(mib_.BeginTransaction());
  EXPECT_EQ(Set(kRows + ".9.1", 'i', "6"), 0);
  EXPECT_EQ(Get(kChild + ".1.1.1"), "absent");
  mib_.RollbackTransaction();
  EXPECT_EQ(Dump(), before);
}

TEST_F(MemoryMibTransactionTest, CommitKeepsTheChangesAndRunsTheHeldHookCalls) {
  std::vector<std::string> seen;
  // The hook reads row 5 itself, which shows whether it runs before or after all changes in the
  // transaction.
  mib_.SetSetHook([&](const KX_VARBIND_T& vb) {
    char name[256];
    KXObjidToStr(&vb.name, name, sizeof name);
    // The hook sees the committed state, and may set the MIB again.
    seen.push_back(std::string(name) + " " + Get(kRows + ".2.5"));
  });
  ASSERT_TRUE(mib_.BeginTransaction());
  EXPECT_EQ(Set(kRows + ".9.5", 'i', "5"), 0);
  EXPECT_EQ(Set(kRows + ".2.5", 's', "new"), 0);
  EXPECT_TRUE(seen.empty()) << "nothing outside the MIB sees an undecided change";
  mib_.CommitTransaction();
  // The held calls run in set order, and both see "new" because they run only after the whole
  // transaction is final.
  EXPECT_EQ(seen, (std::vector<std::string>{kRows + ".9.5 new", kRows + ".2.5 new"}));
  EXPECT_EQ(Get(kRows + ".2.5"), "new");

  seen.clear();
  ASSERT_TRUE(mib_.BeginTransaction());
  EXPECT_EQ(Set(kRows + ".2.5", 's', "gone"), 0);
  mib_.RollbackTransaction();
  EXPECT_TRUE(seen.empty()) << "a rolled back set never reaches the hook";
  EXPECT_EQ(Get(kRows + ".2.5"), "new");
}

// CheckSet only judges a binding; the dump comparison at the end proves it writes nothing.
TEST_F(MemoryMibTransactionTest, CheckSetGivesTheRegistrationsRefusalsAndChangesNothing) {
  struct Case {
    std::string name;
    char letter;
    std::string text;
    int status;
  } cases[] = {
      {kRows + ".3.1", 'i', "5", KX_SNMP_NO_ERROR},  // may be tried; the row is absent
      {kRows + ".3.1", 'i', "11", KX_SNMP_WRONG_VALUE},
      {kRows + ".3.1", 's', "5", KX_SNMP_WRONG_TYPE},
      {kRows + ".2.1", 's', std::string(33, 'a'), KX_SNMP_WRONG_LENGTH},
      {kRows + ".9.1", 'i', "3", KX_SNMP_WRONG_VALUE},  // notReady is no request
      {kRows + ".9.1.1", 'i', "4", KX_SNMP_NO_CREATION},
      {kRows + ".9.101", 'i', "4", KX_SNMP_NO_CREATION},
      {kRows + ".8.1", 'i', "4", KX_SNMP_NO_CREATION},
      {kScalars + ".2.0", 'i', "1", KX_SNMP_NOT_WRITABLE},
      {kScalars + ".1.1", 'i', "1", KX_SNMP_NO_CREATION},
  };
  const std::string before = Dump();
  for (const Case& c : cases) {
    Binding vb(c.name, c.letter, c.text);
    EXPECT_EQ(mib_.CheckSet(*vb), c.status) << c.name << " " << c.text;
  }
  EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace kxrt
