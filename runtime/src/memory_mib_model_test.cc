// The in-memory MIB against a plain reference model (ordered std::maps) under thousands of
// random sets, removals, gets, get-nexts and transactions with a fixed seed. The row index is a
// B-tree with a remembered position, so these runs reach what the hand-written cases do not:
// node splits and merges, get-next across node boundaries, the cursor after removals,
// rollbacks and Clear, rows created out of order, and index keys too long to live inside the
// key (six sub-identifiers).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kxrt/mib.h"
#include "mib_test_util.h"

namespace kxrt {
namespace {

using testing::Col;

constexpr int32_t kInt = KX_ASN_INTEGER;
constexpr int32_t kStr = KX_ASN_OCTET_STRING;
constexpr int32_t kRC = KX_ACCESS_READ_CREATE;

const Oid kParent = {1, 3, 6, 1, 4, 1, 9999, 20, 1};  // RowStatus (3), index 1..kParentRows
const Oid kChild = {1, 3, 6, 1, 4, 1, 9999, 21, 1};   // under kParent, createOnFirstSet
const Oid kLong = {1, 3, 6, 1, 4, 1, 9999, 22, 1};    // six index levels, createOnFirstSet
constexpr uint32_t kParentRows = 3000;
constexpr uint32_t kChildRows = 3;  // second index sub-identifier 1..kChildRows
constexpr uint32_t kLongDepth = 6;
constexpr uint32_t kLongRange = 4;  // every sub-identifier 1..kLongRange: 4096 possible rows

using Value = std::optional<std::string>;  // nullopt: an unset cell

// What the MIB should hold: the rows of each table, and every instance that holds a value,
// by name, in the order get-next must visit them.
struct Model {
  struct Table {
    Oid entry;
    std::vector<uint32_t> columns;
    std::vector<Value> defaults;
    std::map<Oid, std::vector<Value>> rows;
  };
  Table parent{kParent, {1, 2, 3}, {std::string("0"), std::string(""), std::string("1")}, {}};
  Table child{kChild, {1}, {std::string("11")}, {}};
  Table longer{kLong, {1, 2}, {std::string("0"), std::nullopt}, {}};
  std::map<Oid, std::string> instances;

  static Oid Name(const Table& table, size_t column, const Oid& index) {
    Oid name = table.entry;
    name.push_back(table.columns[column]);
    name.insert(name.end(), index.begin(), index.end());
    return name;
  }
  void Put(Table& table, const Oid& index, size_t column, const Value& value) {
    table.rows[index][column] = value;
    if (value) {
      instances[Name(table, column, index)] = *value;
    } else {
      instances.erase(Name(table, column, index));
    }
  }
  void AddRow(Table& table, const Oid& index) {
    table.rows[index] = table.defaults;
    for (size_t i = 0; i < table.columns.size(); ++i) Put(table, index, i, table.defaults[i]);
  }
  void RemoveRow(Table& table, const Oid& index) {
    for (size_t i = 0; i < table.columns.size(); ++i) instances.erase(Name(table, i, index));
    table.rows.erase(index);
  }
  bool Has(const Table& table, const Oid& index) const { return table.rows.count(index) > 0; }
};

class MemoryMibModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    TableDef parent;
    parent.entry = kParent;
    parent.columns = {Col(1, kInt, 0, 0, kRC), Col(2, kStr, 0, 0, kRC), Col(3, kInt, 0, 0, kRC)};
    parent.indexMax = kParentRows;
    parent.statusColumn = 3;
    parent.statusStyle = StatusStyle::kRowStatus;
    ASSERT_TRUE(mib_.AddTable(parent, &error)) << error;

    TableDef child;
    child.entry = kChild;
    child.columns = {Col(1, kInt, 0, 0, kRC, "11")};
    child.indexDepth = 2;
    child.createOnFirstSet = true;
    child.parentEntry = kParent;
    ASSERT_TRUE(mib_.AddTable(child, &error)) << error;

