// Fault sweeps: every path that reaches the MIB (creates in each status style, a create with
// stored children, createAndWait then activate, scalars, an indexed table, store, save, clear)
// is run once per MIB call it makes, with that one call failing: a get or get-next with result 0
// or with result 1 and no value, a set with result 0 or refused with every error status 1..18
// and 19, which has no name. Whatever fails, the library must say so, leave no half-made row
// behind (unless the removal itself was the failing call), pop every owner it pushed, and a
// save that reports success must have written the whole text. The sanitizer build runs the
// same sweeps for crashes and leaks.

#include <functional>
#include <regex>
#include <set>

#include "configurator/testutil.h"

namespace korvax {
namespace {

enum Op { kGet, kGetNext, kSet };
constexpr const char* kOpNames[] = {"get", "get-next", "set"};

// Passes every call on to the inner MIB and counts them; the armed call (the n-th of one kind)
// is answered here instead, and what it named is kept.
class SweepMib : public kxrt::Mib {
 public:
  explicit SweepMib(kxrt::Mib& inner) : inner_(inner) {}

  void Arm(Op op, int position, int result, int status) {
    op_ = op;
    position_ = position;
    result_ = result;
    status_ = status;
    fired_ = false;
    for (int& n : calls_) n = 0;
  }
  int Calls(Op op) const { return calls_[op]; }
  bool fired() const { return fired_; }
  const std::string& name() const { return name_; }
  // The value of the failed set.
  const KX_ASN_VALUE_T& value() const { return value_; }
  ~SweepMib() override { KXAsnValueFree(&value_); }

  int Get(KX_VARBIND_T* vb) override {
    if (!Hit(kGet, vb)) return inner_.Get(vb);
    KXVarBindFreeValue(vb);
    return result_;
  }
  int GetNext(KX_VARBIND_T* vb) override {
    if (!Hit(kGetNext, vb)) return inner_.GetNext(vb);
    KXVarBindFreeValue(vb);
    return result_;
  }
  int Set(KX_VARBIND_T* vb, int* status) override {
    if (!Hit(kSet, vb)) return inner_.Set(vb, status);
    KXAsnValueFree(&value_);
    KXAsnValueCopy(&value_, &vb->value);
    if (result_ == 1) *status = status_;
    return result_;
  }
  const KX_MIB_REG_T* GetReg(const uint32_t* ids, uint32_t count) override {
    return inner_.GetReg(ids, count);
  }

 private:
  bool Hit(Op op, const KX_VARBIND_T* vb) {
    if (++calls_[op] != position_ || op != op_) return false;
    fired_ = true;
    name_ = CConfiguratorTestPeer::OidText(vb->name);
    return true;
  }

  kxrt::Mib& inner_;
  int calls_[3] = {0, 0, 0};
  Op op_ = kGet;
  int position_ = 0;
  int result_ = 0;
  int status_ = 0;
  bool fired_ = false;
  std::string name_;
  KX_ASN_VALUE_T value_{};
};

// What a path may be held to.
enum class Check {
  kCommand,    // a create or activate: a failure leaves the rows as they were
  kNoRemoval,  // scalars, indexed tables, store: nothing is removed on failure
  kSave,       // WritePrimitiveState of every top-level configurator
  kClear,      // ClearConfig("cfg")
};

struct SweepCount {
  int positions = 0;  // MIB calls that were failed in turn
  int runs = 0;       // runs made, one per call and failure kind
};
SweepCount s_total;

class FaultSweepTest : public ConfiguratorTest {
 protected:
  // Every configurator of the test tables, with sub (and sub2) under tbl and gsub under sub.
  void MakeAll() {
    IConfigurator* tbl = MakeTbl(false);
    tbl->AddStrCol(5, "ownertext", "owner column, written");
    tbl->Register();
    IConfigurator* sub = MakeSub(*tbl);
    IConfigurator* gsub = MakeGsub(*sub);
    IConfigurator* sub2 = MakeSub2(*tbl);
    tbl->AddChild(*sub, 7);
    tbl->AddChild(*sub2, 7);
    sub->AddChild(*gsub, 3);
    top_ = {tbl, MakeEnt(), MakeStr(), MakeScalars(), MakeIfTable()};
  }

  // Back to empty: no configurator, no row, no owner pushed, no log.
  void Restart() {
    configurators_.clear();
    top_.clear();
    mib_.Clear();
    kxrt::Console& console = kxrt::Console::Instance();
    while (console.OwnerDepth() > 0) console.PopOwner();
    console.SetValue("?", "");
    log_.Take();
  }

  // The instances of every test table, in MIB order, read from the MIB itself.
  std::vector<std::string> Instances() {
    std::vector<std::string> names;
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    KXObjidSetStr(&vb.name, "1.3.6.1.4.1.4242");
    const kxrt::Oid root = ParseOid("1.3.6.1.4.1.4242");
    while (mib_.GetNext(&vb) == 1 && vb.value.type != KX_ASN_END_OF_MIB_VIEW &&
           vb.name.count > root.size() && std::equal(root.begin(), root.end(), vb.name.ids)) {
      names.push_back(CConfiguratorTestPeer::OidText(vb.name));
    }
    KXVarBindFree(&vb);
    return names;
  }

