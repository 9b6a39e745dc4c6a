/*
 * Builds the startup pieces around the detection library and the history. It gathers the base
 * folders the rule library loads from, leaving out one folder reached twice by another spelling.
 * It formats the lines that report the load. It gives the history database path. It puts
 * detections that were never acted on back into the threat list.
 */
#include "server/startup_wiring.h"

#include <algorithm>

#include "platform/data_locations.h"
#include "platform/file_attributes.h"
#include "platform/process_paths.h"
#include "ruleengine/yara/parser.h"

namespace quillvarden {

// "." and "quillvarden" are always included. When the executable directory is known, the folder
// two levels above it is added. For example, "/opt/q/bin" with '/' gives "/opt/q/bin/../..".
std::vector<std::string> detectionLibraryBases(const std::string& executableDirectory, char sep) {
    std::vector<std::string> bases = {".", "quillvarden"};
    if (!executableDirectory.empty()) bases.push_back(executableDirectory + sep + ".." + sep + "..");
    return bases;
}

std::vector<std::string> programLibraryBases() {
    std::vector<std::string> bases = detectionLibraryBases(platform::executableDirectory(), platform::kPathSeparator);
    std::vector<std::string> more = {platform::dataDirectory()};
    for (const std::string& base : platform::systemLibraryBases()) more.push_back(base);
    // The data directory and then the system bases are appended, each only if no earlier base
    // names the same folder.
    for (const std::string& base : more) {
        if (base.empty()) continue;
        // The data folder is often the program's own, reached already by another
        // spelling: its rules must not be loaded (and matched) twice.
        const auto identity = platform::fileIdentity(base);
        const bool met = std::any_of(bases.begin(), bases.end(), [&](const std::string& earlier) {
            if (earlier == base) return true;
            const auto other = platform::fileIdentity(earlier);
            // Two bases count as the same folder when both have identities with the same volume
            // and index. If either lookup fails, only identical spelling counts.
            return identity && other && identity->volume == other->volume && identity->index == other->index;
        });
        if (!met) bases.push_back(base);
    }
    return bases;
}

std::string librarySummaryLine(const DetectionLibrary& library) {
    const std::size_t hashes = library.signatures.size();
    return "[羽岚 Quillvarden] 检测库加载完成：规则 " + std::to_string(library.rules.ruleCount()) + " 条(外部新增 " +
           std::to_string(library.externalRules) + ")，哈希 " + std::to_string(hashes) + " 条(外部新增 " +
           std::to_string(library.externalHashes) + ")";
}

std::optional<std::string> skippedRulesLine(const DetectionLibrary& library) {
    const std::vector<yara::SkippedRule> skipped = library.skippedRules();
    if (skipped.empty()) return std::nullopt;
    // At most three skipped rules are named. A trailing marker shows that there are more.
    constexpr std::size_t kNamed = 3;
    std::string line = "[羽岚 Quillvarden] 已跳过 " + std::to_string(skipped.size()) + " 条无法准确评估的规则：";
    for (std::size_t i = 0; i < std::min(kNamed, skipped.size()); ++i) {
        if (i > 0) line += "；";
        line += (skipped[i].name.empty() ? std::string("(未命名)") : skipped[i].name) + "(" + skipped[i].reason + ")";
    }
    if (skipped.size() > kNamed) line += " 等";
    return line;
}

void printLibraryLines(const DetectionLibrary& library, void (*write)(std::string_view)) {
    write(librarySummaryLine(library));
    // The skipped-rules line is written only when some rules were skipped. A line is then written
    // for each file that reported an error.
    if (const auto skipped = skippedRulesLine(library)) write(*skipped);
    for (const LibraryFileReport& file : library.files) {
        if (!file.error.empty()) write("[羽岚 Quillvarden] 未能加载 " + file.path + "：" + file.error);
    }
}

std::string historyDatabasePath() { return platform::pathInDataDirectory("history.db"); }

std::size_t restorePendingThreats(History& history, ThreatList& threats) {
    const std::vector<ThreatInfo> pending = history.pendingDetections();
    for (ThreatInfo record : pending) {
        // Found before and never acted on: it still waits, unless the file is gone.
        record.gone = !platform::fileAttributes(record.filePath).exists;
        threats.add(record);
    }
    // The count includes detections whose file is now gone.
    return pending.size();
}

}  // namespace quillvarden
