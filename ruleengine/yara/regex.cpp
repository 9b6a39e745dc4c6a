#include "ruleengine/yara/regex.h"

#include <algorithm>

#include "ruleengine/yara/pcre2_pattern.h"
#include "ruleengine/yara/regex_translation.h"

namespace quillvarden::yara {
namespace {

// A leading run narrows the search only when it is long and its characters are few:
// "[0-9a-f]{32}" is tried at the runs of 32 hex digits instead of at every digit.
constexpr std::size_t kLeadRunMin = 4;
constexpr std::size_t kLeadSetMax = 96;

}  // namespace

Regex::Regex() = default;
Regex::~Regex() = default;

std::shared_ptr<const Regex> Regex::compile(std::string_view source, Options options, std::string& why) {
    const std::optional<TranslatedRegex> translated = translateRegexFully(source, options.wide, why);
    if (!translated) return nullptr;
    std::uint32_t flags = PCRE2_DOLLAR_ENDONLY;
    if (options.nocase) flags |= PCRE2_CASELESS;
    if (options.dotAll) flags |= PCRE2_DOTALL;
    std::unique_ptr<Pcre2Pattern> pattern = Pcre2Pattern::compile(translated->pattern, flags);
    if (!pattern) {
        why = "正则表达式无法编译";
        return nullptr;
    }
    std::shared_ptr<Regex> regex(new Regex());
    regex->pattern_ = std::move(pattern);
    regex->literal_ = translated->literal.size() >= 2 ? translated->literal : std::string();
    regex->literalStartsMatch_ = !regex->literal_.empty() && translated->literalStartsMatch;
    regex->wide_ = options.wide;
    if (translated->leadMin >= kLeadRunMin) {
        // Which bytes the leading character or class takes, asked of the library itself
        // with the expression's own options.
        const std::unique_ptr<Pcre2Pattern> lead =
            Pcre2Pattern::compile(translated->leadText, (flags & ~PCRE2_DOLLAR_ENDONLY) | PCRE2_ANCHORED);
        if (lead != nullptr) {
            pcre2_code* code = lead->interpreted();
            pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
            std::size_t members = 0;
            for (int b = 0; b < 256; ++b) {
                const auto byte = static_cast<std::uint8_t>(b);
                regex->leadSet_[byte] = pcre2_match(code, &byte, 1, 0, 0, data, nullptr) >= 0;
                members += regex->leadSet_[byte] ? 1 : 0;
            }
            pcre2_match_data_free(data);
            if (members <= kLeadSetMax) regex->leadMin_ = translated->leadMin;
        }
    }
    return regex;
}

bool Regex::findAll(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                    const std::function<bool(std::size_t, std::size_t)>& found) const {
    if (leadMin_ > 0 && pattern_->anchored() != nullptr) return findInRuns(data, size, from, to, found);
    if (pattern_->matchesEmpty() && pattern_->anchored() != nullptr) return findNonEmpty(data, size, from, to, found);
    pcre2_code* code = pattern_->jitted();
    const MatchRun run(code);
    pcre2_match_data* match = run.match();
    pcre2_match_context* context = run.context();
    bool complete = true;
    std::size_t at = from;
    while (at < to && at <= size) {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(data), size, at, 0, match, context);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            complete = false;
            break;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
        const std::size_t start = ovector[0];
        const std::size_t end = ovector[1];
        if (start >= to) break;
        if (end > start && !found(start, end - start)) break;
        at = start + 1;
    }
    return complete;
}

