/*
 * Keeps signing verdicts in a map keyed by file identity, guarded by one mutex. `find` returns a
 * copy of the stored verdict, and `store` inserts a verdict or overwrites the existing one for
 * that identity.
 */
#include "engine/signing_verdict_cache.h"

namespace quillvarden {

std::optional<SigningVerdict> SigningVerdictCache::find(const platform::FileIdentity& identity) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = verdicts_.find(identity);
    if (found == verdicts_.end()) return std::nullopt;
    return found->second;
}

void SigningVerdictCache::store(const platform::FileIdentity& identity, const SigningVerdict& verdict) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bound is checked before inserting, so the map never holds more than kMaxEntries. A store
    // that only replaces an identity already present still clears everything when the map is full.
    if (verdicts_.size() >= kMaxEntries) verdicts_.clear();
    verdicts_[identity] = verdict;
}

}  // namespace quillvarden
