#include "table_help.h"

#include <algorithm>
#include <utility>

#include "completion.h"
#include "settings_check.h"

namespace kxagent {
namespace {

// The width the library pads a property name to in its help lines; ours line up with them.
constexpr size_t kNameWidth = 20;

const std::vector<std::pair<std::string, std::string>>& Meanings() {
  static const std::vector<std::pair<std::string, std::string>> kMeanings = {
      {"activate", "makes the row created with createAndWait active"},
      {"create", "creates a row with the values given and makes it active"},
      {"createAndGo", "the same as create"},
      {"createAndWait", "creates a row with the values given, not yet active"},
      {"createpersistent", "creates a row as create does; it is saved even without owner="},
      {"reset", "forgets the values, index and stored child rows given so far"},
      {"store", "keeps the values given as a child row for the parent's next create"},
      {"unset", "forgets the values given so far; stored child rows stay"},
      {"index=", "the row to work on; a new row without it takes the first free index"},
      {"owner=", "who owns the row; a row with an owner is saved"},
  };
  return kMeanings;
}

std::string Padded(const std::string& word) {
  return word.size() < kNameWidth ? word + std::string(kNameWidth - word.size(), ' ') : word + " ";
}

bool Contains(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::string WordMeaning(const std::string& word) {
  for (const auto& [name, meaning] : Meanings()) {
    if (name == word) return meaning;
  }
  return "";
}

std::string TableHelpLines(const KX_CONSOLE_CMD_T& descriptor) {
  const CommandWords words = WordsOf(descriptor);
  std::string text = "verbs and keywords:\n";
  // Scalar groups and indexed tables write a line's values at once; the others keep them for
  // a verb.
  if (!Contains(words.verbs, "create") && !Contains(words.verbs, "store")) {
    text += "  " + Padded("(no verb)") + "sets the values given at once\n";
  }
  for (const std::string& verb : words.verbs) {
    text += "  " + Padded(verb) + WordMeaning(verb) + "\n";
  }
  for (const std::string& keyword : words.keywords) {
    text += "  " + Padded(keyword) + WordMeaning(keyword) + "\n";
  }
  return text;
}

std::string NearestWordHint(const KX_CONSOLE_CMD_T& descriptor,
                            const std::vector<std::string>& words) {
  const CommandWords known = WordsOf(descriptor);
  std::vector<std::string> names;  // what may stand before "="
  for (const auto& property : known.properties) names.push_back(property.first);
  for (const std::string& keyword : known.keywords)
    names.push_back(keyword.substr(0, keyword.size() - 1));
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    const size_t equals = word.find('=');
    if (equals == std::string::npos) {
      // A bare word is a verb, or a name whose "=" and value follow as words of their own.
      if (Contains(known.verbs, word) || Contains(names, word)) {
        if (i + 1 < words.size() && (words[i + 1] == "=" || words[i + 1] == "@=")) i += 2;
        continue;
      }
      std::string near = NearestName(word, known.verbs);
      if (!near.empty()) return "did you mean " + near + "?";
      continue;
    }
    std::string name = word.substr(0, equals);
    if (!name.empty() && name.back() == '@') name.pop_back();  // "name@=value"
    // "name= value": the value is the next word.
    if (equals + 1 == word.size() && i + 1 < words.size()) ++i;
    if (name.empty() || Contains(names, name)) continue;
    std::string near = NearestName(name, names);
    if (!near.empty()) return "did you mean " + near + "?";
  }
  return "";
}

void AddTableHelp(kxrt::Console& console) {
  const kxrt::Console* self = &console;
  console.SetHelpAddition([self](const std::string& name) {
    const KX_CONSOLE_CMD_T* cmd = self->Find(name);
    return cmd != nullptr ? TableHelpLines(*cmd) : std::string();
  });
  console.SetFailureHint([self](const std::vector<std::string>& words) {
    const KX_CONSOLE_CMD_T* cmd = self->Find(words[0]);
    return cmd != nullptr ? NearestWordHint(*cmd, words) : std::string();
  });
}

}  // namespace kxagent
