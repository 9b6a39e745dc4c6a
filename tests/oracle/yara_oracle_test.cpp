// The engine against the reference library: the public rule collections loaded into
// both, one namespace per file, and every (file, rule) verdict compared over generated
// content shaped by the rules' own strings and over real PE files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ruleengine/builtin_rules.h"
#include "ruleengine/yara/module_members.h"
#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/rule_set.h"
#include "tests/oracle/content_generator.h"
#include "tests/oracle/reference_yara.h"
#include "tests/ruleengine/builtin_samples.h"
#include "tests/ruleengine/yara_cases.h"

namespace quillvarden::test {
namespace {

namespace fs = std::filesystem;
using Verdicts = std::set<std::pair<std::string, std::string>>;

// Reads the file in binary mode, so the rule text reaches both engines byte for byte with no
// line-ending translation.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits a '/'-separated path into the three external variables both engines are given. For
// example, "/home/u/dl/Setup.EXE" gives filename "Setup.EXE" and extension ".exe": the dot is kept
// and the extension is lowercased. A path with no '/' gives rfind npos, and npos + 1 wraps to 0,
// so the whole path becomes the filename. A name with no dot gets an empty extension.
ScanExternals externalsFor(const std::string& path) {
    ScanExternals e;
    e.filepath = path;
    e.filename = path.substr(path.rfind('/') + 1);
    const std::size_t dot = e.filename.rfind('.');
    e.extension = dot == std::string::npos ? "" : e.filename.substr(dot);
    for (char& c : e.extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Scans with this engine and returns its matches in the reference's form. Namespace index n
// becomes "ns" + n, the same name the tests pass to ReferenceYara::add, so the two verdict sets
// compare directly. The whole content is given, so fileSize equals the data size.
Verdicts ours(const yara::YaraRuleSet& set, const std::string& content, const std::string& path) {
    const ScanExternals e = externalsFor(path);
    yara::ScanInput input;
    input.data = reinterpret_cast<const std::uint8_t*>(content.data());
    input.size = content.size();
    input.fileSize = content.size();
    input.filePath = e.filepath;
    input.fileName = e.filename;
    input.extension = e.extension;
    Verdicts out;
    for (const yara::RuleMatch& m : set.scan(input)) out.insert({"ns" + std::to_string(m.ns), m.name});
    return out;
}

// Each unit case is compiled alone as "ns0", so the reference's verdict can be compared with the
// case's expected space-separated list of matching rule names.
TEST(YaraOracle, TheReferenceAgreesWithTheUnitCases) {
    for (const YaraCase& c : yaraCases()) {
        ReferenceYara reference;
        ASSERT_TRUE(reference.add(c.rules, "ns0")) << c.title;
        reference.finish();
        std::string names;
        // Matches come as a set; order them as the rules are written.
        const Verdicts found = reference.scan(reinterpret_cast<const std::uint8_t*>(c.content.data()),
                                              c.content.size(), externalsFor("/home/u/dl/setup.exe"));
        yara::YaraRuleSet set;
        set.addFile(yara::parseRuleFile(c.rules));
        for (std::size_t i = 0; i < set.ruleCount(); ++i) {
            // Walks this engine's rules in their written order and keeps only those the reference
            // matched. This yields a string such as "a b" in the same order as c.matching.
            if (found.count({"ns0", set.rule(i).def->name})) names += (names.empty() ? "" : " ") + set.rule(i).def->name;
        }
        EXPECT_EQ(names, c.matching) << c.title;
    }
}

// The built-in rules as the text of a rule file: the reference reads them as this
// engine does, on the files their unit test holds them to their first definitions with.
TEST(YaraOracle, TheBuiltinRulesAgreeWithTheReference) {
    // Each built-in rule is rendered under a distinct name builtin_i, so all of them can share one
    // namespace without clashing.
    const std::vector<DetectionRule> rules = builtinRules();
    std::string text;
    for (std::size_t i = 0; i < rules.size(); ++i) text += ruleText(rules[i], "builtin_" + std::to_string(i));
    ReferenceYara reference;
    ASSERT_TRUE(reference.add(text, "ns0"));
    reference.finish();
    yara::YaraRuleSet set;
    // Every built-in rule must load here, or the comparison below would run on fewer rules than
    // the reference holds.
    ASSERT_EQ(set.addFile(yara::parseRuleFile(text)), rules.size());
    set.build();
    std::size_t matched = 0;
    // Uses 3000 samples from a fixed seed. At least 500 of them must match something, so agreement
    // is not reached merely on empty verdicts.
    for (const BuiltinSample& sample : builtinSamples(3000, 20261213)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(sample.content.data());
        const Verdicts mine = ours(set, sample.content, sample.path);
        ASSERT_EQ(mine, reference.scan(data, sample.content.size(), externalsFor(sample.path))) << sample.path;
        matched += mine.empty() ? 0 : 1;
    }
    EXPECT_GT(matched, 500u);

    // Rules see whole files: the same samples far into files of megabytes.
    std::size_t largeMatched = 0;
    for (const BuiltinSample& sample : builtinSamples(60, 20261214)) {
        // Builds 3 MiB of 'a' with the sample inserted just past 2 MiB. The offset varies with the
        // sample's size: a 5000-byte sample lands at 2 MiB + 904, because 5000 % 4096 is 904.
        std::string content(3u << 20, 'a');
        content.insert((2u << 20) + sample.content.size() % 4096, sample.content);
        const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
        const Verdicts mine = ours(set, content, sample.path);
        ASSERT_EQ(mine, reference.scan(data, content.size(), externalsFor(sample.path))) << sample.path << " (large)";
        largeMatched += mine.empty() ? 0 : 1;
    }
    EXPECT_GT(largeMatched, 0u);
}

// Holds the shared state of the collection tests. For file i, files[i], texts[i] and namespace
// "ns"+i all line up.
struct Collection {
    std::vector<fs::path> files;
    std::vector<std::string> texts;
    yara::YaraRuleSet set;
    ReferenceYara reference;
    std::set<std::string> referenceNamespaces;  // files the reference compiled
    Verdicts comparable;                         // rules both loaded
    // These count non-private rules only, since loaded() leaves private rules out as well.
    std::size_t oursLoaded = 0, referenceLoaded = 0;
};

// Built once on first use and never deleted, so every test in the process shares one load of the
// collections. Sorting fixes the file order, so "nsN" maps back to files[N] on every run. Every
// file goes to this engine, but only files the reference compiles alone are recorded in
// referenceNamespaces.
Collection& collection() {
    static Collection* c = [] {
        auto* c = new Collection;
        const fs::path root = QV_RULESETS_DIR;
        // A missing collections directory leaves files empty; each collection test then skips
        // itself.
        if (!fs::is_directory(root)) return c;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".yar" || ext == ".yara")) c->files.push_back(entry.path());
        }
        std::sort(c->files.begin(), c->files.end());
        for (std::size_t i = 0; i < c->files.size(); ++i) {
            const std::string ns = "ns" + std::to_string(i);
            c->texts.push_back(readAll(c->files[i]));
            c->set.addFile(yara::parseRuleFile(c->texts.back()));
            if (c->reference.add(c->texts.back(), ns)) c->referenceNamespaces.insert(ns);
        }
        c->set.build();
        c->reference.finish();
        const Verdicts reference = c->reference.loaded();
        c->referenceLoaded = reference.size();
        c->oursLoaded = 0;
        // comparable becomes the intersection of the two engines: the non-private rules this
        // engine loaded that the reference also loaded under the same namespace and name.
        for (std::size_t i = 0; i < c->set.ruleCount(); ++i) {
            const auto& rule = c->set.rule(i);
            if (rule.def->isPrivate) continue;
            ++c->oursLoaded;
            const std::pair<std::string, std::string> key{"ns" + std::to_string(rule.ns), rule.def->name};
            if (reference.count(key)) c->comparable.insert(key);
        }
        return c;
    }();
    return *c;
}

// Compares the verdicts of both on each file; returns how many matches were compared.
std::size_t compareOn(const std::vector<std::pair<std::string, std::string>>& files) {
    Collection& c = collection();
    // matches counts the reference's hits among comparable rules, so it shows how much of the
    // comparison concerned actual matches. reported counts every disagreement.
    std::size_t matches = 0, reported = 0;
    double oursSeconds = 0, referenceSeconds = 0;
    for (const auto& [path, content] : files) {
        auto start = std::chrono::steady_clock::now();
        const Verdicts mine = ours(c.set, content, path);
        auto middle = std::chrono::steady_clock::now();
        const Verdicts theirs =
            c.reference.scan(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), externalsFor(path));
        // Each engine's time is summed separately, since the reference's scan runs between middle
        // and now.
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        referenceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - middle).count();
        for (const auto& key : c.comparable) {
            const bool a = mine.count(key) > 0, b = theirs.count(key) > 0;
            matches += b ? 1 : 0;
            if (a == b) continue;
            if (++reported <= 40) {
                // Recovers the file index from the namespace by dropping the "ns" prefix, e.g.
                // "ns17" gives 17.
                const std::size_t index = std::stoul(key.first.substr(2));
                ADD_FAILURE() << (a ? "only this engine" : "only the reference") << ": rule " << key.second << " of "
                              << c.files[index].string() << " on " << path << " (" << content.size() << " bytes)";
            }
        }
    }
    if (reported > 40) ADD_FAILURE() << reported << " differences in all";
    std::printf("scan time: this engine %.2f s, the reference %.2f s\n", oursSeconds, referenceSeconds);
    return matches;
}

