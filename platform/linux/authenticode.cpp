/*
 * Checks a PE image's embedded Authenticode signature with OpenSSL and names its signer. verify
 * reads the certificate table, decodes it as PKCS#7 signed data, and takes from the signed content
 * the digest algorithm and the image digest the signer recorded. It rehashes the file with that
 * algorithm, leaving out the ranges the signature does not cover. Only when both digests match
 * does it check the signature and certificate chain against a CA file or the system store.
 * IndirectData borrows bytes from the PKCS7 it came from, so the parsed signature must outlive it.
 */
#include "platform/linux/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/certificate_table.h"
#include "platform/file_io.h"

namespace quillvarden::platform::authenticode {
namespace {

// Object identifiers in dotted text, the form hasObjectId compares against: the signed content's
// type, and the two unauthenticated attributes that mark a signature as timestamped.
constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kTimestampCountersignature = "1.2.840.113549.1.9.6";
constexpr const char* kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";

// Lets unique_ptr free a parsed PKCS7 with PKCS7_free, so every early return in the callers
// releases it.
struct Pkcs7Deleter {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;

// Returns null unless the structure is signed data with its sign and contents members set, because
// readIndirectData reads p7->d.sign->contents without checking it again.
Pkcs7Ptr parseSignature(const std::vector<std::uint8_t>& der) {
    const unsigned char* p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return nullptr;
    return p7;
}

// With a last argument of 1, OBJ_obj2txt writes the numeric dotted form rather than a name. A null
// object gives false, and an identifier longer than the buffer is cut short and so matches none of
// the constants.
bool hasObjectId(const ASN1_OBJECT* object, const char* oid) {
    char text[128];
    return object && OBJ_obj2txt(text, sizeof text, object, 1) > 0 && std::strcmp(text, oid) == 0;
}

// The DER of the signed content (SpcIndirectDataContent) without its outer tag and
// length: what the signature's message digest covers.
struct IndirectData {
    // Points into the PKCS7's own storage rather than a copy, so it is valid only while the parsed
    // signature lives.
    const unsigned char* body = nullptr;
    long bodyLength = 0;
    // Found by the identifier in the DigestInfo and not owned here; imageDigest rehashes the file
    // with it, so a file signed with SHA-1 is rehashed with SHA-1.
    const EVP_MD* digest = nullptr;
    // The digest the signer recorded; verify compares it byte for byte with what imageDigest
    // computes.
    std::vector<std::uint8_t> imageDigest;
};

std::optional<IndirectData> readIndirectData(PKCS7* p7) {
    PKCS7* contents = p7->d.sign->contents;
    if (!hasObjectId(contents->type, kSpcIndirectData) || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE || !contents->d.other->value.sequence) {
        return std::nullopt;
    }
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const unsigned char* p = ASN1_STRING_get0_data(sequence);
    const long total = ASN1_STRING_length(sequence);
    long length = 0;
    int tag = 0, cls = 0;
    const unsigned char* end = p + total;
    // ASN1_get_object sets bit 0x80 when the header is malformed or overruns total, and it moves p
    // to the start of the body; the content must itself be a SEQUENCE.
    if (ASN1_get_object(&p, &length, &tag, &cls, total) & 0x80 || tag != V_ASN1_SEQUENCE) return std::nullopt;
    IndirectData data;
    data.body = p;
    data.bodyLength = length;
    // A length that claims more bytes than the string holds is refused before anything inside is
    // read.
    if (p + length > end) return std::nullopt;

    // SpcAttributeTypeAndOptionalValue: skipped.
    const unsigned char* q = p;
    // Its header only gives its length, and q jumps over that length to the DigestInfo.
    if (ASN1_get_object(&q, &length, &tag, &cls, end - q) & 0x80) return std::nullopt;
    q += length;
    // DigestInfo { AlgorithmIdentifier { OID, parameters }, OCTET STRING }
    if (q >= end || ASN1_get_object(&q, &length, &tag, &cls, end - q) & 0x80 || tag != V_ASN1_SEQUENCE) {
        return std::nullopt;
    }
    // Each nested bound is checked against the one around it, so a length running past its parent
    // is refused rather than read.
    const unsigned char* digestInfoEnd = q + length;
    if (digestInfoEnd > end) return std::nullopt;
    long algorithmLength = 0;
    if (ASN1_get_object(&q, &algorithmLength, &tag, &cls, digestInfoEnd - q) & 0x80 || tag != V_ASN1_SEQUENCE) {
        return std::nullopt;
    }
    const unsigned char* algorithmEnd = q + algorithmLength;
    if (algorithmEnd > digestInfoEnd) return std::nullopt;
    // Only the identifier is decoded; any parameters after it are passed over by moving q to
    // algorithmEnd.
    ASN1_OBJECT* algorithm = d2i_ASN1_OBJECT(nullptr, &q, algorithmEnd - q);
    if (!algorithm) return std::nullopt;
    // An algorithm OpenSSL does not know leaves digest null, which is refused below together with
    // a missing OCTET STRING.
    data.digest = EVP_get_digestbyobj(algorithm);
    ASN1_OBJECT_free(algorithm);
    q = algorithmEnd;
    ASN1_OCTET_STRING* value = d2i_ASN1_OCTET_STRING(nullptr, &q, digestInfoEnd - q);
    if (!value || !data.digest) {
        ASN1_OCTET_STRING_free(value);
        return std::nullopt;
    }
    data.imageDigest.assign(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    ASN1_OCTET_STRING_free(value);
    return data;
}

// The image digest: the whole file but the checksum, the security directory entry
// and the certificate table, padded to eight bytes as the signer did.
std::vector<std::uint8_t> imageDigest(const std::string& path, const SignatureLayout& layout, const EVP_MD* md) {
    // The file is read from the start in 64 KiB chunks and fed to one digest context; an
    // unopenable file or a failed init gives an empty result.
    FileReader reader;
    if (!reader.open(path)) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return {};
    // Half-open byte ranges of the file left out of the hash: the four-byte checksum, the
    // eight-byte security directory entry, and the whole certificate table.
    const struct {
        std::uint64_t from, to;
    } skipped[] = {{layout.checksumOffset, layout.checksumOffset + 4},
                   {layout.directoryOffset, layout.directoryOffset + 8},
                   {layout.tableOffset, layout.tableOffset + layout.tableSize}};
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::uint64_t position = 0;
    for (;;) {
        const std::size_t got = reader.read(chunk.data(), chunk.size());
        if (got == 0) break;
        std::uint64_t start = position;
        const std::uint64_t end = position + got;
        // The chunk is cut into runs that lie outside every range. For example, with a 1000-byte
        // chunk at position 0 and the checksum at 216, bytes 0 to 215 are hashed, start jumps to
        // 220, and the walk goes on from there to the next range or the chunk's end.
        while (start < end) {
            std::uint64_t stop = end;
            bool inSkip = false;
            for (const auto& range : skipped) {
                if (start >= range.from && start < range.to) {
                    // A range that runs past this chunk is capped at its end; the next chunk
                    // starts inside the same range and goes on skipping it.
                    start = std::min(end, range.to);
                    inSkip = true;
                    break;
                }
                // stop shrinks to the nearest range beginning after start, so a run never reaches
                // into a skipped range.
                if (range.from > start && range.from < stop) stop = range.from;
            }
            if (inSkip) continue;
            EVP_DigestUpdate(context.get(), chunk.data() + (start - position), stop - start);
            start = stop;
        }
        position = end;
    }
    // Padding after the hashed bytes, taken from the table's offset: with a tableOffset of 4660,
    // 4660 % 8 = 4, so 8 - 4 = 4 zero bytes are fed. An offset that is a multiple of eight adds
    // none.
    if (layout.tableOffset % 8 != 0) {
        const std::uint8_t zeros[8] = {};
        EVP_DigestUpdate(context.get(), zeros, 8 - layout.tableOffset % 8);
    }
    // Sized for the largest digest OpenSSL knows, then cut to the length the algorithm produced.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
    digest.resize(length);
    return digest;
}

// A timestamp lets a signature outlive its certificate, as on Windows.
bool isTimestamped(PKCS7* p7) {
    // Only the first signer's unauthenticated attributes are looked at, and only whether one of
    // the two timestamp identifiers is present.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return false;
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer->unauth_attr); ++i) {
        const ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(signer->unauth_attr, i));
        if (hasObjectId(object, kTimestampCountersignature) || hasObjectId(object, kRfc3161Timestamp)) return true;
    }
    return false;
}

bool chainAndSignatureVerify(PKCS7* p7, const IndirectData& data, const std::string& caFile) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    if (!store) return false;
    // With no caFile the system's default certificate locations are used; either load must return
    // exactly 1, or the signature counts as unverified.
    const int loaded = caFile.empty() ? X509_STORE_set_default_paths(store.get())
                                      : X509_STORE_load_file(store.get(), caFile.c_str());
    if (loaded != 1) return false;
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);  // code signing, not S/MIME
    // With a timestamp, the certificates' validity periods are not compared with the current time,
    // so a signer whose certificate has expired still verifies.
    if (isTimestamped(p7)) X509_STORE_set_flags(store.get(), X509_V_FLAG_NO_CHECK_TIME);
    // Handed a memory BIO, PKCS7_verify makes a copy of it that it leaks when the
    // signature's content cannot be set up (a malformed file could grow the process
    // without bound); behind a buffering filter the BIO is used as it is.
    std::unique_ptr<BIO, decltype(&BIO_free_all)> content(BIO_new(BIO_f_buffer()), BIO_free_all);
    // A read-only buffer over the signed content's body, which lives in the parsed signature.
    BIO* memory = BIO_new_mem_buf(data.body, static_cast<int>(data.bodyLength));
    // If only the filter failed, memory is freed here; if only memory failed, BIO_free(nullptr)
    // does nothing and the unique_ptr frees the filter.
    if (!content || !memory) {
        BIO_free(memory);
        return false;
    }
    // After the push the chain owns memory, and BIO_free_all releases both.
    BIO_push(content.get(), memory);
    // The certificates come from the signature itself, and flags 0 leaves every check on: the
    // content's digest against the signed attributes, the signer's signature, and the chain up to
    // the store.
    return PKCS7_verify(p7, nullptr, store.get(), content.get(), nullptr, 0) == 1;
}

