// CConfigurator's construction, destruction, settings and work identifier.

#include <cstring>

#include "configurator/internal.h"

namespace korvax {

// A scalar group gets work index 0 once, in Construct, so its work identifier is complete from the
// start.
CConfigurator::CConfigurator(const char* name, const char* descr, const char* oid) {
  Construct(name, descr, oid, eScalarGroup, nullptr);
}

CConfigurator::CConfigurator(const char* name, const char* descr, const char* oid, int column) {
  m_statusColumn = column;
  // The status column is stored before Construct runs, which reads settings through InitCfg.
  Construct(name, descr, oid, eIndexedTable, nullptr);
}

CConfigurator::CConfigurator(const char* name, const char* descr, const char* oid,
                             IConfigurator& parent) {
  // A child table's index is one position longer than its parent's, as worked out in Construct.
  Construct(name, descr, oid, eChildTable, &parent);
}

CConfigurator::CConfigurator(const char* name, const char* descr, const char* oid, EStatusType type,
                             int statusColumn, int ownerColumn) {
  m_statusType = type;
  m_statusColumn = statusColumn;
  m_ownerColumn = ownerColumn;
  Construct(name, descr, oid, eStatusTable, nullptr);
}

void CConfigurator::Construct(const char* name, const char* descr, const char* oid, ETableKind kind,
                              const IConfigurator* parent) {
  m_tableKind = kind;
  m_name = name;
  // These lines and prefixes are built once from the name, so command texts need no formatting
  // later.
  m_resetLine = m_name + " reset\n";
  m_storePrefix = m_name + " store index=";
  m_createPrefix = m_name + " create index=";
  m_createAndWaitPrefix = m_name + " createAndWait index=";
  m_oidText = oid;
  m_help = std::string("Configure ") + descr + ".";
  KXObjidInit(&m_tableOid);
  // An identifier the host cannot parse leaves the table identifier empty; the configurator
  // then addresses nothing the MIB knows, and every access fails there.
  KXObjidSetStr(&m_tableOid, oid);
  KXObjidInit(&m_workOid);
  KXObjidCopy(&m_workOid, &m_tableOid);
  if (parent != nullptr) m_indexLength = parent->IndexLength() + 1;
  // The work identifier holds the table identifier, one column position, then the index positions.
  // Example: a 10-number table identifier whose parent has index length 1 gives index length 2, so
  // room for 13 numbers.
  KXObjidRealloc(&m_workOid, m_tableOid.count + 1 + m_indexLength);
  if (kind == eScalarGroup) SetWorkIndex(0);
  InitCfg();
}

CConfigurator::~CConfigurator() {
  // The qualified call makes it explicit that this class's own version runs during destruction.
  CConfigurator::ClearEntries();
  for (SEntry& entry : m_spareEntries) KXVarBindListFree(&entry.values);
  if (m_registered) {
    KXConsoleDeregisterv(&m_command);
    delete[] m_syntaxText;
    // Each property text is freed before the array that holds them.
    for (int i = 0; i < m_command.propertyCount; ++i) delete[] m_propertyTexts[i];
    delete[] m_propertyTexts;
  }
  KXObjidFree(&m_workOid);
  KXObjidFree(&m_tableOid);
  for (int i = 0; i < m_spareNameCount; ++i) KXObjidFree(&m_spareNames[i]);
  for (auto& [number, column] : m_columns) KXVarBindFree(&column.value);
  KXVarBindFree(&m_scanScratch);
  delete m_childList;
  m_childList = nullptr;
}

void CConfigurator::InitCfg() {
  // The default is true. The ini flag overrides it only when the lookup returns 1, and any nonzero
  // flag counts as true.
  m_removeOnFail = true;
  int flag = 0;
  if (KXGetIniFlag("ConfigRemoveOnFail", &flag) == 1) m_removeOnFail = (flag != 0);
}

void CConfigurator::SetWorkColumn(int column) {
  // The column sits directly after the table identifier.
  m_workOid.ids[m_tableOid.count] = static_cast<uint32_t>(column);
}

void CConfigurator::SetIndexPrefix(unsigned* prefix, int n) {
  // A prefix longer than this table's parent positions would run over the own index and past
  // the identifier; only the positions that exist are filled.
  if (n > m_indexLength - 1) n = m_indexLength - 1;
  for (int i = 0; i < n; ++i) m_workOid.ids[m_tableOid.count + 1 + i] = prefix[i];
}

void CConfigurator::SetParentWorkIndex(int index) {
  // The parent's index is the second-to-last number, just before this table's own index.
  m_workOid.ids[m_workOid.count - 2] = static_cast<uint32_t>(index);
}

void CConfigurator::SetWorkIndex(int index) {
  m_workOid.ids[m_workOid.count - 1] = static_cast<uint32_t>(index);
}

void CConfigurator::GetWorkId(KX_OBJID_T& oid) {
  CopyObjid(&oid, &m_workOid);
}

int CConfigurator::IndexLength() const {
  return m_indexLength;
}

int CConfigurator::NumEntries() const {
  int count = 0;
  // Entries are counted by walking them, which costs time in proportion to their number.
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) ++count;
  return count;
}

}  // namespace korvax
