#include "readline_completion.h"

#include <readline/readline.h>
#include <stdio.h>
#include <string.h>

#include <utility>

namespace kxcli {
namespace {

CandidateSource g_source;
CandidateSource g_listing;  // what "?" shows; g_source when empty
// The candidates of the completion under way, handed to readline one by one.
std::vector<std::string> g_candidates;

char* NextCandidate(const char* /*text*/, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  if (next >= g_candidates.size()) return nullptr;
  return strdup(g_candidates[next++].c_str());
}

char** Complete(const char* text, int /*start*/, int end) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  g_candidates = g_source(std::string(rl_line_buffer, static_cast<size_t>(end)));
  // "name=" waits for its value: no blank after it.
  bool allAssignments = !g_candidates.empty();
  for (const std::string& c : g_candidates) allAssignments &= !c.empty() && c.back() == '=';
  rl_completion_append_character = allAssignments ? '\0' : ' ';
  return rl_completion_matches(text, NextCandidate);
}

// "?" lists what may follow at the cursor, as Tab would offer it, without running or changing
// the line. Inside a quoted word it is an ordinary character.
int ListHere(int /*count*/, int key) {
  std::string before(rl_line_buffer, static_cast<size_t>(rl_point));
  size_t quotes = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\\') {
      ++i;
    } else if (before[i] == '"') {
      ++quotes;
    }
  }
  if (quotes % 2 == 1) return rl_insert(1, key);
  std::vector<std::string> candidates = g_listing ? g_listing(before) : g_source(before);
  std::string text = "\n";
  if (candidates.empty()) text += "  (nothing more is expected here)\n";
  for (const std::string& c : candidates) text += "  " + c + "\n";
  fputs(text.c_str(), rl_outstream != nullptr ? rl_outstream : stdout);
  rl_on_new_line();
  rl_redisplay();
  return 0;
}

}  // namespace

void InstallLineCompletion(const char* programName, CandidateSource source,
                           CandidateSource listing) {
  g_source = std::move(source);
  g_listing = std::move(listing);
  rl_readline_name = programName;
  rl_attempted_completion_function = Complete;
  rl_basic_word_break_characters = const_cast<char*>(" \t");
  rl_completer_word_break_characters = const_cast<char*>(" \t");
  rl_bind_key('?', ListHere);
}

}  // namespace kxcli
