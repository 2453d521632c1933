#include "config_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "file_util.h"
#include "process_util.h"

namespace kxagent {
namespace {

using kxtest::ReadFile;

// The real file system, where call number failAt (counting every call, from 1) fails. A crash
// also fails every later call, unlinks included: nothing more of the save reaches the disk, as
// when the process dies there. Without links, Link fails as on a file system that has none.
class BrokenFileSystem : public FileSystem {
 public:
  BrokenFileSystem(int failAt, bool crash, bool links = true)
      : failAt_(failAt), crash_(crash), links_(links) {}

  int Link(const std::string& from, const std::string& to) override {
    if (Broken()) return -1;
    if (!links_) {
      errno = EPERM;
      return -1;
    }
    return FileSystem::Link(from, to);
  }
  int CreateExclusive(const std::string& path, mode_t mode) override {
    return Broken() ? -1 : real_.CreateExclusive(path, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    return Broken() ? -1 : real_.Write(fd, data, size);
  }
  int Fsync(int fd) override { return Broken() ? -1 : real_.Fsync(fd); }
  int Close(int fd) override {
    bool broken = Broken();
    real_.Close(fd);  // the descriptor goes with the process in any case
    return broken ? -1 : 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Broken() ? -1 : real_.Rename(from, to);
  }
  int Unlink(const std::string& path) override { return Broken() ? -1 : real_.Unlink(path); }
  bool struck() const { return calls_ >= failAt_; }

 private:
  bool Broken() {
    ++calls_;
    bool broken = calls_ == failAt_ || (crash_ && calls_ > failAt_);
    if (broken) errno = EIO;
    return broken;
  }
  PosixFileSystem real_;
  int failAt_;
  bool crash_;
  bool links_;
  int calls_ = 0;
};

class ConfigHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_history_");
    ASSERT_NE(dir_, "");
    file_ = dir_ + "/agent.cfg";
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  // Saves content as actor with comment; false when the save was refused.
  bool Save(const std::string& content, int keep, const std::string& actor = "terminal t",
            const std::string& comment = "", FileSystem& fs = RealFileSystem()) {
    std::string error, warning;
    auto save = [&](std::string* why) { return ReplaceFile(fs, file_, content, why); };
    bool saved =
        SaveKeepingHistory(fs, file_, keep, {1000, actor, comment}, save, &error, &warning);
    last_error_ = saved ? warning : error;
    return saved;
  }

  ConfigHistory Read() {
    ConfigHistory history;
    std::string error;
    EXPECT_TRUE(ReadConfigHistory(file_, &history, &error)) << error;
    return history;
  }

  std::vector<int> Numbers() {
    std::vector<int> numbers;
    for (const SavedVersion& v : Read().versions) numbers.push_back(v.number);
    return numbers;
  }

  static mode_t Mode(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }

  std::string dir_, file_, last_error_;
};

// ConfigHistory=2 after four saves keeps the newest two; numbers are never given again, also
// after pruning and after the limit grows; each version carries the record of the save that
// wrote it.
TEST_F(ConfigHistoryTest, KeepsTheNewestVersionsWithStableNumbers) {
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(
        Save("v" + std::to_string(i), 2, "session u" + std::to_string(i), "c" + std::to_string(i)))
        << last_error_;
  }
  EXPECT_EQ(Numbers(), (std::vector<int>{2, 3}));
  EXPECT_EQ(ReadFile(VersionFileName(file_, 2)), "v2");
  EXPECT_EQ(ReadFile(VersionFileName(file_, 3)), "v3");
  EXPECT_FALSE(PathExists(VersionFileName(file_, 1)));
  ConfigHistory history = Read();
  EXPECT_EQ(history.versions[1].record.actor, "session u3");
  EXPECT_EQ(history.versions[1].record.comment, "c3");
  EXPECT_EQ(history.current.actor, "session u4");
  EXPECT_EQ(ReadFile(file_), "v4");

