#include "settings_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "kxrt/settings.h"

namespace kxagent {
namespace {

enum class Form { kText, kNonEmpty, kFlag, kNumber };

struct Key {
  const char* name;
  Form form;
  int min, max;  // kNumber only
};

// Every key of [agent] that the agent, its service and its SNMP front read. A key added to
// options.cc or snmp_settings.cc must be added here, or a file that sets it is refused.
const Key kKeys[] = {
    {"ConfigFile", Form::kText, 0, 0},
    {"KeyFile", Form::kNonEmpty, 0, 0},
    {"ConsoleOwner", Form::kNonEmpty, 0, 0},
    {"LogLevel", Form::kNumber, 0, 4},
    {"ConfigRemoveOnFail", Form::kFlag, 0, 0},
    {"AutoSave", Form::kFlag, 0, 0},
    {"ConfigHistory", Form::kNumber, 0, 1000},
    {"ConsoleSocket", Form::kText, 0, 0},
    {"ConsoleGroup", Form::kText, 0, 0},
    {"ConsoleIdleTimeout", Form::kNumber, 0, 86400},
    {"ConsoleSessionsPerUser", Form::kNumber, 1, 64},
    {"ConsoleSendTimeout", Form::kNumber, 1, 3600},
    {"SnmpEndpoints", Form::kText, 0, 0},
    {"SnmpAgentX", Form::kText, 0, 0},
    {"SnmpReadCommunity", Form::kText, 0, 0},
    {"SnmpWriteCommunity", Form::kText, 0, 0},
    {"SnmpUsers", Form::kText, 0, 0},
    {"SnmpViews", Form::kText, 0, 0},
    {"SnmpReadCommunityView", Form::kText, 0, 0},
    {"SnmpWriteCommunityView", Form::kText, 0, 0},
    {"SnmpReadCommunitySources", Form::kText, 0, 0},
    {"SnmpWriteCommunitySources", Form::kText, 0, 0},
    {"SnmpStateFile", Form::kText, 0, 0},
    {"SnmpAgentXPing", Form::kNumber, 1, 3600},
    {"SnmpSetTimeout", Form::kNumber, 1, 600},
    {"SnmpTrapSinks", Form::kText, 0, 0},
    {"SnmpInformSinks", Form::kText, 0, 0},
    {"SnmpAuthenticationTraps", Form::kFlag, 0, 0},
    {"SysContact", Form::kText, 0, 0},
    {"SysName", Form::kText, 0, 0},
    {"SysLocation", Form::kText, 0, 0},
};
constexpr const char* kSection = "agent";
// Keys that end in a name, and the key that must list the name; their form is checked with the
// SNMP settings. A line for a name that is not listed would be ignored without a word.
struct NamedKey {
  const char* prefix;
  const char* list;
};
constexpr NamedKey kNamedKeys[] = {
    {"snmpuser.", "SnmpUsers"},      // SnmpUser.NAME: one SNMPv3 user
    {"snmpuserview.", "SnmpUsers"},  // SnmpUserView.NAME: that user's views
    {"snmpview.", "SnmpViews"},      // SnmpView.NAME: one view's subtrees
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// inih's inline comments: ';' after a blank ends the value.
std::string WithoutInlineComment(const std::string& value) {
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) return value.substr(0, i);
  }
  return value;
}

// Levenshtein distance with adjacent transpositions, case ignored.
size_t Distance(const std::string& a, const std::string& b) {
  std::string x = Lower(a), y = Lower(b);
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[x.size()][y.size()];
}

std::string Suggestion(const std::string& word, const std::vector<std::string>& names) {
  std::string near = NearestName(word, names);
  return near.empty() ? "" : "; did you mean " + near + "?";
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const Key& key : kKeys) names.push_back(key.name);
  return names;
}

