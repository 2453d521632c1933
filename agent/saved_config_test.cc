// Saving and clearing through the agent's commands over a MIB whose reads fail: a save that
// could not read every row and value fails with its reasons and keeps the previous file, and a
// clear says when rows could not be read.

#include "saved_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "configurator_set.h"
#include "definitions.h"
#include "host_commands.h"
#include "kxrt/cipher.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "mib_tables.h"
#include "process_util.h"

namespace kxagent {
namespace {

using Op = kxrt::FaultyMib::Op;

constexpr char kUser[] = "1.3.6.1.4.1.99999.1.1";
constexpr char kVpn[] = "1.3.6.1.4.1.99999.2.1.1";

kxrt::Oid Ids(const std::string& text) {
  kxrt::Oid ids;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '.')) ids.push_back(static_cast<uint32_t>(std::stoul(part)));
  return ids;
}

using kxtest::ReadFile;

// The built-in tables in a MemoryMib behind a FaultyMib, the agent's host commands saving to a
// file in a temporary folder, and the log captured.
class SavedConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_saved_");
    ASSERT_NE(dir_, "");
    path_ = dir_ + "/agent.cfg";
    kxrt::Console::Instance().Reset();
    kxrt::SetCipherKey(std::string(32, 'k'));
    std::string error;
    ASSERT_TRUE(ParseDefinitions(BuiltinDefinitionsText(), "built-in", &defs_, &error)) << error;
    ASSERT_TRUE(RegisterTables(defs_, &mib_, &error)) << error;
    kxrt::SetCurrentMib(&faulty_);
    configurators_ = std::make_unique<ConfiguratorSet>(defs_);
    HostContext context;
    context.topLevel = configurators_->TopLevel();
    context.configFile = path_;
    context.fs = &RealFileSystem();
    out_ = tmpfile();
    ASSERT_NE(out_, nullptr);
    context.out = out_;
    context.keyFile = dir_ + "/no-such-folder/agent.key";  // a key that cannot be made
    context.hasEncipheredColumns = true;
    AddHostCommands(kxrt::Console::Instance(), context);
  }
  void TearDown() override {
    configurators_.reset();
    kxrt::SetCurrentMib(nullptr);
    kxrt::Console::Instance().Reset();
    kxrt::ClearCipherKey();
    if (out_ != nullptr) fclose(out_);
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  void Run(const std::string& line) { kxrt::Console::Instance().Execute(line); }

  // What the commands printed since the last call.
  std::string TakeOutput() {
    fflush(out_);
    std::string text;
    rewind(out_);
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, out_)) > 0) text.append(piece, n);
    EXPECT_EQ(ftruncate(fileno(out_), 0), 0);
    rewind(out_);
    return text;
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names = kxtest::ListDir(dir_);
    std::sort(names.begin(), names.end());
    return names;
  }

  bool RowExists(const std::string& statusInstance) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    KXObjidSetStr(&vb.name, statusInstance.c_str());
    const bool exists = KXMibGet(&vb) == 1 && vb.value.type == KX_ASN_INTEGER;
    KXVarBindFree(&vb);
    return exists;
  }

  // Two users with distinct owners, a tunnel with a peer, and a first saved file.
  void MakeRowsAndSave() {
    for (const char* line :
         {"user name=alice level=admin owner=ops create", "user reset",
          "user name=bob owner=dev create", "user reset", "peer address=192.0.2.1 store",
          "vpn name=branch mtu=1400 owner=ops create", "vpn reset"}) {
      Run(line);
    }
    Run("config save");
    ASSERT_EQ(log_.Take(), "Saved the configuration to " + path_ + ".\n");
    previous_ = ReadFile(path_);
    ASSERT_NE(previous_.find("user name=bob"), std::string::npos) << previous_;
    ASSERT_NE(previous_.find("peer address=192.0.2.1"), std::string::npos) << previous_;
  }

  std::string dir_, path_, previous_;
  FILE* out_ = nullptr;
  Definitions defs_;
  kxrt::MemoryMib mib_;
  kxrt::FaultyMib faulty_{mib_};
  std::unique_ptr<ConfiguratorSet> configurators_;
  kxrt::LogCapture log_;
};

