// "mib get | next | walk | set": direct access to the MIB that the configurators work on, so a
// user can see what a command line did to the tables.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_commands.h"
#include "owned_binding.h"

namespace kxagent {
namespace {

using Words = std::vector<std::string>;

// Indexed by the SNMP error status number: ErrorStatusName(2) gives "noSuchName(2)", and any
// status outside these 19 entries is named unknownError.
const char* const kErrorStatusNames[] = {"noError",
                                         "tooBig",
                                         "noSuchName",
                                         "badValue",
                                         "readOnly",
                                         "genErr",
                                         "noAccess",
                                         "wrongType",
                                         "wrongLength",
                                         "wrongEncoding",
                                         "wrongValue",
                                         "noCreation",
                                         "inconsistentValue",
                                         "resourceUnavailable",
                                         "commitFailed",
                                         "undoFailed",
                                         "authorizationError",
                                         "notWritable",
                                         "inconsistentName"};

// Grows the buffer until the whole text fits, as snprintf-like functions ask.
template <typename Printer>
std::string PrintAll(Printer print) {
  std::vector<char> buffer(256);
  // print returns the length the full text needs, not counting the terminator; with 300 needed,
  // the buffer grows to 301 and the text is printed again, while a negative result gives an empty
  // string.
  int needed = print(buffer.data(), buffer.size());
  if (needed < 0) return "";
  if (static_cast<size_t>(needed) >= buffer.size()) {
    buffer.resize(static_cast<size_t>(needed) + 1);
    print(buffer.data(), buffer.size());
  }
  // The text is taken up to the first null byte that the printer wrote.
  return std::string(buffer.data());
}

std::string OidText(const KX_OBJID_T& oid) {
  return PrintAll([&](char* buf, size_t size) { return KXObjidToStr(&oid, buf, size); });
}

const char* TypeLabel(int32_t type) {
  switch (type) {
    case KX_ASN_INTEGER:
      return "INTEGER";
    case KX_ASN_OCTET_STRING:
      return "STRING";
    case KX_ASN_OBJECT_ID:
      return "OID";
    case KX_ASN_IPADDRESS:
      return "IpAddress";
    case KX_ASN_COUNTER:
      return "Counter32";
    case KX_ASN_UNSIGNED:
      return "Unsigned32";
    case KX_ASN_TIMETICKS:
      return "Timeticks";
    case KX_ASN_NULL:
      return "NULL";
  }
  return nullptr;  // the exceptions, whose display text says it all
}

// Parses the OID word into the binding's name; logs and returns false when it is not one.
bool SetName(const std::string& text, KX_VARBIND_T* vb) {
  // A zero return from KXObjidSetStr means the text could not be read as an OID.
  if (KXObjidSetStr(&vb->name, text.c_str()) == 0) {
    LogError("Invalid object identifier '" + text + "'.");
    return false;
  }
  return true;
}

bool Get(FILE* out, const Words& words) {
  if (words.size() != 1) {
    LogError("Usage: mib get <oid>");
    return false;
  }
  Binding vb;
  // An invalid OID is already logged by SetName, so the command just fails.
  if (!SetName(words[0], vb.get())) return false;
  // A name under no registered object reads as NULL; it is shown as such an instance's answer.
  if (KXMibGet(vb.get()) == 0) KXVarBindSetType(vb.get(), KX_ASN_NO_SUCH_OBJECT);
  std::string line = FormatBinding(*vb) + "\n";
  fwrite(line.data(), 1, line.size(), out);
  fflush(out);
  return true;
}

// Prints every instance after start (under prefix when limit is true) or only the first.
bool Next(FILE* out, const std::string& start, bool walk) {
  Binding vb;
  // With an empty start no name is parsed, so the walk begins from whatever name the new binding
  // holds.
  if (!start.empty() && !SetName(start, vb.get())) return false;
  // The start name is copied once as the prefix that every walked instance must keep, because each
  // get-next overwrites the binding's name.
  std::vector<uint32_t> prefix(vb.get()->name.ids, vb.get()->name.ids + vb.get()->name.count);
  std::string text;
  while (true) {
    // The name before this step, kept so the check below can tell whether the MIB moved forward.
    std::vector<uint32_t> before(vb.get()->name.ids, vb.get()->name.ids + vb.get()->name.count);
    if (KXMibGetNext(vb.get()) == 0) {
      LogError("The MIB could not read past " + (start.empty() ? "the start" : start) + ".");
      return false;
    }
    const KX_OBJID_T& name = vb.get()->name;
    // At the end of the view, next prints the end marker itself, while walk stops without adding a
    // line.
    if (vb.get()->value.type == KX_ASN_END_OF_MIB_VIEW) {
      if (!walk) text += FormatBinding(*vb) + "\n";
      break;
    }
    // A nonzero compare of the prefix against the new name means the walk has left the subtree.
    if (walk && KXObjidCompareN(prefix.data(), static_cast<uint32_t>(prefix.size()), name.ids,
                                name.count) != 0) {
      break;
    }
    // A name shorter than the prefix cannot lie under it, so it also ends the walk.
    if (walk && name.count < prefix.size()) break;
    // A MIB that does not move forward would make the walk endless.
    std::vector<uint32_t> after(name.ids, name.ids + name.count);
    // Compared as number sequences in order: a before of 1.3.6 and an after of 1.3.6 stop here, as
    // would any step backwards.
    if (after <= before) {
      LogError("The MIB did not advance after " + OidText(vb.get()->name) + "; the walk stops.");
      return false;
    }
    text += FormatBinding(*vb) + "\n";
    if (!walk) break;
  }
  // Output is written only once the whole run has succeeded, so a failing walk prints none of its
  // lines.
  fwrite(text.data(), 1, text.size(), out);
  fflush(out);
  return true;
}

bool Set(FILE* out, const Words& words) {
  // Exactly three words are needed, the second a single letter from the accepted set, which
  // KXAsnValueScan then uses to read the value.
  if (words.size() != 3 || words[1].size() != 1 ||
      std::strchr("iutsxdoa", words[1][0]) == nullptr) {
    LogError("Usage: mib set <oid> <i|u|t|s|x|d|o|a> <value>");
    return false;
  }
  Binding vb;
  if (!SetName(words[0], vb.get())) return false;
  if (KXAsnValueScan(words[1][0], words[2].c_str(), &vb.get()->value) == 0) {
    LogError("Invalid value '" + words[2] + "' for type letter '" + words[1] + "'.");
    return false;
  }
  int status = 0;
  // A return other than 1 means the request was not processed; a processed request still carries
  // its outcome in status.
  if (KXMibSet(vb.get(), &status) != 1) {
    LogError("Cannot set " + words[0] + ": the MIB could not process the request.");
    return false;
  }
  if (status != KX_SNMP_NO_ERROR) {
    LogError("Cannot set " + words[0] + ": " + ErrorStatusName(status) + ".");
    return false;
  }
  // Show what the instance holds now: a status request, for one, reads back as the state.
  Binding now;
  // A fresh binding with the same name, so the read does not start from the value just sent.
  KXObjidCopy(&now.get()->name, &vb.get()->name);
  // Unlike in mib get, a missing instance here is shown as noSuchInstance.
  if (KXMibGet(now.get()) == 0) KXVarBindSetType(now.get(), KX_ASN_NO_SUCH_INSTANCE);
  std::string line = FormatBinding(*now) + "\n";
  fwrite(line.data(), 1, line.size(), out);
  fflush(out);
  return true;
}

}  // namespace

std::string ErrorStatusName(int status) {
  const int count = static_cast<int>(sizeof kErrorStatusNames / sizeof kErrorStatusNames[0]);
  std::string name = status >= 0 && status < count ? kErrorStatusNames[status] : "unknownError";
  return name + "(" + std::to_string(status) + ")";
}

std::string FormatBinding(const KX_VARBIND_T& binding) {
  std::string value =
      PrintAll([&](char* buf, size_t size) { return KXAsnValueSprint(&binding.value, buf, size); });
  const char* label = TypeLabel(binding.value.type);
  // An empty name prints as "."; a NULL value prints without its printed text, and a type with no
  // label prints the value alone.
  std::string name = binding.name.count == 0 ? "." : OidText(binding.name);
  if (label == nullptr) return name + " = " + value;
  if (binding.value.type == KX_ASN_NULL) return name + " = NULL";
  return name + " = " + label + ": " + value;
}

// Each command writes its lines to out, which its handler captures by value.
void AddMibCommands(kxrt::Console& console, FILE* out) {
  console.AddBuiltin("mib get", "mib", "mib get <oid>", "Shows one instance.",
                     [out](const Words& words) { return Get(out, words); });
  // The word count is checked here because Next serves both commands: next needs an OID, while
  // walk may go without one.
  console.AddBuiltin("mib next", "mib", "mib next <oid>", "Shows the instance that follows <oid>.",
                     [out](const Words& words) {
                       if (words.size() != 1) {
                         LogError("Usage: mib next <oid>");
                         return false;
                       }
                       return Next(out, words[0], false);
                     });
  console.AddBuiltin("mib walk", "mib", "mib walk [<oid>]",
                     "Shows every instance under <oid> (the whole MIB without one).",
                     [out](const Words& words) {
                       if (words.size() > 1) {
                         LogError("Usage: mib walk [<oid>]");
                         return false;
                       }
                       return Next(out, words.empty() ? "" : words[0], true);
                     });
  console.AddBuiltin("mib set", "mib", "mib set <oid> <i|u|t|s|x|d|o|a> <value>",
                     "Sets one instance; the letter says how to read the value.",
                     [out](const Words& words) { return Set(out, words); });
}

}  // namespace kxagent
