// Files to hold the built-in rules to: names that pass and fail their file-name gates,
// and contents made of their strings, other spellings of them, pieces that build up
// their content expressions, and filler, some placed around the 64 KiB the content
// expressions may see. Deterministic; the trigger texts are hidden like the rules'.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "ruleengine/hidden_text.h"
#include "tests/ruleengine/legacy_matcher.h"

namespace quillvarden::test {

struct BuiltinSample {
    std::string path;
    std::string content;
};

inline std::vector<BuiltinSample> builtinSamples(std::size_t count, unsigned seed) {
    std::vector<std::string> pieces = revealed(
        hide("powershell"), hide("PowerShell.exe -ExecutionPolicy Bypass "), hide(" -EnC "), hide(" -e "),
        hide("-ENCODEDCOMMAND\t"), hide("-encodedcommandx "), hide("-Enc\r\n"), hide("SQBFAFgAKABOAGUAdwAtAE8AYgBqAGUAYw"),
        hide("QUJDREVGR0hJSktMTU5PUFFS"), hide("QUJDREVGR0hJSktMTU5PUFF"), hide("%s.encrypted"), hide("%WS.Locked"),
        hide("*.crypto"), hide("%S.crypt"), hide("%s.lock"), hide("x.wcry"), hide("WSASocketA"), hide("wsasocket"),
        hide("connect"), hide("CONNECT"), hide("CMD.EXE"), hide("cmd.exe"), hide("Gh0st"), hide("Pulsar"));
    for (const LegacyRule& rule : legacyBuiltinRules()) {
        for (const std::string& plain : rule.plainStrings) {
            pieces.push_back(plain);
            std::string upper = plain;
            for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            pieces.push_back(upper);
            pieces.push_back(plain.substr(0, plain.size() - 1));  // one byte short
        }
    }
    const std::vector<std::string> paths = {
        "C:\\x\\a.bat", "/tmp/A.BAT", "x.exe", "D:\\y.DLL", "z.scr", "a.txt", "/home/u/a\rb.bat", "b\nc.exe",
        "C:\\run.bat.txt", "C:\\run.bat\\x", "tool.SCR", "plain", "e.ocx", "f.sys", "g.drv", "h.cmd"};
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<BuiltinSample> samples;
    for (std::size_t i = 0; i < count; ++i) {
        BuiltinSample sample;
        sample.path = paths[pick(paths.size())];
        const bool nearTheWindow = pick(4) == 0;
        if (nearTheWindow) sample.content.assign(65536 - 120 + pick(100), ' ');
        const std::size_t parts = 1 + pick(7);
        for (std::size_t p = 0; p < parts; ++p) {
            switch (pick(4)) {
                case 0: sample.content += std::string(pick(5), " \t\n\r"[pick(4)]); break;
                case 1: sample.content += std::string(1, static_cast<char>(random())); break;
                default: sample.content += pieces[pick(pieces.size())]; break;
            }
        }
        if (nearTheWindow && pick(2) == 0) sample.content.insert(0, pieces[pick(pieces.size())]);
        samples.push_back(std::move(sample));
    }
    return samples;
}

}  // namespace quillvarden::test
