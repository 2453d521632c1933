// ChangeEvents against the built-in example's tables, with a sender that keeps what it is given:
// how bindings become created, changed and removed rows per piece of work, when a summary
// replaces the rows, and how the rate folds what exceeds it.

#include "change_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "actor.h"

namespace kxagent {
namespace {

using Clock = ChangeEvents::Clock;
using Type = ChangeNotice::Type;

const std::string kUser = "1.3.6.1.4.1.99999.1.1";       // EntryStatus in column 5
const std::string kVpn = "1.3.6.1.4.1.99999.2.1.1";      // RowStatus in column 6
const std::string kPeer = "1.3.6.1.4.1.99999.2.2.1";     // child of vpn
const std::string kCommunity = "1.3.6.1.4.1.99999.7.1";  // StringStatus in column 4 (below)
const std::string kSystem = "1.3.6.1.4.1.99999.4";       // scalars

class ChangeEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The built-in example with a table of the StringStatus style, which it does not have.
    nlohmann::json defs = nlohmann::json::parse(BuiltinDefinitionsText());
    defs["tables"].push_back(nlohmann::json::parse(R"({
      "command": "community", "kind": "status", "oid": "1.3.6.1.4.1.99999.7.1",
      "status": {"column": 4, "style": "StringStatus"},
      "columns": [{"number": 1, "type": "octets", "size": [1, 32], "property": "name"},
                  {"number": 4, "type": "octets", "size": [0, 8]}]})"));
    std::string error;
    ASSERT_TRUE(ParseDefinitions(defs.dump(), "built-in", &defs_, &error)) << error;
  }

  void Make(ChangeEventsPolicy policy = ChangeEventsPolicy()) {
    events_ = std::make_unique<ChangeEvents>(defs_, policy);
    events_->SetSender([this](const ChangeNotice& notice) { sent_.push_back(notice); });
  }

  // One accepted set: 'i' INTEGER or 's' OCTET STRING, as KXAsnValueScan reads value.
  void Set(const std::string& name, char letter, const std::string& value) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    ASSERT_NE(KXObjidSetStr(&vb.name, name.c_str()), 0) << name;
    ASSERT_NE(KXAsnValueScan(letter, value.c_str(), &vb.value), 0) << value;
    events_->OnSet(vb);
    KXVarBindFree(&vb);
  }

  // What the console's create of a vpn row sets.
  void CreateVpn(int index) {
    const std::string i = "." + std::to_string(index);
    Set(kVpn + ".6" + i, 'i', "5");  // createAndWait
    Set(kVpn + ".1" + i, 's', "tun");
    Set(kVpn + ".5" + i, 's', "ops");
    Set(kVpn + ".6" + i, 'i', "1");  // active
  }

  // Ends the work under way: the next loop turn, t seconds after the start.
  void Turn(double t = 0) {
    events_->Flush(start_ + std::chrono::milliseconds(static_cast<long>(t * 1000)));
  }

  Definitions defs_;
  std::unique_ptr<ChangeEvents> events_;
  std::vector<ChangeNotice> sent_;
  const Clock::time_point start_ = Clock::now() + std::chrono::hours(1);
};

