// A compiled PCRE2 expression as the rule engine runs it: machine code made on first
// use, an anchored twin for tries at given places, and what one run over a subject
// needs (match data, a context with the engine's limits, a stack for machine code).
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quillvarden::yara {

// How far one try of an expression may go before it is given up (the reference's
// bounds for its own engine are of the same order).
inline constexpr std::uint32_t kMatchLimit = 5'000'000;
inline constexpr std::uint32_t kDepthLimit = 100'000;

class Pcre2Pattern {
public:
    // Null when the pattern does not compile.
    static std::unique_ptr<Pcre2Pattern> compile(const std::string& pattern, std::uint32_t flags);
    ~Pcre2Pattern();
    Pcre2Pattern(const Pcre2Pattern&) = delete;
    Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

    std::uint32_t flags() const { return flags_; }
    // The expression as compiled, for the interpreter (a try or two need no machine code).
    pcre2_code* interpreted() const { return code_; }
    // The expression with machine code made: most expressions of a large rule set
    // never run, their atom never being found.
    pcre2_code* jitted();
    // The same expression anchored when compiled, for tries at given places: anchoring
    // at match time is not for machine code, and the interpreter has other limits.
    // Null when it does not compile.
    pcre2_code* anchored();
    // It can match nothing (an empty match is never reported, but may be preferred).
    bool matchesEmpty() const { return matchesEmpty_; }

private:
    Pcre2Pattern(pcre2_code* code, std::string pattern, std::uint32_t flags);

    pcre2_code* code_;
    const std::string pattern_;
    const std::uint32_t flags_;
    bool matchesEmpty_ = false;
    std::once_flag jitted_;
    pcre2_code* anchored_ = nullptr;
    std::once_flag anchoredMade_;
};

// What one run of an expression over a subject needs, made once for all its matches.
class MatchRun {
public:
    explicit MatchRun(pcre2_code* code)
        : match_(pcre2_match_data_create_from_pattern(code, nullptr)),
          context_(pcre2_match_context_create(nullptr)),
          stack_(pcre2_jit_stack_create(32 * 1024, 512 * 1024, nullptr)) {
        pcre2_jit_stack_assign(context_, nullptr, stack_);
        pcre2_set_match_limit(context_, kMatchLimit);
        pcre2_set_depth_limit(context_, kDepthLimit);
    }
    ~MatchRun() {
        pcre2_jit_stack_free(stack_);
        pcre2_match_context_free(context_);
        pcre2_match_data_free(match_);
    }
    MatchRun(const MatchRun&) = delete;
    MatchRun& operator=(const MatchRun&) = delete;

    pcre2_match_data* match() const { return match_; }
    pcre2_match_context* context() const { return context_; }

private:
    pcre2_match_data* match_;
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_;
};


}  // namespace quillvarden::yara
