#include "snmp_agent.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ber_check.h"
#include "engine_state.h"
#include "kxrt/log.h"
#include "notifications.h"
#include "set_actor.h"
#include "snmp_values.h"
#include "standard_groups.h"

// Declared by net-snmp's vacm_conf.h, which the Debian package does not install.
extern "C" void init_vacm_conf(void);

namespace kxsnmp {
namespace {

constexpr const char kAppName[] = "kxagent";

// Texts that must never reach the log: communities and pass phrases.
std::vector<std::string> g_secrets;

std::string Scrub(std::string text) {
  for (const std::string& secret : g_secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

// net-snmp's own messages go to the agent's log, at the matching level, secrets masked.
int LogFromNetSnmp(int /*major*/, int /*minor*/, void* serverArg, void* /*clientArg*/) {
  const auto* message = static_cast<const snmp_log_message*>(serverArg);
  if (message == nullptr || message->msg == nullptr) return 0;
  int level = message->priority <= LOG_ERR       ? 0
              : message->priority <= LOG_WARNING ? 1
              : message->priority <= LOG_NOTICE  ? 2
                                                 : 4;  // a line per request at LOG_INFO
  std::string text = Scrub(message->msg);
  // net-snmp's advice when no access is configured names its own configuration files and
  // snmpconf, which the agent never reads; Start says what to set instead.
  if (text.find("Config search path") != std::string::npos ||
      text.find("snmpconf") != std::string::npos) {
    return 0;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty()) kxrt::Log(level, "snmp: " + text + "\n");
  return 0;
}

// The receive functions of our transports, which CheckedRecv wraps.
std::vector<std::pair<netsnmp_transport*, int (*)(netsnmp_transport*, void*, int, void**, int*)>>
    g_receivers;

// A transport's receive function, with the requests that net-snmp would misread dropped before
// it parses them (as if they had not arrived; the manager sees a time-out).
int CheckedRecv(netsnmp_transport* transport, void* buffer, int size, void** opaque, int* olength) {
  for (const auto& [owner, recv] : g_receivers) {
    if (owner != transport) continue;
    int length = recv(transport, buffer, size, opaque, olength);
    std::string why;
    if (length > 0 && !SnmpMessageReadsAsSent(static_cast<const uint8_t*>(buffer),
                                              static_cast<size_t>(length), &why)) {
      kxrt::Log(2, "snmp: dropped a request with " + why + "\n");
      return -1;  // net-snmp frees *opaque and goes on
    }
    return length;
  }
  return -1;
}

// The set under way. Its MIB transaction is open from RESERVE2 until COMMIT, FREE or UNDO of
// the same transaction, and no longer: a set whose master session ends first, or that stays
// open longer than the set time-out, is rolled back (a later phase of it then fails). An AgentX
// master sends the phases as separate PDUs, each handled in a fresh agent session, so the set is
// known by its transaction id, which every phase carries. Invariant: g_open.active exactly when
// the runtime MIB is inside a transaction opened here.
struct OpenSet {
  bool active = false;
  long transid = 0;
  std::chrono::steady_clock::time_point deadline;
};
OpenSet g_open;
std::chrono::seconds g_setTimeout{10};

long TransactionOf(const netsnmp_agent_request_info* reqinfo) {
  return reqinfo->asp != nullptr && reqinfo->asp->pdu != nullptr ? reqinfo->asp->pdu->transid : 0;
}

bool IsOpenSet(const netsnmp_agent_request_info* reqinfo) {
  return g_open.active && g_open.transid == TransactionOf(reqinfo);
}

void EndTransaction(kxrt::Mib& mib, bool commit) {
  if (mib.InTransaction()) {
    if (commit) {
      mib.CommitTransaction();
    } else {
      mib.RollbackTransaction();
    }
  }
  g_open.active = false;
}

// Rolls back a set that can no longer end by its own phases; why goes to the log.
void AbandonOpenSet(const std::string& why) {
  if (!g_open.active) return;
  kxrt::Log(1, "snmp: rolled back the set of transaction " + std::to_string(g_open.transid) + ": " +
                   why + "\n");
  EndTransaction(kxrt::CurrentMib(), false);
}

// net-snmp's notice that the AgentX session to the master is gone (the master closed it, died
// or stopped answering pings): no phase of a set under way can arrive any more.
int OnMasterSessionEnd(int /*major*/, int /*minor*/, void* /*serverArg*/, void* /*clientArg*/) {
  AbandonOpenSet("the session to the AgentX master ended");
  return 0;
}

void AnswerGet(kxrt::Mib& mib, const Subtree& subtree, int mode, netsnmp_request_info* requests) {
  // One binding serves every varbind of the call: ToKx replaces its contents and keeps its
  // name's buffer.
  KX_VARBIND_T vb;
  KXVarBindInit(&vb);
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    if (!ToKx(*r->requestvb, &vb)) {
      netsnmp_request_set_error(r, SNMP_ERR_GENERR);
    } else if (mode == MODE_GET) {
      ReadInstance(mib, &vb);
      if (!FromKx(vb, false, r->requestvb)) netsnmp_request_set_error(r, SNMP_ERR_GENERR);
    } else if (ReadNextInstance(mib, subtree, r->inclusive != 0, &vb)) {
      if (!FromKx(vb, true, r->requestvb)) netsnmp_request_set_error(r, SNMP_ERR_GENERR);
    }
    // A GETNEXT that found nothing here leaves the binding alone: the agent goes on to the
    // next registered subtree.
  }
  KXVarBindFree(&vb);
}

// RESERVE1: every binding against the registration alone; nothing changes.
void CheckSets(kxrt::Mib& mib, netsnmp_agent_request_info* reqinfo,
               netsnmp_request_info* requests) {
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    int status = ToKx(*r->requestvb, &vb) ? mib.CheckSet(vb) : SNMP_ERR_WRONGVALUE;
    KXVarBindFree(&vb);
    if (status != SNMP_ERR_NOERROR) {
      netsnmp_set_request_error(reqinfo, r, status);
      return;
    }
  }
}

// Every subtree the handlers serve (SnmpAgent::subtrees_).
const std::vector<Subtree>* g_subtrees = nullptr;

// RESERVE2: the first handler that net-snmp calls for a request applies the whole request (all
// subtrees' bindings, from the agent session) inside a MIB transaction, in the order row
// creation needs; the transaction stays open until COMMIT makes it final or FREE/UNDO rolls it
// back. Handled whole, a request may create a parent row and its child rows in any order.
void TrySets(kxrt::Mib& mib, netsnmp_agent_request_info* reqinfo) {
  if (IsOpenSet(reqinfo)) return;  // applied by the first handler already
  // A master runs one set at a time: an older one still open was abandoned by it.
  AbandonOpenSet("the master started another set");
  mib.BeginTransaction();
  g_open.active = true;
  g_open.transid = TransactionOf(reqinfo);
  g_open.deadline = std::chrono::steady_clock::now() + g_setTimeout;

  netsnmp_agent_session* asp = reqinfo->asp;
  std::vector<netsnmp_request_info*> owners;
  std::vector<KX_VARBIND_T> vbs;
  vbs.reserve(asp->vbcount > 0 ? asp->vbcount : 0);
  bool converted = true;
  for (int i = 0; i < asp->vbcount && converted; ++i) {
    netsnmp_request_info* r = &asp->requests[i];
    if (r->requestvb == nullptr) continue;
    vbs.emplace_back();
    KXVarBindInit(&vbs.back());
    owners.push_back(r);
    converted = ToKx(*r->requestvb, &vbs.back());
  }
  if (!converted) {
    netsnmp_set_request_error(reqinfo, owners.back(), SNMP_ERR_GENERR);
  } else {
    std::vector<SetBinding> bindings;
    std::vector<netsnmp_request_info*> bound;
    for (size_t i = 0; i < vbs.size(); ++i) {
      const Subtree* subtree = FindSubtree(*g_subtrees, vbs[i].name);
      if (subtree == nullptr) continue;  // another registration's: not ours to apply
      bindings.push_back({&vbs[i], subtree, SNMP_ERR_NOERROR});
      bound.push_back(owners[i]);
    }
    int failed = ApplyBindings(mib, &bindings);
    if (failed >= 0) netsnmp_set_request_error(reqinfo, bound[failed], bindings[failed].status);
  }
  for (KX_VARBIND_T& vb : vbs) KXVarBindFree(&vb);
}

int HandleMib(netsnmp_mib_handler* handler, netsnmp_handler_registration* /*reginfo*/,
              netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  const Subtree& subtree = *static_cast<const Subtree*>(handler->myvoid);
  kxrt::Mib& mib = kxrt::CurrentMib();
  switch (reqinfo->mode) {
    case MODE_GET:
    case MODE_GETNEXT:
      AnswerGet(mib, subtree, reqinfo->mode, requests);
      break;
    case MODE_SET_RESERVE1:
      CheckSets(mib, reqinfo, requests);
      break;
    case MODE_SET_RESERVE2:
      TrySets(mib, reqinfo);
      break;
    case MODE_SET_ACTION:
      // Applied in RESERVE2 already, unless the set was rolled back since: then it must not be
      // reported as done.
      if (!IsOpenSet(reqinfo)) netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_COMMITFAILED);
      break;
    case MODE_SET_COMMIT:
      if (IsOpenSet(reqinfo)) {
        // The set's changes reach the set hook now: they are the manager's.
        kxagent::ActorScope scope(SetActor(*reqinfo));
        EndTransaction(mib, true);
      }
      break;
    case MODE_SET_FREE:
    case MODE_SET_UNDO:
      if (IsOpenSet(reqinfo)) EndTransaction(mib, false);
      break;
    default:
      break;
  }
  return SNMP_ERR_NOERROR;
}

bool RegisterSubtree(const Subtree& subtree, std::string* error) {
  std::vector<oid> root(subtree.prefix.begin(), subtree.prefix.end());
  netsnmp_mib_handler* handler = netsnmp_create_handler("kxagent", HandleMib);
  if (handler == nullptr) {
    *error = "cannot create the SNMP handler of " + subtree.name;
    return false;
  }
  handler->myvoid = const_cast<Subtree*>(&subtree);
  netsnmp_handler_registration* reg = netsnmp_handler_registration_create(
      subtree.name.c_str(), handler, root.data(), root.size(), HANDLER_CAN_RWRITE);
  if (reg == nullptr || netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
    *error = "cannot register " + subtree.name + " with the SNMP agent";
    return false;
  }
  return true;
}

// "udp:127.0.0.1:40123" or "udp6:[::1]:40123" for the socket the transport bound.
std::string BoundEndpoint(const netsnmp_transport& transport, const std::string& spec) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (getsockname(transport.sock, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return spec;
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return "udp:" + std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "udp6:[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return spec;
}

}  // namespace

SnmpAgent::~SnmpAgent() {
  if (guard_ && &kxrt::CurrentMib() == guard_.get()) kxrt::SetCurrentMib(&guard_->inner());
  if (!started_) return;
  EndTransaction(kxrt::CurrentMib(), false);
  StopNotifications();
  snmp_shutdown(kAppName);
  shutdown_agent();
  g_secrets.clear();
  g_subtrees = nullptr;
  g_receivers.clear();
}

bool SnmpAgent::Start(const SnmpSettings& settings, const std::vector<Subtree>& subtrees, FILE* out,
                      std::string* error) {
  const bool subagent = !settings.agentxSocket.empty();
  EngineState engine;
  if (!subagent &&
      !AdvanceEngineState(kxagent::RealFileSystem(), settings.stateFile, &engine, error)) {
    return false;
  }

  settings_ = settings;
  if (!tables_) tables_ = std::make_unique<AccessTables>(kxagent::Definitions{});
  guard_ = std::make_unique<AccessGuard>(kxrt::CurrentMib(), *tables_, &settings_, !subagent);
  kxrt::SetCurrentMib(guard_.get());
  std::vector<AccessRowProblem> ignored;
  const AccessModel startModel = guard_->Model(&ignored);
  g_secrets = SecretsOf(startModel);
  // net-snmp must not load the system's MIB files nor read or write configuration and
  // persistent state of its own: everything comes from our settings.
  setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
  // Alarms run from the event loop, never from a signal.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  snmp_disable_log();
  snmp_enable_calllog();
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LogFromNetSnmp, nullptr);

