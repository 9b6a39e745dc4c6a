// Any bytes as trustlist.txt: no fault, every entry trusts the folder it names, and
// what is saved loads again as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/trust_list.h"
#include "tests/fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    static TrustList* const trust = new TrustList(fuzz::scratchFolder() + "/trustlist.txt");
    fuzz::writeScratchFile("trustlist.txt", data, size);
    trust->load();
    const std::vector<std::string> loaded = trust->list();
    for (const std::string& dir : loaded) {
        if (dir.empty() || !trust->contains(dir + "\\inner.exe")) std::abort();
    }
    trust->save();
    trust->load();
    if (trust->list() != loaded) std::abort();
    return 0;
}