// Every kind of read a save makes, failing once: a column (with result 0, and with result 1 and
// no value), a row's owner, its status, a child row's column, and the get-next of each walk.
TEST_F(SavedConfigTest, ASaveThatCannotReadEverythingFailsAndKeepsThePreviousFile) {
  MakeRowsAndSave();
  const std::string user = kUser, vpn = kVpn;
  struct Case {
    Op op;
    std::string prefix;  // empty: the n-th call
    int nth;
    int result;
    std::string message;  // the library's line
  };
  const Case cases[] = {
      {Op::kGet, user + ".1.2", 0, 0, "Cannot read user.name.2"},
      {Op::kGet, user + ".3.1", 0, 1, "Cannot read user.level.1"},
      {Op::kGet, user + ".4.2", 0, 0, "Cannot read user.4.2"},
      {Op::kGet, user + ".5.1", 0, 1, "Cannot read user.5.1"},
      {Op::kGet, vpn + ".3.1", 0, 0, "Cannot read vpn.mtu.1"},
      {Op::kGet, "1.3.6.1.4.1.99999.2.2.1.1.1.1", 0, 0, "Cannot read peer.address.1"},
      {Op::kGetNext, "", 1, 0, "Cannot read the rows of user after index 0"},
      {Op::kGetNext, "", 2, 1, "Cannot read the rows of user after index 1"},
      {Op::kGetNext, "", 3, 0, "Cannot read the rows of user after index 2"},
      {Op::kGetNext, "1.3.6.1.4.1.99999.2.2", 0, 0, "Cannot read the rows of peer after index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    faulty_.Reset();
    if (c.prefix.empty()) {
      faulty_.FailNth(c.op, c.nth, c.result);
    } else {
      faulty_.FailPrefix(c.op, Ids(c.prefix), c.result);
    }
    Run("config save");
    EXPECT_EQ(log_.Take(), "console: " + c.message + "\nCannot save " + path_ +
                               ": not every row and value could be read from the MIB\n");
    EXPECT_EQ(ReadFile(path_), previous_);
    // The temporary is gone, and so is the version the failed save had made of the file.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"agent.cfg", "agent.cfg.history"}));
  }
  faulty_.Reset();
  Run("config save");
  EXPECT_EQ(log_.Take(), "Saved the configuration to " + path_ + ".\n");
  EXPECT_EQ(ReadFile(path_), previous_);
}

// Each read of a save failing in turn, with result 0 and with result 1 and no value: the save
// fails and the file stays as it was, every time.
TEST_F(SavedConfigTest, NoFailingReadEverReplacesTheFile) {
  MakeRowsAndSave();
  faulty_.Reset();
  Run("config save");
  const int reads[] = {faulty_.Calls(Op::kGet), faulty_.Calls(Op::kGetNext)};
  ASSERT_GT(reads[0], 10);
  printf("config save sweep: %d gets and %d get-nexts failed in turn, twice each\n", reads[0],
         reads[1]);
  log_.Take();
  for (Op op : {Op::kGet, Op::kGetNext}) {
    for (int position = 1; position <= reads[op == Op::kGet ? 0 : 1]; ++position) {
      for (int result : {0, 1}) {
        SCOPED_TRACE(std::to_string(position) + " " + std::to_string(result));
        faulty_.Reset();
        faulty_.FailNth(op, position, result);
        Run("config save");
        const std::string log = log_.Take();
        EXPECT_NE(log.find("\nCannot save " + path_ + ": not every row and value could be read"),
                  std::string::npos)
            << log;
        EXPECT_EQ(ReadFile(path_), previous_);
      }
    }
  }
}

// A file that saves over itself midway runs to its end as it was: the save renames a new file
// over the name, and the file being run, read as it runs (here in more than one read), is
// still the one that was opened. The save holds the rows made before it.
TEST_F(SavedConfigTest, AFileThatSavesOverItselfRunsToItsEndAsItWas) {
  faulty_.Reset();
  const std::string script = "user name=alice owner=ops create\nuser reset\nconfig save\n" +
                             std::string(200000, '#') + "\nuser name=bob owner=ops create\n" +
                             "user reset\nconfig save " + dir_ + "/after.cfg\n";
  kxtest::WriteFile(path_, script);
  Run("config execute " + path_);
  // Each message names the line of the file that caused it.
  EXPECT_EQ(log_.Take(), path_ + ":3: Saved the configuration to " + path_ + ".\n" + path_ +
                             ":7: Saved the configuration to " + dir_ + "/after.cfg.\n");
  EXPECT_TRUE(RowExists(std::string(kUser) + ".5.1"));
  EXPECT_TRUE(RowExists(std::string(kUser) + ".5.2"));
  const std::string saved = ReadFile(path_);
  EXPECT_NE(saved.find("user name=alice"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("user name=bob"), std::string::npos) << saved;
  EXPECT_NE(ReadFile(dir_ + "/after.cfg").find("user name=bob"), std::string::npos);
}

// "config show" writes the lines as the walk makes them. What can be known before the walk (no
// cipher key) prints nothing; a read that fails midway leaves the lines of the rows before it
// printed, then the library's line and the command's.
TEST_F(SavedConfigTest, AShowThatCannotReadEverythingSaysSoAfterTheRowsItRead) {
  MakeRowsAndSave();
  Run("config show");
  const std::string whole = TakeOutput();
  ASSERT_EQ(log_.Take(), "");
  ASSERT_NE(whole.find("peer address=192.0.2.1"), std::string::npos) << whole;

  const std::string vpn = kVpn;
  faulty_.FailPrefix(Op::kGet, Ids(vpn + ".3.1"), 0);
  Run("config show");
  const std::string part = TakeOutput();
  EXPECT_EQ(log_.Take(),
            "console: Cannot read vpn.mtu.1\n"
            "Cannot show the configuration: not every row and value could be read from the MIB\n");
  EXPECT_LT(part.size(), whole.size());
  EXPECT_EQ(whole.compare(0, part.size(), part), 0) << part;
  EXPECT_NE(part.find("user name=bob"), std::string::npos) << part;
  EXPECT_EQ(part.find("mtu=1400"), std::string::npos) << part;

  faulty_.Reset();
  kxrt::ClearCipherKey();
  Run("config show");
  EXPECT_EQ(TakeOutput(), "");
  const std::string log = log_.Take();
  EXPECT_EQ(
      log.rfind("Cannot show the configuration: no cipher key for the enciphered columns: ", 0), 0u)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(SavedConfigTest, AClearThatCannotReadTheRowsSaysSo) {
  MakeRowsAndSave();
  faulty_.FailPrefix(Op::kGet, Ids(std::string(kUser) + ".4.1"), 0);
  Run("config clear ops");
  EXPECT_EQ(log_.Take(),
            "console: Cannot read user.4.1\n"
            "Cannot clear every row of owner 'ops': not every row could be read or "
            "removed\n");
  // Alice's row, whose owner could not be read, stays; so does Bob's; the tunnel went.
  faulty_.Reset();
  EXPECT_TRUE(RowExists(std::string(kUser) + ".5.1"));
  EXPECT_TRUE(RowExists(std::string(kUser) + ".5.2"));
  EXPECT_FALSE(RowExists(std::string(kVpn) + ".6.1"));

  // The user table's walk, whichever table the clear visits first (configurators are visited
  // in the order of their addresses).
  faulty_.FailPrefix(Op::kGetNext, Ids(kUser), 0);
  Run("config clear dev");
  EXPECT_EQ(log_.Take(),
            "console: Cannot read the rows of user after index 0\n"
            "Cannot clear every row of owner 'dev': not every row could be read or "
            "removed\n");
  faulty_.Reset();
  Run("config clear \"\"");
  EXPECT_EQ(log_.Take(), "");
}

}  // namespace
}  // namespace kxagent
