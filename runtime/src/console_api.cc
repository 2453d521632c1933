// The console's C interface: thin forwards to the process's Console. Null texts are taken as
// empty where that is harmless and refused where a name is needed.

#include <string_view>

#include "korvax/kx_host.h"
#include "kxrt/console.h"

int KXConsoleRegisterv(KX_CONSOLE_CMD_T* cmd) {
  return kxrt::Console::Instance().Register(cmd) ? 1 : 0;
}

int KXConsoleDeregisterv(KX_CONSOLE_CMD_T* cmd) {
  return kxrt::Console::Instance().Deregister(cmd) ? 1 : 0;
}

int KXConsoleExecute(const char* line) {
  if (line == nullptr) return 0;
  return kxrt::Console::Instance().Execute(line) ? 1 : 0;
}

namespace {

// The text at p as a view. The names and values set through the C interface are mostly a few
// bytes (every configurator line sets "?" to a number): their end is found by a bounded,
// unrolled look here, and only a longer text costs the call to strlen.
std::string_view ShortText(const char* p) {
  constexpr size_t kShort = 8;
  for (size_t length = 0; length < kShort; ++length) {
    if (p[length] == '\0') return std::string_view(p, length);
  }
  return std::string_view(p);
}

}  // namespace

int KXConsoleSetValue(const char* name, const char* value) {
  if (name == nullptr) return 0;
  kxrt::Console::Instance().SetValue(ShortText(name), value != nullptr ? ShortText(value) : "");
  return 1;
}

const char* KXConsoleGetOwner(void) {
  return kxrt::Console::Instance().Owner().c_str();
}

void KXConsolePushOwner(const char* owner) {
  kxrt::Console::Instance().PushOwner(owner != nullptr ? owner : "");
}

void KXConsolePopOwner(void) {
  kxrt::Console::Instance().PopOwner();
}
