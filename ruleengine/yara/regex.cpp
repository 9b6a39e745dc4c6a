#include "ruleengine/yara/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace quillvarden::yara {
namespace {

constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
// A leading run narrows the search only when it is long and its characters are few:
// "[0-9a-f]{32}" is tried at the runs of 32 hex digits instead of at every digit.
constexpr std::size_t kLeadRunMin = 4;
constexpr std::size_t kLeadSetMax = 96;

// One character of the expression as PCRE2 will read it, and whether it is a plain
// literal (for the prefilter).
struct Unit {
    std::string text;
    bool literal = false;
    char value = 0;
};

class Translator {
public:
    Translator(std::string_view s, bool wide) : s_(s), wide_(wide) {}

    // literal: the longest literal run at the top level; startsMatch: every match
    // begins with it (it is the expression's first run, with no alternation around it).
    std::optional<std::string> run(std::string& why, std::string& literal, bool* startsMatch = nullptr) {
        std::string out;
        std::string run;  // the literal run being collected at the top level
        int depth = 0;
        bool topLevelAlternation = false;
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == '(') {
                if (at_ + 1 < s_.size() && s_[at_ + 1] == '?') return fail(why, "不支持 (? 结构");
                // "(*" is no group of the language: to the regex library it is a verb
                // such as (*COMMIT), which would change how a search goes on.
                if (at_ + 1 < s_.size() && s_[at_ + 1] == '*') return fail(why, "不支持 (* 结构");
                out += "(";
                ++at_;
                ++depth;
                closeRun(run, literal);
                continue;
            }
            if (c == ')') {
                if (depth == 0) return fail(why, "括号不配对");
                --depth;
                out += ")";
                ++at_;
                closeRun(run, literal);
                continue;
            }
            if (c == '|') {
                if (depth == 0) topLevelAlternation = true;
                out += "|";
                ++at_;
                closeRun(run, literal);
                continue;
            }
            if (c == '{' && !isRepeat()) {
                // Not "{n}", "{n,}", "{,m}" or "{n,m}": a literal brace, as the language reads it.
                out += wide_ ? "(?:\\{\\x00)" : "\\{";
                ++at_;
                if (depth == 0) {
                    run.push_back('{');
                    if (wide_) run.push_back('\0');
                } else {
                    closeRun(run, literal);
                }
                continue;
            }
            if (c == '*' || c == '+' || c == '?' || c == '{') {
                const bool afterLead = !leadText_.empty() && out == leadEmitted_;
                std::string quantifier;
                if (!readQuantifier(quantifier, why)) return std::nullopt;
                if (afterLead) leadMin_ = leastRepeat(quantifier);
                // A quantifier that allows zero takes the last literal out of the run: a
                // character, or in a wide expression the character and its zero byte.
                if (c == '*' || c == '?' || quantifier.rfind("{0", 0) == 0) {
                    run.erase(run.size() - std::min<std::size_t>(run.size(), wide_ ? 2 : 1));
                }
                closeRun(run, literal);
                out += quantifier;
                continue;
            }
            if (c == '^' || c == '$') {
                if (wide_) return fail(why, "宽字符正则中不支持锚点");
                out.push_back(c);
                ++at_;
                closeRun(run, literal);
                continue;
            }
            Unit unit;
            if (!readUnit(unit, why)) return std::nullopt;
            // An assertion (\b) is no character a run could be made of.
            const bool lead = out.empty() && depth == 0 && unit.text != "\\b" && unit.text != "\\B";
            out += wide_ ? "(?:" + unit.text + "\\x00)" : unit.text;
            if (lead) {
                leadText_ = unit.text;
                leadEmitted_ = out;
                leadMin_ = 1;
            }
            if (unit.literal && depth == 0) {
                run.push_back(unit.value);
                if (wide_) run.push_back('\0');
            } else {
                closeRun(run, literal);
            }
        }
        if (depth != 0) return fail(why, "括号不配对");
        closeRun(run, literal);
        if (topLevelAlternation) {
            literal.clear();
            leadMin_ = 0;
        }
        if (startsMatch) *startsMatch = !literal.empty() && literal == prefix_;
        return out;
    }

    // The character (or class) every match begins with, and how many times at least
    // it repeats there (0 when matches need not begin with it).
    const std::string& leadText() const { return leadText_; }
    std::size_t leadMin() const { return leadMin_; }

