// The EICAR test file: the string every scanner reports as a harmless stand-in for a
// threat, so that users and administrators can see detection work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillvarden {

inline constexpr std::string_view kEicarText =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
static_assert(kEicarText.size() == 68);

// The test string counts only where it starts early enough to end within these bytes.
inline constexpr std::size_t kEicarWindow = 128;

inline bool containsEicar(const std::uint8_t* content, std::size_t size) {
    if (content == nullptr || size < kEicarText.size()) return false;
    const std::string_view window(reinterpret_cast<const char*>(content), std::min(size, kEicarWindow));
    return window.find(kEicarText) != std::string_view::npos;
}

}  // namespace quillvarden
