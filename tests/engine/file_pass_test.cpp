/*
 * Tests readFileOnce, which reads a file once into a FilePass: the head as content, the requested
 * digests of the whole file, and hints about an embedded signature and the catalog hashes. One
 * ScanBuffers is reused across files in each test, so a later read must show nothing left over
 * from an earlier one. The catalog tests build a PE image by hand with peImage. They compare its
 * catalog hashes with the digests of a reference file that has the skipped header fields cut out.
 * The last test checks that passing these hints to systemSigningVerdict changes neither its status
 * nor its signer.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/code_signing.h"
#include "engine/file_hash.h"
#include "engine/file_pass.h"
#include "platform/hex_text.h"
#include "engine/content_source.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_builder.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

// Seeded, so each seed gives the same bytes on every run; each char takes the low byte of a 32-bit
// draw, so zeros and all other byte values appear.
std::string randomText(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds a string from the pass's raw pointer and length, so a comparison sees exactly the bytes
// the pass exposes, embedded zeros included.
std::string contentOf(const FilePass& pass) {
    return std::string(reinterpret_cast<const char*>(pass.content), pass.contentSize);
}

TEST(FilePass, OneReadGivesTheContentAndTheDigestsOfTheWholeFile) {
    test::TempDir dir;
    // One set of buffers for every file, larger ones first: nothing of an earlier
    // file may show in a later one's content. Past the analysed bytes only the digests
    // see the file.
    ScanBuffers buffers;
    // Starts at a sixty-fourth of the analysed limit and grows by its first MiB per loop until it
    // exceeds the limit by at least 12345 bytes; repeating data keeps this cheap while the digests
    // still cover every byte.
    std::string huge = randomText(kMaxAnalysedBytes / 64, 7);
    while (huge.size() < kMaxAnalysedBytes + 12345) huge += huge.substr(0, 1 << 20);
    // The sizes straddle kMaxContentBytes by one on each side and run from largest to smallest. A
    // smaller file read into the same buffers would therefore expose stale tail bytes if
    // contentSize were not bounded to the new file.
    const std::size_t sizes[] = {huge.size(), 5000007, kMaxContentBytes + 1, kMaxContentBytes, kMaxContentBytes - 1,
                                 4096, 1};
    for (const std::size_t size : sizes) {
        // The huge text is used as it is; every other size seeds the generator with the size
        // itself.
        const std::string content = size == huge.size() ? huge : randomText(size, static_cast<unsigned>(size));
        const std::string path = test::TempDir::toUtf8(dir.write("f" + std::to_string(size) + ".exe", content));
        FilePass pass;
        // With these flags md5 and sha1 are filled below; with DigestRequest{} both stay empty
        // while sha256 is still made.
        ASSERT_TRUE(readFileOnce(path, DigestRequest{true, true, false}, buffers, pass)) << size;
        // substr clamps, so a file within the analysed limit must come back whole and a longer one
        // only up to kMaxAnalysedBytes.
        EXPECT_EQ(contentOf(pass), content.substr(0, kMaxAnalysedBytes)) << size;
        EXPECT_EQ(pass.holdsWholeFile(), size <= kMaxAnalysedBytes) << size;
        // The pass keeps an open file exactly when bytes past the head were not taken into
        // content.
        EXPECT_EQ(pass.file != nullptr, size > kMaxAnalysedBytes) << size;
        EXPECT_EQ(pass.size, size);
        // bytesRead equals the full size even past the head, since the digests must cover the
        // whole file.
        EXPECT_EQ(pass.bytesRead, size);
        EXPECT_EQ(pass.sha256, hashFile(path, "SHA256", 32)) << size;
        EXPECT_EQ(pass.md5, hashFile(path, "MD5", 16)) << size;
        EXPECT_EQ(pass.sha1, hashFile(path, "SHA1", 20)) << size;
        ASSERT_TRUE(pass.identity.has_value());
        EXPECT_EQ(pass.identity->size, size);
    }

    // Digests not asked for are not made; an empty or missing file gives nothing.
    FilePass pass;
    const std::string small = test::TempDir::toUtf8(dir.write("small.exe", "abc"));
    // sha256 is made even for an empty request; the expected value is the standard SHA-256 of
    // "abc".
    ASSERT_TRUE(readFileOnce(small, DigestRequest{}, buffers, pass));
    EXPECT_EQ(pass.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(pass.md5.empty());
    EXPECT_TRUE(pass.sha1.empty());
    // Both failures must also reset contentSize to zero, so the reused pass shows none of the
    // earlier "abc" read.
    for (const std::string& path : {test::TempDir::toUtf8(dir.write("empty.exe", "")), dir.str() + "/missing.exe"}) {
        EXPECT_FALSE(readFileOnce(path, DigestRequest{}, buffers, pass)) << path;
        EXPECT_EQ(pass.contentSize, 0u);
    }
}

// A PE image whose data directories include the security entry, optionally pointing
// at a certificate table at the end of the file.
std::vector<std::uint8_t> peImage(bool withTable, std::size_t sectionBytes) {
    std::vector<std::uint8_t> image =
        test::PeBuilder().section(".text", test::PeBuilder::randomBytes(sectionBytes)).build();
    // Past the PE header at 0x80 come a 4-byte signature and a 20-byte file header. In the PE32
    // optional header, offset 64 is the checksum, 108 the directory count, and 112 the first data
    // directory. Security is directory 4, so its entry starts 4 × 8 bytes further on.
    const std::size_t optional = 0x80 + 24;
    image[optional + 108] = 16;  // number of data directories
    image[optional + 64] = 0xAB;  // a checksum the catalog hash must leave out
    const std::size_t security = optional + 112 + 4 * 8;
    if (withTable) {
        // The table takes the sixteen zero bytes appended at the old end. The entry holds that
        // offset as little-endian bytes and a size of 16, so it covers exactly the new tail.
        const auto offset = static_cast<std::uint32_t>(image.size());
        image.resize(image.size() + 16, 0);
        for (int i = 0; i < 4; ++i) image[security + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        image[security + 4] = 16;
        for (int i = 5; i < 8; ++i) image[security + i] = 0;
    } else {
        // A zeroed security entry means the image has no certificate table.
        for (int i = 0; i < 8; ++i) image[security + i] = 0;
    }
    return image;
}

TEST(FilePass, WhatTheHeadTellsOfAnEmbeddedSignature) {
    test::TempDir dir;
    const std::vector<std::uint8_t> unsignedPe = peImage(false, 512);
    const std::vector<std::uint8_t> signedPe = peImage(true, 512);
    struct Case {
        const char* name;
        std::string content;
        bool noEmbeddedSignature;
        bool noCertificateTable;
    };
    // Only a PE image with a non-empty security entry has a certificate table. A program extension
    // without an image, or an image under .bin, counts as having no embedded signature. TEXT.SCR
    // shows that the extension is matched regardless of case. For .ps1 and .msi files neither flag
    // rules a signature out.
    const Case cases[] = {
        {"image.exe", asText(unsignedPe), true, true},
        {"image.bin", asText(unsignedPe), true, true},
        {"signed.dll", asText(signedPe), false, false},
        {"text.exe", "not an image at all", true, true},  // a program's extension, no PE image
        {"TEXT.SCR", "not an image at all", true, true},
        {"script.ps1", "Write-Host hi", false, true},  // scripts keep their signatures inside
        {"setup.msi", "installer", false, true},
    };
    ScanBuffers buffers;
    for (const Case& c : cases) {
        FilePass pass;
        ASSERT_TRUE(readFileOnce(test::TempDir::toUtf8(dir.write(c.name, c.content)), DigestRequest{}, buffers, pass));
        EXPECT_EQ(pass.noEmbeddedSignature, c.noEmbeddedSignature) << c.name;
        EXPECT_EQ(pass.noCertificateTable, c.noCertificateTable) << c.name;
    }
}

TEST(FilePass, CatalogHashIsTheImageHashOfAnImageAndThePlainDigestOfOtherFiles) {
    test::TempDir dir;
    ScanBuffers buffers;
    DigestRequest want;
    want.catalogSha256 = true;
    want.catalogSha1 = true;

    // Larger than the head, so the image hash also takes the streamed rest.
    const std::vector<std::uint8_t> image = peImage(false, 3 * 1024 * 1024);
    // The reference holds the image minus the four-byte checksum and the eight-byte security
    // entry; its plain digests are what the catalog hashes must equal.
    std::string withoutSkipped = asText(image);
    const std::size_t optional = 0x80 + 24;
    // Erasing the higher offset first keeps optional + 64 pointing at the checksum for the second
    // erase.
    withoutSkipped.erase(optional + 112 + 4 * 8, 8);  // the security entry (after the checksum)
    withoutSkipped.erase(optional + 64, 4);            // the checksum
    const std::string imagePath = test::TempDir::toUtf8(dir.write("image.dll", asText(image)));
    const std::string reference = test::TempDir::toUtf8(dir.write("reference.bin", withoutSkipped));
    FilePass pass;
    ASSERT_TRUE(readFileOnce(imagePath, want, buffers, pass));
    // The catalog hashes are raw bytes and need toLowerHex; sha256 is already hex text.
    EXPECT_EQ(toLowerHex(pass.catalogSha256), hashFile(reference, "SHA256", 32));
    EXPECT_EQ(toLowerHex(pass.catalogSha1), hashFile(reference, "SHA1", 20));
    // With the checksum byte set to 0xAB, the image hash must differ from the plain digest of the
    // file.
    EXPECT_NE(toLowerHex(pass.catalogSha256), pass.sha256);
    EXPECT_TRUE(pass.sha1.empty()) << "no SHA-1 signatures were asked for";

    ASSERT_TRUE(readFileOnce(test::TempDir::toUtf8(dir.write("run.ps1", "Write-Host hi")), want, buffers, pass));
    // For a file that is not a PE image, the catalog hashes equal the plain digests of the whole
    // file.
    EXPECT_EQ(toLowerHex(pass.catalogSha256), pass.sha256);
    EXPECT_EQ(toLowerHex(pass.catalogSha1), hashFile(test::TempDir::toUtf8(dir.path() / "run.ps1"), "SHA1", 20));

    // A signed image and a cabinet are hashed by the check itself.
    for (const auto& [name, content] : {std::pair<const char*, std::string>{"signed.exe", asText(peImage(true, 512))},
                                        {"pack.cab", "MSCF\0\0\0\0 cabinet"}}) {
        // The reused pass must come back with empty catalog hashes, so values from the earlier
        // image read are cleared and not carried over.
        ASSERT_TRUE(readFileOnce(test::TempDir::toUtf8(dir.write(name, content)), want, buffers, pass));
        EXPECT_TRUE(pass.catalogSha256.empty()) << name;
        EXPECT_TRUE(pass.catalogSha1.empty()) << name;
    }
}

TEST(FilePass, HintsFromThePassLeaveTheSystemVerdictAsItIs) {
    ScanBuffers buffers;
    DigestRequest want;
    // Catalog hashes are requested only where the platform reports security catalogs.
    want.catalogSha256 = platform::hasSecurityCatalogs();
    want.catalogSha1 = want.catalogSha256;
    // The fixtures cover an unsigned, a signed and a tampered image; with hints, each must get the
    // same status and signer as without them.
    for (const char* name : {"unsigned.exe", "signed.exe", "tampered.exe"}) {
        const std::string path = test::fixturePath(name);
        FilePass pass;
        ASSERT_TRUE(readFileOnce(path, want, buffers, pass)) << name;
        platform::SigningHints hints;
        hints.noEmbeddedSignature = pass.noEmbeddedSignature;
        hints.noCertificateTable = pass.noCertificateTable;
        hints.catalogSha256 = pass.catalogSha256;
        hints.catalogSha1 = pass.catalogSha1;
        const SigningVerdict plain = systemSigningVerdict(path);
        const SigningVerdict hinted = systemSigningVerdict(path, hints);
        EXPECT_EQ(hinted.status, plain.status) << name;
        EXPECT_EQ(hinted.signer, plain.signer) << name;
    }
}

}  // namespace
}  // namespace quillvarden
