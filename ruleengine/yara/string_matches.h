// Where the strings of a rule set occur in one file. The automaton's hits on every
// atom are collected in one pass; a string is then confirmed only where its atom was
// found, and only when a condition asks about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ruleengine/yara/rule_set.h"

namespace quillvarden::yara {

struct StringMatch {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

class StringMatcher {
public:
    // Runs the automaton over the bytes.
    StringMatcher(const YaraRuleSet& set, const std::uint8_t* data, std::size_t size);

    // Calls visit(key) once for every atom found.
    template <typename Visit>
    void forEachKeyFound(Visit visit) const {
        for (std::uint32_t key : groupKeys_) visit(key);
        for (std::uint32_t key : overflowKeys_) visit(key);
    }

    // Every match of the string, by offset; one per offset.
    std::vector<StringMatch> find(const CompiledString& s) const;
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
    // Every form's matches, or only the first found when firstOnly.
    void collect(const CompiledString& s, bool firstOnly, std::vector<Found>& found) const;
    bool keyHit(std::size_t key) const;
    // visit(position) for each hit of the key, ascending, until it returns false.
    template <typename Visit>
    void forEachHit(std::size_t key, Visit visit) const;
    bool fullwordAt(std::size_t start, std::size_t length, bool wide) const;

    const YaraRuleSet& set_;
    const std::uint8_t* data_;
    std::size_t size_;
    // Atom hits by key: the places of key groupKeys_[g] (ascending keys) are
    // positions_[groupStart_[g], groupStart_[g + 1]), in ascending order once
    // ordered_[g] is set (the first time they are asked for). Keys whose hits were too
    // many to keep are searched for again when needed.
    std::size_t groupOf(std::uint32_t key) const;  // SIZE_MAX: not found
    std::vector<std::uint32_t> groupKeys_, groupStart_;
    mutable std::vector<std::uint32_t> positions_;
    mutable std::vector<std::uint8_t> ordered_;
    std::vector<std::uint32_t> overflowKeys_;
};

}  // namespace quillvarden::yara
