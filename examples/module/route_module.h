// A small agent module: bus and tram routes, each with the stops it serves, kept in a MIB table
// of the module's own and managed through two console commands, "route" and "stop".

#ifndef ROUTE_MODULE_H_
#define ROUTE_MODULE_H_

#include <cstdio>
#include <memory>
#include <string>

#include "korvax/configurator.h"
#include "kxrt/mib.h"

namespace routes {

// Object identifiers of the module's tables (an example enterprise number).
inline constexpr char kRouteEntry[] = "1.3.6.1.4.1.55555.1.1";
inline constexpr char kStopEntry[] = "1.3.6.1.4.1.55555.2.1";

class RouteModule {
 public:
  // Registers the module's tables with the runtime's MIB. The tables outlive the module.
  static bool RegisterTables(kxrt::MemoryMib& mib, std::string* error);

  // Describes the tables with configurators and registers their console commands.
  RouteModule();
  // Deletes the configurators: the parent first, since a child must outlive its parent.
  ~RouteModule();
  RouteModule(const RouteModule&) = delete;
  RouteModule& operator=(const RouteModule&) = delete;

  // Writes the live rows as console lines that recreate them.
  bool Save(FILE* file);

 private:
  // Owned by the module; deleted through the IConfigurator pointer.
  std::unique_ptr<korvax::IConfigurator> stop_;
  std::unique_ptr<korvax::IConfigurator> route_;
};

}  // namespace routes

#endif  // ROUTE_MODULE_H_
