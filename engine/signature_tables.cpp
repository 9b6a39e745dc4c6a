/*
 * Fills three digest tables keyed by hex text, with the table chosen by digest length, and answers
 * lookups in the order SHA-256, MD5, SHA-1. seedBuiltins empties the SHA-256 table, so SHA-256
 * entries loaded before it are lost. loadFileReport streams a file in 64 KiB chunks, splits it
 * into lines, passes each through parseSignatureLine and add, counts accepted and rejected lines,
 * and digests the whole file in the same pass.
 */
#include "engine/signature_tables.h"

#include <array>
#include <string>
#include <vector>

#include "engine/signature_line.h"
#include "platform/ascii_text.h"
#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/hex_text.h"

namespace quillvarden {
namespace {

// No valid entry comes near this; longer lines are skipped without being held whole,
// so a stray huge file costs no more memory than a small one.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Compared against the lower-cased text from the last dot, so "list.SHA256" matches, and
// "a.tar.txt" matches by ".txt".
constexpr std::array<const char*, 7> kSignatureExtensions = {".hdb", ".hsb",    ".txt",   ".md5",
                                                              ".sha1", ".sha256", ".hashes"};

struct BuiltinDigest {
    const char* sha256;
    const char* name;
};

// The digest of the EICAR test file, of empty input, and four sample entries.
constexpr BuiltinDigest kBuiltinDigests[] = {
    {"275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f", "EICAR-Test-File"},
    {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "Empty-File-Hash"},
    {"a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2", "Trojan.GenericKD.46789012"},
    {"deadbeefcafebabe0123456789abcdef0123456789abcdef0123456789abcdef", "Backdoor.Cobalt.Strike"},
    {"1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef", "Ransom.WannaCry.Gen"},
    {"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210", "Trojan.Emotet.Gen"},
};

}  // namespace

bool isSignatureFileName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = toLowerAscii(std::string_view(name).substr(dot));
    for (const char* known : kSignatureExtensions) {
        if (extension == known) return true;
    }
    return false;
}

void SignatureTables::seedBuiltins() {
    sha256Table_.clear();
    for (const BuiltinDigest& entry : kBuiltinDigests) sha256Table_[entry.sha256] = entry.name;
}

bool SignatureTables::add(const std::string& hexDigest, std::string name) {
    // The length alone picks the table: 32 characters go to MD5, 40 to SHA-1, 64 to SHA-256, and
    // any other length, say 63, is refused. A digest seen again replaces its earlier name.
    HashTable* table = hexDigest.size() == 32   ? &md5Table_
                       : hexDigest.size() == 40 ? &sha1Table_
                       : hexDigest.size() == 64 ? &sha256Table_
                                                : nullptr;
    if (!table) return false;
    (*table)[hexDigest] = std::move(name);
    return true;
}

std::optional<SignatureTables::Hit> SignatureTables::lookup(const std::string& sha256, const std::string& md5,
                                                             const std::string& sha1) const {
    struct Table {
        const std::string& digest;
        const HashTable& table;
        const char* kind;
    };
    // The first table holding its digest wins, so a file listed under both SHA-256 and MD5 reports
    // only the SHA-256 name and kind.
    for (const Table& t : {Table{sha256, sha256Table_, "SHA256"}, Table{md5, md5Table_, "MD5"},
                           Table{sha1, sha1Table_, "SHA1"}}) {
        if (t.digest.empty()) continue;
        const auto hit = t.table.find(t.digest);
        if (hit != t.table.end()) return Hit{hit->second, t.kind};
    }
    return std::nullopt;
}

std::size_t SignatureTables::loadFile(const std::string& path) { return loadFileReport(path).accepted; }

SignatureTables::FileLoad SignatureTables::loadFileReport(const std::string& path) {
    FileLoad load;
    platform::FileReader reader;
    if (!reader.open(path)) return load;
    load.opened = true;

    // A line that fails to parse or to add counts as rejected only when it has something besides
    // spaces, tabs and carriage returns and does not start with '#'.
    auto acceptLine = [&](std::string_view line) {
        std::optional<SignatureLine> parsed = parseSignatureLine(line);
        if (parsed && add(parsed->hash, std::move(parsed->name))) {
            ++load.accepted;
            return;
        }
        // Blank lines and comments are no entries; anything else was meant as one.
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') ++load.rejected;
    };

    std::string line;
    bool overlong = false;
    std::vector<char> chunk(64 * 1024);
    platform::DigestStream digest(platform::DigestAlgorithm::Sha256);
    for (;;) {
        const std::size_t got = reader.read(chunk.data(), chunk.size());
        if (got == 0) break;
        digest.update(chunk.data(), got);
        std::string_view data(chunk.data(), got);
        for (;;) {
            const auto newline = data.find('\n');
            const std::string_view piece = data.substr(0, newline);
            if (!overlong) {
                // Once a line would pass the limit, its collected text is dropped and later pieces
                // are not appended until the next newline. For example, a 70 KiB line read as a
                // full chunk then more: the first 65536-byte piece is not over the limit and is
                // kept, the second pushes it over, and the line is counted once as rejected.
                if (line.size() + piece.size() > kMaxLineBytes) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(piece);
                }
            }
            // No newline in what is left: the piece continues in the next chunk, so the partial
            // line is kept.
            if (newline == std::string_view::npos) break;
            if (!overlong) acceptLine(line);
            if (overlong) ++load.rejected;
            line.clear();
            overlong = false;
            data.remove_prefix(newline + 1);
        }
    }
    // A last line without a trailing newline is still taken, and an overlong one is still counted
    // as rejected.
    if (!overlong && !line.empty()) acceptLine(line);
    if (overlong) ++load.rejected;
    load.sha256 = toLowerHex(digest.finish());
    return load;
}

}  // namespace quillvarden
