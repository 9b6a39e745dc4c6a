/*
 * Streams a whole file through a DigestStream in 64 KiB chunks and returns its raw digest, or an
 * empty vector when the file cannot be opened.
 */
#include "platform/file_digest.h"

#include "platform/file_io.h"

namespace quillvarden::platform {

std::vector<unsigned char> digestFile(const std::string& path, DigestAlgorithm algorithm) {
    FileReader reader;
    if (!reader.open(path)) return {};
    DigestStream digest(algorithm);
    std::vector<unsigned char> chunk(64 * 1024);
    for (;;) {
        const std::size_t got = reader.read(chunk.data(), chunk.size());
        if (got == 0) break;
        digest.update(chunk.data(), got);
    }
    return digest.finish();
}

}  // namespace quillvarden::platform
