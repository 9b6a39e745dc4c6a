/*
 * Groups security events into attack chains by process name and scores each chain from all of its
 * events. ingestEvent takes the mutex, picks a chain with assignChain, records the event's times
 * and process names, then calls rescoreChain and the narrator while still holding the lock.
 * processToChain maps each parent or process name to the chain that last saw it, and that is how a
 * child's event joins its parent's chain. Chain ids come from nextId and are never reused.
 */
#include "chain/chain_engine.h"

#include <algorithm>

#include "chain/tactic_rules.h"
#include "records/narrator.h"

namespace quillvarden {
namespace {

constexpr const char* kMultiStageReason = "命中多个 ATT&CK 战术阶段，构成完整攻击链，风险叠加";

// Keeps first-seen order and drops repeats with a linear search, which suits the short reason and
// tactic lists.
void appendOnce(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// processSet drops repeat names; processes keeps the remaining names in first-seen order.
void noteProcess(AttackChain& chain, const std::string& name) {
    if (chain.processSet.insert(name).second) chain.processes.push_back(name);
}

}  // namespace

// The separator goes only between parts, so {"a","b"} with ", " gives "a, b", and an empty list
// gives "".
std::string joinTexts(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// Any level other than 1 or 2, negative ones included, is labelled low.
const char* chainLevelLabelCn(std::int32_t level) {
    return level == 2 ? "高危" : level == 1 ? "中危" : "低危";
}

const char* chainLevelLabel(std::int32_t level) {
    return level == 2 ? "High" : level == 1 ? "Medium" : "Low";
}

// The parent name is tried before the process name, so a child process joins the chain of the
// process that spawned it.
std::size_t ChainEngine::assignChain(const SecurityEvent& event) {
    auto recent = [&](const std::string& name, std::size_t& index) {
        if (name.empty()) return false;
        const auto found = processToChain.find(name);
        if (found == processToChain.end()) return false;
        const AttackChain& chain = chains[found->second];
        // An earlier time also qualifies; the difference is taken without overflow.
        const bool withinWindow =
            event.timestampMs <= chain.lastSeenMs ||
            static_cast<std::uint64_t>(event.timestampMs) - static_cast<std::uint64_t>(chain.lastSeenMs) <=
                static_cast<std::uint64_t>(kChainWindowMs);
        // A zero timestamp on either side counts as unknown, and the chain is then joined whatever
        // the window says.
        if (event.timestampMs == 0 || chain.lastSeenMs == 0 || withinWindow) {
            index = found->second;
            return true;
        }
        return false;
    };
    std::size_t index = 0;
    if (recent(event.parentName, index) || recent(event.processName, index)) return index;

    // The new chain gets no processToChain entry here; ingestEvent adds its names afterwards.
    AttackChain chain;
    chain.id = "chain-" + std::to_string(nextId++);
    chains.push_back(std::move(chain));
    return chains.size() - 1;
}

// Rebuilds score, tactics and reasons from every event each time, so repeated events add up: two
// identical events scoring 35 each give 70.
void ChainEngine::rescoreChain(std::size_t index) {
    AttackChain& chain = chains[index];
    std::uint64_t total = 0;
    std::vector<std::string> reasons;
    std::vector<std::string> tactics;
    for (const SecurityEvent& event : chain.events) {
        for (const TacticHit& hit : evaluateEvent(event)) {
            total += hit.score;
            appendOnce(reasons, hit.reason);
            if (!hit.tactic.empty()) appendOnce(tactics, hit.tactic);
        }
    }
    // Three or more distinct tactics add 10, for example 35+10+30 = 75, then 85, which is level 2.
    if (tactics.size() >= 3) {
        total += 10;
        appendOnce(reasons, kMultiStageReason);
    }
    // The sum is kept in 64 bits so it cannot wrap before it is capped at 100.
    chain.score = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 100));
    // A stable sort keeps tactics that tacticOrder does not know (999) in first-seen order, after
    // the known ones.
    std::stable_sort(tactics.begin(), tactics.end(),
                     [](const std::string& a, const std::string& b) { return tacticOrder(a) < tacticOrder(b); });
    chain.level = chain.score >= 70 ? 2 : chain.score >= 40 ? 1 : 0;
    chain.tactics = std::move(tactics);
    chain.reasons = std::move(reasons);
}

AttackChain ChainEngine::ingestEvent(const SecurityEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t index = assignChain(event);
    AttackChain& chain = chains[index];
    chain.events.push_back(event);
    // A firstSeenMs of zero is taken as unset and is replaced by the next timestamp.
    if (chain.firstSeenMs == 0 || chain.firstSeenMs > event.timestampMs) chain.firstSeenMs = event.timestampMs;
    if (chain.lastSeenMs < event.timestampMs) chain.lastSeenMs = event.timestampMs;
    for (const std::string* name : {&event.parentName, &event.processName}) {
        if (name->empty()) continue;
        // Overwrites any earlier mapping, so a name seen in two chains leads to the later one.
        processToChain[*name] = index;
        noteProcess(chain, *name);
    }
    rescoreChain(index);
    if (narrator) narrator->narrate(chain);
    // Returns a copy, so the caller holds no reference into chains once the lock is released.
    return chain;
}

}  // namespace quillvarden
