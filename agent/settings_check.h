// The settings file checked against the keys the agent reads, before any of it is used: a typo
// in a key or a section would otherwise leave a setting at its default without a word (a
// misspelt SnmpReadCommunity means no SNMP access at all).

#ifndef KXAGENT_SETTINGS_CHECK_H_
#define KXAGENT_SETTINGS_CHECK_H_

#include <string>
#include <vector>

namespace kxagent {

// Checks the INI text of the settings file named path, as inih reads it: every section must be
// [agent], every key one the agent or its SNMP front reads (SnmpUser.NAME for any NAME), and
// the values of the keys with a fixed form (numbers, flags, non-empty names) of that form.
// Names are matched without regard to case. True when it passes; else false with one line
// "PATH:LINE: reason" in *error, ending in "; did you mean NAME?" when a known name is near.
bool CheckSettingsText(const std::string& path, const std::string& text, std::string* error);

// Reads path and checks it as CheckSettingsText does; false with "PATH: cannot open: reason"
// when it cannot be read.
bool CheckSettingsFile(const std::string& path, std::string* error);

// The known name nearest to word (at most two edits, ignoring case), or "" when none is near.
std::string NearestName(const std::string& word, const std::vector<std::string>& names);

}  // namespace kxagent

#endif  // KXAGENT_SETTINGS_CHECK_H_
