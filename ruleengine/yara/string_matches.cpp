#include "ruleengine/yara/string_matches.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/ascii_text.h"

namespace quillvarden::yara {
namespace {

// Hits kept per file before further hits of a key are looked up again on demand:
// bounds the memory a file full of one atom can cost.
constexpr std::size_t kMaxKeptHits = 1u << 22;

bool isAlnum(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

StringMatcher::StringMatcher(const YaraRuleSet& set, const std::uint8_t* data, std::size_t size)
    : set_(set), data_(data), size_(size) {
    if (!set_.automaton_ || size_ == 0) return;
    const std::string_view text(reinterpret_cast<const char*>(data_), size_);
    set_.automaton_->scan(text, [&](std::size_t key, std::size_t start) {
        if (hits_.size() < kMaxKeptHits) {
            hits_.emplace_back(static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(start));
        } else {
            overflowKeys_.push_back(static_cast<std::uint32_t>(key));
        }
        return true;
    });
    std::sort(hits_.begin(), hits_.end());
    std::sort(overflowKeys_.begin(), overflowKeys_.end());
    overflowKeys_.erase(std::unique(overflowKeys_.begin(), overflowKeys_.end()), overflowKeys_.end());
}

bool StringMatcher::keyHit(std::size_t key) const {
    const auto k = static_cast<std::uint32_t>(key);
    const auto at = std::lower_bound(hits_.begin(), hits_.end(), std::make_pair(k, std::uint32_t{0}));
    return (at != hits_.end() && at->first == k) || std::binary_search(overflowKeys_.begin(), overflowKeys_.end(), k);
}

template <typename Visit>
void StringMatcher::forEachHit(std::size_t key, Visit visit) const {
    const auto k = static_cast<std::uint32_t>(key);
    if (std::binary_search(overflowKeys_.begin(), overflowKeys_.end(), k)) {
        // Too many to have kept: every occurrence, found again (case folded, as the
        // automaton compares).
        const std::string& bytes = set_.keys_[key];
        if (bytes.size() > size_) return;
        for (std::size_t at = 0; at + bytes.size() <= size_; ++at) {
            std::size_t i = 0;
            while (i < bytes.size() && toLowerAscii(static_cast<char>(data_[at + i])) == bytes[i]) ++i;
            if (i == bytes.size()) visit(at);
        }
        return;
    }
    auto at = std::lower_bound(hits_.begin(), hits_.end(), std::make_pair(k, std::uint32_t{0}));
    for (; at != hits_.end() && at->first == k; ++at) visit(at->second);
}

bool StringMatcher::fullwordAt(std::size_t start, std::size_t length, bool wide) const {
    const std::uint8_t* d = data_;
    const std::size_t end = start + length;
    if (wide) {
        if (start >= 2 && isAlnum(d[start - 2]) && d[start - 1] == 0) return false;
        if (end + 1 < size_ && isAlnum(d[end]) && d[end + 1] == 0) return false;
        return true;
    }
    if (start >= 1 && isAlnum(d[start - 1])) return false;
    if (end < size_ && isAlnum(d[end])) return false;
    return true;
}

std::vector<StringMatch> StringMatcher::find(const CompiledString& s) const {
    // Every form's matches first; the form that counts at an offset is chosen below.
    struct Found {
        std::uint32_t offset, length;
        int rank;
        bool wide;
    };
    std::vector<Found> found;
    bool fullwordPerForm = false;
    const auto add = [&](std::size_t start, std::size_t length, int rank = 0, bool wide = false) {
        found.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), rank, wide});
    };
    switch (s.kind) {
        case StringDef::Kind::Text:
            // A string of at most four bytes in every form is its own atom to the
            // reference, which checks each form's hit on its own: there a form that
            // fails fullword leaves the offset to another form.
            fullwordPerForm = s.fullword && std::all_of(s.literals.begin(), s.literals.end(),
                                                        [](const Literal& l) { return l.bytes.size() <= 4; });
            for (std::size_t f = 0; f < s.literals.size(); ++f) {
                const Literal& literal = s.literals[f];
                const std::size_t length = literal.bytes.size();
                forEachHit(s.literalKeys[f], [&](std::size_t hit) {
                    if (hit < literal.atomOffset) return;
                    const std::size_t at = hit - literal.atomOffset;
                    if (length > size_ - at) return;
                    const std::uint8_t* here = data_ + at;
                    if (literal.nocase) {
                        for (std::size_t i = 0; i < length; ++i) {
                            if (toLowerAscii(static_cast<char>(here[i])) != toLowerAscii(literal.bytes[i])) return;
                        }
                    } else if (std::memcmp(here, literal.bytes.data(), length) != 0) {
                        return;
                    }
                    if (fullwordPerForm && !fullwordAt(at, length, literal.wide)) return;
                    add(at, length, literal.rank, literal.wide);
                });
            }
            break;
        case StringDef::Kind::Hex: {
            HexPattern::Memo memo;
            const auto tryAt = [&](std::size_t start) {
                if (auto length = s.hex->matchAt(data_, size_, start, &memo)) add(start, *length);
            };
            if (s.atomKey != SIZE_MAX) {
                // Each start from which the atom lies at a possible distance, once.
                const std::size_t offset = s.hex->atomOffset();
                const std::size_t span = s.hex->atomSpan();
                std::size_t next = 0;  // starts below this were tried
                forEachHit(s.atomKey, [&](std::size_t at) {
                    if (at < offset) return;
                    const std::size_t last = at - offset;
                    for (std::size_t start = std::max(next, last >= span ? last - span : 0); start <= last; ++start) {
                        tryAt(start);
                    }
                    next = std::max(next, last + 1);
                });
            } else {
                for (std::size_t start = 0; start < size_; ++start) tryAt(start);
            }
            break;
        }
        case StringDef::Kind::Regex: {
            if (s.atomKey != SIZE_MAX && !keyHit(s.atomKey)) break;
            for (const bool wide : {false, true}) {
                const Regex* regex = wide ? s.wideRegex.get() : s.regex.get();
                if (regex == nullptr) continue;
                const auto found = [&](std::size_t start, std::size_t length) {
                    add(start, length, wide ? 1 : 0, wide);
                    return true;
                };
                if (s.atomKey != SIZE_MAX && regex->literalStartsMatch()) {
                    // Matches begin where the atom (the whole literal) was found: tried there
                    // only, not searched for through the whole content.
                    std::vector<std::size_t> starts;
                    forEachHit(s.atomKey, [&](std::size_t at) { starts.push_back(at); });
                    regex->findAt(data_, size_, starts, found);
                } else {
                    regex->findAll(data_, size_, 0, size_, found);
                }
            }
            break;
        }
    }
    // One match per offset: the form the reference would try first (ascii before
    // wide), else the longest. Only that one is held to fullword (unless each form
    // was held to it already); another form at the same offset does not stand in for it.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.length > b.length;
    });
    std::vector<StringMatch> matches;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0 && found[i].offset == found[i - 1].offset) continue;
        if (s.fullword && !fullwordPerForm && !fullwordAt(found[i].offset, found[i].length, found[i].wide)) continue;
        matches.push_back({found[i].offset, found[i].length});
    }
    return matches;
}

}  // namespace quillvarden::yara
