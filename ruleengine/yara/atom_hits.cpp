/*
 * Scans the bytes once with the automaton in the constructor and files every hit. Hits go into
 * (key, place) pairs up to kPairsKept, then into one list per atom. At the end, pairs are grouped
 * by key; per-atom lists are capped at kPlacesKept in total by dropping the atom with the most
 * places and marking it searched. forEachHit later reads a group, or rescans the bytes for a
 * searched atom. found and placeBits answer from groupKeys_, searchedKeys_ and a bounded bitmap
 * cache.
 */
#include "ruleengine/yara/atom_hits.h"

#include <string_view>
#include <utility>

namespace quillvarden::yara {

AtomHits::AtomHits(const LiteralAutomaton* automaton, const std::vector<std::string>& keys, const std::uint8_t* data,
                   std::size_t size)
    : automaton_(automaton), keys_(keys), data_(data), size_(size) {
    if (automaton_ == nullptr || size_ == 0) return;
    const std::string_view text(reinterpret_cast<const char*>(data_), size_);
    Pairs hits;  // (key, position) as found
    automaton_->scan(text, [&](std::size_t key, std::size_t start) {
        // Pairs give way to lists on the first hit past kPairsKept: spreadByAtom moves the pairs,
        // then this hit is kept by atom like every later one.
        if (byAtom_.empty()) {
            if (hits.size() < kPairsKept) {
                hits.emplace_back(static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(start));
                return true;
            }
            spreadByAtom(hits);
        }
        keepByAtom(static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(start));
        return true;
    });
    if (byAtom_.empty()) {
        groupPairs(hits);
    } else {
        finishByAtom();
    }
}

void AtomHits::spreadByAtom(Pairs& hits) {
    byAtom_.resize(keys_.size());
    searchedAtom_.assign(keys_.size(), 0);
    for (const auto& [key, at] : hits) byAtom_[key].push_back(at);
    keptByAtom_ = hits.size();
    Pairs().swap(hits);
}

void AtomHits::keepByAtom(std::uint32_t key, std::uint32_t at) {
    // Once an atom is dropped, its later hits are ignored; forEachHit finds them all again by
    // search.
    if (searchedAtom_[key]) return;
    byAtom_[key].push_back(at);
    if (++keptByAtom_ > kPlacesKept) dropCommonest();
}

void AtomHits::dropCommonest() {
    // The atom with the most places so far is searched for again if asked about.
    std::size_t commonest = 0;
    for (std::size_t k = 1; k < byAtom_.size(); ++k) {
        if (byAtom_[k].size() > byAtom_[commonest].size()) commonest = k;
    }
    // The dropped list's places no longer count against kPlacesKept.
    keptByAtom_ -= byAtom_[commonest].size();
    std::vector<std::uint32_t>().swap(byAtom_[commonest]);
    searchedAtom_[commonest] = 1;
}

void AtomHits::finishByAtom() {
    for (std::size_t k = 0; k < byAtom_.size(); ++k) {
        if (searchedAtom_[k]) {
            // k rises, so both searchedKeys_ and groupKeys_ come out ascending, as the binary
            // searches in searched and groupOf require.
            searchedKeys_.push_back(static_cast<std::uint32_t>(k));
        } else if (!byAtom_[k].empty()) {
            groupKeys_.push_back(static_cast<std::uint32_t>(k));
        }
    }
    std::vector<std::uint8_t>().swap(searchedAtom_);
    // Lists hold places in the order the lanes found them, so each is checked and sorted on first
    // use.
    ordered_.assign(groupKeys_.size(), 0);
}

void AtomHits::groupPairs(Pairs& hits) {
    if (hits.empty()) return;
    const std::size_t keys = keys_.size();
    // For example, 200 hits over 1000 keys: 800 < 1000, so a plain sort is used. It orders by key,
    // then place, so every group is ascending at once.
    if (hits.size() * 4 < keys) {
        // Few hits: sorted as they are, which leaves every group in order.
        std::sort(hits.begin(), hits.end());
        places_.reserve(hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (i == 0 || hits[i].first != hits[i - 1].first) {
                groupKeys_.push_back(hits[i].first);
                groupStart_.push_back(static_cast<std::uint32_t>(i));
            }
            places_.push_back(hits[i].second);
        }
        groupStart_.push_back(static_cast<std::uint32_t>(hits.size()));
        ordered_.assign(groupKeys_.size(), 1);
        return;
    }
    // Many hits (real programs give millions, which a comparison sort spent a tenth of
    // the scan on): grouped by key in one counting pass.
    std::vector<std::uint32_t> cursor(keys, 0);
    for (const auto& hit : hits) ++cursor[hit.first];
    std::uint32_t total = 0;
    for (std::size_t k = 0; k < keys; ++k) {
        if (cursor[k] == 0) continue;
        groupKeys_.push_back(static_cast<std::uint32_t>(k));
        groupStart_.push_back(total);
        // cursor[k] becomes the group's start and total moves past its count. For example, 3 hits
        // of key 2 and 5 of key 7 give starts 0 and 3, and total 8.
        total += std::exchange(cursor[k], total);
    }
    groupStart_.push_back(total);
    places_.resize(hits.size());
    for (const auto& [key, at] : hits) places_[cursor[key]++] = at;
    ordered_.assign(groupKeys_.size(), 0);
}

const std::vector<std::uint64_t>* AtomHits::placeBits(std::uint32_t key) const {
    for (const auto& [made, bits] : placeBits_) {
        if (made == key) return &bits;
    }
    // One bit per byte: a 100-byte file needs 2 words.
    const std::size_t words = (size_ + 63) / 64;
    // When the cache is full, null tells the caller to search the bytes directly instead.
    if (placeBitsBytes_ + words * 8 > kPlaceBitsKept) return nullptr;
    placeBitsBytes_ += words * 8;
    std::vector<std::uint64_t>& bits = placeBits_.emplace_back(key, std::vector<std::uint64_t>(words, 0)).second;
    search(keys_[key], [&](std::size_t at) {
        bits[at / 64] |= std::uint64_t{1} << (at % 64);
        return true;
    });
    return &bits;
}

std::size_t AtomHits::groupOf(std::uint32_t key) const {
    const auto at = std::lower_bound(groupKeys_.begin(), groupKeys_.end(), key);
    // A searched key has no group either, so found also checks searched.
    return at != groupKeys_.end() && *at == key ? static_cast<std::size_t>(at - groupKeys_.begin()) : SIZE_MAX;
}

bool AtomHits::found(std::size_t key) const {
    const auto k = static_cast<std::uint32_t>(key);
    return groupOf(k) != SIZE_MAX || searched(k);
}

}  // namespace quillvarden::yara
