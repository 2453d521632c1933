// Writing the table's live rows as console lines that recreate them.

#include <string>

#include "configurator/internal.h"

namespace korvax {

namespace {

// The SprintX mode that the parser reads back for a column: hexadecimal and dotted-decimal
// texts exist only for OCTET STRING columns, whose parser follows the format; every other type
// is read by its type, so it is printed plainly whatever format was set.
int ModeFor(const CConfigurator::SColumn& col) {
  if (col.fmt == IConfigurator::eFmtEnciphered) return 3;
  if (col.type != KX_ASN_OCTET_STRING) return 1;
  if (col.fmt == IConfigurator::eFmtDecimal) return 7;
  if (col.fmt == IConfigurator::eFmtHex) return 5;
  return 1;
}

// An enumeration name for value that reads back as value: not for negative values (a negative
// name stands for the positive value) and not a name that itself reads as a number.
bool EnumText(const CConfigurator::SColumn& col, int value, std::string* text) {
  if (value < 0) return false;
  const char* name = CConfigurator::GetEnumName(col, value);
  int number = 0;
  if (name == nullptr || ScanInt(name, &number)) return false;
  // The name is printed as a text value so that the console's quoting keeps it one word.
  return PrintText(name, 1, text);
}

}  // namespace

bool CConfigurator::WritePrimitiveState(FILE* file) {
  return WriteEntries(file);
}

// A row that cannot be written whole stops the writing: the caller must not keep a text that
// misses it, so there is no point in writing (and reporting) more.
bool CConfigurator::WriteEntries(FILE* file) {
  // Rows are found by walking one column; without any property there is none to walk.
  if (m_names.empty()) return true;
  // A status table walks its status column, which every row has: another column may be left
  // unset by an inactive row, and walking it would drop that row from the text.
  const int column = m_statusColumn != 0 ? m_statusColumn : m_names.begin()->second->column;
  bool wrote = false;
  const bool complete = WalkRows(column, [&] {
    std::string owner;
    if (!ReadRowOwner(owner)) return false;
    if (IsTemporaryOwner(owner)) return true;
    if (!WriteEntry(file)) return false;
    wrote = true;
    return true;
  });
  if (!complete) return false;
  if (wrote && m_tableKind != eChildTable) fputc('\n', file);
  return true;
}

bool CConfigurator::WriteEntry(FILE* file) {
  const char* name = m_name.c_str();
  if (m_tableKind == eStatusTable) fprintf(file, "%s reset\n", name);
  if (m_tableKind == eIndexedTable) fprintf(file, "%s index=%d\n", name, CurrentIndex());
  if (!WriteColumns(file)) return false;
  if (m_child != nullptr) {
    m_child->SetIndexPrefix(&m_workOid.ids[m_tableOid.count + 1], m_indexLength);
    if (!m_child->WritePrimitiveState(file)) return false;
  }
  if (m_tableKind == eStatusTable) {
    bool active = false;
    std::string owner;
    if (!ReadRowActive(active) || !ReadRowOwner(owner)) return false;
    const char* verb = active ? "create" : "createAndWait";
    std::string ownerText;
    if (!PrintText(owner.c_str(), 1, &ownerText)) {
      ReportError("Cannot write %s.%d.%d", name, m_ownerColumn, CurrentIndex());
      return false;
    }
    fprintf(file, "%s %s index=%d owner=%s\n%s reset\n", name, verb, CurrentIndex(),
            ownerText.c_str(), name);
  }
  if (m_tableKind == eChildTable) fprintf(file, "%s store index=%d\n", name, CurrentIndex());
  return true;
}

bool CConfigurator::WriteColumns(FILE* file) {
  KX_VARBIND_T vb;
  KXVarBindInit(&vb);
  bool ok = true;
  for (auto& [number, col] : m_columns) {
    if (!col.write) continue;
    SetWorkColumn(col.column);
    GetWorkId(vb.name);
    // The binding is shared: its value is emptied first so that a read which fails without
    // touching it cannot pass the previous column's value off as this column's.
    KXVarBindFreeValue(&vb);
    const int r = KXMibGet(&vb);
    // noSuchInstance is the answer for a column that the row leaves unset (an inactive row):
    // it has nothing to replay. Any other failure loses a value, which fails the writing.
    if (r != 0 && vb.value.type == KX_ASN_NO_SUCH_INSTANCE) continue;
    if (r == 0 || IsExceptionTag(vb.value.type)) {
      ReportError("Cannot read %s.%s.%d", m_name.c_str(), col.name.c_str(), CurrentIndex());
      ok = false;
      break;
    }
    std::string text;
    if (!(col.type == KX_ASN_INTEGER && EnumText(col, vb.value.integer, &text)) &&
        !PrintValue(vb.value, ModeFor(col), &text)) {
      ReportError("Cannot write %s.%s.%d", m_name.c_str(), col.name.c_str(), CurrentIndex());
      ok = false;
      break;
    }
    const char* op = col.fmt == eFmtEnciphered ? "@=" : "=";
    fprintf(file, "%s %s%s%s\n", m_name.c_str(), col.name.c_str(), op, text.c_str());
  }
  KXVarBindFree(&vb);
  return ok;
}

bool CConfigurator::ReadRowOwner(std::string& owner) {
  owner.clear();
  if (m_ownerColumn == 0) return true;
  InstanceBinding vb(*this, m_ownerColumn);
  const int r = KXMibGet(vb.get());
  if (r != 0 && vb->value.type == KX_ASN_NO_SUCH_INSTANCE) return true;
  if (r == 0 || vb->value.type != KX_ASN_OCTET_STRING) {
    ReportError("Cannot read %s.%d.%d", m_name.c_str(), m_ownerColumn, CurrentIndex());
    return false;
  }
  owner = OctetsText(vb->value.octets);
  return true;
}

bool CConfigurator::ReadRowActive(bool& active) {
  InstanceBinding vb(*this, m_statusColumn);
  // Every row has a status: a row found by the walk whose status cannot be read would be
  // written with the wrong verb.
  if (KXMibGet(vb.get()) == 0 || IsExceptionTag(vb->value.type)) {
    ReportError("Cannot read %s.%d.%d", m_name.c_str(), m_statusColumn, CurrentIndex());
    return false;
  }
  active =
      m_statusType == eStringStatus || (vb->value.type == KX_ASN_INTEGER && vb->value.integer == 1);
  return true;
}

}  // namespace korvax
