// Fixture of the host-contract tests. It reaches the host only through the host interface and
// the control functions of host_control.h, so the same tests run against every host.

#ifndef KORVAX_TESTS_CONTRACT_CONTRACT_FIXTURE_H_
#define KORVAX_TESTS_CONTRACT_CONTRACT_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_control.h"
#include "korvax/configurator.h"

namespace korvax {

namespace oids {
inline constexpr char kTbl[] = "1.3.6.1.4.1.4242.1.1";      // RowStatus table with owner
inline constexpr char kSub[] = "1.3.6.1.4.1.4242.2.1";      // child of tbl
inline constexpr char kEnt[] = "1.3.6.1.4.1.4242.3.1";      // EntryStatus table
inline constexpr char kScalars[] = "1.3.6.1.4.1.4242.4";    // scalar group
inline constexpr char kIfTable[] = "1.3.6.1.4.1.4242.5.1";  // indexed table
inline constexpr char kLast[] = "1.3.6.1.4.1.4242.9.1";     // the last table of the MIB
}  // namespace oids

class ContractTest : public ::testing::Test {
 protected:
  ContractTest() {
    hostctl::Start();
    RegisterTables();
    char name[] = "/tmp/korvax-contract-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  ~ContractTest() override {
    configurators_.clear();
    hostctl::Stop();
    std::remove(path_.c_str());
  }

  // tbl: 2 name s, 3 alpha INTEGER, 4 count INTEGER 1..100, 5 owner s, 6 status, 7 nsub
  //      INTEGER, 8 secret s enciphered, 9 addr IpAddress, 10 ident OID, 11 mac s (hex),
  //      12 dotted s (decimal), 13 uns unsigned, 14 ticks TimeTicks.
  // sub (child of tbl): 1 gamma INTEGER, 2 label s.   ent (EntryStatus): 1 descr, 2 owner, 3
  // status. sys (scalars): 1 contact s, 2 level INTEGER 0..10.   iface (indexed): 1 ifname s, 2
  // mtu. last (RowStatus, no owner): 1 status, 2 note s; its note column ends the MIB.
  void RegisterTables() {
    using hostctl::ColumnSpec;
    using hostctl::StatusStyle;
    using hostctl::TableSpec;
    auto col = [](uint32_t n, int32_t type, int32_t lower = 0, int32_t upper = 0) {
      ColumnSpec c;
      c.column = n;
      c.type = type;
      c.lower = lower;
      c.upper = upper;
      return c;
    };
    TableSpec tbl;
    tbl.entry = oids::kTbl;
    tbl.columns = {col(2, KX_ASN_OCTET_STRING),
                   col(3, KX_ASN_INTEGER),
                   col(4, KX_ASN_INTEGER, 1, 100),
                   col(5, KX_ASN_OCTET_STRING),
                   col(6, KX_ASN_INTEGER),
                   col(7, KX_ASN_INTEGER),
                   col(8, KX_ASN_OCTET_STRING, KX_ENCIPHERED_LOWER_BOUND, 64),
                   col(9, KX_ASN_IPADDRESS),
                   col(10, KX_ASN_OBJECT_ID),
                   col(11, KX_ASN_OCTET_STRING),
                   col(12, KX_ASN_OCTET_STRING),
                   col(13, KX_ASN_UNSIGNED),
                   col(14, KX_ASN_TIMETICKS)};
    tbl.statusColumn = 6;
    tbl.style = StatusStyle::kRowStatus;
    ASSERT_TRUE(hostctl::AddTable(tbl));

    TableSpec sub;
    sub.entry = oids::kSub;
    sub.columns = {col(1, KX_ASN_INTEGER), col(2, KX_ASN_OCTET_STRING)};
    sub.indexDepth = 2;
    sub.createOnFirstSet = true;
    sub.parentEntry = oids::kTbl;
    ASSERT_TRUE(hostctl::AddTable(sub));

    TableSpec ent;
    ent.entry = oids::kEnt;
    ent.columns = {col(1, KX_ASN_OCTET_STRING), col(2, KX_ASN_OCTET_STRING),
                   col(3, KX_ASN_INTEGER)};
    ent.statusColumn = 3;
    ent.style = StatusStyle::kEntryStatus;
    ASSERT_TRUE(hostctl::AddTable(ent));

    TableSpec sys;
    sys.entry = oids::kScalars;
    sys.scalars = true;
    sys.columns = {col(1, KX_ASN_OCTET_STRING), col(2, KX_ASN_INTEGER, 0, 10)};
    ASSERT_TRUE(hostctl::AddTable(sys));

    TableSpec iface;
    iface.entry = oids::kIfTable;
    iface.columns = {col(1, KX_ASN_OCTET_STRING), col(2, KX_ASN_INTEGER)};
    iface.createOnFirstSet = true;
    ASSERT_TRUE(hostctl::AddTable(iface));

    TableSpec last;
    last.entry = oids::kLast;
    last.columns = {col(1, KX_ASN_INTEGER), col(2, KX_ASN_OCTET_STRING)};
    last.statusColumn = 1;
    last.style = StatusStyle::kRowStatus;
    ASSERT_TRUE(hostctl::AddTable(last));
  }

  IConfigurator* Keep(IConfigurator* c) {
    configurators_.emplace(configurators_.begin(), c);
    return c;
  }

