#include "ruleengine/yara/string_matches.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/ascii_text.h"

namespace quillvarden::yara {
namespace {

// Places of a regular expression's atom tried at once.
constexpr std::size_t kStartsPerTry = 1u << 16;

bool isAlnum(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A text string of at most four bytes in every form is its own atom to the reference,
// which checks each form's hit on its own: there a form that fails fullword leaves the
// offset to another form. Otherwise only the form chosen at an offset is held to it.
bool fullwordPerForm(const CompiledString& s) {
    return s.kind == StringDef::Kind::Text && s.fullword &&
           std::all_of(s.literals.begin(), s.literals.end(), [](const Literal& l) { return l.bytes.size() <= 4; });
}

// The literal's bytes are there (the caller made sure they fit).
bool literalAt(const Literal& literal, const std::uint8_t* here) {
    if (!literal.nocase) return std::memcmp(here, literal.bytes.data(), literal.bytes.size()) == 0;
    for (std::size_t i = 0; i < literal.bytes.size(); ++i) {
        if (toLowerAscii(static_cast<char>(here[i])) != toLowerAscii(literal.bytes[i])) return false;
    }
    return true;
}

}  // namespace

StringMatcher::StringMatcher(const YaraRuleSet& set, const std::uint8_t* data, std::size_t size)
    : data_(data), size_(size), hits_(set.automaton_.get(), set.keys_, data, size) {}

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

void StringMatcher::collect(const CompiledString& s, bool firstOnly, std::vector<Found>& found) const {
    bool done = false;
    // Matches of the form being collected: one past the cap tells there were more.
    std::size_t ofForm = 0;
    const auto add = [&](std::size_t start, std::size_t length, int rank = 0, bool wide = false) {
        found.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), rank, wide});
        done = firstOnly;
        ++ofForm;
    };
    const auto formDone = [&] { return done || ofForm > kMaxMatchesPerString; };
    switch (s.kind) {
        case StringDef::Kind::Text: {
            const bool perForm = fullwordPerForm(s);
            for (std::size_t f = 0; f < s.literals.size() && !done; ++f) {
                const Literal& literal = s.literals[f];
                const std::size_t length = literal.bytes.size();
                ofForm = 0;
                hits_.forEachHit(s.literalKeys[f], [&](std::size_t hit) {
                    if (hit < literal.atomOffset) return true;
                    const std::size_t at = hit - literal.atomOffset;
                    if (length > size_ - at || !literalAt(literal, data_ + at)) return true;
                    if (perForm && !fullwordAt(at, length, literal.wide)) return true;
                    add(at, length, literal.rank, literal.wide);
                    return !formDone();
                });
            }
            break;
        }
        case StringDef::Kind::Hex: {
            const HexPattern& hex = *s.hex;
            HexPattern::Memo memo;
            // Each start from which the atom (at position at) lies at a possible
            // distance, once, in ascending order.
            std::size_t next = 0;  // starts below this were tried
            const auto fromAtom = [&](std::size_t at, std::size_t offset, std::size_t span) {
                if (at < offset) return true;
                const std::size_t last = at - offset;
                for (std::size_t start = std::max(next, last >= span ? last - span : 0); start <= last && !formDone();
                     ++start) {
                    if (auto length = hex.matchAt(data_, size_, start, &memo)) add(start, *length);
                }
                next = std::max(next, last + 1);
                return !formDone();
            };
            if (s.atomKey != SIZE_MAX) {
                hits_.forEachHit(s.atomKey, [&](std::size_t at) { return fromAtom(at, hex.atomOffset(), hex.atomSpan()); });
            } else if (!hex.anchor().empty()) {
                // Too common a run for the automaton: found here, only for this pattern.
                const std::string_view content(reinterpret_cast<const char*>(data_), size_);
                for (std::size_t at = content.find(hex.anchor()); at != std::string_view::npos;
                     at = content.find(hex.anchor(), at + 1)) {
                    if (!fromAtom(at, hex.anchorOffset(), hex.anchorSpan())) break;
                }
            } else {
                for (std::size_t start = 0; start < size_ && !formDone(); ++start) {
                    if (auto length = hex.matchAt(data_, size_, start, &memo)) add(start, *length);
                }
            }
            break;
        }
        case StringDef::Kind::Regex: {
            for (const bool wide : {false, true}) {
                const Regex* regex = wide ? s.wideRegex.get() : s.regex.get();
                if (regex == nullptr || done) continue;
                const std::size_t atomKey = wide && s.regex ? s.wideAtomKey : s.atomKey;
                // Every match of the form holds its atom.
                if (atomKey != SIZE_MAX && !hits_.found(atomKey)) continue;
                ofForm = 0;
                const auto found = [&](std::size_t start, std::size_t length) {
                    add(start, length, wide ? 1 : 0, wide);
                    return !formDone();
                };
                if (atomKey != SIZE_MAX && regex->literalStartsMatch() && regex->triesAtPlaces()) {
                    // Matches begin where the atom (the whole literal) was found: tried there
                    // only, not searched for through the whole content; a few places at a
                    // time, as an atom can be found millions of times.
                    std::vector<std::size_t> starts;
                    const auto tryStarts = [&] {
                        regex->findAt(data_, size_, starts, found);
                        starts.clear();
                        return !formDone();
                    };
                    hits_.forEachHit(atomKey, [&](std::size_t at) {
                        starts.push_back(at);
                        return starts.size() < kStartsPerTry || tryStarts();
                    });
                    if (!starts.empty() && !formDone()) tryStarts();
                } else {
                    regex->findAll(data_, size_, 0, size_, found);
                }
            }
            break;
        }
    }
}

