/*
 * Keeps the agent's whole-change rules in one shared static Rules. Opening a WholeChange sets the
 * open flag and runs each rule's begin; Verdict then asks the rules in id order for the first
 * non-empty reason, and destruction clears the flag.
 */
#include "whole_change.h"

#include <map>
#include <utility>

namespace kxagent {
namespace {

struct Rules {
  std::map<int, WholeChangeRule> rules;
  int nextId = 0;
  bool open = false;
};

// The agent program's rules; one thread runs every change.
Rules& TheRules() {
  static Rules rules;
  return rules;
}

}  // namespace

int AddWholeChangeRule(WholeChangeRule rule) {
  Rules& r = TheRules();
  // Ids start at 1 and only grow, so an id once removed is never reused.
  r.rules.emplace(++r.nextId, std::move(rule));
  return r.nextId;
}

void RemoveWholeChangeRule(int id) {
  TheRules().rules.erase(id);
}

WholeChange::WholeChange() {
  TheRules().open = true;
  for (auto& entry : TheRules().rules) {
    if (entry.second.begin) entry.second.begin();
  }
}

WholeChange::~WholeChange() {
  TheRules().open = false;
}

std::string WholeChange::Verdict() {
  for (auto& entry : TheRules().rules) {
    if (!entry.second.verdict) continue;
    std::string why = entry.second.verdict();
    if (!why.empty()) return why;
  }
  return "";
}

bool WholeChange::Open() {
  return TheRules().open;
}

}  // namespace kxagent
