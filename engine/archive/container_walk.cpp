#include "engine/archive/container_walk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/archive/container_limits.h"
#include "engine/content_kind.h"
#include "engine/file_filters.h"
#include "platform/ascii_text.h"
#include "platform/file_digest.h"
#include "platform/hex_text.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
// A member buffer larger than this is given back after its member, not kept for the next.
constexpr std::size_t kKeptBufferBytes = 4 * 1024 * 1024;

// Names as containers write them, without the "./" or "/" some tools put first.
std::string cleanMemberName(std::string_view name) {
    for (;;) {
        if (name.substr(0, 2) == "./") {
            name.remove_prefix(2);
        } else if (!name.empty() && name.front() == '/') {
            name.remove_prefix(1);
        } else {
            break;
        }
    }
    return std::string(name);
}

std::string hexOf(std::optional<platform::DigestStream>& digest) {
    if (!digest) return {};
    const std::vector<unsigned char> raw = digest->finish();
    return raw.empty() ? std::string() : toLowerHex(raw);
}

// One member's bytes, held up to a cap and digested whole, with the budget's bytes
// counted as they come.
class MemberRead {
public:
    MemberRead(std::vector<std::uint8_t>& held, std::size_t cap, std::int64_t statedSize, const DigestRequest& want)
        : held_(held), cap_(cap), sha256_(std::in_place, platform::DigestAlgorithm::Sha256) {
        held_.clear();
        // Room for the stated size at once: growing by doubling would hold the old and
        // the new buffer together, half as much again as the cap. A false size costs
        // only address space until bytes come.
        if (statedSize > 0) held_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap_, statedSize)));
        if (want.md5) md5_.emplace(platform::DigestAlgorithm::Md5);
        if (want.sha1) sha1_.emplace(platform::DigestAlgorithm::Sha1);
    }

    enum class Step { More, End, Failed, OverBudget };

    // Reads the next block into the held bytes (while they are under the cap) or the scratch.
    Step step(ArchiveReader& reader, ContainerBudget& budget) {
        if (budget.exhausted()) return Step::OverBudget;
        const bool holding = held_.size() < cap_;
        std::size_t room = kBlockBytes;
        std::uint8_t* into = nullptr;
        if (!holding) {
            // Only a member larger than the cap needs it.
            if (scratch_.empty()) scratch_.resize(kBlockBytes);
            into = scratch_.data();
        } else {
            room = std::min(kBlockBytes, cap_ - held_.size());
            if (held_.capacity() < held_.size() + room) {
                held_.reserve(std::min(cap_, std::max(held_.capacity() * 2, held_.size() + room)));
            }
            const std::size_t at = held_.size();
            held_.resize(at + room);
            into = held_.data() + at;
        }
        const long long got = reader.read(into, room);
        if (holding) held_.resize(held_.size() - room + static_cast<std::size_t>(std::max(got, 0LL)));
        if (got < 0) return Step::Failed;
        if (got == 0) return Step::End;
        const auto count = static_cast<std::size_t>(got);
        size_ += count;
        budget.expanded += count;
        if (budget.expanded > budget.limits().expandedBytes) {
            budget.fallShort(Shortfall::TooLarge);
            return Step::OverBudget;
        }
        sha256_->update(into, count);
        if (md5_) md5_->update(into, count);
        if (sha1_) sha1_->update(into, count);
        return Step::More;
    }

    std::uint64_t size() const { return size_; }
    bool cut() const { return size_ > held_.size(); }

    void finish(MemberBytes& member, bool whole) {
        member.data = held_.data();
        member.size = held_.size();
        member.fullSize = size_;
        // Digests of part of a member would look the wrong content up.
        if (whole) {
            member.sha256 = hexOf(sha256_);
            member.md5 = hexOf(md5_);
            member.sha1 = hexOf(sha1_);
        }
    }

private:
    std::vector<std::uint8_t>& held_;
    std::size_t cap_;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> scratch_;  // past the cap: digested, not held
    std::optional<platform::DigestStream> sha256_, md5_, sha1_;
};

// Moves past the rest of the current member. Where that means decompressing it, the
// bytes are counted and the limits asked as they come, as for a member that is read.
bool passOver(ArchiveReader& reader, ContainerBudget& budget) {
    if (reader.skipsCheaply()) return reader.skip();
    std::vector<std::uint8_t> scratch(kBlockBytes);
    for (;;) {
        if (budget.exhausted()) return false;
        const long long got = reader.read(scratch.data(), scratch.size());
        if (got <= 0) return got == 0;
        budget.expanded += static_cast<std::uint64_t>(got);
        if (budget.expanded > budget.limits().expandedBytes) {
            budget.fallShort(Shortfall::TooLarge);
            return false;
        }
    }
}

}  // namespace

ContainerBudget::ContainerBudget(const ContainerLimits& limits, std::function<bool()> stillWanted)
    : limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time), stillWanted_(std::move(stillWanted)) {}

