/*
 * Builds every byte form in which a text string is looked for. It starts from an ascii copy, a
 * wide copy or both. It then expands them into base64 encodings (plain or widened), into one form
 * per xor key, or keeps the copies as they are with nocase. base64Forms encodes the text at each
 * of the three alignments and trims the characters that the neighbouring bytes decide. Duplicate
 * forms are dropped, keeping the first, so each surviving form keeps the rank it was pushed with.
 */
#include <set>
#include <string_view>
#include <tuple>

#include "ruleengine/yara/rule_set.h"

namespace quillvarden::yara {
namespace {

constexpr const char* kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string widen(const std::string& text) {
    std::string wide;
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return wide;
}

// Standard padded encoding, three bytes to four characters. For 4 bytes, one full group gives 4
// characters and the single byte left gives 2 more plus "==", 8 in all.
std::string encode(const std::string& bytes, const std::string& alphabet) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out += "=";
    }
    return out;
}

// The three encodings of the text at the three alignments a 3-byte group can give it,
// without the characters that depend on the bytes around it.
std::vector<std::string> base64Forms(const std::string& text, const std::string& alphabet) {
    std::vector<std::string> forms;
    for (int offset = 0; offset < 3; ++offset) {
        const std::string encoded = encode(std::string(offset, '\0') + text, alphabet);
        // Characters that mix in the zero padding bytes depend on the real bytes before the text.
        // Offset 1 spoils the first 2 characters and offset 2 the first 3.
        const std::size_t lead = offset == 0 ? 0 : offset == 1 ? 2 : 3;
        const std::size_t total = offset + text.size();
        // Drops the padding and the one character that the byte after the text completes. For
        // "abcd" at offset 0 the total is 4 and the encoding has 8 characters; 3 are dropped,
        // leaving 5.
        const std::size_t trail = total % 3 == 1 ? 3 : total % 3 == 2 ? 2 : 0;
        // Too short to keep a fixed character at this alignment. One byte at offset 1 encodes to 4
        // characters, with lead 2 and trail 2, so it gives no form.
        if (encoded.size() <= lead + trail) continue;
        forms.push_back(encoded.substr(lead, encoded.size() - lead - trail));
    }
    return forms;
}

}  // namespace

std::vector<Literal> textForms(const StringDef& def) {
    std::vector<std::pair<std::string, bool>> bases;  // (bytes, wide)
    // Ascii is the default: it applies when neither modifier is given, or when ascii is named
    // alongside wide.
    const bool ascii = def.ascii || !def.wide;
    if (ascii) bases.push_back({def.value, false});
    if (def.wide) bases.push_back({widen(def.value), true});

    std::vector<Literal> forms;
    if (def.base64 || def.base64wide) {
        // An empty custom alphabet means the standard one.
        const std::string alphabet = def.base64Alphabet.empty() ? kStandardAlphabet : def.base64Alphabet;
        for (const auto& [bytes, wide] : bases) {
            for (const std::string& form : base64Forms(bytes, alphabet)) {
                // Base64 forms are never nocase and all have rank 0. The base64wide form widens
                // the encoded text, not the input.
                if (def.base64) forms.push_back({form, false, false, 0, 0});
                if (def.base64wide) forms.push_back({widen(form), false, true, 0, 0});
            }
        }
    } else if (def.xorKeys) {
        for (const auto& [bytes, wide] : bases) {
            for (int key = def.xorMin; key <= def.xorMax; ++key) {
                std::string x = bytes;
                for (char& c : x) c = static_cast<char>(c ^ key);
                // One form per key over the inclusive range, ranked as the Literal comment orders
                // them. Key 0 gets 0 for ascii and 1 for wide; other keys get 2 for wide and 3 for
                // ascii.
                forms.push_back({x, false, wide, 0, key == 0 ? (wide ? 1 : 0) : (wide ? 2 : 3)});
            }
        }
    } else {
        for (const auto& [bytes, wide] : bases) forms.push_back({bytes, def.nocase, wide, 0, wide ? 1 : 0});
    }
    // The same bytes twice (an xor key that changes nothing twice) are one form, the
    // first. An xor string has up to 512 forms, so they are looked up, not compared pairwise.
    std::vector<Literal> unique;
    // The views point into the bytes of forms, which is not changed while the set is in use.
    std::set<std::tuple<std::string_view, bool, bool>> seen;
    unique.reserve(forms.size());
    for (const Literal& form : forms) {
        // An empty form, as an empty value gives, is never looked for.
        if (form.bytes.empty() || !seen.insert({form.bytes, form.nocase, form.wide}).second) continue;
        unique.push_back(form);
    }
    return unique;
}

}  // namespace quillvarden::yara