TEST(YaraOracle, PublicCollectionsLoadAsTheReferenceDoes) {
    Collection& c = collection();
    if (c.files.empty()) GTEST_SKIP() << "no rule collections at " << QV_RULESETS_DIR;
    std::printf("rule files %zu; rules loaded here %zu, by the reference %zu, compared %zu; skipped here %zu\n",
                c.files.size(), c.oursLoaded, c.referenceLoaded, c.comparable.size(), c.set.skipped().size());
    // A rule loaded here must be one the reference loads too, where it loaded the file.
    std::size_t extra = 0;
    for (std::size_t i = 0; i < c.set.ruleCount(); ++i) {
        const auto& rule = c.set.rule(i);
        const std::string ns = "ns" + std::to_string(rule.ns);
        // Rules of files the reference refused as a whole are not counted here, because nothing
        // from those files is loaded there.
        if (rule.def->isPrivate || !c.referenceNamespaces.count(ns)) continue;
        // Every extra rule is counted, but at most 20 are reported.
        if (!c.comparable.count({ns, rule.def->name}) && ++extra <= 20) {
            ADD_FAILURE() << "loaded here only: " << rule.def->name << " of " << c.files[rule.ns].string();
        }
    }
    // Most rules the reference can run, this engine runs too.
    EXPECT_GT(c.comparable.size() * 10, c.referenceLoaded * 7);
}