private:
    static std::size_t leastRepeat(const std::string& quantifier) {
        if (quantifier[0] == '*' || quantifier[0] == '?') return 0;
        if (quantifier[0] == '+') return 1;
        std::size_t n = 0;
        for (std::size_t i = 1; i < quantifier.size() && std::isdigit(static_cast<unsigned char>(quantifier[i])); ++i) {
            n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(quantifier[i] - '0'), 1u << 20);
        }
        return n;
    }

    std::optional<std::string> fail(std::string& why, const char* text) {
        why = std::string("正则表达式") + text;
        return std::nullopt;
    }

    void closeRun(std::string& run, std::string& literal) {
        if (atStart_) {
            prefix_ = run;
            atStart_ = false;
        }
        if (run.size() > literal.size()) literal = run;
        run.clear();
    }

    bool isRepeat() const {
        const auto close = s_.find('}', at_);
        if (close == std::string_view::npos || close == at_ + 1) return false;
        bool digit = false;
        int commas = 0;
        for (std::size_t i = at_ + 1; i < close; ++i) {
            if (s_[i] == ',') {
                ++commas;
            } else if (std::isdigit(static_cast<unsigned char>(s_[i]))) {
                digit = true;
            } else {
                return false;
            }
        }
        return digit && commas <= 1;
    }

    bool readQuantifier(std::string& out, std::string& why) {
        const char c = s_[at_];
        if (c != '{') {
            out.push_back(c);
            ++at_;
        } else {
            const auto close = s_.find('}', at_);
            if (close == std::string_view::npos) {
                why = "正则表达式的 { 不完整";
                return false;
            }
            std::string inside(s_.substr(at_ + 1, close - at_ - 1));
            for (char d : inside) {
                if (!std::isdigit(static_cast<unsigned char>(d)) && d != ',') {
                    why = "正则表达式的重复次数无效";
                    return false;
                }
            }
            if (inside.empty() || inside == ",") {
                why = "正则表达式的重复次数无效";
                return false;
            }
            if (inside[0] == ',') inside = "0" + inside;  // "{,n}" means "{0,n}"
            out = "{" + inside + "}";
            at_ = close + 1;
        }
        if (at_ < s_.size() && s_[at_] == '?') {
            out.push_back('?');
            ++at_;
        }
        return true;
    }

    bool readUnit(Unit& unit, std::string& why) {
        const char c = s_[at_];
        if (c == '[') return readClass(unit, why);
        if (c == '.') {
            unit.text = ".";
            ++at_;
            return true;
        }
        if (c != '\\') {
            unit.text = escapeLiteral(c);
            unit.literal = true;
            unit.value = c;
            ++at_;
            return true;
        }
        if (at_ + 1 >= s_.size()) {
            why = "正则表达式以反斜杠结尾";
            return false;
        }
        const char e = s_[at_ + 1];
        at_ += 2;
        switch (e) {
            case 'w': case 'W': case 's': case 'S': case 'd': case 'D':
                unit.text = std::string("\\") + e;
                return true;
            case 'b': case 'B':
                if (wide_) {
                    why = "宽字符正则中不支持 \\b";
                    return false;
                }
                unit.text = std::string("\\") + e;
                return true;
            case 'n': return literalUnit(unit, '\n');
            case 'r': return literalUnit(unit, '\r');
            case 't': return literalUnit(unit, '\t');
            case 'f': return literalUnit(unit, '\f');
            case 'a': return literalUnit(unit, '\a');
            case 'x': {
                if (at_ + 1 >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_])) ||
                    !std::isxdigit(static_cast<unsigned char>(s_[at_ + 1]))) {
                    why = "正则表达式的 \\x 转义无效";
                    return false;
                }
                const int value = std::stoi(std::string(s_.substr(at_, 2)), nullptr, 16);
                at_ += 2;
                return literalUnit(unit, static_cast<char>(value));
            }
            default:
                if (std::isalnum(static_cast<unsigned char>(e))) {
                    why = std::string("正则表达式中不支持 \\") + e;
                    return false;
                }
                return literalUnit(unit, e);
        }
    }

    bool literalUnit(Unit& unit, char value) {
        unit.text = escapeLiteral(value);
        unit.literal = true;
        unit.value = value;
        return true;
    }

    static std::string escapeLiteral(char c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(c));
        return std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(buffer);
    }

    bool readClass(Unit& unit, std::string& why) {
        std::string text = "[";
        ++at_;
        if (at_ < s_.size() && s_[at_] == '^') {
            text.push_back('^');
            ++at_;
        }
        bool first = true;
        for (;;) {
            if (at_ >= s_.size()) {
                why = "正则表达式的 [ 不完整";
                return false;
            }
            const char c = s_[at_];
            if (c == ']' && !first) {
                text.push_back(']');
                ++at_;
                break;
            }
            first = false;
            if (c == '[' && at_ + 1 < s_.size() && s_[at_ + 1] == ':') {
                why = "正则表达式中不支持 [: :] 字符类";
                return false;
            }
            if (c == '\\') {
                if (at_ + 1 >= s_.size()) {
                    why = "正则表达式以反斜杠结尾";
                    return false;
                }
                const char e = s_[at_ + 1];
                if (e == 'x') {
                    if (at_ + 3 >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_ + 2])) ||
                        !std::isxdigit(static_cast<unsigned char>(s_[at_ + 3]))) {
                        why = "正则表达式的 \\x 转义无效";
                        return false;
                    }
                    text += std::string(s_.substr(at_, 4));
                    at_ += 4;
                    continue;
                }
                if (std::isalnum(static_cast<unsigned char>(e)) && std::string("wWsSdDnrtfa").find(e) == std::string::npos) {
                    why = std::string("正则表达式中不支持 \\") + e;
                    return false;
                }
                text.push_back('\\');
                text.push_back(e);
                at_ += 2;
                continue;
            }
            if (c == ']') {
                text += "\\]";
            } else {
                text.push_back(c);
            }
            ++at_;
        }
        unit.text = text;
        return true;
    }

    std::string_view s_;
    bool wide_;
    std::size_t at_ = 0;
    bool atStart_ = true;  // no run closed yet: the next one to close begins the expression
    std::string prefix_;
    std::string leadText_, leadEmitted_;
    std::size_t leadMin_ = 0;
};

}  // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    // Machine code is made on first use: most expressions of a large rule set never
    // run, their atom never being found.
    std::once_flag jitted;
    void ensureJit() {
        std::call_once(jitted, [this] { pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); });
    }
    // The same expression anchored when compiled, for tries at given places: anchoring
    // at match time is not for machine code, and the interpreter has other limits.
    std::string pattern;
    std::uint32_t flags = 0;
    bool matchesEmpty = false;  // an empty match is never reported, but may be preferred
    pcre2_code* anchored = nullptr;
    std::once_flag anchoredMade;
    pcre2_code* anchoredCode() {
        std::call_once(anchoredMade, [this] {
            int error = 0;
            PCRE2_SIZE offset = 0;
            anchored = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     flags | PCRE2_ANCHORED, &error, &offset, nullptr);
            if (anchored) pcre2_jit_compile(anchored, PCRE2_JIT_COMPLETE);
        });
        return anchored;
    }
    ~Impl() {
        if (anchored) pcre2_code_free(anchored);
        if (code) pcre2_code_free(code);
    }
};

