// Any text, line by line, as a hash-signature file: no fault; an accepted line gives
// a non-empty lower-case hex digest and a name without a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/signature_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        const auto parsed = quillvarden::parseSignatureLine(line);
        if (!parsed) continue;
        if (parsed->hash.empty() || parsed->name.empty()) std::abort();
        for (const char c : parsed->hash) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
        }
        if (parsed->name.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
