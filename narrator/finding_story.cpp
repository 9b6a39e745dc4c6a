/*
 * Turns a threat record into reader text and into facts for a model. `writeFindingStory` fills the
 * summary, the story and the suggestions from templates, and EICAR records take a fixed text of
 * their own. `findingChain` packs the record into a one-step attack chain, which the narrator's
 * prompt is built from. The chain's score and level come from the record's severity.
 */
#include "narrator/finding_story.h"

#include <string>

#include "platform/process_paths.h"

namespace quillvarden {
namespace {

// How the file is named to the reader: a member by where it sits.
std::string shownName(const ThreatInfo& record) {
    // A plain file is shown by its full path. An archive member is shown with the archive's path
    // and the member path both given.
    if (record.memberPath.empty()) return record.filePath;
    return "压缩包 " + record.filePath + " 中的 " + record.memberPath;
}

// For a member, this is the last component of the member path rather than the archive's file name.
std::string ownName(const ThreatInfo& record) {
    return record.memberPath.empty() ? record.fileName : platform::fileNameOf(record.memberPath);
}

std::string withoutFinalStop(std::string text) {
    // Each ending is checked once, in this order, so "x；。" loses both marks but "x。；" keeps its
    // "。". This stops the templates below from doubling the stop they append.
    for (const std::string stop : {"。", "；", "."}) {
        if (text.size() >= stop.size() && text.compare(text.size() - stop.size(), stop.size(), stop) == 0) {
            text.erase(text.size() - stop.size());
        }
    }
    return text;
}

// The hash case ignores the description entirely. Unknown types with an empty description give an
// empty reason, and the story then runs straight on to the signing line.
std::string whyFound(const ThreatInfo& record) {
    const std::string description = withoutFinalStop(record.description);
    switch (record.type) {
        case ThreatType::HashMatch: return "它的 SHA-256 摘要与检测库中一个已知恶意文件的摘要完全相同，也就是同一个文件。";
        case ThreatType::YaraRule: return "它的内容与特征规则“" + record.ruleName + "”相符：" + description + "。";
        case ThreatType::Heuristic: return "它的可执行文件结构有可疑之处：" + description + "。";
        default: return description.empty() ? std::string() : description + "。";
    }
}

// Any status other than these two, including an empty one, adds no sentence.
std::string signingLine(const ThreatInfo& record) {
    if (record.signatureStatus == "unsigned") return "该文件没有数字签名。";
    if (record.signatureStatus == "untrusted") return "它带有数字签名，但签名无效或不受信任。";
    return {};
}

}  // namespace

// Either the type or the rule name alone marks the test file, so a rule match named this way is
// treated as EICAR too.
bool isTestFile(const ThreatInfo& record) {
    return record.type == ThreatType::Eicar || record.ruleName == "EICAR-Test-File";
}

void writeFindingStory(ThreatInfo& record) {
    // Suggestions are cleared first, so a record narrated twice does not collect duplicate advice.
    record.aiSuggestions.clear();
    if (isTestFile(record)) {
        record.aiSummary = "这是 EICAR 防病毒测试文件：一段公认无害的文字，专门用来检验杀毒软件是否在工作，不含任何恶意代码。";
        record.aiStory = shownName(record) +
                         " 的内容是 EICAR 测试字符串。它不会执行任何操作，也不会破坏或窃取任何东西；羽岚检出它，说明扫描与防护工作正常。";
        record.aiSuggestions = {"如果是你为测试而放置的，可以直接隔离或删除",
                                "如果不清楚它从何而来，可以检查同一来源下载的其他文件"};
        return;
    }
    record.aiSummary = ownName(record) + "：" + threatTypeLabelCn(record.type) + "“" + record.ruleName + "”（" +
                       severityLabelCn(record.severity) + "）。";
    record.aiStory = "羽岚在扫描时检查了 " + shownName(record) + " 的内容。" + whyFound(record) + signingLine(record) +
                     "以上是对文件本身的判断：扫描没有观察到它运行，也没有看到它改动系统。";
    // High and Critical get the stronger quarantine advice and the full-scan suggestion. Medium
    // and lower get the advice to check where the file came from.
    const bool serious = record.severity == Severity::High || record.severity == Severity::Critical;
    record.aiSuggestions.push_back(serious ? "隔离该文件：隔离后它无法运行，需要时可以从隔离区恢复"
                                           : "确认文件来源：如果不认识它，隔离即可；隔离后仍可从隔离区恢复");
    // The archive note is added only for members, between the first suggestion and the rest.
    if (!record.memberPath.empty()) record.aiSuggestions.push_back("它位于压缩包中：隔离会把整个压缩包移入隔离区");
    if (serious) record.aiSuggestions.push_back("如果它曾经运行过，请做一次全盘扫描");
    record.aiSuggestions.push_back("如果它是你信任的软件，可以恢复后把所在文件夹加入信任区");
}

AttackChain findingChain(const ThreatInfo& record) {
    AttackChain chain;
    // The id takes the first eight characters of the digest; an empty digest gives just "scan-".
    chain.id = "scan-" + record.sha256.substr(0, 8);
    const std::string name = ownName(record);
    // Uses "/" between archive and member here, unlike the reader-facing wording in shownName.
    const std::string shown = record.memberPath.empty() ? record.filePath : record.filePath + "/" + record.memberPath;
    chain.processes = {name};
    SecurityEvent event;
    event.timestampMs = record.detectedAtMs;
    event.kind = EventKind::FileWrite;
    event.processName = name;
    event.processPath = shown;
    event.target = shown;
    event.detail = record.ruleName + ": " + record.description;
    chain.events = {event};
    // Critical gives score 90 and level 2, High gives 70 and 2, Medium gives 50 and 1, and
    // anything else gives 30 and 0.
    switch (record.severity) {
        case Severity::Critical: chain.score = 90; chain.level = 2; break;
        case Severity::High: chain.score = 70; chain.level = 2; break;
        case Severity::Medium: chain.score = 50; chain.level = 1; break;
        default: chain.score = 30; chain.level = 0; break;
    }
    chain.reasons = {record.description};
    chain.firstSeenMs = record.detectedAtMs;
    chain.lastSeenMs = record.detectedAtMs;
    return chain;
}

}  // namespace quillvarden
