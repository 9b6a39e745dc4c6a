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
        for (std::size_t i = 0; i < hits_.size(); ++i) {
            if (i == 0 || hits_[i].first != hits_[i - 1].first) visit(hits_[i].first);
        }
        for (std::uint32_t key : overflowKeys_) visit(key);
    }

    // Every match of the string, by offset; one per offset.
    std::vector<StringMatch> find(const CompiledString& s) const;

private:
    bool keyHit(std::size_t key) const;
    template <typename Visit>
    void forEachHit(std::size_t key, Visit visit) const;
    bool fullwordAt(std::size_t start, std::size_t length, bool wide) const;

    const YaraRuleSet& set_;
    const std::uint8_t* data_;
    std::size_t size_;
    // Atom hits, sorted by (key, position); keys whose hits were too many to keep are
    // searched for again when needed.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits_;
    std::vector<std::uint32_t> overflowKeys_;
};

}  // namespace quillvarden::yara
