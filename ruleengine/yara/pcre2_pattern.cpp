/*
 * Owns one compiled PCRE2 expression. compile returns null on any compile error, and the
 * constructor asks the library once whether the expression can match empty. jitted and anchored do
 * their work under call_once, so concurrent callers share one result. anchored compiles a second
 * copy with PCRE2_ANCHORED, gives it machine code, and may remain null. The destructor frees both
 * copies.
 */
#include "ruleengine/yara/pcre2_pattern.h"

#include <memory>

namespace quillvarden::yara {

std::unique_ptr<Pcre2Pattern> Pcre2Pattern::compile(const std::string& pattern, std::uint32_t flags) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
    if (code == nullptr) return nullptr;
    return std::unique_ptr<Pcre2Pattern>(new Pcre2Pattern(code, pattern, flags));
}

Pcre2Pattern::Pcre2Pattern(pcre2_code* code, std::string pattern, std::uint32_t flags)
    : code_(code), pattern_(std::move(pattern)), flags_(flags) {
    std::int32_t matchesEmpty = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_MATCHEMPTY, &matchesEmpty);
    matchesEmpty_ = matchesEmpty != 0;
}

Pcre2Pattern::~Pcre2Pattern() {
    if (anchored_) pcre2_code_free(anchored_);
    pcre2_code_free(code_);
}

pcre2_code* Pcre2Pattern::jitted() {
    // The JIT result is not checked. If machine code cannot be made, pcre2_match runs the
    // interpreter on the same code.
    std::call_once(jitted_, [this] { pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE); });
    return code_;
}

pcre2_code* Pcre2Pattern::anchored() {
    std::call_once(anchoredMade_, [this] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        anchored_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                  flags_ | PCRE2_ANCHORED, &error, &offset, nullptr);
        if (anchored_) pcre2_jit_compile(anchored_, PCRE2_JIT_COMPLETE);
    });
    return anchored_;
}

}  // namespace quillvarden::yara
