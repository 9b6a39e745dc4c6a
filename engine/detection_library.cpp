#include "engine/detection_library.h"

#include <algorithm>
#include <set>

#include "engine/directory_walk.h"
#include "platform/file_attributes.h"
#include "platform/file_io.h"

namespace quillvarden {
namespace {

// The digest comes from the read that loads the file.
LibraryFileReport reportOf(const std::string& path, const char* kind) {
    LibraryFileReport report;
    report.path = path;
    report.kind = kind;
    report.size = platform::fileSize(path).value_or(0);
    report.modifiedAtMs = platform::modifiedAtMs(path).value_or(0);
    return report;
}

// Every file below a directory whose name passes, in walk order.
std::vector<std::string> filesBelow(const std::string& directory, bool (*wanted)(const std::string&)) {
    std::vector<std::string> files;
    DirectoryWalk walk;
    walk.onFile = [&](const std::string& path, const std::string& name) {
        if (wanted(name)) files.push_back(path);
    };
    walkDirectoryTree(directory, walk);
    return files;
}

bool isParseFailure(const yara::SkippedRule& skipped) { return skipped.name.empty(); }

}  // namespace

DetectionLibrary::DetectionLibrary() { signatures.seedBuiltins(); }

long long DetectionLibrary::addRuleDirectory(const std::string& directory) {
    long long total = 0;
    for (const std::string& path : filesBelow(directory, &RuleLibrary::isRuleFileName)) {
        LibraryFileReport report = reportOf(path, "rules");
        RuleLibrary::FileLoad load = rules.loadRuleFileReport(path);
        report.entries = load.loaded;
        report.skipped = std::move(load.skipped);
        report.skippedEntries = report.skipped.size();
        report.sha256 = std::move(load.sha256);
        if (!load.opened) {
            report.error = "无法读取该文件";
        } else if (load.tooLarge) {
            report.error = "文件过大（超过 64 MiB），未读取";
        } else if (load.loaded == 0 && !report.skipped.empty()) {
            // Nothing usable: name the first fault, which is usually the only one.
            const yara::SkippedRule& first = report.skipped.front();
            report.error = isParseFailure(first) ? first.reason : "没有可用的规则：" + first.reason;
        } else if (load.loaded == 0) {
            report.error = "文件中没有规则";
        }
        total += static_cast<long long>(load.loaded);
        files.push_back(std::move(report));
    }
    externalRules += total;
    return total;
}

long long DetectionLibrary::addSignatureDirectory(const std::string& directory) {
    long long total = 0;
    for (const std::string& path : filesBelow(directory, &isSignatureFileName)) {
        LibraryFileReport report = reportOf(path, "signatures");
        const SignatureTables::FileLoad load = signatures.loadFileReport(path);
        report.entries = load.accepted;
        report.skippedEntries = load.rejected;
        report.sha256 = load.sha256;
        if (load.rejected > 0) {
            report.skipped.push_back({"", std::to_string(load.rejected) + " 行不是可识别的哈希签名"});
        }
        if (!load.opened) {
            report.error = "无法读取该文件";
        } else if (load.accepted == 0) {
            report.error = load.rejected > 0 ? "没有可识别的哈希签名" : "文件中没有哈希签名";
        }
        total += static_cast<long long>(load.accepted);
        files.push_back(std::move(report));
    }
    externalHashes += total;
    return total;
}

std::shared_ptr<DetectionLibrary> buildDetectionLibrary(const std::vector<std::string>& bases, char separator) {
    auto library = std::make_shared<DetectionLibrary>();
    std::set<std::string> loaded;  // the same path string is loaded once; other spellings are not merged
    for (const std::string& base : bases) {
        const std::string rules = base + separator + "rules";
        if (platform::isDirectory(rules) && loaded.insert("r:" + rules).second) library->addRuleDirectory(rules);
        const std::string signatures = base + separator + "signatures";
        if (platform::isDirectory(signatures) && loaded.insert("s:" + signatures).second) {
            library->addSignatureDirectory(signatures);
        }
    }
    library->rules.prepare();
    return library;
}

std::string skipReasonGroup(const std::string& reason) {
    // Cut where the particulars begin: a position, a quoted text, a string name.
    std::size_t cut = reason.size();
    for (const char* mark : {"（", "：", "“", " $", "$"}) cut = std::min(cut, reason.find(mark));
    std::string group = reason.substr(0, cut);
    // A trailing name ("不支持的模块 math"): the word after the last space, when it is
    // ASCII and the text before it is not.
    const auto space = group.rfind(' ');
    // ("不支持已弃用的 entrypoint" keeps its word: what it describes is no name.)
    const bool described = space != std::string::npos && space >= 3 && group.compare(space - 3, 3, "的") == 0;
    if (space != std::string::npos && space > 0 && !described && static_cast<unsigned char>(group[space - 1]) >= 0x80) {
        bool ascii = true;
        for (std::size_t i = space + 1; i < group.size(); ++i) ascii = ascii && static_cast<unsigned char>(group[i]) < 0x80;
        if (ascii) group.resize(space);
    }
    while (!group.empty() && (group.back() == ' ' || group.back() == ':')) group.pop_back();
    return group.empty() ? reason : group;
}

}  // namespace quillvarden