    // Column 2 refuses its empty default: it is unset until set, and get-next skips it.
    TableDef longer;
    longer.entry = kLong;
    longer.columns = {Col(1, kInt, 0, 0, kRC), Col(2, kStr, 1, 32, kRC)};
    longer.indexDepth = kLongDepth;
    longer.indexMax = kLongRange;
    longer.createOnFirstSet = true;
    ASSERT_TRUE(mib_.AddTable(longer, &error)) << error;
  }

  uint32_t Pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
  }
  // Short texts live inside a cell, longer ones in a block of their own: both kinds.
  std::string Text() {
    std::string text(Pick(1, 20), 'a');
    for (char& c : text) c = static_cast<char>('a' + Pick(0, 25));
    return text;
  }
  Oid ParentIndex() { return {Pick(1, kParentRows)}; }
  Oid ChildIndex() { return {Pick(1, kParentRows), Pick(1, kChildRows)}; }
  Oid LongIndex() {
    Oid index;
    for (uint32_t i = 0; i < kLongDepth; ++i) index.push_back(Pick(1, kLongRange));
    return index;
  }

  static void SetName(KX_VARBIND_T* vb, const Oid& name) {
    ASSERT_EQ(KXObjidRealloc(&vb->name, static_cast<uint32_t>(name.size())), 1);
    std::copy(name.begin(), name.end(), vb->name.ids);
  }
  int Set(const Oid& name, int32_t type, const std::string& value) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    SetName(&vb, name);
    if (type == kInt) {
      KXVarBindSetType(&vb, kInt);
      vb.value.integer = std::stoi(value);
    } else {
      KXVarBindSetType(&vb, kStr);
      EXPECT_EQ(KXOctetStringSetN(&vb.value.octets, value.data(), value.size()), 1);
    }
    int status = -1;
    EXPECT_EQ(mib_.Set(&vb, &status), 1);
    KXVarBindFree(&vb);
    return status;
  }

  // One random set, applied to the MIB and to the model; their answers must agree.
  void RandomSet() {
    Model::Table& parent = model_.parent;
    uint32_t kind = Pick(0, 9);
    if (kind <= 2) {  // createAndGo or destroy on a parent row
      Oid index = ParentIndex();
      bool destroy = Pick(0, 3) == 0;
      int status = Set(Model::Name(parent, 2, index), kInt, destroy ? "6" : "4");
      if (destroy) {
        EXPECT_EQ(status, KX_SNMP_NO_ERROR);
        if (model_.Has(parent, index)) {
          for (uint32_t c = 1; c <= kChildRows; ++c) {
            if (model_.Has(model_.child, {index[0], c})) {
              model_.RemoveRow(model_.child, {index[0], c});
            }
          }
          model_.RemoveRow(parent, index);
        }
      } else if (model_.Has(parent, index)) {
        EXPECT_EQ(status, KX_SNMP_INCONSISTENT_VALUE);
      } else {
        EXPECT_EQ(status, KX_SNMP_NO_ERROR);
        model_.AddRow(parent, index);
      }
    } else if (kind <= 4) {  // a column of a parent row
      Oid index = ParentIndex();
      bool text = Pick(0, 1) == 0;
      std::string value = text ? Text() : std::to_string(Pick(0, 1000000));
      int status = Set(Model::Name(parent, text ? 1 : 0, index), text ? kStr : kInt, value);
      if (model_.Has(parent, index)) {
        EXPECT_EQ(status, KX_SNMP_NO_ERROR);
        model_.Put(parent, index, text ? 1 : 0, value);
      } else {
        EXPECT_EQ(status, KX_SNMP_INCONSISTENT_NAME);
      }
    } else if (kind <= 6) {  // a child row, created by its first set under an existing parent
      Oid index = ChildIndex();
      std::string value = std::to_string(Pick(0, 1000));
      int status = Set(Model::Name(model_.child, 0, index), kInt, value);
      if (!model_.Has(parent, {index[0]})) {
        EXPECT_EQ(status, KX_SNMP_NO_CREATION);
      } else {
        EXPECT_EQ(status, KX_SNMP_NO_ERROR);
        if (!model_.Has(model_.child, index)) model_.AddRow(model_.child, index);
        model_.Put(model_.child, index, 0, value);
      }
    } else {  // a row with a long index, column 1 or the required column 2
      Oid index = LongIndex();
      bool text = Pick(0, 1) == 0;
      std::string value = text ? Text() : std::to_string(Pick(0, 1000));
      int status = Set(Model::Name(model_.longer, text ? 1 : 0, index), text ? kStr : kInt, value);
      EXPECT_EQ(status, KX_SNMP_NO_ERROR);
      if (!model_.Has(model_.longer, index)) model_.AddRow(model_.longer, index);
      model_.Put(model_.longer, index, text ? 1 : 0, value);
    }
  }

  // A get of a random instance of a random table, whether its row exists or not.
  void RandomGet() {
    uint32_t kind = Pick(0, 2);
    Model::Table& table = kind == 0 ? model_.parent : kind == 1 ? model_.child : model_.longer;
    Oid index = kind == 0 ? ParentIndex() : kind == 1 ? ChildIndex() : LongIndex();
    Oid name = Model::Name(table, Pick(0, static_cast<uint32_t>(table.columns.size() - 1)), index);
    auto expected = model_.instances.find(name);
    EXPECT_EQ(Get(name), expected == model_.instances.end() ? "absent" : expected->second)
        << Text(name);
  }

  // Get-next from a random name: an instance, a name between rows, a column or entry alone.
  void RandomGetNext() {
    auto it = model_.instances.begin();
    Oid name;
    if (!model_.instances.empty() && Pick(0, 1) == 0) {
      std::advance(it, Pick(0, static_cast<uint32_t>(model_.instances.size() - 1)));
      name = it->first;
      if (Pick(0, 2) == 0) name.push_back(Pick(0, 5));  // just after it
    } else {
      uint32_t kind = Pick(0, 2);
      Model::Table& table = kind == 0 ? model_.parent : kind == 1 ? model_.child : model_.longer;
      Oid index = kind == 0 ? ParentIndex() : kind == 1 ? ChildIndex() : LongIndex();
      name = Model::Name(table, Pick(0, static_cast<uint32_t>(table.columns.size() - 1)), index);
      name.resize(name.size() - Pick(0, static_cast<uint32_t>(index.size() + 1)));
    }
    auto expected = model_.instances.upper_bound(name);
    std::string want =
        expected == model_.instances.end() ? "end" : Text(expected->first) + "=" + expected->second;
    EXPECT_EQ(GetNext(&name), want) << "after a name";
  }

  // The whole MIB by get-next from the empty name, against every instance of the model.
  void CheckWalk() {
    std::vector<std::string> got;
    Oid name;
    for (std::string step = GetNext(&name); step != "end"; step = GetNext(&name)) {
      got.push_back(step);
      if (got.size() > model_.instances.size() + 1) break;
    }
    std::vector<std::string> want;
    for (const auto& instance : model_.instances) {
      want.push_back(Text(instance.first) + "=" + instance.second);
    }
    ASSERT_EQ(got, want);
  }

  std::string Get(const Oid& name) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    SetName(&vb, name);
    std::string result = "fail";
    if (mib_.Get(&vb) == 1) result = ValueText(vb.value);
    KXVarBindFree(&vb);
    return result;
  }
  // "name=value" of the instance after *name, which moves there; "end" past the last one.
  std::string GetNext(Oid* name) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    SetName(&vb, *name);
    std::string result = "fail";
    if (mib_.GetNext(&vb) == 1) {
      *name = Oid(vb.name.ids, vb.name.ids + vb.name.count);
      result =
          vb.value.type == KX_ASN_END_OF_MIB_VIEW ? "end" : Text(*name) + "=" + ValueText(vb.value);
    }
    KXVarBindFree(&vb);
    return result;
  }
  static std::string ValueText(const KX_ASN_VALUE_T& value) {
    if (value.type == KX_ASN_NO_SUCH_INSTANCE) return "absent";
    if (value.type == kStr) {
      return std::string(reinterpret_cast<const char*>(value.octets.data), value.octets.length);
    }
    return std::to_string(value.integer);
  }
  static std::string Text(const Oid& oid) {
    std::string text;
    for (uint32_t id : oid) text += "." + std::to_string(id);
    return text;
  }

  MemoryMib mib_;
  Model model_;
  std::mt19937 random_{20261212};
};

