// Where each atom of a rule set was found in one file: one pass of the automaton, the
// places grouped by atom, each group put in order the first time it is asked for.
// The places kept are bounded: past the bound, the atoms with the most hits (a run of
// zeros, an opcode found every few bytes) are not kept but searched for again when a
// string asks, so memory stays bounded and time grows with the size and the hits, never
// with the number of strings times the size (as when every atom found after the bound
// was searched for again by every string of it).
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

    // Places kept as (atom, place) pairs, as found, then grouped; a file with more
    // hits has its places appended to a list per atom from there on.
    static constexpr std::size_t kPairsKept = 1u << 22;
    // Places kept for one file (four bytes each, a list's spare room aside).
    static constexpr std::size_t kPlacesKept = 12u << 20;

private:
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    void groupPairs(Pairs& hits);
    void spreadByAtom(Pairs& hits);
    void keepByAtom(std::uint32_t key, std::uint32_t at);
    void dropCommonest();
    void finishByAtom();
    std::size_t groupOf(std::uint32_t key) const;  // SIZE_MAX: not kept
    bool searched(std::uint32_t key) const {
        return std::binary_search(searchedKeys_.begin(), searchedKeys_.end(), key);
    }
    // visit(position) for each place the key's bytes are, compared as the automaton
    // compares (letters folded), ascending, until it returns false.
    template <typename Visit>
    void search(const std::string& key, Visit visit) const;
    // The places of a searched key as one bit per byte of the file, made by its first
    // search while they fit in kPlaceBitsKept: the strings that share a common atom
    // search once between them. Null when they do not fit.
    const std::vector<std::uint64_t>* placeBits(std::uint32_t key) const;
    static constexpr std::size_t kPlaceBitsKept = 64u << 20;  // bytes

    const LiteralAutomaton* automaton_;
    const std::vector<std::string>& keys_;
    const std::uint8_t* data_;
    std::size_t size_;
    // The places of key groupKeys_[g] (ascending keys) are
    // places_[groupStart_[g], groupStart_[g + 1]), or byAtom_[key] for a file with many
    // hits; ascending once ordered_[g] is set.
    std::vector<std::uint32_t> groupKeys_, groupStart_;
    mutable std::vector<std::uint32_t> places_;
    mutable std::vector<std::vector<std::uint32_t>> byAtom_;
    mutable std::vector<std::uint8_t> ordered_;
    std::vector<std::uint8_t> searchedAtom_;  // by key, while places are kept by atom
    std::size_t keptByAtom_ = 0;
    std::vector<std::uint32_t> searchedKeys_;  // found, too often to keep: ascending
    mutable std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> placeBits_;
    mutable std::size_t placeBitsBytes_ = 0;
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
        const std::vector<std::uint64_t>* bits = placeBits(k);
        if (bits == nullptr) {
            search(keys_[key], visit);
            return;
        }
        for (std::size_t word = 0; word < bits->size(); ++word) {
            for (std::uint64_t rest = (*bits)[word]; rest != 0; rest &= rest - 1) {
                if (!visit(word * 64 + static_cast<std::size_t>(__builtin_ctzll(rest)))) return;
            }
        }
        return;
    }
    const std::size_t group = groupOf(k);
    if (group == SIZE_MAX) return;
    std::uint32_t* first = byAtom_.empty() ? places_.data() + groupStart_[group] : byAtom_[key].data();
    std::uint32_t* last = byAtom_.empty() ? places_.data() + groupStart_[group + 1] : first + byAtom_[key].size();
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
