/*
 * Runs the command-line scan. It parses the arguments into ScanOptions and builds a detection
 * library, either from the program's own bases or only from the directories given, then runs one
 * ScanRunner pass over the paths that exist. Results come back as events on an EventBus. Its one
 * subscriber prints each detection as text, a JSON line or an ECS event, names on the error stream
 * each file not checked whole, and keeps the ScanFinished event for the summary. On a terminal, a
 * ProgressLine on the error stream is cleared before every other line. The exit code is 1 for any
 * threat, otherwise 2 for a missing path or a file not fully checked, otherwise 0.
 */
#include "app/scan_command.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "engine/detection_engine.h"
#include "events/event_bus.h"
#include "narrator/rule_narrator.h"
#include "platform/console.h"
#include "platform/file_attributes.h"
#include "platform/process_paths.h"
#include "records/json_text.h"
#include "records/wall_clock.h"
#include "server/event_log/ecs_event.h"
#include "server/scan_runner.h"
#include "server/startup_wiring.h"

namespace quillvarden {
namespace {

// Printed to standard output for --help, and to the error stream after an argument error.
constexpr const char* kUsage =
    "用法：quillvarden scan [--json | --ecs] [--rules 目录] [--signatures 目录] [--threads N] 路径...\n"
    "  --json             每条检出打印为一行 JSON 记录（汇总写到标准错误）\n"
    "  --ecs              每条检出与最后的汇总各打印为一行 ECS 事件（Elastic Common Schema），供日志平台收集\n"
    "  --rules 目录       只加载此目录的规则文件（可重复）；默认与程序启动时相同\n"
    "  --signatures 目录  只加载此目录的哈希签名文件（可重复）；默认与程序启动时相同\n"
    "  --threads N        扫描目录时的线程数（默认每个硬件线程一个）\n"
    "未能完整检查的文件（无法读取，或加密、损坏、超出上限的压缩包）逐个写到标准错误，并计入汇总\n"
    "退出码：0 未发现威胁，1 发现威胁，2 出错或有文件未能完整检查（且未发现威胁）";

struct ScanOptions {
    bool json = false;
    bool ecs = false;
    std::vector<std::string> ruleDirectories;
    std::vector<std::string> signatureDirectories;
    // Stays 0 when --threads is not given; it goes to EngineSettings unchanged.
    unsigned threads = 0;
    // Paths in the order given, including "-" and every argument after "--".
    std::vector<std::string> paths;
};

// Returns nullopt and sets error at the first problem. Example: {"--threads", "4", "a", "--",
// "--json"} gives threads 4 and paths {"a", "--json"}, with json left false.
std::optional<ScanOptions> parseScanOptions(const std::vector<std::string>& args, std::string& error) {
    ScanOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument, one not starting with '-', or a lone "-" is a path; after "--"
        // everything is.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.push_back(arg);
            continue;
        }
        // Moves i past the option's value so the loop does not read it again as an argument;
        // nullopt when the option is the last argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--ecs") {
            options.ecs = true;
        } else if (arg == "--rules" || arg == "--signatures") {
            const auto dir = value();
            if (!dir) {
                error = arg + " 缺少目录";
                return std::nullopt;
            }
            (arg == "--rules" ? options.ruleDirectories : options.signatureDirectories).push_back(*dir);
        } else if (arg == "--threads") {
            const auto text = value();
            char* end = nullptr;
            // When there is no value, the || below stops at !text, so end (still null) is never
            // dereferenced. "8x" leaves end on 'x' and is rejected; "0" and "300" fail the range
            // check.
            const unsigned long n = text ? std::strtoul(text->c_str(), &end, 10) : 0;
            if (!text || text->empty() || *end != '\0' || n < 1 || n > 256) {
                error = "--threads 需要 1 到 256 之间的整数";
                return std::nullopt;
            }
            options.threads = static_cast<unsigned>(n);
        } else {
            error = "未知选项：" + arg;
            return std::nullopt;
        }
    }
    // Checked after the loop, so the order of the two flags does not matter.
    if (options.json && options.ecs) {
        error = "--json 与 --ecs 只能选一个";
        return std::nullopt;
    }
    if (options.paths.empty()) {
        error = "缺少要扫描的路径";
        return std::nullopt;
    }
    return options;
}

