/*
 * Implements the reference matcher for the built-in rules. legacyBuiltinRules builds the rule list
 * from hidden strings. matchLegacy walks the rules in order: it checks each rule's file-name gate,
 * counts the plain strings found anywhere in the content, adds the content expression searched in
 * the first 64 KiB, and compares that count with the rule's threshold. Every expression goes
 * through PCRE2 and is compiled, matched and freed on each call; nothing is cached between rules
 * or files.
 */
#include "tests/ruleengine/legacy_matcher.h"

// Must be defined before pcre2.h is included; it selects the 8-bit code-unit API that matches the
// byte strings passed in.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <string_view>

#include "platform/process_paths.h"
#include "ruleengine/hidden_text.h"

namespace quillvarden::test {
namespace {

// Only this many leading bytes reach content expressions; plain strings still search the whole
// content.
constexpr std::size_t kRegexWindowBytes = 65536;

// Byte-oriented ECMAScript behaviour: any case, \u escapes, unset back-references
// match empty, [] matches nothing, $ only at the very end, '.' stops at CR and LF.
bool regexMatches(const std::string& source, std::string_view subject, bool whole) {
    constexpr uint32_t options = PCRE2_CASELESS | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                                 PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF;
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error,
                                     &offset, compileContext);
    pcre2_compile_context_free(compileContext);
    // A pattern that does not compile is treated as not matching.
    if (!code) return false;
    pcre2_match_context* matchContext = pcre2_match_context_create(nullptr);
    // Bounds backtracking. Hitting the limit makes pcre2_match return a negative error code, which
    // the check below counts as no match.
    pcre2_set_match_limit(matchContext, 2'000'000);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                   whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0, data, matchContext);
    pcre2_match_data_free(data);
    pcre2_match_context_free(matchContext);
    pcre2_code_free(code);
    // A non-negative code is a match. Negative covers both no match and errors such as the match
    // limit.
    return result >= 0;
}

// The defaults give a rule with no expression, no file-name gate and one string needed.
LegacyRule rule(std::string name, std::vector<std::string> plain, std::string contentRegex = "",
                std::string fileNameRegex = "", int minMatches = 1, bool requireAll = false) {
    return {std::move(name), std::move(plain), std::move(contentRegex), std::move(fileNameRegex), minMatches,
            requireAll};
}

}  // namespace