// Why value does not fit key's form; "" when it does.
std::string ValueProblem(const Key& key, const std::string& value) {
  kxrt::Settings probe;
  probe.Set(kSection, key.name, value);
  switch (key.form) {
    case Form::kText:
      return "";
    case Form::kNonEmpty:
      return value.empty() ? std::string(key.name) + " must not be empty" : "";
    case Form::kFlag:
      if (probe.GetFlag(kSection, key.name)) return "";
      return std::string(key.name) + " must be on/off (also 1/0, true/false, yes/no), not '" +
             value + "'";
    case Form::kNumber: {
      std::optional<int> number = probe.GetFlag(kSection, key.name);
      bool word = !value.empty() && !isdigit(static_cast<unsigned char>(value.back()));
      if (number && !word && *number >= key.min && *number <= key.max) return "";
      return std::string(key.name) + " must be a number from " + std::to_string(key.min) + " to " +
             std::to_string(key.max) + ", not '" + value + "'";
    }
  }
  return "";
}

}  // namespace

// Words separated by blanks or commas, in lower case.
std::vector<std::string> LowerWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(Lower(word));
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  size_t bestDistance = 3;  // more than two edits is no near miss
  for (const std::string& name : names) {
    size_t distance = Distance(word, name);
    // A short word is near only by one edit: "ab" is two edits from many short names.
    if (distance < bestDistance && (distance <= 1 || word.size() > 4)) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

bool CheckSettingsText(const std::string& path, const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  bool inAgent = false, sawKey = false;
  const std::vector<std::string> names = KeyNames();
  struct Named {
    const NamedKey* kind;
    std::string key, where;
  };
  std::vector<Named> namedKeys;
  std::map<std::string, std::string> lists;  // lower-case list key -> its value
  while (std::getline(lines, raw)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // A line that begins with a blank after a key continues that key's value (inih).
    if (sawKey && !raw.empty() && (raw[0] == ' ' || raw[0] == '\t') && !Trim(raw).empty()) {
      continue;
    }
    std::string line = Trim(raw);
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = Trim(line.substr(3));
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string section = Trim(line.substr(1, close == std::string::npos ? 0 : close - 1));
      inAgent = Lower(section) == kSection;
      sawKey = false;
      if (!inAgent) {
        *error = where + "unknown section [" + section + "]: the agent reads only [agent]" +
                 (NearestName(section, {"agent"}).empty() ? "" : "; did you mean [agent]?");
        return false;
      }
      continue;
    }
    size_t separator = line.find_first_of("=:");
    if (separator == std::string::npos) continue;  // inih itself refuses it, with its line
    std::string key = Trim(line.substr(0, separator));
    std::string value = Trim(WithoutInlineComment(line.substr(separator + 1)));
    sawKey = true;
    if (!inAgent) {
      *error = where + "the key " + key + " stands outside a section; put it under [agent]";
      return false;
    }
    std::string lower = Lower(key);
    const NamedKey* named = nullptr;
    for (const NamedKey& n : kNamedKeys) {
      const size_t length = strlen(n.prefix);
      if (lower.compare(0, length, n.prefix) == 0 && lower.size() > length) named = &n;
    }
    if (named != nullptr) {
      namedKeys.push_back({named, key, where});
      continue;  // its form is checked with the SNMP settings
    }
    lists[lower] = value;
    const Key* known = nullptr;
    for (const Key& k : kKeys) {
      if (Lower(k.name) == lower) known = &k;
    }
    if (known == nullptr) {
      *error = where + "unknown key " + key + " in [agent]" + Suggestion(key, names);
      return false;
    }
    std::string problem = ValueProblem(*known, value);
    if (!problem.empty()) {
      *error = where + problem;
      return false;
    }
  }
  for (const Named& n : namedKeys) {
    const std::string name = n.key.substr(strlen(n.kind->prefix));
    const std::vector<std::string> listed = LowerWords(lists[Lower(n.kind->list)]);
    if (std::find(listed.begin(), listed.end(), Lower(name)) == listed.end()) {
      *error = n.where + n.key + " is for " + name + ", which " + n.kind->list +
               " does not list (add it there, or remove the line)";
      return false;
    }
  }
  return true;
}

bool CheckSettingsFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  return CheckSettingsText(path, text.str(), error);
}

}  // namespace kxagent
