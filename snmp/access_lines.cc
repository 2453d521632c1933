/*
 * Turns the access model into net-snmp configuration text and supplies the checks every value must
 * pass before it gets there. The parsers (ParseSourcePrefix, ParseViewEntry, CanonicalMask) reduce
 * settings and row values to one canonical spelling, so equal prefixes and masks compare and print
 * alike. ModelOfSettings gathers the settings' views, communities, users and sinks. HasWritePath
 * asks ViewCovers whether any writer's view holds something. AccessLines prints the views, then a
 * security name, group pair and access line for each community and user; NotificationLines adds
 * one trapsess per sink.
 */
#include "access_lines.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace kxsnmp {
namespace {

// One security name, group and access line per community and per user. Their names are ours
// alone ("kxc3", "kxu0"): a community is a secret and must not become a name net-snmp logs.
void AddAccess(const std::string& group, const std::string& model, const std::string& level,
               const std::string& readView, const std::string& writeView,
               std::vector<std::string>* lines) {
  // Only the group, security model, level and the two views vary; the empty context, the "exact"
  // match and the notify view "none" are fixed. A read-only community passes kNoView as writeView,
  // giving "... exact sys none none".
  lines->push_back("access " + group + " \"\" " + model + " " + level + " exact " + readView + " " +
                   writeView + " none");
}

bool ViewCovers(const AccessModel& model, const std::string& name) {
  if (name == kAllView) return true;
  for (const SnmpView& view : model.views) {
    if (view.name != name) continue;
    for (const SnmpViewEntry& in : view.entries) {
      if (!in.included) continue;
      bool cancelled = false;
      for (const SnmpViewEntry& out : view.entries) {
        // The |= keeps the flag once any excluded twin is found, so the inner loop need not stop
        // early.
        cancelled |= !out.included && out.subtree == in.subtree && out.mask == in.mask;
      }
      if (!cancelled) return true;
    }
  }
  return false;
}

// Returns 0 to 15 for a hexadecimal digit in either case and -1 otherwise; callers test for -1
// before using the value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A settings mask as the bytes net-snmp's view line reads, joined by ':': "ff:a0", "ff.a0" and
// "ffa0" give "ff:a0", "f:a" gives "0f:0a". False for anything else or more than 16 bytes.
bool CanonicalMask(const std::string& text, std::string* mask) {
  std::vector<std::string> groups;
  std::string group;
  // The appended ':' closes the last group. An empty text, a trailing separator ("ff:" becomes
  // "ff::") or two separators in a row leave an empty group, which is refused.
  for (char c : text + ":") {
    if (c == ':' || c == '.') {
      if (group.empty()) return false;
      groups.push_back(group);
      group.clear();
    } else if (HexDigit(c) < 0) {
      return false;
    } else {
      group += c;
    }
  }
  std::vector<int> bytes;
  for (const std::string& g : groups) {
    // With more than one group, each must be one or two digits. A lone group may be any even
    // length and is read two digits per byte, so "ffa0" gives ff and a0, while "fff" fails the
    // odd-length rule.
    if (groups.size() > 1 && g.size() > 2) return false;
    if (g.size() % 2 != 0 && g.size() > 1) return false;
    // A single digit is a whole byte: "f" becomes 0x0f and prints as "0f".
    if (g.size() == 1) {
      bytes.push_back(HexDigit(g[0]));
      continue;
    }
    for (size_t i = 0; i < g.size(); i += 2)
      bytes.push_back(HexDigit(g[i]) * 16 + HexDigit(g[i + 1]));
  }
  // Bytes are counted after splitting, so 17 groups of "ff" and a 34-digit run are both refused.
  if (bytes.empty() || bytes.size() > 16) return false;
  mask->clear();
  static const char kHex[] = "0123456789abcdef";
  // Each byte prints as two lowercase digits, so "FFA0", "ff.a0" and "ff:a0" all come out as
  // "ff:a0".
  for (int b : bytes) {
    if (!mask->empty()) *mask += ':';
    *mask += kHex[b >> 4];
    *mask += kHex[b & 15];
  }
  return true;
}

}  // namespace

// Blanks, tabs and commas all separate. Runs of them, and leading or trailing ones, give no empty
// words, and the appended blank flushes the last word.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// The length cap and the character set keep a name to one word that is safe in a config line.
bool IsAccessName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

