// The modules a rule may import: "pe" (the members public collections use most),
// "math" (entropy) and "hash" (md5, sha1, sha256, checksum32). One table lists every
// member with the arguments it takes and how it is evaluated: the parser asks it
// whether a member exists, the evaluator calls what it names. A rule that uses
// anything else is not loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/pe_image.h"
#include "ruleengine/yara/value.h"

namespace quillvarden::yara {

bool isModuleName(const std::string& word);

// The member's place in the table, when the module has it and it takes that many
// arguments. path is the member as written with indexes and calls marked
// ("pe.sections[].name", "pe.imports()").
std::optional<std::size_t> findMember(const std::string& path, std::size_t args);

// What members read of the file being scanned: its bytes, its PE image (read once;
// the scan's own when it has one), and the digests of ranges already taken (rules of
// one collection often hash the same whole file).
class ModuleScan {
public:
    ModuleScan(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize, const platform::PeImage* image)
        : data_(data), size_(size), fileSize_(fileSize), image_(image) {}

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint64_t fileSize() const { return fileSize_; }
    const platform::PeImage& image();
    // An image the rule module counts as one.
    bool isPe();
    // hash.md5() and the like of a range of the bytes, taken once per range.
    const std::string& digest(std::size_t algorithm, std::size_t offset, std::size_t length);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t fileSize_;
    const platform::PeImage* image_;
    std::optional<platform::PeImage> ownImage_;
    std::map<std::tuple<std::size_t, std::size_t, std::size_t>, std::string> digests_;
};

// The value of member (a findMember answer) for its arguments' values.
Value evaluateMember(std::size_t member, ModuleScan& scan, const std::vector<Value>& args);

// hash.checksum32(): the sum of the bytes, modulo 2^32.
std::uint32_t checksum32(const std::uint8_t* data, std::size_t size);

}  // namespace quillvarden::yara
