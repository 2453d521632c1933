/*
 * Tests both KeepCopy overloads and ReplacesFailedReplay in a temporary directory that is made for
 * each test and removed after it. FullDisk makes every write fail, so the paths that must unlink a
 * half-made copy are reached without filling a disk.
 */
#include "startup_replay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "process_util.h"

namespace kxagent {
namespace {

// The real file system, whose writes can be made to fail as a full disk does.
class FullDisk : public PosixFileSystem {
 public:
  // This is not EINTR, so KeepCopyOf's write loop does not retry: it fails, unlinks the file it
  // created and returns false.
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

class KeepCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_keep_");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }
  std::string Read(const std::string& path) { return kxtest::ReadFile(path); }
  std::string dir_;
};

// Each call finds the earlier names taken (EEXIST from the exclusive create) and moves on:
// .failed, then .failed.2, then .failed.3, each with mode 0600.
TEST_F(KeepCopyTest, EachCopyTakesTheFirstFreeNameAndIsPrivate) {
  std::string path = dir_ + "/agent.cfg";
  std::string kept, error;
  for (const char* expected : {".failed", ".failed.2", ".failed.3"}) {
    std::string content = std::string("copy") + expected;
    ASSERT_TRUE(KeepCopy(RealFileSystem(), path, content, &kept, &error)) << error;
    EXPECT_EQ(kept, path + expected);
    EXPECT_EQ(Read(kept), content);
    struct stat info;
    ASSERT_EQ(stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(Read(path + ".failed"), "copy.failed");  // the earlier copies are untouched
}

TEST_F(KeepCopyTest, AFailedWriteLeavesNoPartialCopy) {
  std::string path = dir_ + "/agent.cfg";
  std::string kept, error;
  FullDisk full;
  EXPECT_FALSE(KeepCopy(full, path, "text", &kept, &error));
  EXPECT_EQ(error, "cannot write " + path + ".failed: No space left on device");
  EXPECT_TRUE(kept.empty());
  EXPECT_NE(access((path + ".failed").c_str(), F_OK), 0);
  // The missing directory makes the create fail with ENOENT, not EEXIST, so no further name is
  // tried.
  EXPECT_FALSE(KeepCopy(RealFileSystem(), dir_ + "/none/agent.cfg", "text", &kept, &error));
  EXPECT_EQ(error, "cannot create " + dir_ + "/none/agent.cfg.failed: No such file or directory");
}

// A copy read from the file opened before the replay: what the file held then, even once a
// save has renamed a new file over it, in pieces; a read or write that fails leaves no copy.
TEST_F(KeepCopyTest, ACopyFromTheOpenFileHoldsWhatWasReplayed) {
  std::string path = dir_ + "/agent.cfg";
  std::string replayed;
  // Writes about 300000 bytes, more than four 64 KiB pieces, so the copy needs several preads.
  for (int i = 0; replayed.size() < 300000; ++i) replayed += "line " + std::to_string(i) + "\n";
  kxtest::WriteFile(path, replayed);
  // Opened before the rename; the descriptor keeps the old file's text.
  int source = open(path.c_str(), O_RDONLY);
  ASSERT_GE(source, 0);
  kxtest::WriteFile(dir_ + "/new.cfg", "saved since\n");
  ASSERT_EQ(rename((dir_ + "/new.cfg").c_str(), path.c_str()), 0);

  std::string kept, error;
  FullDisk full;
  // The failed attempt unlinks .failed, so the next copy takes that name again.
  EXPECT_FALSE(KeepCopy(full, path, source, &kept, &error));
  EXPECT_EQ(error, "cannot write " + path + ".failed: No space left on device");
  EXPECT_NE(access((path + ".failed").c_str(), F_OK), 0);

  // pread reads at offsets counted from 0 within each call, so the earlier failed attempt does not
  // shift where this one starts.
  ASSERT_TRUE(KeepCopy(RealFileSystem(), path, source, &kept, &error)) << error;
  EXPECT_EQ(kept, path + ".failed");
  EXPECT_EQ(Read(kept), replayed);
  close(source);

  int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  // pread on a directory fails with EISDIR; .failed is taken by now, so .failed.2 is the copy that
  // must be removed.
  EXPECT_FALSE(KeepCopy(RealFileSystem(), path, folder, &kept, &error));
  EXPECT_EQ(error, "cannot read " + path + ": Is a directory");
  EXPECT_NE(access((path + ".failed.2").c_str(), F_OK), 0);
  close(folder);
}

TEST_F(KeepCopyTest, ASaveReplacesTheFailedFileUnderAnyOfItsNames) {
  std::string path = dir_ + "/agent.cfg";
  std::ofstream(path) << "x";
  ASSERT_EQ(symlink(path.c_str(), (dir_ + "/link.cfg").c_str()), 0);
  ReplayOutcome outcome;
  outcome.path = path;
  EXPECT_FALSE(ReplacesFailedReplay(outcome, path));  // the replay did not fail
  outcome.failed = true;
  EXPECT_TRUE(ReplacesFailedReplay(outcome, path));
  // stat follows the symlink and resolves "/./" to the same device and inode. other.cfg does not
  // exist, so its stat fails and the answer is false.
  EXPECT_TRUE(ReplacesFailedReplay(outcome, dir_ + "/link.cfg"));
  EXPECT_TRUE(ReplacesFailedReplay(outcome, dir_ + "/./agent.cfg"));
  EXPECT_FALSE(ReplacesFailedReplay(outcome, dir_ + "/other.cfg"));
}

}  // namespace
}  // namespace kxagent
