/*
 * Builds files for comparing verdicts: random bytes, word text, word text led by "MZ", or the head
 * of a PE file found under Wine's directories or a directory named by QV_EXTRA_PE_DIR. Concrete
 * instances of the rules' strings are inserted into that content. instance turns a parsed string
 * into bytes by applying its modifiers in turn (case, wide, xor, base64), and leaves hex strings
 * to instantiateHex. One mt19937 seeded by the caller drives every choice, so each extra draw
 * shifts all later ones. The PE list is sorted so that, on a given machine, a seed picks the same
 * paths.
 */
#include "tests/oracle/content_generator.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "ruleengine/yara/parser.h"

namespace quillvarden::test {
namespace {

namespace fs = std::filesystem;
using Random = std::mt19937;

// Vocabulary for word filler; each word is drawn uniformly.
const char* const kWords[] = {"the", "program", "cannot", "be", "run", "in", "DOS", "mode", "http", "www",
                              "cmd.exe", "powershell", "kernel32", "VirtualAlloc", "password", "user", "admin",
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "GetProcAddress", "rundll32"};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Puts a zero after every byte, the UTF-16LE form of ASCII text: "ab" becomes a, 0, b, 0.
std::string widen(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Base64 with padding over a caller-given 64-character alphabet. Each full 3-byte group gives four
// characters, and a tail of one or two bytes gives two or three characters plus "==" or "=".
// Example: "ab" packs to 0x616200, whose indices 24, 22 and 8 give "YWI=" in the standard
// alphabet.
std::string base64(const std::string& bytes, const std::string& alphabet) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += i + 1 < bytes.size() ? std::string(1, alphabet[(v >> 6) & 63]) + "=" : "==";
    }
    return out;
}

// One concrete form of a string, as its modifiers allow; empty for regexes.
std::string instance(const yara::StringDef& s, Random& random) {
    if (s.kind == yara::StringDef::Kind::Hex) return instantiateHex(s.value, random());
    if (s.kind != yara::StringDef::Kind::Text) return {};
    std::string text = s.value;
    if (s.nocase) {
        for (char& c : text) {
            if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    // With both wide and ascii, either form is taken at even odds; wide alone always widens.
    const bool wide = s.wide && (!s.ascii || random() % 2);
    if (wide) text = widen(text);
    if (s.xorKeys) {
        // The key is drawn uniformly from xorMin..xorMax inclusive. It is applied after widening,
        // so the zero bytes of a wide form become the key itself.
        const int key = s.xorMin + static_cast<int>(random() % (s.xorMax - s.xorMin + 1));
        for (char& c : text) c = static_cast<char>(c ^ key);
    }
    if (s.base64 || s.base64wide) {
        const std::string alphabet = s.base64Alphabet.empty()
                                         ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                         : s.base64Alphabet;
        // Zero to two 'Q' bytes in front move the text through the three positions of a base64
        // group, whose encoding depends on that position. The prefix's own characters stay in the
        // output.
        text = base64(std::string(random() % 3, 'Q') + text, alphabet);
        // base64wide widens the encoded text, not its input; with both base64 and base64wide,
        // either form is picked.
        if (s.base64wide && (!s.base64 || random() % 2)) text = widen(text);
    }
    return text;
}

// Kind 0 gives random bytes. Any other kind gives words, each followed by a newline one time in
// five and by a space otherwise, cut to exactly size bytes.
std::string filler(Random& random, std::size_t size, int kind) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        if (kind == 0) {
            out.push_back(static_cast<char>(random()));
        } else {
            out += kWords[random() % (sizeof kWords / sizeof kWords[0])];
            out.push_back(random() % 5 == 0 ? '\n' : ' ');
        }
    }
    out.resize(size);
    return out;
}

// Rules see files whole up to what the scanner analyses (100 MiB).
constexpr std::uintmax_t kLargestFile = 100u * 1024 * 1024;

// Collects regular files from 512 bytes to kLargestFile: from the Wine directories without
// recursing, and recursively the .exe and .dll files under QV_EXTRA_PE_DIR. The error_code
// overloads make an absent directory yield nothing instead of throwing.
std::vector<fs::path> peCandidates() {
    std::vector<fs::path> found;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows",
                            "/usr/lib/wine/x86_64-windows", "/usr/lib/wine/i386-windows"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            if (!entry.is_regular_file(error)) continue;
            const auto size = entry.file_size(error);
            if (!error && size >= 512 && size <= kLargestFile) found.push_back(entry.path());
        }
    }
    // The mingw-built programs, when the test is told where the Windows build is.
    if (const char* extra = std::getenv("QV_EXTRA_PE_DIR")) {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(extra, error)) {
            const std::string ext = entry.path().extension().string();
            if ((ext != ".exe" && ext != ".dll") || !entry.is_regular_file(error)) continue;
            const auto size = entry.file_size(error);
            if (!error && size >= 512 && size <= kLargestFile) found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// Walks the text once. Whitespace is skipped, and a group writes its first branch, then skips from
// the first '|' to the matching ')'. A jump writes as many random bytes as its lower bound, and
// each '?' nibble is random. Example: "61 [1-2] ( 62 | 63 )" gives 'a', one random byte, then 'b'.
std::string instantiateHex(const std::string& source, std::uint32_t seed) {
    Random random(seed);
    std::string out;
    std::size_t i = 0;
    const auto skipAlternatives = [&] {
        // After the first branch: on past the group's closing parenthesis.
        int depth = 1;
        while (i < source.size() && depth > 0) {
            if (source[i] == '(') ++depth;
            if (source[i] == ')') --depth;
            ++i;
        }
    };
    std::vector<int> open;  // nesting of groups whose first branch is being written
    while (i < source.size()) {
        const char c = source[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(') {
            open.push_back(1);
            ++i;
        } else if (c == '|') {
            ++i;
            if (!open.empty()) open.pop_back();
            skipAlternatives();
        } else if (c == ')') {
            if (!open.empty()) open.pop_back();
            ++i;
        } else if (c == '[') {
            const std::size_t close = source.find(']', i);
            const std::string inside = source.substr(i + 1, close - i - 1);
            // strtol stops at '-', so "[1-2]" and "[1-]" give one byte and "[2]" gives two; an
            // empty bound or one starting with '-' gives none.
            const long n = inside.empty() || inside[0] == '-' ? 0 : std::strtol(inside.c_str(), nullptr, 10);
            for (long k = 0; k < n; ++k) out.push_back(static_cast<char>(random()));
            i = close == std::string::npos ? source.size() : close + 1;
        } else if (c == '~') {
            ++i;
        } else if (i + 1 < source.size()) {
            const auto nibble = [&](char h) -> int {
                if (h == '?') return static_cast<int>(random() % 16);
                return std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10;
            };
            // A pair right after '~' comes out with its low bit flipped, so "~61" gives 0x60, a
            // byte the negation allows.
            const bool negated = i > 0 && source[i - 1] == '~';
            int byte = nibble(source[i]) * 16 + nibble(source[i + 1]);
            if (negated) byte ^= 0x01;
            out.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

// Only texts that parse to at least one rule are kept; if none are kept, the result is empty. Kind
// 0 is random bytes of up to 8 KiB plus 256, 1 is words, 2 is the head of a random PE candidate
// (words when there are none), and 3 is words led by "MZ". Kinds 1 to 3 reach 64 KiB plus 256.
std::vector<std::pair<std::string, std::string>> generateContent(const std::vector<std::string>& ruleTexts,
                                                                 std::size_t count, std::uint32_t seed) {
    Random random(seed);
    std::vector<yara::ParsedFile> parsed;
    for (const std::string& text : ruleTexts) {
        yara::ParsedFile file = yara::parseRuleFile(text);
        if (!file.rules.empty()) parsed.push_back(std::move(file));
    }
    const std::vector<fs::path> pe = peCandidates();
    const char* const kExtensions[] = {".exe", ".dll", ".txt", ".js", ".ps1", ".bin", ".doc", ""};
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t n = 0; n < count && !parsed.empty(); ++n) {
        const int kind = static_cast<int>(random() % 4);
        std::size_t size = 256 + random() % (kind == 0 ? 8192 : 65536);
        // Now and then a file of megabytes, its strings anywhere in it (past the first
        // 2 MiB too).
        if (n % 80 == 79) size = (2u << 20) + random() % (10u << 20);
        std::string content;
        if (kind == 2 && !pe.empty()) {
            content = readFile(pe[random() % pe.size()]).substr(0, size);
        } else if (kind == 3) {
            content = filler(random, size, 1);
            content.replace(0, 2, "MZ");
        } else {
            content = filler(random, size, kind);
        }
        // The strings of a few rules of one file, some at the start, some repeated.
        const yara::ParsedFile& file = parsed[random() % parsed.size()];
        const int rules = 1 + static_cast<int>(random() % 3);
        for (int r = 0; r < rules; ++r) {
            const yara::RuleDef& rule = file.rules[random() % file.rules.size()];
            for (const yara::StringDef& s : rule.strings) {
                // Each string is left out three times in ten and repeated three times one time in
                // six. A copy goes at offset 0 one time in eight and anywhere up to the end
                // otherwise. Regexes give no bytes and are skipped.
                if (random() % 10 < 3) continue;
                const int copies = random() % 6 == 0 ? 3 : 1;
                for (int k = 0; k < copies; ++k) {
                    const std::string bytes = instance(s, random);
                    if (bytes.empty()) continue;
                    const std::size_t at = random() % 8 == 0 ? 0 : random() % (content.size() + 1);
                    content.insert(at, bytes);
                }
            }
        }
        // The path is only a label with an extension drawn from the list; nothing is written to
        // it.
        const std::string path = "/tmp/gen/file" + std::to_string(n) + kExtensions[random() % 8];
        files.emplace_back(path, std::move(content));
    }
    return files;
}

// Takes every step-th sorted candidate until limit files are read. Example: 50 candidates with
// limit 20 give step 2 and indices 0, 2, ..., 38.
std::vector<std::pair<std::string, std::string>> realPeFiles(std::size_t limit) {
    const std::vector<fs::path> all = peCandidates();
    std::vector<std::pair<std::string, std::string>> files;
    if (all.empty()) return files;
    const std::size_t step = std::max<std::size_t>(1, all.size() / limit);
    for (std::size_t i = 0; i < all.size() && files.size() < limit; i += step) {
        files.emplace_back(all[i].string(), readFile(all[i]));
    }
    return files;
}

}  // namespace quillvarden::test