bool Regex::findInRuns(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                       const std::function<bool(std::size_t, std::size_t)>& found) const {
    // The starts that begin a long enough run, each tried where it is. A window is
    // looked at from its far end: a character outside the set there rules out every
    // start up to it, so most of the content is stepped over a run's length at a time.
    // The narrow form tries each run's starts as it finds the run (in order, and a
    // search that wants one match ends there); the wide form's two alignments are
    // gathered and put in order first.
    to = std::min(to, size);
    const std::size_t step = wide_ ? 2 : 1;
    const std::size_t reach = (leadMin_ - 1) * step;  // from a run's first character to its last
    const auto member = [&](std::size_t i) {
        return leadSet_[data[i]] && (!wide_ || (i + 1 < size && data[i + 1] == 0));
    };
    bool complete = true, stopped = false;
    const auto relay = [&](std::size_t start, std::size_t length) {
        stopped = !found(start, length);
        return !stopped;
    };
    std::vector<std::size_t> starts;
    for (std::size_t phase = 0; phase < step && !stopped; ++phase) {
        std::size_t s = from + phase;
        while (s < to && s + reach < size && !stopped) {
            const std::size_t last = s + reach;
            if (!member(last)) {
                s = last + step;
                continue;
            }
            std::size_t k = last;
            while (k > s && member(k - step)) k -= step;
            if (k > s) {
                s = k;  // k - step is outside the set: no start before k
                continue;
            }
            std::size_t end = last + step;  // the run goes on to here
            while (end < size && member(end)) end += step;
            for (std::size_t t = s; t + reach < end && t < to; t += step) starts.push_back(t);
            if (!wide_) {
                complete = findAt(data, size, starts, relay) && complete;
                starts.clear();
            }
            s = end + step;
        }
    }
    if (wide_ && !stopped) {
        std::sort(starts.begin(), starts.end());
        complete = findAt(data, size, starts, relay) && complete;
    }
    return complete;
}

bool Regex::findNonEmpty(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                         const std::function<bool(std::size_t, std::size_t)>& found) const {
    // An expression that can match nothing matches so at every place; only the places
    // where it can match something are worth asking what it prefers there.
    pcre2_code* code = pattern_->jitted();
    const MatchRun run(code);
    pcre2_code* anchored = pattern_->anchored();
    const MatchRun preferred(anchored);
    bool complete = true;
    std::size_t at = from;
    while (at < to && at <= size) {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(data), size, at, PCRE2_NOTEMPTY,
                                   run.match(), run.context());
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            complete = false;
            break;
        }
        const std::size_t start = pcre2_get_ovector_pointer(run.match())[0];
        if (start >= to) break;
        const int own = pcre2_match(anchored, reinterpret_cast<PCRE2_SPTR>(data), size, start, 0, preferred.match(),
                                    preferred.context());
        if (own >= 0) {
            const std::size_t end = pcre2_get_ovector_pointer(preferred.match())[1];
            if (end > start && !found(start, end - start)) break;
        } else if (own != PCRE2_ERROR_NOMATCH) {
            complete = false;
        }
        at = start + 1;
    }
    return complete;
}

bool Regex::triesAtPlaces() const { return pattern_->anchored() != nullptr; }

bool Regex::findAt(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& starts,
                   const std::function<bool(std::size_t, std::size_t)>& found) const {
    pcre2_code* code = pattern_->anchored();
    if (code == nullptr) return findAll(data, size, 0, size, found);
    const MatchRun run(code);
    bool complete = true;
    for (const std::size_t start : starts) {
        if (start > size) break;
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(data), size, start, 0, run.match(),
                                   run.context());
        if (rc == PCRE2_ERROR_NOMATCH) continue;
        // A try that ran out of steps says nothing of the others.
        if (rc < 0) {
            complete = false;
            continue;
        }
        const PCRE2_SIZE end = pcre2_get_ovector_pointer(run.match())[1];
        if (end > start && !found(start, end - start)) break;
    }
    return complete;
}

std::optional<std::size_t> Regex::matchAt(const std::uint8_t* data, std::size_t size, std::size_t start) const {
    std::optional<std::size_t> length;
    findAt(data, size, {start}, [&](std::size_t at, std::size_t n) {
        if (at != start) return true;
        length = n;
        return false;
    });
    return length;
}

bool Regex::search(std::string_view text) const {
    pcre2_code* code = pattern_->jitted();
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match, nullptr);
    pcre2_match_data_free(match);
    return rc >= 0;
}

}  // namespace quillvarden::yara
