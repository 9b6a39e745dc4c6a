// The built-in rules, written in the rule language and matched by the one engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "ruleengine/builtin_rules.h"
#include "ruleengine/hidden_text.h"
#include "ruleengine/yara/rule_set.h"
#include "tests/ruleengine/builtin_samples.h"
#include "tests/ruleengine/legacy_matcher.h"

namespace quillvarden {
namespace {

// Copies the text's bytes one for one, NULs included, into the form matchRules takes.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> ruleNames(const std::vector<ThreatInfo>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.ruleName);
    return names;
}

// The names of the built-in rules that match; the rules as first defined must agree.
std::vector<std::string> matchBuiltins(const std::string& path, const std::string& content) {
    // Built and prepared on first use, then kept for the rest of the run, so every call below
    // shares one engine.
    static const DetectionEngine* const engine = [] {
        auto* e = new DetectionEngine;
        e->library()->rules.prepare();
        return e;
    }();
    const std::vector<std::string> names = ruleNames(engine->matchRules(path, bytesOf(content)));
    // Every call doubles as an equivalence check: the engine's verdict must equal the legacy
    // matcher's, so each case below tests both.
    EXPECT_EQ(names, test::matchLegacy(test::legacyBuiltinRules(), path, content)) << path;
    return names;
}

// The index-based checks further down rely on this fixed order.
TEST(BuiltinRules, ThirteenInOrderEachCompiled) {
    const auto rules = builtinRules();
    const std::vector<std::string> expected = {
        "Metasploit.Shellcode.x86", hide("Suspicious.PowerShell.EncodedCommand").reveal(), "Suspicious.BatchScript.Destructive",
        "Ransom.FileExtension.Write", "Suspicious.PE.ProcessInjection", "HackTool.Mimikatz",
        "Suspicious.ReverseShell", "CoinMiner.Generic", "CobaltStrike.Beacon", hide("RAT.Gh0st.Generic").reveal(),
        hide("RAT.AsyncRAT.NET").reveal(), hide("RAT.DcRAT.NET").reveal(), hide("RAT.Pulsar.NET").reveal()};
    std::vector<std::string> names;
    for (const auto& r : rules) names.push_back(r.name);
    EXPECT_EQ(names, expected);

    yara::YaraRuleSet set;
    const yara::ParsedFile parsed = parseBuiltinRules();
    // Each rule the parser skipped is reported with its reason as a failure, and the test goes on.
    for (const yara::SkippedRule& skipped : parsed.skipped) ADD_FAILURE() << skipped.name << ": " << skipped.reason;
    // addFile returns the number of rules added, and all 13 must compile.
    ASSERT_EQ(set.addFile(parseBuiltinRules()), 13u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The set's rules follow builtinRules index for index, carrying over name, description and
        // severity.
        EXPECT_EQ(set.rule(i).def->name, rules[i].name);
        EXPECT_EQ(set.rule(i).def->description, rules[i].description);
        EXPECT_EQ(set.rule(i).def->severity, rules[i].severity);
    }
    // The strings as the engine compiled them. Compared through variables: an
    // assertion's text is kept in the binary as written.
    const std::string removeDrive = hide("rd /s /q c:\\").reveal();
    const std::string beaconName = hide("beacon.dll").reveal();
    const std::string gh0stServer = hide("\\gh0st\\server").reveal();
    // The escaped backslash in the rule source must compile to one byte, giving 12 bytes in all.
    EXPECT_EQ(set.rule(2).strings[2].literals[0].bytes, removeDrive);
    EXPECT_EQ(set.rule(2).strings[2].literals[0].bytes.size(), 12u);
    // This string holds two backslashes, giving 13 bytes.
    EXPECT_EQ(set.rule(9).strings[3].literals[0].bytes.size(), 13u);
    EXPECT_EQ(set.rule(9).strings[3].literals[0].bytes, gh0stServer);
    EXPECT_EQ(set.rule(8).strings[1].literals[0].bytes, beaconName);
    // Hex strings: the exact bytes match, one byte changed does not.
    EXPECT_EQ(matchBuiltins("b.bin", hide("MZARUH\x89\xE5").reveal()), std::vector<std::string>{"CobaltStrike.Beacon"});
    // Changing only the last byte breaks the hex match.
    EXPECT_EQ(matchBuiltins("b.bin", hide("MZARUH\x89\xE6").reveal()), std::vector<std::string>{});
    EXPECT_EQ(matchBuiltins("m.bin", hide("\xFC\xE8\x82\x00\x00\x00").reveal()),
              std::vector<std::string>{"Metasploit.Shellcode.x86"});
}

// Each hit is paired with a near miss: one byte short, the wrong file-name gate, too few strings,
// changed case, or the right words in the wrong order.
TEST(BuiltinRules, HitsAndNearMisses) {
    struct Case {
        std::string path, content;
        std::vector<std::string> matches;
    };
    const std::vector<Case> cases = {
        {"a.bin", hide("\x90\xFC\xE8\x89\x00\x00\x00").reveal(), {"Metasploit.Shellcode.x86"}},
        {"a.bin", hide("\xFC\xE8\x89\x00\x00").reveal(), {}},  // one byte short
        {"a.ps1", hide("powershell -nop -w hidden").reveal(), {hide("Suspicious.PowerShell.EncodedCommand").reveal()}},
        {"a.ps1", hide("PowerShell.exe -ExecutionPolicy Bypass -EnC SQBFAFgAKABOAGUAdwAtAE8AYgBqAGUAYw").reveal(),
         {hide("Suspicious.PowerShell.EncodedCommand").reveal()}},
        {"a.ps1", hide("powershell -ExecutionPolicy Bypass -encodedcommandx").reveal(), {}},
        {"x.bat", hide("format c:").reveal(), {"Suspicious.BatchScript.Destructive"}},
        {"X.BAT", hide("rd /s /q c:\\").reveal(), {"Suspicious.BatchScript.Destructive"}},
        {"x.cmd", hide("format c:").reveal(), {}},
        {"a.dll", hide("notes.locky").reveal(), {"Ransom.FileExtension.Write"}},
        {"a.dll", hide("rename %s.encrypted").reveal(), {"Ransom.FileExtension.Write"}},
        {"a.dll", "rename s.encrypted", {}},
        {"a.exe", hide("VirtualAllocEx WriteProcessMemory CreateRemoteThread").reveal(), {"Suspicious.PE.ProcessInjection"}},
        {"a.txt", hide("VirtualAllocEx WriteProcessMemory CreateRemoteThread").reveal(), {}},
        {"a.exe", hide("VirtualAllocEx WriteProcessMemory").reveal(), {}},
        {"m.exe", hide("sekurlsa::logonpasswords").reveal(), {"HackTool.Mimikatz"}},
        {"m.exe", "SEKURLSA::LOGONPASSWORDS MIMIKATZ", {}},
        {"s.py", hide("os.system('/bin/sh -i')").reveal(), {"Suspicious.ReverseShell"}},
        {"s.exe", hide("WSASocketA ... connect ... CMD.EXE").reveal(), {"Suspicious.ReverseShell"}},
        {"s.exe", hide("WSASocketA ... cmd.exe ... connect").reveal(), {}},
        {"c.sh", hide("./xmrig -o pool").reveal(), {"CoinMiner.Generic"}},
        {"c.sh", "XMRIG", {}},
        {"b.dll", hide("%s.4444").reveal(), {"CobaltStrike.Beacon"}},
        {"b.dll", hide("MZARUH\x89\xE5").reveal(), {"CobaltStrike.Beacon"}},
        {"b.dll", "%d.4444", {}},
        {"g.exe", hide("Gh0st GH0ST").reveal(), {hide("RAT.Gh0st.Generic").reveal()}},
        {"g.exe", hide("Gh0st Update").reveal(), {hide("RAT.Gh0st.Generic").reveal()}},  // also holds "Gh0st": two strings
        {"g.exe", hide("Gh0st only").reveal(), {}},
        {"r.exe", hide("AsyncRAT with aes_key").reveal(), {hide("RAT.AsyncRAT.NET").reveal()}},
        {"r.txt", hide("AsyncRAT with aes_key").reveal(), {}},
        {"r.exe", hide("AsyncRAT alone").reveal(), {}},
        {"tool.exe", hide("dcrat").reveal(), {hide("RAT.DcRAT.NET").reveal()}},
        {"tool.exe", "DCRAT", {}},
        {"tool.exe", hide("Pulsar").reveal(), {}},
        {"tool.SCR", hide("Pulsar.Client").reveal(), {hide("RAT.Pulsar.NET").reveal()}},  // contains "Pulsar" too
        {"both.exe", hide("kerberos::golden beacon.dll").reveal(), {"HackTool.Mimikatz", "CobaltStrike.Beacon"}},
    };
    // The path and content are streamed with the failure, so the message shows which case
    // differed.
    for (const Case& c : cases) EXPECT_EQ(matchBuiltins(c.path, c.content), c.matches) << c.path << ": " << c.content;
}

// Content expressions see only the first 65536 bytes, while plain strings still search the whole
// file.
TEST(BuiltinRules, ContentExpressionsSeeOnlyTheFirst64KiB) {
    const std::string powershell = hide("PowerShell.exe -EnC SQBFAFgAKABOAGUAdwAtAE8AYgBqAGUAYw").reveal();
    const std::string ransom = hide("ren *.encrypted").reveal();
    const std::string shell = hide("WSASocketW(); connect(); CMD.EXE").reveal();
    const std::string powershellRule = hide("Suspicious.PowerShell.EncodedCommand").reveal();
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> matches;
    };
    // at(n, t) puts t after n dots, so t starts at offset n; at(65536 - t.size(), t) ends exactly
    // on the window's last byte.
    const auto at = [](std::size_t offset, const std::string& text) { return std::string(offset, '.') + text; };
    // The PowerShell text is a 20-byte prefix followed by a 34-byte argument. Shifting it 10 bytes
    // late leaves 24 argument bytes in the window, enough for {20,}; shifting 15 leaves 19, one
    // short. Likewise "*.crypt" fits the window, so crypto running past it still matches.
    const std::vector<Case> cases = {
        {"early", powershell + std::string(70000, '.'), {powershellRule}},
        {"ending at the window's last byte", at(65536 - powershell.size(), powershell), {powershellRule}},
        // Twenty characters of the argument are enough, the rest may run past the window.
        {"argument running on past the window", at(65536 - powershell.size() + 10, powershell), {powershellRule}},
        {"argument cut by the window", at(65536 - powershell.size() + 15, powershell), {}},
        {"beyond the window", at(65536, powershell), {}},
        {"expression ending in time", at(65536 - ransom.size(), ransom), {"Ransom.FileExtension.Write"}},
        {"expression one byte late", at(65536 - ransom.size() + 1, ransom), {}},
        {"crypt within, crypto past the window",
         at(65536 - hide("x *.crypt").reveal().size(), hide("x *.crypto").reveal()), {"Ransom.FileExtension.Write"}},
        {"socket, connect and shell in time", at(65536 - shell.size(), shell), {"Suspicious.ReverseShell"}},
        {"the shell one byte late", at(65536 - shell.size() + 1, shell), {}},
        {"a later connect, the shell before it",
         hide("WSASocket connect cmd.exe connect").reveal() + std::string(70000, '.'), {"Suspicious.ReverseShell"}},
        {"connect before the socket only", hide("connect WSASocket cmd.exe").reveal(), {}},
    };
    // f.bin fails every file-name gate, and the three rules with content expressions have no gate,
    // so only those can match here.
    for (const Case& c : cases) EXPECT_EQ(matchBuiltins("f.bin", c.content), c.matches) << c.what;
}

