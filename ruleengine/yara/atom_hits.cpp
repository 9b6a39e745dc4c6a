#include "ruleengine/yara/atom_hits.h"

#include <string_view>
#include <utility>

namespace quillvarden::yara {

AtomHits::AtomHits(const LiteralAutomaton* automaton, const std::vector<std::string>& keys, const std::uint8_t* data,
                   std::size_t size)
    : automaton_(automaton), keys_(keys), data_(data), size_(size) {
    if (automaton_ == nullptr || size_ == 0) return;
    const std::string_view text(reinterpret_cast<const char*>(data_), size_);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // (key, position) as found
    bool complete = true;
    automaton_->scan(text, [&](std::size_t key, std::size_t start) {
        if (hits.size() == kPairsKept) {
            complete = false;
            return false;
        }
        hits.emplace_back(static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(start));
        return true;
    });
    if (complete) {
        groupPairs(hits);
        return;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(hits);
    groupInTwoPasses();
}

void AtomHits::groupPairs(std::vector<std::pair<std::uint32_t, std::uint32_t>>& hits) {
    if (hits.empty()) return;
    const std::size_t keys = keys_.size();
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
        total += std::exchange(cursor[k], total);
    }
    groupStart_.push_back(total);
    places_.resize(hits.size());
    for (const auto& [key, at] : hits) places_[cursor[key]++] = at;
    ordered_.assign(groupKeys_.size(), 0);
}

void AtomHits::groupInTwoPasses() {
    const std::string_view text(reinterpret_cast<const char*>(data_), size_);
    const std::size_t keys = keys_.size();
    std::vector<std::uint32_t> count(keys, 0);
    automaton_->scan(text, [&](std::size_t key, std::size_t) {
        ++count[key];
        return true;
    });
    // Kept from the atom with the fewest hits up, while they fit: the few atoms found
    // everywhere are the ones searched for again.
    std::vector<std::uint32_t> byHits;
    for (std::size_t k = 0; k < keys; ++k) {
        if (count[k] > 0) byHits.push_back(static_cast<std::uint32_t>(k));
    }
    std::sort(byHits.begin(), byHits.end(), [&](std::uint32_t a, std::uint32_t b) { return count[a] < count[b]; });
    std::size_t kept = 0;
    for (std::uint32_t k : byHits) {
        if (kept + count[k] <= kPlacesKept) {
            kept += count[k];
        } else {
            searchedKeys_.push_back(k);
            count[k] = 0;
        }
    }
    std::sort(searchedKeys_.begin(), searchedKeys_.end());
    // The places of the kept atoms, written straight where their group lies.
    constexpr std::uint32_t kNotKept = UINT32_MAX;
    std::vector<std::uint32_t>& cursor = count;
    std::uint32_t total = 0;
    for (std::size_t k = 0; k < keys; ++k) {
        if (cursor[k] == 0) {
            cursor[k] = kNotKept;
            continue;
        }
        groupKeys_.push_back(static_cast<std::uint32_t>(k));
        groupStart_.push_back(total);
        total += std::exchange(cursor[k], total);
    }
    groupStart_.push_back(total);
    places_.resize(total);
    automaton_->scan(text, [&](std::size_t key, std::size_t start) {
        if (cursor[key] != kNotKept) places_[cursor[key]++] = static_cast<std::uint32_t>(start);
        return true;
    });
    ordered_.assign(groupKeys_.size(), 0);
}

std::size_t AtomHits::groupOf(std::uint32_t key) const {
    const auto at = std::lower_bound(groupKeys_.begin(), groupKeys_.end(), key);
    return at != groupKeys_.end() && *at == key ? static_cast<std::size_t>(at - groupKeys_.begin()) : SIZE_MAX;
}

bool AtomHits::found(std::size_t key) const {
    const auto k = static_cast<std::uint32_t>(key);
    return groupOf(k) != SIZE_MAX || searched(k);
}

}  // namespace quillvarden::yara
