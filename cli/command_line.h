// Reading option values from a command line, shared by kxagent and kxsh.

#ifndef KX_CLI_COMMAND_LINE_H_
#define KX_CLI_COMMAND_LINE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace kxcli {

// "--name VALUE" or "--name=VALUE": true when args[*i] is the option name, with its value in
// *value and *i moved past it; *missing is set when "--name" came last and has no value.
inline bool TakeOptionValue(const std::vector<std::string>& args, size_t* i,
                            const std::string& name, std::string* value, bool* missing) {
  const std::string& arg = args[*i];
  if (arg.compare(0, name.size() + 1, name + "=") == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  if (arg != name) return false;
  if (*i + 1 >= args.size()) {
    *missing = true;
    return true;
  }
  *value = args[++*i];
  return true;
}

}  // namespace kxcli

#endif  // KX_CLI_COMMAND_LINE_H_
