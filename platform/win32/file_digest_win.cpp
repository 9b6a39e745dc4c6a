/*
 * Computes MD5, SHA-1 or SHA-256 digests as a stream through the Windows CNG (bcrypt) calls. A
 * function-local static Provider per algorithm opens the algorithm and records the sizes of its
 * hash object and digest. Each DigestStream borrows one of these providers, keeps its own
 * hash-object buffer in State and creates a hash handle over that buffer. Callers call update any
 * number of times and then finish once. After any failure update does nothing and finish returns
 * an empty vector.
 */
#include "platform/file_digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace quillvarden::platform {
namespace {

// An NTSTATUS that reports success or information is non-negative; warnings and errors have the
// high bit set, so they compare as negative.
constexpr bool succeeded(NTSTATUS status) { return status >= 0; }

// One provider per algorithm for the life of the process: opening one costs more
// than digesting a small file, and a provider serves many threads at once.
struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    DWORD objectLength = 0;
    DWORD digestLength = 0;

    // If the open or either size query fails, handle ends up null, and DigestStream reads that as
    // failure. There is no destructor, so a provider that opens stays open for the life of the
    // process.
    explicit Provider(const wchar_t* id) {
        if (!succeeded(BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0))) {
            handle = nullptr;
            return;
        }
        ULONG got = 0;
        if (!succeeded(BCryptGetProperty(handle, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                         sizeof objectLength, &got, 0)) ||
            !succeeded(BCryptGetProperty(handle, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                                         sizeof digestLength, &got, 0))) {
            BCryptCloseAlgorithmProvider(handle, 0);
            handle = nullptr;
        }
    }
};

// Every value other than Sha256 and Md5 gets SHA-1. All three statics are built on the first call,
// whichever algorithm is asked for. The language makes that one-time initialization safe under
// concurrent first calls.
const Provider& provider(DigestAlgorithm algorithm) {
    static const Provider sha256(BCRYPT_SHA256_ALGORITHM);
    static const Provider md5(BCRYPT_MD5_ALGORITHM);
    static const Provider sha1(BCRYPT_SHA1_ALGORITHM);
    switch (algorithm) {
        case DigestAlgorithm::Sha256: return sha256;
        case DigestAlgorithm::Md5: return md5;
        default: return sha1;
    }
}

}  // namespace

struct DigestStream::State {
    const Provider* provider = nullptr;
    std::vector<unsigned char> object;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

DigestStream::DigestStream(DigestAlgorithm algorithm) : state_(new State) {
    state_->provider = &provider(algorithm);
    failed_ = state_->provider->handle == nullptr;
    if (failed_) return;
    // CNG needs the hash-object buffer to outlive the hash handle. State holds both, and the
    // buffer is never resized after this.
    state_->object.assign(state_->provider->objectLength, 0);
    failed_ = !succeeded(BCryptCreateHash(state_->provider->handle, &state_->hash, state_->object.data(),
                                          state_->provider->objectLength, nullptr, 0, 0));
    if (failed_) state_->hash = nullptr;
}

DigestStream::~DigestStream() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
    delete state_;
}

void DigestStream::update(const void* data, std::size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (!failed_ && size > 0) {
        // BCryptHashData takes a ULONG length, so data is fed in pieces of at most 2^30 bytes. For
        // example, 3 GiB becomes three calls of 1 GiB each.
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        failed_ = !succeeded(BCryptHashData(state_->hash, bytes, piece, 0));
        bytes += piece;
        size -= piece;
    }
}

std::vector<unsigned char> DigestStream::finish() {
    if (failed_) return {};
    // The stream is marked spent before finishing because a CNG hash cannot be finished twice.
    // Every later update or finish therefore does nothing or returns empty.
    failed_ = true;  // spent
    std::vector<unsigned char> digest(state_->provider->digestLength);
    if (!succeeded(BCryptFinishHash(state_->hash, digest.data(), state_->provider->digestLength, 0))) return {};
    return digest;
}

}  // namespace quillvarden::platform
