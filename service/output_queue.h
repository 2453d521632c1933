// What waits to be sent to one console peer. A peer takes its replies at its own pace, and the
// agent's loop must never wait for it, so a reply is queued whole as the line makes it; only
// the first part is held in memory, the rest waits in an unlinked temporary file, so that a
// long reply (a "config show" of a million rows) costs disk, not memory, while it waits.

#ifndef KXSERVICE_OUTPUT_QUEUE_H_
#define KXSERVICE_OUTPUT_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kxservice {

class OutputQueue {
 public:
  // memoryLimit: bytes held in memory before the rest goes to the file.
  explicit OutputQueue(size_t memoryLimit = kDefaultMemoryLimit);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  static constexpr size_t kDefaultMemoryLimit = 1u << 20;

  // Appends data after everything queued. False with one line in *error when the temporary
  // file could not be made or written (a full disk); the queue may then hold a part of data and
  // is no longer a faithful stream: the peer it is for must be dropped.
  bool Append(std::string_view data, std::string* error);

  // Sends what the socket fd takes now, without waiting. The bytes sent (0 when the socket
  // takes nothing now), or -1 with one line in *error when the peer is gone or the file could
  // not be read back.
  long long SendTo(int fd, std::string* error);

  // Bytes queued and not yet sent.
  uint64_t Pending() const { return (memory_.size() - memoryStart_) + (fileEnd_ - fileStart_); }
  // Whether a part waits in the temporary file (for tests).
  bool Spilled() const { return fileEnd_ > fileStart_; }

  // Forgets everything queued and closes the file.
  void Clear();

 private:
  bool WriteToFile(std::string_view data, std::string* error);
  // Moves the file's oldest bytes into memory once memory is sent. False on a read error.
  bool Refill(std::string* error);

  size_t memoryLimit_;
  // memory_[memoryStart_..] comes first, then the file's [fileStart_, fileEnd_). Once the file
  // holds anything, every later byte goes to the file too, so that the order is kept.
  std::string memory_;
  size_t memoryStart_ = 0;
  int fd_ = -1;
  uint64_t fileStart_ = 0;
  uint64_t fileEnd_ = 0;
};

}  // namespace kxservice

#endif  // KXSERVICE_OUTPUT_QUEUE_H_
