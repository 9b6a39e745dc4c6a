// The reference implementation's library, as the oracle of rule verdicts: the same
// rule texts compiled one namespace per text, the same content scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace quillvarden::test {

struct ScanExternals {
    std::string filename, filepath, extension;
};

class ReferenceYara {
public:
    ReferenceYara();
    ~ReferenceYara();
    ReferenceYara(const ReferenceYara&) = delete;
    ReferenceYara& operator=(const ReferenceYara&) = delete;

    // Adds the text as namespace ns when it compiles on its own; false (nothing
    // added) when the library refuses any of it.
    bool add(const std::string& text, const std::string& ns);
    void finish();

    // (namespace, rule) of every rule loaded / matching, private rules left out.
    std::set<std::pair<std::string, std::string>> loaded() const;
    std::set<std::pair<std::string, std::string>> scan(const std::uint8_t* data, std::size_t size,
                                                       const ScanExternals& externals) const;

private:
    // The library's compiler and rules, kept opaque so that its header stays here.
    void* compiler_ = nullptr;
    void* rules_ = nullptr;
    bool anyAdded_ = false;
};

}  // namespace quillvarden::test
