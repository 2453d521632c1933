/*
 * Plays the master side of AgentX over a Unix stream socket: the constructor listens,
 * AcceptSubagent takes one connection and answers its Open and registrations, and TestSet,
 * CommitSet and CleanupSet each send one PDU through Request and wait for the Response with the
 * same packet id. ReadPdu cuts whole PDUs out of the buffer in_, which may hold several or part of
 * one, and Answer replies to anything the subagent sends in between. Drop clears fd_ and in_ so
 * the next AcceptSubagent starts clean; a request with no connection returns -1 at once.
 */
#include "agentx_master.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace kxtest {
namespace {

constexpr uint8_t kOpen = 1, kClose = 2, kTestSet = 8, kCommitSet = 9, kCleanupSet = 11,
                  kResponse = 18;
constexpr uint8_t kNetworkByteOrder = 0x10;
constexpr size_t kHeader = 20;

void PutU32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}
void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}
// Reads either byte order, as the sender's flag says; e.g. bytes 01 00 00 00 give 1 when network
// is false and 16777216 when true.
uint32_t GetU32(const std::string& in, size_t at, bool network) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t byte = static_cast<unsigned char>(in[at + (network ? i : 3 - i)]);
    v = (v << 8) | byte;
  }
  return v;
}
uint16_t GetU16(const std::string& in, size_t at, bool network) {
  uint16_t a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
  return static_cast<uint16_t>(network ? (a << 8 | b) : (b << 8 | a));
}

}  // namespace

// sun_path must also hold the terminating NUL, hence >=; on any failure listenFd_ stays -1 and
// listening() reports false.
AgentxMaster::AgentxMaster(const std::string& path) : path_(path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket file left at path by an earlier run would make bind fail.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
}

AgentxMaster::~AgentxMaster() {
  Drop();
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(path_.c_str());
  }
}

// Clearing in_ keeps bytes of a dropped session from being read as the start of the next session's
// PDUs.
void AgentxMaster::Drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  in_.clear();
}

bool AgentxMaster::ReadPdu(int timeoutMs, std::string* pdu) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The payload length at header offset 16 is in the sender's byte order; e.g. a header
    // announcing 8 needs 28 bytes in in_ before the PDU is cut out, and bytes past it stay for the
    // next call.
    if (in_.size() >= kHeader) {
      bool network = (static_cast<uint8_t>(in_[2]) & kNetworkByteOrder) != 0;
      size_t size = kHeader + GetU32(in_, 16, network);
      if (in_.size() >= size) {
        *pdu = in_.substr(0, size);
        in_.erase(0, size);
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    in_.append(chunk, static_cast<size_t>(n));
  }
}

void AgentxMaster::Send(uint8_t type, uint32_t transid, uint32_t packetId,
                        const std::string& payload) {
  std::string pdu = {1, static_cast<char>(type), static_cast<char>(kNetworkByteOrder), 0};
  PutU32(&pdu, sessionId_);
  PutU32(&pdu, transid);
  PutU32(&pdu, packetId);
  PutU32(&pdu, static_cast<uint32_t>(payload.size()));
  pdu += payload;
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; a lost
  // PDU shows up as -1 from Request.
  if (fd_ >= 0) (void)!send(fd_, pdu.data(), pdu.size(), MSG_NOSIGNAL);
}

// Every subagent PDU gets a Response without error: sysUpTime 0, error 0, index 0.
void AgentxMaster::Answer(const std::string& pdu) {
  bool network = (static_cast<uint8_t>(pdu[2]) & kNetworkByteOrder) != 0;
  uint8_t type = static_cast<uint8_t>(pdu[1]);
  // Responses are never answered, so the two sides cannot echo each other; a Close is answered
  // before the connection is dropped.
  if (type == kResponse) return;
  if (type == kOpen) sessionId_ = 7;
  std::string payload;
  PutU32(&payload, 0);
  PutU16(&payload, 0);
  PutU16(&payload, 0);
  // The request's transaction and packet ids are echoed so the subagent can match this Response to
  // what it sent.
  Send(kResponse, GetU32(pdu, 8, network), GetU32(pdu, 12, network), payload);
  if (type == kClose) Drop();
}

bool AgentxMaster::AcceptSubagent(int seconds) {
  Drop();
  pollfd p{listenFd_, POLLIN, 0};
  if (listenFd_ < 0 || poll(&p, 1, seconds * 1000) != 1) return false;
  fd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd_ < 0) return false;
  std::string pdu;
  if (!ReadPdu(seconds * 1000, &pdu) || static_cast<uint8_t>(pdu[1]) != kOpen) return false;
  Answer(pdu);
  // The registrations follow the Open back to back; quiet for 300 ms means they are done.
  while (ReadPdu(300, &pdu)) Answer(pdu);
  // fd_ is -1 here when a Close came among the registrations.
  return fd_ >= 0;
}

int AgentxMaster::Request(uint8_t type, uint32_t transid, const std::string& payload) {
  // Packet ids start at 1001 and grow by one per request, so a late Response to an earlier request
  // does not match and is passed to Answer, which ignores it.
  uint32_t packetId = ++nextPacket_;
  Send(type, transid, packetId, payload);
  std::string pdu;
  while (ReadPdu(5000, &pdu)) {
    bool network = (static_cast<uint8_t>(pdu[2]) & kNetworkByteOrder) != 0;
    if (static_cast<uint8_t>(pdu[1]) == kResponse && GetU32(pdu, 12, network) == packetId) {
      // The error status follows the 4-byte sysUpTime in the Response payload; a payload shorter
      // than 8 bytes gives -1.
      return pdu.size() >= kHeader + 8 ? GetU16(pdu, kHeader + 4, network) : -1;
    }
    Answer(pdu);  // a ping or the like in between
  }
  return -1;
}

int AgentxMaster::TestSet(uint32_t transid, const std::vector<Binding>& bindings) {
  std::string payload;
  for (const Binding& b : bindings) {
    PutU16(&payload, 4);  // OCTET STRING
    PutU16(&payload, 0);
    // The name is written as an object identifier with its sub-id count, prefix 0, include 0 and a
    // reserved byte, then each sub-id.
    payload += {static_cast<char>(b.name.size()), 0, 0, 0};  // n_subid, no prefix, not include
    for (uint32_t id : b.name) PutU32(&payload, id);
    PutU32(&payload, static_cast<uint32_t>(b.octets.size()));
    payload += b.octets;
    // Values are padded to a multiple of 4 bytes; e.g. 5 octets get (4 - 5 % 4) % 4 = 3 zero
    // bytes, and 8 octets get none.
    payload.append((4 - b.octets.size() % 4) % 4, '\0');
  }
  return Request(kTestSet, transid, payload);
}

int AgentxMaster::CommitSet(uint32_t transid) {
  return Request(kCommitSet, transid, "");
}

int AgentxMaster::CleanupSet(uint32_t transid) {
  return Request(kCleanupSet, transid, "");
}

}  // namespace kxtest