bool IsDefinableViewName(const std::string& name) {
  return IsAccessName(name) && name != kAllView && name != kNoView;
}

// Any byte at or below 0x20 (the blank and the control characters), DEL, and the three quoting
// characters would split or quote a config word. Bytes above 0x7f pass.
bool IsConfigWord(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

// Each component must be 1 to 10 digits and fit in 32 bits, so stoull never sees an empty string
// or overflows. A leading or doubled dot gives an empty number and fails. "1.3" has count 2 and
// passes; "1" has count 1 and fails.
bool IsDottedOid(const std::string& text) {
  size_t count = 0;
  std::string number;
  for (char c : text + ".") {
    if (c == '.') {
      if (number.empty() || number.size() > 10 || std::stoull(number) > 0xffffffffULL) return false;
      number.clear();
      ++count;
    } else if (isdigit(static_cast<unsigned char>(c))) {
      number += c;
    } else {
      return false;
    }
  }
  return count >= 2 && count <= 128;
}

bool ParseSourcePrefix(const std::string& text, std::string* canonical, bool* ipv6,
                       std::string* reason) {
  *reason = "'" + text + "' is no IPv4 or IPv6 prefix (such as 192.0.2.0/24 or ::1/128)";
  size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  unsigned char bytes[16] = {};
  int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (inet_pton(family, address.c_str(), bytes) != 1) return false;
  const int bits = family == AF_INET6 ? 128 : 32;
  int length = bits;
  if (slash != std::string::npos) {
    std::string digits = text.substr(slash + 1);
    // Allowing at most three digits keeps stoi from overflowing; "", "-1" and "24x" are refused
    // before stoi runs.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    length = std::stoi(digits);
    if (length > bits) return false;
  }
  for (int bit = length; bit < bits; ++bit) {
    if (bytes[bit / 8] & (0x80 >> (bit % 8))) {
      *reason = "'" + text + "' has bits set after its first " + std::to_string(length) +
                " (the network is written with them cleared)";
      return false;
    }
  }
  char printed[INET6_ADDRSTRLEN] = "";
  // inet_ntop writes the canonical text, lowercase and compressed, so "2001:DB8:0::" comes back as
  // "2001:db8::".
  inet_ntop(family, bytes, printed, sizeof printed);
  *canonical = std::string(printed) + "/" + std::to_string(length);
  *ipv6 = family == AF_INET6;
  reason->clear();
  return true;
}

bool ParseViewEntry(const std::string& text, SnmpViewEntry* entry, std::string* reason) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) {
    *reason = "'" + text + "' must be +OID (included) or -OID (excluded), optionally /MASK";
    return false;
  }
  entry->included = text[0] == '+';
  size_t slash = text.find('/');
  entry->subtree = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  if (!entry->subtree.empty() && entry->subtree[0] == '.') entry->subtree.erase(0, 1);
  if (!IsDottedOid(entry->subtree)) {
    *reason = "'" + text + "': '" + entry->subtree + "' is no OID (dotted numbers, at least two)";
    return false;
  }
  // Cleared so that no mask is left from before; an entry without '/' has none.
  entry->mask.clear();
  if (slash != std::string::npos && !CanonicalMask(text.substr(slash + 1), &entry->mask)) {
    *reason = "'" + text + "': the mask must be 1 to 16 bytes in hexadecimal (ff:e0)";
    return false;
  }
  return true;
}

// Each community exists only when its secret is set. The read community keeps the default write
// view kNoView, so it never counts as a write path.
AccessModel ModelOfSettings(const SnmpSettings& settings) {
  AccessModel model;
  model.views = settings.views;
  if (!settings.readCommunity.empty()) {
    AccessCommunity c;
    c.name = settings.readCommunity;
    c.readView = settings.readCommunityView;
    c.sources = settings.readCommunitySources;
    model.communities.push_back(c);
  }
  if (!settings.writeCommunity.empty()) {
    AccessCommunity c;
    c.name = settings.writeCommunity;
    c.readView = settings.writeCommunityReadView;
    c.writeView = settings.writeCommunityWriteView;
    c.sources = settings.writeCommunitySources;
    model.communities.push_back(c);
  }
  model.users = settings.users;
  model.sinks = settings.sinks;
  model.authenticationTraps = settings.authenticationTraps;
  return model;
}

