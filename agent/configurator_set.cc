/*
 * Turns parsed table definitions into live configurators in three passes over defs: the first
 * creates each configurator, declares its named columns and indexes it by command name, the second
 * links children to parents, and the third registers all. It then looks up the console descriptor
 * each command got, so Detach and Attach can later take the whole set off the console and put it
 * back. all_ owns every configurator in definition order, topLevel_ holds the parentless ones, and
 * byCommand exists only during construction.
 */
#include "configurator_set.h"

#include <map>
#include <string>

#include "kxrt/console.h"

namespace kxagent {
namespace {

using korvax::IConfigurator;

// kRowStatus and kNone both fall out of the switch, so a table with no status style still gets
// eRowStatus.
IConfigurator::EStatusType ToStatusType(StatusStyle style) {
  switch (style) {
    case StatusStyle::kEntryStatus:
      return IConfigurator::eEntryStatus;
    case StatusStyle::kStringStatus:
      return IConfigurator::eStringStatus;
    case StatusStyle::kRowStatus:
    case StatusStyle::kNone:
      break;
  }
  return IConfigurator::eRowStatus;
}

// The name, description and OID pointers point into t's strings and stay valid only while t lives.
// A kChild table needs a non-null parent, which the constructor always passes for that kind.
IConfigurator* Create(const TableDefinition& t, IConfigurator* parent) {
  const char* name = t.command.c_str();
  const char* descr = t.description.c_str();
  const char* oid = t.oidText.c_str();
  switch (t.kind) {
    case TableKind::kStatus:
      return IConfigurator::Create(name, descr, oid, ToStatusType(t.statusStyle),
                                   static_cast<int>(t.statusColumn),
                                   static_cast<int>(t.ownerColumn));
    case TableKind::kChild:
      return IConfigurator::Create(name, descr, oid, *parent);
    case TableKind::kScalars:
      return IConfigurator::Create(name, descr, oid);
    case TableKind::kIndexed:
      break;
  }
  return IConfigurator::Create(name, descr, oid, static_cast<int>(t.rowColumn));
}

void DeclareColumn(IConfigurator& c, const ColumnDefinition& col) {
  int number = static_cast<int>(col.number);
  const char* name = col.property.c_str();
  const char* help = col.help.c_str();
  switch (col.adder) {
    case Adder::kInt:
      c.AddIntCol(number, name, help);
      break;
    case Adder::kUnsigned:
      c.AddUnsCol(number, name, help);
      break;
    case Adder::kString:
      c.AddStrCol(number, name, help);
      break;
  }
  // Each enum pair is added with its second member as the value and its first as the label.
  for (const auto& e : col.enums) c.AddEnum(number, e.second, e.first.c_str());
  switch (col.format) {
    case StringFormat::kText:
      c.SetStrFmt(number, IConfigurator::eFmtText);
      break;
    case StringFormat::kHex:
      c.SetStrFmt(number, IConfigurator::eFmtHex);
      break;
    case StringFormat::kDecimal:
      c.SetStrFmt(number, IConfigurator::eFmtDecimal);
      break;
    // kDefault calls nothing, leaving whatever string format the configurator starts with.
    case StringFormat::kDefault:
      break;
  }
  c.SetColWrite(number, col.write);
  // Aliases are registered against the column's property name, not its number.
  for (const std::string& alias : col.aliases) c.AddAlias(name, alias.c_str());
}

}  // namespace

ConfiguratorSet::ConfiguratorSet(const Definitions& defs) {
  std::map<std::string, IConfigurator*> byCommand;
  for (const TableDefinition& t : defs.tables) {
    // Parents come first in defs, so a child's parent already exists here.
    IConfigurator* parent = t.kind == TableKind::kChild ? byCommand.at(t.parent) : nullptr;
    all_.emplace_back(Create(t, parent));
    IConfigurator* c = all_.back().get();
    byCommand[t.command] = c;
    for (const ColumnDefinition& col : t.columns) {
      // A column without a property name is never declared on the configurator.
      if (!col.property.empty()) DeclareColumn(*c, col);
    }
    if (parent == nullptr) topLevel_.push_back(c);
  }
  // Children are linked only after every table exists, so a child may be defined after the parent
  // that lists it; at() throws on a name missing from defs.
  for (const TableDefinition& t : defs.tables) {
    for (const std::string& child : t.children) {
      byCommand.at(t.command)->AddChild(*byCommand.at(child), static_cast<int>(t.childSizeColumn));
    }
  }
  // Registration comes after all linking, so each command is registered with its children already
  // attached.
  for (auto& c : all_) c->Register();
  kxrt::Console& console = kxrt::Console::Instance();
  for (const TableDefinition& t : defs.tables) {
    // The console hands out const descriptors; they are the configurators' own, registered
    // just now, and Register/Deregister take them back as they are.
    if (const KX_CONSOLE_CMD_T* cmd = console.Find(t.command)) {
      commands_.push_back(const_cast<KX_CONSOLE_CMD_T*>(cmd));
    }
  }
}

void ConfiguratorSet::Detach() {
  if (!attached_) return;
  for (KX_CONSOLE_CMD_T* cmd : commands_) kxrt::Console::Instance().Deregister(cmd);
  attached_ = false;
}

void ConfiguratorSet::Attach() {
  if (attached_) return;
  for (KX_CONSOLE_CMD_T* cmd : commands_) kxrt::Console::Instance().Register(cmd);
  attached_ = true;
}

// Popping from the back destroys the configurators in reverse creation order, so each child is
// destroyed before its parent.
ConfiguratorSet::~ConfiguratorSet() {
  while (!all_.empty()) all_.pop_back();
}

}  // namespace kxagent
