// Runs the built kxagent program as a user would: lines through a pipe or --exec, files in a
// temporary folder, and looks at its output, its files and its exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

using kxtest::Outcome;
using kxtest::ReadFile;
using kxtest::WriteFile;

class AgentE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_e2e_");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts kxagent in the temporary folder with args, feeds input through a pipe on its
  // standard input and waits for it.
  Outcome Agent(const std::vector<std::string>& args, const std::string& input = "") {
    std::string outPath = Path(".stdout"), errPath = Path(".stderr");
    std::vector<std::string> argv = {KXAGENT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome run = kxtest::RunProgram(argv, dir_, outPath, errPath, input);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
  }

  std::string dir_;
};

// Cipher texts differ on every save (a fresh nonce each time); what they stand for is compared
// through the MIB walk, which shows the clear values.
std::string WithoutCipherTexts(const std::string& text) {
  return std::regex_replace(text, std::regex("@=[^\n]*"), "@=<enciphered>");
}

// Rows in every kind of table: an EntryStatus table with owners, a RowStatus table with a child
// and a grandchild, a string-status table, a scalar group and an indexed table; enumerations
// (an input-only one too), hex, decimal, OID, IP address and enciphered values.
const char kTour[] =
    "user name=alice password=\"s3cret pw\" level=superuser createpersistent\n"
    "user reset\n"
    "user name=bob level=operator owner=ops create\n"
    "user reset\n"
    "user name=temp level=guest create\n"  // no owner: a temporary row, never saved
    "user reset\n"
    "subnet prefix=10.1.0.0 length=16 store\n"
    "subnet prefix=10.2.0.0 store\n"
    "peer address=192.0.2.1 keyid=0a:1b:ff weight=5 store\n"
    "subnet prefix=10.3.0.0 length=8 store\n"
    "peer address=192.0.2.2 store\n"
    "vpn name=branch secret=abc mtu=1400 createpersistent\n"
    "snmpcommunity name=public access=write source=192.0.2.0/24 createpersistent\n"
    "system contact=ops@example.com location=\"rack 4\" timeout=6000\n"
    "system verbosity=debug\n"
    "host hostname=printer address=10.0.0.9 mac=00:11:22:33:44:55\n"
    "host index=7 hostname=nas address=10.0.0.10\n";

