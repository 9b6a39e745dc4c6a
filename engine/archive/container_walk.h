// The walk from one file on disk into what it contains: each member of an opened
// container read once (held up to what is analysed, its digests taken as it streams),
// and the ones worth examining handed on to the scan pipeline, which opens any that is
// itself a container in turn. The limits hold for the file on disk as a whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/archive/archive_reader.h"
#include "engine/archive/container_limits.h"
#include "engine/content_source.h"
#include "engine/file_pass.h"

namespace quillvarden {

// What one file on disk's walk has used of its limits, and the first shortfall met.
class ContainerBudget {
public:
    explicit ContainerBudget(const ContainerLimits& limits = {}, std::function<bool()> stillWanted = {});

    const ContainerLimits& limits() const { return limits_; }

    void fallShort(Shortfall why) {
        if (shortfall_ == Shortfall::None) shortfall_ = why;
    }
    Shortfall shortfall() const { return shortfall_; }
    // A limit of the whole file was reached: nothing more is read from it.
    bool exhausted();

    std::size_t members = 0;
    std::uint64_t expanded = 0;
    std::uint64_t held = 0;  // member bytes held at once, every depth together

private:
    ContainerLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    std::function<bool()> stillWanted_;
    Shortfall shortfall_ = Shortfall::None;
};

struct ContainerPlace {
    std::string name;    // the container's own name: the file's, or the member's last part
    std::string prefix;  // the member path of the container itself; empty for the file on disk
    int depth = 0;       // containers around it
};

// Hands every member worth examining (by its name, or by its first bytes) to scan,
// reading the others no further than needed to tell. Damage, encryption and limits
// are noted in the budget; what was found before stands.
void walkContainer(ArchiveReader& reader, const ContainerPlace& place, const DigestRequest& want,
                   ContainerBudget& budget, const std::function<void(const MemberBytes&)>& scan);

// The name of the one member of a compressed stream: its container's name without the
// compression's suffix ("eicar.com.gz" holds "eicar.com", "x.tgz" holds "x.tar").
std::string bareStreamMemberName(const std::string& containerName);

}  // namespace quillvarden
