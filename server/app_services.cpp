/*
 * Constructs and wires the application's services. Protection monitors report through eventSink,
 * which records threats in history, queues their stories, logs each event and broadcasts it.
 * Finished stories come back through deliverStory to the threat list, history and hub.
 * stopProtections halts the monitors and reblock guards, and the destructor calls it.
 */
#include "server/app_services.h"

#include "platform/data_locations.h"
#include "server/startup_wiring.h"

#include "platform/process_paths.h"
#include "server/event_log/event_log_feeds.h"
#include "server/history/protection_history.h"
#include "server/records/json_text.h"
#include "server/records/threat_list.h"

#include <limits>

namespace quillvarden {

// Empty library bases or an empty user library folder fall back to the program's bases and the
// data directory. The story writer gets the narrator only in rule mode 0, and otherwise gets null.
AppServices::AppServices(AppServicesOptions options, NarratorSelection selection)
    : narration(std::move(selection)),
      chainEngine(narration.narrator.get()),
      hub(options.hubLimits),
      history(options.historyLimits),
      storyWriter(narration.ruleMode == 0 ? narration.narrator.get() : nullptr,
                  [this](const ThreatInfo& record) { deliverStory(record); }),
      isElevated(std::move(options.isElevated)),
      libraryBases(options.libraryBases.empty() ? programLibraryBases() : std::move(options.libraryBases)),
      userLibraryFolder(options.userLibraryFolder.empty() ? platform::dataDirectory()
                                                          : std::move(options.userLibraryFolder)),
      autostartAlert(chainEngine, eventSink(), reblockGuards,
                     // A revoked autostart file goes into quarantine, where the user can
                     // get it back, rather than being deleted.
                     [this](const std::string& entryFile) { return quarantineFileInto(entryFile, quarantineDir); }),
      execProtection(engine, eventSink(), platform::executablePath()),
      registryMonitor(std::move(options.autostartLocations)) {
    // With the story writer enabled the engine narrates by template; otherwise it uses the
    // selected narrator directly.
    engine.setNarrator(storyWriter.enabled() ? &templateNarrator : narration.narrator.get());
}

// A finished story updates the threat list and the history, then goes to every client as
// "threat_story" in compact JSON.
void AppServices::deliverStory(const ThreatInfo& record) {
    updateThreatStory(record);
    history.updateStory(record);
    hub.broadcast("threat_story", dumpCompact(record.toJson()));
}

// The monitors' callbacks hold this, so they are stopped before the members they use go.
AppServices::~AppServices() { stopProtections(); }

EventSink AppServices::eventSink() {
    return [this](const std::string& event, const std::string& data) {
        // What a protection finds is news: its story comes before a scan's.
        if (const auto threat = recordProtectionEvent(history, event, data)) {
            storyWriter.enqueue(*threat, std::numeric_limits<std::int64_t>::max());
        }
        logProtectionEvent(eventLog, event, data);
        hub.broadcast(event, data);
    };
}

void AppServices::startAutostartProtection() {
    registryMonitor.ensureStarted([this](const RegistryEvent& event) { autostartAlert(event); });
}

void AppServices::startExecProtection() {
    processMonitor.ensureStarted([this](const ProcessEvent& event) { execProtection(event); });
}

void AppServices::stopProtections() {
    directoryMonitor.stop();
    registryMonitor.stop();
    processMonitor.stop();
    reblockGuards.stopAll();
}

}  // namespace quillvarden
