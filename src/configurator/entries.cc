// The entry store of child tables, applying values to the MIB, the row filter, removal by
// owner, and the child-size column.

#include <cstring>

#include "configurator/internal.h"

namespace korvax {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// True when value can be copied into item without allocating: a value of item's own type whose
// only payload is a non-empty octet string no longer than item's, under a name as long as
// item's. (Empty bytes go through the copy, which leaves the record as the runtime makes it.)
bool FitsInPlace(const KX_VARBIND_T& item, const KX_VARBIND_T& value) {
  const KX_ASN_VALUE_T& from = value.value;
  return item.value.type == from.type && item.name.ids != nullptr &&
         item.name.count == value.name.count && from.oid.count == 0 && item.value.oid.count == 0 &&
         from.octets.length > 0 && item.value.octets.data != nullptr &&
         from.octets.length <= item.value.octets.length;
}

}  // namespace

int CConfigurator::Store() {
  int index = m_requestedIndex;
  if (index == 0) {
    int unclaimed = 0;
    for (const SEntry& stored : m_entries) {
      if (stored.parentIndex == 0) ++unclaimed;
    }
    index = 1 + unclaimed;
  }
  // An entry given up by ClearEntries is used again, with its bindings: a child table stores an
  // entry for every row its parent creates, and this spares it the allocations of a new one.
  if (m_spareEntries.empty()) {
    m_spareEntries.emplace_back();
    KXVarBindListInit(&m_spareEntries.back().values);
  }
  m_entries.splice(m_entries.end(), m_spareEntries, m_spareEntries.begin());
  SEntry& stored = m_entries.back();
  stored.index = index;
  stored.parentIndex = 0;
  stored.childCount = 0;
  KXVarBindListRealloc(&stored.values, static_cast<uint32_t>(m_columns.size()));
  uint32_t i = 0;
  for (auto& [number, column] : m_columns) {
    if (i >= stored.values.count) break;  // the list could not be made as long as asked
    // A column not given yet keeps a NULL binding: the entry has no value for it, even when a
    // later line gives the column one before the entries are applied.
    KX_VARBIND_T& item = stored.values.items[i];
    if (!column.isSet) {
      KXVarBindFree(&item);
    } else if (IsNumberTag(column.value.value.type) && item.name.ids != nullptr &&
               item.name.count == column.value.name.count) {
      // A number has no payload: the name is rewritten in place and the number set.
      CopyObjid(&item.name, &column.value.name);
      KXVarBindSetType(&item, column.value.value.type);
      item.value.integer = column.value.value.integer;
    } else if (FitsInPlace(item, column.value)) {
      // A text or address no longer than the one this binding held goes into its buffer, which
      // holds that many bytes: the child rows of a table mostly repeat their texts' lengths.
      CopyObjid(&item.name, &column.value.name);
      const KX_OCTET_STRING_T& octets = column.value.value.octets;
      std::memcpy(item.value.octets.data, octets.data, octets.length);
      item.value.octets.length = octets.length;
      item.value.integer = column.value.value.integer;
    } else if (!KXVarBindCopy(&item, &column.value)) {
      KXVarBindFree(&item);  // not the value a previous entry left in the binding
    }
    ++i;
  }
  stored.childCount = m_child != nullptr ? m_child->OnParentStore(stored.index) : 0;
  return stored.index;
}

int CConfigurator::OnParentStore(int parentIndex) {
  int claimed = 0;
  for (SEntry& entry : m_entries) {
    if (entry.parentIndex != 0) continue;
    entry.parentIndex = parentIndex;
    ++claimed;
  }
  return claimed;
}

bool CConfigurator::SetupEntries() {
  bool ok = true;
  if (m_tableKind == eChildTable) {
    for (SEntry& entry : m_entries) {
      SetWorkIndex(entry.index);
      if (entry.parentIndex != 0) SetParentWorkIndex(entry.parentIndex);
      auto column = m_columns.begin();
      for (uint32_t i = 0; i < entry.values.count && column != m_columns.end(); ++i, ++column) {
        if (!ok) break;
        // An entry holds a value for exactly the columns given when it was stored: "unset" may
        // have cleared the column's flag since, which must not drop the entry's value.
        if (entry.values.items[i].value.type == KX_ASN_NULL) continue;  // not given for the entry
        ok = SetEntryColumn(entry.values.items[i], column->second);
      }
      if (m_childSizeColumn != 0) SetChildSize(entry.childCount);
    }
  } else {
    if (m_tableKind == eIndexedTable) SetWorkIndex(FindAvailableIdx());
    for (auto& [number, column] : m_columns) {
      if (!ok) break;
      ok = SetColumn(column.value, column);
    }
    if (m_childSizeColumn != 0) SetChildSize(-1);
  }
  if (m_child != nullptr) {
    m_child->SetIndexPrefix(&m_workOid.ids[m_tableOid.count + 1], m_indexLength);
    if (ok) ok = m_child->SetupEntries();
    m_child->ClearEntries();
  }
  return ok;
}

void CConfigurator::ClearEntries() {
  // The entries, with their bindings, wait to be used again by Store; a few are kept.
  constexpr size_t kKeptEntries = 16;
  while (!m_entries.empty()) {
    if (m_spareEntries.size() < kKeptEntries) {
      m_spareEntries.splice(m_spareEntries.end(), m_entries, m_entries.begin());
    } else {
      KXVarBindListFree(&m_entries.front().values);
      m_entries.pop_front();
    }
  }
}

bool CConfigurator::ClearEntries(const char* owner) {
  if (m_ownerColumn == 0 || m_statusColumn == 0) return true;
  const std::string prefix = owner != nullptr ? owner : "";
  bool ok = true;
  // The status column is walked because every row has it, while an owner may be left unset.
  const bool complete = WalkRows(m_statusColumn, [&] {
    // The empty prefix takes every row, so its owner need not be read. Otherwise a row whose
    // owner cannot be read may belong to the owner: the clearing is then not complete.
    std::string text;
    if (!prefix.empty() && !ReadRowOwner(text)) {
      ok = false;
      return true;
    }
    if (StartsWith(text, prefix.c_str()) && !RemoveEntry()) {
      // A removal that failed without an error status has not been reported yet.
      ReportError("Cannot remove %s.%d", m_name.c_str(), CurrentIndex());
      ok = false;
    }
    return true;
  });
  return complete && ok;
}

bool CConfigurator::FilterEntry() {
  if (m_ownerColumn == 0) return true;
  std::string text;
  GetOwner(text);
  return !IsTemporaryOwner(text);
}

bool CConfigurator::SetChildSize(int count) {
  InstanceBinding vb(*this, m_childSizeColumn);
  KXVarBindSetType(vb.get(), KX_ASN_INTEGER);
  if (count < 0) count = m_child != nullptr ? m_child->NumEntries() : 0;
  vb->value.integer = count;
  int status = 0;
  return KXMibSet(vb.get(), &status) == 1 && status == 0;
}

bool CConfigurator::GetChildSize(int& count) {
  InstanceBinding vb(*this, m_childSizeColumn);
  const int r = KXMibGet(vb.get());
  count = vb->value.integer;
  // An instance that reads as "no such instance" holds no count either.
  return r != 0 && vb->value.type == KX_ASN_INTEGER;
}

}  // namespace korvax