// A caseless match lets RUN.BAT pass. Because '.' does not cross CR or LF, .* cannot span a name
// holding one, so the whole-name match fails. "/tmp/.bat" passes because .* may be empty.
TEST(BuiltinRules, FileNameGatesMatchTheWholeNameInAnyCase) {
    const std::string batch = hide("format c:").reveal();
    struct Case {
        std::string path;
        bool matches;
    };
    const Case cases[] = {{"C:\\dir\\RUN.BAT", true}, {"/tmp/run.bat", true},       {"run.bat", true},
                          {"C:\\run.bat.txt", false}, {"C:\\run.bat\\x", false},     {"C:\\bat", false},
                          {"/tmp/a\rb.bat", false},    {"/tmp/a\nb.bat", false},      {"/tmp/.bat", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(matchBuiltins(c.path, batch),
                  c.matches ? std::vector<std::string>{"Suspicious.BatchScript.Destructive"} : std::vector<std::string>{})
            << c.path;
    }
}

// A fresh engine is used without an explicit prepare call. Records come in rule order, Mimikatz
// before CoinMiner, and carry each rule's fields along with the path.
TEST(BuiltinRules, RecordsInRuleOrderWithTheRulesFields) {
    DetectionEngine engine;
    // The path has no directory, so filePath and fileName are expected to be equal.
    const auto records = engine.matchRules("plainname.exe", bytesOf(hide("kerberos::golden xmrig").reveal()));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ruleName, "HackTool.Mimikatz");
    EXPECT_EQ(records[0].description, "检测到 Mimikatz 凭证窃取工具特征");
    EXPECT_EQ(records[0].severity, Severity::Critical);
    EXPECT_EQ(records[0].type, ThreatType::YaraRule);
    EXPECT_EQ(records[0].filePath, "plainname.exe");
    EXPECT_EQ(records[0].fileName, "plainname.exe");
    EXPECT_GT(records[0].detectedAtMs, 0);
    EXPECT_EQ(records[1].ruleName, "CoinMiner.Generic");
    EXPECT_EQ(records[1].severity, Severity::High);
    // Empty content gives no records.
    EXPECT_TRUE(engine.matchRules("x", {}).empty());
}

