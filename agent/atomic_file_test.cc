#include "atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_util.h"
#include "saved_config.h"

namespace kxagent {
namespace {

// The real file system, with one call made to fail the way a full or broken disk fails it.
class FaultyFileSystem : public FileSystem {
 public:
  enum class Fault { kNone, kCreate, kWriteMidway, kShortWritesThenFail, kFsync, kClose, kRename };
  explicit FaultyFileSystem(Fault fault) : fault_(fault) {}

  int CreateExclusive(const std::string& path, mode_t mode) override {
    if (fault_ == Fault::kCreate) return Fail(EACCES);
    return real_.CreateExclusive(path, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    ++writes_;
    if (fault_ == Fault::kWriteMidway) {
      // Half the text reaches the disk, then it is full.
      if (writes_ == 1) return real_.Write(fd, data, size / 2);
      return Fail(ENOSPC);
    }
    if (fault_ == Fault::kShortWritesThenFail) {
      if (writes_ <= 3) return real_.Write(fd, data, size < 5 ? size : 5);
      return Fail(EIO);
    }
    return real_.Write(fd, data, size);
  }
  int Fsync(int fd) override {
    if (fault_ == Fault::kFsync) return Fail(EIO);
    return real_.Fsync(fd);
  }
  int Close(int fd) override {
    int result = real_.Close(fd);
    if (fault_ == Fault::kClose) return Fail(EDQUOT);
    return result;
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (fault_ == Fault::kRename) return Fail(EXDEV);
    return real_.Rename(from, to);
  }
  int Unlink(const std::string& path) override { return real_.Unlink(path); }
  int writes() const { return writes_; }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  PosixFileSystem real_;
  Fault fault_;
  int writes_ = 0;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_atomic_");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Read(const std::string& path) { return kxtest::ReadFile(path); }
  static void Write(const std::string& path, const std::string& text) {
    kxtest::WriteFile(path, text);
  }
  std::vector<std::string> Entries() const { return kxtest::ListDir(dir_); }

  std::string dir_;
};

TEST_F(AtomicFileTest, ReplacesTheContentsAndKeepsThePermissions) {
  std::string path = Path("agent.cfg");
  Write(path, "old contents\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFile(RealFileSystem(), path, "new contents\n", &error)) << error;
  EXPECT_EQ(Read(path), "new contents\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"agent.cfg"});  // no temporary left
}

TEST_F(AtomicFileTest, FollowsASymbolicLinkInsteadOfReplacingIt) {
  Write(Path("real.cfg"), "old\n");
  ASSERT_EQ(symlink("real.cfg", Path("link.cfg").c_str()), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFile(RealFileSystem(), Path("link.cfg"), "new\n", &error)) << error;
  struct stat info;
  ASSERT_EQ(lstat(Path("link.cfg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Read(Path("real.cfg")), "new\n");
}

TEST_F(AtomicFileTest, AnyFailingStepLeavesThePreviousFileByteForByte) {
  using Fault = FaultyFileSystem::Fault;
  struct Case {
    Fault fault;
    const char* message;  // what the error line says after the file names
  };
  const Case cases[] = {
      {Fault::kCreate, "Permission denied"},
      {Fault::kWriteMidway, "No space left on device"},
      {Fault::kShortWritesThenFail, "Input/output error"},
      {Fault::kFsync, "Input/output error"},
      {Fault::kClose, "Disk quota exceeded"},
      {Fault::kRename, "Invalid cross-device link"},
  };
  // Binary and long enough that a partial write is visible if it ever reached the file.
  std::string previous = std::string("previous\0configuration\n", 24) + std::string(5000, 'p');
  std::string next(20000, 'n');
  for (const Case& c : cases) {
    std::string path = Path("agent.cfg");
    Write(path, previous);
    FaultyFileSystem fs(c.fault);
    std::string error;
    EXPECT_FALSE(ReplaceFile(fs, path, next, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(Read(path), previous) << error;
    EXPECT_EQ(Entries(), std::vector<std::string>{"agent.cfg"}) << error;
  }
}

// A text written as it is produced reaches the temporary file while it is being written, in
// pieces; whatever fails (the writer itself, midway, or any file-system step) the previous file
// stays byte for byte and no temporary is left.
TEST_F(AtomicFileTest, AStreamedTextReplacesTheFileOnlyWhenAllOfItWasWritten) {
  using Fault = FaultyFileSystem::Fault;
  struct Case {
    Fault fault;
    bool writerFails;     // the writer gives up after half of its text, as a failed MIB read
    const char* message;  // empty: the replacement succeeds
  };
  const Case cases[] = {
      {Fault::kNone, false, ""},
      {Fault::kNone, true, "the writer gave up"},
      {Fault::kCreate, false, "Permission denied"},
      {Fault::kWriteMidway, false, "No space left on device"},
      {Fault::kWriteMidway, true, "the writer gave up"},
      {Fault::kShortWritesThenFail, false, "Input/output error"},
      {Fault::kFsync, false, "Input/output error"},
      {Fault::kClose, false, "Disk quota exceeded"},
      {Fault::kRename, false, "Invalid cross-device link"},
  };
  std::string previous = std::string("previous\0configuration\n", 24) + std::string(5000, 'p');
  // Lines of every length up to 2,000 bytes, 1 MB in all: many pieces of the stream's buffer.
  std::string text;
  for (size_t i = 0; text.size() < (1u << 20); ++i)
    text += std::string(i % 2000, 'a' + i % 26) + '\n';
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + (c.writerFails ? " (writer fails)" : ""));
    std::string path = Path("agent.cfg");
    Write(path, previous);
    FaultyFileSystem fs(c.fault);
    int writesAtHalf = -1;
    auto writer = [&](FILE* out, std::string* error) {
      size_t half = text.size() / 2;
      for (size_t at = 0; at < text.size();) {  // line by line, as a configurator writes
        size_t end = text.find('\n', at) + 1;
        fwrite(text.data() + at, 1, end - at, out);
        if (at < half && end >= half) {
          writesAtHalf = fs.writes();
          if (c.writerFails) {
            *error = "the writer gave up";
            return false;
          }
        }
        at = end;
      }
      return true;
    };
    std::string error;
    bool replaced = ReplaceFileWith(fs, path, writer, &error);
    EXPECT_EQ(Entries(), std::vector<std::string>{"agent.cfg"}) << error;
    if (c.message[0] == '\0') {
      EXPECT_TRUE(replaced) << error;
      EXPECT_EQ(Read(path), text);
      // Half the text had reached the file system before the writer finished.
      EXPECT_GT(writesAtHalf, 0);
      continue;
    }
    EXPECT_FALSE(replaced);
    if (c.writerFails) {
      EXPECT_EQ(error, c.message);
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(Read(path), previous) << error;
  }
}

TEST_F(AtomicFileTest, UnwritablePlacesAreReported) {
  std::string error;
  EXPECT_FALSE(ReplaceFile(RealFileSystem(), Path("missing/agent.cfg"), "x", &error));
  EXPECT_EQ(error,
            "cannot create a temporary file in " + Path("missing") + ": No such file or directory");

  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  EXPECT_FALSE(ReplaceFile(RealFileSystem(), Path("folder"), "x", &error));
  EXPECT_EQ(error, "cannot replace " + Path("folder") + ": it is a directory");
  EXPECT_EQ(Entries(), std::vector<std::string>{"folder"});

  EXPECT_FALSE(ReplaceFile(RealFileSystem(), "", "x", &error));
  EXPECT_EQ(error, "cannot save to an empty file name");
}

TEST_F(AtomicFileTest, SaveConfigurationNamesTheFileInItsOneLine) {
  std::string path = Path("agent.cfg");
  Write(path, "kept\n");
  FaultyFileSystem fs(FaultyFileSystem::Fault::kFsync);
  std::string error;
  // No configurators: the text is empty, which still has to be written and synced.
  EXPECT_FALSE(SaveConfiguration(fs, {}, path, &error));
  EXPECT_EQ(error.rfind("Cannot save " + path + ": cannot sync ", 0), 0u) << error;
  EXPECT_EQ(Read(path), "kept\n");
}

}  // namespace
}  // namespace kxagent
