// The SNMP front of kxagent: net-snmp's agent, embedded as a master agent on its own transports
// or attached as an AgentX subagent to the machine's snmpd, answering from the runtime MIB
// (kxrt::CurrentMib()) with one handler per table and scalar group. It is an EventLoop source:
// every net-snmp call runs on the loop's thread, like every console line. See docs/snmp.md.

#ifndef KXSNMP_SNMP_AGENT_H_
#define KXSNMP_SNMP_AGENT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "access_guard.h"
#include "access_tables.h"
#include "engine_state.h"
#include "event_loop.h"
#include "mib_bridge.h"
#include "snmp_settings.h"

namespace kxsnmp {

class SnmpAgent : public kxagent::EventLoop::Source {
 public:
  SnmpAgent() = default;
  // Shuts net-snmp down (closing its transports and the AgentX session).
  ~SnmpAgent() override;
  // net-snmp keeps its state in globals: one agent per process.
  SnmpAgent(const SnmpAgent&) = delete;
  SnmpAgent& operator=(const SnmpAgent&) = delete;

  // The agent's SNMP access tables, whose active rows add to the settings' access from Start
  // on. Call before Start; without it, access comes from the settings alone.
  void SetAccessTables(std::unique_ptr<AccessTables> tables) { tables_ = std::move(tables); }

  // Starts the engine, opens the transports (printing one line per transport to out:
  // "SNMP listening on udp:127.0.0.1:40123") or connects to the AgentX master ("SNMP AgentX
  // subagent of SOCKET"), sets up access and registers one handler per subtree. Returns false
  // with one line in *error, having shut net-snmp down again. Call once.
  bool Start(const SnmpSettings& settings, const std::vector<Subtree>& subtrees, FILE* out,
             std::string* error);

  // Replaces the views, communities, SNMPv3 users and notification receivers of a running
  // master agent with those of settings and of the access tables' rows, between two requests;
  // transports, engine and handlers stay. A subagent takes its access from its master, so
  // nothing changes there. Call after Start succeeded. A change to the tables' rows reloads
  // by itself before the next request.
  void ReloadAccess(const SnmpSettings& settings);

  void Prepare(std::vector<pollfd>* fds, int* timeoutMs) override;
  void Dispatch(const pollfd* fds, size_t count) override;

 private:
  bool started_ = false;
  bool subagent_ = false;
  std::vector<uint8_t> engineId_;       // of the master agent
  std::vector<std::string> userNames_;  // the SNMPv3 users in force
  std::vector<Subtree> subtrees_;       // the handlers point into this; never resized after Start
  kxrt::Oid agentNode_;
  SnmpSettings settings_;  // in force: the guard reads it
  std::unique_ptr<AccessTables> tables_;
  // Installed as the current MIB from Start on; the runtime MIB it wraps comes back at the end.
  std::unique_ptr<AccessGuard> guard_;
  bool subagentNoticeGiven_ = false;

  // The configuration lines of the access and notifications in force (settings and rows);
  // notes the secrets to mask and the users to remove at the next reload.
  std::vector<std::string> ConfigLines(const EngineState& engine);
  void ApplyTableChanges();
};

}  // namespace kxsnmp

#endif  // KXSNMP_SNMP_AGENT_H_
