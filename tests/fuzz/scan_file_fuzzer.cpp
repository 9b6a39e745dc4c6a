// Any bytes as a file through the whole per-file scan: the head the detectors see,
// digests, signing hints, the EICAR check, digest tables, rules and PE heuristics.
// No fault; the head is the file's first bytes; every record names the file, its size
// and its SHA-256. An input starting with "BIG" is grown past the content cap with a
// hole, so the cap and the streamed remainder are in play.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "engine/file_hash.h"
#include "engine/content_source.h"
#include "tests/fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    static DetectionEngine* const engine = [] {
        EngineSettings settings;
        settings.trustListFile = fuzz::scratchFolder() + "/trustlist.txt";
        // Signing is judged by its own fuzz target; here it must not reach the system.
        settings.signingCheck = [](const std::string&) { return SigningVerdict{}; };
        auto* e = new DetectionEngine(std::move(settings));
        auto library = std::make_shared<DetectionLibrary>();
        library->rules.parseRules("rule Fuzz_Text { strings: $a = \"quillvarden\" nocase $b = { 4D 5A ?? 00 } "
                                  "condition: $a or ($b at 0 and filesize < 4096) }");
        e->replaceLibrary(std::move(library));
        return e;
    }();

    const std::string path = fuzz::writeScratchFile("sample.exe", data, size);
    std::uint64_t fileSize = size;
    if (size >= 3 && std::memcmp(data, "BIG", 3) == 0) {
        fileSize = kMaxContentBytes + 4096 + size;
        if (::truncate(path.c_str(), static_cast<off_t>(fileSize)) != 0) std::abort();
    }

    const std::vector<std::uint8_t> head = readFileHead(path);
    const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kMaxContentBytes));
    if (head.size() != expected || !std::equal(data, data + std::min(size, head.size()), head.begin())) std::abort();

    const std::vector<ThreatInfo> records = engine->scanFile(path);
    if (!records.empty()) {
        const std::string sha256 = hashFile(path, "SHA256", 32);
        for (const ThreatInfo& record : records) {
            if (record.filePath != path || record.fileName != "sample.exe" || record.fileSize != fileSize ||
                record.sha256 != sha256 || record.ruleName.empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
