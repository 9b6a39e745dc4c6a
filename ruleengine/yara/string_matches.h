// Where the strings of a rule set occur in one file. The automaton's hits on every
// atom are collected first (atom_hits.h); a string is then confirmed only where its
// atom was found, and only when a condition asks about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ruleengine/yara/atom_hits.h"
#include "ruleengine/yara/rule_set.h"

namespace quillvarden::yara {

struct StringMatch {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// The matches kept of one string in one file, as the reference keeps them: past this
// many, the string's further matches are not looked for and its rules are evaluated on
// those kept.
inline constexpr std::size_t kMaxMatchesPerString = 1'000'000;

class StringMatcher {
public:
    // Runs the automaton over the bytes.
    StringMatcher(const YaraRuleSet& set, const std::uint8_t* data, std::size_t size);

    // Calls visit(key) once for every atom found.
    template <typename Visit>
    void forEachKeyFound(Visit visit) const {
        hits_.forEachKeyFound(visit);
    }

    // Every match of the string, by offset; one per offset; the first
    // kMaxMatchesPerString of them, with capped set when there were more.
    std::vector<StringMatch> find(const CompiledString& s, bool* capped = nullptr) const;
    // Whether it matches anywhere: the search ends at the first match that counts.
    bool exists(const CompiledString& s) const;
    // Whether a match that counts begins at the offset ("$a at entry point"), looked
    // at there alone.
    bool matchesAt(const CompiledString& s, std::int64_t offset) const;

private:
    struct Found {
        std::uint32_t offset, length;
        int rank;
        bool wide;
    };
    // One match per offset: the form the reference would try first (ascii before
    // wide), else the longest.
    static bool before(const Found& a, const Found& b);
    // Every form's matches, or only the first found when firstOnly; of each form the
    // first kMaxMatchesPerString and one more, if it has them.
    void collect(const CompiledString& s, bool firstOnly, std::vector<Found>& found) const;
    bool fullwordAt(std::size_t start, std::size_t length, bool wide) const;

    const std::uint8_t* data_;
    std::size_t size_;
    AtomHits hits_;
};

}  // namespace quillvarden::yara
