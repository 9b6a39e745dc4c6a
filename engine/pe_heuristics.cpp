#include "engine/pe_heuristics.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "engine/file_filters.h"
#include "engine/threat_record.h"
#include "platform/ascii_text.h"
#include "ruleengine/hidden_text.h"

namespace quillvarden {
namespace {

constexpr std::array<std::string_view, 8> kPackerSections = {".UPX0", ".UPX1",  ".aspack",   ".adata",
                                                             ".nsp0", ".vmp0", ".themida", ".packed"};
// More sections than this is no real image; such a header is not judged at all.
constexpr std::uint32_t kMaxSections = 96;
constexpr double kEntropyThreshold = 7.2;

bool isPackerName(std::string_view name) {
    for (const std::string_view packer : kPackerSections) {
        if (name == packer) return true;
    }
    return false;
}

bool contentHas(const platform::PeImage& image, std::string_view needle) {
    const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
    return text.find(needle) != std::string_view::npos;
}

Severity severityForScore(int score) {
    if (score >= 60) return Severity::Critical;
    if (score >= 40) return Severity::High;
    return Severity::Medium;
}

}  // namespace

std::string entropyText(double entropy) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", entropy);
    return std::string(text).substr(0, 4);
}

std::optional<Finding> judgePeImage(const std::string& path, const platform::PeImage& image) {
    // Without a PE header there is nothing to judge.
    if (!image.hasFileHeader() || image.numberOfSections() > kMaxSections) return std::nullopt;

    int score = 0;
    std::vector<std::string> reasons;
    // Sections only when the whole table lies in the bytes read.
    if (image.sectionTableWhole()) {
        for (const platform::PeSection& section : image.sections()) {
            const std::string name(section.nameAsText());
            if (isPackerName(name)) {
                score += 30;
                reasons.push_back("PE 节名 \"" + name + "\" 为已知加壳器特征");
            }
            const std::uint64_t rawSize = section.rawDataSize;
            const std::uint64_t rawOffset = section.rawDataOffset;
            if (rawSize > 0 && rawOffset < image.size() && rawSize <= image.size() - rawOffset) {
                const double entropy = image.entropy(rawOffset, rawSize);
                if (entropy > kEntropyThreshold) {
                    score += 25;
                    reasons.push_back("节 \"" + name + "\" 熵值过高(" + entropyText(entropy) + ")，疑似加密/压缩");
                }
            }
        }
    }

    // Hidden: as plain text these names would make the program match its own rules.
    static const std::string allocate = hide("VirtualAllocEx").reveal();
    static const std::string writeMemory = hide("WriteProcessMemory").reveal();
    static const std::string remoteThread = hide("CreateRemoteThread").reveal();
    if (contentHas(image, allocate) && contentHas(image, writeMemory)) {
        if (contentHas(image, remoteThread)) {
            score += 40;
            reasons.push_back("导入了进程注入 API 三件套(" + allocate + "+" + writeMemory + "+" + remoteThread + ")");
        } else {
            score += 20;
            reasons.push_back("导入了可疑内存操作 API 组合");
        }
    }

    // Separators are folded first, so a Linux /tmp/ counts like \Temp\ does.
    const std::string folded = foldPath(path);
    if (containsIgnoreCase(folded, "\\temp\\") || containsIgnoreCase(folded, "\\tmp\\") ||
        containsIgnoreCase(folded, "\\appdata\\local\\temp")) {
        score += 10;
        reasons.push_back("PE 文件位于临时目录");
    }

    if (score < 30) return std::nullopt;
    Finding finding;
    finding.type = ThreatType::Heuristic;
    finding.severity = severityForScore(score);
    finding.ruleName = "PE.Heuristic.Suspicious";
    finding.description = "PE 启发式检测命中(得分 " + std::to_string(score) + ")：";
    for (std::size_t i = 0; i < reasons.size(); ++i) finding.description += (i ? "；" : "") + reasons[i];
    return finding;
}

std::vector<ThreatInfo> analyzePeImage(const std::string& path, const std::vector<std::uint8_t>& content) {
    const platform::PeImage image(content.data(), content.size());
    std::optional<Finding> finding = judgePeImage(path, image);
    if (!finding) return {};
    return {threatRecord(FileFacts::ofPath(path), std::move(*finding))};
}

}  // namespace quillvarden