Regex::Regex() : impl_(std::make_unique<Impl>()) {}
Regex::~Regex() = default;

std::optional<std::string> translateRegex(std::string_view source, bool wide, std::string& why) {
    std::string literal;
    return Translator(source, wide).run(why, literal);
}

std::shared_ptr<const Regex> Regex::compile(std::string_view source, Options options, std::string& why) {
    std::string literal;
    bool startsMatch = false;
    Translator translator(source, options.wide);
    const auto translated = translator.run(why, literal, &startsMatch);
    if (!translated) return nullptr;
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::uint32_t flags = PCRE2_DOLLAR_ENDONLY;
    if (options.nocase) flags |= PCRE2_CASELESS;
    if (options.dotAll) flags |= PCRE2_DOTALL;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(), flags,
                                     &error, &offset, nullptr);
    if (!code) {
        why = "正则表达式无法编译";
        return nullptr;
    }
    std::shared_ptr<Regex> regex(new Regex());
    regex->impl_->code = code;
    regex->impl_->pattern = *translated;
    regex->impl_->flags = flags;
    regex->literal_ = literal.size() >= 2 ? literal : std::string();
    regex->literalStartsMatch_ = !regex->literal_.empty() && startsMatch;
    regex->wide_ = options.wide;
    std::int32_t matchesEmpty = 0;
    pcre2_pattern_info(code, PCRE2_INFO_MATCHEMPTY, &matchesEmpty);
    regex->impl_->matchesEmpty = matchesEmpty != 0;
    if (translator.leadMin() >= kLeadRunMin) {
        // Which bytes the leading character or class takes, asked of the library itself
        // with the expression's own options.
        pcre2_code* lead = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translator.leadText().data()),
                                         translator.leadText().size(), (flags & ~PCRE2_DOLLAR_ENDONLY) | PCRE2_ANCHORED,
                                         &error, &offset, nullptr);
        if (lead != nullptr) {
            pcre2_match_data* data = pcre2_match_data_create_from_pattern(lead, nullptr);
            std::size_t members = 0;
            for (int b = 0; b < 256; ++b) {
                const auto byte = static_cast<std::uint8_t>(b);
                regex->leadSet_[byte] = pcre2_match(lead, &byte, 1, 0, 0, data, nullptr) >= 0;
                members += regex->leadSet_[byte] ? 1 : 0;
            }
            pcre2_match_data_free(data);
            pcre2_code_free(lead);
            if (members <= kLeadSetMax) regex->leadMin_ = translator.leadMin();
        }
    }
    return regex;
}

