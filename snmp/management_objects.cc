/*
 * Serves the configuration management objects under one registered node through a single net-snmp
 * handler. There are scalars for a save comment, the save and rollback triggers, the last outcome
 * and its message, the saved flag and the last change time, plus a read-only history table. Reads
 * rebuild every instance from the shared State and its hooks on each request. A set is checked at
 * RESERVE1 and noted in State::pending at ACTION. At COMMIT the save or rollback hook runs only if
 * the note matches the request's transaction. FREE and UNDO drop the note.
 */
#include "management_objects.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <utility>

#include "actor.h"
#include "kxrt/log.h"

namespace kxsnmp {
namespace {

// Sub-identifiers under the management node (agent/mib_module_management.cc).
enum Column : oid {
  kSaveComment = 1,
  kSave = 2,
  kRollback = 3,
  kResult = 4,
  kMessage = 5,
  kSaved = 6,
  kLastChange = 7,
  // The history table's entry is .8.1, and its instances are .8.1.column.version.
  kHistoryTable = 8,
};
enum HistoryColumn : oid { kHistoryTime = 2, kHistoryActor = 3, kHistoryComment = 4 };
// Served by the result object: 1 before any action, then 2 or 3 after each save or rollback.
enum Result : long { kNone = 1, kSuccess = 2, kFailure = 3 };
// The save object always reads as kIdle; writing kDoSave asks for a save.
constexpr long kIdle = 1, kDoSave = 2;
// Longer texts are cut when served, and a longer comment in a set is refused with wrongLength.
constexpr size_t kMaxText = 255;  // DisplayString

// One served value: number is used for INTEGER and UNSIGNED, octets for OCTET STRING.
struct Instance {
  std::vector<oid> name;
  u_char type = ASN_INTEGER;
  long number = 0;
  std::string octets;
};

// What a set request asks for, kept from ACTION to COMMIT.
struct Pending {
  bool active = false;
  // Ties the note to one request, so a COMMIT for another request does not act on it.
  long transid = 0;
  bool hasComment = false;
  std::string comment;
  bool save = false;
  int rollback = 0;  // 0: none
};

// The handler's only state, reached through S(). comment lasts across requests until a save
// succeeds.
struct State {
  std::vector<oid> node;
  ManagementHooks hooks;
  std::string comment;  // for the next save
  // The version last asked for, served as the rollback object; 0 until a rollback is asked.
  unsigned long rollbackAsked = 0;
  Result result = kNone;
  std::string message;
  Pending pending;
};

State& S() {
  static State state;
  return state;
}

std::string Cut(const std::string& text) {
  return text.size() > kMaxText ? text.substr(0, kMaxText) : text;
}

Instance Scalar(oid column, u_char type, long number, const std::string& octets = "") {
  Instance i;
  i.name = S().node;
  // A scalar's instance is node.column.0.
  i.name.insert(i.name.end(), {column, 0});
  i.type = type;
  i.number = number;
  i.octets = octets;
  return i;
}

// Every instance, in OID order.
std::vector<Instance> Instances() {
  State& s = S();
  std::vector<Instance> all;
  all.push_back(Scalar(kSaveComment, ASN_OCTET_STR, 0, s.comment));
  all.push_back(Scalar(kSave, ASN_INTEGER, kIdle));
  all.push_back(Scalar(kRollback, ASN_UNSIGNED, static_cast<long>(s.rollbackAsked)));
  all.push_back(Scalar(kResult, ASN_INTEGER, s.result));
  all.push_back(Scalar(kMessage, ASN_OCTET_STR, 0, Cut(s.message)));
  // 2 when no saved hook is set, and 1 only when the hook reports the configuration saved.
  all.push_back(Scalar(kSaved, ASN_INTEGER, s.hooks.saved && s.hooks.saved() ? 1 : 2));
  // Without a lastChange hook the time is 0, which DateAndTime gives as 1970-01-01.
  std::time_t changed = s.hooks.lastChange ? s.hooks.lastChange() : 0;
  all.push_back(Scalar(kLastChange, ASN_OCTET_STR, 0, DateAndTime(changed)));
  kxagent::ConfigHistory history;
  if (s.hooks.history) history = s.hooks.history();
  for (oid column : {kHistoryTime, kHistoryActor, kHistoryComment}) {
    for (const kxagent::SavedVersion& v : history.versions) {
      Instance i;
      i.name = s.node;
      i.name.insert(i.name.end(), {kHistoryTable, 1, column, static_cast<oid>(v.number)});
      i.type = ASN_OCTET_STR;
      const kxagent::SaveRecord& r = v.record;
      i.octets = column == kHistoryTime    ? DateAndTime(static_cast<std::time_t>(r.time))
                 : column == kHistoryActor ? Cut(r.actor.empty() ? "unknown" : r.actor)
                                           : Cut(r.comment);
      all.push_back(i);
    }
  }
  return all;
}

int Compare(const std::vector<oid>& a, const oid* b, size_t length) {
  return snmp_oid_compare(a.data(), a.size(), b, length);
}

// rename writes the instance's name into the binding, which GETNEXT needs because its answer names
// a later instance.
void Fill(const Instance& i, netsnmp_variable_list* vb, bool rename) {
  if (rename) snmp_set_var_objid(vb, i.name.data(), i.name.size());
  if (i.type == ASN_OCTET_STR) {
    snmp_set_var_typed_value(vb, ASN_OCTET_STR, i.octets.data(), i.octets.size());
  } else if (i.type == ASN_UNSIGNED) {
    u_long value = static_cast<u_long>(i.number);
    snmp_set_var_typed_value(vb, ASN_UNSIGNED, &value, sizeof value);
  } else {
    long value = i.number;
    snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof value);
  }
}

void AnswerGet(int mode, netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  std::vector<Instance> all = Instances();
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    // Bindings already answered elsewhere are skipped.
    if (r->processed) continue;
    const netsnmp_variable_list* vb = r->requestvb;
    if (mode == MODE_GET) {
      auto found = std::find_if(all.begin(), all.end(), [&](const Instance& i) {
        return Compare(i.name, vb->name, vb->name_length) == 0;
      });
      if (found == all.end()) {
        // An exact name that is not in the list, such as a version that is not kept, gets
        // noSuchInstance.
        netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
      } else {
        Fill(*found, r->requestvb, false);
      }
      continue;
    }
    for (const Instance& i : all) {
      int order = Compare(i.name, vb->name, vb->name_length);
      // When the request is inclusive an exact match also answers; otherwise only a later name
      // does.
      if (order > 0 || (order == 0 && r->inclusive)) {
        Fill(i, r->requestvb, true);
        break;
      }
    }
    // Nothing after it here: the binding stays, and the agent asks the next subtree.
  }
}

