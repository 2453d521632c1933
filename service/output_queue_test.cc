#include "output_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kxservice {
namespace {

// Bytes i of a long stream: a pattern that shows any lost, doubled or swapped piece.
std::string Piece(size_t start, size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((start + i) * 7 % 251);
  return text;
}

// Everything readable on fd now.
std::string Drain(int fd) {
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Appends and sends interleave as they do for a peer that reads while a line still writes:
// whatever part waits in memory or in the file, the peer gets the stream in order, and the file
// is given up once it is read back.
TEST(OutputQueueTest, KeepsTheOrderAcrossMemoryAndFile) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  OutputQueue queue(1000);
  std::string sent, received, error;
  bool spilled = false;
  for (size_t round = 0; round < 200; ++round) {
    // Pieces of 1 to 5,000 bytes: some fit beside what waits in memory, some do not.
    std::string piece = Piece(sent.size(), 1 + round * 37 % 5000);
    ASSERT_TRUE(queue.Append(piece, &error)) << error;
    sent += piece;
    spilled = spilled || queue.Spilled();
    if (round % 3 == 0) {
      ASSERT_GE(queue.SendTo(fds[0], &error), 0) << error;
      received += Drain(fds[1]);
    }
  }
  EXPECT_TRUE(spilled);
  for (int i = 0; i < 10000 && queue.Pending() > 0; ++i) {
    ASSERT_GE(queue.SendTo(fds[0], &error), 0) << error;
    received += Drain(fds[1]);
  }
  EXPECT_EQ(queue.Pending(), 0u);
  EXPECT_FALSE(queue.Spilled());
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size();
  close(fds[0]);
  close(fds[1]);
}

// A peer that is gone, and a temporary folder that cannot take the overflow, are reported with
// one line each, never taken for progress.
TEST(OutputQueueTest, ReportsAGonePeerAndAnUnusableTemporaryFolder) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string error;
  OutputQueue queue(10);
  ASSERT_TRUE(queue.Append("0123456789", &error));
  close(fds[1]);
  EXPECT_EQ(queue.SendTo(fds[0], &error), -1);
  EXPECT_NE(error, "");
  close(fds[0]);

  const char* previous = getenv("TMPDIR");
  std::string saved = previous != nullptr ? previous : "";
  setenv("TMPDIR", "/nonexistent-kx-folder", 1);
  error.clear();
  EXPECT_FALSE(queue.Append("more than ten bytes", &error));
  EXPECT_EQ(error.find("cannot keep the output waiting: cannot create a temporary file in "
                       "/nonexistent-kx-folder: "),
            0u)
      << error;
  if (previous != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace kxservice