// Random work in rounds; between rounds a full walk, and now and then a transaction that is
// rolled back (the model goes back to its copy) or committed, or a Clear.
TEST_F(MemoryMibModelTest, AgreesWithAnOrderedMapModel) {
  for (int round = 0; round < 40; ++round) {
    bool transaction = round % 4 == 1 || round % 4 == 2;
    Model before = model_;
    if (transaction) {
      ASSERT_TRUE(mib_.BeginTransaction());
    }
    for (int op = 0; op < 600; ++op) {
      uint32_t kind = Pick(0, 9);
      if (kind <= 5) {
        RandomSet();
      } else if (kind <= 7) {
        RandomGet();
      } else {
        RandomGetNext();
      }
    }
    if (transaction && round % 4 == 1) {
      mib_.RollbackTransaction();
      model_ = before;
    } else if (transaction) {
      mib_.CommitTransaction();
    }
    CheckWalk();
    if (round == 25) {
      EXPECT_GT(model_.parent.rows.size(), 1000u) << "enough rows to split many nodes";
      EXPECT_GT(model_.longer.rows.size(), 1000u);
      mib_.Clear();
      model_ = Model();
      CheckWalk();
    }
  }
}

// Rows created in index order and removed again from the front, the back and the middle: the
// sequences the cursor shortens, with a get of each row's columns after the get-next that
// found it.
TEST_F(MemoryMibModelTest, OrderedCreationWalkAndRemoval) {
  for (uint32_t i = 1; i <= kParentRows; ++i) {
    Oid index = {i};
    ASSERT_EQ(Set(Model::Name(model_.parent, 2, index), kInt, "4"), KX_SNMP_NO_ERROR);
    model_.AddRow(model_.parent, index);
    std::string text = "row" + std::to_string(i) + (i % 2 == 0 ? "-with-a-long-text" : "");
    ASSERT_EQ(Set(Model::Name(model_.parent, 1, index), kStr, text), KX_SNMP_NO_ERROR);
    model_.Put(model_.parent, index, 1, text);
    ASSERT_EQ(Set(Model::Name(model_.child, 0, {i, 1}), kInt, "5"), KX_SNMP_NO_ERROR);
    model_.AddRow(model_.child, {i, 1});
    model_.Put(model_.child, {i, 1}, 0, "5");
  }
  CheckWalk();
  // Walk the text column and destroy every third row as it is found, as a clear does.
  Oid name = Model::Name(model_.parent, 1, {});
  for (std::string step = GetNext(&name); step != "end"; step = GetNext(&name)) {
    if (name.size() != kParent.size() + 2 || name[kParent.size()] != 2) break;
    Oid index = {name.back()};
    EXPECT_EQ(Get(Model::Name(model_.parent, 0, index)), "0");
    if (index[0] % 3 == 0) {
      ASSERT_EQ(Set(Model::Name(model_.parent, 2, index), kInt, "6"), KX_SNMP_NO_ERROR);
      model_.RemoveRow(model_.child, {index[0], 1});
      model_.RemoveRow(model_.parent, index);
    }
  }
  CheckWalk();
  // From the back, then from the front.
  for (uint32_t i = kParentRows; i > kParentRows - 500; --i) {
    ASSERT_EQ(Set(Model::Name(model_.parent, 2, {i}), kInt, "6"), KX_SNMP_NO_ERROR);
    if (model_.Has(model_.parent, {i})) {
      model_.RemoveRow(model_.child, {i, 1});
      model_.RemoveRow(model_.parent, {i});
    }
  }
  for (uint32_t i = 1; i <= 500; ++i) {
    ASSERT_EQ(Set(Model::Name(model_.parent, 2, {i}), kInt, "6"), KX_SNMP_NO_ERROR);
    if (model_.Has(model_.parent, {i})) {
      model_.RemoveRow(model_.child, {i, 1});
      model_.RemoveRow(model_.parent, {i});
    }
  }
  CheckWalk();
}

}  // namespace
}  // namespace kxrt
