// Fuzz target: bytes as they would arrive in a UDP datagram for the SNMP agent. net-snmp's
// v1/v2c message and PDU parsers read them; a PDU that parses is then served by the SNMP
// front's handler logic (snmp/mib_bridge.h) against the built-in example MIB: GET and GETNEXT
// for every binding, and a set of all bindings inside a MIB transaction that is rolled back, so
// every input starts from the same MIB. Checks that nothing crashes, leaks or reads out of
// bounds, and that a rolled-back set leaves the MIB as it was.

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "definitions.h"
#include "kxrt/mib.h"
#include "mib_bridge.h"
#include "mib_tables.h"
#include "snmp_values.h"
#include "subtrees.h"

namespace {

struct Fixture {
  kxagent::Definitions defs;
  kxrt::MemoryMib mib;
  std::vector<kxsnmp::Subtree> subtrees;

  Fixture() {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    setenv("MIBS", "", 1);
    snmp_disable_log();
    std::string error;
    if (!kxagent::ParseDefinitions(kxagent::BuiltinDefinitionsText(), "built-in", &defs, &error) ||
        !kxagent::RegisterTables(defs, &mib, &error)) {
      std::abort();
    }
    kxrt::SetCurrentMib(&mib);
    subtrees = kxsnmp::SubtreesOf(defs);
    // A few rows so that reads and sets meet existing instances too.
    // A tunnel needs its name before it can become active.
    SetText("1.3.6.1.4.1.99999.2.1.1.6.1", 'i', "5");
    SetText("1.3.6.1.4.1.99999.2.1.1.1.1", 's', "tun1");
    SetText("1.3.6.1.4.1.99999.2.1.1.6.1", 'i', "1");
    SetText("1.3.6.1.4.1.99999.2.2.1.3.1.1", 'u', "7");
    SetText("1.3.6.1.4.1.99999.1.1.5.3", 'i', "2");
  }

  void SetText(const char* name, char letter, const char* text) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    int status = 0;
    if (KXObjidSetStr(&vb.name, name) == 0 || KXAsnValueScan(letter, text, &vb.value) == 0 ||
        mib.Set(&vb, &status) != 1 || status != 0) {
      std::abort();
    }
    KXVarBindFree(&vb);
  }

  const kxsnmp::Subtree* Under(const KX_OBJID_T& name) const {
    for (const kxsnmp::Subtree& s : subtrees) {
      if (name.count >= s.prefix.size() && std::equal(s.prefix.begin(), s.prefix.end(), name.ids)) {
        return &s;
      }
    }
    return nullptr;
  }

  // Every instance in walk order, to compare MIB states.
  std::string Dump() {
    std::string out;
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    KXObjidSetStr(&vb.name, "1.3");
    char text[2048];
    while (mib.GetNext(&vb) == 1 && vb.value.type != KX_ASN_END_OF_MIB_VIEW) {
      KXObjidToStr(&vb.name, text, sizeof text);
      out += text;
      KXAsnValueSprint(&vb.value, text, sizeof text);
      out += text;
      out += '\n';
    }
    KXVarBindFree(&vb);
    return out;
  }
};

void Serve(Fixture& f, netsnmp_pdu* pdu) {
  std::vector<KX_VARBIND_T> vbs;
  for (netsnmp_variable_list* var = pdu->variables; var != nullptr; var = var->next_variable) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    if (!kxsnmp::ToKx(*var, &vb)) {
      KXVarBindFree(&vb);
      continue;
    }
    // Reads of the binding's name, and their answers converted back as the agent would.
    KX_VARBIND_T read;
    KXVarBindInit(&read);
    KXObjidCopy(&read.name, &vb.name);
    kxsnmp::ReadInstance(f.mib, &read);
    kxsnmp::FromKx(read, false, var);
    for (const kxsnmp::Subtree& subtree : f.subtrees) {
      KXObjidCopy(&read.name, &vb.name);
      if (kxsnmp::ReadNextInstance(f.mib, subtree, true, &read)) {
        kxsnmp::FromKx(read, true, var);
        break;
      }
    }
    KXVarBindFree(&read);
    f.mib.CheckSet(vb);
    vbs.push_back(vb);
  }

  // The set of all bindings, inside a transaction that is rolled back.
  const std::string before = f.Dump();
  if (!f.mib.BeginTransaction()) std::abort();
  std::vector<kxsnmp::SetBinding> bindings;
  for (const KX_VARBIND_T& vb : vbs) {
    const kxsnmp::Subtree* subtree = kxsnmp::FindSubtree(f.subtrees, vb.name);
    if (subtree != nullptr) bindings.push_back({&vb, subtree, 0});
  }
  kxsnmp::ApplyBindings(f.mib, &bindings);
  f.mib.RollbackTransaction();
  if (f.Dump() != before) std::abort();  // a rollback must restore every row
  for (KX_VARBIND_T& vb : vbs) KXVarBindFree(&vb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture;
  std::vector<u_char> message(data, data + size);
  size_t length = message.size();
  u_char community[256];
  size_t communityLength = sizeof community;
  long version = 0;
  u_char* rest = snmp_comstr_parse(message.data(), &length, community, &communityLength, &version);
  if (rest == nullptr) return 0;
  netsnmp_pdu* pdu = snmp_pdu_create(0);
  if (pdu == nullptr) return 0;
  pdu->version = version;
  if (snmp_pdu_parse(pdu, rest, &length) == 0) Serve(*fixture, pdu);
  snmp_free_pdu(pdu);
  return 0;
}
