/*
 * Builds the template narrative for an attack chain with no stored state. summaryOf counts
 * processes, events and tactics. storyOf numbers each event through describeEvent and adds one
 * fixed sentence per recognised tactic. suggestionsFor starts with isolation, ends with a phishing
 * review and inserts targeted steps between them. narrate writes all three into the chain.
 */
#include "narrator/rule_narrator.h"

#include <algorithm>

#include "narrator/finding_story.h"

namespace quillvarden {
namespace {

// Exact string comparison, so a chain's tactic must equal these Chinese labels byte for byte to
// count.
bool hasTactic(const AttackChain& chain, const char* tactic) {
    return std::find(chain.tactics.begin(), chain.tactics.end(), tactic) != chain.tactics.end();
}

// The target of the first event of this kind that has one.
const std::string* firstTarget(const AttackChain& chain, EventKind kind) {
    // Events are scanned in chain order; one of the right kind with an empty target is passed over
    // rather than ending the search.
    for (const SecurityEvent& event : chain.events) {
        if (event.kind == kind && !event.target.empty()) return &event.target;
    }
    return nullptr;
}

}  // namespace

std::string RuleNarrator::describeEvent(const SecurityEvent& e) const {
    switch (e.kind) {
        case EventKind::ProcessCreate:
            // The target is added in full-width parentheses only when present.
            return e.parentName + " 派生了进程 " + e.processName + (e.target.empty() ? "" : "（" + e.target + "）");
        case EventKind::FileWrite: return e.processName + " 向磁盘落地文件 " + e.target;
        case EventKind::RegistryWrite: return e.processName + " 写入注册表项 " + e.target;
        case EventKind::NetworkConnect: return e.processName + " 向 " + e.target + " 发起外联";
        // Driver loads name the process's own path, not the event's target.
        case EventKind::DriverLoad: return e.processName + " 加载驱动 " + e.processPath;
        default: return e.processName + " 触发了一次可疑行为";
    }
}

std::string RuleNarrator::summaryOf(const AttackChain& chain) const {
    std::string summary = std::string("检测到") + chainLevelLabelCn(chain.level) + "攻击链（风险分 " +
                          std::to_string(chain.score) + "），涉及 " + std::to_string(chain.processes.size()) +
                          " 个进程、" + std::to_string(chain.events.size()) + " 个关联事件";
    // Tactics are joined in stored order; {"初始访问","持久化"} gives "，横跨 初始访问 → 持久化 战术阶段". With none,
    // the clause is omitted.
    if (!chain.tactics.empty()) summary += "，横跨 " + joinTexts(chain.tactics, " → ") + " 战术阶段";
    return summary + "。";
}

std::string RuleNarrator::storyOf(const AttackChain& chain) const {
    std::string story = std::string("本次") + chainLevelLabelCn(chain.level) + "事件呈现出清晰的攻击链条：";
    // Steps are numbered from 1; a chain without events yields only the opening and the closing
    // sentence.
    for (std::size_t i = 0; i < chain.events.size(); ++i) {
        story += "第 " + std::to_string(i + 1) + " 步，" + describeEvent(chain.events[i]) + "；";
    }
    // Tactic sentences are appended in this fixed order, whatever order chain.tactics holds.
    if (hasTactic(chain, "初始访问")) story += "整体来看，攻击极可能始于一封携带恶意宏的钓鱼文档；";
    if (hasTactic(chain, "持久化")) story += "攻击者已尝试通过自启动项在主机上驻留；";
    if (hasTactic(chain, "命令与控制")) story += "随后与外部服务器建立加密回连，疑似受控于远程 C2；";
    if (hasTactic(chain, "防御规避")) story += "并使用伪装命名或可疑驱动手段规避检测；";
    return story + "建议立即隔离处置。";
}

std::vector<std::string> RuleNarrator::suggestionsFor(const AttackChain& chain) const {
    std::vector<std::string> suggestions = {"立即将受影响主机从网络中隔离，阻断可能的 C2 通信"};
    // The firewall step needs both the tactic and a network event with a target; lacking either,
    // no line is added.
    if (hasTactic(chain, "命令与控制")) {
        if (const std::string* target = firstTarget(chain, EventKind::NetworkConnect)) {
            suggestions.push_back("在边界防火墙封禁外联目标 " + *target + "，并检索全网同类连接");
        }
    }
    if (hasTactic(chain, "持久化")) {
        if (const std::string* target = firstTarget(chain, EventKind::RegistryWrite)) {
            suggestions.push_back("清除自启动项 " + *target + " 并核查其他持久化位置");
        }
    }
    // The sample step depends only on a file-write event with a target, not on any tactic.
    if (const std::string* target = firstTarget(chain, EventKind::FileWrite)) {
        suggestions.push_back("删除并送检落地样本 " + *target);
    }
    if (hasTactic(chain, "防御规避")) suggestions.push_back("排查可疑驱动与伪装进程，必要时重装系统以确保根除");
    suggestions.push_back("复盘钓鱼邮件来源，对相关员工做安全意识提醒");
    // There are always at least two suggestions, isolation first and the phishing review last.
    return suggestions;
}

bool RuleNarrator::narrateFinding(ThreatInfo& record) {
    writeFindingStory(record);
    // The record is filled by writeFindingStory; this narrator always reports false.
    return false;
}

void RuleNarrator::narrate(AttackChain& chain) {
    chain.summary = summaryOf(chain);
    chain.story = storyOf(chain);
    chain.suggestions = suggestionsFor(chain);
}

}  // namespace quillvarden
