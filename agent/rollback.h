// All-or-nothing changes of the running configuration: making it that of a saved text
// (rollback) and running a script whose lines all take effect or none does. Both run inside
// one MIB transaction, so a failure leaves every row and scalar as it was, and nothing outside
// the MIB (the set hook: the unsaved-changes mark, AutoSave) hears of a change that is undone.

#ifndef KXAGENT_ROLLBACK_H_
#define KXAGENT_ROLLBACK_H_

#include <cstddef>
#include <string>
#include <vector>

#include "definitions.h"
#include "korvax/configurator.h"

namespace kxagent {

// What a rollback changed, in rows (a scalar group counts as one row).
struct RollbackCounts {
  size_t made = 0;     // rows of the text the MIB lacked
  size_t changed = 0;  // rows whose lines differed
  size_t removed = 0;  // saved rows the text lacks
  size_t total() const { return made + changed + removed; }
};

// Makes the running configuration (what topLevel writes) that of text, a configuration as
// "config save" writes it; where names text in messages ("FILE:LINE: ..."). Only rows whose
// block differs (see SameBlock) are touched: a missing row is made by running its lines; a row
// of a status table that differs is removed and made again from its lines (its child rows are
// part of it, and a status row takes values only with its create line); an indexed row or a
// scalar group that differs gets its lines run in place; a saved row the text lacks is removed
// through its status column. Rows that a save leaves out (temporary owners) are never touched.
// A scalar group the text does not mention is left as it is.
//
// All or nothing: on the first line that fails, every change is undone, the messages of that
// line are logged as "WHERE:LINE: message" lines and false returns with one summary line in
// *error. Also false, before anything changes, when text is not in the saved form, when a row
// of an indexed table (which has no way to be removed) would have to go, or when a
// transaction is already open. The cost is that of rendering the running configuration and
// cutting both texts, plus the rows touched.
bool RollbackToText(const Definitions& defs, const std::vector<korvax::IConfigurator*>& topLevel,
                    const std::string& text, const std::string& where, RollbackCounts* counts,
                    std::string* error);

// Runs the lines of text (a script named where) inside one MIB transaction and commits only
// when every line worked. At the first line that fails (as the console counts failures: it
// could not be run or logged an error) its messages are logged as "WHERE:LINE: message", the
// transaction is rolled back and false returns with one summary line in *error. "quit" is
// refused inside such a script, as are the commands that refuse to run while a transaction
// is open (saves, rollbacks, confirmations). *lines is the number of lines run.
bool ExecuteAtomically(const std::string& text, const std::string& where, size_t* lines,
                       std::string* error);

}  // namespace kxagent

#endif  // KXAGENT_ROLLBACK_H_
