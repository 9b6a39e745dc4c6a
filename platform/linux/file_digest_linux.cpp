/*
 * Computes MD5, SHA-1 or SHA-256 digests piece by piece with OpenSSL's EVP interface: the
 * constructor prepares a context, update feeds it bytes, and finish produces the digest once. Any
 * failure sets failed_, after which update does nothing and finish returns an empty vector.
 */
#include "platform/file_digest.h"

#include <openssl/evp.h>

namespace quillvarden::platform {
namespace {

// Fetched once: a fetch per file would cost more than digesting a small file.
const EVP_MD* method(DigestAlgorithm algorithm) {
    static const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    switch (algorithm) {
        case DigestAlgorithm::Sha256: return sha256;
        case DigestAlgorithm::Md5: return md5;
        // Any algorithm other than SHA-256 and MD5 gets SHA-1.
        default: return sha1;
    }
}

}  // namespace

struct DigestStream::State {
    EVP_MD_CTX* context = nullptr;
};

DigestStream::DigestStream(DigestAlgorithm algorithm) : state_(new State) {
    state_->context = EVP_MD_CTX_new();
    const EVP_MD* md = method(algorithm);
    // A context that could not be created, or an algorithm the library could not fetch, leaves the
    // stream failed from the start.
    failed_ = !state_->context || !md || EVP_DigestInit_ex(state_->context, md, nullptr) != 1;
}

DigestStream::~DigestStream() {
    EVP_MD_CTX_free(state_->context);
    delete state_;
}

void DigestStream::update(const void* data, std::size_t size) {
    if (failed_ || size == 0) return;
    failed_ = EVP_DigestUpdate(state_->context, data, size) != 1;
}

std::vector<unsigned char> DigestStream::finish() {
    if (failed_) return {};
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // Marked before finalizing, so a second call to finish returns empty instead of finalizing the
    // context again.
    failed_ = true;  // spent
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1) return {};
    digest.resize(length);
    return digest;
}

}  // namespace quillvarden::platform