TEST(BuiltinRules, ExpressionsStaySafeOnHostileContent) {
    // Contents built to make the lazy [\s\S]*? expressions of the first definitions
    // backtrack as much as they can, over the whole 2 MiB a scan reads; each must end
    // with an answer, the same as the first definitions give.
    const std::string fills[] = {hide("powershell -e ").reveal(), hide("WSASocket connect ").reveal(), "%s.", "*.",
                                 hide("powershell-eNc ").reveal(), "\n\r ", hide("connect cmd.ex").reveal()};
    // Each fill is repeated until the content passes 2 MiB. The legacy side gives its expressions
    // only the first 64 KiB and a match limit, so both sides must finish with no match.
    for (const std::string& fill : fills) {
        std::string content;
        while (content.size() < 2 * 1024 * 1024) content += fill;
        // No fill may match on either side.
        EXPECT_EQ(matchBuiltins("hostile.exe", content), std::vector<std::string>{}) << fill;
    }
}

// Generated files: the rule-language built-ins give exactly the verdicts of their
// first definitions (the libyara oracle holds the same files to the reference).
TEST(BuiltinRules, AgreeWithTheirFirstDefinitionOnGeneratedFiles) {
    // 3000 samples from a fixed seed, so any failure reproduces.
    std::size_t matched = 0;
    for (const test::BuiltinSample& sample : test::builtinSamples(3000, 20261213)) {
        matched += matchBuiltins(sample.path, sample.content).empty() ? 0 : 1;
        // Stops at the first disagreement instead of repeating it for thousands of samples.
        if (HasFailure()) break;
    }
    // A floor on matches guards against the samples agreeing only because nothing ever matches.
    EXPECT_GT(matched, 500u) << "the samples should match often";
}

}  // namespace
}  // namespace quillvarden
