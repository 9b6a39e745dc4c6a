/*
 * Turns a scan request body into a ScanRequest with its targets. Quick and full scans take fixed
 * targets from the platform. A custom scan takes the body's "paths" list or a single "path", and
 * every path in it must exist. An error comes back as a status code and a message in place of a
 * request.
 */
#include "server/scan_request.h"

#include <algorithm>
#include <set>

#include "platform/autostart_store.h"
#include "platform/file_attributes.h"
#include "platform/scan_locations.h"
#include "protection/autostart_alert.h"

namespace quillvarden {

// Starts from the quick-scan folders, then adds each existing file named by an autostart command,
// in reading order. The set drops repeats, so a program named by two entries is added once.
std::vector<std::string> quickScanTargets() {
    std::vector<std::string> targets = platform::quickScanFolders();
    std::set<std::string> seen(targets.begin(), targets.end());
    for (const platform::AutostartLocation& location : platform::defaultAutostartLocations()) {
        for (const auto& [name, command] : platform::readAutostartValues(location)) {
            const std::string program = extractProgramPath(command);
            const platform::FileAttributes attributes = platform::fileAttributes(program);
            if (program.empty() || !attributes.exists || attributes.isDirectory) continue;
            if (seen.insert(program).second) targets.push_back(program);
        }
    }
    return targets;
}

ScanTargets targetsOfKind(const std::string& kind) {
    // Full scans also carry exclusions and quick scans none; any other kind, custom included, gets
    // empty targets.
    if (kind == kQuickScan) return {quickScanTargets(), {}};
    if (kind == kFullScan) return {platform::fullScanRoots(), platform::fullScanExclusions()};
    return {};
}

std::variant<ScanRequest, ScanRequestError> readScanRequest(const nlohmann::json& body) {
    ScanRequest request;
    if (!body.is_object()) return ScanRequestError{400, "缺少 path 字段"};
    if (const auto kind = body.find("kind"); kind != body.end()) {
        if (!kind->is_string()) return ScanRequestError{400, "无效的扫描类型"};
        request.kind = kind->get<std::string>();
        if (request.kind != kQuickScan && request.kind != kFullScan && request.kind != kCustomScan) {
            return ScanRequestError{400, "未知的扫描类型：" + request.kind};
        }
    }
    // Any kind but custom returns here with its fixed targets, and the path fields are never read.
    if (request.kind != kCustomScan) {
        request.targets = targetsOfKind(request.kind);
        return request;
    }

    std::vector<std::string> paths;
    if (const auto list = body.find("paths"); list != body.end()) {
        if (!list->is_array()) return ScanRequestError{400, "paths 应为路径的数组"};
        for (const auto& item : *list) {
            if (!item.is_string()) return ScanRequestError{400, "paths 应为路径的数组"};
            const std::string path = item.get<std::string>();
            // Empty strings are skipped and repeats dropped, keeping first order: ["a","","a","b"]
            // gives a, then b.
            if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        }
    } else {
        const auto path = body.find("path");
        if (path != body.end() && path->is_string() && !path->get<std::string>().empty()) {
            paths.push_back(path->get<std::string>());
        }
        // plainPath marks the one-path form even when "path" is missing or empty; the empty list
        // then fails below.
        request.plainPath = true;
    }
    if (paths.empty()) return ScanRequestError{400, "缺少 path 字段"};
    bool firstIsDirectory = false;
    for (const std::string& path : paths) {
        const platform::FileAttributes attributes = platform::fileAttributes(path);
        // The first path that does not exist ends the request with 404.
        if (!attributes.exists) return ScanRequestError{404, "路径不存在：" + path};
        // Comparing addresses picks out the first element of the list.
        if (&path == &paths.front()) firstIsDirectory = attributes.isDirectory;
    }
    // Only the one-path form naming something that is not a directory counts as a single file; a
    // "paths" list never does, even with one file in it.
    request.singleFile = request.plainPath && !firstIsDirectory;
    request.targets.roots = std::move(paths);
    return request;
}

}  // namespace quillvarden