TEST_F(AgentE2eTest, SavedRowsComeBackInAFreshProcess) {
  Outcome first = Agent({}, std::string(kTour) + "config show\nmib walk\nconfig save\n");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "Saved the configuration to kxagent.cfg.\n");

  std::string saved = ReadFile(Path("kxagent.cfg"));
  EXPECT_NE(saved.find("user create index=1 owner=console\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("user create index=2 owner=ops\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("index=3"), std::string::npos) << saved;  // the temporary row
  EXPECT_NE(saved.find("subnet store index=2\npeer store index=1\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("vpn create index=1 owner=console\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("host index=7\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("user level=admin\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;  // enciphered on disk
  EXPECT_NE(saved.find("user password@="), std::string::npos) << saved;
  struct stat key;
  ASSERT_EQ(stat(Path("kxagent.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  // "config show" printed exactly what was saved, then the walk followed.
  size_t walkStart = first.out.find("1.3.6.1.4.1.99999.");
  ASSERT_NE(walkStart, std::string::npos) << first.out;
  std::string firstShow = first.out.substr(0, walkStart);
  std::string firstWalk = first.out.substr(walkStart);
  EXPECT_EQ(WithoutCipherTexts(firstShow), WithoutCipherTexts(saved));
  EXPECT_NE(firstWalk.find("1.3.6.1.4.1.99999.1.1.2.1 = STRING: s3cret pw\n"), std::string::npos);
  // The child-size columns: two peers under the tunnel, two and one subnets under the peers.
  EXPECT_NE(firstWalk.find("1.3.6.1.4.1.99999.2.1.1.4.1 = INTEGER: 2\n"), std::string::npos);
  EXPECT_NE(firstWalk.find("1.3.6.1.4.1.99999.2.2.1.4.1.1 = INTEGER: 2\n"), std::string::npos);
  EXPECT_NE(firstWalk.find("1.3.6.1.4.1.99999.2.2.1.4.1.2 = INTEGER: 1\n"), std::string::npos);
  EXPECT_NE(firstWalk.find("1.3.6.1.4.1.99999.2.3.1.1.1.2.1 = STRING: \\x0a\\x03\\x00\\x00\n"),
            std::string::npos);

  // A fresh process replays kxagent.cfg at start-up.
  Outcome second = Agent({"--exec", "config show", "--exec", "mib walk"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  size_t secondWalk = second.out.find("1.3.6.1.4.1.99999.");
  ASSERT_NE(secondWalk, std::string::npos);
  EXPECT_EQ(WithoutCipherTexts(second.out.substr(0, secondWalk)), WithoutCipherTexts(firstShow));
  // The temporary row was not saved; everything else is back as it was.
  std::string expectedWalk =
      std::regex_replace(firstWalk,
                         std::regex("1\\.3\\.6\\.1\\.4\\.1\\.99999\\.1\\.1\\.\\d+\\.3 "
                                    "= [^\n]*\n"),
                         "");
  EXPECT_NE(expectedWalk, firstWalk);
  EXPECT_EQ(second.out.substr(secondWalk), expectedWalk);

  // Replaying the saved file as a script into an agent that skipped it gives the same MIB.
  Outcome third = Agent({"--no-config", "kxagent.cfg", "--exec", "mib walk"});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, expectedWalk);
}

// A subnet row made with its length only (as a manager makes it) has no prefix: the save
// replays it without the prefix of the subnet stored before it, and saves the same again.
TEST_F(AgentE2eTest, AChildRowWithoutAColumnReplaysWithoutIt) {
  Outcome first =
      Agent({"--exec", "subnet prefix=10.1.0.0 length=16 store", "--exec",
             "peer address=192.0.2.1 store", "--exec", "vpn name=v owner=cfg create", "--exec",
             "mib set 1.3.6.1.4.1.99999.2.3.1.2.1.1.2 i 8", "--exec", "config save"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string saved = ReadFile(Path("kxagent.cfg"));
  EXPECT_NE(saved.find("subnet store index=1\nsubnet unset\nsubnet length=8\n"
                       "subnet store index=2\n"),
            std::string::npos)
      << saved;

  Outcome second = Agent({"--exec", "mib get 1.3.6.1.4.1.99999.2.3.1.1.1.1.2", "--exec",
                          "config save kxagent.second"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "1.3.6.1.4.1.99999.2.3.1.1.1.1.2 = noSuchInstance\n");
  EXPECT_EQ(ReadFile(Path("kxagent.second")), saved);
}

// A scalar line writes only what it names: values of earlier lines are not written back over
// what was set since, and "system reset" is accepted.
TEST_F(AgentE2eTest, AScalarLineWritesOnlyWhatItNames) {
  Outcome run =
      Agent({"--no-config", "--exec", "system location=l0 verbosity=debug", "--exec",
             "mib set 1.3.6.1.4.1.99999.4.2.0 s l1", "--exec",
             "mib set 1.3.6.1.4.1.99999.4.5.0 i 1", "--exec", "system contact=x1", "--exec",
             "system reset", "--exec", "mib get 1.3.6.1.4.1.99999.4.2.0", "--exec",
             "mib get 1.3.6.1.4.1.99999.4.5.0", "--exec", "mib get 1.3.6.1.4.1.99999.4.1.0"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Each "mib set" shows what it set; then the three reads.
  EXPECT_EQ(run.out,
            "1.3.6.1.4.1.99999.4.2.0 = STRING: l1\n"
            "1.3.6.1.4.1.99999.4.5.0 = INTEGER: 1\n"
            "1.3.6.1.4.1.99999.4.2.0 = STRING: l1\n"
            "1.3.6.1.4.1.99999.4.5.0 = INTEGER: 1\n"
            "1.3.6.1.4.1.99999.4.1.0 = STRING: x1\n");
}

TEST_F(AgentE2eTest, ARowWithoutItsRequiredValuesNeverBecomesActiveOrUnreplayable) {
  // A name sized 1..32 has no valid default: without one, a RowStatus or EntryStatus row
  // cannot be activated, and the failed create leaves nothing behind.
  Outcome first = Agent({},
                        "vpn createpersistent\n"
                        "user createpersistent\n"
                        "vpn mtu=1400 owner=ops createAndWait\n"
                        "snmpuser access=write create\n"
                        "config save\n"
                        "mib get 1.3.6.1.4.1.99999.2.1.1.1.1\n"
                        "mib get 1.3.6.1.4.1.99999.2.1.1.6.1\n");
  EXPECT_EQ(first.err,
            "console: Error inconsistentValue(12) setting vpn.6.1 to 1\n"
            "console: Cannot activate entry\n"
            "console: Error inconsistentValue(12) setting user.5.1 to 1\n"
            "console: Cannot activate entry\n"
            "console~: Error inconsistentValue(12) setting snmpuser.10.1 to 1\n"
            "console~: Cannot activate entry\n"
            "Saved the configuration to kxagent.cfg.\n");
  EXPECT_EQ(first.out,
            "1.3.6.1.4.1.99999.2.1.1.1.1 = noSuchInstance\n"
            "1.3.6.1.4.1.99999.2.1.1.6.1 = INTEGER: 3\n");  // notReady
  std::string saved = ReadFile(Path("kxagent.cfg"));
  EXPECT_EQ(saved.find("name="), std::string::npos) << saved;
  EXPECT_EQ(saved.find("user "), std::string::npos) << saved;
  EXPECT_NE(saved.find("vpn mtu=1400\nvpn createAndWait index=1 owner=ops\n"), std::string::npos)
      << saved;
  // An SNMP user without its name and pass phrases never becomes active, and is not saved.
  EXPECT_EQ(saved.find("snmpuser"), std::string::npos) << saved;

  // What was saved replays without an error and saves the same again.
  Outcome second =
      Agent({"--exec", "config show", "--exec", "mib get 1.3.6.1.4.1.99999.2.1.1.6.1"});
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(WithoutCipherTexts(second.out),
            WithoutCipherTexts(saved) + "1.3.6.1.4.1.99999.2.1.1.6.1 = INTEGER: 3\n");
}

TEST_F(AgentE2eTest, AFileThatDoesNotReplayInFullIsNamedKeptAndNotLostSilently) {
  Outcome first = Agent({},
                        "user name=alice password=pw1 createpersistent\n"
                        "vpn name=v secret=s createpersistent\nconfig save\n");
  ASSERT_EQ(first.status, 0) << first.err;
  std::string saved = ReadFile(Path("kxagent.cfg")) + "bogus line\n";
  WriteFile(Path("kxagent.cfg"), saved);
  int lines = 0;
  for (char c : saved) lines += c == '\n';

  // A bad line: it is named, the file is kept, and the first save says what it replaces.
  Outcome second = Agent({}, "config save\nconfig save\n");
  EXPECT_EQ(second.err,
            "kxagent.cfg:" + std::to_string(lines) +
                ": Unknown command \"bogus\".\n"
                "The start-up replay of kxagent.cfg failed in 1 line: kxagent.cfg:" +
                std::to_string(lines) +
                ".\n"
                "The file as it was is kept in kxagent.cfg.failed; \"config save\" to kxagent.cfg "
                "replaces it with what was replayed.\n"
                "Saved the configuration to kxagent.cfg.\n"
                "This save replaced kxagent.cfg, whose start-up replay failed in 1 line; the file "
                "as it was is kept in kxagent.cfg.failed.\n"
                "Saved the configuration to kxagent.cfg.\n");
  EXPECT_EQ(ReadFile(Path("kxagent.cfg.failed")), saved);
  struct stat copy;
  ASSERT_EQ(stat(Path("kxagent.cfg.failed").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u);

  // Secrets saved under another key: the key file is named as the cause, and an earlier kept
  // copy is never replaced.
  std::string good = ReadFile(Path("kxagent.cfg"));
  ASSERT_EQ(good.find("bogus"), std::string::npos);
  ASSERT_EQ(rename(Path("kxagent.key").c_str(), Path("saved.key").c_str()), 0);
  WriteFile(Path("other.key"), std::string(32, 'k'));
  chmod(Path("other.key").c_str(), 0600);
  WriteFile(Path("agent.ini"), "[agent]\nKeyFile=other.key\n");
  Outcome third = Agent({"--settings", "agent.ini", "--exec", "value"});
  EXPECT_NE(third.err.find("The start-up replay of kxagent.cfg failed in 2 lines: kxagent.cfg:3, "
                           "kxagent.cfg:"),
            std::string::npos)
      << third.err;
  EXPECT_NE(third.err.find("The key file other.key does not match the saved secrets: none of the "
                           "2 enciphered values in kxagent.cfg could be deciphered with it (they "
                           "were enciphered under another key). Start again with the key file "
                           "they were saved with.\n"),
            std::string::npos)
      << third.err;
  EXPECT_NE(third.err.find("kept in kxagent.cfg.failed.2;"), std::string::npos) << third.err;
  EXPECT_EQ(ReadFile(Path("kxagent.cfg.failed")), saved);
  EXPECT_EQ(ReadFile(Path("kxagent.cfg.failed.2")), good);

  // When no copy can be kept (here every name is taken), a save over the file is refused
  // until it has been moved away.
  for (int n = 3; n <= 1000; ++n) WriteFile(Path("kxagent.cfg.failed." + std::to_string(n)), "");
  Outcome full =
      Agent({"--settings", "agent.ini"}, "config save\nconfig save other.cfg\nconfig save\n");
  EXPECT_NE(full.err.find("No copy of kxagent.cfg could be kept (every name from "
                          "kxagent.cfg.failed to kxagent.cfg.failed.1000 is taken); \"config "
                          "save\" will not replace it.\n"),
            std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("Cannot save kxagent.cfg: its start-up replay failed and no copy of it "
                          "could be kept (every name from kxagent.cfg.failed to "
                          "kxagent.cfg.failed.1000 is taken); save to another file, or move it "
                          "away first.\nSaved the configuration to other.cfg.\nCannot save "
                          "kxagent.cfg: its start-up replay failed"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(ReadFile(Path("kxagent.cfg")), good);
  for (int n = 3; n <= 1000; ++n) unlink(Path("kxagent.cfg.failed." + std::to_string(n)).c_str());

  // With the right key again, the file replays in full and nothing is said or kept.
  WriteFile(Path("agent.ini"), "[agent]\nKeyFile=saved.key\n");
  Outcome fourth =
      Agent({"--settings", "agent.ini", "--exec", "mib get 1.3.6.1.4.1.99999.1.1.2.1"});
  EXPECT_EQ(fourth.err, "");
  EXPECT_EQ(fourth.out, "1.3.6.1.4.1.99999.1.1.2.1 = STRING: pw1\n");
  EXPECT_FALSE(std::ifstream(Path("kxagent.cfg.failed.3")).good());
}

TEST_F(AgentE2eTest, UnsavedColumnsAndOwnersFollowTheSettings) {
  WriteFile(Path("agent.ini"),
            "[agent]\nConsoleOwner=admin\nConfigFile=saved/agent.cfg\nKeyFile=agent.key\n");
  ASSERT_EQ(mkdir(Path("saved").c_str(), 0755), 0);
  Outcome first = Agent({"--settings", "agent.ini"},
                        "system diagnostics=on contact=me\n"
                        "user name=carol createpersistent\n"
                        "config save\n");
  ASSERT_EQ(first.status, 0) << first.err;
  std::string saved = ReadFile(Path("saved/agent.cfg"));
  EXPECT_NE(saved.find("system contact=me\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("diagnostics"), std::string::npos) << saved;
  EXPECT_NE(saved.find("user create index=1 owner=admin\n"), std::string::npos) << saved;

  // "config clear" takes the owner's rows away; the next save has none of them.
  Outcome second = Agent({"--settings", "agent.ini", "--exec", "config clear adm", "--exec",
                          "config show", "--exec", "mib get 1.3.6.1.4.1.99999.1.1.1.1"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("user"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("1.3.6.1.4.1.99999.1.1.1.1 = noSuchInstance\n"), std::string::npos)
      << second.out;
}

TEST_F(AgentE2eTest, LinesThatCannotRunMakeTheExitStatusNonZero) {
  Outcome good = Agent({}, "value\nhelp user\n# a comment\n\n");
  EXPECT_EQ(good.status, 0) << good.err;

  Outcome unknown = Agent({}, "value\nfrobnicate now\nvalue\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Unknown command \"frobnicate\".\n");
  EXPECT_EQ(unknown.out, "\n\n");  // the lines after the failing one still ran

  Outcome exec = Agent({"--exec", "mib get 1.2.3", "--exec", "mib frob"});
  EXPECT_EQ(exec.status, 1);
  EXPECT_EQ(exec.out, "1.2.3 = noSuchObject\n");

  Outcome missingScript = Agent({"missing.txt"});
  EXPECT_EQ(missingScript.status, 1);
  EXPECT_NE(missingScript.err.find("missing.txt"), std::string::npos) << missingScript.err;

  WriteFile(Path("script.txt"), "value\nnosuch\n");
  Outcome badScript = Agent({"script.txt"});
  EXPECT_EQ(badScript.status, 1);
  EXPECT_EQ(badScript.err,
            "script.txt:2: Unknown command \"nosuch\".\n1 line of \"script.txt\" failed: "
            "script.txt:2.\n");

  // Values the configurator refuses: the lines ran on ("?" is 0), but they failed.
  Outcome refused = Agent({"--exec", "user level=7 create", "--exec",
                           "user name=" + std::string(40, 'n') + " create", "--exec", "value"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(refused.out, "0\n");
  EXPECT_NE(refused.err.find("outside allowable range (1 - 3)"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("wrongLength(8)"), std::string::npos) << refused.err;
}

TEST_F(AgentE2eTest, MibCommandsShowValuesAndSnmpErrors) {
  Outcome run = Agent(
      {"--exec", "mib set 1.3.6.1.4.1.99999.4.5.0 i 4", "--exec", "mib get 1.3.6.1.4.1.99999.4.5.0",
       "--exec", "mib next 1.3.6.1.4.1.99999.4.5.0", "--exec", "mib walk 1.3.6.1.4.1.99999.4.4",
       "--exec", "mib set 1.3.6.1.4.1.99999.4.7.0 u 1", "--exec",
       "mib set 1.3.6.1.4.1.99999.1.1.3.1 i 2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "1.3.6.1.4.1.99999.4.5.0 = INTEGER: 4\n"
            "1.3.6.1.4.1.99999.4.5.0 = INTEGER: 4\n"
            "1.3.6.1.4.1.99999.4.6.0 = INTEGER: 0\n"
            "1.3.6.1.4.1.99999.4.4.0 = Timeticks: 30000\n");
  EXPECT_EQ(run.err,
            "Cannot set 1.3.6.1.4.1.99999.4.7.0: notWritable(17).\n"
            "Cannot set 1.3.6.1.4.1.99999.1.1.3.1: inconsistentName(18).\n");

  Outcome bad =
      Agent({"--exec", "mib set 1.3.6.1.4.1.99999.4.5.0 q 1", "--exec", "mib get not.an.oid"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "Usage: mib set <oid> <i|u|t|s|x|d|o|a> <value>\n"
            "Invalid object identifier 'not.an.oid'.\n");
}

TEST_F(AgentE2eTest, BadDefinitionsAreRefusedWithOneLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{\"tables\": [",
       "kxagent: defs.json:1:13: bad JSON: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal\n"},
      {R"({"tables": [{"command": "t", "kind": "scalars", "oid": "1.3.6.1.4.1.99999.8",
           "columns": [{"number": 1, "type": "float", "property": "p"}]}]})",
       "kxagent: defs.json: tables[0].columns[0].type: unknown type \"float\" (expected integer, "
       "unsigned, timeticks, octets, oid, ipaddress)\n"},
      {R"({"tables": [{"command": "t", "kind": "child", "parent": "nobody",
           "oid": "1.3.6.1.4.1.99999.8", "columns": [{"number": 1, "type": "oid",
           "property": "p"}]}]})",
       "kxagent: defs.json: tables[0].parent: no table has the command \"nobody\"\n"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("defs.json"), c.text);
    Outcome run = Agent({"--definitions", "defs.json", "--exec", "help"});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");  // nothing ran
  }
  Outcome missing = Agent({"--definitions", "nothere.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kxagent: nothere.json: cannot read: No such file or directory\n");
}

TEST_F(AgentE2eTest, AFailedSaveKeepsThePreviousFile) {
  Outcome first = Agent({}, "host hostname=one\nconfig save\n");
  ASSERT_EQ(first.status, 0) << first.err;
  std::string previous = ReadFile(Path("kxagent.cfg"));
  ASSERT_NE(previous.find("host hostname=one"), std::string::npos);

  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  Outcome failing =
      Agent({}, "host hostname=two\nconfig save nofolder/x.cfg\nconfig save folder\n");
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.err,
            "Cannot save nofolder/x.cfg: cannot create a temporary file in nofolder: No such file "
            "or directory\n"
            "Cannot save folder: cannot replace folder: it is a directory\n");
  EXPECT_EQ(ReadFile(Path("kxagent.cfg")), previous);

  // A file name given empty is a name given, not a missing one.
  Outcome empty = Agent({"--exec", "config save \"\""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Cannot save: the empty name \"\" is not a usable file name.\n");
  EXPECT_EQ(ReadFile(Path("kxagent.cfg")), previous);

  // A ConfigFile whose folder does not exist: the plain save fails the same way.
  WriteFile(Path("agent.ini"), "[agent]\nConfigFile=gone/agent.cfg\n");
  Outcome settings = Agent({"--settings", "agent.ini", "--exec", "config save"});
  EXPECT_EQ(settings.status, 1);
  EXPECT_EQ(settings.err.rfind("Cannot save gone/agent.cfg: ", 0), 0u) << settings.err;
}

TEST_F(AgentE2eTest, CommandLineAndSettingsMistakes) {
  Outcome help = Agent({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: kxagent", 0), 0u);

  Outcome unknown = Agent({"--frob"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "kxagent: unknown option --frob\nTry 'kxagent --help'.\n");

  struct Case {
    const char* ini;
    const char* message;
  };
  const Case cases[] = {
      {"[agent]\nConsoleOwner=\n", "kxagent: agent.ini:2: ConsoleOwner must not be empty\n"},
      {"[agent]\nLogLevel=loud\n",
       "kxagent: agent.ini:2: LogLevel must be a number from 0 to 4, not 'loud'\n"},
      {"[agent]\nConfigRemoveOnFail=maybe\n",
       "kxagent: agent.ini:2: ConfigRemoveOnFail must be on/off (also 1/0, true/false, yes/no), "
       "not 'maybe'\n"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("agent.ini"), c.ini);
    Outcome run = Agent({"--settings", "agent.ini", "--exec", "help"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
  }

  WriteFile(Path("bad.key"), "short");
  WriteFile(Path("agent.ini"), "[agent]\nKeyFile=bad.key\n");
  Outcome badKey = Agent({"--settings", "agent.ini", "--exec", "help"});
  EXPECT_EQ(badKey.status, 1);
  EXPECT_EQ(badKey.err.rfind("kxagent: bad.key: ", 0), 0u) << badKey.err;
}

TEST_F(AgentE2eTest, RemoveOnFailSettingDecidesWhetherAHalfMadeRowStays) {
  // The name is too long for the column, so the setup of the new row fails after its creation.
  std::string longName(40, 'n');
  std::string line = "user name=" + longName + " createpersistent\n";
  WriteFile(Path("keep.ini"), "[agent]\nConfigRemoveOnFail=no\n");
  Outcome keep = Agent({"--settings", "keep.ini"}, line + "mib get 1.3.6.1.4.1.99999.1.1.5.1\n");
  EXPECT_EQ(keep.out, "1.3.6.1.4.1.99999.1.1.5.1 = INTEGER: 3\n") << keep.err;  // underCreation

  Outcome removed = Agent({}, line + "mib get 1.3.6.1.4.1.99999.1.1.5.1\n");
  EXPECT_EQ(removed.out, "1.3.6.1.4.1.99999.1.1.5.1 = noSuchInstance\n") << removed.err;
}

}  // namespace
