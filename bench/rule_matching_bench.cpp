// Throughput of rule matching: the built-in rules, alone or with a few hundred
// generated rule-file rules, against a generated corpus of mixed files, the way a scan
// matches them (one rule set, every file's content and name).
//   rule_matching_bench [generated rules, default 400] [corpus MiB, default 48]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ruleengine/builtin_rules.h"
#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/rule_set.h"

namespace {

using namespace quillvarden;
using Clock = std::chrono::steady_clock;

std::mt19937_64 rng(424242);

std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }

std::string word(std::size_t minLength, std::size_t maxLength) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.:";
    std::string w;
    const std::size_t length = minLength + pick(maxLength - minLength + 1);
    for (std::size_t i = 0; i < length; ++i) w.push_back(letters[pick(letters.size())]);
    return w;
}

std::vector<std::string> vocabulary;  // strings the rules look for; some files carry a few

std::string hexByte(unsigned char c) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[c >> 4], digits[c & 15]};
}

// Plain, case-folded and wide text strings, hex strings with wildcards and regular
// expressions; one or two of them must be found.
std::string generatedRule(int n) {
    std::string strings;
    const std::size_t count = 2 + pick(4);
    for (std::size_t s = 0; s < count; ++s) {
        const std::string w = word(6, 16);
        vocabulary.push_back(w);
        strings += "    $s" + std::to_string(s) + " = ";
        switch (pick(10)) {
            case 0:
            case 1:
            case 2: strings += "\"" + w + "\""; break;
            case 3:
            case 4: strings += "\"" + w + "\" nocase"; break;
            case 5: strings += "\"" + w + "\" ascii wide" + (pick(2) == 0 ? " nocase" : ""); break;
            case 6:
            case 7: {
                // The length is drawn again at every step (so the corpus stays the one
                // earlier figures were measured on); no wildcard at the end.
                std::vector<std::string> bytes;
                for (std::size_t i = 0; i < 8 + pick(8); ++i) {
                    bytes.push_back(i % 5 == 4 ? "??" : hexByte(static_cast<unsigned char>(w[i % w.size()])));
                }
                if (bytes.back() == "??") bytes.pop_back();
                std::string hex = "{";
                for (const std::string& b : bytes) hex += " " + b;
                strings += hex + " }";
                break;
            }
            case 8: strings += "/" + w.substr(0, 4) + "[0-9]{3,}" + w.substr(4, 3) + "/"; break;
            default: strings += "\"" + w + "\""; break;
        }
        strings += "\n";
    }
    const std::size_t needed = std::min<std::size_t>(count, 1 + pick(2));
    return "rule Generated_Rule_" + std::to_string(n) + " {\n  strings:\n" + strings + "  condition:\n    " +
           std::to_string(needed) + " of them\n}\n";
}

std::vector<std::uint8_t> generatedFile(std::size_t size) {
    std::vector<std::uint8_t> file;
    file.reserve(size);
    switch (pick(4)) {
        case 0:  // compressed-looking binary
            while (file.size() < size) file.push_back(static_cast<std::uint8_t>(rng()));
            break;
        case 1: {  // an executable-like image: header, code-like bytes, import names
            const std::string header = "MZ\x90";
            file.assign(header.begin(), header.end());
            const char* names[] = {"KERNEL32.dll", "GetProcAddress", "LoadLibraryA", "VirtualAlloc", ".text", ".rdata"};
            while (file.size() < size) {
                if (pick(64) == 0) {
                    const std::string n = names[pick(6)];
                    file.insert(file.end(), n.begin(), n.end());
                } else {
                    file.push_back(static_cast<std::uint8_t>(pick(8) == 0 ? 0 : rng()));
                }
            }
            break;
        }
        default: {  // scripts and text
            while (file.size() < size) {
                const bool planted = !vocabulary.empty() && pick(400) == 0;
                const std::string w = planted ? vocabulary[pick(vocabulary.size())] : word(2, 9);
                file.insert(file.end(), w.begin(), w.end());
                file.push_back(pick(10) == 0 ? '\n' : ' ');
            }
            break;
        }
    }
    file.resize(size);
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    const int generatedRules = argc > 1 ? std::atoi(argv[1]) : 400;
    const std::size_t corpusBytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 48) << 20;

    std::string generated;
    for (int i = 0; i < generatedRules; ++i) generated += generatedRule(i);

    std::vector<std::vector<std::uint8_t>> corpus;
    std::size_t total = 0;
    while (total < corpusBytes) {
        const std::size_t size = pick(4) == 0 ? (256 << 10) + pick(2 << 20) : 1024 + pick(64 << 10);
        corpus.push_back(generatedFile(size));
        total += corpus.back().size();
    }
    const struct {
        const char* path;
        const char* name;
        const char* extension;
    } files[] = {{"C:\\Users\\u\\Downloads\\setup.exe", "setup.exe", ".exe"},
                 {"/home/u/run.sh", "run.sh", ".sh"},
                 {"C:\\tools\\x.dll", "x.dll", ".dll"},
                 {"D:\\a.bat", "a.bat", ".bat"}};

    const auto compileStart = Clock::now();
    yara::YaraRuleSet rules;
    rules.addFile(parseBuiltinRules());
    rules.addFile(yara::parseRuleFile(generated));
    rules.build();
    const double compileMs = std::chrono::duration<double, std::milli>(Clock::now() - compileStart).count();

    // The best of five passes: the others are what the machine's other work cost.
    std::size_t hits = 0;
    double seconds = 0;
    for (int pass = 0; pass < 5; ++pass) {
        hits = 0;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < corpus.size(); ++i) {
            yara::ScanInput input;
            input.data = corpus[i].data();
            input.size = corpus[i].size();
            input.fileSize = corpus[i].size();
            input.filePath = files[i % 4].path;
            input.fileName = files[i % 4].name;
            input.extension = files[i % 4].extension;
            hits += rules.scan(input).size();
        }
        const double taken = std::chrono::duration<double>(Clock::now() - start).count();
        seconds = pass == 0 ? taken : std::min(seconds, taken);
    }

    const double mib = 1024.0 * 1024.0;
    std::printf("rules: %zu (13 built-in + %d generated, %zu skipped), compiled in %.1f ms\n", rules.ruleCount(),
                generatedRules, rules.skipped().size(), compileMs);
    std::printf("corpus: %zu files, %.1f MiB, %zu rule hits\n", corpus.size(), total / mib, hits);
    std::printf("matching: %8.1f MiB/s on one core (best of five passes)\n", total / mib / seconds);
    return rules.skipped().empty() ? 0 : 1;
}