// Example: 1572864 bytes is 1572864 / 1048576 = 1.5, giving "1.5 MiB".
std::string mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// The line a terminal shows while the scan runs, rewritten in place a few times a second.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    // Writes at most once every 200 ms, but the call where scanned equals total always writes, so
    // the final count is shown.
    void show(std::int64_t scanned, std::int64_t total, std::int64_t threats) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (scanned != total && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        const std::string text = "扫描中：" + std::to_string(scanned) + "/" + std::to_string(total) + " 个文件，威胁 " +
                                 std::to_string(threats) + " 个";
        platform::writeErrInPlace(text);
        // Records that the line holds text, so clear() has something to wipe.
        shown_ = true;
    }

    // Before any other line, so the two do not run into each other.
    void clear() {
        // Does nothing when disabled or when nothing has been written since the last clear.
        if (!enabled_ || !shown_) return;
        platform::writeErrInPlace("");
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The error-stream words for a path the scan could not look at whole; null when it did.
const char* notLookedAt(const FileNotLookedAt& file) {
    // Unreadable and Failed have their own words; Incomplete goes on to the shortfall; any other
    // status gives null.
    switch (file.status) {
        case ScanStatus::Unreadable: return "无法读取";
        case ScanStatus::Failed: return "扫描失败";
        case ScanStatus::Incomplete: break;
        default: return nullptr;
    }
    switch (file.shortfall) {
        case Shortfall::Encrypted: return "未能完整检查（内含加密文件）";
        case Shortfall::Damaged: return "未能完整检查（压缩包不完整或已损坏）";
        case Shortfall::TooDeep: return "未能完整检查（嵌套层数超过上限）";
        case Shortfall::TooManyMembers: return "未能完整检查（内含文件数超过上限）";
        case Shortfall::TooLarge: return "未能完整检查（解压后大小超过上限）";
        case Shortfall::TooSlow: return "未能完整检查（用时超过上限）";
        case Shortfall::Stopped: return "未能完整检查（扫描已停止）";
        default: return "未能完整检查";
    }
}

// A container's member is named after the file on disk it was found in.
std::string shownPathOf(const ThreatInfo& record) {
    // Example: filePath "a.zip" and memberPath "x/b.exe" give "a.zip » x/b.exe".
    return record.memberPath.empty() ? record.filePath : record.filePath + " » " + record.memberPath;
}

}  // namespace

bool isScanCommand(const std::vector<std::string>& args) {
    return !args.empty() && args[0] == "scan";
}