// Thirteen rules, in the order the engine's built-ins must report them. Names and strings pass
// through hide(...).reveal() just as the rule set's own do.
std::vector<LegacyRule> legacyBuiltinRules() {
    // The gate must match the whole file name, so the leading .* is required, and the anchoring at
    // both ends makes "run.bat.txt" fail.
    const std::string pe = R"(.*\.(exe|dll|scr|ocx|sys|drv)$)";
    const std::string dotNet = R"(.*\.(exe|dll|scr)$)";
    return {
        rule("Metasploit.Shellcode.x86",
             revealed(hide("\xFC\xE8\x82\x00\x00\x00"), hide("\xFC\xE8\x89\x00\x00\x00"), hide("\xFC\x48\x83\xE4\xF0"))),
        rule(hide("Suspicious.PowerShell.EncodedCommand").reveal(),
             revealed(hide("-EncodedCommand"), hide("-enc "), hide("-e JAB"), hide("powershell -nop -w hidden")),
             hide(R"(powershell[\s\S]*?-[eE](?:nc|ncodedCommand)\s+[A-Za-z0-9+/=]{20,})").reveal()),
        rule("Suspicious.BatchScript.Destructive",
             revealed(hide("del /f /s /q"), hide("format c:"), hide("rd /s /q c:\\")), "", R"(.*\.bat$)"),
        rule("Ransom.FileExtension.Write", revealed(hide(".locky"), hide(".wcry"), hide(".wncry"), hide(".wncryt")),
             hide(R"((\*|%s|%ws|%S)\.(encrypted|locked|crypto|crypt|locky|wcry))").reveal()),
        rule("Suspicious.PE.ProcessInjection",
             revealed(hide("VirtualAllocEx"), hide("WriteProcessMemory"), hide("CreateRemoteThread")), "", pe, 1, true),
        rule("HackTool.Mimikatz", revealed(hide("sekurlsa::logonpasswords"), hide("lsadump::sam"),
                                           hide("kerberos::golden"), hide("privilege::debug"), hide("token::elevate"))),
        rule("Suspicious.ReverseShell", revealed(hide("cmd.exe /c"), hide("/bin/sh -i"), hide("bash -i >& /dev/tcp/")),
             hide(R"(WSASocket[\s\S]*?connect[\s\S]*?cmd\.exe)").reveal()),
        rule("CoinMiner.Generic", revealed(hide("stratum+tcp://"), hide("stratum+ssl://"), hide("xmrig"),
                                           hide("cryptonight"), hide("monero"), hide("pool.supportxmr.com"))),
        rule("CobaltStrike.Beacon",
             revealed(hide("%s.4444"), hide("beacon.dll"), hide("ReflectiveLoader"), hide("MZARUH\x89\xE5"))),
        rule(hide("RAT.Gh0st.Generic").reveal(),
             revealed(hide("Gh0st"), hide("GH0ST"), hide("Gh0st Update"), hide("\\gh0st\\server"), hide("cb1st"),
                      hide("LYRAT"), hide("700cc"), hide("0Kftp")),
             "", "", 2),
        rule(hide("RAT.AsyncRAT.NET").reveal(),
             revealed(hide("AsyncRAT"), hide("AsyncClient"), hide("AsyncMutex_6SI8OkPnk"), hide("AsyncRAT Server"),
                      hide("Pastebin"), hide("Server_Certificate"), hide("aes_key"), hide("Anti_Analysis")),
             "", dotNet, 2),
        rule(hide("RAT.DcRAT.NET").reveal(),
             revealed(hide("DcRAT"), hide("dcrat"), hide("DcRatMutex_plorvantix"), hide("DcRatByplorvantix"),
                      hide("plorvantix"), hide("DcRat Server")),
             "", dotNet),
        rule(hide("RAT.Pulsar.NET").reveal(),
             revealed(hide("Pulsar"), hide("Pulsar.Client"), hide("Pulsar.Common"), hide("PulsarMutex"),
                      hide("Pulsar RAT"), hide("PulsarServer")),
             "", dotNet, 2),
    };
}

std::vector<std::string> matchLegacy(const std::vector<LegacyRule>& rules, const std::string& path,
                                     const std::string& content) {
    // The gate sees only the name that fileNameOf takes from the path, not its directories.
    const std::string fileName = platform::fileNameOf(path);
    // A view of at most the first kRegexWindowBytes bytes; the content is not copied.
    const std::string_view window = std::string_view(content).substr(0, std::min(content.size(), kRegexWindowBytes));
    std::vector<std::string> names;
    for (const LegacyRule& rule : rules) {
        // A non-empty gate that does not match skips the rule entirely.
        if (!rule.fileNameRegex.empty() && !regexMatches(rule.fileNameRegex, fileName, true)) continue;
        std::size_t total = 0;
        std::size_t found = 0;
        for (const std::string& plain : rule.plainStrings) {
            ++total;
            // Plain strings match case-sensitively over the whole content. An empty one counts
            // toward total but is never found.
            found += !plain.empty() && content.find(plain) != std::string::npos;
        }
        // The expression counts as one more string, so under minMatches 2 it can pair with a
        // single plain string.
        if (!rule.contentRegex.empty()) {
            ++total;
            found += regexMatches(rule.contentRegex, window, false);
        }
        // A minMatches below 1 is treated as 1.
        const std::size_t minimum = rule.minMatches < 1 ? 1 : static_cast<std::size_t>(rule.minMatches);
        // With requireAll, every string is needed. Otherwise the minimum applies, capped at total
        // and never below 1. For example, the Gh0st rule has 8 strings and minMatches 2, so needed
        // is 2; the injection rule has requireAll and 3 strings, so needed is 3.
        const std::size_t needed = rule.requireAll ? total : std::max<std::size_t>(1, std::min(total, minimum));
        // Names are appended as rules match, so the output keeps rule order.
        if (found >= needed) names.push_back(rule.name);
    }
    return names;
}

}  // namespace quillvarden::test