// Each row-status style's create and remove, a plain column, a child row made by its first set
// and a scalar: one notice per row, with its table, entry, index and actor.
TEST_F(ChangeEventsTest, OneLineOfFewRowsNamesEachRow) {
  struct Case {
    std::vector<std::tuple<std::string, char, std::string>> sets;
    std::string table, index;
    RowChangeKind kind;
  };
  const Case cases[] = {
      {{{kVpn + ".6.2", 'i', "4"}, {kVpn + ".1.2", 's', "lab"}},
       "vpn",
       "2",
       RowChangeKind::kCreated},
      {{{kVpn + ".6.2", 'i', "6"}}, "vpn", "2", RowChangeKind::kRemoved},
      {{{kVpn + ".3.2", 'i', "9000"}, {kVpn + ".6.2", 'i', "2"}},
       "vpn",
       "2",
       RowChangeKind::kChanged},
      {{{kUser + ".5.3", 'i', "2"}, {kUser + ".5.3", 'i', "1"}},
       "user",
       "3",
       RowChangeKind::kCreated},
      {{{kUser + ".5.3", 'i', "4"}}, "user", "3", RowChangeKind::kRemoved},
      {{{kCommunity + ".4.1", 's', "New"}}, "community", "1", RowChangeKind::kCreated},
      {{{kCommunity + ".4.1", 's', ""}}, "community", "1", RowChangeKind::kRemoved},
      {{{kCommunity + ".4.1", 's', "active"}}, "community", "1", RowChangeKind::kChanged},
      {{{kPeer + ".2.1.7", 's', "192.0.2.1"}}, "peer", "1.7", RowChangeKind::kChanged},
      {{{kSystem + ".1.0", 's', "ops@example.com"}}, "system", "", RowChangeKind::kChanged},
  };
  Make();
  double t = 0;
  for (const Case& c : cases) {
    sent_.clear();
    {
      ActorScope line({Actor::Kind::kTerminal, "alice"});
      for (const auto& [name, letter, value] : c.sets) Set(name, letter, value);
    }
    Turn(t += 10);  // tokens to spare
    ASSERT_EQ(sent_.size(), 1u) << c.table << " " << c.index;
    EXPECT_EQ(sent_[0].type, Type::kRowChange);
    EXPECT_EQ(sent_[0].table, c.table);
    EXPECT_EQ(sent_[0].index, c.index);
    EXPECT_EQ(sent_[0].kind, c.kind) << c.table;
    EXPECT_EQ(sent_[0].actor, "terminal alice");
    EXPECT_EQ(sent_[0].entry, defs_.Find(c.table)->oid);
  }
}

// A row made and removed again in one line (its set-up failed) changed nothing; one removed and
// made again was replaced: changed. A set outside the tables is none of ours.
TEST_F(ChangeEventsTest, RowsCountByWhatTheLineLeft) {
  Make();
  {
    ActorScope line({Actor::Kind::kTerminal, "alice"});
    Set(kVpn + ".6.4", 'i', "5");
    Set(kVpn + ".1.4", 's', "x");
    Set(kVpn + ".6.4", 'i', "6");
    Set("1.3.6.1.4.1.12345.1.0", 'i', "1");
  }
  Turn();
  EXPECT_TRUE(sent_.empty());
  {
    ActorScope line({Actor::Kind::kTerminal, "alice"});
    Set(kVpn + ".6.5", 'i', "6");
    Set(kVpn + ".6.5", 'i', "4");
  }
  Turn();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].kind, RowChangeKind::kChanged);
}

// More rows than the threshold: one summary when the work ends, none before; the next piece of
// work of the same actor is a notice of its own.
TEST_F(ChangeEventsTest, ManyRowsGiveOneSummaryAtTheEnd) {
  Make();
  {
    ActorScope line({Actor::Kind::kTerminal, "alice"});
    for (int i = 1; i <= 2000; ++i) CreateVpn(i);
    Set(kVpn + ".3.7", 'i', "1500");
    Set(kUser + ".5.9", 'i', "4");
    events_->Flush(start_);  // the line still runs
    EXPECT_TRUE(sent_.empty());
  }
  {
    ActorScope line({Actor::Kind::kTerminal, "alice"});
    CreateVpn(3000);
  }
  Turn();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].type, Type::kSummary);
  EXPECT_EQ(sent_[0].created, 2000u);  // row 7 was made, then changed: made
  EXPECT_EQ(sent_[0].changed, 0u);
  EXPECT_EQ(sent_[0].removed, 1u);
  EXPECT_EQ(sent_[0].text, "2000 rows created, 0 changed, 1 removed by terminal alice");
  EXPECT_EQ(sent_[1].type, Type::kRowChange);
  EXPECT_EQ(sent_[1].index, "3000");
}