// The column of a scalar instance node.C.0 under the management node, else 0.
oid ScalarColumn(const netsnmp_variable_list& vb) {
  // For example, with node N, the name N.2.0 gives 2. N.8.1.2.5 has the wrong length, and N.2.1
  // ends in a non-zero sub-identifier, so both give 0.
  const std::vector<oid>& node = S().node;
  if (vb.name_length != node.size() + 2 ||
      snmp_oid_compare(vb.name, node.size(), node.data(), node.size()) != 0 ||
      vb.name[node.size() + 1] != 0) {
    return 0;
  }
  return vb.name[node.size()];
}

bool UnderNode(const netsnmp_variable_list& vb) {
  const std::vector<oid>& node = S().node;
  return vb.name_length > node.size() &&
         snmp_oid_compare(vb.name, node.size(), node.data(), node.size()) == 0;
}

// RESERVE1: each binding against the objects' types and ranges, and the request as a whole.
int CheckBinding(const netsnmp_variable_list& vb) {
  // Column 0 means no scalar and falls to the default case. Names under .8 are notWritable; any
  // other name is noCreation.
  switch (ScalarColumn(vb)) {
    case kSaveComment:
      if (vb.type != ASN_OCTET_STR) return SNMP_ERR_WRONGTYPE;
      return vb.val_len <= kMaxText ? SNMP_ERR_NOERROR : SNMP_ERR_WRONGLENGTH;
    case kSave:
      if (vb.type != ASN_INTEGER) return SNMP_ERR_WRONGTYPE;
      return *vb.val.integer == kIdle || *vb.val.integer == kDoSave ? SNMP_ERR_NOERROR
                                                                    : SNMP_ERR_WRONGVALUE;
    case kRollback:
      if (vb.type != ASN_UNSIGNED) return SNMP_ERR_WRONGTYPE;
      // 0 is refused because Pending uses 0 for no rollback. Values above INT_MAX are refused
      // because Pending::rollback and the hook take an int.
      return *vb.val.integer >= 1 && *vb.val.integer <= INT_MAX ? SNMP_ERR_NOERROR
                                                                : SNMP_ERR_WRONGVALUE;
    case kResult:
    case kMessage:
    case kSaved:
    case kLastChange:
      return SNMP_ERR_NOTWRITABLE;
    default:
      return UnderNode(vb) && vb.name[S().node.size()] == kHistoryTable ? SNMP_ERR_NOTWRITABLE
                                                                        : SNMP_ERR_NOCREATION;
  }
}