  ASSERT_TRUE(Save("v5", 5));
  EXPECT_EQ(Numbers(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(ReadFile(VersionFileName(file_, 4)), "v4");

  std::string path, error;
  EXPECT_TRUE(VersionPath(file_, 4, &path, &error));
  EXPECT_EQ(path, VersionFileName(file_, 4));
  EXPECT_FALSE(VersionPath(file_, 1, &path, &error));
  EXPECT_EQ(error, "there is no version 1 of " + file_ +
                       "; the versions kept are 2 to 4 (config history lists them)");

  // Every version gone (pruned by hand): the index still knows the next number.
  for (int n : {2, 3, 4}) unlink(VersionFileName(file_, n).c_str());
  ASSERT_TRUE(Save("v6", 5));
  EXPECT_EQ(Numbers(), (std::vector<int>{5}));
}

TEST_F(ConfigHistoryTest, ConfigHistoryZeroKeepsNothing) {
  for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(Save(text, 0));
  EXPECT_EQ(ReadFile(file_), "c");
  EXPECT_TRUE(Numbers().empty());
  EXPECT_FALSE(PathExists(HistoryIndexName(file_)));
}

// A comment or actor with newlines, tabs, quotes and backslashes cannot break the index.
TEST_F(ConfigHistoryTest, CommentsRoundTripWhateverTheyHold) {
  const std::string comment = "two\nlines\tand \"quotes\" \\n \x01 end";
  ASSERT_TRUE(Save("a", 3, "session e\tvil", comment));
  ASSERT_TRUE(Save("b", 3));
  ConfigHistory history = Read();
  ASSERT_EQ(history.versions.size(), 1u);
  EXPECT_EQ(history.versions[0].record.comment, comment);
  EXPECT_EQ(history.versions[0].record.actor, "session e\tvil");
  std::string listing = FormatConfigHistory(file_, history);
  EXPECT_NE(listing.find("\"two\\nlines\\tand \\\"quotes\\\" \\\\n \\x01 end\"\n"),
            std::string::npos)
      << listing;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
}

// Versions and the index have the saved file's mode from the moment they exist: a 0600 file
// of secrets never has a copy others can read.
TEST_F(ConfigHistoryTest, VersionsKeepTheSavedFilesMode) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "with links" : "copying");
    BrokenFileSystem fs(INT_MAX, false, links);
    ASSERT_TRUE(Save("secret 1", 3, "terminal t", "", fs));
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
    mode_t old = umask(0);  // a permissive umask must not widen a copy either
    bool saved = Save("secret 2", 3, "terminal t", "", fs);
    umask(old);
    ASSERT_TRUE(saved) << last_error_;
    EXPECT_EQ(Mode(file_), 0600u);
    int newest = Numbers().back();
    EXPECT_EQ(Mode(VersionFileName(file_, newest)), 0600u);
    EXPECT_EQ(ReadFile(VersionFileName(file_, newest)), "secret 1");
    EXPECT_EQ(Mode(HistoryIndexName(file_)), 0600u);
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  }
}

// A save that fails, or a crash, at any file-system call loses nothing: the current file is
// the old or the new text, every version's name holds a whole earlier text, and the next save
// works and gives a number never used before.
TEST_F(ConfigHistoryTest, AnInterruptedSaveLosesNothing) {
  for (int kind = 0; kind < 4; ++kind) {
    const bool crash = kind & 1, links = kind & 2;
    for (int failAt = 1;; ++failAt) {
      SCOPED_TRACE(std::string(crash ? "crash" : "failure") + " at call " + std::to_string(failAt) +
                   (links ? ", with links" : ", copying"));
      ASSERT_TRUE(kxtest::RemoveTree(dir_));
      dir_ = kxtest::MakeTempDir("kxagent_history_");
      file_ = dir_ + "/agent.cfg";
      ASSERT_TRUE(Save("v1", 5));
      ASSERT_TRUE(Save("v2", 5));
      BrokenFileSystem broken(failAt, crash, links);
      bool saved = Save("v3", 5, "terminal t", "", broken);
      std::string current = ReadFile(file_);
      EXPECT_TRUE(current == "v2" || current == "v3") << current;
      if (!saved) {
        EXPECT_EQ(current, "v2");
      }
      if (failAt == 2 && !links) {  // the copy's staging file could not be made: no save
        EXPECT_EQ(last_error_, "Cannot save " + file_ + ": cannot keep the file it replaces as " +
                                   VersionFileName(file_, 2) +
                                   ": cannot create a temporary file in " + dir_ +
                                   ": Input/output error");
      }
      std::set<std::string> texts;
      for (int n : Numbers()) texts.insert(ReadFile(VersionFileName(file_, n)));
      EXPECT_TRUE(texts.count("v1")) << "version 1 lost";
      for (const std::string& text : texts) EXPECT_TRUE(text == "v1" || text == "v2") << text;
      if (current == "v3") {
        EXPECT_TRUE(texts.count("v2")) << "the replaced file was not kept";
      }

      std::vector<int> before = Numbers();
      ASSERT_TRUE(Save("v4", 5)) << last_error_;
      std::vector<int> after = Numbers();
      ASSERT_FALSE(after.empty());
      EXPECT_GT(after.back(), before.empty() ? 0 : before.back());
      EXPECT_EQ(ReadFile(VersionFileName(file_, after.back())), current);
      if (!broken.struck()) break;  // the whole save ran before the fault
    }
  }
}

}  // namespace
}  // namespace kxagent
