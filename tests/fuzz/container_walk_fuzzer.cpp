// Any bytes as an archive's member that the walk opens (its name says tar, so it is
// opened whatever its first bytes): libarchive behind the walk's limits, and every
// member found through the whole per-file pipeline, nested containers included. No
// fault, no leak, memory within the limit; every record names the file on disk and a
// path inside it.
//
// The limits are the walk's own but scaled down (depth as it is): a mutated archive
// inflates to the expanded-bytes bound every few inputs, and at the real bounds that
// costs seconds, not the millisecond the rest take. The same code stops at them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/archive/container_limits.h"
#include "engine/detection_engine.h"
#include "tests/fuzz/support/fuzz_files.h"

namespace {

quillvarden::ContainerLimits fuzzLimits() {
    quillvarden::ContainerLimits limits;
    limits.members = 1000;
    limits.expandedBytes = 16 << 20;
    limits.heldMemberBytes = 4 << 20;
    limits.time = std::chrono::seconds(5);
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    static DetectionEngine* const engine = [] {
        EngineSettings settings;
        settings.trustListFile = fuzz::scratchFolder() + "/trustlist.txt";
        settings.signingCheck = [](const std::string&) { return SigningVerdict{}; };
        settings.containerLimits = fuzzLimits();
        auto* e = new DetectionEngine(std::move(settings));
        auto library = std::make_shared<DetectionLibrary>();
        library->rules.parseRules("rule Fuzz_Text { strings: $a = \"quillvarden\" nocase condition: $a }");
        e->replaceLibrary(std::move(library));
        return e;
    }();

    MemberBytes member;
    member.memberPath = "outer/sample.tar";
    member.data = data;
    member.size = size;
    member.fullSize = size;
    const std::string disk = fuzz::scratchFolder() + "/fuzz.bin";
    const FileOutcome outcome = engine->scan(ContentSource::ofMember(disk, member));
    if (outcome.status == ScanStatus::Failed) std::abort();
    for (const ThreatInfo& record : outcome.records) {
        if (record.filePath != disk || record.fileName != "fuzz.bin") std::abort();
        if (record.memberPath.rfind("outer/sample.tar", 0) != 0) std::abort();
        if (record.fileSize > fuzzLimits().expandedBytes) std::abort();
    }
    return 0;
}