bool ContainerBudget::exhausted() {
    if (shortfall_ == Shortfall::TooManyMembers || shortfall_ == Shortfall::TooSlow ||
        shortfall_ == Shortfall::Stopped) {
        return true;
    }
    if (expanded > limits_.expandedBytes) return true;
    if (std::chrono::steady_clock::now() > deadline_) {
        fallShort(Shortfall::TooSlow);
        return true;
    }
    if (stillWanted_ && !stillWanted_()) {
        fallShort(Shortfall::Stopped);
        return true;
    }
    return false;
}

std::string bareStreamMemberName(const std::string& containerName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSuffixes = {{
        {".tgz", ".tar"}, {".tbz", ".tar"}, {".tbz2", ".tar"}, {".txz", ".tar"}, {".tzst", ".tar"},
        {".gz", ""}, {".bz2", ""}, {".xz", ""}, {".lzma", ""}, {".zst", ""}, {".lz4", ""}, {".z", ""}, {".lz", ""},
    }};
    const std::string lower = toLowerAscii(containerName);
    for (const auto& [suffix, replacement] : kSuffixes) {
        if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return containerName.substr(0, containerName.size() - suffix.size()) + std::string(replacement);
        }
    }
    return containerName.empty() ? std::string("data") : containerName + ".data";
}

void walkContainer(ArchiveReader& reader, const ContainerPlace& place, const DigestRequest& want,
                   ContainerBudget& budget, const std::function<void(const MemberBytes&)>& scan) {
    std::vector<std::uint8_t> held;
    ArchiveReader::Entry entry;
    for (;;) {
        if (budget.exhausted()) return;
        const ArchiveReader::Next next = reader.next(entry);
        if (next == ArchiveReader::Next::End) return;
        if (next == ArchiveReader::Next::Damaged) {
            budget.fallShort(Shortfall::Damaged);
            return;
        }
        // Every header counts, a bad one too: the walk stays bounded however the
        // container is broken.
        if (++budget.members > budget.limits().members) {
            budget.fallShort(Shortfall::TooManyMembers);
            return;
        }
        if (next == ArchiveReader::Next::BadEntry) {
            budget.fallShort(Shortfall::Damaged);
            continue;
        }
        if (!entry.regular || entry.encrypted) {
            if (entry.encrypted) budget.fallShort(Shortfall::Encrypted);
            if (!passOver(reader, budget) && budget.exhausted()) return;
            continue;
        }

        MemberBytes member;
        const std::string name = reader.isBareStream() ? bareStreamMemberName(place.name) : cleanMemberName(entry.path);
        member.memberPath = place.prefix.empty() ? name : place.prefix + "/" + name;
        member.depth = place.depth + 1;
        const std::uint64_t heldCap = budget.limits().heldMemberBytes;
        const std::uint64_t room = heldCap > budget.held ? heldCap - budget.held : 0;
        MemberRead read(held, static_cast<std::size_t>(std::min<std::uint64_t>(room, kMaxAnalysedBytes)), entry.size,
                        want);

        // Enough of it to tell its kind, unless its name already says it is worth examining.
        MemberRead::Step step = MemberRead::Step::More;
        const std::string memberName = platform::fileNameOf(member.memberPath);
        const bool byName = hasScannableExtension(memberName) || isContainerName(memberName);
        while (!byName && step == MemberRead::Step::More && held.size() < kKindProbeBytes && !read.cut()) {
            step = read.step(reader, budget);
        }
        // Held bytes ran out before its kind could be told: it is not examined whole either way.
        if (read.cut()) budget.fallShort(Shortfall::TooLarge);
        if (!byName && !worthExamining(contentKindOf(held.data(), held.size()))) {
            if (step == MemberRead::Step::OverBudget) return;
            if (step == MemberRead::Step::Failed) {
                budget.fallShort(reader.failedForPassword() ? Shortfall::Encrypted : Shortfall::Damaged);
            } else if (step == MemberRead::Step::More && !passOver(reader, budget)) {
                if (budget.exhausted()) return;
                budget.fallShort(Shortfall::Damaged);
                return;
            }
            continue;
        }
        while (step == MemberRead::Step::More) step = read.step(reader, budget);
        if (step == MemberRead::Step::Failed) {
            budget.fallShort(reader.failedForPassword() ? Shortfall::Encrypted : Shortfall::Damaged);
        }
        if (read.cut()) budget.fallShort(Shortfall::TooLarge);
        read.finish(member, step == MemberRead::Step::End);

        // What is held is what was allocated, a size the container stated falsely included.
        const std::uint64_t holding = held.capacity();
        budget.held += holding;
        scan(member);
        budget.held -= holding;
        if (held.capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(held);
        if (step == MemberRead::Step::OverBudget) return;
        if (step == MemberRead::Step::Failed && reader.isBareStream()) return;
    }
}

}  // namespace quillvarden
