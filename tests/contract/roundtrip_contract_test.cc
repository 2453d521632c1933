// Saving and replaying a configuration against a host that keeps only the host interface: rows
// of every kind of table, child rows, every column format, values that need the host's quoting
// and a value longer than the usual print buffer are saved, the MIB is emptied, and the file is
// replayed through the host's console. The MIB must come back exactly, without the temporary
// row, and saving again must give the same file.

#include "contract_fixture.h"

namespace korvax {
namespace {

class RoundTripContractTest : public ContractTest {};

TEST_F(RoundTripContractTest, ReplayedFileRebuildsTheMibAndSavesTheSameFile) {
  std::vector<IConfigurator*> topLevel = MakeAll();
  const std::vector<std::string> lines = {
      "sub gamma=1 label=x store",
      "sub gamma=2 store",
      "tbl name=first alpha=off count=42 secret=pw addr=10.1.2.3 ident=1.3.6.1.4.1.4242",
      "tbl mac=00:1b:ff dotted=10.0.255 uns=4294967295 ticks=360000",
      "tbl owner=cfg index=1 create",
      "tbl reset",
      "tbl name=second count=5 owner=ops index=2 createAndWait",
      "tbl reset",
      "tbl name=temp index=3 create",  // no owner: a temporary row
      "tbl reset",
      "ent descr=probe owner=cfg create",
      "sys contact=bob level=7",
      "iface index=4 ifname=eth4 mtu=9000",
      "last note=final create",
  };
  for (const std::string& line : lines) ASSERT_TRUE(Run(line)) << line;
  ASSERT_EQ(hostctl::TakeLog(), "");
  ASSERT_EQ(Read(Cat(oids::kTbl, "2.3")), "4 " + Hex("temp"));

  // Values that only the host's quoting carries through a console word, and one far longer
  // than the usual 2048-byte print buffer.
  ASSERT_EQ(Set(Cat(oids::kTbl, "2.2"), 's', "a 'single' \"double\" back\\slash\nnext line"), 0);
  ASSERT_EQ(Set(Cat(oids::kTbl, "5.2"), 's', "ops team"), 0);
  ASSERT_EQ(Set(Cat(oids::kSub, "2.1.2"), 's', "x y"), 0);
  std::string longText;
  while (longText.size() < 6000) longText += "word " + std::to_string(longText.size()) + " ";
  ASSERT_EQ(Set(Cat(oids::kScalars, "1.0"), 's', longText), 0);

  const std::string first = Save(topLevel);
  EXPECT_EQ(hostctl::TakeLog(), "") << first;  // the end of the MIB is no error
  EXPECT_EQ(first.find("name=temp"), std::string::npos) << first;
  EXPECT_NE(first.find("tbl alpha=off"), std::string::npos) << first;
  EXPECT_NE(first.find("tbl secret@="), std::string::npos) << first;

  ASSERT_EQ(Set(Cat(oids::kTbl, "6.3"), 'i', "6"), 0);  // what the replay must not bring back
  const std::string expected = MibWalk();
  ASSERT_NE(expected.find(Hex(longText)), std::string::npos);

  hostctl::ClearRows();
  ASSERT_NE(MibWalk(), expected);
  for (const char* line : {"tbl reset", "sub reset", "ent reset", "iface reset", "last reset"}) {
    ASSERT_TRUE(Run(line));
  }
  hostctl::TakeLog();
  IConfigurator::ApplyConfig(path_.c_str());
  EXPECT_EQ(hostctl::TakeLog(), "");
  EXPECT_EQ(MibWalk(), expected);
  EXPECT_EQ(Save(topLevel), first);
}

}  // namespace
}  // namespace korvax
