// Any bytes as an archive's member that the walk opens (its name says tar, so it is
// opened whatever its first bytes): libarchive behind the walk's limits, and every
// member found through the whole per-file pipeline, nested containers included. No
// fault, no leak, memory within the limit; every record names the file on disk and a
// path inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/archive/container_limits.h"
#include "engine/detection_engine.h"
#include "tests/fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    static DetectionEngine* const engine = [] {
        auto* e = new DetectionEngine;
        e->setTrustListFile(fuzz::scratchFolder() + "/trustlist.txt");
        e->setSigningCheck([](const std::string&) { return SigningVerdict{}; });
        e->parseRules("rule Fuzz_Text { strings: $a = \"quillvarden\" nocase condition: $a }");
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
        if (record.fileSize > kMaxExpandedBytes) std::abort();
    }
    return 0;
}
