/*
 * Turns one SecurityEvent into scored TacticHits by dispatching on the event's kind to a group of
 * rules. Each rule that matches appends a hit carrying a score, the Chinese tactic name, an ATT&CK
 * technique id and a Chinese reason, and a single event can hit several rules. The classifiers
 * lowercase ASCII text and test it against fixed lists: process names must match an entry exactly,
 * while paths and targets only need to contain one. tacticOrder turns a Chinese tactic name into
 * its position in kTactics through a map built once, on first use.
 */
#include "chain/tactic_rules.h"

#include <array>
#include <unordered_map>

#include "platform/ascii_text.h"

namespace quillvarden {
namespace {

// In kill-chain order, with the names and ids a log engine knows them by.
constexpr std::array<TacticName, 12> kTactics = {{
    {"初始访问", "Initial Access", "TA0001"},   {"执行", "Execution", "TA0002"},
    {"持久化", "Persistence", "TA0003"},        {"提权", "Privilege Escalation", "TA0004"},
    {"防御规避", "Defense Evasion", "TA0005"},  {"凭证访问", "Credential Access", "TA0006"},
    {"发现", "Discovery", "TA0007"},            {"横向移动", "Lateral Movement", "TA0008"},
    {"收集", "Collection", "TA0009"},           {"命令与控制", "Command and Control", "TA0011"},
    {"数据渗出", "Exfiltration", "TA0010"},     {"影响", "Impact", "TA0040"},
}};

// Entries are lowercase because equalsOneOf compares the lowercased name with them exactly.
constexpr std::array<std::string_view, 7> kOfficeProcesses = {"winword.exe", "excel.exe", "powerpnt.exe",
                                                              "outlook.exe", "msaccess.exe", "mspub.exe",
                                                              "visio.exe"};
constexpr std::array<std::string_view, 8> kScriptHosts = {"powershell.exe", "pwsh.exe",   "cmd.exe",
                                                          "wscript.exe",    "cscript.exe", "mshta.exe",
                                                          "rundll32.exe",   "regsvr32.exe"};
constexpr std::array<std::string_view, 10> kSystemProcesses = {"svchost.exe",  "lsass.exe",   "services.exe",
                                                               "csrss.exe",    "smss.exe",    "winlogon.exe",
                                                               "explorer.exe", "spoolsv.exe", "taskhostw.exe",
                                                               "dllhost.exe"};
// Written with backslashes, so a path that uses forward slashes never counts as a system folder.
constexpr std::array<std::string_view, 2> kSystemDirs = {"\\windows\\system32\\", "\\windows\\syswow64\\"};
// "%temp%" matches a path whose variable was never expanded.
constexpr std::array<std::string_view, 6> kSuspiciousDirs = {"\\temp\\",          "\\tmp\\",
                                                             "\\appdata\\local\\temp\\", "\\users\\public\\",
                                                             "\\downloads\\",     "%temp%"};
// The Run keys, and the XDG autostart folders that play their part on Linux.
constexpr std::array<std::string_view, 3> kRunKeys = {"\\currentversion\\run", "\\currentversion\\runonce",
                                                      "/autostart/"};
// Compared exactly with the text after the first colon: "443" matches, "0443" does not.
constexpr std::array<std::string_view, 4> kEncryptedPorts = {"443", "8443", "993", "465"};
// Matched as substrings, so a name such as "svchost32.exe" also matches.
constexpr std::array<std::string_view, 4> kMasqueradeFragments = {"svchost", "svc_host", "lsass", "scvhost"};

template <std::size_t N>
bool equalsOneOf(std::string_view name, const std::array<std::string_view, N>& list) {
    const std::string lower = toLowerAscii(name);
    for (const std::string_view entry : list) {
        if (lower == entry) return true;
    }
    return false;
}

// containsNoCase lowercases the text again for every entry in the list.
template <std::size_t N>
bool containsOneOf(std::string_view text, const std::array<std::string_view, N>& list) {
    for (const std::string_view entry : list) {
        if (containsNoCase(text, entry)) return true;
    }
    return false;
}

// Reads a decimal number at text[i]; false when there is no digit there.
bool readNumber(std::string_view text, std::size_t& i, long long& value) {
    // Digits keep being consumed after value reaches 1,000,000,000, but value stops growing, so a
    // long run of digits cannot overflow.
    const std::size_t start = i;
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (value < 1'000'000'000) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return i > start;
}

// The braces follow TacticHit's field order: score, reason, tactic, technique.
void hit(std::vector<TacticHit>& hits, std::uint32_t score, const char* tactic, const char* technique,
         std::string reason) {
    hits.push_back({score, std::move(reason), tactic, technique});
}

// Each rule is checked on its own; an Office parent starting a script host alone gives two hits,
// 35 + 10.
void processRules(const SecurityEvent& e, std::vector<TacticHit>& hits) {
    if (isOfficeProcess(e.parentName) && isScriptHost(e.processName)) {
        hit(hits, 35, "执行", "T1059",
            "Office 进程(" + e.parentName + ") 派生脚本解释器(" + e.processName + ")，疑似恶意宏执行载荷");
        hit(hits, 10, "初始访问", "T1566.001", "疑似钓鱼文档触发的初始访问");
    }
    if (isSuspiciousDir(e.processPath)) hit(hits, 20, "执行", "T1204.002", "进程自可疑目录启动：" + e.processPath);
    const bool systemName = isSystemProcessName(e.processName);
    const bool inSystemDir = isInSystemDir(e.processPath);
    // An empty path means the location is unknown, so a system name alone raises no hit.
    if (systemName && !e.processPath.empty() && !inSystemDir) {
        hit(hits, 25, "防御规避", "T1036.005", "伪装系统进程名 " + e.processName + "，却运行于非系统目录：" + e.processPath);
    }
    // Exact system names are handled by the rule above, so "scvhost.exe" run from a temp folder
    // scores here (20) and also as a suspicious-folder launch (20).
    if (!systemName && !inSystemDir && containsOneOf(e.processName, kMasqueradeFragments)) {
        hit(hits, 20, "防御规避", "T1036.004", "进程名伪装为系统服务(" + e.processName + ")以混淆视听");
    }
}

// The extension only has to appear somewhere in the target, so "a.exe.txt" counts as an executable
// too.
void fileRules(const SecurityEvent& e, std::vector<TacticHit>& hits) {
    const bool executable =
        containsNoCase(e.target, ".exe") || containsNoCase(e.target, ".dll") || containsNoCase(e.target, ".scr");
    if (!executable || !isSuspiciousDir(e.target)) return;
    const bool byScript = isScriptHost(e.processName);
    hit(hits, byScript ? 25 : 18, "执行", "T1105",
        "向可疑目录落地可执行文件：" + e.target + (byScript ? "（由脚本解释器写入）" : ""));
}

void networkRules(const SecurityEvent& e, std::vector<TacticHit>& hits) {
    if (isPublicIPv4(e.target)) {
        if (isEncryptedPort(e.target)) {
            hit(hits, 30, "命令与控制", "T1573", "向境外公网 IP 加密外联(" + e.target + ")，疑似 C2 通信");
        } else {
            hit(hits, 20, "命令与控制", "T1071", "向境外公网 IP 外联：" + e.target);
        }
    }
    if (containsNoCase(e.detail, "c2")) hit(hits, 15, "命令与控制", "T1071", "外联目标命中已知 C2 情报");
}

void driverRules(const SecurityEvent& e, std::vector<TacticHit>& hits) {
    // Any path outside the two system folders scores here, an empty one included, and so does a
    // system path that also contains a suspicious folder such as "\temp\".
    if (isSuspiciousDir(e.processPath) || !isInSystemDir(e.processPath)) {
        hit(hits, 28, "防御规避", "T1014", "从非常规目录加载驱动，疑似 Rootkit：" + e.processPath);
    }
    if (containsNoCase(e.detail, "unsigned") || containsNoCase(e.detail, "rootkit")) {
        hit(hits, 12, "防御规避", "T1014", "驱动无有效签名或命中 Rootkit 特征");
    }
}

}  // namespace

int tacticOrder(std::string_view tactic) {
    // The keys are views of kTactics' literals, which live for the whole program; C++ runs this
    // static initialiser only once, even across threads.
    static const std::unordered_map<std::string_view, int> order = [] {
        std::unordered_map<std::string_view, int> map;
        for (std::size_t i = 0; i < kTactics.size(); ++i) map.emplace(kTactics[i].chinese, static_cast<int>(i));
        return map;
    }();
    const auto found = order.find(tactic);
    return found == order.end() ? 999 : found->second;
}

const TacticName* tacticNamed(std::string_view chinese) {
    // The 999 returned for unknown names fails the bounds check, which yields null.
    const int order = tacticOrder(chinese);
    return order < static_cast<int>(kTactics.size()) ? &kTactics[static_cast<std::size_t>(order)] : nullptr;
}

bool containsNoCase(std::string_view text, std::string_view fragment) {
    // Exits early when the fragment is longer than the text; an empty fragment matches any text.
    if (fragment.size() > text.size()) return false;
    return toLowerAscii(text).find(toLowerAscii(fragment)) != std::string::npos;
}

bool isOfficeProcess(std::string_view name) { return equalsOneOf(name, kOfficeProcesses); }
bool isScriptHost(std::string_view name) { return equalsOneOf(name, kScriptHosts); }
bool isSystemProcessName(std::string_view name) { return equalsOneOf(name, kSystemProcesses); }
bool isInSystemDir(std::string_view path) { return containsOneOf(path, kSystemDirs); }
bool isSuspiciousDir(std::string_view path) { return containsOneOf(path, kSuspiciousDirs); }
bool isRunKey(std::string_view path) { return containsOneOf(path, kRunKeys); }

bool isEncryptedPort(std::string_view target) {
    // A target without a colon has no port and is never an encrypted one.
    const std::size_t colon = target.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view port = target.substr(colon + 1);
    for (const std::string_view known : kEncryptedPorts) {
        if (port == known) return true;
    }
    return false;
}

bool isPublicIPv4(std::string_view target) {
    // The host is the text before the first colon, or the whole target when there is none; text
    // after the fourth number is ignored.
    const std::string_view host = target.substr(0, target.find(':'));
    long long part[4] = {};
    std::size_t i = 0;
    for (int n = 0; n < 4; ++n) {
        if (n > 0) {
            if (i >= host.size()) return false;
            ++i;  // one separator of any kind
        }
        if (!readNumber(host, i, part[n])) return false;
    }
    if (part[0] == 0 || part[0] == 10 || part[0] == 127) return false;
    if (part[0] == 169 && part[1] == 254) return false;
    if (part[0] == 172 && part[1] >= 16 && part[1] <= 31) return false;
    if (part[0] == 192 && part[1] == 168) return false;
    return true;
}

std::vector<TacticHit> evaluateEvent(const SecurityEvent& event) {
    std::vector<TacticHit> hits;
    // Any kind other than these five yields no hits.
    switch (event.kind) {
        case EventKind::ProcessCreate: processRules(event, hits); break;
        case EventKind::FileWrite: fileRules(event, hits); break;
        case EventKind::RegistryWrite:
            // Run keys and XDG autostart files are two techniques of the same tactic.
            if (isRunKey(event.target)) {
                // The technique id depends on whether the target contains "/autostart/".
                hit(hits, 30, "持久化", containsNoCase(event.target, "/autostart/") ? "T1547.013" : "T1547.001",
                    "写注册表自启动项实现持久化：" + event.target);
            }
            break;
        case EventKind::NetworkConnect: networkRules(event, hits); break;
        case EventKind::DriverLoad: driverRules(event, hits); break;
        default: break;
    }
    return hits;
}

}  // namespace quillvarden
