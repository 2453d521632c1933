// Running the verb of a command line against the table.

#include <cstring>

#include "configurator/internal.h"

namespace korvax {

const uint32_t s_allowedCommands[4] = {
    0x17c,  // eStatusTable: createAndWait, create, activate, reset, createpersistent, unset
    0x122,  // eChildTable: store, reset, unset
    0x21,   // eScalarGroup: values without a verb, reset
    0x21,   // eIndexedTable: values without a verb, reset
};

namespace {

struct CommandKeyword {
  const char* word;
  ECommand value;
};

// Searched in this order; the first exact, case-sensitive match wins.
const CommandKeyword s_commandKeywords[] = {
    {"create", eCmdCreate},      {"store", eCmdStore},
    {"reset", eCmdReset},        {"createpersistent", eCmdCreatePersistent},
    {"createAndGo", eCmdCreate}, {"createAndWait", eCmdCreateAndWait},
    {"activate", eCmdActivate},  {"unset", eCmdUnset},
};

int LookupVerb(const char* verb) {
  for (const CommandKeyword& keyword : s_commandKeywords) {
    if (keyword.word[0] == verb[0] && strcmp(keyword.word, verb) == 0) return keyword.value;
  }
  return 0;
}

}  // namespace

void CConfigurator::PublishResult(int value) {
  // 0 is the result of most lines: every line that only gives values.
  if (value == 0) {
    KXConsoleSetValue("?", "0");
    return;
  }
  char text[kDecimalTextSize];
  DecimalText(value, text);
  KXConsoleSetValue("?", text);
}

bool CConfigurator::OnCommand(const char* verb) {
  bool ok = false;
  if (verb == nullptr) {
    if (m_tableKind != eScalarGroup && m_tableKind != eIndexedTable) {
      // Status and child tables only record the values for a later verb.
      PublishResult(0);
      return true;
    }
    ok = SetupEntries();
    if (!ok) ReportError("Cannot setup entry");
    PublishResult(ok ? CurrentIndex() : 0);
    return true;
  }

  const int command = LookupVerb(verb);
  if (command == 0) {
    ReportError("Unknown command \"%s\".", verb);
    PublishResult(0);
    return true;
  }
  if ((command & s_allowedCommands[m_tableKind]) == 0) {
    ReportError("The \"%s\" command cannot be used with \"%s\".", verb, m_name.c_str());
    PublishResult(0);
    return true;
  }

  switch (command) {
    case eCmdStore: {
      const int index = Store();
      PublishResult(index);
      m_requestedIndex = 0;
      return true;
    }
    case eCmdCreateAndWait:
      if (!CreateControlRow()) {
        ReportError("Cannot create entry");
      } else if (!SetupEntries()) {
        ReportError("Cannot setup entry");
        if (m_removeOnFail) RemoveEntry();
      } else {
        ok = true;
      }
      break;
    case eCmdCreatePersistent:
    case eCmdCreate:
      m_persistent = command == eCmdCreatePersistent;
      if (!CreateControlRow()) {
        ReportError("Cannot create entry");
      } else if (!SetupEntries()) {
        ReportError("Cannot setup entry");
        if (m_removeOnFail) RemoveEntry();
      } else if (!ActivateControlRow()) {
        ReportError("Cannot activate entry");
        if (m_removeOnFail) RemoveEntry();
      } else {
        ok = true;
      }
      m_requestedIndex = 0;
      m_persistent = false;
      break;
    case eCmdActivate:
      ok = ActivateControlRow();
      if (!ok) ReportError("Cannot activate entry");
      m_requestedIndex = 0;
      break;
    case eCmdUnset:
      // Values carry from one line to the next until they are forgotten; this forgets only
      // them, so that a child table's rows stored so far still go under their parent row.
      ResetValues();
      break;
    case eCmdReset:
      ResetValues();
      ClearEntries();
      m_owner.clear();
      m_ownerGiven = false;
      m_requestedIndex = 0;
      break;
  }
  PublishResult(ok ? CurrentIndex() : 0);
  return true;
}

}  // namespace korvax
