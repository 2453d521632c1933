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

// Appends an enumeration name for value that reads back as value: not for negative values (a
// negative name stands for the positive value) and not a name that itself reads as a number.
// False, with nothing appended, when there is no such name.
bool AppendEnumText(const CConfigurator::SColumn& col, int value, std::string* text) {
  if (value < 0 || col.enums.empty()) return false;
  const char* name = CConfigurator::GetEnumName(col, value);
  int number = 0;
  if (name == nullptr || ScanInt(name, &number)) return false;
  // The name is printed as a text value so that the console's quoting keeps it one word.
  return AppendText(name, 1, text);
}

// Hands the text gathered so far to the file and empties it. The lines of a row are gathered
// and written in one piece; whatever happens to the row, what was gathered is written, so the
// file receives the same bytes as if every line had been written as it was made.
void Flush(std::string* text, FILE* file) {
  if (text->empty()) return;
  fwrite(text->data(), 1, text->size(), file);
  text->clear();
}

// Appends "NAME WORD\n".
void AppendLine(const std::string& name, const char* word, std::string* text) {
  text->append(name).append(1, ' ').append(word).append(1, '\n');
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
  const bool ok = WriteEntryText(file);
  Flush(&m_text, file);
  return ok;
}

bool CConfigurator::WriteEntryText(FILE* file) {
  std::string& text = m_text;
  if (m_tableKind == eStatusTable) AppendLine(m_name, "reset", &text);
  if (m_tableKind == eIndexedTable) {
    text.append(m_name).append(" index=");
    AppendDecimal(CurrentIndex(), &text);
    text.append(1, '\n');
  }
  if (!WriteColumns(file)) return false;
  if (m_child != nullptr) {
    m_child->SetIndexPrefix(&m_workOid.ids[m_tableOid.count + 1], m_indexLength);
    // The child writes its rows to the file itself; this row's lines are there already.
    if (!m_child->WritePrimitiveState(file)) return false;
  }
  if (m_tableKind == eStatusTable) {
    bool active = false;
    std::string owner;
    if (!ReadRowActive(active) || !ReadRowOwner(owner)) return false;
    const char* verb = active ? " create index=" : " createAndWait index=";
    const size_t lineStart = text.size();
    text.append(m_name).append(verb);
    AppendDecimal(CurrentIndex(), &text);
    text.append(" owner=");
    if (!AppendText(owner.c_str(), 1, &text)) {
      text.resize(lineStart);
      ReportError("Cannot write %s.%d.%d", m_name.c_str(), m_ownerColumn, CurrentIndex());
      return false;
    }
    text.append(1, '\n');
    AppendLine(m_name, "reset", &text);
  }
  if (m_tableKind == eChildTable) {
    text.append(m_name).append(" store index=");
    AppendDecimal(CurrentIndex(), &text);
    text.append(1, '\n');
  }
  return true;
}

bool CConfigurator::WriteColumns(FILE* file) {
  // One binding for every column: the name is rewritten in place for each of them.
  std::string& text = m_text;
  bool ok = true;
  InstanceBinding vb(*this);
  for (auto& [number, col] : m_columns) {
    if (!col.write) continue;
    vb.SetColumn(col.column);
    // The binding is shared: its value is emptied first so that a read which fails without
    // touching it cannot pass the previous column's value off as this column's.
    KXVarBindFreeValue(vb.get());
    const int r = KXMibGet(vb.get());
    // noSuchInstance is the answer for a column that the row leaves unset (an inactive row):
    // it has nothing to replay. Any other failure loses a value, which fails the writing.
    if (r != 0 && vb->value.type == KX_ASN_NO_SUCH_INSTANCE) continue;
    if (r == 0 || IsExceptionTag(vb->value.type)) {
      ReportError("Cannot read %s.%s.%d", m_name.c_str(), col.name.c_str(), CurrentIndex());
      ok = false;
      break;
    }
    const size_t lineStart = text.size();
    text.append(m_name).append(1, ' ').append(col.name).append(col.fmt == eFmtEnciphered ? "@="
                                                                                         : "=");
    if (!(col.type == KX_ASN_INTEGER && AppendEnumText(col, vb->value.integer, &text)) &&
        !AppendValueText(vb->value, ModeFor(col), &text)) {
      text.resize(lineStart);
      ReportError("Cannot write %s.%s.%d", m_name.c_str(), col.name.c_str(), CurrentIndex());
      ok = false;
      break;
    }
    text.append(1, '\n');
  }
  Flush(&text, file);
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
