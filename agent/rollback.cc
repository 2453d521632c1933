#include "rollback.h"

#include <stdio.h>

#include <string_view>
#include <unordered_map>
#include <utility>

#include "config_blocks.h"
#include "host_commands.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "saved_config.h"
#include "whole_change.h"

namespace kxagent {
namespace {

// A line of a file written on another system ends in CR LF; the console drops such a CR only
// before a line feed, and these lines are run without theirs.
std::string_view WithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Runs a line with the console and, when it fails, logs each error it caused as
// "WHERE:LINE: message": the caller knows the line's place, the console does not (the line
// runs on its own, not as part of a file). Other messages pass on as they come.
bool RunNamedLine(std::string_view line, const std::string& where, int number) {
  kxrt::LogSink previous = kxrt::CurrentLogSink();
  std::string errors;
  kxrt::SetLogSink([&](int level, const std::string& text) {
    if (level <= 2) {
      errors += text;
      if (!text.empty() && text.back() != '\n') errors += '\n';
    } else if (previous) {
      previous(level, text);
    } else {
      fputs(text.c_str(), stderr);
    }
  });
  bool ok = kxrt::Console::Instance().RunLine(line);
  kxrt::SetLogSink(previous);
  if (ok) return true;
  const std::string place = where + ":" + std::to_string(number) + ": ";
  if (errors.empty()) errors = "the line failed\n";  // its messages were below the log level
  std::string_view rest = errors;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    LogError(place + std::string(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Forgets what earlier lines recorded in a table's configurators and its child tables' (values,
// child rows stored for a parent not made yet): before a row's lines run, so that nothing of
// the session's own unfinished lines slips into the row; and after a row failed, so that the
// session's next line of those commands starts clean. Its own messages are dropped.
void ForgetRecorded(const Definitions& defs, const TableDefinition& table) {
  kxrt::LogSink previous = kxrt::CurrentLogSink();
  kxrt::SetLogSink([](int, const std::string&) {});
  std::vector<const TableDefinition*> pending = {&table};
  while (!pending.empty()) {
    const TableDefinition* t = pending.back();
    pending.pop_back();
    if (t->kind != TableKind::kScalars) kxrt::Console::Instance().Execute(t->command + " reset");
    for (const std::string& child : t->children) {
      if (const TableDefinition* c = defs.Find(child)) pending.push_back(c);
    }
  }
  kxrt::SetLogSink(previous);
}

// Runs a block's lines; false at the first that fails (logged), with its number in *failed.
bool RunBlock(const ConfigBlock& block, const std::string& where, int* failed) {
  std::string_view rest = block.text;
  for (int number = block.firstLine; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view line = WithoutCr(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!RunNamedLine(line, where, number)) {
      *failed = number;
      return false;
    }
  }
  return true;
}

// What a rollback does: rows to remove (those the text lacks, and status rows made again) and
// blocks of the text to run.
struct Plan {
  std::vector<const ConfigBlock*> remove;
  std::vector<const ConfigBlock*> run;
};

// Compares the blocks; false with *error when a row that must go cannot be removed.
bool MakePlan(const std::vector<ConfigBlock>& now, const std::vector<ConfigBlock>& target,
              Plan* plan, RollbackCounts* counts, std::string* error) {
  std::unordered_map<std::string, const ConfigBlock*> current;
  current.reserve(now.size());
  for (const ConfigBlock& b : now) current.emplace(b.Key(), &b);
  for (const ConfigBlock& t : target) {
    auto it = current.find(t.Key());
    if (it == current.end()) {
      ++counts->made;
      plan->run.push_back(&t);
      continue;
    }
    const ConfigBlock* n = it->second;
    current.erase(it);
    if (SameBlock(n->text, t.text)) continue;
    ++counts->changed;
    if (n->table->kind == TableKind::kStatus) plan->remove.push_back(n);
    plan->run.push_back(&t);
  }
  for (const ConfigBlock& n : now) {
    if (current.count(n.Key()) == 0) continue;  // kept or replaced
    if (n.table->kind == TableKind::kScalars) continue;
    if (n.table->kind != TableKind::kStatus) {
      *error = n.Key() + " is not in it and a row of an indexed table cannot be removed";
      return false;
    }
    ++counts->removed;
    plan->remove.push_back(&n);
  }
  return true;
}

// Carries out the plan inside the open transaction; false (logged) at the first failure.
bool Apply(const Definitions& defs, const Plan& plan, const std::string& where,
           std::string* error) {
  for (const ConfigBlock* b : plan.remove) {
    int status = KX_SNMP_NO_ERROR;
    if (!RemoveStatusRow(*b->table, b->index, &status)) {
      *error = "the MIB refused to remove " + b->Key() + " (" + ErrorStatusName(status) + ")";
      return false;
    }
  }
  for (const ConfigBlock* b : plan.run) {
    int failed = 0;
    ForgetRecorded(defs, *b->table);
    if (!RunBlock(*b, where, &failed)) {
      ForgetRecorded(defs, *b->table);
      *error = "line " + std::to_string(failed) + " (" + b->Key() + ") failed";
      return false;
    }
  }
  return true;
}

// Commits the transaction of whole when every rule accepts its result; otherwise rolls it back
// and gives the rule's reason.
bool CommitWhole(kxrt::Mib& mib, WholeChange& whole, std::string* why) {
  *why = whole.Verdict();
  if (!why->empty()) {
    mib.RollbackTransaction();
    return false;
  }
  mib.CommitTransaction();
  return true;
}

}  // namespace

bool RollbackToText(const Definitions& defs, const std::vector<korvax::IConfigurator*>& topLevel,
                    const std::string& text, const std::string& where, RollbackCounts* counts,
                    std::string* error) {
  *counts = RollbackCounts();
  const std::string refused = "Cannot roll back to " + where + ": ";
  const std::string unchanged = "; nothing was changed.";
  kxrt::Mib& mib = kxrt::CurrentMib();
  if (mib.InTransaction()) {
    *error = refused + "another all-or-nothing change is in progress" + unchanged;
    return false;
  }
  std::string running, reason;
  std::vector<ConfigBlock> now, target;
  if (!RenderConfiguration(topLevel, &running, &reason)) {
    *error = refused + "the running configuration cannot be read: " + reason + unchanged;
    return false;
  }
  if (!SplitBlocks(running, defs, &now, &reason)) {
    *error = refused + "the running configuration does not cut into rows (line " + reason + ")" +
             unchanged;
    return false;
  }
  if (!SplitBlocks(text, defs, &target, &reason)) {
    *error = "Cannot roll back to " + where + ":" + reason + unchanged;
    return false;
  }
  Plan plan;
  if (!MakePlan(now, target, &plan, counts, &reason)) {
    *error = refused + reason + unchanged;
    *counts = RollbackCounts();
    return false;
  }
  if (counts->total() == 0) return true;
  if (!mib.BeginTransaction()) {
    *error = refused + "the MIB cannot undo changes" + unchanged;
    *counts = RollbackCounts();
    return false;
  }
  WholeChange whole;
  if (!Apply(defs, plan, where, &reason) || !CommitWhole(mib, whole, &reason)) {
    if (mib.InTransaction()) mib.RollbackTransaction();
    *error = refused + reason + unchanged;
    *counts = RollbackCounts();
    return false;
  }
  return true;
}

bool ExecuteAtomically(const std::string& text, const std::string& where, size_t* lines,
                       std::string* error) {
  *lines = 0;
  const std::string refused = "Cannot execute " + where + " atomically: ";
  const std::string unchanged = "; nothing was changed.";
  kxrt::Mib& mib = kxrt::CurrentMib();
  if (mib.InTransaction()) {
    *error = refused + "another all-or-nothing change is in progress" + unchanged;
    return false;
  }
  if (!mib.BeginTransaction()) {
    *error = refused + "the MIB cannot undo changes" + unchanged;
    return false;
  }
  WholeChange whole;
  std::string_view rest = text;
  for (int number = 1; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view line = WithoutCr(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::vector<std::string> words;
    std::string splitError;
    bool ok;
    if (kxrt::SplitWords(std::string(line), &words, &splitError) && !words.empty() &&
        words[0] == "quit") {
      LogError(where + ":" + std::to_string(number) + ": quit cannot run inside an atomic script.");
      ok = false;
    } else {
      ok = RunNamedLine(line, where, number);
    }
    if (!ok) {
      mib.RollbackTransaction();
      *error = refused + "line " + std::to_string(number) + " failed" + unchanged;
      *lines = 0;
      return false;
    }
    ++*lines;
  }
  std::string verdict;
  if (!CommitWhole(mib, whole, &verdict)) {
    *error = refused + verdict + unchanged;
    *lines = 0;
    return false;
  }
  return true;
}

}  // namespace kxagent
