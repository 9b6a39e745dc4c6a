#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/ascii_text.h"
#include "ruleengine/literal_automaton.h"
#include "ruleengine/yara/atom_hits.h"

namespace quillvarden::yara {
namespace {

std::vector<std::size_t> naivePlaces(const std::string& key, const std::string& text) {
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at + key.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < key.size() && toLowerAscii(text[at + i]) == key[i]) ++i;
        if (i == key.size()) places.push_back(at);
    }
    return places;
}

TEST(AtomHits, EveryPlaceOfEveryAtomInOrderHoweverManyThereAre) {
    // Keys are folded, as the rule set adds them; "B" in the text is found by "b".
    // Nested keys give a text of mostly "a" several hits per byte.
    const std::vector<std::string> keys = {"a", "aa", "aaa", "aaaa", "b", "ab", std::string("\0\0", 2), "zq", "never"};
    LiteralAutomaton automaton;
    for (const std::string& key : keys) automaton.addKey(key);
    automaton.build();

    struct Case {
        const char* title;
        std::size_t size;
    };
    // Few hits (sorted as found), many (grouped by key), more than one pass keeps (counted,
    // then laid out), more places than a file keeps (the commonest atom searched again).
    const Case cases[] = {
        {"a few", 64},
        {"many", 1 << 16},
        {"past the first pass", AtomHits::kPairsKept / 2},
        {"past the places kept", AtomHits::kPlacesKept / 2},
    };
    std::mt19937 random(37);
    for (const Case& c : cases) {
        std::string text(c.size, '\0');
        for (char& ch : text) {
            const unsigned pick = random() % 32;
            ch = pick < 26 ? 'a' : pick < 28 ? 'b' : pick < 29 ? 'B' : pick < 31 ? '\0' : 'z';
        }
        text.replace(text.size() / 2, 2, "zQ");
        const AtomHits hits(&automaton, keys, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        std::vector<bool> reported(keys.size(), false);
        hits.forEachKeyFound([&](std::uint32_t key) { reported[key] = true; });
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::vector<std::size_t> places;
            hits.forEachHit(k, [&](std::size_t at) {
                places.push_back(at);
                return true;
            });
            const std::vector<std::size_t> expected = naivePlaces(keys[k], text);
            EXPECT_EQ(places, expected) << c.title << ", key " << k;
            EXPECT_EQ(reported[k], !expected.empty()) << c.title << ", key " << k;
            EXPECT_EQ(hits.found(k), !expected.empty()) << c.title << ", key " << k;
        }
        // A visit that stops is not called again.
        std::size_t visits = 0;
        hits.forEachHit(0, [&](std::size_t) { return ++visits < 3; });
        EXPECT_EQ(visits, 3u) << c.title;
    }
}

}  // namespace
}  // namespace quillvarden::yara