bool StringMatcher::before(const Found& a, const Found& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.length > b.length;
}

std::vector<StringMatch> StringMatcher::find(const CompiledString& s, bool* capped) const {
    std::vector<Found> found;
    collect(s, false, found);
    bool cut = false;
    // Only the form chosen at an offset is held to fullword (unless each form was held
    // to it already); another form at the same offset does not stand in for it. One
    // form's matches come in order already.
    if (!std::is_sorted(found.begin(), found.end(), before)) std::sort(found.begin(), found.end(), before);
    const bool chosenHeldToFullword = s.fullword && !fullwordPerForm(s);
    std::vector<StringMatch> matches;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0 && found[i].offset == found[i - 1].offset) continue;
        if (chosenHeldToFullword && !fullwordAt(found[i].offset, found[i].length, found[i].wide)) continue;
        if (matches.size() == kMaxMatchesPerString) {
            cut = true;
            break;
        }
        matches.push_back({found[i].offset, found[i].length});
    }
    // Each form was collected to one past the cap: the first kMaxMatchesPerString
    // offsets of all forms together are among those collected.
    if (capped != nullptr) *capped = cut;
    return matches;
}

bool StringMatcher::matchesAt(const CompiledString& s, std::int64_t offset) const {
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= size_) return false;
    const auto at = static_cast<std::size_t>(offset);
    if (s.kind == StringDef::Kind::Hex) {
        HexPattern::Memo memo;
        return s.hex->matchAt(data_, size_, at, &memo).has_value();
    }
    // The forms that match here, and the one chosen among them as find chooses.
    const bool perForm = fullwordPerForm(s);
    std::optional<Found> chosen;
    const auto consider = [&](std::size_t length, int rank, bool wide) {
        const Found f{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(length), rank, wide};
        if (!chosen || before(f, *chosen)) chosen = f;
    };
    if (s.kind == StringDef::Kind::Text) {
        for (const Literal& literal : s.literals) {
            const std::size_t length = literal.bytes.size();
            if (length > size_ - at || !literalAt(literal, data_ + at)) continue;
            if (perForm && !fullwordAt(at, length, literal.wide)) continue;
            consider(length, literal.rank, literal.wide);
        }
    } else {
        for (const bool wide : {false, true}) {
            const Regex* regex = wide ? s.wideRegex.get() : s.regex.get();
            if (regex == nullptr) continue;
            if (auto length = regex->matchAt(data_, size_, at)) consider(*length, wide ? 1 : 0, wide);
        }
    }
    if (!chosen) return false;
    return !s.fullword || perForm || fullwordAt(at, chosen->length, chosen->wide);
}

bool StringMatcher::exists(const CompiledString& s) const {
    // Where only the form chosen at an offset is held to fullword, one form's match
    // does not settle it.
    if (s.fullword && !fullwordPerForm(s)) return !find(s).empty();
    std::vector<Found> found;
    collect(s, true, found);
    return !found.empty();
}

}  // namespace quillvarden::yara