TEST(YaraOracle, SameVerdictsOnContentMadeFromTheRules) {
    Collection& c = collection();
    if (c.files.empty()) GTEST_SKIP() << "no rule collections at " << QV_RULESETS_DIR;
    // Generates 400 files from the rule texts with a fixed seed, so any failure can be reproduced.
    const std::vector<std::pair<std::string, std::string>> files = generateContent(c.texts, 400, 20261210);
    const std::size_t matches = compareOn(files);
    std::printf("generated files %zu, matches compared %zu\n", files.size(), matches);
    EXPECT_GT(matches, 100u);  // the content does reach the rules
}

TEST(YaraOracle, SameVerdictsOnRealPeFiles) {
    Collection& c = collection();
    if (c.files.empty()) GTEST_SKIP() << "no rule collections at " << QV_RULESETS_DIR;
    // No lower bound is set on matches here, because real programs need not match any rule.
    const std::vector<std::pair<std::string, std::string>> files = realPeFiles(90);
    if (files.empty()) GTEST_SKIP() << "no PE files found";
    const std::size_t matches = compareOn(files);
    std::printf("PE files %zu, matches compared %zu\n", files.size(), matches);
}

// A big program's worth of bytes (120 MiB) where atoms are found tens of millions of
// times: one string's, and one atom shared by many strings; strings past the matches
// kept. The verdicts are the reference's.
TEST(YaraOracle, SameVerdictsWhereAtomsAreFoundMillionsOfTimes) {
    // The test expects each string's matches to stop at one million although "ab" occurs tens of
    // millions of times. Under that cap, counted matches while past_cap does not: no kept match
    // lies past 100000000, and 125829120 is the full 120 MiB.
    std::string rules =
        "rule counted { strings: $a = \"ab\" condition: #a == 1000000 }\n"
        "rule past_cap { strings: $a = \"ab\" condition: #a > 1000000 or $a in (100000000..125829120) }\n"
        "rule regex_counted { strings: $r = /ab[a-z]b/ condition: #r == 1000000 and @r[1000000] > 0 }\n"
        "rule wide_text { strings: $w = \"abab\" wide condition: #w > 1000 }\n"
        "rule zeros_then { strings: $z = { 00 00 00 00 00 00 00 00 41 42 43 } condition: $z }\n"
        "rule zeros_counted { strings: $z = { 00 00 00 00 00 00 00 00 } condition: #z == 1000000 }\n"
        "rule planted { strings: $p = \"QuillvardenOracleMarker\" condition: $p at 119537664 }\n";
    // Sixteen strings whose only atom is "abab", found some thirty million times; one of
    // their tails is in the content.
    for (int i = 0; i < 16; ++i) {
        // The tail is "5" plus one hex digit. For i = 1 this gives byte 0x51 ('Q'), so "abab--Q"
        // written at 60000000 fits "abab", a gap of 2, then 51, and matches tail_1.
        char tail[8];
        std::snprintf(tail, sizeof tail, "5%X", i);
        rules += "rule tail_" + std::to_string(i) + " { strings: $t = { 61 62 61 62 [2-6] " + tail + " } condition: $t }\n";
    }
    // Content is appended in random chunks of four kinds. First, 64 KiB of zeros. Second, 16384
    // copies of "ab" followed by "abcb", which the regex matches. Third, 4096 copies of the wide
    // "ab" (16 KiB). Fourth, 64 KiB of bytes drawn from the opcode list.
    constexpr std::size_t kSize = 120u << 20;
    std::string content;
    content.reserve(kSize);
    std::mt19937 random(120);
    const unsigned char opcodes[] = {0xE8, 0x8B, 0x48, 0x89, 0x00, 0xFF, 0x0F, 0x85, 0x83, 0x86, 0x0E, 0xC3};
    while (content.size() < kSize) {
        switch (random() % 4) {
            case 0: content.append(65536, '\0'); break;
            case 1:
                for (int i = 0; i < 16384; ++i) content += "ab";
                content += "abcb";
                break;
            case 2:
                for (int i = 0; i < 4096; ++i) content.append("a\0b\0", 4);
                break;
            default:
                for (int i = 0; i < 65536; ++i) content += static_cast<char>(opcodes[random() % sizeof opcodes]);
        }
    }
    // Drops the overshoot of the last chunk, so the content is exactly 120 MiB before the fixed
    // writes below.
    content.resize(kSize);
    // Writes the 23-byte marker at the exact offset planted requires. It must come after the
    // resize, which would otherwise cut the content around it.
    content.replace(119537664, 23, "QuillvardenOracleMarker");
    content.replace(60000000, 7, "abab--Q");

    ReferenceYara reference;
    ASSERT_TRUE(reference.add(rules, "ns0"));
    reference.finish();
    yara::YaraRuleSet set;
    set.addFile(yara::parseRuleFile(rules));
    // Every rule must load here; otherwise a missing rule would be absent from both verdict sets
    // and go unnoticed.
    ASSERT_TRUE(set.skipped().empty());
    set.build();
    const auto started = std::chrono::steady_clock::now();
    const Verdicts mine = ours(set, content, "/home/u/dl/big.bin");
    const auto between = std::chrono::steady_clock::now();
    const Verdicts theirs =
        reference.scan(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), externalsFor("/home/u/dl/big.bin"));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(mine, theirs);
    // The content reaches both sides of the cap, and the tail that is there.
    EXPECT_TRUE(mine.count({"ns0", "counted"}) && mine.count({"ns0", "planted"}) && mine.count({"ns0", "tail_1"}) &&
                !mine.count({"ns0", "past_cap"}));
    std::printf("120 MiB: this engine %.2f s, the reference %.2f s; %zu rules match\n",
                std::chrono::duration<double>(between - started).count(),
                std::chrono::duration<double>(ended - between).count(), mine.size());
}

