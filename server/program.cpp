/*
 * Builds, starts and stops one run of the program. The constructor only wires objects together: it
 * chooses the engine's narrator and subscribes the threat list, history, event log, story writer,
 * progress board and event-stream hub to the bus. start() then loads the libraries, trust list,
 * history and event log, and starts the scheduler and the protections. shutdown() stops the
 * running parts before flushing what they wrote. makeProgram hands the scan runner a shared
 * pointer, so scans that are running keep the Program alive.
 */
#include "server/program.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/quarantine.h"
#include "platform/console.h"
#include "platform/data_locations.h"
#include "platform/heap_memory.h"
#include "platform/process_paths.h"
#include "platform/syslog_socket.h"
#include "server/event_log/event_log_feed.h"
#include "server/history/history_feed.h"
#include "server/startup_wiring.h"
#include "server/stream_events.h"

namespace quillvarden {
namespace {

// The quarantine folder passed here is the member that is already resolved, so protections
// quarantine into the same folder as the rest of the program.
Protections::Setup protectionSetup(std::vector<platform::AutostartLocation> locations, std::string quarantineDir,
                                   bool autoBlock) {
    Protections::Setup setup;
    setup.autostartLocations = std::move(locations);
    setup.quarantineDir = std::move(quarantineDir);
    setup.autoBlock = autoBlock;
    return setup;
}

}  // namespace

// Empty options fall back to the program's own quarantine folder, library bases and data folder,
// and to a fresh HostHooks. The story writer gets the narrator only when narration.ruleMode is 0,
// otherwise nullptr, and it publishes each written record as StoryWritten. Scans take their ids
// from the history.
Program::Program(ProgramOptions options, NarratorSelection selection)
    : narration(std::move(selection)),
      hooks(options.hooks ? std::move(options.hooks) : std::make_shared<HostHooks>()),
      isElevated(std::move(options.isElevated)),
      syslog(options.syslog),
      quarantineDir(options.quarantineDir.empty() ? quarantineDirectory() : std::move(options.quarantineDir)),
      engine(std::move(options.engine)),
      chainEngine(narration.narrator.get()),
      hub(options.hubLimits),
      history(options.historyLimits),
      storyWriter(narration.ruleMode == 0 ? narration.narrator.get() : nullptr,
                  [this](const ThreatInfo& record) { bus.publish(StoryWritten{record}); }),
      scans(engine, bus, [this] { return history.newScanId(); }),
      libraries(engine, bus, options.libraryBases.empty() ? programLibraryBases() : std::move(options.libraryBases),
                options.userLibraryFolder.empty() ? platform::dataDirectory() : std::move(options.userLibraryFolder)),
      protections(engine, chainEngine, bus, *hooks,
                  protectionSetup(std::move(options.autostartLocations), quarantineDir, options.autoBlock)) {
    // When the story writer is enabled, the engine narrates with the template narrator and the
    // selected narrator is left to the story writer; otherwise the engine uses the selected
    // narrator directly.
    engine.setNarrator(storyWriter.enabled() ? &templateNarrator : narration.narrator.get());
    eventLog.setEnabled(options.eventLog);
    // Every event goes to each in turn, the page last: a page told of a detection finds
    // it in the list.
    bus.subscribe([this](const ProgramEvent& event) { threats.take(event); });
    bus.subscribe([this](const ProgramEvent& event) { recordInHistory(history, event); });
    bus.subscribe([this](const ProgramEvent& event) { recordInEventLog(eventLog, event); });
    bus.subscribe([this](const ProgramEvent& event) { storyWriter.take(event); });
    bus.subscribe([this](const ProgramEvent& event) { progress.take(event); });
    bus.subscribe([this](const ProgramEvent& event) { streamToPages(hub, event); });
}

// The destructor always calls shutdown, so a Program shut down explicitly goes through shutdown
// twice.
Program::~Program() { shutdown(); }

void Program::start() {
    // Caps heap arenas at the hardware thread count, never below 4; hardware_concurrency may
    // return 0, which the max turns into 4.
    platform::limitHeapArenas(std::max(4u, std::thread::hardware_concurrency()));
    // Built from the libraries' bases, its lines printed to stdout, then installed in the engine
    // before any scan or protection starts.
    const std::shared_ptr<DetectionLibrary> library = buildDetectionLibrary(libraries.bases(), platform::kPathSeparator);
    printLibraryLines(*library, &platform::writeOutLine);
    engine.replaceLibrary(library);

    engine.loadTrustList();
    // Done before the scheduler and the protections start, so nothing can be writing into the
    // folder while it is cleaned.
    removeUnfinishedQuarantineFiles(quarantineDir);
    // A returned line is printed to stderr and start carries on.
    if (const auto line = history.open(historyDatabasePath())) platform::writeErrLine(*line);
    // Must follow history.open, so the detections still waiting from the last run are in the
    // threat list before new scans add to it.
    restorePendingThreats(history, threats);
    EventLogOptions logOptions;
    logOptions.directory = platform::pathInDataDirectory("logs");
    // The syslog copy is only asked for when the command line did not turn it off.
    if (syslog) logOptions.syslogSocket = platform::defaultSyslogSocket();
    // The page learns at once when writing starts or stops failing.
    eventLog.onStatusChange([this](const EventLogStatus& status) { bus.publish(EventLogStatusChanged{status}); });
    eventLog.open(std::move(logOptions), ecs::thisMachine());
    // A schedule whose time came while the program was not running runs now.
    scanScheduler.start(history, [this](const std::string& kind) {
        ScanRequest request;
        request.kind = kind;
        request.targets = targetsOfKind(kind);
        return scans.launch(std::move(request));
    });
    // Last, after the library and the trust list are loaded, so the monitors judge files with
    // them.
    protections.startWanted();
}

void Program::shutdown() {
    // The scheduler and the model's stories first, then the monitors and their guards:
    // none of them may still run when the objects they use are released.
    scanScheduler.stop();
    storyWriter.stop();
    protections.stopAll();
    engine.stopDirectoryScan();
    // Waits at most 30 seconds; the result is not checked, so shutdown goes on either way.
    scans.jobs().waitForAll(std::chrono::seconds(30));
    // Flushed after the wait, so records from the last scans are included.
    history.flush();
    eventLog.flush();
}

// Only switches that are off are passed on, each as its --no- flag; with both on, the list is
// empty.
std::vector<std::string> Program::relaunchArguments() const {
    std::vector<std::string> carried;
    if (!eventLog.enabled()) carried.push_back("--no-event-log");
    if (!syslog) carried.push_back("--no-syslog");
    return carried;
}

std::shared_ptr<Program> makeProgram(ProgramOptions options, NarratorSelection narration) {
    // The scan runner gets a shared pointer to this Program, so scans in flight keep it alive
    // after the caller drops its pointer.
    auto program = std::make_shared<Program>(std::move(options), std::move(narration));
    program->scans.holdWhileRunning(program);
    return program;
}

}  // namespace quillvarden
