// A scripted AgentX master (RFC 2741) for tests: it takes a subagent's connection on a Unix
// socket, answers its Open, Register and Ping PDUs, and sends the set phases a test asks for,
// one call at a time, so that a test can stop between two phases (or close the session there)
// as a failing master would. Every wait is bounded.

#ifndef KX_TESTING_AGENTX_MASTER_H_
#define KX_TESTING_AGENTX_MASTER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

class AgentxMaster {
 public:
  // One binding of a set: an OCTET STRING value (all the tests need).
  struct Binding {
    std::vector<uint32_t> name;
    std::string octets;
  };

  // Listens on path; check listening().
  explicit AgentxMaster(const std::string& path);
  ~AgentxMaster();
  AgentxMaster(const AgentxMaster&) = delete;
  AgentxMaster& operator=(const AgentxMaster&) = delete;

  bool listening() const { return listenFd_ >= 0; }

  // Waits up to seconds for a subagent to connect and open a session, and answers its PDUs
  // until it has been quiet for a moment (its registrations done). False on time-out.
  bool AcceptSubagent(int seconds = 20);

  // Each sends one phase of transaction transid and waits for the answer; the AgentX error
  // (0: noAgentXError) or -1 when no answer came.
  int TestSet(uint32_t transid, const std::vector<Binding>& bindings);
  int CommitSet(uint32_t transid);
  int CleanupSet(uint32_t transid);

  // Closes the session's connection without a Close-PDU, as a master that dies does.
  void Drop();

 private:
  bool ReadPdu(int timeoutMs, std::string* pdu);
  void Send(uint8_t type, uint32_t transid, uint32_t packetId, const std::string& payload);
  void Answer(const std::string& pdu);
  int Request(uint8_t type, uint32_t transid, const std::string& payload);

  int listenFd_ = -1;
  int fd_ = -1;
  std::string path_;
  std::string in_;
  uint32_t sessionId_ = 0;
  uint32_t nextPacket_ = 1000;
};

}  // namespace kxtest

#endif  // KX_TESTING_AGENTX_MASTER_H_
