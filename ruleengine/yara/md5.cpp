/*
 * Computes an MD5 digest in one call. The input is copied and padded with 0x80, then zeros, then
 * its bit length, and processed in 64-byte blocks. The four state words are written out as
 * lower-case hex, low byte first.
 */
#include "ruleengine/yara/md5.h"

#include <cstdint>
#include <cmath>
#include <cstring>

namespace quillvarden::yara {
namespace {

constexpr std::uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The shifts passed here are always between 4 and 23, so c is never 0 and 32 - c stays below 32.
std::uint32_t rotate(std::uint32_t x, std::uint32_t c) { return (x << c) | (x >> (32 - c)); }

}  // namespace

std::string md5Hex(std::string_view input) {
    static std::uint32_t table[64];
    // The 64 additive constants are filled on the first call by the initializer of this
    // function-local static, which C++ runs only once; later calls read the filled table.
    static const bool ready = [] {
        for (int i = 0; i < 64; ++i) table[i] = static_cast<std::uint32_t>(std::fabs(std::sin(i + 1.0)) * 4294967296.0);
        return true;
    }();
    (void)ready;
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::string message(input);
    const std::uint64_t bits = static_cast<std::uint64_t>(input.size()) * 8;
    // Pads to 56 bytes modulo 64. Empty input gives 0x80, 55 zeros and 8 length bytes: one block.
    // A 56-byte input reaches 57, so it pads to 120 and makes two blocks.
    message.push_back(static_cast<char>(0x80));
    while (message.size() % 64 != 56) message.push_back('\0');
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(message.data() + chunk + i * 4);
            // p[3] is cast first because an unsigned char promotes to int, and shifting it by 24
            // could reach the int's sign bit.
            w[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (std::uint32_t i = 0; i < 64; ++i) {
            std::uint32_t f;
            std::uint32_t g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The registers rotate by one place: the old d becomes a, and only b takes the newly
            // mixed value.
            const std::uint32_t next = d;
            d = c;
            c = b;
            b = b + rotate(a + f + table[i] + w[g], kShift[i]);
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t word : h) {
        for (int i = 0; i < 4; ++i) {
            // Each state word is emitted low byte first.
            const unsigned byte = (word >> (8 * i)) & 0xff;
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

}  // namespace quillvarden::yara
