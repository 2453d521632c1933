#include "kxrt/console.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "korvax/kx_host.h"
#include "kxrt/log.h"

namespace {

using Words = std::vector<std::string>;

// A registered command that records the words of every call and runs an optional action.
struct Recorder {
  explicit Recorder(const char* name, const char* group = "test") {
    cmd.group = group;
    cmd.cmdName = name;
    cmd.cmdHelp = "Records its words.";
    cmd.callback = &Recorder::Callback;
    cmd.context = this;
  }
  static int Callback(KX_CONSOLE_CMD_T* cmd, int argc, const char* const* argv) {
    auto* self = static_cast<Recorder*>(cmd->context);
    EXPECT_EQ(argv[argc], nullptr);
    self->calls.emplace_back(argv, argv + argc);
    int result = self->result;
    if (self->action) self->action();
    return result;
  }
  KX_CONSOLE_CMD_T cmd{};
  std::vector<Words> calls;
  int result = 1;
  std::function<void()> action;
};

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { console().Reset(); }
  void TearDown() override { console().Reset(); }
  static kxrt::Console& console() { return kxrt::Console::Instance(); }
  kxrt::LogCapture log_;
};

TEST_F(ConsoleTest, LinesSplitIntoTheWordsAfterTheCommandName) {
  Recorder rec("rec");
  ASSERT_EQ(KXConsoleRegisterv(&rec.cmd), 1);
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"rec a b", {"a", "b"}},
      {"rec", {}},
      {"  rec\tx  ", {"x"}},
      {"rec owner=\"a b\" index=3", {"owner=a b", "index=3"}},
      {"rec \"\" x \"\"", {"", "x", ""}},
      {"rec a\\ b \\\"q\\\" \\x41\\\\", {"a b", "\"q\"", "A\\"}},
      {"rec #not-a-comment", {"#not-a-comment"}},
      {"rec a\r\n", {"a"}},
      {"rec a\n", {"a"}},
      {"\"rec\" quoted-name", {"quoted-name"}},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    EXPECT_EQ(KXConsoleExecute(c.line), 1) << c.line;
    EXPECT_EQ(rec.calls, std::vector<Words>{c.words}) << c.line;
  }
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(ConsoleTest, BlankAndCommentLinesDoNothingAndSucceed) {
  Recorder rec("rec");
  ASSERT_TRUE(console().Register(&rec.cmd));
  for (const char* line : {"", "   ", "\t", "# rec x", "   # rec x", "\r\n"}) {
    EXPECT_TRUE(console().Execute(line)) << '"' << line << '"';
  }
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(ConsoleTest, LinesThatCannotRunFailWithOneLoggedLine) {
  Recorder rec("rec");
  ASSERT_TRUE(console().Register(&rec.cmd));
  struct Case {
    std::string line;
    const char* message;
  } cases[] = {
      {"nope a b", "Unknown command \"nope\".\n"},
      {"Rec a", "Unknown command \"Rec\".\n"},
      {"\"\"", "Unknown command \"\".\n"},
      {"rec \"open", nullptr},
      {"rec \\x00", nullptr},
      {std::string("rec a\0b", 7), "The line holds a NUL byte; it was not run.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(console().Execute(c.line)) << c.line;
    std::string text = log_.Take();
    if (c.message != nullptr) {
      EXPECT_EQ(text, c.message);
    } else {
      EXPECT_EQ(text.rfind("Cannot split the line: ", 0), 0u) << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(KXConsoleExecute(nullptr), 0);

  rec.result = 0;  // a callback that could not run the line
  EXPECT_EQ(KXConsoleExecute("rec"), 0);
  EXPECT_EQ(log_.Take(), "Command \"rec\" did not run; \"help rec\" shows its syntax.\n");
}

TEST_F(ConsoleTest, RegistrationIsByNameAndRefusesClashes) {
  Recorder first("rec"), second("rec"), builtin("help"), other("other");
  EXPECT_EQ(KXConsoleRegisterv(&first.cmd), 1);
  EXPECT_EQ(KXConsoleRegisterv(&second.cmd), 0);
  EXPECT_NE(log_.Take().find("already registered"), std::string::npos);
  EXPECT_EQ(KXConsoleRegisterv(&first.cmd), 0);
  EXPECT_EQ(KXConsoleRegisterv(&builtin.cmd), 0);
  EXPECT_NE(log_.Take().find("built in"), std::string::npos);
  KX_CONSOLE_CMD_T nameless{};
  nameless.callback = &Recorder::Callback;
  EXPECT_EQ(KXConsoleRegisterv(&nameless), 0);
  other.cmd.callback = nullptr;
  EXPECT_EQ(KXConsoleRegisterv(&other.cmd), 0);
  EXPECT_EQ(KXConsoleRegisterv(nullptr), 0);

  EXPECT_EQ(KXConsoleExecute("rec x"), 1);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_TRUE(second.calls.empty());
  EXPECT_EQ(console().Find("rec"), &first.cmd);

  EXPECT_EQ(KXConsoleDeregisterv(&second.cmd), 0);  // same name, other descriptor
  EXPECT_EQ(KXConsoleDeregisterv(&first.cmd), 1);
  EXPECT_EQ(KXConsoleDeregisterv(&first.cmd), 0);
  EXPECT_EQ(KXConsoleExecute("rec x"), 0);
  EXPECT_EQ(KXConsoleRegisterv(&second.cmd), 1);  // the name is free again
  EXPECT_EQ(KXConsoleExecute("rec y"), 1);
  EXPECT_EQ(second.calls, std::vector<Words>{Words{"y"}});
}

TEST_F(ConsoleTest, DeregisterFindsTheDescriptorEvenIfItsNameChanged) {
  Recorder rec("rec");
  ASSERT_TRUE(console().Register(&rec.cmd));
  rec.cmd.cmdName = "renamed";
  EXPECT_TRUE(console().Deregister(&rec.cmd));
  EXPECT_EQ(console().Find("rec"), nullptr);
}

TEST_F(ConsoleTest, TwoWordBuiltinIsMatchedBeforeAOneWordCommand) {
  Recorder config("config"), other("other");
  ASSERT_TRUE(console().Register(&config.cmd));
  ASSERT_TRUE(console().Register(&other.cmd));
  std::string path = testing::TempDir() + "/kxconsole_two_words.cfg";
  std::ofstream(path) << "other from-file\n";
  EXPECT_TRUE(console().Execute("config execute \"" + path + "\""));
  EXPECT_TRUE(console().Execute("config set x"));
  EXPECT_EQ(other.calls, std::vector<Words>{Words{"from-file"}});
  EXPECT_EQ(config.calls, (std::vector<Words>{Words{"set", "x"}}));
  unlink(path.c_str());
}

TEST_F(ConsoleTest, CallbacksMayExecuteLinesAndDeregisterCommands) {
  Recorder outer("outer"), inner("inner"), victim("victim");
  ASSERT_TRUE(console().Register(&outer.cmd));
  ASSERT_TRUE(console().Register(&inner.cmd));
  ASSERT_TRUE(console().Register(&victim.cmd));
  outer.action = [&] {
    EXPECT_EQ(KXConsoleExecute("inner \"nested line\""), 1);
    EXPECT_EQ(KXConsoleDeregisterv(&victim.cmd), 1);
  };
  EXPECT_EQ(KXConsoleExecute("outer go"), 1);
  EXPECT_EQ(outer.calls, std::vector<Words>{Words{"go"}});
  EXPECT_EQ(inner.calls, std::vector<Words>{Words{"nested line"}});
  EXPECT_EQ(KXConsoleExecute("victim"), 0);
}

TEST_F(ConsoleTest, DescriptorIsNotTouchedAfterItsCallbackDeregistersIt) {
  auto rec = std::make_unique<Recorder>("selfdestruct");
  ASSERT_TRUE(console().Register(&rec->cmd));
  bool ran = false;
  rec->action = [&] {
    ASSERT_EQ(KXConsoleDeregisterv(&rec->cmd), 1);
    // Poison the descriptor as a freed one would be: any later use of it misbehaves.
    memset(static_cast<void*>(&rec->cmd), 0xA5, sizeof rec->cmd);
    ran = true;
  };
  EXPECT_EQ(KXConsoleExecute("selfdestruct now"), 1);
  EXPECT_TRUE(ran);
  EXPECT_EQ(console().Find("selfdestruct"), nullptr);
  EXPECT_EQ(log_.Text(), "");
}

// The console remembers which descriptor recent lines named; whatever comes or goes between
// two lines, a line runs the command that its words name at that moment.
TEST_F(ConsoleTest, ALineRunsWhatItsNameNamesNowNotWhatItNamedBefore) {
  // More names than the console remembers, taken in turns, each reaching its own command.
  std::vector<std::unique_ptr<Recorder>> many;
  for (const char* name : {"c1", "c2", "c3", "c4", "c5", "c6"}) {
    many.push_back(std::make_unique<Recorder>(name));
    ASSERT_TRUE(console().Register(&many.back()->cmd));
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < many.size(); ++i) {
      EXPECT_TRUE(
          console().Execute(std::string(many[i]->cmd.cmdName) + " r" + std::to_string(round)));
    }
  }
  for (const auto& rec : many) {
    EXPECT_EQ(rec->calls, (std::vector<Words>{{"r0"}, {"r1"}, {"r2"}})) << rec->cmd.cmdName;
  }

  // Gone: the name is unknown. Replaced: the new descriptor runs.
  Recorder first("swap"), second("swap");
  ASSERT_TRUE(console().Register(&first.cmd));
  EXPECT_TRUE(console().Execute("swap a"));
  ASSERT_TRUE(console().Deregister(&first.cmd));
  EXPECT_FALSE(console().Execute("swap b"));
  EXPECT_NE(log_.Take().find("Unknown command \"swap\""), std::string::npos);
  ASSERT_TRUE(console().Register(&second.cmd));
  EXPECT_TRUE(console().Execute("swap c"));
  EXPECT_EQ(first.calls, std::vector<Words>{Words{"a"}});
  EXPECT_EQ(second.calls, std::vector<Words>{Words{"c"}});

  // A built-in added under the name's first word is matched before the descriptor.
  Recorder grp("grp");
  ASSERT_TRUE(console().Register(&grp.cmd));
  EXPECT_TRUE(console().Execute("grp one"));
  Words builtinWords;
  console().AddBuiltin("grp two", "test", "grp two", "Two words.", [&](const Words& words) {
    builtinWords = words;
    return true;
  });
  EXPECT_TRUE(console().Execute("grp two x"));
  EXPECT_TRUE(console().Execute("grp one"));
  EXPECT_EQ(builtinWords, Words{"x"});
  EXPECT_EQ(grp.calls, (std::vector<Words>{{"one"}, {"one"}}));
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(ConsoleTest, EndlessNestingStopsAtTheLimit) {
  Recorder loop("loop");
  ASSERT_TRUE(console().Register(&loop.cmd));
  loop.action = [] { KXConsoleExecute("loop again"); };
  EXPECT_EQ(KXConsoleExecute("loop"), 1);
  EXPECT_EQ(loop.calls.size(), static_cast<size_t>(kxrt::Console::kMaxNesting));
  EXPECT_EQ(log_.Take(), "Lines nested deeper than 32 levels; \"loop\" was not run.\n");
}

class ConsoleFileTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    std::string pattern = testing::TempDir() + "/kxconsoleXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
    ASSERT_TRUE(console().Register(&rec_.cmd));
  }
  void TearDown() override {
    for (const std::string& path : written_) unlink(path.c_str());
    rmdir(dir_.c_str());
    ConsoleTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    written_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> written_;
  Recorder rec_{"rec"};
};

TEST_F(ConsoleFileTest, RunsEveryLineAndGoesOnPastFailingOnes) {
  std::string path = Write("main.cfg",
                           "# saved configuration\n"
                           "\r\n"
                           "rec one\r\n"
                           "nope\n"
                           "rec \"two words\"\n"
                           "rec \"unterminated\n"
                           "   \n"
                           "rec three");  // the last line needs no line feed
  EXPECT_TRUE(console().ExecuteFile(path));
  EXPECT_EQ(rec_.calls, (std::vector<Words>{Words{"one"}, Words{"two words"}, Words{"three"}}));
  std::string text = log_.Take();
  EXPECT_EQ(text.rfind(path + ":4: Unknown command \"nope\".\n" + path + ":6: Cannot split", 0), 0u)
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  // Outside the file, messages carry no location again.
  EXPECT_FALSE(console().Execute("nope"));
  EXPECT_EQ(log_.Take(), "Unknown command \"nope\".\n");
}

TEST_F(ConsoleFileTest, ErrorLinesAreCutToTheLogLineSize) {
  // An unknown word of 5 MB, inside a file (with the FILE:LINE prefix) and typed.
  std::string word(5 << 20, 'w');
  std::string path = Write("long.cfg", "rec a\n" + word + "\n");
  EXPECT_TRUE(console().ExecuteFile(path));
  std::string text = log_.Take();
  EXPECT_EQ(text.size(), kxrt::Console::kMaxLogLine - 1);
  EXPECT_EQ(text.rfind(path + ":2: Unknown command \"www", 0), 0u);
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_FALSE(console().Execute(word));
  text = log_.Take();
  EXPECT_EQ(text, "Unknown command \"" + std::string(kxrt::Console::kMaxLogLine - 19, 'w') + "\n");
  // A line that fits exactly is left whole.
  std::string fits(kxrt::Console::kMaxLogLine - 21, 'v');
  EXPECT_FALSE(console().Execute(fits));
  EXPECT_EQ(log_.Take(), "Unknown command \"" + fits + "\".\n");
}

TEST_F(ConsoleFileTest, MissingOrUnreadableFileIsOneErrorAndFails) {
  std::string missing = dir_ + "/missing.cfg";
  EXPECT_EQ(KXConsoleExecute(("config execute \"" + missing + "\"").c_str()), 0);
  EXPECT_EQ(log_.Take(), "Cannot read \"" + missing + "\": No such file or directory.\n");
  EXPECT_FALSE(console().ExecuteFile(dir_));
  EXPECT_EQ(log_.Take(), "Cannot read \"" + dir_ + "\": Is a directory.\n");
  EXPECT_FALSE(console().Execute("config execute"));
  EXPECT_FALSE(console().Execute("config execute a b"));
  EXPECT_EQ(log_.Take(), "Usage: config execute <file>\nUsage: config execute <file>\n");
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(ConsoleFileTest, NestedFilesRunAndAFileNeverRunsItself) {
  std::string self = Write("self.cfg", "");
  Write("self.cfg", "rec a\nconfig execute \"" + self + "\"\nrec b\n");
  std::string b = dir_ + "/b.cfg";
  std::string a = Write("a.cfg", "rec in-a\nconfig execute \"" + b + "\"\nrec after-b\n");
  Write("b.cfg", "rec in-b\nconfig execute \"" + a + "\"\nnope\n");

  EXPECT_TRUE(console().ExecuteFile(self));
  EXPECT_EQ(rec_.calls, (std::vector<Words>{Words{"a"}, Words{"b"}}));
  EXPECT_EQ(log_.Take(), self + ":2: \"" + self +
                             "\" is already being executed; a file cannot execute itself.\n");

  rec_.calls.clear();
  // The command fails with its file's failed lines, each named once, in the file that has them.
  EXPECT_FALSE(console().Execute("config execute " + a));
  EXPECT_EQ(rec_.calls, (std::vector<Words>{Words{"in-a"}, Words{"in-b"}, Words{"after-b"}}));
  EXPECT_EQ(log_.Take(),
            b + ":2: \"" + a + "\" is already being executed; a file cannot execute itself.\n" + b +
                ":3: Unknown command \"nope\".\n" + a + ":2: 2 lines of \"" + b + "\" failed: " +
                b + ":2, " + b + ":3.\n1 line of \"" + a + "\" failed: " + a + ":2.\n");
  // Once finished, a file may run again.
  EXPECT_TRUE(console().ExecuteFile(b));
}

TEST_F(ConsoleFileTest, TextRunsAsAFileOfThatName) {
  std::string inner = Write("inner.cfg", "rec inner\nnope\n");
  console().ExecuteText("remote.txt", "rec one\nnope\nconfig execute \"" + inner + "\"\nrec two");
  EXPECT_EQ(rec_.calls, (std::vector<Words>{Words{"one"}, Words{"inner"}, Words{"two"}}));
  EXPECT_EQ(log_.Take(), "remote.txt:2: Unknown command \"nope\".\n" + inner +
                             ":2: Unknown command \"nope\".\nremote.txt:3: 1 line of \"" + inner +
                             "\" failed: " + inner + ":2.\n");
  EXPECT_FALSE(console().Execute("nope"));
  EXPECT_EQ(log_.Take(), "Unknown command \"nope\".\n");
}

// Reads of at most g_readMost bytes, failing with EIO once g_readFailAt bytes were read
// (never when it is -1): a file read in pieces of any size, and a disk that fails midway.
size_t g_readMost = 0;
long g_readFailAt = -1;
long g_readDone = 0;

ssize_t PiecewiseRead(int fd, void* buffer, size_t size) {
  if (g_readFailAt >= 0 && g_readDone >= g_readFailAt) {
    errno = EIO;
    return -1;
  }
  size_t want = std::min(size, g_readMost);
  if (g_readFailAt >= 0) want = std::min(want, static_cast<size_t>(g_readFailAt - g_readDone));
  ssize_t n = read(fd, buffer, want);
  if (n > 0) g_readDone += n;
  return n;
}

class ConsoleStreamTest : public ConsoleFileTest {
 protected:
  void SetUp() override {
    ConsoleFileTest::SetUp();
    g_readMost = 1 << 20;
    g_readFailAt = -1;
    g_readDone = 0;
  }
  // The calls and log of a run; the console's reader is set again by Reset in TearDown.
  std::pair<std::vector<Words>, std::string> Outcome() {
    std::pair<std::vector<Words>, std::string> outcome{rec_.calls, log_.Take()};
    rec_.calls.clear();
    return outcome;
  }
};

// A file read as it runs splits into the lines the whole text splits into, whatever the size of
// the pieces the reads return: the text run from memory (ExecuteText, which splits the whole
// text at once) is the reference.
TEST_F(ConsoleStreamTest, AFileReadInPiecesRunsTheLinesOfItsWholeText) {
  const size_t chunk = 64 * 1024;  // the reader's buffer: lines across its end
  const std::string cases[] = {
      "",
      "\n",
      "rec a",
      "rec a\r\nrec b\r\n\r\nnope\r\nrec c",
      "\n\n\nnope\n\nrec x\n\n",
      std::string("rec a\nrec b\0c\nnope\nrec d\n", 24),
      "rec " + std::string(200000, 'x') + "\nnope\nrec y",
      std::string(chunk - 1, '#') + "\nrec at-the-edge\nnope",
      std::string(chunk, '#') + "\nnope\nrec after-the-edge\n",
      "rec " + std::string(chunk - 4, 'y') + "\r\nnope " + std::string(3 * chunk, 'z'),
      // NUL bytes: the reader looks for them once a chunk and tells Execute which lines are
      // clean; a second NUL after clean lines, and NULs in lines across a chunk's end.
      std::string("rec \0a\nrec b\nrec c\0\nrec d\n\0\nrec e", 33),
      "rec " + std::string(chunk - 6, 'y') + std::string("\0z\nrec f\n", 9),
      "rec " + std::string(chunk, 'y') + std::string("\0\nrec g\nrec \0", 13),
  };
  for (const std::string& text : cases) {
    std::string path = Write("stream.cfg", text);
    console().ExecuteText(path, text);
    const auto expected = Outcome();
    for (size_t most : {size_t{1}, size_t{7}, chunk - 1, size_t{1} << 20}) {
      SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes, reads of " +
                   std::to_string(most));
      g_readMost = most;
      console().SetReadFunction(&PiecewiseRead);
      EXPECT_TRUE(console().ExecuteFile(path));
      EXPECT_EQ(Outcome(), expected);
    }
  }
  // The reference itself, for one of them.
  std::string path = Write("stream.cfg", "rec a\r\nrec b\r\n\r\nnope\r\nrec c");
  EXPECT_TRUE(console().ExecuteFile(path));
  EXPECT_EQ(Outcome(), std::make_pair(std::vector<Words>{{"a"}, {"b"}, {"c"}},
                                      path + ":4: Unknown command \"nope\".\n"));
}

// A read that fails after some lines ran: they stay run, the line that could not be read is
// named, nothing after it runs, and the file fails. A first read that fails runs nothing.
TEST_F(ConsoleStreamTest, AReadErrorMidwayStopsAtTheLineItCouldNotRead) {
  std::string path = Write("failing.cfg", "rec one\nnope\nrec three\nrec four\n");
  const std::string eio = "Input/output error";
  struct Case {
    long failAt;  // bytes read before the disk fails
    std::vector<Words> calls;
    std::string log;
  } cases[] = {
      {0, {}, "Cannot read \"" + path + "\": " + eio + ".\n"},
      {3,
       {},
       path + ":1: Cannot read the rest of \"" + path + "\": " + eio +
           "; the lines before this one were run.\n"},
      {8,
       {{"one"}},
       path + ":2: Cannot read the rest of \"" + path + "\": " + eio +
           "; the lines before this one were run.\n"},
      {20,
       {{"one"}},
       path + ":2: Unknown command \"nope\".\n" + path + ":3: Cannot read the rest of \"" + path +
           "\": " + eio + "; the lines before this one were run.\n"},
      {23,
       {{"one"}, {"three"}},
       path + ":2: Unknown command \"nope\".\n" + path + ":4: Cannot read the rest of \"" + path +
           "\": " + eio + "; the lines before this one were run.\n"},
  };
  console().SetReadFunction(&PiecewiseRead);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    g_readFailAt = c.failAt;
    g_readDone = 0;
    g_readMost = 5;
    EXPECT_FALSE(console().ExecuteFile(path));
    EXPECT_EQ(Outcome(), std::make_pair(c.calls, c.log));
    // Through a nested "config execute", the failing file's line is the one named, and the
    // command names the line that failed before the read did.
    g_readDone = 0;
    EXPECT_EQ(KXConsoleExecute(("config execute \"" + path + "\"").c_str()), 0);
    std::string summary =
        c.failAt >= 20 ? "1 line of \"" + path + "\" failed: " + path + ":2.\n" : std::string();
    EXPECT_EQ(Outcome(), std::make_pair(c.calls, c.log + summary));
  }
}

// A line that changes the file it runs from. Replaced by a rename (as "config save" replaces
// a file), the file being run is untouched and runs to its end. Appended to, a file read in
// one piece runs as it was; a longer one, whose later reads would see the change, stops at
// the next read with one error instead of running text from another version, or running for
// ever. Cut short, the same: the cut line is never run.
TEST_F(ConsoleStreamTest, AFileChangedByItsOwnLinesNeverLoopsOrRunsAMixture) {
  const std::string padding(100000, '#');  // a comment line longer than one read
  enum Change { kReplace, kAppend, kTruncate };
  struct Case {
    Change change;
    bool large;
    bool complete;
  } cases[] = {
      {kReplace, false, true}, {kReplace, true, true},   {kAppend, false, true},
      {kAppend, true, false},  {kTruncate, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.change) + (c.large ? " large" : " small"));
    std::string path = dir_ + "/self.cfg";
    Write("self.cfg", "rec change\n" + (c.large ? padding + "\n" : "") + "rec after\n");
    rec_.action = [&] {
      if (rec_.calls.back() != Words{"change"}) return;
      if (c.change == kReplace) {
        std::ofstream(dir_ + "/new.cfg") << "rec change\nrec change\nrec replaced\n";
        ASSERT_EQ(rename((dir_ + "/new.cfg").c_str(), path.c_str()), 0);
      } else if (c.change == kAppend) {
        std::ofstream(path, std::ios::app) << "rec change\n";
      } else {
        ASSERT_EQ(truncate(path.c_str(), 5), 0);
      }
    };
    bool complete = console().ExecuteFile(path);
    rec_.action = nullptr;
    EXPECT_EQ(complete, c.complete);
    auto outcome = Outcome();
    if (c.complete) {
      EXPECT_EQ(outcome, std::make_pair(std::vector<Words>{{"change"}, {"after"}}, std::string()));
    } else {
      EXPECT_EQ(outcome,
                std::make_pair(std::vector<Words>{{"change"}},
                               path + ":2: Cannot read the rest of \"" + path +
                                   "\": it was changed while it ran; the lines before this one "
                                   "were run.\n"));
    }
  }
}

TEST_F(ConsoleTest, OwnerStackNeverPopsTheBase) {
  EXPECT_STREQ(KXConsoleGetOwner(), "console");
  KXConsolePushOwner("~");
  EXPECT_STREQ(KXConsoleGetOwner(), "console~");
  KXConsolePushOwner("admin");
  EXPECT_STREQ(KXConsoleGetOwner(), "admin");
  KXConsolePushOwner("~tmp");
  EXPECT_STREQ(KXConsoleGetOwner(), "admin~tmp");
  EXPECT_EQ(console().OwnerDepth(), 3u);
  EXPECT_EQ(KXConsoleGetOwner(), console().Owner().c_str());
  KXConsolePopOwner();
  EXPECT_STREQ(KXConsoleGetOwner(), "admin");
  KXConsolePopOwner();
  KXConsolePopOwner();
  KXConsolePopOwner();  // more pops than pushes
  EXPECT_STREQ(KXConsoleGetOwner(), "console");
  EXPECT_EQ(console().OwnerDepth(), 0u);

  console().SetBaseOwner("");
  EXPECT_STREQ(KXConsoleGetOwner(), "");
  KXConsolePushOwner("~");
  EXPECT_STREQ(KXConsoleGetOwner(), "~");
  KXConsolePushOwner(nullptr);  // an empty owner, popped like any other
  EXPECT_STREQ(KXConsoleGetOwner(), "");
  EXPECT_EQ(console().OwnerDepth(), 2u);
}

TEST_F(ConsoleTest, ValuesAreKeptByName) {
  EXPECT_EQ(console().Value("?"), "");
  EXPECT_EQ(KXConsoleSetValue("?", "5"), 1);
  EXPECT_EQ(KXConsoleSetValue("other", nullptr), 1);
  EXPECT_EQ(KXConsoleSetValue(nullptr, "1"), 0);
  EXPECT_EQ(console().Value("?"), "5");
  EXPECT_EQ(KXConsoleSetValue("?", "0"), 1);
  EXPECT_EQ(console().Value("?"), "0");
  EXPECT_EQ(console().Value("other"), "");
  console().Reset();
  EXPECT_EQ(console().Value("?"), "");
}

TEST_F(ConsoleTest, HelpShowsDescriptorTextsAsTheyStand) {
  const char* properties[] = {"alpha               ENUM     The first column.", "\ta", "\tb",
                              "name                STRING   A name."};
  Recorder tbl("tbl", "config");
  tbl.cmd.cmdHelp = "Configure the table.";
  tbl.cmd.syntax = "tbl <property>=<value>\ntbl create [<property>=<value>]\ntbl reset";
  tbl.cmd.propertyLines = properties;
  tbl.cmd.propertyCount = 4;
  Recorder bare("bare", nullptr);
  bare.cmd.cmdHelp = nullptr;
  ASSERT_TRUE(console().Register(&tbl.cmd));
  ASSERT_TRUE(console().Register(&bare.cmd));

  const std::string tblHelp =
      "Configure the table.\n"
      "tbl <property>=<value>\n"
      "tbl create [<property>=<value>]\n"
      "tbl reset\n"
      "alpha               ENUM     The first column.\n"
      "\ta\n"
      "\tb\n"
      "name                STRING   A name.\n";
  std::string text;
  ASSERT_TRUE(console().HelpFor("tbl", &text));
  EXPECT_EQ(text, tblHelp);
  ASSERT_TRUE(console().HelpFor("bare", &text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(console().HelpFor("config execute", &text));
  EXPECT_EQ(text, "Runs the lines of a file as if typed.\nconfig execute <file>\n");
  EXPECT_FALSE(console().HelpFor("nope", &text));
  // The first word of two-word built-ins lists each of them.
  ASSERT_TRUE(console().HelpFor("config", &text));
  EXPECT_EQ(text, "config execute <file>\n    Runs the lines of a file as if typed.\n");
  EXPECT_FALSE(console().HelpFor("conf", &text));

  EXPECT_EQ(console().Help(),
            "config:\n"
            "  tbl             Configure the table.\n"
            "console:\n"
            "  config execute  Runs the lines of a file as if typed.\n"
            "  help            Lists the commands, or shows one command's help.\n"
            "other:\n"
            "  bare\n");
  EXPECT_EQ(console().CommandNames(), (std::vector<std::string>{"bare", "config", "help", "tbl"}));

  testing::internal::CaptureStdout();
  EXPECT_TRUE(console().Execute("help tbl"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), tblHelp);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(console().Execute("help"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), console().Help());
  EXPECT_FALSE(console().Execute("help nope"));
  EXPECT_EQ(log_.Take(), "Unknown command \"nope\".\n");
}

TEST_F(ConsoleTest, ResetRestoresTheStandardBuiltinsOnly) {
  int runs = 0;
  console().AddBuiltin("mib get", "mib", "mib get <oid>", "Reads an instance.",
                       [&runs](const Words& words) {
                         ++runs;
                         return words == Words{"1.3.6"};
                       });
  EXPECT_TRUE(console().Execute("mib get 1.3.6"));
  EXPECT_FALSE(console().Execute("mib get other"));
  EXPECT_EQ(runs, 2);
  console().Reset();
  EXPECT_FALSE(console().Execute("mib get 1.3.6"));
  EXPECT_EQ(runs, 2);
  std::string text;
  EXPECT_TRUE(console().HelpFor("help", &text));
  EXPECT_TRUE(console().HelpFor("config execute", &text));
}

TEST_F(ConsoleTest, SessionStatesKeepTheirOwnersAndValuesApart) {
  kxrt::Console::SessionState a, b;
  a.baseOwner = "alice";
  b.baseOwner = "bob";
  console().SwapSessionState(&a);  // a is in, the console's own state is kept in a
  console().PushOwner("~");
  console().SetValue("?", "1");
  console().SwapSessionState(&a);  // out again
  EXPECT_EQ(console().Owner(), "console");
  EXPECT_EQ(console().Value("?"), "");

  console().SwapSessionState(&b);
  EXPECT_EQ(console().Owner(), "bob");
  EXPECT_EQ(console().Value("?"), "");
  console().SetValue("?", "2");
  console().SwapSessionState(&b);

  console().SwapSessionState(&a);
  EXPECT_EQ(console().Owner(), "alice~");
  EXPECT_EQ(console().OwnerDepth(), 1u);
  EXPECT_EQ(console().Value("?"), "1");
  console().SwapSessionState(&a);
  EXPECT_EQ(b.values["?"], "2");
}

TEST_F(ConsoleTest, HelpPrintsToTheChosenOutput) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  console().SetOutput(out);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(console().Execute("help help"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  console().SetOutput(nullptr);
  fclose(out);
  std::string expected;
  EXPECT_TRUE(console().HelpFor("help", &expected));
  EXPECT_EQ(std::string(text, size), expected);
  free(text);
}

}  // namespace
