// Where each atom of a rule set was found in one file: one pass of the automaton, the
// places grouped by atom, each group put in order the first time it is asked for.
// The places kept are bounded: past the bound, the atoms with the most hits (a run of
// zeros, an opcode found every few bytes) are not kept but searched for again when a
// string asks, so memory stays bounded and time grows with the size and the hits, never
// with the number of strings times the size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii_text.h"
#include "ruleengine/literal_automaton.h"

namespace quillvarden::yara {

class AtomHits {
public:
    // Runs the automaton (whose key k is keys[k]) over the bytes.
    AtomHits(const LiteralAutomaton* automaton, const std::vector<std::string>& keys, const std::uint8_t* data,
             std::size_t size);

    // Calls visit(key) once for every atom found.
    template <typename Visit>
    void forEachKeyFound(Visit visit) const {
        for (std::uint32_t key : groupKeys_) visit(key);
        for (std::uint32_t key : searchedKeys_) visit(key);
    }

    bool found(std::size_t key) const;

    // visit(position) for each hit of the key, ascending, until it returns false.
    template <typename Visit>
    void forEachHit(std::size_t key, Visit visit) const;

    // Places kept by the first pass as (atom, place) pairs; a file with more hits is
    // counted first and its places laid out by atom in a second pass.
    static constexpr std::size_t kPairsKept = 1u << 22;
    // Places kept for one file (four bytes each).
    static constexpr std::size_t kPlacesKept = 1u << 24;

private:
    void groupPairs(std::vector<std::pair<std::uint32_t, std::uint32_t>>& hits);
    void groupInTwoPasses();
    std::size_t groupOf(std::uint32_t key) const;  // SIZE_MAX: not kept
    bool searched(std::uint32_t key) const {
        return std::binary_search(searchedKeys_.begin(), searchedKeys_.end(), key);
    }
    // visit(position) for each place the key's bytes are, compared as the automaton
    // compares (letters folded), ascending, until it returns false.
    template <typename Visit>
    void search(const std::string& key, Visit visit) const;

    const LiteralAutomaton* automaton_;
    const std::vector<std::string>& keys_;
    const std::uint8_t* data_;
    std::size_t size_;
    // The places of key groupKeys_[g] (ascending keys) are
    // places_[groupStart_[g], groupStart_[g + 1]), ascending once ordered_[g] is set.
    std::vector<std::uint32_t> groupKeys_, groupStart_;
    mutable std::vector<std::uint32_t> places_;
    mutable std::vector<std::uint8_t> ordered_;
    std::vector<std::uint32_t> searchedKeys_;  // found, too often to keep: ascending
};

template <typename Visit>
void AtomHits::search(const std::string& key, Visit visit) const {
    const std::size_t n = key.size();
    if (n == 0 || n > size_) return;
    const auto first = static_cast<std::uint8_t>(key[0]);
    // Keys are folded: a letter is lower case, and its upper case is the other form.
    const auto firstOther = static_cast<std::uint8_t>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
    const std::size_t last = size_ - n;
    std::size_t at = 0;
    while (at <= last) {
        if (first == firstOther) {
            // No other case: the C library finds the next candidate fast.
            const void* next = std::memchr(data_ + at, first, last + 1 - at);
            if (next == nullptr) return;
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data_);
        } else if (data_[at] != first && data_[at] != firstOther) {
            ++at;
            continue;
        }
        std::size_t i = 1;
        while (i < n && toLowerAscii(static_cast<char>(data_[at + i])) == key[i]) ++i;
        if (i == n && !visit(at)) return;
        ++at;
    }
}

template <typename Visit>
void AtomHits::forEachHit(std::size_t key, Visit visit) const {
    const auto k = static_cast<std::uint32_t>(key);
    if (searched(k)) {
        search(keys_[key], visit);
        return;
    }
    const std::size_t group = groupOf(k);
    if (group == SIZE_MAX) return;
    std::uint32_t* first = places_.data() + groupStart_[group];
    std::uint32_t* last = places_.data() + groupStart_[group + 1];
    if (!ordered_[group]) {
        // The lanes of the automaton interleave their finds; a key found by one lane
        // only is in order already.
        if (!std::is_sorted(first, last)) std::sort(first, last);
        ordered_[group] = 1;
    }
    for (const std::uint32_t* at = first; at != last; ++at) {
        if (!visit(static_cast<std::size_t>(*at))) return;
    }
}

}  // namespace quillvarden::yara
