/*
 * Checks LiteralAutomaton's multi-key scan against a brute-force search. Keys are added, build is
 * called once, and scan then reports (key index, start offset) pairs through a callback; returning
 * false from the callback stops the scan. naiveHits folds case on both sides and keeps overlapping
 * occurrences, the reference for a case-insensitive automaton.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_text.h"
#include "ruleengine/literal_automaton.h"

namespace quillvarden {
namespace {

using Hit = std::pair<std::size_t, std::size_t>;  // key, start

// Restarting find at at + 1 keeps overlapping hits; for example, "zzzzzzzz" in a run of nine z is
// found at offsets 0 and 1.
std::set<Hit> naiveHits(const std::vector<std::string>& keys, const std::string& text) {
    std::set<Hit> hits;
    const std::string folded = toLowerAscii(text);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::string key = toLowerAscii(keys[k]);
        for (std::size_t at = folded.find(key); at != std::string::npos; at = folded.find(key, at + 1)) {
            hits.insert({k, at});
        }
    }
    return hits;
}

TEST(LiteralAutomaton, LargeTextsCutIntoLanesFindEveryHitOnce) {
    // Keys of many lengths (the longest sets the lanes' overlap), planted across the
    // places where a large text is cut, and case-folded.
    std::vector<std::string> keys = {"ab", "abc", "Quillvarden", "zzzzzzzz", "b"};
    // 300 'q' plus '!' makes the longest key 301 bytes.
    keys.push_back(std::string(300, 'q'));
    keys.back().push_back('!');
    LiteralAutomaton automaton;
    for (const std::string& key : keys) automaton.addKey(key);
    automaton.build();

    std::mt19937 random(11);
    for (const std::size_t size : {std::size_t{100}, std::size_t{16384}, std::size_t{65536 + 3}, std::size_t{1 << 20}}) {
        std::string text(size, '\0');
        // The letters 'c' to 'v' include no 'a', 'b', 'z' or '!', and every key needs at least one
        // of them.
        for (char& c : text) c = static_cast<char>('c' + random() % 20);  // never a key by chance
        for (std::size_t lane = 0; lane <= 4; ++lane) {
            // The cut points are 0, each quarter of the text and its end.
            const std::size_t cut = size * lane / 4;
            for (const std::string& key : keys) {
                // Ending just before, at, and just after the cut.
                for (const std::size_t end : {cut, cut + 1, cut + key.size() - 1, cut + key.size()}) {
                    // Skips ends that would start the key before offset 0 or finish past the text;
                    // the first test also keeps the unsigned subtraction from wrapping.
                    if (end < key.size() || end > size) continue;
                    std::string planted = key;
                    // Half the plants are lower-cased to check folding. Later plants may overwrite
                    // earlier ones, so naiveHits checks the final text, not the plan.
                    if (random() % 2) planted = toLowerAscii(planted);
                    text.replace(end - key.size(), key.size(), planted);
                }
            }
        }
        std::vector<Hit> found;
        automaton.scan(text, [&](std::size_t key, std::size_t start) {
            found.push_back({key, start});
            return true;
        });
        std::sort(found.begin(), found.end());
        // After sorting, two equal neighbours mean the same hit was reported twice, for example by
        // two lanes that overlap.
        EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end()) << "a hit reported twice, size " << size;
        const std::set<Hit> expected = naiveHits(keys, text);
        EXPECT_EQ(std::set<Hit>(found.begin(), found.end()), expected) << "size " << size;
    }
}

// A 1 MiB run of hits: the tenth call returns false, and no further call may follow it.
TEST(LiteralAutomaton, StopsWhenAsked) {
    LiteralAutomaton automaton;
    automaton.addKey("x");
    automaton.build();
    const std::string text(1 << 20, 'x');
    std::size_t calls = 0;
    automaton.scan(text, [&](std::size_t, std::size_t) { return ++calls < 10; });
    EXPECT_EQ(calls, 10u);
}

}  // namespace
}  // namespace quillvarden
