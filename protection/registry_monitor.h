// Watches the autostart locations and reports every value that is added, or whose
// data changes, while it runs. Values present at start are the baseline.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/autostart_store.h"
#include "events/monitor_events.h"
#include "protection/monitor_thread.h"

namespace quillvarden {

using ValueSnapshot = platform::AutostartValues;

class RegistryMonitor {
public:
    using Callback = std::function<void(const RegistryEvent&)>;

    // locations: where to watch, in order; the system's own unless a caller (a test)
    // gives others.
    explicit RegistryMonitor(std::vector<platform::AutostartLocation> locations =
                                 platform::defaultAutostartLocations());
    ~RegistryMonitor();
    RegistryMonitor(const RegistryMonitor&) = delete;
    RegistryMonitor& operator=(const RegistryMonitor&) = delete;

    // Takes the baseline and starts watching; a running monitor is stopped first.
    bool start(Callback callback);
    // Starts unless running already (then the installed callback stays).
    void ensureStarted(Callback callback);
    // Waits for a callback that is running to return.
    void stop() { thread_.stop(); }
    bool isRunning() const { return thread_.isRunning(); }
    const std::vector<platform::AutostartLocation>& locations() const { return locations_; }

private:
    void watch();
    std::function<bool()> preparation(Callback& callback);

    Callback callback_;
    std::unique_ptr<platform::AutostartWatch> watch_;
    const std::vector<platform::AutostartLocation> locations_;
    std::vector<ValueSnapshot> snapshots_;
    MonitorThread thread_;  // last: stopped before the members it uses go
};

// Calls report for every entry of now that is new or whose data differs from before;
// values that disappeared report nothing.
void compareSnapshots(const ValueSnapshot& before, const ValueSnapshot& now,
                      const std::function<void(const std::string& name, const std::string& data)>& report);

}  // namespace quillvarden
