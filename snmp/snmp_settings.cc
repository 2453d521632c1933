/*
 * Turns the [agent] section's SNMP keys, together with the --snmp and --agentx command-line
 * values, into one SnmpSettings, refusing the first bad key with a one-line message.
 * LoadSnmpSettings fills a local SnmpSettings step by step and copies it to *out only at the end,
 * so a failure leaves *out as it was. The order of its steps matters: users are parsed before the
 * access control and the sinks, because view pairs are read per user and a sink's user=NAME must
 * name one of them. Views are read before any key that names a view. The helpers report a reason
 * without the file name, which LoadSnmpSettings prefixes, except ReadSeconds, which writes the
 * whole message itself.
 */
#include "snmp_settings.h"

#include "access_lines.h"

#include <sys/utsname.h>

#include <algorithm>
#include <sstream>
#include <utility>

namespace kxsnmp {
namespace {

// Every key this file reads lives in this one section.
constexpr const char* kSection = "agent";
// net-snmp derives keys only from pass phrases of at least this many characters.
constexpr size_t kMinPassphrase = 8;

// Communities and pass phrases reach net-snmp inside configuration lines ("rwcommunity WORD
// default", "createUser ..."), which it splits at blanks and in which it reads quotes and
// backslashes: a blank would make the rest of a community a source address that net-snmp
// looks up in the DNS (sending part of the secret off the machine) and the community itself
// unusable. Such secrets are refused instead. Bytes above 0x7e (UTF-8) are plain characters
// to net-snmp.
bool OneConfigWord(const std::string& text) {
  // Iterating as unsigned char makes UTF-8 bytes (above 0x7f) compare as large values, so they
  // pass, while 0x00 to 0x20 (control characters and the blank) and 0x7f fail; an empty text has
  // no byte to refuse and passes.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

constexpr const char kWordRule[] =
    "must be one word without blanks, quotes, backslashes or control characters";

bool ParseUser(const std::string& name, const std::string& text, SnmpUser* user,
               std::string* reason) {
  std::vector<std::string> words = SplitWords(text);
  // The privacy protocol may stand between the authentication protocol and the pass phrases;
  // without it, AES (128 bits).
  if (words.size() == 4) words.insert(words.begin() + 2, "AES");
  // With the default inserted, "rw SHA-256 AAAAAAAA BBBBBBBB" becomes rw SHA-256 AES AAAAAAAA
  // BBBBBBBB; any other count, such as 3 or 6 words, is refused here.
  if (words.size() != 5) {
    *reason = "must be ACCESS AUTH [PRIV] AUTH-PASSPHRASE PRIV-PASSPHRASE (4 or 5 words, not " +
              std::to_string(words.size()) + ")";
    return false;
  }
  // The name is set before any check, so *user is partly filled when false comes back;
  // LoadSnmpSettings keeps a user only on success.
  user->name = name;
  if (words[0] != "ro" && words[0] != "rw") {
    *reason = "access must be ro or rw, not '" + words[0] + "'";
    return false;
  }
  user->write = words[0] == "rw";
  static const char* const kAuth[] = {"SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
  static const char* const kPriv[] = {"AES", "AES-128", "AES-192", "AES-256"};
  auto among = [](const std::string& word, const auto& names) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return word == n; });
  };
  // MD5 is tested before the list of accepted names so that it gets its own message rather than
  // the generic one.
  if (words[1] == "MD5") {
    *reason = "authentication MD5 is refused: it is broken; use SHA-256 or stronger";
    return false;
  }
  if (!among(words[1], kAuth)) {
    *reason =
        "authentication must be SHA, SHA-224, SHA-256, SHA-384 or SHA-512, not '" + words[1] + "'";
    return false;
  }
  // As with MD5, DES is singled out before the list check to explain why it is refused.
  if (words[2] == "DES") {
    *reason = "privacy DES is refused: its 56-bit key is broken; use AES, AES-192 or AES-256";
    return false;
  }
  if (!among(words[2], kPriv)) {
    *reason = "privacy must be AES, AES-192 or AES-256, not '" + words[2] + "'";
    return false;
  }
  user->auth = words[1];
  // AES-128 is stored as "AES", so priv only ever holds AES, AES-192 or AES-256, the three
  // spellings SnmpUser documents.
  user->priv = words[2] == "AES-128" ? "AES" : words[2];
  user->authPassphrase = words[3];
  user->privPassphrase = words[4];
  // size() counts bytes, so a UTF-8 phrase of four two-byte characters already reaches 8; the
  // length check runs before the word check, so a short phrase with a blank gets the length
  // message.
  if (user->authPassphrase.size() < kMinPassphrase ||
      user->privPassphrase.size() < kMinPassphrase) {
    *reason = "pass phrases need at least 8 characters";
    return false;
  }
  if (!OneConfigWord(user->authPassphrase) || !OneConfigWord(user->privPassphrase)) {
    *reason = std::string("pass phrases ") + kWordRule;
    return false;
  }
  return true;
}

// User names are 1 to 32 bytes of letters or digits as isalnum sees them, '_', '-' or '.'; the
// unsigned char cast keeps isalnum defined for bytes above 0x7f.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// SnmpTrapSinks and SnmpInformSinks: receivers separated by commas, each "ADDRESS COMMUNITY"
// (SNMPv2c) or "ADDRESS user=NAME" (SNMPv3 authPriv as NAME of SnmpUsers).
bool ParseSinks(const std::string& key, const std::string& text, bool inform,
                const std::vector<SnmpUser>& users, std::vector<SnmpSink>* sinks,
                std::string* reason) {
  std::string entry;
  std::stringstream in(text);
  // getline splits at commas, so "HOST1:162 public, HOST2:162 user=mon" yields two entries; an
  // empty entry, such as after a trailing comma, has no words and is skipped.
  while (std::getline(in, entry, ',')) {
    std::vector<std::string> words = SplitWords(entry);
    if (words.empty()) continue;
    if (words.size() != 2) {
      *reason = key + ": each receiver is ADDRESS COMMUNITY or ADDRESS user=NAME";
      return false;
    }
    SnmpSink sink;
    sink.inform = inform;
    sink.address = words[0];
    // The address goes into a configuration line too, so it must be one word; an address starting
    // with '-' is refused as well.
    if (!OneConfigWord(sink.address) || sink.address[0] == '-') {
      *reason = key + ": '" + sink.address + "' is no transport address";
      return false;
    }
    // rfind from position 0 is a prefix test: only words starting with "user=" take the SNMPv3
    // path, and what follows those five characters is the user's name.
    if (words[1].rfind("user=", 0) == 0) {
      sink.user = words[1].substr(5);
      // The user must already be in users, which is why LoadSnmpSettings reads SnmpUsers before
      // the sink keys.
      const bool known = std::any_of(users.begin(), users.end(),
                                     [&](const SnmpUser& u) { return u.name == sink.user; });
      if (!known) {
        *reason = key + ": user " + sink.user + " is not one of SnmpUsers";
        return false;
      }
    } else {
      sink.community = words[1];  // one word already: SplitList split at blanks
      if (!OneConfigWord(sink.community)) {
        *reason = key + ": the community " + kWordRule;
        return false;
      }
    }
    // Traps and informs are appended to the same vector, each sink keeping its inform flag.
    sinks->push_back(sink);
  }
  return true;
}

// A key of 1 to max seconds; *seconds keeps its default when the key is absent.
bool ReadSeconds(const kxrt::Settings& settings, const std::string& where, const char* key, int max,
                 int* seconds, std::string* error) {
  // A value outside 1..max is refused. When GetFlag yields nothing but Get finds the key, the key
  // holds something that is not a number, and it is refused rather than ignored. On any failure
  // *seconds keeps its old value.
  if (auto value = settings.GetFlag(kSection, key)) {
    if (*value < 1 || *value > max) {
      *error = where + ": [agent] " + key + " must be 1 to " + std::to_string(max) + " seconds";
      return false;
    }
    *seconds = *value;
  } else if (settings.Get(kSection, key)) {
    *error = where + ": [agent] " + key + " must be a number of seconds";
    return false;
  }
  return true;
}

// sysDescr: the agent's name and version, and the system it runs on.
std::string SystemDescription() {
  // When uname fails, the description stops after the agent's name and version; otherwise the
  // kernel's name, release and machine are appended, separated by blanks.
  std::string text = std::string("kxagent ") + KX_VERSION + " configuration agent";
  utsname system{};
  if (uname(&system) == 0) {
    text += std::string(" on ") + system.sysname + " " + system.release + " " + system.machine;
  }
  return text;
}

// SnmpViews names the views; SnmpView.NAME lists each one's subtrees.
bool ReadViews(const kxrt::Settings& settings, std::vector<SnmpView>* views, std::string* reason) {
  // An absent SnmpViews gives no names and so no views. Each named view needs its own non-empty
  // SnmpView.NAME key, and the first bad name, missing key or bad entry ends the reading with a
  // reason.
  for (const std::string& name : SplitWords(settings.Get(kSection, "SnmpViews").value_or(""))) {
    if (!IsDefinableViewName(name)) {
      *reason = "SnmpViews: '" + name +
                "' is no view name (1 to 32 letters, digits, '_', '-', '.'; not all or none)";
      return false;
    }
    std::string key = "SnmpView." + name;
    std::vector<std::string> words = SplitWords(settings.Get(kSection, key).value_or(""));
    if (words.empty()) {
      *reason = key + " is missing (+OID to include a subtree, -OID to exclude one)";
      return false;
    }
    SnmpView view;
    view.name = name;
    for (const std::string& word : words) {
      SnmpViewEntry entry;
      std::string why;
      if (!ParseViewEntry(word, &entry, &why)) {
        *reason = key + ": " + why;
        return false;
      }
      view.entries.push_back(entry);
    }
    views->push_back(view);
  }
  return true;
}

bool KnownView(const std::vector<SnmpView>& views, const std::string& name) {
  // The view named kAllView is known without being defined in SnmpViews.
  return name == kAllView ||
         std::any_of(views.begin(), views.end(), [&](const SnmpView& v) { return v.name == name; });
}

// A key of one or two view names (read view, then write view; one name stands for both where
// two may be given). Absent: all. *reason names the key.
bool ReadViewPair(const kxrt::Settings& settings, const std::string& key,
                  const std::vector<SnmpView>& views, bool takesWriteView, std::string* readView,
                  std::string* writeView, std::string* reason) {
  std::vector<std::string> words = SplitWords(settings.Get(kSection, key).value_or(""));
  // An absent or empty key leaves the fields' defaults, which are "all" in SnmpSettings and
  // SnmpUser.
  if (words.empty()) return true;
  // With takesWriteView, "mon" sets both read and write view to mon (back() is the only word), and
  // "mon cfg" sets mon and cfg. Without it only one word is allowed, and writeView is nullptr.
  if (words.size() > (takesWriteView ? 2u : 1u)) {
    *reason = key + (takesWriteView ? " must be READVIEW [WRITEVIEW]" : " must be one view name");
    return false;
  }
  for (const std::string& word : words) {
    if (!KnownView(views, word)) {
      *reason = key + ": unknown view '" + word + "' (not all and not one of SnmpViews)";
      return false;
    }
  }
  *readView = words[0];
  if (writeView != nullptr) *writeView = words.back();
  return true;
}

// Each word is a source prefix stored in its canonical form; an absent key leaves the list empty,
// which SnmpSettings reads as any address.
bool ReadSources(const kxrt::Settings& settings, const std::string& key,
                 std::vector<std::string>* sources, std::string* reason) {
  for (const std::string& word : SplitWords(settings.Get(kSection, key).value_or(""))) {
    std::string canonical, why;
    bool ipv6 = false;
    if (!ParseSourcePrefix(word, &canonical, &ipv6, &why)) {
      *reason = key + ": " + why;
      return false;
    }
    sources->push_back(canonical);
  }
  return true;
}

// The views and sources of the settings' communities and users.
bool ReadAccessControl(const kxrt::Settings& settings, SnmpSettings* s, std::string* reason) {
  // Views come first because every view pair below is checked against s->views; the short-circuit
  // stops at the first failing key, whose reason stays in *reason.
  if (!ReadViews(settings, &s->views, reason) ||
      !ReadViewPair(settings, "SnmpReadCommunityView", s->views, false, &s->readCommunityView,
                    nullptr, reason) ||
      !ReadViewPair(settings, "SnmpWriteCommunityView", s->views, true, &s->writeCommunityReadView,
                    &s->writeCommunityWriteView, reason) ||
      !ReadSources(settings, "SnmpReadCommunitySources", &s->readCommunitySources, reason) ||
      !ReadSources(settings, "SnmpWriteCommunitySources", &s->writeCommunitySources, reason)) {
    return false;
  }
  // A read-only user may give only one view name; s->users must already be filled by the caller.
  for (SnmpUser& user : s->users) {
    if (!ReadViewPair(settings, "SnmpUserView." + user.name, s->views, user.write, &user.readView,
                      &user.writeView, reason)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool LoadSnmpSettings(const kxrt::Settings& settings, const std::string& where,
                      const std::vector<std::string>& endpointOptions,
                      const std::string& agentxOption, const std::string& configFile,
                      SnmpSettings* out, std::string* error) {
  // An absent key reads as empty text.
  auto get = [&](const char* key) { return settings.Get(kSection, key).value_or(""); };
  SnmpSettings s;
  // With --snmp alone (endpointOptions set, agentx option empty), the settings' SnmpAgentX is
  // cleared, so the command line picks master mode, and --agentx alone clears SnmpEndpoints
  // likewise. With neither option both values come from the settings, and with both options both
  // stay set, so the check below refuses either conflict.
  s.endpoints = endpointOptions.empty() ? SplitWords(get("SnmpEndpoints")) : endpointOptions;
  s.agentxSocket = agentxOption.empty() ? get("SnmpAgentX") : agentxOption;
  if (!endpointOptions.empty() && agentxOption.empty()) s.agentxSocket.clear();
  if (!agentxOption.empty() && endpointOptions.empty()) s.endpoints.clear();
  if (!s.endpoints.empty() && !s.agentxSocket.empty()) {
    *error = where + ": SNMP runs either as a master agent (--snmp, SnmpEndpoints) or as an " +
             "AgentX subagent (--agentx, SnmpAgentX), not both";
    return false;
  }
  s.readCommunity = get("SnmpReadCommunity");
  s.writeCommunity = get("SnmpWriteCommunity");
  // get is called again rather than reading s.readCommunity, so the key's name is at hand for the
  // message; an empty community, which means none, passes the word check.
  for (const char* key : {"SnmpReadCommunity", "SnmpWriteCommunity"}) {
    // Never quoted in the message: it is a secret.
    if (!OneConfigWord(get(key))) {
      *error = where + ": [agent] " + key + " " + kWordRule;
      return false;
    }
  }
  // Two empty communities (neither one configured) are equal but allowed; only a community shared
  // by both is refused.
  if (!s.readCommunity.empty() && s.readCommunity == s.writeCommunity) {
    *error = where + ": [agent] SnmpReadCommunity and SnmpWriteCommunity must differ";
    return false;
  }
  // Each listed name needs a SnmpUser.NAME key, and the parsed user is kept only when ParseUser
  // succeeds.
  for (const std::string& name : SplitWords(get("SnmpUsers"))) {
    if (!ValidName(name)) {
      *error = where + ": [agent] SnmpUsers: '" + name +
               "' is no user name (1 to 32 letters, digits, '_', '-', '.')";
      return false;
    }
    std::string key = "SnmpUser." + name;
    auto text = settings.Get(kSection, key);
    if (!text) {
      *error = where + ": [agent] " + key + " is missing";
      return false;
    }
    SnmpUser user;
    std::string reason;
    if (!ParseUser(name, *text, &user, &reason)) {
      *error = where + ": [agent] " + key + ": " + reason;
      return false;
    }
    s.users.push_back(user);
  }
  std::string reason;
  if (!ReadAccessControl(settings, &s, &reason)) {
    *error = where + ": [agent] " + reason;
    return false;
  }
  s.stateFile = get("SnmpStateFile");
  if (s.stateFile.empty()) {
    // The default sits beside the configuration: configFile "/etc/kxagent.cfg" gives
    // "/etc/kxagent.cfg.snmp-engine", and an empty configFile gives "kxagent.cfg.snmp-engine" in
    // the working directory.
    s.stateFile = (configFile.empty() ? std::string("kxagent.cfg") : configFile) + ".snmp-engine";
  }
  for (auto [key, field] : {std::pair<const char*, std::string*>{"SysContact", &s.sysContact},
                            {"SysName", &s.sysName},
                            {"SysLocation", &s.sysLocation}}) {
    *field = get(key);
    // A DisplayString: printable, at most 255 bytes.
    const bool printable = std::all_of(field->begin(), field->end(), [](char c) {
      // Bytes below 0x20 and 0x7f fail while bytes above 0x7f pass; an empty text passes, leaving
      // net-snmp's default.
      return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    });
    if (field->size() > 255 || !printable) {
      *error = where + ": [agent] " + key + " must be at most 255 printable characters";
      return false;
    }
  }
  // sysDescr has no key: it is always built from the agent's name, version and uname.
  s.sysDescr = SystemDescription();
  for (auto [key, inform] :
       {std::pair<const char*, bool>{"SnmpTrapSinks", false}, {"SnmpInformSinks", true}}) {
    std::string reason;
    // Sinks come after users so that each user=NAME can be checked against s.users.
    if (!ParseSinks(key, get(key), inform, s.users, &s.sinks, &reason)) {
      *error = where + ": [agent] " + reason;
      return false;
    }
  }
  if (auto flag = settings.GetFlag(kSection, "SnmpAuthenticationTraps")) {
    // Any nonzero number turns the traps on; an absent key keeps the default of off.
    s.authenticationTraps = *flag != 0;
  }
  // ReadSeconds writes the full message, including where, into *error itself; absent keys keep the
  // defaults of 5 and 10 seconds.
  if (!ReadSeconds(settings, where, "SnmpAgentXPing", 3600, &s.agentxPingSeconds, error) ||
      !ReadSeconds(settings, where, "SnmpSetTimeout", 600, &s.setTimeoutSeconds, error)) {
    return false;
  }
  *out = s;
  return true;
}

}  // namespace kxsnmp
