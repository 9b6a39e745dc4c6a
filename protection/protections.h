// The real-time protections of one run: the directory monitor, autostart protection
// with its auto-block guards, and execution protection, each with the handler it
// reports to, and the switches that say which are wanted. Started and stopped as the
// user switches them; all stopped before what they use goes.
#pragma once

#include <string>
#include <vector>

#include "platform/autostart_store.h"
#include "platform/process_paths.h"
#include "protection/autostart_alert.h"
#include "protection/directory_monitor.h"
#include "protection/exec_protection.h"
#include "protection/process_monitor.h"
#include "protection/protection_switches.h"
#include "protection/reblock_guards.h"
#include "protection/registry_monitor.h"

namespace quillvarden {

class ChainEngine;
class DetectionEngine;
class EventBus;
class HostHooks;

class Protections {
public:
    struct Setup {
        // Where autostart protection looks; the system's own unless a test says otherwise.
        std::vector<platform::AutostartLocation> autostartLocations = platform::defaultAutostartLocations();
        // Where an autostart file that auto-block revokes is put, so that the user can
        // have it back (Linux); empty: it is deleted.
        std::string quarantineDir;
        // This program, which execution protection never ends.
        std::string ownExecutable = platform::executablePath();
        bool autoBlock = false;
    };

    Protections(DetectionEngine& engine, ChainEngine& chains, const EventBus& bus, const HostHooks& hooks, Setup setup);
    ~Protections();
    Protections(const Protections&) = delete;
    Protections& operator=(const Protections&) = delete;

    // Starts autostart and execution protection when their switches are on.
    void startWanted();
    // Stops the monitors (directory, autostart, processes) and the re-block guards.
    void stopAll();

    // Autostart protection: switched on and watching.
    void startAutostart();
    void stopAutostart();
    bool autostartRunning() const;
    bool autoBlock() const { return switches_.autoBlock.load(); }
    void setAutoBlock(bool on) { switches_.autoBlock.store(on); }
    const std::vector<platform::AutostartLocation>& autostartLocations() const { return registryMonitor_.locations(); }

    // Execution protection: switched on and polling.
    void startExec();
    void stopExec();
    bool execRunning() const;

    // The directory monitor: false when the folder cannot be watched.
    bool watch(const std::string& folder);
    void stopWatching() { directoryMonitor_.stop(); }
    bool watching() const { return directoryMonitor_.isRunning(); }
    std::string watchedFolder() const { return directoryMonitor_.watchDir(); }

    ProtectionSwitches& switches() { return switches_; }
    const ProtectionSwitches& switches() const { return switches_; }
    ExecProtectionHandler& execProtection() { return execProtection_; }
    const ReblockGuards& reblockGuards() const { return reblockGuards_; }

private:
    DetectionEngine& engine_;
    const EventBus& bus_;
    ProtectionSwitches switches_;
    std::string quarantineDir_;
    // Declared after everything their threads use, so that they are gone first.
    ReblockGuards reblockGuards_;
    AutostartAlertHandler autostartAlert_;
    ExecProtectionHandler execProtection_;
    DirectoryMonitor directoryMonitor_;
    RegistryMonitor registryMonitor_;
    ProcessMonitor processMonitor_;
};

}  // namespace quillvarden