// Past the rows tracked one by one, a row set again while it is among the recent ones counts
// once (a parent activated after its child rows); one set again after them counts again.
TEST_F(ChangeEventsTest, UntrackedRowsCountWhileTheyAreRecent) {
  ChangeEventsPolicy policy;
  policy.trackedRows = 10;
  policy.recentRows = 2;
  Make(policy);
  {
    ActorScope replay({Actor::Kind::kReplay, "big.cfg"});
    for (int i = 1; i <= 100; ++i) CreateVpn(i);
    for (int i = 1; i <= 5; ++i) Set(kVpn + ".6." + std::to_string(i), 'i', "6");
    Set(kVpn + ".6.200", 'i', "5");
    Set(kPeer + ".2.200.1", 's', "192.0.2.1");
    Set(kVpn + ".6.200", 'i', "1");  // still recent: row 200 is one created row
    Set(kVpn + ".3.300", 'i', "1400");
    Set(kVpn + ".3.301", 'i', "1400");
    Set(kVpn + ".3.300", 'i', "1500");  // recent too
    Set(kVpn + ".3.302", 'i', "1400");
    Set(kVpn + ".3.303", 'i', "1400");
    Set(kVpn + ".3.300", 'i', "1600");  // no longer: counts again
  }
  Turn();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].created, 96u);  // the tracked rows 1..5 came and went
  EXPECT_EQ(sent_[0].changed, 6u);   // peer 200.1, 300 twice, 301, 302, 303
  EXPECT_EQ(sent_[0].removed, 0u);
  EXPECT_EQ(sent_[0].actor, "replay of big.cfg");
}

// The bucket sends `burst` notices at once; the rest wait as one summary of what they were,
// naming their actors, sent when a token is back. A save waits too; the latest one wins.
TEST_F(ChangeEventsTest, TheRateFoldsWhatExceedsIt) {
  ChangeEventsPolicy policy;
  policy.burst = 2;
  policy.perSecond = 1;
  Make(policy);
  const char* users[] = {"a", "b", "c", "d", "e", "f"};
  for (int i = 0; i < 6; ++i) {
    ActorScope session({Actor::Kind::kSession, users[i]});
    CreateVpn(i + 1);
  }
  {
    ActorScope line({Actor::Kind::kTerminal, "alice"});
    events_->OnSave("a.cfg", false, "disk full");
    events_->OnSave("a.cfg", true, "");
  }
  Turn(0);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].actor, "session b");
  int wait = -1;
  events_->Prepare(nullptr, &wait);
  EXPECT_GT(wait, 0);
  Turn(0.5);
  EXPECT_EQ(sent_.size(), 2u);
  Turn(1.0);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2].type, Type::kSummary);
  EXPECT_EQ(sent_[2].created, 4u);
  EXPECT_EQ(sent_[2].actor, "session c, session d, session e and 1 more");
  EXPECT_EQ(sent_[2].text,
            "4 rows created, 0 changed, 0 removed by session c, session d, session e and 1 more");
  Turn(2.0);
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(sent_[3].type, Type::kSaved);
  EXPECT_EQ(sent_[3].actor, "terminal alice");
  Turn(10);
  EXPECT_EQ(sent_.size(), 4u);
}

// An announcement goes out as a summary with its text, with the rows of the work under way.
TEST_F(ChangeEventsTest, AnnouncementsCarryTheirText) {
  Make();
  SetCurrentChangeEvents(events_.get());
  {
    ActorScope timer({Actor::Kind::kTimer, ""});
    Set(kVpn + ".6.1", 'i', "6");
    NotifyConfigurationChange("rolled back: not confirmed");
  }
  Turn();
  SetCurrentChangeEvents(nullptr);
  NotifyConfigurationChange("nobody hears this");
  Turn(10);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].type, Type::kSummary);
  EXPECT_EQ(sent_[0].removed, 1u);
  EXPECT_EQ(sent_[0].text,
            "rolled back: not confirmed: 0 rows created, 0 changed, 1 removed by timer");
}

// Without a sender nothing is gathered, and nothing is sent once it comes.
TEST_F(ChangeEventsTest, WithoutASenderNothingIsKept) {
  events_ = std::make_unique<ChangeEvents>(defs_);
  CreateVpn(1);
  events_->OnSave("a.cfg", true, "");
  events_->SetSender([this](const ChangeNotice& notice) { sent_.push_back(notice); });
  Turn();
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace kxagent
