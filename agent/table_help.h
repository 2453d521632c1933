// What the agent says about a table's words beyond the library's own help: the verbs and
// keywords each table command takes with their meaning ("help TABLE", "?"), and the nearest
// valid word after a line that used one the table does not know.

#ifndef KXAGENT_TABLE_HELP_H_
#define KXAGENT_TABLE_HELP_H_

#include <string>
#include <vector>

#include "korvax/kx_host.h"
#include "kxrt/console.h"

namespace kxagent {

// One line saying what a verb or keyword does ("create", "index="); "" for other words.
std::string WordMeaning(const std::string& word);

// The lines "help TABLE" adds below the descriptor's own: a header, then each verb and keyword
// the command takes with its meaning, or, for a table without verbs, that a line of values
// sets them at once.
std::string TableHelpLines(const KX_CONSOLE_CMD_T& descriptor);

// For a table line that logged an error: "did you mean WORD?" for the first of its words that
// the table does not know (as a verb, a property or a keyword) and that is near a word it does
// know; "" otherwise. words holds the command name first.
std::string NearestWordHint(const KX_CONSOLE_CMD_T& descriptor,
                            const std::vector<std::string>& words);

// The candidates CompleteLastWord gives for line, each with what it means after it where that is
// known, as "?" lists them: a command's one-line help, a verb's or keyword's meaning, a
// property's type and help line as the library shows them. Enumeration names stand alone.
std::vector<std::string> DescribeCandidates(const std::string& line, const kxrt::Console& console);

// Installs TableHelpLines as the console's help addition and NearestWordHint as its failure
// hint, for every registered table command.
void AddTableHelp(kxrt::Console& console);

}  // namespace kxagent

#endif  // KXAGENT_TABLE_HELP_H_
