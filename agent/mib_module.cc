/*
 * Turns a set of definitions into the text of an SMIv2 MIB module, and names the module and its
 * descriptors. Each entry point builds a Generator over the definitions. Run lays out the tables,
 * names every object, checks the longest name against the SMIv2 limit and then emits the text.
 * AgentObjects needs only the layout. Layout has to succeed first, because naming and emitting
 * read the table nodes and the module identity that it fills in. PrintMibModule does all of this
 * for the command line: it loads the definitions, names the module after their file, generates the
 * text and writes it out.
 */
#include "mib_module.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "mib_module_internal.h"

namespace kxagent {
inline namespace mib_module_internal {

// Only the first character changes, so "peer" becomes "Peer" and an empty string comes back empty.
std::string Upper(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

Generator::Generator(const Definitions& defs, const std::string& moduleName)
    : defs_(defs), moduleName_(moduleName) {
  // "VPN-TABLES-MIB" gives "vpnTables": the module's words, lower-cased, as one descriptor.
  std::string stem = moduleName;
  // The size test keeps a bare "-MIB" whole. Because every letter is lowered before SmiDescriptor,
  // its capital-run rule never applies here, and words split only at the separators. An empty
  // module name, as AgentObjectsNode passes, gives the prefix "x".
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, "-MIB") == 0) {
    stem.resize(stem.size() - 4);
  }
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  prefix_ = SmiDescriptor(stem);
}

bool Generator::Run(std::string* text, std::string* error) {
  if (!Layout(error)) return false;
  NameEverything();
  // The check follows naming because Claim can append 2, 3... and so lengthen a descriptor beyond
  // its source name.
  if (names_.longest().size() > 64) {
    *error = "the name " + names_.longest() +
             " is longer than the 64 characters SMIv2 allows; shorten the command or property "
             "it comes from";
    return false;
  }
  Emit(text);
  return true;
}

bool Generator::AgentObjects(Oid* node, std::string* error) {
  if (!Layout(error)) return false;
  *node = moduleOid_;
  // Tables at the module identity's .1 and .3 give .4 here, with conformance at .5.
  node->push_back(agentObjectsNumber_);
  return true;
}

}  // namespace mib_module_internal

std::string MibModuleName(const std::string& source) {
  if (source.empty()) return "KXAGENT-MIB";
  // Without a '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole source is kept.
  std::string base = source.substr(source.find_last_of('/') + 1);
  size_t dot = base.find_last_of('.');
  // The dot > 0 test keeps a name like ".defs" from being cut to nothing.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string name;
  for (char c : base) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (!name.empty() && name.back() != '-') {
      // Separators before the first letter or digit are dropped, and a run of them adds one '-'.
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  // "3com.json" gives "KX-3COM-MIB". An all-separator name becomes "KX-", and the next line trims
  // that to "KX", which gives "KX-MIB".
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "KX-" + name;
  if (name.back() == '-') name.pop_back();
  if (name.size() < 4 || name.compare(name.size() - 4, 4, "-MIB") != 0) name += "-MIB";
  return name;
}

std::string SmiDescriptor(const std::string& name) {
  std::vector<std::string> words(1);
  for (char c : name) {
    // The 0x80 test keeps high bytes out even in a locale where isalnum accepts them.
    if (std::isalnum(static_cast<unsigned char>(c)) && (c & 0x80) == 0) {
      words.back() += c;
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  std::string out;
  for (const std::string& w : words) {
    if (w.empty()) continue;
    if (out.empty()) {
      // Lower the leading capitals, keeping the last one when a lower-case letter follows it
      // ("VPNTunnel" -> "vpnTunnel").
      std::string first = w;
      size_t run = 0;
      while (run < first.size() && std::isupper(static_cast<unsigned char>(first[run]))) ++run;
      // The last capital stays upper only when a lower-case letter follows it. "VPNTunnel" has a
      // run of 4 followed by 'u', so 3 are lowered. "VPN" lowers all 3. "Vpn" has a run of 1 and
      // lowers 1.
      size_t lower =
          run > 1 && run < first.size() && std::islower(static_cast<unsigned char>(first[run]))
              ? run - 1
              : run;
      if (lower == 0) lower = 1;
      for (size_t i = 0; i < lower && i < first.size(); ++i) {
        first[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(first[i])));
      }
      out = first;
    } else {
      out += Upper(w);
    }
  }
  // "9lives" gives "x9lives", and a name with no letters or digits gives "x".
  if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0]))) out = "x" + out;
  return out;
}

kxrt::Oid AgentObjectsNode(const Definitions& defs) {
  Oid node;
  std::string ignored;
  // The empty module name is enough here because only the layout is used. The error text is
  // dropped, and an empty Oid signals the failure.
  if (!Generator(defs, "").AgentObjects(&node, &ignored)) return {};
  return kxrt::Oid(node.begin(), node.end());
}

bool GenerateMibModule(const Definitions& defs, const std::string& moduleName, std::string* text,
                       std::string* error) {
  return Generator(defs, moduleName).Run(text, error);
}

int PrintMibModule(const Options& options, FILE* out, FILE* err) {
  Definitions defs;
  std::string error;
  const std::string& file = options.definitionsFile;
  bool loaded = file.empty() ? ParseDefinitions(BuiltinDefinitionsText(), "built-in definitions",
                                                &defs, &error)
                             : LoadDefinitionsFile(file, &defs, &error);
  if (!loaded) {
    std::fprintf(err, "kxagent: %s\n", error.c_str());
    return 1;
  }
  std::string text;
  if (!GenerateMibModule(defs, MibModuleName(file), &text, &error)) {
    std::fprintf(err, "kxagent: %s: no MIB module: %s\n",
                 file.empty() ? "built-in definitions" : file.c_str(), error.c_str());
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), out);
  // A failed flush of out makes the exit status 1.
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace kxagent
