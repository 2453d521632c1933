#include "route_module.h"

namespace routes {

namespace {

kxrt::Oid ParseOid(const char* text) {
  KX_OBJID_T oid;
  KXObjidInit(&oid);
  KXObjidSetStr(&oid, text);
  kxrt::Oid ids(oid.ids, oid.ids + oid.count);
  KXObjidFree(&oid);
  return ids;
}

kxrt::ColumnDef Column(uint32_t number, int32_t type, int32_t lower = 0, int32_t upper = 0) {
  kxrt::ColumnDef c;
  c.column = number;
  c.type = type;
  c.lower = lower;
  c.upper = upper;
  return c;
}

}  // namespace

bool RouteModule::RegisterTables(kxrt::MemoryMib& mib, std::string* error) {
  // routeEntry: 2 name, 3 mode (bus 1, tram 2), 4 owner, 5 status (RowStatus), 6 stop count.
  kxrt::TableDef route;
  route.entry = ParseOid(kRouteEntry);
  route.columns = {Column(2, KX_ASN_OCTET_STRING, 0, 32), Column(3, KX_ASN_INTEGER, 1, 2),
                   Column(4, KX_ASN_OCTET_STRING), Column(5, KX_ASN_INTEGER),
                   Column(6, KX_ASN_INTEGER)};
  route.columns[1].defaultText = "1";
  route.statusColumn = 5;
  route.statusStyle = kxrt::StatusStyle::kRowStatus;
  route.indexMax = 9999;
  // stopEntry, indexed by route and stop: 1 place, 2 minutes after the start (0..1440).
  kxrt::TableDef stop;
  stop.entry = ParseOid(kStopEntry);
  stop.columns = {Column(1, KX_ASN_OCTET_STRING, 0, 64), Column(2, KX_ASN_INTEGER, 0, 1440)};
  stop.indexDepth = 2;
  stop.createOnFirstSet = true;
  stop.parentEntry = route.entry;
  return mib.AddTable(route, error) && mib.AddTable(stop, error);
}

RouteModule::RouteModule() {
  using korvax::IConfigurator;
  // The parent: a status table with row-status column 5 and owner column 4.
  route_.reset(IConfigurator::Create("route", "bus and tram routes", kRouteEntry,
                                     IConfigurator::eRowStatus, 5, 4));
  route_->AddStrCol(2, "name", "Name shown on the vehicles");
  route_->AddIntCol(3, "mode", "Kind of vehicle");
  route_->AddEnum(3, 1, "bus");
  route_->AddEnum(3, 2, "tram");
  route_->AddAlias("mode", "kind");

  // The child: its rows live under a route row and are stored before the route is created.
  stop_.reset(IConfigurator::Create("stop", "stops of a route", kStopEntry, *route_));
  stop_->AddStrCol(1, "place", "Name of the stop");
  stop_->AddIntCol(2, "minutes", "Minutes after the start of the route");

  // Column 6 of the route receives the number of stops.
  route_->AddChild(*stop_, 6);
  // The schema is complete: after Register only aliases and write flags may change.
  stop_->Register();
  route_->Register();
}

RouteModule::~RouteModule() {
  route_.reset();
  stop_.reset();
}

bool RouteModule::Save(FILE* file) {
  // Only top-level configurators are asked; the route writes its stops inside each row.
  return route_->WritePrimitiveState(file);
}

}  // namespace routes
