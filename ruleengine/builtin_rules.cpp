#include "ruleengine/builtin_rules.h"

#include "ruleengine/hidden_text.h"

namespace quillvarden {
namespace {

// Every text is hidden, names and descriptions too: "RAT.DcRAT.NET" alone holds a
// pattern.
template <std::size_t N, std::size_t M, std::size_t S, std::size_t C>
DetectionRule rule(const HiddenText<N>& name, const HiddenText<M>& description, std::int32_t severity,
                   std::vector<std::string> targetExtensions, const HiddenText<S>& strings,
                   const HiddenText<C>& condition) {
    DetectionRule r;
    r.name = name.reveal();
    r.description = description.reveal();
    r.severity = severity;
    r.targetExtensions = std::move(targetExtensions);
    r.strings = strings.reveal();
    r.condition = condition.reveal();
    return r;
}

const std::vector<std::string> kEveryFile = {};
const std::vector<std::string> kPeFiles = {"exe", "dll", "scr", "ocx", "sys", "drv"};
const std::vector<std::string> kDotNetFiles = {"exe", "dll", "scr"};

}  // namespace

// Content expressions look at the first 64 KiB only (they bound what a backtracking
// expression may cost). A rule says so in its condition: a match must end by byte
// 65,536. Where an expression's text would let a match run on past a shorter one that
// ends in time, or would search the whole content lazily from every start, it is
// written as its parts (the same matches, shortest first).
std::vector<DetectionRule> builtinRules() {
    return {
        rule(hide("Metasploit.Shellcode.x86"), hide("检测到 Metasploit x86 Shellcode 特征"), 3, kEveryFile,
             hide(R"($ = { FC E8 82 00 00 00 }
                     $ = { FC E8 89 00 00 00 }
                     $ = { FC 48 83 E4 F0 })"),
             hide("any of them")),
        // powershell[\s\S]*?-[eE](?:nc|ncodedCommand)\s+[A-Za-z0-9+/=]{20,} in any case:
        // the word, and after it either switch with twenty characters of its argument.
        rule(hide("Suspicious.PowerShell.EncodedCommand"), hide("检测到 PowerShell 编码命令执行模式"), 2, kEveryFile,
             hide(R"($a1 = "-EncodedCommand"
                     $a2 = "-enc "
                     $a3 = "-e JAB"
                     $a4 = "powershell -nop -w hidden"
                     $word = "powershell" nocase
                     $enc = /-enc\s+[A-Za-z0-9+\/=]{20}/ nocase
                     $encoded = /-encodedcommand\s+[A-Za-z0-9+\/=]{20}/ nocase)"),
             hide(R"(any of ($a*) or ($word and
                       (for any i in (1..#enc) : (@enc[i] >= @word[1] + 10 and @enc[i] + !enc[i] <= 65536) or
                        for any i in (1..#encoded) :
                          (@encoded[i] >= @word[1] + 10 and @encoded[i] + !encoded[i] <= 65536))))")),
        rule(hide("Suspicious.BatchScript.Destructive"), hide("检测到具有破坏性的批处理脚本命令"), 2, {"bat"},
             hide(R"($ = "del /f /s /q"
                     $ = "format c:"
                     $ = "rd /s /q c:\\")"),
             hide("any of them")),
        // (\*|%s|%ws|%S)\.(encrypted|locked|crypto|crypt|locky|wcry) in any case: every
        // prefix and name as a string of its own ("%S" is "%s" then, and "crypt" finds
        // every "crypto"), the first of each ending in time.
        rule(hide("Ransom.FileExtension.Write"), hide("检测到疑似勒索软件加密文件扩展名"), 3, kEveryFile,
             hide(R"($a1 = ".locky"
                     $a2 = ".wcry"
                     $a3 = ".wncry"
                     $a4 = ".wncryt"
                     $n1 = "*.encrypted" nocase
                     $n2 = "*.locked" nocase
                     $n3 = "*.crypt" nocase
                     $n4 = "*.locky" nocase
                     $n5 = "*.wcry" nocase
                     $n6 = "%s.encrypted" nocase
                     $n7 = "%s.locked" nocase
                     $n8 = "%s.crypt" nocase
                     $n9 = "%s.locky" nocase
                     $n10 = "%s.wcry" nocase
                     $n11 = "%ws.encrypted" nocase
                     $n12 = "%ws.locked" nocase
                     $n13 = "%ws.crypt" nocase
                     $n14 = "%ws.locky" nocase
                     $n15 = "%ws.wcry" nocase)"),
             hide(R"(any of ($a*) or for any of ($n*) : (@ + ! <= 65536))")),
        rule(hide("Suspicious.PE.ProcessInjection"), hide("检测到进程注入 API 组合调用特征"), 3, kPeFiles,
             hide(R"($ = "VirtualAllocEx"
                     $ = "WriteProcessMemory"
                     $ = "CreateRemoteThread")"),
             hide("all of them")),
        rule(hide("HackTool.Mimikatz"), hide("检测到 Mimikatz 凭证窃取工具特征"), 3, kEveryFile,
             hide(R"($ = "sekurlsa::logonpasswords"
                     $ = "lsadump::sam"
                     $ = "kerberos::golden"
                     $ = "privilege::debug"
                     $ = "token::elevate")"),
             hide("any of them")),
        // WSASocket[\s\S]*?connect[\s\S]*?cmd\.exe in any case: the socket, the first
        // "connect" after it (a later one only leaves less room), then the shell.
        rule(hide("Suspicious.ReverseShell"), hide("检测到反向 Shell 连接特征"), 2, kEveryFile,
             hide(R"($a1 = "cmd.exe /c"
                     $a2 = "/bin/sh -i"
                     $a3 = "bash -i >& /dev/tcp/"
                     $socket = "WSASocket" nocase
                     $connect = "connect" nocase
                     $shell = "cmd.exe" nocase)"),
             hide(R"(any of ($a*) or ($socket and for any i in (1..#connect) :
                       (@connect[i] >= @socket[1] + 9 and (i == 1 or @connect[i - 1] < @socket[1] + 9) and
                        @connect[i] <= 65522 and $shell in (@connect[i] + 7 .. 65529))))")),
        rule(hide("CoinMiner.Generic"), hide("检测到加密货币挖矿程序特征"), 2, kEveryFile,
             hide(R"($ = "stratum+tcp://"
                     $ = "stratum+ssl://"
                     $ = "xmrig"
                     $ = "cryptonight"
                     $ = "monero"
                     $ = "pool.supportxmr.com")"),
             hide("any of them")),
        rule(hide("CobaltStrike.Beacon"), hide("检测到 Cobalt Strike Beacon 特征"), 3, kEveryFile,
             hide(R"($ = "%s.4444"
                     $ = "beacon.dll"
                     $ = "ReflectiveLoader"
                     $ = { 4D 5A 41 52 55 48 89 E5 })"),
             hide("any of them")),
        rule(hide("RAT.Gh0st.Generic"), hide("检测到 Gh0st RAT 远程控制木马特征"), 3, kEveryFile,
             hide(R"($ = "Gh0st"
                     $ = "GH0ST"
                     $ = "Gh0st Update"
                     $ = "\\gh0st\\server"
                     $ = "cb1st"
                     $ = "LYRAT"
                     $ = "700cc"
                     $ = "0Kftp")"),
             hide("2 of them")),
        rule(hide("RAT.AsyncRAT.NET"), hide("检测到 AsyncRAT .NET 远程控制木马特征"), 3, kDotNetFiles,
             hide(R"($ = "AsyncRAT"
                     $ = "AsyncClient"
                     $ = "AsyncMutex_6SI8OkPnk"
                     $ = "AsyncRAT Server"
                     $ = "Pastebin"
                     $ = "Server_Certificate"
                     $ = "aes_key"
                     $ = "Anti_Analysis")"),
             hide("2 of them")),
        rule(hide("RAT.DcRAT.NET"), hide("检测到 DcRAT .NET 远程控制木马特征"), 3, kDotNetFiles,
             hide(R"($ = "DcRAT"
                     $ = "dcrat"
                     $ = "DcRatMutex_plorvantix"
                     $ = "DcRatByplorvantix"
                     $ = "plorvantix"
                     $ = "DcRat Server")"),
             hide("any of them")),
        rule(hide("RAT.Pulsar.NET"), hide("检测到 Pulsar .NET 远程控制木马特征"), 3, kDotNetFiles,
             hide(R"($ = "Pulsar"
                     $ = "Pulsar.Client"
                     $ = "Pulsar.Common"
                     $ = "PulsarMutex"
                     $ = "Pulsar RAT"
                     $ = "PulsarServer")"),
             hide("2 of them")),
    };
}

std::string ruleText(const DetectionRule& rule, const std::string& identifier) {
    std::string condition = rule.condition;
    if (!rule.targetExtensions.empty()) {
        // The whole name, without a line break: the gate an ECMAScript ".*\.(exe|dll)$"
        // matched in full, case-insensitively.
        std::string alternatives;
        for (const std::string& extension : rule.targetExtensions) {
            alternatives += (alternatives.empty() ? "" : "|") + extension;
        }
        condition = "filename matches /^[^\\r\\n]*\\.(" + alternatives + ")$/i and (" + condition + ")";
    }
    return "rule " + identifier + " {\n  strings:\n    " + rule.strings + "\n  condition:\n    " + condition + "\n}\n";
}

yara::ParsedFile parseBuiltinRules() {
    yara::ParsedFile parsed;
    for (const DetectionRule& builtin : builtinRules()) {
        yara::ParsedFile one = yara::parseRuleFile(ruleText(builtin, "builtin"));
        for (yara::RuleDef& def : one.rules) {
            def.name = builtin.name;
            def.description = builtin.description;
            def.severity = builtin.severity;
            parsed.rules.push_back(std::move(def));
        }
        for (yara::SkippedRule& skipped : one.skipped) {
            skipped.name = builtin.name;
            parsed.skipped.push_back(std::move(skipped));
        }
    }
    return parsed;
}

}  // namespace quillvarden
