// Writing live rows as console lines: the lines of each kind of table, the value text of each
// column format, which rows are left out, and how the writer copes with a MIB that fails.

#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>

#include "configurator/testutil.h"

namespace korvax {
namespace {

// Makes the current MIB a fault-injecting wrapper of the fixture's MIB for one scope.
class ScopedFaultyMib {
 public:
  explicit ScopedFaultyMib(kxrt::MemoryMib& mib) : inner_(mib), faulty_(mib) {
    kxrt::SetCurrentMib(&faulty_);
  }
  ~ScopedFaultyMib() { kxrt::SetCurrentMib(&inner_); }
  kxrt::FaultyMib& operator*() { return faulty_; }
  kxrt::FaultyMib* operator->() { return &faulty_; }

 private:
  kxrt::MemoryMib& inner_;
  kxrt::FaultyMib faulty_;
};

// A MIB whose get-next fails (returns 0, the binding left where it was) whenever it continues
// from an instance under `stuckUnder`. After `limit` such failures it answers end-of-MIB, so that
// a walk which ignores the failure shows up as repeated rows instead of hanging the test.
class StuckGetNextMib : public kxrt::Mib {
 public:
  StuckGetNextMib(kxrt::Mib& inner, kxrt::Oid stuckUnder, int limit)
      : inner_(inner), stuckUnder_(std::move(stuckUnder)), limit_(limit) {}
  int Get(KX_VARBIND_T* vb) override { return inner_.Get(vb); }
  int Set(KX_VARBIND_T* vb, int* status) override { return inner_.Set(vb, status); }
  const KX_MIB_REG_T* GetReg(const uint32_t* ids, uint32_t count) override {
    return inner_.GetReg(ids, count);
  }
  int GetNext(KX_VARBIND_T* vb) override {
    const kxrt::Oid name(vb->name.ids, vb->name.ids + vb->name.count);
    const bool stuck = name.size() >= stuckUnder_.size() &&
                       std::equal(stuckUnder_.begin(), stuckUnder_.end(), name.begin());
    if (!stuck) return inner_.GetNext(vb);
    ++failures_;
    KXVarBindFreeValue(vb);
    if (failures_ > limit_) KXVarBindSetType(vb, KX_ASN_END_OF_MIB_VIEW);
    return failures_ > limit_ ? 1 : 0;
  }
  int failures() const { return failures_; }

 private:
  kxrt::Mib& inner_;
  kxrt::Oid stuckUnder_;
  int limit_;
  int failures_ = 0;
};

// A MIB whose get fails (returns 0) for instances under `prefix` and leaves the binding exactly
// as it was given, value included.
class UnreadableMib : public kxrt::Mib {
 public:
  UnreadableMib(kxrt::Mib& inner, kxrt::Oid prefix) : inner_(inner), prefix_(std::move(prefix)) {}
  int Get(KX_VARBIND_T* vb) override {
    const kxrt::Oid name(vb->name.ids, vb->name.ids + vb->name.count);
    const bool under =
        name.size() >= prefix_.size() && std::equal(prefix_.begin(), prefix_.end(), name.begin());
    return under ? 0 : inner_.Get(vb);
  }
  int GetNext(KX_VARBIND_T* vb) override { return inner_.GetNext(vb); }
  int Set(KX_VARBIND_T* vb, int* status) override { return inner_.Set(vb, status); }
  const KX_MIB_REG_T* GetReg(const uint32_t* ids, uint32_t count) override {
    return inner_.GetReg(ids, count);
  }

 private:
  kxrt::Mib& inner_;
  kxrt::Oid prefix_;
};

// A MIB in which the instances under `prefix` are unset: get answers noSuchInstance and
// get-next passes over them, as a row model that leaves columns without a value does.
class UnsetMib : public kxrt::Mib {
 public:
  UnsetMib(kxrt::Mib& inner, kxrt::Oid prefix) : inner_(inner), prefixes_{std::move(prefix)} {}
  UnsetMib(kxrt::Mib& inner, std::vector<kxrt::Oid> prefixes)
      : inner_(inner), prefixes_(std::move(prefixes)) {}
  int Get(KX_VARBIND_T* vb) override {
    if (!Under(vb->name)) return inner_.Get(vb);
    KXVarBindFreeValue(vb);
    KXVarBindSetType(vb, KX_ASN_NO_SUCH_INSTANCE);
    return 1;
  }
  int GetNext(KX_VARBIND_T* vb) override {
    int r = inner_.GetNext(vb);
    while (r != 0 && vb->value.type != KX_ASN_END_OF_MIB_VIEW && Under(vb->name)) {
      r = inner_.GetNext(vb);
    }
    return r;
  }
  int Set(KX_VARBIND_T* vb, int* status) override { return inner_.Set(vb, status); }
  const KX_MIB_REG_T* GetReg(const uint32_t* ids, uint32_t count) override {
    return inner_.GetReg(ids, count);
  }

 private:
  bool Under(const KX_OBJID_T& name) const {
    for (const kxrt::Oid& prefix : prefixes_) {
      if (name.count >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.ids))
        return true;
    }
    return false;
  }
  kxrt::Mib& inner_;
  std::vector<kxrt::Oid> prefixes_;
};

class WriterTest : public ConfiguratorTest {
 protected:
  std::string Tbl(const std::string& tail) { return Cat(oids::kTbl, tail); }

