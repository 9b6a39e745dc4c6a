/*
 * Builds the protections of one run and wires each monitor to its handler. The start methods set a
 * switch and start its monitor, the stop methods clear it and stop it, and each running query
 * needs both the switch on and the thread alive.
 */
#include "protection/protections.h"

#include "engine/quarantine.h"
#include "protection/monitor_event_handler.h"
#include "records/program_kinds.h"

namespace quillvarden {

Protections::Protections(DetectionEngine& engine, ChainEngine& chains, const EventBus& bus, const HostHooks& hooks,
                         Setup setup)
    : engine_(engine),
      bus_(bus),
      quarantineDir_(std::move(setup.quarantineDir)),
      autostartAlert_(chains, bus, reblockGuards_,
                      // A revoked autostart file goes into quarantine, where the user can
                      // get it back, rather than being deleted.
                      [this](const std::string& entryFile) { return quarantineFileInto(entryFile, quarantineDir_); },
                      switches_, hooks),
      execProtection_(engine, bus, switches_, hooks, std::move(setup.ownExecutable)),
      registryMonitor_(std::move(setup.autostartLocations)) {
    // Auto-block takes its value from the setup; the exec and autostart switches keep their
    // initial true.
    switches_.autoBlock.store(setup.autoBlock);
    directoryMonitor_.setExtensions(watchedProgramExtensions());
}

Protections::~Protections() { stopAll(); }

// The directory monitor is not started here; it needs a folder through watch.
void Protections::startWanted() {
    if (switches_.autostartProtection.load()) startAutostart();
    if (switches_.execProtection.load()) startExec();
}

void Protections::stopAll() {
    directoryMonitor_.stop();
    registryMonitor_.stop();
    processMonitor_.stop();
    reblockGuards_.stopAll();
}

void Protections::startAutostart() {
    switches_.autostartProtection.store(true);
    // A monitor already running keeps the handler it has.
    registryMonitor_.ensureStarted([this](const RegistryEvent& event) { autostartAlert_(event); });
}

void Protections::stopAutostart() {
    switches_.autostartProtection.store(false);
    registryMonitor_.stop();
}

bool Protections::autostartRunning() const {
    return switches_.autostartProtection.load() && registryMonitor_.isRunning();
}

void Protections::startExec() {
    switches_.execProtection.store(true);
    processMonitor_.ensureStarted([this](const ProcessEvent& event) { execProtection_(event); });
}

void Protections::stopExec() {
    switches_.execProtection.store(false);
    processMonitor_.stop();
}

bool Protections::execRunning() const { return switches_.execProtection.load() && processMonitor_.isRunning(); }

// The previous watch is stopped even when the new folder cannot be opened, since the monitor's
// start stops first; each call installs a fresh handler with the default settle pause.
bool Protections::watch(const std::string& folder) {
    return directoryMonitor_.start(folder, makeMonitorEventHandler(engine_, bus_));
}

}  // namespace quillvarden