  if (subagent) {
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                          settings.agentxSocket.c_str());
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       settings.agentxPingSeconds);
  }
  init_agent(kAppName);
  InitStandardGroups(subagent);
  if (subagent) {
    // Again: starting the agent puts back the default interval (15 s).
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       settings.agentxPingSeconds);
  }
  const kxrt::Oid agentNode = AgentNode(subtrees);
  agentNode_ = agentNode;
  if (!subagent && startModel.communities.empty() && startModel.users.empty()) {
    kxrt::Log(1,
              "snmp: no SNMP access is set: every request will be refused (set "
              "SnmpReadCommunity, SnmpWriteCommunity or SnmpUsers in [agent] of the settings, "
              "or make a row of the communities or users table)\n");
  }
  if (!subagent) {
    init_vacm_conf();
    for (const std::string& line : ConfigLines(engine)) {
      std::vector<char> buffer(line.begin(), line.end());
      buffer.push_back('\0');
      netsnmp_config_remember(buffer.data());
    }
  }
  init_snmp(kAppName);
  started_ = true;
  subagent_ = subagent;
  engineId_ = engine.engineId;

  if (!subagent) {
    if (set_exact_engineID(engine.engineId.data(), engine.engineId.size()) != SNMPERR_SUCCESS) {
      *error = "cannot set the SNMP engine ID";
      return false;
    }
    // net-snmp counts a start of its own on top of the boots it is given, and its start-up
    // took the engine for new (boots 1): hand it the count before ours, then tell its timing
    // cache, which checks the time window of incoming v3 messages.
    std::string boots = std::to_string(engine.boots - 1);
    engineBoots_conf("engineBoots", &boots[0]);
    set_enginetime(engine.engineId.data(), engine.engineId.size(), snmpv3_local_snmpEngineBoots(),
                   snmpv3_local_snmpEngineTime(), TRUE);
    for (const std::string& spec : settings.endpoints) {
      // net-snmp reports no reason of its own; the errno of its failed bind or socket call
      // says the usual one ("Address already in use"). A spec it cannot parse leaves none.
      errno = 0;
      netsnmp_transport* transport = netsnmp_transport_open_server(kAppName, spec.c_str());
      if (transport == nullptr) {
        int reason = errno;
        *error = "cannot listen for SNMP on '" + spec + "'";
        if (reason != 0) *error += ": " + std::string(std::strerror(reason));
        return false;
      }
      g_receivers.emplace_back(transport, transport->f_recv);
      transport->f_recv = CheckedRecv;
      if (netsnmp_register_agent_nsap(transport) == 0) {
        *error = "cannot serve SNMP on '" + spec + "'";
        return false;
      }
      std::string bound = BoundEndpoint(*transport, spec);
      std::fprintf(out, "SNMP listening on %s\n", bound.c_str());
    }
    for (const SnmpUser& user : startModel.users) {
      if (usm_get_user(engine.engineId.data(), engine.engineId.size(),
                       const_cast<char*>(user.name.c_str())) == nullptr) {
        *error = "cannot create the SNMPv3 user " + user.name;
        return false;
      }
    }
    kxrt::Log(3, "snmp: engine ID 0x" + Hex(engine.engineId) + ", boots " +
                     std::to_string(engine.boots) + "\n");
  } else {
    std::fprintf(out, "SNMP AgentX subagent of %s\n", settings.agentxSocket.c_str());
  }
  std::fflush(out);

  g_setTimeout = std::chrono::seconds(settings.setTimeoutSeconds);
  if (subagent) {
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, OnMasterSessionEnd,
                           nullptr);
  }
  subtrees_ = subtrees;
  g_subtrees = &subtrees_;
  for (const Subtree& subtree : subtrees_) {
    if (!RegisterSubtree(subtree, error)) return false;
  }
  RegisterAgentModule(agentNode);
  // The agent serves from now on: the receivers hear it (a subagent's master speaks for the
  // engine it belongs to).
  if (!subagent) {
    std::vector<oid> enterprise(agentNode.begin(), agentNode.end());
    send_enterprise_trap_vars(SNMP_TRAP_COLDSTART, 0, enterprise.data(),
                              static_cast<int>(enterprise.size()), nullptr);
  }
  return true;
}