  // Writes every top-level configurator into saved_, as the agent's save does; false at the
  // first that fails.
  bool SaveAll() {
    for (IConfigurator* c : top_) {
      char* data = nullptr;
      size_t size = 0;
      FILE* f = open_memstream(&data, &size);
      const bool wrote = c->WritePrimitiveState(f);
      fclose(f);
      saved_.append(data, size);
      free(data);
      if (!wrote) return false;
    }
    return true;
  }

  // Whether a set named and valued so removes a row of a status table.
  static bool IsRemoval(const std::string& name, const KX_ASN_VALUE_T& value) {
    auto under = [&](const char* table, const char* column) {
      return name.rfind(Cat(table, column), 0) == 0;
    };
    return (under(oids::kTbl, "6.") && value.integer == 6) ||
           (under(oids::kEnt, "3.") && value.integer == 4) ||
           (under(oids::kStr, "2.") && value.type == KX_ASN_OCTET_STRING &&
            value.octets.length == 0);
  }

  // Runs setup and then act (true when it succeeded) once without faults to count the calls,
  // then once per call and failure kind, and checks each outcome.
  void Sweep(const char* path, Check check, const std::function<void()>& setup,
             const std::function<bool()>& act) {
    SCOPED_TRACE(path);
    SweepMib sweep(mib_);
    Restart();
    setup();
    const std::vector<std::string> before = Instances();
    log_.Take();
    sweep.Arm(kGet, 0, 0, 0);
    kxrt::SetCurrentMib(&sweep);
    const bool referenceOk = act();
    kxrt::SetCurrentMib(&mib_);
    const int counts[3] = {sweep.Calls(kGet), sweep.Calls(kGetNext), sweep.Calls(kSet)};
    ASSERT_TRUE(referenceOk) << log_.Take();
    ASSERT_EQ(log_.Take(), "");
    const std::vector<std::string> referenceAfter = Instances();
    const std::string referenceText = saved_;

    static const std::regex kMessage(
        "([^:\n]*: )?(Error [a-zA-Z]+\\([0-9]+\\) setting [^\n]*|Unexpected error in KXMibSet|"
        "Cannot (create|setup|activate) entry|Cannot remove [^\n]+|Cannot read [^\n]+|Cannot write "
        "[^\n]+)");
    for (Op op : {kGet, kGetNext, kSet}) {
      std::vector<std::pair<int, int>> failures = {{0, 0}};  // (result, status)
      if (op == kSet) {
        for (int status = 1; status <= 19; ++status) failures.push_back({1, status});
      } else {
        failures.push_back({1, 0});
      }
      s_total.positions += counts[op];
      for (int position = 1; position <= counts[op]; ++position) {
        for (auto [result, status] : failures) {
          SCOPED_TRACE(std::string(kOpNames[op]) + " " + std::to_string(position) + " result " +
                       std::to_string(result) + " status " + std::to_string(status));
          ++s_total.runs;
          Restart();
          setup();
          log_.Take();
          sweep.Arm(op, position, result, status);
          kxrt::SetCurrentMib(&sweep);
          saved_.clear();
          const bool ok = act();
          kxrt::SetCurrentMib(&mib_);
          const std::string log = log_.Take();
          ASSERT_TRUE(sweep.fired());

          // Every line is one of the library's messages.
          size_t start = 0;
          while (start < log.size()) {
            const size_t end = log.find('\n', start);
            ASSERT_NE(end, std::string::npos) << log;
            EXPECT_TRUE(std::regex_match(log.substr(start, end - start), kMessage)) << log;
            start = end + 1;
          }
          // A refusal with a status is named, unless it hit the child-size count, whose result
          // is ignored by design.
          const bool childSize = sweep.name().rfind(Cat(oids::kTbl, "7."), 0) == 0 ||
                                 sweep.name().rfind(Cat(oids::kSub, "3."), 0) == 0;
          if (op == kSet && result == 1 && !childSize) {
            const char* name = status <= 18 ? nullptr : "unknownError(19)";
            const std::string expected =
                name != nullptr ? name : "(" + std::to_string(status) + ") setting";
            EXPECT_NE(log.find(expected), std::string::npos) << log;
          }
          // A failure is always said.
          if (!ok) {
            EXPECT_NE(log, "");
          }
          // Every owner pushed for the command was popped.
          EXPECT_EQ(kxrt::Console::Instance().OwnerDepth(), 0u);

          const bool removalFailed = op == kSet && IsRemoval(sweep.name(), sweep.value());
          switch (check) {
            case Check::kCommand:
              // A failed command leaves no half-made row, unless its removal was what failed.
              if (!ok && !removalFailed) {
                EXPECT_EQ(Instances(), before);
              }
              if (ok) {
                EXPECT_EQ(Instances(), referenceAfter);
              }
              break;
            case Check::kNoRemoval:
              if (ok) {
                EXPECT_EQ(Instances(), referenceAfter);
              }
              break;
            case Check::kSave:
              // Success means the whole text; anything less must report failure.
              if (ok) {
                EXPECT_EQ(saved_, referenceText);
              }
              break;
            case Check::kClear:
              if (ok) {
                EXPECT_EQ(Instances(), referenceAfter);
              }
              break;
          }
        }
      }
    }
  }

