#include "ruleengine/yara/atoms.h"

#include <cstdint>

namespace quillvarden::yara {
namespace {

int byteQuality(std::uint8_t b) {
    if (b == 0x00 || b == 0xff) return 1;
    if (b == 0x20 || b == 0x90 || b == 0xcc) return 2;
    // Letters, and the punctuation of text, paths and addresses, which are as common:
    // "p://" of "stratum+tcp://" would be found in every "http://" of a text file.
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return 3;
    if (b == '.' || b == '/' || b == '\\' || b == ':' || b == ',' || b == '-' || b == '_' || b == '\n' ||
        b == '\r' || b == '\t' || b == '=' || b == '"' || b == '\'' || b == '(' || b == ')' || b == ';') {
        return 3;
    }
    return 4;
}

}  // namespace

int atomQuality(std::string_view window) {
    if (window.empty()) return 0;
    int quality = 0;
    bool uniform = true;
    for (char c : window) {
        quality += byteQuality(static_cast<std::uint8_t>(c));
        uniform = uniform && c == window[0];
    }
    return uniform ? byteQuality(static_cast<std::uint8_t>(window[0])) + 1 : quality;
}

AtomChoice bestAtom(std::string_view run, std::size_t maxLength) {
    AtomChoice best;
    for (std::size_t from = 0; from < run.size(); ++from) {
        const std::string_view window = run.substr(from, maxLength);
        const int quality = atomQuality(window);
        if (quality > best.quality) best = {from, window.size(), quality};
        if (from + maxLength >= run.size()) break;  // later windows are only shorter
    }
    return best;
}

}  // namespace quillvarden::yara
