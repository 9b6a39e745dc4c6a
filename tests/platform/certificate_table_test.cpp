/*
 * Tests the walk of a PE certificate table made of WIN_CERTIFICATE entries. First, entries built
 * by hand are checked case by case to find which tables count as sound, and what signature span
 * they give. Next, a signed fixture and an unsigned fixture are checked for their table shape on
 * disk. Finally, hundreds of copies of the signed fixture with a damaged first entry header must
 * never verify as Trusted. Where the table reads as Malformed, they must also be Untrusted with no
 * signer name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/certificate_table.h"
#include "platform/code_signing.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace quillvarden::platform {
namespace {

// Both helpers write little-endian values into bytes that already exist, so the string must
// already be long enough at that position.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// One WIN_CERTIFICATE entry around a DER SEQUENCE of bodyLength bytes, padded to 8.
std::string entry(std::uint16_t revision, std::uint16_t type, std::size_t bodyLength) {
    // The DER header 30 82 gives a two-byte big-endian length, so bodyLength ranges up to 65535.
    // The entry's length field counts the 8-byte header plus the DER but not the padding. For
    // example, bodyLength 40 gives DER of 44 bytes, a length field of 52, and an entry padded to
    // 56.
    std::string der = "\x30\x82" + std::string(1, static_cast<char>(bodyLength >> 8)) +
                      std::string(1, static_cast<char>(bodyLength & 0xFF)) + std::string(bodyLength, 'x');
    std::string e(8, '\0');
    put32(e, 0, static_cast<std::uint32_t>(8 + der.size()));
    put16(e, 4, revision);
    put16(e, 6, type);
    e += der;
    // Rounds up to the next multiple of 8 by adding 7 and clearing the low three bits.
    e.resize((e.size() + 7) & ~std::size_t{7}, '\0');
    return e;
}

std::optional<SignatureSpan> walk(const std::string& table) {
    return walkCertificateTable(reinterpret_cast<const std::uint8_t*>(table.data()), table.size());
}

TEST(CertificateTable, OnlyEntriesThatFitWithKnownRevisionAndTypeAreSound) {
    const std::string good = entry(0x0200, 2, 300);  // 8 + 304 bytes: padded to 312
    ASSERT_EQ(good.size(), 312u);
    const auto span = walk(good);
    ASSERT_TRUE(span.has_value());
    // The span covers only the DER inside the entry: it starts after the 8-byte header and is 304
    // bytes long (the 30 82 header plus the 300-byte body).
    EXPECT_EQ(span->offset, 8u);
    EXPECT_EQ(span->length, 304u);

    struct Case {
        const char* what;
        std::string table;
        bool sound;
    };
    std::string lengthZero = good, lengthHeaderOnly = good, lengthPastEnd = good, lengthHuge = good;
    put32(lengthZero, 0, 0);
    put32(lengthHeaderOnly, 0, 8);
    // 313 is one byte more than the 312-byte table.
    put32(lengthPastEnd, 0, 313);
    put32(lengthHuge, 0, 0xFFFFFFFF);
    std::string badRevision = good, badType = good, derTooLong = good, notSequence = good;
    put16(badRevision, 4, 0x0300);
    put16(badType, 6, 0x0009);
    put16(derTooLong, 10, 0x0131);  // the SEQUENCE claims 305 bytes of 304
    // 0x31 is the DER SET tag in place of the SEQUENCE tag 0x30.
    notSequence[8] = 0x31;
    const Case cases[] = {
        {"revision 1", entry(0x0100, 2, 40), true},
        {"an X.509 entry before the signature", entry(0x0200, 1, 40) + good, true},
        {"padding after the last entry", good + std::string(7, '\0'), true},
        {"empty table", "", false},
        {"shorter than a header", good.substr(0, 7), false},
        {"length zero", lengthZero, false},
        {"length of the header alone", lengthHeaderOnly, false},
        {"length past the table", lengthPastEnd, false},
        {"length that wraps", lengthHuge, false},
        {"unknown revision", badRevision, false},
        {"unknown type", badType, false},
        {"signature longer than its entry", derTooLong, false},
        {"signature not a SEQUENCE", notSequence, false},
        {"no signature among the entries", entry(0x0200, 1, 40), false},
        {"a damaged second entry", good + lengthZero.substr(0, 8), false},
        {"truncated signature", good.substr(0, 100), false},
    };
    // Only the presence of a span is checked for these cases, not its offset or length.
    for (const Case& c : cases) EXPECT_EQ(walk(c.table).has_value(), c.sound) << c.what;
}

TEST(CertificateTable, ShapeOfFilesOnDisk) {
    test::TempDir dir;
    // The signed fixture has a Sound table with a signature. The unsigned fixture has no table at
    // all. A file that is not an image, or a file that does not exist, reads as NotAnImage.
    EXPECT_EQ(readCertificateTable(test::fixturePath("signed.exe")).shape, CertificateTableShape::Sound);
    EXPECT_FALSE(readCertificateTable(test::fixturePath("signed.exe")).signature.empty());
    EXPECT_EQ(readCertificateTable(test::fixturePath("unsigned.exe")).shape, CertificateTableShape::NoTable);
    EXPECT_EQ(readCertificateTable(test::TempDir::toUtf8(dir.write("a.txt", "MZ but no image"))).shape,
              CertificateTableShape::NotAnImage);
    EXPECT_EQ(readCertificateTable(dir.str() + "/missing.exe").shape, CertificateTableShape::NotAnImage);
}

// Every damage to the first entry's header of a signed program: the check answers,
// never trusts it, and the process lives (the system's trust provider once ended it).
TEST(CertificateTable, DamagedHeadersOfASignedProgramAreUntrustedAndSurvived) {
    // Probes the untouched fixture for the offset and size of its certificate table. The first
    // entry's 8-byte header, which every mutant alters, starts at that offset.
    const std::string original = test::readFile(test::fixturePath("signed.exe"));
    const auto probe = PeImage(reinterpret_cast<const std::uint8_t*>(original.data()), original.size())
                           .signatureLayout(original.size());
    ASSERT_TRUE(probe && probe->layout.hasCertificateTable() && !probe->damaged);
    const std::size_t header = static_cast<std::size_t>(probe->layout.tableOffset);
    const std::uint32_t length = static_cast<std::uint32_t>(probe->layout.tableSize);

    std::vector<std::string> mutants;
    const auto mutate = [&](auto change) {
        std::string m = original;
        change(m);
        // A mutation that leaves the file unchanged is dropped, such as a random byte equal to the
        // one already there.
        if (m != original) mutants.push_back(std::move(m));
    };
    // The length field gets values around the table's true size, values below the header's 8
    // bytes, and values at or past the 32-bit sign bit and the maximum.
    for (const std::uint32_t v : {0u, 1u, 7u, 8u, 9u, length - 8, length - 1, length + 1, length + 8, 0x7FFFFFFFu,
                                  0x80000000u, 0xFFFFFFFFu}) {
        mutate([&](std::string& m) { put32(m, header, v); });
    }
    // Covers revisions from 0 up to 0x2FF in steps of 7.
    for (std::uint32_t v = 0; v < 0x300; v += 7) mutate([&](std::string& m) { put16(m, header + 4, v); });
    for (std::uint32_t v = 0; v < 24; ++v) mutate([&](std::string& m) { put16(m, header + 6, v); });
    mutate([&](std::string& m) { put16(m, header + 6, 0xFFFF); });
    std::mt19937 random(15);
    for (int i = 0; i < 120; ++i) {
        mutate([&](std::string& m) {
            const std::size_t at = header + random() % 8;
            m[at] = static_cast<char>(random());
        });
    }
    // Requires more than 200 distinct mutants, so that dropped duplicates cannot thin the test
    // unnoticed.
    ASSERT_GT(mutants.size(), 200u);

    test::TempDir dir;
    for (std::size_t i = 0; i < mutants.size(); ++i) {
        const std::string path = test::TempDir::toUtf8(dir.write("m" + std::to_string(i) + ".exe", mutants[i]));
        const SignatureStatus status = verifySignature(path);
        EXPECT_NE(status, SignatureStatus::Trusted) << i;
        // Only Malformed tables have their verdict pinned down. For every other shape,
        // getSignerName is still called so that the call is exercised; its result is not checked.
        if (readCertificateTable(path).shape == CertificateTableShape::Malformed) {
            EXPECT_EQ(status, SignatureStatus::Untrusted) << i;
            EXPECT_EQ(getSignerName(path), "") << i;
        } else {
            getSignerName(path);
        }
    }
}

}  // namespace
}  // namespace quillvarden::platform
