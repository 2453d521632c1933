#include "table_help.h"

#include <algorithm>
#include <utility>

#include "completion.h"
#include "host_commands.h"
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

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The help line of property name as the descriptor shows it, without the name: "STRING   the
// host's name".
std::string PropertyHelp(const KX_CONSOLE_CMD_T& cmd, const std::string& name) {
  for (int32_t i = 0; cmd.propertyLines != nullptr && i < cmd.propertyCount; ++i) {
    const char* line = cmd.propertyLines[i];
    if (line == nullptr || line[0] == '\t') continue;
    const std::string text = line;
    if (Trim(text.substr(0, kNameWidth)) == name)
      return Trim(text.substr(std::min(kNameWidth, text.size())));
  }
  return "";
}

// What candidate means after the words of before (the line's words before the last one).
std::string MeaningOf(const std::string& candidate, const std::vector<std::string>& before,
                      const kxrt::Console& console) {
  std::string text;
  // A command name, or a table named after "help" or "delete".
  if (before.empty() || (before.size() == 1 && (before[0] == "help" || before[0] == "delete"))) {
    if (const KX_CONSOLE_CMD_T* cmd = console.Find(candidate)) {
      return cmd->cmdHelp != nullptr ? cmd->cmdHelp : "";
    }
    // The first word of two-word built-ins names them; a one-word built-in has its help.
    for (const auto& [group, subcommands] : HostSubcommands()) {
      if (group != candidate) continue;
      std::string names;
      for (const std::string& sub : subcommands) names += (names.empty() ? "" : ", ") + sub;
      return "(" + names + ")";
    }
    return console.HelpFor(candidate, &text) ? FirstLine(text) : "";
  }
  if (const KX_CONSOLE_CMD_T* cmd = console.Find(before[0])) {
    const std::string meaning = WordMeaning(candidate);
    if (!meaning.empty()) return meaning;
    if (!candidate.empty() && candidate.back() == '=') {
      return PropertyHelp(*cmd, candidate.substr(0, candidate.size() - 1));
    }
    return "";
  }
  if (before.size() == 2 && before[0] == "delete") return WordMeaning(candidate);
  // The second word of a two-word built-in ("config save").
  if (before.size() == 1 && console.HelpFor(before[0] + " " + candidate, &text)) {
    return FirstLine(text);
  }
  return "";
}

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    const size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::vector<std::string> DescribeCandidates(const std::string& line, const kxrt::Console& console) {
  const size_t lastBlank = line.find_last_of(" \t");
  const std::vector<std::string> before =
      SplitBlanks(lastBlank == std::string::npos ? "" : line.substr(0, lastBlank));
  std::vector<std::string> described;
  for (const std::string& candidate : CompleteLastWord(line, console)) {
    const std::string meaning = MeaningOf(candidate, before, console);
    described.push_back(meaning.empty() ? candidate : Padded(candidate) + meaning);
  }
  return described;
}

void AddTableHelp(kxrt::Console& console) {
  const kxrt::Console* self = &console;
  console.SetHelpAddition([self](const std::string& name) {
    const KX_CONSOLE_CMD_T* cmd = self->Find(name);
    return cmd != nullptr ? TableHelpLines(*cmd) : std::string();
  });
  console.SetFailureHint([self](const std::vector<std::string>& words) {
    const KX_CONSOLE_CMD_T* cmd = self->Find(words[0]);
    if (cmd != nullptr) return NearestWordHint(*cmd, words);
    // A line that names no command: the nearest command name.
    const std::string name = NearestName(words[0], self->CommandNames());
    return name.empty() || name == words[0] ? std::string() : "did you mean " + name + "?";
  });
}

}  // namespace kxagent
