/*
 * Turns each autostart registry event into an alert. AutostartAlertHandler skips the event if
 * protection is off or the value is the program's own login start. Otherwise it files a security
 * event with the chain engine. When auto-block is on and the returned chain's level is 2 or more,
 * it revokes the value, ends matching processes and launches a reblock guard. It always shows a
 * balloon built by the title and text helpers and publishes AutostartAlerted with the outcome.
 * extractProgramPath supplies the path and name used to match processes.
 */
#include "protection/autostart_alert.h"

#include "chain/chain_engine.h"
#include "platform/ascii_text.h"
#include "platform/process_paths.h"
#include "protection/host_hooks.h"
#include "protection/process_termination.h"
#include "protection/protection_switches.h"
#include "protection/reblock_guards.h"
#include "records/program_kinds.h"
#include "events/event_bus.h"

namespace quillvarden {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

}  // namespace

// Leading white space is skipped, and a quote with no closing quote takes the rest. Suffixes are
// searched in a lowercased copy but sliced from the original, so the case is kept. If .exe is
// among them, C:\My App\run.EXE -x gives C:\My App\run.EXE.
std::string extractProgramPath(std::string_view command) {
    const auto start = command.find_first_not_of(kWhiteSpace);
    if (start == std::string_view::npos) return {};
    const std::string_view rest = command.substr(start);
    if (rest.front() == '"') {
        const auto close = rest.find('"', 1);
        return std::string(close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1));
    }
    const std::string lower = toLowerAscii(rest);
    static const std::vector<std::string_view> suffixes = commandProgramSuffixes();
    for (const std::string_view suffix : suffixes) {
        const auto at = lower.find(suffix);
        if (at != std::string::npos) return std::string(rest.substr(0, at + suffix.size()));
    }
    // With no suffix found, the path ends at the first space, or is the whole rest when there is
    // none.
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string autostartTarget(const RegistryEvent& event) {
    // The path separator picks the form: backslash-joined registry form on Windows, colon and
    // slash elsewhere.
    if (platform::kPathSeparator == '\\') return event.hive + "\\" + event.keyPath + "\\" + event.valueName;
    return event.hive + ":" + event.keyPath + "/" + event.valueName;
}

SecurityEvent securityEventFor(const RegistryEvent& event) {
    SecurityEvent security;
    security.timestampMs = event.timestampMs;
    security.kind = EventKind::RegistryWrite;
    security.processName = event.command;
    security.processPath = event.command;
    security.target = autostartTarget(event);
    security.detail = "检测到写入注册表自启动项：" + event.valueName + " = " + event.command;
    return security;
}

std::string autostartAlertTitle(bool autoBlock, const BlockOutcome& outcome) {
    // The blocked title appears only when a block was attempted. With auto-block on but a low-risk
    // chain, the plain alert title is used.
    return autoBlock && outcome.attempted ? "羽岚 Quillvarden · 已自动拦截" : "羽岚 Quillvarden · 实时防护告警";
}

std::string autostartAlertText(const RegistryEvent& event, const AttackChain& chain, bool autoBlock,
                               const BlockOutcome& outcome) {
    std::string text = "检测到程序正在添加开机自启动项（持久化行为）\n\n自启动位置：" + autostartTarget(event);
    text += "\n启动命令：" + event.command;
    text += std::string("\n\n风险等级：") + chainLevelLabelCn(chain.level) + "（风险分 " + std::to_string(chain.score) +
            "）\n";
    if (!chain.summary.empty()) text += "\nAI 研判：" + chain.summary;
    if (outcome.attempted) {
        text += "\n\n【已执行自动拦截】";
        text += std::string("\n· 撤销自启动项：") + (outcome.autostartRevoked ? "成功" : "未成功");
        text += "\n· 结束运行进程：" + std::to_string(outcome.procKilled) + " 个";
        text += "\n· 阻止再次运行：未设置(可能需管理员权限)";
        if (!outcome.blocked()) text += "\n\n注意：自动拦截未能生效，建议以管理员身份运行本程序后重试。";
    } else if (autoBlock) {
        // Auto-block is on but the chain is not high-risk yet: nothing was attempted.
        text += "\n\n自动拦截已开启：当前风险未达到高危，暂未拦截。若非本人主动安装软件所为，建议立即清除该自启动项。";
    } else {
        text += "\n\n若非本人主动安装软件所为，建议立即清除该自启动项。";
    }
    return text;
}

AutostartAlertHandler::AutostartAlertHandler(ChainEngine& chains, const EventBus& bus, ReblockGuards& guards,
                                             platform::SetAside setAside, const ProtectionSwitches& switches,
                                             const HostHooks& hooks)
    : chains_(chains),
      bus_(bus),
      guards_(guards),
      setAside_(std::move(setAside)),
      switches_(switches),
      hooks_(hooks),
      ownLoginStart_(platform::loginStartEntry()) {}

// All four fields must match exactly, so the same place and name with a different command is still
// handled as a possible attack.
bool isOwnLoginStart(const RegistryEvent& event, const platform::LoginStartEntry& own) {
    return event.hive == own.location.hive && event.keyPath == own.location.keyPath &&
           event.valueName == own.valueName && event.command == own.command;
}

void AutostartAlertHandler::operator()(const RegistryEvent& event) {
    // The switch is read on every event, so turning it off affects the very next event.
    if (!switches_.autostartProtection.load()) return;
    // The program's own start at login (its switch, its installer) is no attack.
    if (isOwnLoginStart(event, ownLoginStart_)) return;
    // The event is filed before the block decision, and that decision uses the level of the chain
    // returned here.
    const AttackChain chain = chains_.ingestEvent(securityEventFor(event));
    const std::string exePath = extractProgramPath(event.command);
    const std::string exeName = toLowerAscii(platform::fileNameOf(exePath));

    BlockOutcome outcome;
    const bool autoBlock = switches_.autoBlock.load();
    // Blocking starts at chain level 2. Revocation, process termination and the reblock guard each
    // run regardless of what the others return.
    if (autoBlock && chain.level >= 2) {
        outcome.attempted = true;
        const platform::AutostartLocation location{event.hive, event.keyPath};
        // The lowercased path and name let termination and the guard compare without regard to
        // case.
        const std::string exePathLower = toLowerAscii(exePath);
        outcome.autostartRevoked = platform::revokeAutostartValue(location, event.valueName, setAside_);
        outcome.procKilled = terminateMatchingProcesses(exePathLower, exeName);
        guards_.launch({location, event.valueName, exePathLower, exeName}, setAside_);
    }

    // The balloon and the published event happen for every event that gets past the two early
    // returns, whether or not a block was attempted.
    hooks_.showBalloon(autostartAlertTitle(autoBlock, outcome), autostartAlertText(event, chain, autoBlock, outcome));
    bus_.publish(AutostartAlerted{event, chain, autoBlock, outcome, exePath});
}

}  // namespace quillvarden