  // A small status configurator over tbl: alpha (enumerated) and, when asked, count.
  IConfigurator* MakeSmallTbl(const char* name, bool withCount = false) {
    IConfigurator* c =
        Keep(IConfigurator::Create(name, "small tbl", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
    c->AddIntCol(3, "alpha", "Alpha");
    c->AddEnum(3, 1, "on");
    c->AddEnum(3, 2, "off");
    if (withCount) c->AddIntCol(4, "count", "Count");
    c->Register();
    return c;
  }
  IConfigurator* MakeSmallSub(IConfigurator& parent) {
    IConfigurator* c = Keep(IConfigurator::Create("sub", "small sub", oids::kSub, parent));
    c->AddIntCol(1, "gamma", "Gamma");
    c->Register();
    return c;
  }

  // WritePrimitiveState's result, and what it wrote into *text when given.
  static bool Write(IConfigurator* c, std::string* text = nullptr) {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    const bool ok = c->WritePrimitiveState(f);
    fclose(f);
    if (text != nullptr) text->assign(data, size);
    free(data);
    return ok;
  }

  // Runs the lines of a saved text, one console line each; false when one could not be run.
  bool Replay(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool ok = true;
    while (std::getline(lines, line)) {
      if (!line.empty() && !Run(line)) ok = false;
    }
    return ok;
  }

  // The one line that writes property `name`, without its line feed; empty when there is none.
  static std::string LineOf(const std::string& text, const std::string& prefix) {
    size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }
};

// The example of a status row with an enumerated column and two child rows, taken from the
// full tbl and sub configurators with every other column excluded from writing.
TEST_F(WriterTest, StatusRowWithChildRowsIsWrittenLineByLine) {
  IConfigurator* tbl = MakeTbl();
  IConfigurator* sub = MakeSub(*tbl);
  tbl->AddChild(*sub, 7);
  for (int column : {2, 4, 8, 9, 10, 11, 12, 13, 14}) tbl->SetColWrite(column, false);
  sub->SetColWrite(2, false);
  ASSERT_TRUE(Run("sub gamma=10 store"));
  ASSERT_TRUE(Run("sub gamma=20 store"));
  ASSERT_TRUE(Run("tbl alpha=on owner=cfg index=3 create"));
  ASSERT_EQ(Result(), "3");
  ASSERT_EQ(ReadInt(Tbl("6.3")), 1);
  ASSERT_EQ(TakeLog(), "");

  EXPECT_EQ(Written(tbl),
            "tbl reset\n"
            "tbl alpha=on\n"
            "sub gamma=10\n"
            "sub store index=1\n"
            "sub gamma=20\n"
            "sub store index=2\n"
            "tbl create index=3 owner=cfg\n"
            "tbl reset\n"
            "\n");
}

TEST_F(WriterTest, EachKindOfTableWritesItsOwnLines) {
  struct Case {
    const char* what;
    std::function<IConfigurator*()> make;
    std::vector<std::string> lines;
    std::string expected;
  };
  auto make = [this](const char* name, const char* oid, IConfigurator::EStatusType type, int status,
                     int owner, int column, const char* property) {
    return [=] {
      IConfigurator* c = Keep(IConfigurator::Create(name, "d", oid, type, status, owner));
      c->AddStrCol(column, property, "p");
      c->Register();
      return c;
    };
  };
  const std::vector<Case> cases = {
      {"active RowStatus row",
       make("t", oids::kTbl, IConfigurator::eRowStatus, 6, 5, 2, "name"),
       {"t name=a owner=cfg create"},
       "t reset\nt name=a\nt create index=1 owner=cfg\nt reset\n\n"},
      {"RowStatus row not in service",
       make("t", oids::kTbl, IConfigurator::eRowStatus, 6, 5, 2, "name"),
       {"t name=a owner=cfg createAndWait"},
       "t reset\nt name=a\nt createAndWait index=1 owner=cfg\nt reset\n\n"},
      {"valid EntryStatus row",
       make("e", oids::kEnt, IConfigurator::eEntryStatus, 3, 2, 1, "descr"),
       {"e descr=d owner=o create"},
       "e reset\ne descr=d\ne create index=1 owner=o\ne reset\n\n"},
      {"EntryStatus row under creation",
       make("e", oids::kEnt, IConfigurator::eEntryStatus, 3, 2, 1, "descr"),
       {"e descr=d owner=o createAndWait"},
       "e reset\ne descr=d\ne createAndWait index=1 owner=o\ne reset\n\n"},
      {"string-status row, no owner column",
       make("s", oids::kStr, IConfigurator::eStringStatus, 2, 0, 1, "label"),
       {"s label=l create"},
       "s reset\ns label=l\ns create index=1 owner=\"\"\ns reset\n\n"},
      {"RowStatus table without owner column",
       make("p", oids::kPlain, IConfigurator::eRowStatus, 2, 0, 1, "note"),
       {"p note=n create", "p note=m createAndWait"},
       "p reset\np note=n\np create index=1 owner=\"\"\np reset\n"
       "p reset\np note=m\np createAndWait index=2 owner=\"\"\np reset\n\n"},
      {"scalar group",
       [this] { return MakeScalars(); },
       {"sys contact=bob level=3 mode=manual"},
       "sys contact=bob\nsys level=3\nsys mode=manual\n\n"},
      {"indexed table",
       [this] { return MakeIfTable(); },
       {"iface ifname=eth0 mtu=1500", "iface index=3 ifname=eth3"},
       "iface index=1\niface ifname=eth0\niface mtu=1500\n"
       "iface index=3\niface ifname=eth3\niface mtu=0\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configurators_.clear();
    mib_.Clear();
    IConfigurator* configurator = c.make();
    for (const std::string& line : c.lines) ASSERT_TRUE(Run(line));
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(Written(configurator), c.expected);
  }
}

// The value text of every column format, as the console reads it back.
TEST_F(WriterTest, ColumnValuesAreWrittenInTheirFormats) {
  IConfigurator* tbl = MakeTbl();
  ASSERT_TRUE(Run("tbl owner=cfg create"));
  struct Case {
    int column;
    char letter;
    std::string value;
    std::string line;
  };
  const std::vector<Case> cases = {
      {2, 's', "two words", "tbl name=\"two words\""},
      {2, 's', "q\"b\\s\nx", "tbl name=\"q\\\"b\\\\s\\nx\""},
      {2, 's', "a=b", "tbl name=\"a=b\""},
      {2, 's', "", "tbl name=\"\""},
      {3, 'i', "1", "tbl alpha=on"},
      {3, 'i', "2", "tbl alpha=off"},
      {3, 'i', "7", "tbl alpha=7"},
      {3, 'i', "-2", "tbl alpha=-2"},  // not "disabled", which reads back as 2
      {4, 'i', "55", "tbl count=55"},
      {9, 'a', "10.1.2.3", "tbl addr=10.1.2.3"},
      {10, 'o', "1.3.6.1.4", "tbl ident=1.3.6.1.4"},
      {11, 'x', "00:1b:ff", "tbl mac=00:1b:ff"},
      {12, 'd', "10.27.255", "tbl dotted=10.27.255"},
      {13, 'u', "4294967295", "tbl uns=4294967295"},
      {14, 't', "123456", "tbl ticks=123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(Set(Tbl(std::to_string(c.column) + ".1"), c.letter, c.value), 0);
    const std::string name = c.line.substr(0, c.line.find('='));
    EXPECT_EQ(LineOf(Written(tbl), name + "="), c.line);
  }

  // An enciphered column is written with "@=" and a cipher text of the value.
  ASSERT_EQ(Set(Tbl("8.1"), 's', "pass word"), 0);
  const std::string line = LineOf(Written(tbl), "tbl secret");
  ASSERT_EQ(line.rfind("tbl secret@=", 0), 0u) << line;
  const std::string cipher = line.substr(strlen("tbl secret@="));
  char clear[64];
  const int length = KXPasswordDecrypt(cipher.c_str(), -1, clear, sizeof(clear));
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(clear, length), "pass word");
}

// A line's beginning (command and property name) reaches the file whole whatever its length:
// below, at and beyond the size up to which it is kept for a copy in one go.
TEST_F(WriterTest, LinesBeginWholeWhateverTheirLength) {
  std::string rows;  // every row so far, each as the next configurator writes it: {name}
  int index = 0;
  for (const size_t length : {1, 23, 24, 25, 26, 27, 60}) {
    const std::string name(length, 'n');  // "NAME count=" is length + 7 bytes
    SCOPED_TRACE(length);
    IConfigurator* c = Keep(IConfigurator::Create(name.c_str(), "long names", oids::kTbl,
                                                  IConfigurator::eRowStatus, 6, 5));
    c->AddStrCol(2, "label", "Label");
    c->AddIntCol(4, "count", "Count");
    c->Register();
    ++index;
    ASSERT_TRUE(Run(name + " label=row-" + std::to_string(index) +
                    " count=" + std::to_string(10 + index) +
                    " owner=cfg index=" + std::to_string(index) + " create"));
    rows += "{name} reset\n{name} label=row-" + std::to_string(index) +
            "\n{name} count=" + std::to_string(10 + index) +
            "\n{name} create index=" + std::to_string(index) + " owner=cfg\n{name} reset\n";
    std::string want = rows;
    for (size_t at = want.find("{name}"); at != std::string::npos; at = want.find("{name}", at))
      want.replace(at, 6, name);
    EXPECT_EQ(Written(c), want + "\n");
  }
  EXPECT_EQ(TakeLog(), "");
}

// A plain INTEGER column's number is written without the host's printing: its text must be
// what the host prints for the value in mode 1, for every sign and both ends of the range.
TEST_F(WriterTest, IntegersAreWrittenAsTheHostPrintsThem) {
  IConfigurator* p =
      Keep(IConfigurator::Create("pl", "plain", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
  p->AddIntCol(3, "alpha", "Alpha");
  p->Register();
  ASSERT_TRUE(Run("pl owner=cfg create"));
  const int values[] = {0,       1,         -1,         7,           8,       9,       10,
                        -10,     15,        16,         55,          -2,      99,      100,
                        -100,    1023,      1024,       12345,       99999,   100000,  1000000,
                        -999999, 999999999, 1000000000, -1000000000, INT_MAX, INT_MIN, INT_MIN + 1};
  for (const int value : values) {
    SCOPED_TRACE(value);
    ASSERT_EQ(Set(Tbl("3.1"), 'i', std::to_string(value)), 0);
    KX_ASN_VALUE_T host{};
    host.type = KX_ASN_INTEGER;
    host.integer = value;
    char printed[64];
    ASSERT_GT(KXAsnValueSprintX(&host, printed, sizeof printed, 1), 0);
    EXPECT_EQ(LineOf(Written(p), "pl alpha="), std::string("pl alpha=") + printed);
  }
  EXPECT_EQ(TakeLog(), "");
}

// An enumeration name is written only when it reads back as the same value: shared values take
// the name that sorts first, and neither a negative value nor a name that reads as a number is
// written as a name.
TEST_F(WriterTest, EnumerationNamesReadBackAsTheWrittenValue) {
  IConfigurator* e =
      Keep(IConfigurator::Create("en", "enums", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
  e->AddIntCol(3, "alpha", "Alpha");
  e->AddEnum(3, 1, "on");
  e->AddEnum(3, 1, "enabled");
  e->AddEnum(3, -3, "minus");
  e->AddEnum(3, 7, "12");
  e->Register();
  ASSERT_TRUE(Run("en owner=cfg create"));
  struct Case {
    int value;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{{1, "en alpha=enabled"},
                                         {3, "en alpha=3"},
                                         {-3, "en alpha=-3"},
                                         {7, "en alpha=7"},
                                         {12, "en alpha=12"}}) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(Set(Tbl("3.1"), 'i', std::to_string(c.value)), 0);
    const std::string written = LineOf(Written(e), "en alpha=");
    EXPECT_EQ(written, c.line);
    // Replayed into a second row, the line gives the same value.
    ASSERT_TRUE(Run("en reset"));
    ASSERT_TRUE(Run(written));
    ASSERT_TRUE(Run("en owner=cfg index=2 create"));
    EXPECT_EQ(ReadInt(Tbl("3.2")), c.value);
    ASSERT_TRUE(Run("en reset"));
    ASSERT_EQ(Set(Tbl("6.2"), 'i', "6"), 0);  // destroy row 2 for the next case
  }
  EXPECT_EQ(TakeLog(), "");
}

// Rows whose owner marks them temporary are left out together with their child rows; a table
// whose rows are all left out (or that has none) writes nothing, not even the empty line.
TEST_F(WriterTest, TemporaryRowsAndTheirChildrenAreLeftOut) {
  IConfigurator* tbl = MakeSmallTbl("tbl");
  IConfigurator* sub = MakeSmallSub(*tbl);
  tbl->AddChild(*sub, 0);
  EXPECT_EQ(Written(tbl), "");

  const std::vector<std::string> owners = {
      "x~", "!qvz!temporary-42", "!qvz!temporary", "a!qvz!temporary", "~x", "cfg"};
  for (size_t i = 0; i < owners.size(); ++i) {
    const std::string row = std::to_string(i + 1);
    ASSERT_TRUE(Run("sub gamma=" + row + "0 store"));
    ASSERT_TRUE(Run("tbl alpha=on index=" + row + " owner=\"" + owners[i] + "\" create"));
    ASSERT_EQ(Result(), row);
  }
  ASSERT_EQ(ReadText(Tbl("5.1")), "x~");
  EXPECT_EQ(Written(tbl),
            "tbl reset\ntbl alpha=on\nsub gamma=40\nsub store index=1\n"
            "tbl create index=4 owner=a!qvz!temporary\ntbl reset\n"
            "tbl reset\ntbl alpha=on\nsub gamma=50\nsub store index=1\n"
            "tbl create index=5 owner=~x\ntbl reset\n"
            "tbl reset\ntbl alpha=on\nsub gamma=60\nsub store index=1\n"
            "tbl create index=6 owner=cfg\ntbl reset\n"
            "\n");

  for (int row : {4, 5, 6}) ASSERT_EQ(Set(Tbl("5." + std::to_string(row)), 's', "y~"), 0);
  EXPECT_EQ(Written(tbl), "");
}

// Child rows are never followed by an empty line; the rows of a top-level table are followed by
// exactly one, however many rows and child rows there are.
TEST_F(WriterTest, OnlyTheTopLevelTableEndsWithAnEmptyLine) {
  IConfigurator* tbl = MakeSmallTbl("tbl");
  IConfigurator* sub = MakeSmallSub(*tbl);
  tbl->AddChild(*sub, 0);
  for (const char* line : {"sub gamma=1 store", "sub store", "tbl owner=a create",
                           "sub gamma=3 store", "tbl owner=b create", "tbl owner=c create"}) {
    ASSERT_TRUE(Run(line));
  }
  const std::string text = Written(tbl);
  EXPECT_EQ(text.find("\n\n"), text.size() - 2) << text;
  EXPECT_EQ(text.substr(text.size() - 11), "tbl reset\n\n");

  // The child alone, under parent row 1, writes its two rows and no empty line.
  unsigned parentRow[] = {1};
  sub->SetIndexPrefix(parentRow, 1);
  EXPECT_EQ(Written(sub), "sub gamma=1\nsub store index=1\nsub gamma=1\nsub store index=2\n");
}

// A status table whose every column is excluded writes only the row's frame and its children.
TEST_F(WriterTest, ColumnsExcludedFromWritingAreNeverWritten) {
  IConfigurator* tbl = MakeSmallTbl("tbl", true);
  IConfigurator* sub = MakeSmallSub(*tbl);
  tbl->AddChild(*sub, 0);
  tbl->SetColWrite(3, false);
  tbl->SetColWrite(4, false);
  ASSERT_TRUE(Run("sub gamma=5 store"));
  ASSERT_TRUE(Run("tbl alpha=on count=9 owner=cfg create"));
  EXPECT_EQ(Written(tbl),
            "tbl reset\nsub gamma=5\nsub store index=1\ntbl create index=1 owner=cfg\n"
            "tbl reset\n\n");
  tbl->SetColWrite(4, true);
  EXPECT_EQ(LineOf(Written(tbl), "tbl count"), "tbl count=9");
}

// Whatever a row cannot give (a column's value, its owner, its status, a child row's value)
// fails the writing with one message that names it: a text without it would replace a saved
// configuration with a partial one. The faulty MIB answers a failed read with an empty value
// (result 0 or 1); a host may also fail a read and leave the binding as it was.
TEST_F(WriterTest, ARowThatCannotBeReadWholeFailsTheWriting) {
  IConfigurator* t =
      Keep(IConfigurator::Create("t", "d", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
  t->AddStrCol(2, "name", "n");
  t->AddIntCol(4, "count", "c");
  t->AddUnsCol(13, "uns", "u");
  t->Register();
  IConfigurator* sub = MakeSmallSub(*t);
  t->AddChild(*sub, 0);
  ASSERT_TRUE(Run("sub gamma=5 store"));
  ASSERT_TRUE(Run("t name=abc count=42 uns=7 owner=cfg create"));
  struct Case {
    const char* instance;  // under tbl's table OID, or the sub table's
    bool inSub;
    const char* message;
  };
  const Case cases[] = {
      {"4.1", false, "Cannot read t.count.1\n"},    {"2.1", false, "Cannot read t.name.1\n"},
      {"5.1", false, "Cannot read t.5.1\n"},        {"6.1", false, "Cannot read t.6.1\n"},
      {"1.1.1", true, "Cannot read sub.gamma.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    const kxrt::Oid prefix = ParseOid(Cat(c.inSub ? oids::kSub : oids::kTbl, c.instance));
    for (int getResult : {0, 1}) {
      ScopedFaultyMib faulty(mib_);
      faulty->FailPrefix(kxrt::FaultyMib::Op::kGet, prefix, getResult);
      EXPECT_FALSE(Write(t));
      EXPECT_EQ(TakeLog(), c.message);
    }
    UnreadableMib unreadable(mib_, prefix);
    kxrt::SetCurrentMib(&unreadable);
    EXPECT_FALSE(Write(t));
    kxrt::SetCurrentMib(&mib_);
    EXPECT_EQ(TakeLog(), c.message);
  }
  // Read whole, the row is written whole and nothing is reported.
  EXPECT_EQ(Written(t),
            "t reset\nt name=abc\nt count=42\nt uns=7\nsub gamma=5\nsub store index=1\n"
            "t create index=1 owner=cfg\nt reset\n\n");
  EXPECT_EQ(TakeLog(), "");
}

// A column that the row leaves unset reads as noSuchInstance: it has no value to replay and is
// left out without failing, while the other columns are written.
TEST_F(WriterTest, AnUnsetColumnIsLeftOut) {
  IConfigurator* t =
      Keep(IConfigurator::Create("t", "d", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
  t->AddStrCol(2, "name", "n");
  t->AddIntCol(4, "count", "c");
  t->Register();
  ASSERT_TRUE(Run("t name=abc owner=cfg createAndWait"));
  UnsetMib unset(mib_, ParseOid(Tbl("4.1")));
  kxrt::SetCurrentMib(&unset);
  std::string text;
  EXPECT_TRUE(Write(t, &text));
  kxrt::SetCurrentMib(&mib_);
  EXPECT_EQ(text, "t reset\nt name=abc\nt createAndWait index=1 owner=cfg\nt reset\n\n");
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(WriterTest, ConfiguratorWithoutPropertiesWritesNothing) {
  IConfigurator* bare =
      Keep(IConfigurator::Create("bare", "d", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
  bare->Register();
  MakeSmallTbl("tbl");
  ASSERT_TRUE(Run("tbl owner=cfg create"));
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  EXPECT_TRUE(bare->WritePrimitiveState(f));
  fclose(f);
  EXPECT_EQ(size, 0u);
  free(data);
}

// Values longer than the usual 2048-byte text buffer are written whole and read back whole.
TEST_F(WriterTest, LongValuesAreWrittenWhole) {
  IConfigurator* sys = MakeScalars();
  IConfigurator* d =
      Keep(IConfigurator::Create("d", "d", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
  d->AddStrCol(12, "dotted", "n");
  d->SetStrFmt(12, IConfigurator::eFmtDecimal);
  d->Register();

  const std::string contact(3000, 'c');
  std::string dotted = "255";
  for (int i = 1; i < 700; ++i) dotted += ".255";
  ASSERT_GT(dotted.size(), 2048u);
  ASSERT_EQ(Set(Cat(oids::kScalars, "1.0"), 's', contact), 0);
  ASSERT_TRUE(Run("d owner=cfg create"));
  ASSERT_EQ(Set(Tbl("12.1"), 'd', dotted), 0);

  const std::string sysLine = LineOf(Written(sys), "sys contact=");
  EXPECT_EQ(sysLine, "sys contact=" + contact);
  const std::string dLine = LineOf(Written(d), "d dotted=");
  EXPECT_EQ(dLine, "d dotted=" + dotted);

  mib_.Clear();
  ASSERT_TRUE(Run(sysLine));
  EXPECT_EQ(ReadText(Cat(oids::kScalars, "1.0")), contact);
  ASSERT_TRUE(Run(dLine));
  ASSERT_TRUE(Run("d owner=cfg create"));
  EXPECT_EQ(ReadText(Tbl("12.1")), std::string(700, '\xff'));
  EXPECT_EQ(TakeLog(), "");
}

// A get-next that cannot be processed ends the row walk instead of revisiting the row forever,
// and fails the writing: the rows after it were not written.
TEST_F(WriterTest, FailingGetNextEndsTheRowWalkAndFailsTheWriting) {
  IConfigurator* tbl = MakeSmallTbl("tbl");
  ASSERT_TRUE(Run("tbl alpha=on owner=cfg create"));
  ASSERT_TRUE(Run("tbl alpha=off owner=cfg create"));
  // Row 1 is found; the get-next that would continue from it fails.
  StuckGetNextMib stuck(mib_, ParseOid(Tbl("6.1")), 5);
  kxrt::SetCurrentMib(&stuck);
  std::string text;
  EXPECT_FALSE(Write(tbl, &text));
  kxrt::SetCurrentMib(&mib_);
  EXPECT_EQ(text, "tbl reset\ntbl alpha=on\ntbl create index=1 owner=cfg\ntbl reset\n");
  EXPECT_EQ(stuck.failures(), 1);
  EXPECT_EQ(TakeLog(), "Cannot read the rows of tbl after index 1\n");
}

// A status table's rows are found by their status column, which every row has, so a row that
// leaves the first property's column unset is still written.
TEST_F(WriterTest, RowsAreFoundThroughTheStatusColumn) {
  IConfigurator* tbl = MakeSmallTbl("tbl");
  ASSERT_TRUE(Run("tbl owner=cfg createAndWait"));
  UnsetMib unset(mib_, ParseOid(Tbl("3")));
  kxrt::SetCurrentMib(&unset);
  const std::string text = Written(tbl);
  kxrt::SetCurrentMib(&mib_);
  EXPECT_EQ(text, "tbl reset\ntbl createAndWait index=1 owner=cfg\ntbl reset\n\n");
}

// A child writer that is not a configurator writes to the file itself, around the child
// configurators it holds.
class FramingList : public CConfiguratorList {
 public:
  bool WritePrimitiveState(FILE* file) override {
    fputs("# rows of sub\n", file);
    const bool ok = CConfiguratorList::WritePrimitiveState(file);
    fputs("# end of sub\n", file);
    return ok;
  }
};

// The configurators gather their lines and hand them to the file in large pieces; whoever else
// writes to the file, before, between or after them, finds its lines where it wrote them.
TEST_F(WriterTest, OtherWritersLinesKeepTheirPlaceInTheFile) {
  IConfigurator* t = MakeSmallTbl("t");
  IConfigurator* sub = MakeSmallSub(*t);
  FramingList framing;
  framing.Add(*sub);
  t->AddChild(framing, 0);
  ASSERT_TRUE(Run("sub gamma=5 store"));
  ASSERT_TRUE(Run("t alpha=on owner=cfg index=1 create"));
  ASSERT_TRUE(Run("t alpha=off owner=cfg index=2 create"));

  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  fputs("# head\n", f);
  EXPECT_TRUE(t->WritePrimitiveState(f));
  fputs("# tail\n", f);
  fclose(f);
  const std::string text(data, size);
  free(data);
  EXPECT_EQ(text,
            "# head\n"
            "t reset\nt alpha=on\n"
            "# rows of sub\nsub gamma=5\nsub store index=1\n# end of sub\n"
            "t create index=1 owner=cfg\nt reset\n"
            "t reset\nt alpha=off\n"
            "# rows of sub\n# end of sub\n"
            "t create index=2 owner=cfg\nt reset\n"
            "\n"
            "# tail\n");
  EXPECT_EQ(TakeLog(), "");
}

// A text far larger than one piece reaches the file whole and in row order, and a failing
// writing hands over exactly the lines made before the failure.
TEST_F(WriterTest, LargeTextsReachTheFileWholeAndInOrder) {
  IConfigurator* tbl = MakeSmallTbl("tbl", /*withCount=*/true);
  std::string want;
  const int rows = 3000;  // about 70 bytes a row: more than 200 kB
  for (int i = 1; i <= rows; ++i) {
    ASSERT_TRUE(Run("tbl alpha=on count=" + std::to_string(1 + i % 40) + " owner=owner-of-row-" +
                    std::to_string(i) + " index=" + std::to_string(i) + " create"));
    want += "tbl reset\ntbl alpha=on\ntbl count=" + std::to_string(1 + i % 40) +
            "\ntbl create index=" + std::to_string(i) + " owner=owner-of-row-" + std::to_string(i) +
            "\ntbl reset\n";
  }
  ASSERT_GT(want.size(), size_t{200} << 10);
  ASSERT_EQ(TakeLog(), "");
  EXPECT_EQ(Written(tbl), want + "\n");

  // The walk's get-next fails after the last row but one: every row before it is there.
  StuckGetNextMib stuck(mib_, ParseOid(Tbl("6." + std::to_string(rows - 1))), 5);
  kxrt::SetCurrentMib(&stuck);
  std::string text;
  EXPECT_FALSE(Write(tbl, &text));
  kxrt::SetCurrentMib(&mib_);
  EXPECT_EQ(text, want.substr(0, want.rfind("tbl reset\ntbl alpha")));
  EXPECT_EQ(TakeLog(),
            "Cannot read the rows of tbl after index " + std::to_string(rows - 1) + "\n");
}

// Child rows made over SNMP may leave any column unset (here hidden from the writer, as a MIB
// that leaves a column without a value shows it). Values given to a child table carry from one
// stored row to the next, so such a row's lines begin by forgetting them: replayed, no row gets
// a value of the row stored before it, and a second save writes the same text.
TEST_F(WriterTest, ChildRowsThatLeaveColumnsUnsetComeBackWithout) {
  IConfigurator* tbl = MakeSmallTbl("tbl");
  IConfigurator* sub = MakeSub(*tbl);
  IConfigurator* gsub = MakeGsub(*sub);
  sub->AddChild(*gsub, 0);
  tbl->AddChild(*sub, 0);
  ASSERT_TRUE(Run("gsub delta=7 store"));
  ASSERT_TRUE(Run("sub gamma=1 label=first store"));
  ASSERT_TRUE(Run("gsub delta=9 store"));
  ASSERT_TRUE(Run("sub gamma=8 store"));
  ASSERT_TRUE(Run("sub gamma=3 label=third store"));
  ASSERT_TRUE(Run("tbl alpha=on owner=cfg index=1 create"));
  ASSERT_TRUE(Run("tbl reset"));
  ASSERT_TRUE(Run("sub gamma=5 label=fifth store"));
  ASSERT_TRUE(Run("tbl alpha=off owner=cfg index=2 create"));
  ASSERT_TRUE(Run("tbl reset"));
  ASSERT_EQ(TakeLog(), "");
  // Row 1.2 has no label, and row 2.1, the first under its parent, none either; row 1.3, which
  // has every column, needs nothing forgotten.
  const std::vector<kxrt::Oid> unset = {ParseOid(Cat(oids::kSub, "2.1.2")),
                                        ParseOid(Cat(oids::kSub, "2.2.1"))};
  UnsetMib hidden(mib_, unset);
  kxrt::SetCurrentMib(&hidden);
  const std::string saved = Written(tbl);
  kxrt::SetCurrentMib(&mib_);
  EXPECT_EQ(saved,
            "tbl reset\ntbl alpha=on\n"
            "sub gamma=1\nsub label=first\ngsub delta=7\ngsub store index=1\nsub store index=1\n"
            "sub unset\nsub gamma=8\ngsub delta=9\ngsub store index=1\nsub store index=2\n"
            "sub gamma=3\nsub label=third\nsub store index=3\n"
            "tbl create index=1 owner=cfg\ntbl reset\n"
            "tbl reset\ntbl alpha=off\n"
            "sub unset\nsub gamma=5\nsub store index=1\n"
            "tbl create index=2 owner=cfg\ntbl reset\n"
            "\n");

  mib_.Clear();
  // Values left over from earlier lines must not reach the replayed rows either.
  ASSERT_TRUE(Run("sub gamma=99 label=stale"));
  EXPECT_TRUE(Replay(saved));
  EXPECT_EQ(TakeLog(), "");
  // What the rows left unset comes back at the MIB's default, not as an earlier row's value.
  EXPECT_EQ(ReadText(Cat(oids::kSub, "2.1.2")), "");
  EXPECT_EQ(ReadText(Cat(oids::kSub, "2.1.3")), "third");
  EXPECT_EQ(ReadText(Cat(oids::kSub, "2.2.1")), "");
  EXPECT_EQ(ReadText(Cat(oids::kSub, "2.1.1")), "first");
  EXPECT_EQ(ReadInt(Cat(oids::kGsub, "1.1.2.1")), 9);
  kxrt::SetCurrentMib(&hidden);
  EXPECT_EQ(Written(tbl), saved);
  kxrt::SetCurrentMib(&mib_);
}

// "unset" forgets the values given so far and nothing else: the rows stored before it still go
// under the next parent row, and it is refused where values do not wait for a verb.
TEST_F(WriterTest, UnsetForgetsValuesButKeepsStoredRows) {
  IConfigurator* tbl = MakeSmallTbl("tbl");
  IConfigurator* sub = MakeSub(*tbl);
  tbl->AddChild(*sub, 0);
  MakeScalars();
  ASSERT_TRUE(Run("sub gamma=1 label=kept store"));
  ASSERT_TRUE(Run("sub unset"));
  EXPECT_EQ(Result(), "0");
  ASSERT_TRUE(Run("sub gamma=2 store"));
  ASSERT_TRUE(Run("tbl alpha=on owner=cfg index=4 unset"));
  ASSERT_TRUE(Run("tbl create"));  // index and owner stay given, alpha is forgotten
  EXPECT_EQ(Result(), "4");
  EXPECT_EQ(ReadInt(Tbl("3.4")), 0);
  EXPECT_EQ(ReadText(Cat(oids::kSub, "2.4.1")), "kept");
  EXPECT_EQ(ReadInt(Cat(oids::kSub, "1.4.2")), 2);
  EXPECT_EQ(ReadText(Cat(oids::kSub, "2.4.2")), "");
  ASSERT_TRUE(Run("sys unset"));
  EXPECT_EQ(TakeLog(), "The \"unset\" command cannot be used with \"sys\".\n");
}

// A MIB whose get uses the binding's name as scratch once it has answered: the name a get hands
// back is not the one it was given.
class ScratchNameMib : public kxrt::FaultyMib {
 public:
  using FaultyMib::FaultyMib;  // no faults: it passes every call on
  int Get(KX_VARBIND_T* vb) override {
    const int r = FaultyMib::Get(vb);
    for (uint32_t i = 0; i < vb->name.count; ++i) vb->name.ids[i] = 7;
    return r;
  }
};

TEST_F(WriterTest, EveryReadNamesItsInstanceWhateverTheLastGetLeftInTheName) {
  IConfigurator* tbl = MakeTbl();
  ASSERT_TRUE(Run("tbl name=n1 alpha=on count=3 uns=5 owner=cfg create"));
  ASSERT_TRUE(Run("tbl reset"));
  ASSERT_TRUE(Run("tbl name=n2 alpha=off count=4 owner=other createAndWait"));
  const std::string want = Written(tbl);
  ASSERT_NE(want.find("tbl count=4"), std::string::npos);
  ScratchNameMib scratch(mib_);
  kxrt::SetCurrentMib(&scratch);
  std::string text;
  EXPECT_TRUE(Write(tbl, &text));
  kxrt::SetCurrentMib(&mib_);
  EXPECT_EQ(text, want);
  EXPECT_EQ(TakeLog(), "");
}

// A child table that throws std::bad_alloc, as an allocation failure does, while armed.
class ThrowingTable : public CConfigurator {
 public:
  using CConfigurator::CConfigurator;
  bool WritePrimitiveState(FILE* file) override {
    if (armed) throw std::bad_alloc();
    return CConfigurator::WritePrimitiveState(file);
  }
  bool armed = false;
};

// A save that an exception cuts short leaves nothing behind: the next save writes its whole
// text to its own file.
TEST_F(WriterTest, ASaveCutShortByAnExceptionDoesNotTouchTheNext) {
  IConfigurator* tbl = MakeSmallTbl("tbl", /*withCount=*/true);
  ThrowingTable sub("sub", "throwing sub", oids::kSub, *tbl);
  sub.AddIntCol(1, "gamma", "Gamma");
  sub.Register();
  tbl->AddChild(sub, 0);
  ASSERT_TRUE(Run("sub gamma=5 store"));
  ASSERT_TRUE(Run("tbl alpha=on count=2 owner=cfg create"));
  ASSERT_TRUE(Run("tbl alpha=off count=3 owner=cfg create"));
  const std::string want = Written(tbl);
  ASSERT_NE(want.find("sub gamma=5"), std::string::npos);

  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  sub.armed = true;
  EXPECT_THROW(tbl->WritePrimitiveState(f), std::bad_alloc);
  sub.armed = false;
  fclose(f);
  free(data);
  EXPECT_EQ(Written(tbl), want);
  EXPECT_EQ(Written(tbl), want);
}

// A child that writes differently, though a CConfigurator, writes to the file itself: its lines
// come after the parent's lines made before it, and the parent's later lines after them.
class CommentedTable : public CConfigurator {
 public:
  using CConfigurator::CConfigurator;
  bool WritePrimitiveState(FILE* file) override {
    fputs("# sub rows\n", file);
    const bool ok = CConfigurator::WritePrimitiveState(file);
    fputs("# end\n", file);
    return ok;
  }
};

TEST_F(WriterTest, ALineOfAChildThatWritesItselfKeepsItsPlace) {
  IConfigurator* t = MakeSmallTbl("t");
  CommentedTable sub("sub", "commented sub", oids::kSub, *t);
  sub.AddIntCol(1, "gamma", "Gamma");
  sub.Register();
  t->AddChild(sub, 0);
  ASSERT_TRUE(Run("sub gamma=5 store"));
  ASSERT_TRUE(Run("t alpha=on owner=cfg index=1 create"));
  EXPECT_EQ(Written(t),
            "t reset\nt alpha=on\n"
            "# sub rows\nsub gamma=5\nsub store index=1\n# end\n"
            "t create index=1 owner=cfg\nt reset\n"
            "\n");
  EXPECT_EQ(TakeLog(), "");
}

}  // namespace
}  // namespace korvax