  // The configurators of every table; returns the top-level ones, which a save writes.
  std::vector<IConfigurator*> MakeAll() {
    IConfigurator* tbl = Keep(
        IConfigurator::Create("tbl", "a test table", oids::kTbl, IConfigurator::eRowStatus, 6, 5));
    tbl->AddStrCol(2, "name", "Name");
    tbl->AddIntCol(3, "alpha", "Alpha switch");
    tbl->AddEnum(3, 1, "on");
    tbl->AddEnum(3, 2, "off");
    tbl->AddIntCol(4, "count", "A bounded count");
    tbl->AddStrCol(8, "secret", "Enciphered secret");
    tbl->AddStrCol(9, "addr", "An address");
    tbl->AddStrCol(10, "ident", "An identifier");
    tbl->AddStrCol(11, "mac", "Hex octets");
    tbl->SetStrFmt(11, IConfigurator::eFmtHex);
    tbl->AddStrCol(12, "dotted", "Decimal octets");
    tbl->SetStrFmt(12, IConfigurator::eFmtDecimal);
    tbl->AddUnsCol(13, "uns", "An unsigned");
    tbl->AddUnsCol(14, "ticks", "Time ticks");
    IConfigurator* sub = Keep(IConfigurator::Create("sub", "sub rows", oids::kSub, *tbl));
    sub->AddIntCol(1, "gamma", "Gamma");
    sub->AddStrCol(2, "label", "Label");
    sub->Register();
    tbl->AddChild(*sub, 7);
    tbl->Register();

    IConfigurator* ent = Keep(IConfigurator::Create("ent", "entry status", oids::kEnt,
                                                    IConfigurator::eEntryStatus, 3, 2));
    ent->AddStrCol(1, "descr", "Description");
    ent->Register();
    IConfigurator* sys = Keep(IConfigurator::Create("sys", "scalars", oids::kScalars));
    sys->AddStrCol(1, "contact", "Contact");
    sys->AddIntCol(2, "level", "Level");
    sys->Register();
    IConfigurator* iface = Keep(IConfigurator::Create("iface", "interfaces", oids::kIfTable, 1));
    iface->AddStrCol(1, "ifname", "Interface name");
    iface->AddIntCol(2, "mtu", "MTU");
    iface->Register();
    IConfigurator* last = Keep(
        IConfigurator::Create("last", "last table", oids::kLast, IConfigurator::eRowStatus, 1, 0));
    last->AddStrCol(2, "note", "Note");
    last->Register();
    return {tbl, ent, sys, iface, last};
  }

  static bool Run(const std::string& line) { return hostctl::Execute(line); }
  static std::string Cat(const char* base, const std::string& tail) {
    return std::string(base) + "." + tail;
  }

  // Sets an instance directly from the text of a scan letter; returns the error status, or -1
  // when the set was not processed.
  static int Set(const std::string& oid, char letter, const std::string& text) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    KXObjidSetStr(&vb.name, oid.c_str());
    EXPECT_NE(KXAsnValueScan(letter, text.c_str(), &vb.value), 0) << text;
    int status = 0;
    const int r = KXMibSet(&vb, &status);
    KXVarBindFree(&vb);
    return r == 1 ? status : -1;
  }

  // Octets as "[" lowercase hexadecimal pairs "]".
  static std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "[";
    for (unsigned char b : bytes) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    return text + "]";
  }

  // The value of one binding, exactly, in a host-independent form.
  static std::string ValueText(const KX_ASN_VALUE_T& v) {
    std::string text = std::to_string(v.type) + " ";
    if (v.type == KX_ASN_OCTET_STRING || v.type == KX_ASN_IPADDRESS) {
      text += Hex(std::string(reinterpret_cast<const char*>(v.octets.data), v.octets.length));
    } else if (v.type == KX_ASN_OBJECT_ID) {
      for (uint32_t i = 0; i < v.oid.count; ++i) text += '.' + std::to_string(v.oid.ids[i]);
    } else {
      text += std::to_string(v.integer);
    }
    return text;
  }

  // Reads one instance in the form of ValueText; "" when it cannot be read.
  static std::string Read(const std::string& oid) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    KXObjidSetStr(&vb.name, oid.c_str());
    const std::string text = KXMibGet(&vb) != 0 ? ValueText(vb.value) : "";
    KXVarBindFree(&vb);
    return text;
  }

  // Every instance of the MIB in get-next order with its exact value.
  static std::string MibWalk() {
    std::string text;
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    while (KXMibGetNext(&vb) != 0 && vb.value.type != KX_ASN_END_OF_MIB_VIEW) {
      for (uint32_t i = 0; i < vb.name.count; ++i) text += '.' + std::to_string(vb.name.ids[i]);
      text += " " + ValueText(vb.value) + "\n";
    }
    KXVarBindFree(&vb);
    return text;
  }

  // What the given configurators write, through a real file. Each must succeed unless ok is
  // given, which then receives whether all did.
  std::string Save(const std::vector<IConfigurator*>& topLevel, bool* ok = nullptr) {
    FILE* f = fopen(path_.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (ok != nullptr) *ok = true;
    for (IConfigurator* c : topLevel) {
      const bool written = c->WritePrimitiveState(f);
      if (ok != nullptr)
        *ok = *ok && written;
      else
        EXPECT_TRUE(written);
    }
    fclose(f);
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string path_;
  std::vector<std::unique_ptr<IConfigurator>> configurators_;
};

}  // namespace korvax

#endif  // KORVAX_TESTS_CONTRACT_CONTRACT_FIXTURE_H_