// 0 when the session or its PDU is absent.
long TransactionOf(const netsnmp_agent_request_info* reqinfo) {
  return reqinfo->asp != nullptr && reqinfo->asp->pdu != nullptr ? reqinfo->asp->pdu->transid : 0;
}

// A save or rollback must be the request's only action: no binding outside these objects, and
// not both at once.
bool RequestIsAlone(const netsnmp_agent_request_info* reqinfo) {
  const netsnmp_agent_session* asp = reqinfo->asp;
  // Without a session there are no other bindings to compare, so the request passes.
  if (asp == nullptr) return true;
  bool save = false, rollback = false;
  for (int i = 0; i < asp->vbcount; ++i) {
    const netsnmp_variable_list* vb = asp->requests[i].requestvb;
    if (vb == nullptr) continue;
    if (!UnderNode(*vb)) return false;
    oid column = ScalarColumn(*vb);
    if (column == kSave && vb->type == ASN_INTEGER && *vb->val.integer == kDoSave) save = true;
    if (column == kRollback) rollback = true;
  }
  return !(save && rollback);
}

void CheckSets(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    int status = CheckBinding(*r->requestvb);
    // A valid binding still fails when the request is not alone. The first error is set on its
    // binding and the loop stops, which fails the whole set.
    if (status == SNMP_ERR_NOERROR && !RequestIsAlone(reqinfo)) {
      status = SNMP_ERR_INCONSISTENTVALUE;
    }
    if (status != SNMP_ERR_NOERROR) {
      netsnmp_set_request_error(reqinfo, r, status);
      return;
    }
  }
}

// ACTION: what the request asks for, carried out at COMMIT.
void NoteSets(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  Pending& p = S().pending;
  // Reset first, so nothing from an earlier request carries over.
  p = Pending{};
  p.active = true;
  p.transid = TransactionOf(reqinfo);
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    const netsnmp_variable_list& vb = *r->requestvb;
    switch (ScalarColumn(vb)) {
      case kSaveComment:
        p.hasComment = true;
        p.comment.assign(reinterpret_cast<const char*>(vb.val.string), vb.val_len);
        break;
      case kSave:
        // Writing kIdle records no save.
        p.save = *vb.val.integer == kDoSave;
        break;
      case kRollback:
        p.rollback = static_cast<int>(*vb.val.integer);
        break;
      default:
        break;
    }
  }
}

// Who sets: an SNMPv3 user by name; a community is a secret and is never named.
kxagent::Actor SnmpActor(const netsnmp_agent_request_info* reqinfo) {
  // For v1 and v2c the name stays empty.
  const netsnmp_pdu* pdu = reqinfo->asp != nullptr ? reqinfo->asp->pdu : nullptr;
  std::string name;
  if (pdu != nullptr && pdu->version == SNMP_VERSION_3 && pdu->securityName != nullptr) {
    name = "user " + std::string(pdu->securityName, pdu->securityNameLen);
  }
  return {kxagent::Actor::Kind::kSnmp, name};
}