  // Rows in every table: an active and an inactive tbl row with child and grandchild rows, a
  // temporary row, ent and str rows, scalars and an indexed row; owners "cfg" and "other".
  void Fill() {
    for (const char* line :
         {"gsub delta=1 store", "gsub delta=2 store", "sub gamma=3 store", "sub2 weight=4 store",
          "tbl name=a alpha=on count=5 owner=cfg create", "tbl reset", "sub label=x store",
          "tbl name=b secret=s mac=0a:0b owner=other createAndWait", "tbl reset",
          "tbl name=temp create", "tbl reset", "ent descr=e owner=cfg create", "str label=l create",
          "sys contact=c level=3 mode=manual", "iface index=3 ifname=eth0 mtu=1500"}) {
      ASSERT_TRUE(Run(line)) << line;
    }
    ASSERT_EQ(log_.Take(), "");
  }

  bool Line(const std::string& line) {
    Run(line);
    return Result() != "0";
  }

  std::vector<IConfigurator*> top_;
  std::string saved_;  // what SaveAll wrote
};

TEST_F(FaultSweepTest, CreateInEachStatusStyle) {
  Sweep(
      "RowStatus create", Check::kCommand, [&] { MakeAll(); },
      [&] { return Line("tbl name=n alpha=off count=7 addr=10.0.0.1 owner=cfg create"); });
  Sweep(
      "RowStatus create at a requested index", Check::kCommand,
      [&] {
        MakeAll();
        Fill();
      },
      [&] { return Line("tbl index=9 name=n createpersistent"); });
  Sweep(
      "RowStatus create, temporary owner", Check::kCommand, [&] { MakeAll(); },
      [&] { return Line("tbl name=n create"); });
  Sweep(
      "EntryStatus create", Check::kCommand, [&] { MakeAll(); },
      [&] { return Line("ent descr=d owner=cfg create"); });
  Sweep(
      "string status create", Check::kCommand, [&] { MakeAll(); },
      [&] { return Line("str label=l create"); });
}

TEST_F(FaultSweepTest, CreateWithStoredChildren) {
  Sweep(
      "create with children and grandchildren", Check::kCommand,
      [&] {
        MakeAll();
        for (const char* line : {"gsub delta=1 store", "gsub delta=2 store", "sub gamma=3 store",
                                 "sub gamma=4 store", "sub2 weight=5 store"}) {
          ASSERT_TRUE(Run(line));
        }
      },
      [&] { return Line("tbl name=p owner=cfg create"); });
}

TEST_F(FaultSweepTest, CreateAndWaitThenActivate) {
  Sweep(
      "createAndWait", Check::kCommand, [&] { MakeAll(); },
      [&] { return Line("tbl name=w count=3 owner=cfg createAndWait"); });
  Sweep(
      "activate", Check::kCommand,
      [&] {
        MakeAll();
        ASSERT_TRUE(Run("tbl name=w owner=cfg createAndWait"));
      },
      [&] { return Line("tbl activate"); });
}

TEST_F(FaultSweepTest, ScalarsIndexedTablesAndStore) {
  Sweep(
      "scalars", Check::kNoRemoval, [&] { MakeAll(); },
      [&] {
        Run("sys contact=c level=3 mode=manual");
        return log_.Text().empty();
      });
  Sweep(
      "indexed table", Check::kNoRemoval, [&] { MakeAll(); },
      [&] { return Line("iface ifname=eth1 mtu=9000"); });
  Sweep(
      "indexed table at an index", Check::kNoRemoval, [&] { MakeAll(); },
      [&] { return Line("iface index=4 ifname=eth1 mtu=9000"); });
  Sweep(
      "store", Check::kNoRemoval, [&] { MakeAll(); },
      [&] { return Line("sub gamma=1 label=s store"); });
}

TEST_F(FaultSweepTest, Save) {
  Sweep(
      "save", Check::kSave,
      [&] {
        MakeAll();
        Fill();
      },
      [&] { return SaveAll(); });
}

TEST_F(FaultSweepTest, Clear) {
  Sweep(
      "clear", Check::kClear,
      [&] {
        MakeAll();
        Fill();
      },
      [&] { return IConfigurator::ClearConfig("cfg"); });
}

// Prints how much the sweeps covered when every test has run.
class SweepReport : public ::testing::Environment {
 public:
  void TearDown() override {
    printf("fault sweep: %d MIB call positions failed in turn, %d runs\n", s_total.positions,
           s_total.runs);
  }
};
const auto* const s_report = ::testing::AddGlobalTestEnvironment(new SweepReport);

}  // namespace
}  // namespace korvax
