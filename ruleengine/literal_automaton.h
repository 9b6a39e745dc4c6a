// Finds many byte strings in one pass (Aho-Corasick). Keys are compared with ASCII
// letters folded to lower case; callers that need exact case check the candidate.
#pragma once

#include <cstddef>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillvarden {

class LiteralAutomaton {
public:
    // Adds a non-empty key (folded here) and returns its id; equal keys share one id.
    std::size_t addKey(std::string_view key);
    // Makes the automaton ready; no keys may be added afterwards.
    void build();

    std::size_t keyCount() const { return keyLengths_.size(); }
    std::size_t keyLength(std::size_t key) const { return keyLengths_[key]; }

    // Calls onHit(key, start) for every occurrence of every key in the text, each
    // once, in no particular order. onHit returns false to stop the scan.
    template <typename OnHit>
    void scan(std::string_view text, OnHit onHit) const;

private:
    // A large text is cut into this many stretches scanned side by side: each step
    // of the scan waits for its table read, and independent stretches let the
    // processor overlap those waits.
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kMinLaneBytes = 4096;

    // The four lanes in lock-step: from step s on until a lane reaches a row where a
    // key ends (false) or the steps run out (true). A function of its own, apart from
    // every caller's hit handler: inlined with one, the loop had too few registers for
    // the lanes' rows and spent a third of its time on the stack.
    struct Lanes {
        const std::uint8_t* at[4];
        std::int32_t row[4];
        std::size_t step;
        std::size_t steps;
    };
    bool runLanes(Lanes& lanes) const;

    // Reports the keys ending at position i (the row carries the output flag) and
    // returns the row to go on from. False in stop: onHit asked to stop.
    template <typename OnHit>
    std::int32_t reportAt(std::int32_t row, std::size_t i, bool report, OnHit& onHit, bool& stop) const;
    std::size_t maxKeyLength_ = 0;

    static constexpr std::int32_t kRoot = 0;
    // Transitions into a state where some key ends carry the sign bit, so the scan
    // loop needs no second look-up for the common state without output.
    static constexpr std::int32_t kOutputFlag = INT32_MIN;
    static constexpr std::int32_t kStateMask = INT32_MAX;
    // With the output flag: the target is a leaf, whose id follows.
    static constexpr std::int32_t kLeafFlag = 1 << 30;

    // Trie while building: per state, its children by folded byte.
    std::vector<std::vector<std::pair<std::uint8_t, std::int32_t>>> trie_{1};
    std::vector<std::int32_t> stateKey_{-1};  // the key that ends at the state, or -1
    std::vector<std::size_t> keyLengths_;

    // After build: a dense transition table over byte classes whose entries are the
    // target state's row offset (state * classCount_), sparing the scan loop a
    // multiplication; and for every state the nearest state (itself or along the
    // failure links) where a key ends.
    std::uint8_t byteClass_[256] = {};
    std::size_t classCount_ = 1;
    std::vector<std::int32_t> next_;
    std::vector<std::int32_t> outputLink_;
    std::vector<std::int32_t> failure_;
    // The state of each row; leaves have no row: per leaf, its state and the row it
    // moves on from.
    std::vector<std::int32_t> rowState_;
    std::vector<std::int32_t> leafState_;
    std::vector<std::int32_t> leafRow_;
};

template <typename OnHit>
std::int32_t LiteralAutomaton::reportAt(std::int32_t row, std::size_t i, bool report, OnHit& onHit,
                                        bool& stop) const {
    row &= kStateMask;  // a key ends here or at one of its suffixes
    std::size_t state;
    if (row & kLeafFlag) {
        const auto leaf = static_cast<std::size_t>(row & (kLeafFlag - 1));
        state = static_cast<std::size_t>(leafState_[leaf]);
        row = leafRow_[leaf];
    } else {
        state = static_cast<std::size_t>(rowState_[static_cast<std::size_t>(row) / classCount_]);
    }
    if (!report) return row;
    for (std::int32_t out = outputLink_[state]; out != -1; out = outputLink_[failure_[out]]) {
        const auto key = static_cast<std::size_t>(stateKey_[out]);
        if (!onHit(key, i + 1 - keyLengths_[key])) {
            stop = true;
            break;
        }
    }
    return row;
}

template <typename OnHit>
void LiteralAutomaton::scan(std::string_view text, OnHit onHit) const {
    if (next_.empty()) return;
    const std::int32_t* table = next_.data();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint8_t* byteClass = byteClass_;
    const std::size_t n = text.size();
    bool stop = false;

    // Lane k reports the keys that end within [from[k], end[k]); it starts scanning
    // one key length early, which brings it into the state the text puts it in (a
    // state never depends on more than the last maxKeyLength_ - 1 bytes).
    std::size_t lanes = kLanes;
    const std::size_t overlap = maxKeyLength_ > 0 ? maxKeyLength_ - 1 : 0;
    if (n < kLanes * kMinLaneBytes || n / kLanes < 4 * overlap) lanes = 1;
    std::size_t pos[kLanes], end[kLanes], from[kLanes];
    std::int32_t row[kLanes];
    for (std::size_t k = 0; k < lanes; ++k) {
        from[k] = n * k / lanes;
        end[k] = n * (k + 1) / lanes;
        pos[k] = from[k] >= overlap ? from[k] - overlap : 0;
        row[k] = 0;
    }

    if (lanes == kLanes) {
        // Lock-step while every lane has bytes left (the first lane has the fewest).
        static_assert(kLanes == 4);
        Lanes run{};
        run.steps = end[0] - pos[0];
        for (std::size_t k = 0; k < kLanes; ++k) {
            run.steps = std::min(run.steps, end[k] - pos[k]);
            run.at[k] = bytes + pos[k];
        }
        while (!runLanes(run)) {
            const std::size_t s = run.step;
            for (std::size_t k = 0; k < kLanes && !stop; ++k) {
                if (run.row[k] < 0) run.row[k] = reportAt(run.row[k], pos[k] + s, pos[k] + s >= from[k], onHit, stop);
            }
            if (stop) return;
            ++run.step;
        }
        for (std::size_t k = 0; k < kLanes; ++k) {
            row[k] = run.row[k];
            pos[k] += run.steps;
        }
    }
    // Each lane's rest (the whole text when it was not cut).
    for (std::size_t k = 0; k < lanes && !stop; ++k) {
        std::int32_t r = row[k];
        for (std::size_t i = pos[k]; i < end[k]; ++i) {
            r = table[static_cast<std::size_t>(r) + byteClass[bytes[i]]];
            if (r >= 0) continue;
            r = reportAt(r, i, i >= from[k], onHit, stop);
            if (stop) return;
        }
    }
}

}  // namespace quillvarden
