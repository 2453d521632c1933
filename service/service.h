// kxagent --service: the agent without a terminal, serving its console on a Unix socket until
// SIGTERM or SIGINT, for systemd and containers.

#ifndef KXSERVICE_SERVICE_H_
#define KXSERVICE_SERVICE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "event_loop.h"
#include "options.h"

namespace kxservice {

// Called once the agent has started and before the service reports itself ready: starts the
// agent's other sources (SNMP), adds them to the loop and hands them over in *sources. The
// service removes them from the loop and destroys them when it stops, before the agent whose
// MIB they serve. False with one line in *error stops the start-up.
using Sources = std::vector<std::unique_ptr<kxagent::EventLoop::Source>>;
using AddSources = std::function<bool(kxagent::EventLoop& loop, kxagent::Agent& agent,
                                      Sources* sources, std::string* error)>;

// Called on SIGHUP once the settings file was read again into kxrt::CurrentSettings(): reads
// what the other sources take from it (SNMP access) and applies it. False with one line in
// *error when the new settings cannot be used; nothing may have been applied then.
using ReloadSources = std::function<bool(std::string* error)>;

// Runs the service; returns the process's exit status: 0 after a stop by signal, 1 when
// start-up fails (one line on standard error), 2 for options that make no sense with it.
// SIGHUP reads the settings file again: the log level and, through reloadSources, SNMP access
// change; sessions and transports stay. A file that cannot be used keeps the settings in force.
int RunService(const kxagent::Options& options, const AddSources& addSources = nullptr,
               const ReloadSources& reloadSources = nullptr);

}  // namespace kxservice

#endif  // KXSERVICE_SERVICE_H_