std::string simpleDisplayName(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    // The first kind present in this order wins, and only the first entry of that kind is read; an
    // entry that cannot be turned into UTF-8 makes it move on to the next kind.
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0) continue;
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (length <= 0) continue;
        std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        return name;
    }
    return {};
}

}  // namespace

// A probe that reports the table damaged also gives nothing, so only a layout that can be hashed
// is returned.
std::optional<SignatureLayout> locateSignature(const std::vector<std::uint8_t>& head, std::uint64_t fileSize) {
    const std::optional<PeSignatureProbe> probe = PeImage(head.data(), head.size()).signatureLayout(fileSize);
    if (!probe || !probe->layout.hasCertificateTable() || probe->damaged) return std::nullopt;
    return probe->layout;
}

SignatureStatus verify(const std::string& path, const std::string& caFile, const SigningHints& hints) {
    // The caller's hint short-circuits before any read of the file.
    if (hints.noCertificateTable) return SignatureStatus::Unsigned;
    const CertificateTable table = readCertificateTable(path);
    if (table.shape == CertificateTableShape::NotAnImage || table.shape == CertificateTableShape::NoTable) {
        return SignatureStatus::Unsigned;
    }
    // From here on a signature is present; whatever fails makes it untrusted.
    if (table.shape != CertificateTableShape::Sound) return SignatureStatus::Untrusted;
    // Every check from here on is required: a parseable signature, readable signed content, a
    // matching image digest, and only then the signature and chain.
    const Pkcs7Ptr p7 = parseSignature(table.signature);
    if (!p7) return SignatureStatus::Untrusted;
    const std::optional<IndirectData> data = readIndirectData(p7.get());
    if (!data || imageDigest(path, table.layout, data->digest) != data->imageDigest) {
        return SignatureStatus::Untrusted;
    }
    return chainAndSignatureVerify(p7.get(), *data, caFile) ? SignatureStatus::Trusted : SignatureStatus::Untrusted;
}

std::string signerName(const std::string& path) {
    // The signer is read without verifying anything, so a name may come from a signature that
    // verify would call untrusted.
    const CertificateTable table = readCertificateTable(path);
    if (table.shape != CertificateTableShape::Sound) return {};
    const Pkcs7Ptr p7 = parseSignature(table.signature);
    if (!p7) return {};
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return {};
    // The first signer is matched by issuer and serial against the certificates carried in the
    // signature; no match gives an empty name.
    const PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_SIGNER_INFO_value(signers, 0)->issuer_and_serial;
    if (!id) return {};
    X509* certificate = X509_find_by_issuer_and_serial(p7->d.sign->cert, id->issuer, id->serial);
    return certificate ? simpleDisplayName(certificate) : std::string();
}

}  // namespace quillvarden::platform::authenticode
