/*
 * Names who made an SNMP set from the request it arrived in. In an AgentX subagent the name is a
 * fixed text. For SNMPv3 it is the security name. For any other version it is the version text,
 * followed by the manager's address when ManagerAddress can read one from the PDU's transport
 * data.
 */
#include "set_actor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace kxsnmp {
namespace {

// The manager's address of a request that came over UDP; empty when the request holds none.
// Every UDP transport's data begins with the remote address.
std::string ManagerAddress(const netsnmp_pdu& pdu) {
  if (pdu.transport_data == nullptr) return "";
  const auto* sa = static_cast<const sockaddr*>(pdu.transport_data);
  const size_t length = static_cast<size_t>(pdu.transport_data_length);
  char text[INET6_ADDRSTRLEN] = "";
  // The family is read only when the data is long enough for that address struct; otherwise text
  // stays empty and the caller leaves out the address.
  if (length >= sizeof(sockaddr_in) && sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (length >= sizeof(sockaddr_in6) && sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

kxagent::Actor SetActor(const netsnmp_agent_request_info& reqinfo) {
  kxagent::Actor actor{kxagent::Actor::Kind::kSnmp, ""};
  if (netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE)) {
    actor.name = "via the AgentX master";
    return actor;
  }
  const netsnmp_pdu* pdu = reqinfo.asp != nullptr ? reqinfo.asp->pdu : nullptr;
  if (pdu == nullptr) return actor;
  if (pdu->version == SNMP_VERSION_3) {
    if (pdu->securityName != nullptr) {
      // The name is copied by its length, not by a terminator; a v3 request with no name keeps the
      // empty name.
      actor.name = "user " + std::string(pdu->securityName, pdu->securityNameLen);
    }
    return actor;
  }
  // Any version that is neither v3 nor v1 is named "v2c".
  actor.name = pdu->version == SNMP_VERSION_1 ? "v1" : "v2c";
  std::string from = ManagerAddress(*pdu);
  if (!from.empty()) actor.name += " from " + from;
  return actor;
}

}  // namespace kxsnmp
