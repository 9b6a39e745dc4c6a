// Everything one run of the program holds, built once, wired together and stopped
// again: the engines, the event bus and all that listens to it, the scans, the
// libraries and the protections. Nothing else reaches for these objects: a route, a
// worker or a monitor is handed the parts it uses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/chain_engine.h"
#include "engine/detection_engine.h"
#include "events/event_bus.h"
#include "narrator/narrator_selection.h"
#include "narrator/rule_narrator.h"
#include "platform/autostart_store.h"
#include "platform/processes.h"
#include "protection/host_hooks.h"
#include "protection/protections.h"
#include "server/detection_libraries.h"
#include "server/event_log/event_log.h"
#include "server/history/history.h"
#include "server/progress_board.h"
#include "server/scan_runner.h"
#include "server/scan_scheduler.h"
#include "server/sse_hub.h"
#include "server/story_writer.h"
#include "server/threat_list.h"

namespace quillvarden {

// The template narrator, chosen without a word on the console.
inline NarratorSelection templateNarration() {
    NarratorSelection selection;
    selection.narrator = std::make_unique<RuleNarrator>();
    return selection;
}

struct ProgramOptions {
    SseHubLimits hubLimits;
    HistoryLimits historyLimits;
    // How the engine judges files and where it keeps the trust list.
    EngineSettings engine;
    // Where autostart protection looks; the system's own unless a test says otherwise.
    std::vector<platform::AutostartLocation> autostartLocations = platform::defaultAutostartLocations();
    // Whether this process runs elevated; the system's answer unless a test says otherwise.
    std::function<bool()> isElevated = platform::isProcessElevated;
    // Where quarantined files go (empty: the program's quarantine folder).
    std::string quarantineDir;
    // Where the detection libraries are read from (empty: the program's own places) and
    // where the user's own rules and signatures go (empty: the data folder).
    std::vector<std::string> libraryBases;
    std::string userLibraryFolder;
    // The desktop host's notifications and relaunch; none without a host.
    std::shared_ptr<HostHooks> hooks;
    // From the command line: auto-block at start, the event log and its syslog copy.
    bool autoBlock = false;
    bool eventLog = true;
    bool syslog = true;
};

class Program {
public:
    // Builds and wires everything; reads nothing yet and starts nothing.
    explicit Program(ProgramOptions options = {}, NarratorSelection narration = templateNarration());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // What start-up reads and starts: the detection libraries (with their console
    // lines), the trust list, the history with the detections still waiting from the
    // last run, the event log, the scheduled scans and the protections that are on.
    void start();
    // Stops what start began and waits for running scans, so that nothing still uses
    // these objects when they go; what the history and the log hold is written.
    void shutdown();

    // The arguments an elevated copy must carry to keep the event log as it is now.
    std::vector<std::string> relaunchArguments() const;

    // Owns the narrator that the engine and the chain engine borrow; the health
    // report reads its mode and model name.
    NarratorSelection narration;
    // With a local model, scans and protections tell their records from the templates
    // at once, and the model's stories follow from the story writer.
    RuleNarrator templateNarrator;
    std::shared_ptr<HostHooks> hooks;
    std::function<bool()> isElevated;
    const bool syslog;
    const std::string quarantineDir;
    EventBus bus;
    DetectionEngine engine;
    ChainEngine chainEngine;
    // The event stream's clients; it outlives everything whose thread publishes.
    SseHub hub;
    // The bus's subscribers hear each event in this order, the page last: a page told
    // of a detection finds it in the list.
    ThreatList threats;
    History history;  // in memory until start() opens history.db
    EventLog eventLog;  // quiet until start() opens it
    StoryWriter storyWriter;
    ProgressBoard progress;
    ScanRunner scans;
    ScanScheduler scanScheduler;
    DetectionLibraries libraries;
    // Last: stopped before everything their threads use goes.
    Protections protections;
};

// A program whose launched scans keep it alive until they have ended.
std::shared_ptr<Program> makeProgram(ProgramOptions options = {}, NarratorSelection narration = templateNarration());

}  // namespace quillvarden
