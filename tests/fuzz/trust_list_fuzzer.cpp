// Any bytes as trustlist.txt: no fault, every entry trusts the folder it names, and
// what is saved loads again as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "tests/fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    static DetectionEngine* const engine = [] {
        auto* e = new DetectionEngine;
        e->setTrustListFile(fuzz::scratchFolder() + "/trustlist.txt");
        return e;
    }();
    fuzz::writeScratchFile("trustlist.txt", data, size);
    engine->loadTrustList();
    const std::vector<std::string> loaded = engine->listTrustedDirs();
    for (const std::string& dir : loaded) {
        if (dir.empty() || !engine->isTrusted(dir + "\\inner.exe")) std::abort();
    }
    engine->saveTrustList();
    engine->loadTrustList();
    if (engine->listTrustedDirs() != loaded) std::abort();
    return 0;
}
