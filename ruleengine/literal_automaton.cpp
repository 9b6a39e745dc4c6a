#include "ruleengine/literal_automaton.h"

#include <algorithm>
#include <queue>

#include "platform/ascii_text.h"

namespace quillvarden {

std::size_t LiteralAutomaton::addKey(std::string_view key) {
    std::int32_t state = kRoot;
    for (const char raw : key) {
        const auto byte = static_cast<std::uint8_t>(toLowerAscii(raw));
        auto& children = trie_[static_cast<std::size_t>(state)];
        auto found = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.first == byte; });
        if (found != children.end()) {
            state = found->second;
            continue;
        }
        const auto created = static_cast<std::int32_t>(trie_.size());
        children.emplace_back(byte, created);
        trie_.emplace_back();
        stateKey_.push_back(-1);
        state = created;
    }
    if (stateKey_[static_cast<std::size_t>(state)] == -1) {
        stateKey_[static_cast<std::size_t>(state)] = static_cast<std::int32_t>(keyLengths_.size());
        keyLengths_.push_back(key.size());
        maxKeyLength_ = std::max(maxKeyLength_, key.size());
    }
    return static_cast<std::size_t>(stateKey_[static_cast<std::size_t>(state)]);
}

void LiteralAutomaton::build() {
    // Bytes that occur in no key share class 0, which keeps the table small. A byte
    // reads as its folded form, so 'A' and 'a' share a class.
    bool used[256] = {};
    for (const auto& children : trie_) {
        for (const auto& [byte, target] : children) used[byte] = true;
    }
    std::uint8_t foldedClass[256] = {};
    classCount_ = 1;
    for (int b = 0; b < 256; ++b) {
        if (used[b]) foldedClass[b] = static_cast<std::uint8_t>(classCount_++);
    }
    for (int b = 0; b < 256; ++b) {
        byteClass_[b] = foldedClass[static_cast<std::uint8_t>(toLowerAscii(static_cast<char>(b)))];
    }

    // Rows only for states with children: a leaf (where a key ends and nothing goes
    // on) moves exactly as the nearest state with children on its failure chain, so
    // its transitions need not be stored. Leaves are about half the states.
    const std::size_t states = trie_.size();
    failure_.assign(states, kRoot);
    outputLink_.assign(states, -1);
    std::vector<std::int32_t> rowIndex(states, -1);
    std::size_t rows = 0;
    rowState_.clear();
    for (std::size_t s = 0; s < states; ++s) {
        if (s == kRoot || !trie_[s].empty()) {
            rowIndex[s] = static_cast<std::int32_t>(rows++);
            rowState_.push_back(static_cast<std::int32_t>(s));
        }
    }
    std::vector<std::int32_t> table(rows * classCount_, kRoot);  // target state ids while building
    std::vector<std::int32_t> solid(states, kRoot);  // the state itself, or the nearest with a row
    const auto rowOf = [&](std::int32_t state) { return static_cast<std::size_t>(rowIndex[static_cast<std::size_t>(state)]) * classCount_; };

    // Breadth first: a state's failure target is always finished before it.
    std::queue<std::int32_t> pending;
    for (const auto& [byte, target] : trie_[kRoot]) {
        table[foldedClass[byte]] = target;
        pending.push(target);
    }
    while (!pending.empty()) {
        const std::int32_t state = pending.front();
        pending.pop();
        const auto s = static_cast<std::size_t>(state);
        const std::int32_t fail = failure_[s];
        outputLink_[s] = stateKey_[s] != -1 ? state : outputLink_[static_cast<std::size_t>(fail)];
        solid[s] = rowIndex[s] >= 0 ? state : solid[static_cast<std::size_t>(fail)];
        if (rowIndex[s] < 0) continue;
        // Missing transitions go where the failure state's would.
        const std::size_t failRow = rowOf(solid[static_cast<std::size_t>(fail)]);
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(failRow), classCount_,
                    table.begin() + static_cast<std::ptrdiff_t>(rowOf(state)));
        for (const auto& [byte, target] : trie_[s]) {
            const std::uint8_t cls = foldedClass[byte];
            failure_[static_cast<std::size_t>(target)] = table[failRow + cls];
            table[rowOf(state) + cls] = target;
            pending.push(target);
        }
    }
    // Leaves get ids; the table's entries become row offsets with flags, worked out
    // once per state rather than once per entry (the table has classCount_ entries
    // for each state with a row).
    std::vector<std::int32_t> entryOf(states);
    leafState_.clear();
    leafRow_.clear();
    for (std::size_t s = 0; s < states; ++s) {
        if (rowIndex[s] >= 0) {
            entryOf[s] = static_cast<std::int32_t>(rowOf(static_cast<std::int32_t>(s))) |
                         (outputLink_[s] != -1 ? kOutputFlag : 0);
            continue;
        }
        entryOf[s] = kOutputFlag | kLeafFlag | static_cast<std::int32_t>(leafState_.size());
        leafState_.push_back(static_cast<std::int32_t>(s));
        leafRow_.push_back(static_cast<std::int32_t>(rowOf(solid[s])));
    }
    const std::int32_t* const entries = entryOf.data();
    for (std::int32_t& target : table) target = entries[target];
    next_ = std::move(table);
    trie_.clear();
    trie_.shrink_to_fit();
}

bool LiteralAutomaton::runLanes(Lanes& lanes) const {
    const std::int32_t* table = next_.data();
    const std::uint8_t* byteClass = byteClass_;
    const std::uint8_t* p0 = lanes.at[0];
    const std::uint8_t* p1 = lanes.at[1];
    const std::uint8_t* p2 = lanes.at[2];
    const std::uint8_t* p3 = lanes.at[3];
    std::int32_t r0 = lanes.row[0], r1 = lanes.row[1], r2 = lanes.row[2], r3 = lanes.row[3];
    const std::size_t steps = lanes.steps;
    std::size_t s = lanes.step;
    bool done = true;
    for (; s < steps; ++s) {
        r0 = table[static_cast<std::size_t>(r0) + byteClass[p0[s]]];
        r1 = table[static_cast<std::size_t>(r1) + byteClass[p1[s]]];
        r2 = table[static_cast<std::size_t>(r2) + byteClass[p2[s]]];
        r3 = table[static_cast<std::size_t>(r3) + byteClass[p3[s]]];
        if ((r0 | r1 | r2 | r3) < 0) {
            done = false;
            break;
        }
    }
    lanes.row[0] = r0;
    lanes.row[1] = r1;
    lanes.row[2] = r2;
    lanes.row[3] = r3;
    lanes.step = s;
    return done;
}

}  // namespace quillvarden