// A community counts as a writer unless its write view is kNoView; a user counts only when write
// is set. In both cases the view must also cover something, so a write view that names no defined
// view does not count.
bool HasWritePath(const AccessModel& model) {
  for (const AccessCommunity& c : model.communities) {
    if (c.writeView != kNoView && ViewCovers(model, c.writeView)) return true;
  }
  for (const SnmpUser& u : model.users) {
    if (u.write && ViewCovers(model, u.writeView)) return true;
  }
  return false;
}

std::vector<std::string> AccessLines(const AccessModel& model, const std::string& engineIdHex) {
  // The engine ID line comes first, then the reserved view "all" over .1, so any later access line
  // may name "all" without a row defining it.
  std::vector<std::string> lines = {"exactEngineID 0x" + engineIdHex,
                                    std::string("view ") + kAllView + " included .1"};
  for (const SnmpView& view : model.views) {
    for (const SnmpViewEntry& e : view.entries) {
      // Subtrees are stored without their leading dot and get one here. Masks, already in "ff:a0"
      // form, are appended only when present.
      lines.push_back("view " + view.name + (e.included ? " included ." : " excluded .") +
                      e.subtree + (e.mask.empty() ? "" : " " + e.mask));
    }
  }
  for (size_t i = 0; i < model.communities.size(); ++i) {
    const AccessCommunity& c = model.communities[i];
    // The security name comes from the community's position, never from its text (kxc0, kxc1,
    // ...); its group is that name with 'g' in front.
    const std::string sec = "kxc" + std::to_string(i);
    std::vector<std::string> v4, v6;
    for (const std::string& source : c.sources) {
      (source.find(':') != std::string::npos ? v6 : v4).push_back(source);
    }
    // No sources means any address of either family: one com2sec line and one com2sec6 line, each
    // with "default".
    if (c.sources.empty()) v4 = v6 = {"default"};
    for (const std::string& s : v4) lines.push_back("com2sec " + sec + " " + s + " " + c.name);
    for (const std::string& s : v6) lines.push_back("com2sec6 " + sec + " " + s + " " + c.name);
    // The group is bound for both v1 and v2c, and its access line uses model "any" at noauth,
    // since communities carry no authentication.
    lines.push_back("group g" + sec + " v1 " + sec);
    lines.push_back("group g" + sec + " v2c " + sec);
    AddAccess("g" + sec, "any", "noauth", c.readView, c.writeView, &lines);
  }
  for (size_t i = 0; i < model.users.size(); ++i) {
    const SnmpUser& u = model.users[i];
    const std::string group = "gkxu" + std::to_string(i);
    lines.push_back("createUser " + u.name + " " + u.auth + " " + u.authPassphrase + " " + u.priv +
                    " " + u.privPassphrase);
    lines.push_back("group " + group + " usm " + u.name);
    // Users always get access at the "priv" level. A read-only user gets kNoView as write view,
    // whatever its writeView holds.
    AddAccess(group, "usm", "priv", u.readView, u.write ? u.writeView : kNoView, &lines);
  }
  return lines;
}

std::vector<std::string> NotificationLines(const AccessModel& model) {
  std::vector<std::string> lines;
  for (const SnmpSink& sink : model.sinks) {
    // Every session has three retries and a two-second timeout; -Ci sends informs instead of
    // traps.
    std::string line = "trapsess -r 3 -t 2";
    if (sink.inform) line += " -Ci";
    if (sink.user.empty()) {
      line += " -v 2c -c " + sink.community;
    } else {
      const SnmpUser* found = nullptr;
      for (const SnmpUser& user : model.users) {
        if (user.name == sink.user) found = &user;
      }
      if (found == nullptr) continue;  // checked where the sink was read; never a half line
      // A v3 sink sends as its user, with that user's protocols and pass phrases at authPriv, the
      // same level the user's access line requires.
      line += " -v 3 -l authPriv -u " + found->name + " -a " + found->auth + " -A " +
              found->authPassphrase + " -x " + found->priv + " -X " + found->privPassphrase;
    }
    lines.push_back(line + " " + sink.address);
  }
  // authtrapenable takes 1 to enable authentication-failure traps and 2 to disable them.
  lines.push_back(std::string("authtrapenable ") + (model.authenticationTraps ? "1" : "2"));
  return lines;
}

}  // namespace kxsnmp