// COMMIT: the save or rollback; a refusal fails the request with commitFailed.
void Commit(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  State& s = S();
  // The note is copied and cleared first, so it is used once. A COMMIT without a matching ACTION
  // does nothing.
  Pending p = s.pending;
  s.pending = Pending{};
  if (!p.active || p.transid != TransactionOf(reqinfo)) return;
  // A comment set alone is kept for the next save, and a comment sent with a save is used by that
  // save.
  if (p.hasComment) s.comment = p.comment;
  if (!p.save && p.rollback == 0) return;
  kxagent::ActorScope actor(SnmpActor(reqinfo));
  std::string message;
  bool done;
  if (p.save) {
    // done stays false without a save hook, and the message then says so.
    done = s.hooks.save && s.hooks.save(s.comment, &message);
    if (!s.hooks.save) message = "saving is not available";
    // Only a successful save uses up the comment; after a failure it stays for the next attempt.
    if (done) s.comment.clear();
  } else {
    // Recorded even if the rollback fails, so the object shows the last version asked for.
    s.rollbackAsked = static_cast<unsigned long>(p.rollback);
    done = s.hooks.rollback && s.hooks.rollback(p.rollback, &message);
    if (!s.hooks.rollback) message = "rollback is not available";
  }
  s.result = done ? kSuccess : kFailure;
  s.message = message;
  kxrt::Log(done ? 3 : 1, "snmp: " + std::string(p.save ? "save" : "rollback") + " by " +
                              kxagent::CurrentActor().Describe() + (done ? " done" : " refused") +
                              (message.empty() ? "" : ": " + message) + "\n");
  // commitFailed goes on the first binding, while result and message keep the reason for the
  // manager to read.
  if (!done) netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_COMMITFAILED);
}

// Always returns NOERROR; errors are set on single bindings through netsnmp_set_request_error.
int Handle(netsnmp_mib_handler* /*handler*/, netsnmp_handler_registration* /*reginfo*/,
           netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  switch (reqinfo->mode) {
    case MODE_GET:
    case MODE_GETNEXT:
      AnswerGet(reqinfo->mode, reqinfo, requests);
      break;
    case MODE_SET_RESERVE1:
      CheckSets(reqinfo, requests);
      break;
    case MODE_SET_ACTION:
      NoteSets(reqinfo, requests);
      break;
    case MODE_SET_COMMIT:
      Commit(reqinfo, requests);
      break;
    case MODE_SET_FREE:
    case MODE_SET_UNDO:
      // Dropping the note means a later COMMIT cannot act on a request that was freed or undone.
      S().pending = Pending{};
      break;
    default:
      break;
  }
  return SNMP_ERR_NOERROR;
}

}  // namespace

// Builds an 11-octet DateAndTime in UTC: a two-octet big-endian year, then month, day, hour,
// minute and second, deci-seconds 0, and '+' with a 0:00 offset. For example time 0 gives 07 b2 01
// 01 00 00 00 00 2b 00 00. A time gmtime_r cannot convert yields a zeroed tm: year 1900, month 1,
// day 0.
std::string DateAndTime(std::time_t time) {
  std::tm utc{};
  if (gmtime_r(&time, &utc) == nullptr) utc = std::tm{};
  int year = utc.tm_year + 1900;
  const char octets[] = {static_cast<char>(year >> 8),
                         static_cast<char>(year & 0xff),
                         static_cast<char>(utc.tm_mon + 1),
                         static_cast<char>(utc.tm_mday),
                         static_cast<char>(utc.tm_hour),
                         static_cast<char>(utc.tm_min),
                         static_cast<char>(utc.tm_sec),
                         0,
                         '+',
                         0,
                         0};
  return std::string(octets, sizeof octets);
}

// Replaces only the rollback hook, and may be called after registration. Each COMMIT uses
// whichever hook is set at that moment.
void SetRollbackHook(std::function<bool(int version, std::string* message)> rollback) {
  S().hooks.rollback = std::move(rollback);
}

// Node and hooks are stored before registering, because every handler call reads them from State.
bool RegisterManagementObjects(const kxrt::Oid& node, ManagementHooks hooks, std::string* error) {
  State& s = S();
  s.node.assign(node.begin(), node.end());
  s.hooks = std::move(hooks);
  netsnmp_mib_handler* handler = netsnmp_create_handler("kxagentManagement", Handle);
  netsnmp_handler_registration* reg =
      handler == nullptr
          ? nullptr
          : netsnmp_handler_registration_create("kxagentManagement", handler, s.node.data(),
                                                s.node.size(), HANDLER_CAN_RWRITE);
  if (reg == nullptr || netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
    *error = "cannot register the configuration management objects with the SNMP agent";
    return false;
  }
  return true;
}

}  // namespace kxsnmp