// Rules compare the import hash with a literal, so a real program's rarely matches by
// chance and the verdict comparison above can miss a wrong value: compare the values.
TEST(YaraOracle, TheImportHashOfRealPeFilesIsTheReferences) {
    // The value this engine computes becomes the literal in a reference rule. The rule then
    // matches exactly when the reference's own import hash is the same.
    const std::vector<std::pair<std::string, std::string>> files = realPeFiles(60);
    if (files.empty()) GTEST_SKIP() << "no PE files found";
    std::size_t withImports = 0;
    for (const auto& [path, content] : files) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
        yara::ModuleScan scan(data, content.size(), content.size(), nullptr);
        const std::optional<std::string>& hash = scan.image().importHash();
        // Files that are not PE, or that have no hash, are left out of the comparison.
        if (!scan.isPe() || !hash) continue;
        // Requires at least one file with imports, so the check covers a hash computed over real
        // imports.
        withImports += scan.image().imports().empty() ? 0 : 1;
        ReferenceYara reference;
        ASSERT_TRUE(reference.add("import \"pe\" rule same { condition: pe.imphash() == \"" + *hash + "\" }", "ns0"));
        reference.finish();
        // The scan is given empty externals, since the rule uses only the pe module.
        EXPECT_EQ(reference.scan(data, content.size(), {}).size(), 1u) << path;
    }
    EXPECT_GT(withImports, 0u);
}

}  // namespace
}  // namespace quillvarden::test
