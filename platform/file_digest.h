// Digests of file content: fed piece by piece (the scan feeds several from one read
// of a file), or of a whole file streamed in 64 KiB chunks in constant memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillvarden::platform {

enum class DigestAlgorithm { Sha256, Md5, Sha1 };

class DigestStream {
public:
    explicit DigestStream(DigestAlgorithm algorithm);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    void update(const void* data, std::size_t size);
    // The raw digest, or empty when any step failed. The stream is spent afterwards.
    std::vector<unsigned char> finish();

private:
    struct State;
    State* state_ = nullptr;
    bool failed_ = false;
};

// The raw digest bytes, or empty on any failure (unreadable file included).
std::vector<unsigned char> digestFile(const std::string& path, DigestAlgorithm algorithm);

}  // namespace quillvarden::platform