std::vector<std::string> SnmpAgent::ConfigLines(const EngineState& engine) {
  std::vector<AccessRowProblem> problems;
  AccessModel model = guard_->Model(&problems);
  for (const AccessRowProblem& p : problems) {
    kxrt::Log(1, "snmp: " + p.command + " index=" + std::to_string(p.index) +
                     " has no effect: " + p.reason + "\n");
  }
  g_secrets = SecretsOf(model);
  userNames_.clear();
  for (const SnmpUser& user : model.users) userNames_.push_back(user.name);
  std::vector<std::string> lines = AccessLines(model, Hex(engine.engineId));
  for (std::string& line : SystemGroupLines(settings_, agentNode_)) lines.push_back(line);
  for (std::string& line : NotificationLines(model)) lines.push_back(line);
  return lines;
}

void SnmpAgent::ReloadAccess(const SnmpSettings& settings) {
  if (!started_ || subagent_) return;
  if (&settings != &settings_) settings_ = settings;
  // Users are not freed with the configuration (createUser has no free function): the old
  // ones go first, so that a removed user or a changed pass phrase takes effect.
  for (const std::string& name : userNames_) {
    usmUser* user =
        usm_get_user(engineId_.data(), engineId_.size(), const_cast<char*>(name.c_str()));
    if (user != nullptr) usm_free_user(usm_remove_user(user));
  }
  EngineState engine;
  engine.engineId = engineId_;
  // Every line again: update_config frees what all of them set (views, communities, trap
  // sessions, the system group's texts) before it runs the remembered ones.
  for (const std::string& line : ConfigLines(engine)) {
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    netsnmp_config_remember(buffer.data());
  }
  // net-snmp reads no file of its own (DONT_READ_CONFIGS).
  update_config();
  kxrt::Log(3, "snmp: access reloaded\n");
}

