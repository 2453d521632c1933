// The writer and the parser against a host that keeps only the host interface: the end of the
// MIB ends a walk without an error, a refused value keeps the one given before, and texts the
// host prints with a different result convention are written whole.

#include "contract_fixture.h"

namespace korvax {
namespace {

class WriterContractTest : public ContractTest {};

TEST_F(WriterContractTest, TheEndOfTheMibEndsTheWalkWithoutAnError) {
  std::vector<IConfigurator*> topLevel = MakeAll();
  IConfigurator* last = topLevel.back();
  // An empty table at the end of the MIB, then one whose walked column is the MIB's last.
  EXPECT_EQ(Save({last}), "");
  EXPECT_EQ(hostctl::TakeLog(), "");
  ASSERT_TRUE(Run("last note=n1 create"));
  ASSERT_TRUE(Run("last reset"));
  ASSERT_TRUE(Run("last note=n2 createAndWait"));
  ASSERT_EQ(hostctl::TakeLog(), "");

  // The owner's text form is the host's; the rest of each line is the library's.
  const std::string written = Save({last});
  std::istringstream in(written);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) {
    got.push_back(line.substr(0, line.find(" owner=")));
  }
  const std::vector<std::string> want = {"last reset",
                                         "last note=n1",
                                         "last create index=1",
                                         "last reset",
                                         "last reset",
                                         "last note=n2",
                                         "last createAndWait index=2",
                                         "last reset",
                                         ""};
  EXPECT_EQ(got, want) << written;
  EXPECT_EQ(hostctl::TakeLog(), "");
}

TEST_F(WriterContractTest, AGetNextThatFailsWithoutTheEndIsAStuckWalk) {
  IConfigurator* last = MakeAll().back();
  for (const char* note : {"n1", "n2", "n3"}) {
    ASSERT_TRUE(Run(std::string("last note=") + note + " create"));
    ASSERT_TRUE(Run("last reset"));
  }
  hostctl::TakeLog();
  hostctl::FailGetNext(2);
  bool ok = false;  // whether a save that missed rows says so in its result is the writer's
  const std::string written = Save({last}, &ok);
  // The row read before the failure is written, none after it, and the save says so.
  EXPECT_NE(written.find("last note=n1\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("n2"), std::string::npos) << written;
  EXPECT_NE(hostctl::TakeLog().find("Cannot read the rows of last after index 1\n"),
            std::string::npos);
}

TEST_F(WriterContractTest, ARefusedValueKeepsTheOneGivenBefore) {
  MakeAll();
  struct Case {
    const char* good;
    const char* bad;
    const char* message;
    const char* column;
    std::string expected;
  };
  const Case cases[] = {
      {"addr=10.1.2.3", "addr=bogus", "Invalid IP address 'bogus'", "9", "64 [0a010203]"},
      {"mac=00:1b:ff", "mac=zz", "Invalid hex-string 'zz'", "11", "4 [001bff]"},
      {"uns=7", "uns=-1", "Invalid unsigned value '-1'", "13", "66 7"},
      {"ident=1.3.6", "ident=1..3", "Invalid object-identifier '1..3'", "10", "6 .1.3.6"},
  };
  int row = 10;
  for (const Case& c : cases) {
    ASSERT_TRUE(Run(std::string("tbl ") + c.good));
    ASSERT_TRUE(Run(std::string("tbl ") + c.bad));
    EXPECT_NE(hostctl::TakeLog().find(c.message), std::string::npos) << c.bad;
    ASSERT_TRUE(Run("tbl owner=o index=" + std::to_string(row) + " create"));
    EXPECT_EQ(hostctl::TakeLog(), "") << c.bad;
    EXPECT_EQ(hostctl::Value("?"), std::to_string(row));
    EXPECT_EQ(Read(Cat(oids::kTbl, std::string(c.column) + "." + std::to_string(row))), c.expected)
        << c.bad;
    ASSERT_TRUE(Run("tbl reset"));
    ++row;
  }
}

TEST_F(WriterContractTest, TextsLongerThanThePrintBufferAreWrittenWhole) {
  std::vector<IConfigurator*> topLevel = MakeAll();
  IConfigurator* sys = topLevel[2];
  // Lengths around the usual 2048-byte buffer, where a host that cuts the text and one that
  // counts like snprintf differ.
  for (size_t length : {2046u, 2047u, 2048u, 2049u, 5000u}) {
    const std::string text(length, 'q');
    ASSERT_EQ(Set(Cat(oids::kScalars, "1.0"), 's', text), 0);
    const std::string written = Save({sys});
    EXPECT_NE(written.find("sys contact=" + text + "\n"), std::string::npos) << length;
    EXPECT_EQ(hostctl::TakeLog(), "");
  }
}

TEST_F(WriterContractTest, OwnersAreReadWholeAndFilteredByTheHostsTemporaryOwner) {
  std::vector<IConfigurator*> topLevel = MakeAll();
  IConfigurator* tbl = topLevel[0];
  const std::string longOwner(1500, 'o');
  ASSERT_TRUE(Run("tbl owner=" + longOwner + " index=1 create"));
  ASSERT_TRUE(Run("tbl reset"));
  ASSERT_TRUE(Run("tbl index=2 create"));  // the console's temporary owner: not saved
  ASSERT_TRUE(Run("tbl reset"));
  const std::string written = Save({tbl});
  EXPECT_NE(written.find("tbl create index=1 owner=" + longOwner + "\n"), std::string::npos)
      << written;
  EXPECT_EQ(written.find("index=2"), std::string::npos) << written;
  EXPECT_EQ(hostctl::TakeLog(), "");
}

// The host prints the empty text as nothing and still returns 1: the line ends where the host's
// text does, with no byte of the buffer after it, and reads back as the empty text.
TEST_F(WriterContractTest, AnEmptyTextIsWrittenAsTheHostPrintsIt) {
  std::vector<IConfigurator*> topLevel = MakeAll();
  IConfigurator* tbl = topLevel[0];
  ASSERT_TRUE(Run("tbl name=x count=5 owner=o index=1 create"));
  ASSERT_TRUE(Run("tbl reset"));
  ASSERT_EQ(Set(Cat(oids::kTbl, "2.1"), 's', ""), 0);
  const std::string written = Save({tbl});
  EXPECT_EQ(written.find('\0'), std::string::npos);
  const size_t at = written.find("\ntbl name=");
  ASSERT_NE(at, std::string::npos) << written;
  const std::string line = written.substr(at + 1, written.find('\n', at + 1) - at - 1);
  // The contract host prints nothing at all for the empty text, the runtime a quoted one.
  EXPECT_TRUE(line == "tbl name=" || line == "tbl name=\"\"") << line;
  hostctl::ClearRows();
  std::istringstream in(written);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      ASSERT_TRUE(Run(line));
    }
  }
  EXPECT_EQ(hostctl::TakeLog(), "");
  EXPECT_EQ(Read(Cat(oids::kTbl, "2.1")), "4 []");
  EXPECT_EQ(Save({tbl}), written);
}

}  // namespace
}  // namespace korvax
