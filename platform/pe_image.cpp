#include "platform/pe_image.h"

#include <algorithm>
#include <cmath>

#include "platform/pe_bytes.h"

namespace quillvarden::platform {
namespace {

// More sections than this are not read: no real image has them, and the cap bounds
// the work a hostile header can ask for.
constexpr std::uint32_t kMaxSections = 96;
constexpr std::uint64_t kSectionHeaderSize = 40;
// A certificate table larger than this is not one a signer writes.
constexpr std::uint64_t kMaxCertificateTable = 16 * 1024 * 1024;

}  // namespace

PeImage::PeImage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
    const PeBytes b{data, size};
    if (size < 64 || b.u16(0) != 0x5a4d) return;
    const std::uint64_t header = b.u32(0x3c);
    if (!b.has(header, 24) || b.u32(header) != 0x00004550) return;
    hasFileHeader_ = true;
    peOffset_ = header;
    machine_ = static_cast<std::uint16_t>(b.u16(header + 4));
    numberOfSections_ = b.u16(header + 6);
    timestamp_ = b.u32(header + 8);
    const std::uint32_t optionalSize = b.u16(header + 20);
    characteristics_ = static_cast<std::uint16_t>(b.u16(header + 22));

    const std::uint64_t optional = header + 24;
    if (b.has(optional, 2)) optionalMagic_ = static_cast<std::uint16_t>(b.u16(optional));
    wholeOptionalHeader_ = b.has(optional, isPe32Plus() ? 240 : 224);
    entryPointRva_ = b.u32(optional + 16);
    // At most 0x200: larger alignments are ignored, as loaders do.
    fileAlignment_ = std::min<std::uint32_t>(b.u32(optional + 36), 0x200);

    const std::uint64_t table = optional + optionalSize;
    const std::uint32_t listed = std::min(numberOfSections_, kMaxSections);
    sectionTableWhole_ = true;
    for (std::uint32_t i = 0; i < listed; ++i) {
        const std::uint64_t at = table + i * kSectionHeaderSize;
        if (!b.has(at, kSectionHeaderSize)) {
            sectionTableWhole_ = false;
            break;
        }
        PeSection section;
        std::size_t length = 8;
        while (length > 0 && data[at + length - 1] == 0) --length;
        section.name.assign(reinterpret_cast<const char*>(data + at), length);
        section.virtualSize = b.u32(at + 8);
        section.virtualAddress = b.u32(at + 12);
        section.rawDataSize = b.u32(at + 16);
        section.rawDataOffset = b.u32(at + 20);
        section.characteristics = b.u32(at + 36);
        sections_.push_back(std::move(section));
    }
}

std::optional<std::uint64_t> PeImage::offsetOfRva(std::uint64_t rva) const {
    if (!sectionTableWhole_) return std::nullopt;
    std::uint64_t lowest = 0xffffffffu, base = 0, offset = 0, rawSize = 0;
    for (const PeSection& s : sections_) {
        lowest = std::min<std::uint64_t>(lowest, s.virtualAddress);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualSize && base <= s.virtualAddress) {
            base = s.virtualAddress;
            offset = s.rawDataOffset;
            rawSize = s.rawDataSize;
            if (fileAlignment_ != 0) offset -= offset % fileAlignment_;
        }
    }
    if (rva < lowest) {
        base = 0;
        offset = 0;
        rawSize = size_;
    }
    if (rva - base >= rawSize) return std::nullopt;
    const std::uint64_t result = offset + (rva - base);
    if (result >= size_) return std::nullopt;
    return result;
}

std::uint32_t PeImage::dataDirectoryRva(std::uint32_t index) const {
    const PeBytes b{data_, size_};
    const std::uint64_t optional = peOffset_ + 24;
    // Read up to index NumberOfRvaAndSizes itself (one more than it says: the rule
    // language's reference reads it so), wherever the optional header's declared
    // size ends.
    const std::uint32_t count = b.u32(optional + (isPe32Plus() ? 108 : 92));
    if (index > count) return 0;
    return b.u32(optional + (isPe32Plus() ? 112 : 96) + 8ull * index);
}

std::optional<PeSignatureProbe> PeImage::signatureLayout(std::uint64_t fileSize) const {
    if (!hasFileHeader_ || !optionalMagic_ || (*optionalMagic_ != 0x10b && *optionalMagic_ != 0x20b)) {
        return std::nullopt;
    }
    const PeBytes b{data_, size_};
    const std::uint64_t optional = peOffset_ + 24;
    const std::uint64_t countField = optional + (isPe32Plus() ? 108 : 92);
    // Fewer than five directories: there is no security entry, so no table.
    if (!b.has(countField, 4)) return std::nullopt;
    PeSignatureProbe probe;
    probe.layout.checksumOffset = optional + 64;
    if (b.u32(countField) < 5) return probe;
    probe.layout.directoryOffset = optional + (isPe32Plus() ? 112 : 96) + 4 * 8;
    if (!b.has(probe.layout.directoryOffset, 8)) return std::nullopt;
    const std::uint64_t offset = b.u32(probe.layout.directoryOffset);
    const std::uint64_t length = b.u32(probe.layout.directoryOffset + 4);
    if (offset == 0 && length == 0) return probe;
    probe.layout.tableOffset = offset;
    probe.layout.tableSize = length;
    probe.damaged = offset == 0 || length < 8 || length > kMaxCertificateTable || offset > fileSize ||
                    length > fileSize - offset || offset < probe.layout.directoryOffset + 8;
    return probe;
}

double PeImage::entropy(std::uint64_t offset, std::uint64_t length) const {
    const auto key = std::make_pair(offset, length);
    const auto known = entropies_.find(key);
    if (known != entropies_.end()) return known->second;
    const double value = byteEntropy(data_ + offset, static_cast<std::size_t>(length));
    // Sections are what is asked for again; a rule's loop over every offset of the
    // file is not kept (it would hold millions of entries).
    if (entropies_.size() < kKeptEntropies) entropies_.emplace(key, value);
    return value;
}

double byteEntropy(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0.0;
    std::uint64_t counts[256] = {};
    for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
    double entropy = 0.0;
    for (const std::uint64_t count : counts) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(size);
        entropy -= p * std::log2(p);
    }
    return entropy;
}

}  // namespace quillvarden::platform
