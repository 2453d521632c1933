/*
 * Holds the bytes waiting for one console peer. Append keeps them in memory_ up to memoryLimit_
 * and sends the rest to an unlinked temporary file. SendTo drains memory first and then calls
 * Refill, which moves the file's oldest bytes into memory in pieces of at most kRefillSize. While
 * anything waits in the file, every later byte goes there too, so the order is kept. The file is
 * closed once Refill has read all of it.
 */
#include "output_queue.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_util.h"

namespace kxservice {
namespace {

// Bytes read back from the file at a time: a socket rarely takes more in one send.
constexpr size_t kRefillSize = 256 * 1024;

}  // namespace

OutputQueue::OutputQueue(size_t memoryLimit) : memoryLimit_(memoryLimit) {}

OutputQueue::~OutputQueue() {
  Clear();
}

void OutputQueue::Clear() {
  // Swapping with an empty string also gives back the capacity, which clear() may keep.
  std::string().swap(memory_);
  memoryStart_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  fileStart_ = fileEnd_ = 0;
}

bool OutputQueue::Append(std::string_view data, std::string* error) {
  if (data.empty()) return true;
  size_t inMemory = memory_.size() - memoryStart_;
  // The check counts only unsent bytes, and data is never split. With a limit of 1000 and 600
  // bytes waiting, a 400-byte append stays in memory, but a 401-byte append goes wholly to the
  // file.
  if (!Spilled() && inMemory + data.size() <= memoryLimit_) {
    // Compacts only when the sent bytes are at least half the string. For example, 800 bytes with
    // 500 sent keeps 300.
    if (memoryStart_ > 0 && memoryStart_ >= memory_.size() / 2) {
      memory_.erase(0, memoryStart_);  // sent bytes never pile up in front
      memoryStart_ = 0;
    }
    memory_.append(data.data(), data.size());
    return true;
  }
  return WriteToFile(data, error);
}

bool OutputQueue::WriteToFile(std::string_view data, std::string* error) {
  if (fd_ < 0) {
    fd_ = kxagent::OpenUnlinkedTemporary(error);
    if (fd_ < 0) {
      *error = "cannot keep the output waiting: " + *error;
      return false;
    }
    fileStart_ = fileEnd_ = 0;
  }
  while (!data.empty()) {
    // pwrite at fileEnd_ and Refill's pread at fileStart_ use no shared file offset, so they never
    // disturb each other. Short writes loop.
    ssize_t n = pwrite(fd_, data.data(), data.size(), static_cast<off_t>(fileEnd_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot keep the output waiting: ") +
               (n < 0 ? strerror(errno) : "the temporary file takes no more");
      return false;
    }
    fileEnd_ += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool OutputQueue::Refill(std::string* error) {
  // Called only once memory is fully sent. With 300,000 bytes in the file, this takes 262,144 now
  // and 37,856 on the next call.
  memory_.resize(static_cast<size_t>(std::min<uint64_t>(kRefillSize, fileEnd_ - fileStart_)));
  memoryStart_ = 0;
  size_t got = 0;
  while (got < memory_.size()) {
    ssize_t n = pread(fd_, &memory_[got], memory_.size() - got, static_cast<off_t>(fileStart_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot read back the waiting output: ") +
               (n < 0 ? strerror(errno) : "the temporary file is shorter than written");
      memory_.clear();
      return false;
    }
    got += static_cast<size_t>(n);
    fileStart_ += static_cast<uint64_t>(n);
  }
  if (fileStart_ == fileEnd_) {
    // All of the file is in memory now: give its space back, later output starts it anew.
    close(fd_);
    fd_ = -1;
    fileStart_ = fileEnd_ = 0;
  }
  return true;
}

long long OutputQueue::SendTo(int fd, std::string* error) {
  long long sent = 0;
  for (;;) {
    if (memoryStart_ == memory_.size()) {
      memory_.clear();
      memoryStart_ = 0;
      if (!Spilled()) return sent;
      if (!Refill(error)) return -1;
    }
    ssize_t n = send(fd, memory_.data() + memoryStart_, memory_.size() - memoryStart_,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      memoryStart_ += static_cast<size_t>(n);
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is full for now, so it returns the count so far, possibly 0.
      return sent;
    } else {
      *error = n < 0 ? strerror(errno) : "the peer takes nothing";
      return -1;
    }
  }
}

}  // namespace kxservice
