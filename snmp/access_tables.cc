/*
 * Reads the agent's SNMP access tables back through the MIB and turns their active rows into the
 * access model, setting aside rows that could not take effect. The constructor keeps only table
 * definitions with a known role and maps each role property to a column number; RowOf and Holds
 * match an OID against those entries. Read walks the tables in a fixed order (views, users,
 * communities, sinks) because later rows are checked against what earlier ones added. Each refused
 * row becomes an AccessRowProblem with its table's command and index; SecretsOf lists the values
 * that must not be shown.
 */
#include "access_tables.h"

#include <algorithm>

#include "table_roles.h"

namespace kxsnmp {
namespace {

// Only rows whose status column holds this value are read, so rows that are not yet complete never
// reach the model.
constexpr int32_t kRowActive = 1;
// Indexed by the row's protocol number, 1 to 5 for auth and 1 to 3 for priv; ReadUsers refuses 0
// and anything out of range before indexing.
constexpr const char* kAuthNames[] = {"", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
constexpr const char* kPrivNames[] = {"", "AES", "AES-192", "AES-256"};
constexpr size_t kMinPassphrase = 8;  // net-snmp derives keys only from this many characters

// One row's cells, read through the MIB as the console reads them (clear text, enciphered
// columns included).
class RowReader {
 public:
  // Holds references to the MIB, the entry and the column map, so it must not outlive the Table it
  // was built from.
  RowReader(kxrt::Mib& mib, const kxrt::Oid& entry, const std::map<std::string, uint32_t>& columns,
            uint32_t index)
      : mib_(mib), entry_(entry), columns_(columns), index_(index) {}

  // A missing column, a failed Get or a value of another type all give an empty string, so callers
  // see empty text rather than an error.
  std::string Text(const std::string& property) {
    KX_VARBIND_T vb = Read(property);
    std::string text;
    if (vb.value.type == KX_ASN_OCTET_STRING && vb.value.octets.data != nullptr) {
      text.assign(reinterpret_cast<const char*>(vb.value.octets.data), vb.value.octets.length);
    }
    KXVarBindFree(&vb);
    return text;
  }
  // Bytes as "ff:a0".
  std::string HexBytes(const std::string& property) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Every byte of the cell becomes two digits; an empty cell gives an empty string, which
    // AccessLines treats as no mask.
    for (unsigned char c : Text(property)) {
      if (!out.empty()) out += ':';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  int32_t Integer(const std::string& property) {
    KX_VARBIND_T vb = Read(property);
    // A missing or non-integer value gives 0, which every caller reads as out of range or as the
    // choice other than 2.
    int32_t value = vb.value.type == KX_ASN_INTEGER ? vb.value.integer : 0;
    KXVarBindFree(&vb);
    return value;
  }
  std::string Dotted(const std::string& property) {
    KX_VARBIND_T vb = Read(property);
    std::string text;
    // Printed without a leading dot, the form IsDottedOid checks and AccessLines prefixes with
    // one.
    if (vb.value.type == KX_ASN_OBJECT_ID) {
      for (uint32_t i = 0; i < vb.value.oid.count; ++i) {
        text += (i == 0 ? "" : ".") + std::to_string(vb.value.oid.ids[i]);
      }
    }
    KXVarBindFree(&vb);
    return text;
  }

 private:
  // Builds entry.column.index and asks the MIB for it. When the property has no column or the name
  // buffer is not obtained, the initialized, empty varbind comes back, and each reader turns it
  // into its default.
  KX_VARBIND_T Read(const std::string& property) {
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    auto column = columns_.find(property);
    if (column == columns_.end()) return vb;
    kxrt::Oid name = entry_;
    name.push_back(column->second);
    name.push_back(index_);
    if (KXObjidRealloc(&vb.name, static_cast<uint32_t>(name.size())) != 0) {
      std::copy(name.begin(), name.end(), vb.name.ids);
      vb.name.count = static_cast<uint32_t>(name.size());
      mib_.Get(&vb);
    }
    return vb;
  }

  kxrt::Mib& mib_;
  const kxrt::Oid& entry_;
  const std::map<std::string, uint32_t>& columns_;
  uint32_t index_;
};

// The indexes of the active rows, in order, found by walking the status column.
std::vector<uint32_t> ActiveRows(kxrt::Mib& mib, const kxrt::Oid& entry, uint32_t statusColumn) {
  std::vector<uint32_t> rows;
  kxrt::Oid column = entry;
  column.push_back(statusColumn);
  KX_VARBIND_T vb;
  KXVarBindInit(&vb);
  if (KXObjidRealloc(&vb.name, static_cast<uint32_t>(column.size())) != 0) {
    std::copy(column.begin(), column.end(), vb.name.ids);
    vb.name.count = static_cast<uint32_t>(column.size());
    // GetNext moves vb on in place. The walk ends on a failed call, at the end of the view, or
    // once the name leaves entry.status.index by length or prefix.
    while (mib.GetNext(&vb) != 0 && vb.value.type != KX_ASN_END_OF_MIB_VIEW &&
           vb.name.count == column.size() + 1 &&
           std::equal(column.begin(), column.end(), vb.name.ids)) {
      if (vb.value.type == KX_ASN_INTEGER && vb.value.integer == kRowActive) {
        // The row index is the sub-identifier right after the status column.
        rows.push_back(vb.name.ids[column.size()]);
      }
    }
  }
  KXVarBindFree(&vb);
  return rows;
}

// "all" is always known; any other name must belong to a view already in the model, whether from
// the settings or from view rows read earlier.
bool ViewKnown(const AccessModel& model, const std::string& name) {
  return name == kAllView || std::any_of(model.views.begin(), model.views.end(),
                                         [&](const SnmpView& v) { return v.name == name; });
}

// A row's read and write views: empty means all; anything else must be a known view.
bool RowViews(RowReader& row, const AccessModel& model, std::string* readView,
              std::string* writeView, std::string* reason) {
  *readView = row.Text("readview");
  *writeView = row.Text("writeview");
  // Both views are checked the same way, an empty cell becoming "all". The first failure sets
  // *reason and returns at once.
  for (std::string* view : {readView, writeView}) {
    if (view->empty()) *view = kAllView;
    // A row naming "ops" when no view "ops" exists gets the unknown-view reason; a name with a
    // blank gets the naming rule instead.
    if (!IsAccessName(*view) || !ViewKnown(model, *view)) {
      *reason = IsAccessName(*view) ? "unknown view '" + *view +
                                          "' (not all and no view of the "
                                          "settings or the rows)"
                                    : "a view name must be 1 to 32 letters, digits, '_', '-', '.'";
      return false;
    }
  }
  return true;
}

}  // namespace

// Definitions with an empty or unknown role are skipped; a later definition with the same role
// replaces an earlier one in the map.
AccessTables::AccessTables(const kxagent::Definitions& defs) {
  for (const kxagent::TableDefinition& def : defs.tables) {
    const kxagent::TableRole* role = def.role.empty() ? nullptr : kxagent::FindTableRole(def.role);
    if (role == nullptr) continue;
    Table t;
    t.command = def.command;
    t.entry = kxrt::Oid(def.oid.begin(), def.oid.end());
    t.statusColumn = def.statusColumn;
    for (const kxagent::RoleColumn& c : role->columns) {
      // Each property the role names is mapped to its column in this definition, so readers ask by
      // property rather than by number.
      t.columns[c.property] = kxagent::ColumnOfProperty(def, c.property);
    }
    tables_[def.role] = t;
  }
}

// A name matches when it lies under an entry with at least a column and an index after it; the
// index is the sub-identifier after the column. Tables are tried in role order and the first match
// wins.
bool AccessTables::RowOf(const KX_OBJID_T& name, std::string* command, uint32_t* index) const {
  for (const auto& [role, t] : tables_) {
    if (name.count < t.entry.size() + 2 || !std::equal(t.entry.begin(), t.entry.end(), name.ids)) {
      continue;
    }
    *command = t.command;
    *index = name.ids[t.entry.size() + 1];
    return true;
  }
  return false;
}

bool AccessTables::Holds(const KX_OBJID_T& name) const {
  std::string command;
  uint32_t index = 0;
  return RowOf(name, &command, &index);
}

void AccessTables::Read(kxrt::Mib& mib, AccessModel* model,
                        std::vector<AccessRowProblem>* problems) const {
  // Views first: the other rows name them; users before the sinks that send as them.
  auto find = [&](const char* role) {
    auto it = tables_.find(role);
    return it == tables_.end() ? nullptr : &it->second;
  };
  // A role with no table is skipped, so definitions holding only some of the roles still read.
  if (const Table* t = find("snmp-views")) ReadViews(mib, *t, model, problems);
  if (const Table* t = find("snmp-users")) ReadUsers(mib, *t, model, problems);
  if (const Table* t = find("snmp-communities")) ReadCommunities(mib, *t, model, problems);
  if (const Table* t = find("snmp-sinks")) ReadSinks(mib, *t, model, problems);
}

void AccessTables::ReadViews(kxrt::Mib& mib, const Table& t, AccessModel* model,
                             std::vector<AccessRowProblem>* problems) const {
  for (uint32_t index : ActiveRows(mib, t.entry, t.statusColumn)) {
    RowReader row(mib, t.entry, t.columns, index);
    std::string name = row.Text("view");
    SnmpViewEntry entry;
    // Any type other than 2, a missing cell included, counts as an included subtree.
    entry.included = row.Integer("type") != 2;
    entry.subtree = row.Dotted("subtree");
    entry.mask = row.HexBytes("mask");
    std::string reason;
    if (!IsDefinableViewName(name)) {
      reason = "the view name must be 1 to 32 letters, digits, '_', '-', '.' (not all or none)";
    } else if (!IsDottedOid(entry.subtree)) {
      reason = "the subtree must have at least two sub-identifiers";
    }
    if (!reason.empty()) {
      // A bad row is reported and skipped; later rows with the same view name still add to it.
      problems->push_back({t.command, index, reason});
      continue;
    }
    // Rows with one view name are gathered into a single view in row order; a name already in the
    // model gets these entries appended.
    auto view = std::find_if(model->views.begin(), model->views.end(),
                             [&](const SnmpView& v) { return v.name == name; });
    if (view == model->views.end()) {
      model->views.push_back({name, {}});
      view = model->views.end() - 1;
    }
    view->entries.push_back(entry);
  }
}

void AccessTables::ReadUsers(kxrt::Mib& mib, const Table& t, AccessModel* model,
                             std::vector<AccessRowProblem>* problems) const {
  for (uint32_t index : ActiveRows(mib, t.entry, t.statusColumn)) {
    RowReader row(mib, t.entry, t.columns, index);
    SnmpUser user;
    user.name = row.Text("name");
    user.write = row.Integer("access") == 2;
    // Both protocol numbers are read first but mapped to names only after the row passes, so the
    // name tables are indexed only by in-range values.
    int32_t auth = row.Integer("auth"), priv = row.Integer("priv");
    user.authPassphrase = row.Text("authpass");
    user.privPassphrase = row.Text("privpass");
    std::string reason;
    // taken looks at users already in the model, so of two rows with the same name the first is
    // kept and the second refused.
    bool taken = std::any_of(model->users.begin(), model->users.end(),
                             [&](const SnmpUser& u) { return u.name == user.name; });
    if (!IsAccessName(user.name)) {
      reason = "the user name must be 1 to 32 letters, digits, '_', '-', '.'";
    } else if (taken) {
      reason = "the user " + user.name + " is already defined";
    } else if (auth < 1 || auth > 5 || priv < 1 || priv > 3) {
      reason = "unknown authentication or privacy protocol";
    } else if (user.authPassphrase.size() < kMinPassphrase ||
               user.privPassphrase.size() < kMinPassphrase) {
      reason = "pass phrases need at least 8 characters";
    } else if (!IsConfigWord(user.authPassphrase) || !IsConfigWord(user.privPassphrase)) {
      reason =
          "pass phrases must be one word without blanks, quotes, backslashes or control "
          "characters";
    } else {
      // Views are checked last; RowViews sets reason only on failure, so a user with valid views
      // leaves it empty and is kept.
      RowViews(row, *model, &user.readView, &user.writeView, &reason);
    }
    if (!reason.empty()) {
      problems->push_back({t.command, index, reason});
      continue;
    }
    user.auth = kAuthNames[auth];
    user.priv = kPrivNames[priv];
    model->users.push_back(user);
  }
}

void AccessTables::ReadCommunities(kxrt::Mib& mib, const Table& t, AccessModel* model,
                                   std::vector<AccessRowProblem>* problems) const {
  for (uint32_t index : ActiveRows(mib, t.entry, t.statusColumn)) {
    RowReader row(mib, t.entry, t.columns, index);
    AccessCommunity community;
    community.name = row.Text("name");
    std::string reason;
    std::string readView, writeView;
    // The community is a secret, so none of the reasons for this row quote it.
    if (!IsConfigWord(community.name)) {
      reason =
          "the community must be one word without blanks, quotes, backslashes or control "
          "characters";
    } else if (RowViews(row, *model, &readView, &writeView, &reason)) {
      community.readView = readView;
      // Only access 2 grants the row's write view; anything else keeps the community read-only,
      // whatever writeview holds.
      community.writeView = row.Integer("access") == 2 ? writeView : kNoView;
      std::string sources = row.Text("source");
      for (const std::string& word : SplitWords(sources)) {
        std::string canonical;
        bool ipv6 = false;
        // The first bad source sets the reason and stops the loop. An empty source cell gives no
        // words, and so a community accepted from any address.
        if (!ParseSourcePrefix(word, &canonical, &ipv6, &reason)) break;
        community.sources.push_back(canonical);
      }
    }
    if (!reason.empty()) {
      problems->push_back({t.command, index, reason});
      continue;
    }
    model->communities.push_back(community);
  }
}

void AccessTables::ReadSinks(kxrt::Mib& mib, const Table& t, AccessModel* model,
                             std::vector<AccessRowProblem>* problems) const {
  for (uint32_t index : ActiveRows(mib, t.entry, t.statusColumn)) {
    RowReader row(mib, t.entry, t.columns, index);
    SnmpSink sink;
    sink.address = row.Text("address");
    // Type 2 asks for an inform; anything else sends a trap.
    sink.inform = row.Integer("type") == 2;
    sink.community = row.Text("community");
    sink.user = row.Text("user");
    std::string reason;
    // IsConfigWord runs first, so address[0] exists. A leading '-' would be read as a trapsess
    // flag.
    if (!IsConfigWord(sink.address) || sink.address[0] == '-') {
      reason = "the address must be one transport address such as udp:192.0.2.7:162";
    } else if (sink.community.empty() == sink.user.empty()) {
      reason = "give either a community or a user";
    } else if (!sink.community.empty() && !IsConfigWord(sink.community)) {
      reason =
          "the community must be one word without blanks, quotes, backslashes or control "
          "characters";
    } else if (!sink.user.empty() &&
               std::none_of(model->users.begin(), model->users.end(),
                            [&](const SnmpUser& u) { return u.name == sink.user; })) {
      // Users are read already, so a sink may name a row user. A name that is not a valid access
      // name is shown as '?' so that its text is not echoed.
      reason = "unknown user '" + (IsAccessName(sink.user) ? sink.user : "?") + "'";
    }
    if (!reason.empty()) {
      problems->push_back({t.command, index, reason});
      continue;
    }
    model->sinks.push_back(sink);
  }
}

// Collects community names, sink communities and each user's two pass phrases in that order; a
// sink that sends as a user adds an empty string.
std::vector<std::string> SecretsOf(const AccessModel& model) {
  std::vector<std::string> secrets;
  for (const AccessCommunity& c : model.communities) secrets.push_back(c.name);
  for (const SnmpSink& s : model.sinks) secrets.push_back(s.community);
  for (const SnmpUser& u : model.users) {
    secrets.push_back(u.authPassphrase);
    secrets.push_back(u.privPassphrase);
  }
  return secrets;
}

}  // namespace kxsnmp
