// Signing verdicts kept for the life of the process, by file identity: a file that
// keeps its volume, number, size, modification and change time keeps its signature,
// so a second scan of it need not ask the trust provider again.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/code_signing.h"
#include "platform/file_attributes.h"

namespace quillvarden {

class SigningVerdictCache {
public:
    std::optional<SigningVerdict> find(const platform::FileIdentity& identity) const;
    void store(const platform::FileIdentity& identity, const SigningVerdict& verdict);

private:
    // About 100 bytes an entry: a bound keeps a scan of millions of files flat in
    // memory. When full, the cache starts over.
    static constexpr std::size_t kMaxEntries = 65536;
    mutable std::mutex mutex_;
    std::unordered_map<platform::FileIdentity, SigningVerdict, platform::FileIdentityHash> verdicts_;
};

}  // namespace quillvarden