int runScanCommand(const std::vector<std::string>& args) {
    // Help wins over any argument error, but only before "--"; after it, "--help" is a path.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            platform::writeOutLine(kUsage);
            return 0;
        }
        if (arg == "--") break;
    }
    std::string error;
    const std::optional<ScanOptions> options = parseScanOptions(args, error);
    if (!options) {
        platform::writeErrLine("[羽岚 Quillvarden] " + error);
        platform::writeErrLine(kUsage);
        return 2;
    }
    // Steady clock, so the elapsed time in the summary ignores wall-clock changes.
    const auto started = std::chrono::steady_clock::now();
    // Lines for a log engine: numbered within this run, which its random id names.
    const ecs::Origin origin = ecs::thisMachine();
    const std::string runId = ecs::newRunId();
    // Numbers each ECS line of this run in turn (runId-1, runId-2, …); the final summary event
    // takes the last number.
    std::int64_t ecsLines = 0;
    const auto writeEcs = [&](ecs::Event event) {
        ecs::stamp(event.document, origin, runId + "-" + std::to_string(++ecsLines));
        platform::writeOutLine(dumpCompact(event.document));
    };

    RuleNarrator narrator;
    EngineSettings settings;
    settings.narrator = &narrator;
    settings.scanThreads = options->threads;
    DetectionEngine engine(std::move(settings));
    std::shared_ptr<DetectionLibrary> library;
    // With no directories given, the default bases are used. Otherwise only the given directories
    // are loaded, and one that is not a directory ends the command with 2 before any scan.
    if (options->ruleDirectories.empty() && options->signatureDirectories.empty()) {
        library = buildDetectionLibrary(programLibraryBases(), platform::kPathSeparator);
    } else {
        library = std::make_shared<DetectionLibrary>();
        // All rule directories are added before any signature directory.
        for (const auto* list : {&options->ruleDirectories, &options->signatureDirectories}) {
            for (const std::string& dir : *list) {
                if (!platform::isDirectory(dir)) {
                    platform::writeErrLine("[羽岚 Quillvarden] 目录不存在：" + dir);
                    return 2;
                }
                if (list == &options->ruleDirectories) {
                    library->addRuleDirectory(dir);
                } else {
                    library->addSignatureDirectory(dir);
                }
            }
        }
        // Called once, after every rule directory has been added.
        library->rules.prepare();
    }
    // Library lines go to the error stream, so standard output holds only results.
    printLibraryLines(*library, &platform::writeErrLine);
    engine.replaceLibrary(library);
    // The user's trusted folders are trusted here too.
    engine.loadTrustList();

    // What does not exist is named and left out; the rest is one scan.
    ScanRequest request;
    bool missing = false;
    for (const std::string& path : options->paths) {
        // A path that does not exist is reported and sets missing, which makes the exit code 2
        // unless a threat is found.
        if (platform::fileAttributes(path).exists) {
            request.targets.roots.push_back(path);
        } else {
            platform::writeErrLine("[羽岚 Quillvarden] 路径不存在：" + path);
            missing = true;
        }
    }

    // The printers hear the scan as the page would.
    ProgressLine progressLine(platform::errorStreamIsTerminal());
    ScanFinished finished;
    EventBus bus;
    // Captures locals by reference; all of them outlive the run below.
    bus.subscribe([&](const ProgramEvent& event) {
        if (const auto* found = std::get_if<ThreatDetected>(&event)) {
            const ThreatInfo& record = found->record;
            progressLine.clear();
            if (options->ecs) {
                writeEcs(ecs::detection(record, "scan", 0));
            } else if (options->json) {
                platform::writeOutLine(dumpCompact(record.toJson()));
            } else {
                platform::writeOutLine(shownPathOf(record) + ": " + record.ruleName + " (" +
                                       severityLabel(record.severity) + ") " + record.description);
            }
        } else if (const auto* file = std::get_if<FileNotLookedAt>(&event)) {
            // What the scan could not look at is named, so that nobody takes it for clean.
            progressLine.clear();
            platform::writeErrLine(file->path + ": " + notLookedAt(*file));
        } else if (const auto* capped = std::get_if<MatchesCapped>(&event)) {
            progressLine.clear();
            platform::writeErrLine("[羽岚 Quillvarden] 警告：" + capped->message());
        } else if (const auto* progressed = std::get_if<ScanProgressed>(&event)) {
            const ScanProgress& progress = progressed->progress;
            progressLine.show(progress.scannedFiles, progress.totalFiles, progress.threatsFound);
        } else if (const auto* done = std::get_if<ScanFinished>(&event)) {
            // Copied whole; the summary and exit code read their totals from it.
            finished = *done;
        }
    });
    // A reference into finished, so it shows whatever the ScanFinished event stored during run().
    ScanRecord& scan = finished.scan;
    if (!request.targets.roots.empty()) {
        ScanRunner(engine, bus).run(request);
    } else {
        // No existing root means no scan. The record is marked failed, with start and end both set
        // to now and the counts left at their defaults.
        scan.outcome = kScanFailed;
        scan.startedAtMs = scan.endedAtMs = nowMs();
    }
    // Wipes the progress text before the summary is written.
    progressLine.clear();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    std::string summary = "[羽岚 Quillvarden] 扫描完成：文件 " + std::to_string(scan.files) + " 个，" +
                          mebibytes(static_cast<std::uint64_t>(scan.bytes)) + "，威胁 " + std::to_string(scan.threats) +
                          " 个，";
    if (scan.unreadable > 0) summary += "未能完整检查 " + std::to_string(scan.unreadable) + " 个，";
    // Left alone on purpose: said, so that nobody takes them for looked at.
    if (scan.trusted > 0) summary += "跳过受信任目录中的文件 " + std::to_string(scan.trusted) + " 个，";
    if (finished.ownFiles > 0) summary += "跳过本程序自身的文件 " + std::to_string(finished.ownFiles) + " 个，";
    summary += "用时 " + std::string(elapsed) + " 秒";
    // The ECS summary lists the paths as typed, missing ones included.
    if (options->ecs) {
        // The command line's scans have no number; the ones it could not find make it a failure.
        scan.id = 0;
        scan.targets = options->paths;
        if (missing) scan.outcome = kScanFailed;
        writeEcs(ecs::scanEnded(scan));
    }
    // With --json or --ecs, standard output stays one record per line, so the summary goes to the
    // error stream.
    if (options->json || options->ecs) {
        platform::writeErrLine(summary);
    } else {
        platform::writeOutLine(summary);
    }
    // Threats outrank everything else. Example: one threat plus a missing path gives 1; no threats
    // and 3 files not fully checked gives 2.
    if (scan.threats > 0) return 1;
    return missing || scan.unreadable > 0 ? 2 : 0;
}

}  // namespace quillvarden