// A change to the access tables' rows takes effect before the next request is read.
void SnmpAgent::ApplyTableChanges() {
  if (!guard_ || !guard_->TakeChanged()) return;
  if (subagent_) {
    if (!subagentNoticeGiven_) {
      kxrt::Log(2,
                "snmp: the SNMP access tables are kept but change nothing in an AgentX "
                "subagent: its master's access control applies\n");
    }
    subagentNoticeGiven_ = true;
    return;
  }
  ReloadAccess(settings_);
}

void SnmpAgent::Prepare(std::vector<pollfd>* fds, int* timeoutMs) {
  ApplyTableChanges();
  int count = 0;
  fd_set readable;
  FD_ZERO(&readable);
  timeval timeout{};
  int block = 1;
  snmp_select_info(&count, &readable, &timeout, &block);
  for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd) {
    if (FD_ISSET(fd, &readable)) fds->push_back({fd, POLLIN, 0});
  }
  long wait = -1;
  if (block == 0) wait = timeout.tv_sec * 1000L + (timeout.tv_usec + 999) / 1000;
  // Alarms (the AgentX pings and reconnections) run from Dispatch; the call returns the next
  // alarm's id, 0 when none is set.
  timeval alarm{};
  if (get_next_alarm_delay_time(&alarm) != 0) {
    long alarmWait = alarm.tv_sec * 1000L + (alarm.tv_usec + 999) / 1000;
    if (wait < 0 || alarmWait < wait) wait = alarmWait;
  }
  if (g_open.active) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    g_open.deadline - std::chrono::steady_clock::now())
                    .count();
    long setWait = left < 0 ? 0 : static_cast<long>(left) + 1;
    if (wait < 0 || setWait < wait) wait = setWait;
  }
  if (wait >= 0) *timeoutMs = static_cast<int>(wait > 60000 ? 60000 : wait);
}

void SnmpAgent::Dispatch(const pollfd* fds, size_t count) {
  fd_set readable;
  FD_ZERO(&readable);
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents != 0 && fds[i].fd < FD_SETSIZE) {
      FD_SET(fds[i].fd, &readable);
      any = true;
    }
  }
  if (any) {
    snmp_read(&readable);
  } else {
    snmp_timeout();
  }
  run_alarms();
  netsnmp_check_outstanding_agent_requests();
  if (g_open.active && std::chrono::steady_clock::now() >= g_open.deadline) {
    AbandonOpenSet("its master did not end it within " + std::to_string(g_setTimeout.count()) +
                   " s");
  }
}

}  // namespace kxsnmp
