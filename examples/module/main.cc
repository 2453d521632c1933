// A minimal host for the route module: it gives the runtime a MIB, loads the module, creates
// rows through console lines, saves them, forgets everything, replays the saved file with a
// fresh module and checks that saving again gives the same file.
//
//   route_example [FILE]   (FILE defaults to routes.cfg in the current directory)

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "korvax/kx_host.h"
#include "kxrt/console.h"
#include "kxrt/mib.h"
#include "route_module.h"

namespace {

std::string SaveTo(routes::RouteModule& module, const std::string& path) {
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) return "";
  module.Save(file);
  fclose(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "routes.cfg";
  kxrt::MemoryMib mib;
  kxrt::SetCurrentMib(&mib);
  std::string error;
  if (!routes::RouteModule::RegisterTables(mib, &error)) {
    fprintf(stderr, "route_example: %s\n", error.c_str());
    return 1;
  }

  auto module = std::make_unique<routes::RouteModule>();
  // Lines as a user types them: the stops first, then the route that takes them.
  const char* lines[] = {
      "stop place=Depot minutes=0 store",
      "stop place=Harbour minutes=12 store",
      "route name=Line-7 kind=tram owner=timetable createpersistent",
      "route reset",
      "route name=Night-Bus mode=bus owner=timetable create",
      "route reset",
      // No owner and not persistent: a temporary row, which is never saved.
      "route name=Trial create",
      "route reset",
  };
  for (const char* line : lines) {
    KXConsoleExecute(line);
    // The console value "?" holds the row the line worked on ("0" when it failed).
    printf("%s -> row %s\n", line, kxrt::Console::Instance().Value("?").c_str());
  }
  const std::string first = SaveTo(*module, path);
  printf("--- saved to %s\n%s---\n", path.c_str(), first.c_str());

  // Forget everything: no rows, no configurators. Then replay with a fresh module.
  module.reset();
  mib.Clear();
  module = std::make_unique<routes::RouteModule>();
  korvax::IConfigurator::ApplyConfig(path.c_str());
  const std::string second = SaveTo(*module, path + ".again");
  std::remove((path + ".again").c_str());

  const bool same = !first.empty() && first == second;
  printf("replayed: %s\n", same ? "identical" : "DIFFERENT");
  module.reset();
  kxrt::SetCurrentMib(nullptr);
  return same ? 0 : 1;
}
