// All-or-nothing changes (a rollback, an atomic script) make their sets one at a time inside one
// MIB transaction. A rule about the configuration as a whole, such as "somebody can still write
// to the agent over SNMP", must not judge the states in between: a rollback removes a row and
// makes it again, and the first half alone may break the rule. While a WholeChange is open such
// rules wait, and Verdict() asks them about the final state before the change commits.

#ifndef KXAGENT_WHOLE_CHANGE_H_
#define KXAGENT_WHOLE_CHANGE_H_

#include <functional>
#include <string>

namespace kxagent {

// A rule that judges whole changes. begin runs when a WholeChange opens; verdict on its final
// state: "" when it may commit, else one line saying why not.
struct WholeChangeRule {
  std::function<void()> begin;
  std::function<std::string()> verdict;
};

// Adds a rule for the whole changes to come; the id removes it. Rules belong to the agent's one
// thread, like the MIB they judge.
int AddWholeChangeRule(WholeChangeRule rule);
void RemoveWholeChangeRule(int id);

class WholeChange {
 public:
  // Opens a whole change (they do not nest: the MIB transaction under them does not).
  WholeChange();
  ~WholeChange();
  WholeChange(const WholeChange&) = delete;
  WholeChange& operator=(const WholeChange&) = delete;

  // Asks every rule about the state now; "" when the change may commit, else the first reason.
  std::string Verdict();

  // Whether a whole change is open: rules judge single sets only when none is.
  static bool Open();
};

}  // namespace kxagent

#endif  // KXAGENT_WHOLE_CHANGE_H_