namespace {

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

}  // namespace

bool Regex::findAll(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                    const std::function<bool(std::size_t, std::size_t)>& found) const {
    if (leadMin_ > 0 && impl_->anchoredCode() != nullptr) return findInRuns(data, size, from, to, found);
    if (impl_->matchesEmpty && impl_->anchoredCode() != nullptr) return findNonEmpty(data, size, from, to, found);
    impl_->ensureJit();
    const MatchRun run(impl_->code);
    pcre2_match_data* match = run.match();
    pcre2_match_context* context = run.context();
    bool complete = true;
    std::size_t at = from;
    while (at < to && at <= size) {
        const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(data), size, at, 0, match, context);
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
    impl_->ensureJit();
    const MatchRun run(impl_->code);
    pcre2_code* anchored = impl_->anchoredCode();
    const MatchRun preferred(anchored);
    bool complete = true;
    std::size_t at = from;
    while (at < to && at <= size) {
        const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(data), size, at, PCRE2_NOTEMPTY,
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

bool Regex::findAt(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& starts,
                   const std::function<bool(std::size_t, std::size_t)>& found) const {
    pcre2_code* code = impl_->anchoredCode();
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
    impl_->ensureJit();
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match, nullptr);
    pcre2_match_data_free(match);
    return rc >= 0;
}

}  // namespace quillvarden::yara
