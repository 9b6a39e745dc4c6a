// The one reader of PE images (Windows programs and libraries): the headers, the
// section table, imports and exports, where the certificate table lies, and the
// entropy of byte ranges, read from the bytes a scan holds with every offset checked.
// It lives beside the platform's code because the signing checks need it as much as
// the heuristics and the rule modules do; it makes no system call.
//
// It reports what the image states; what counts as a PE image is each reader's own
// rule (the heuristics, the rule module and the signing checks ask different
// questions of a damaged header, and their verdicts are kept as they were).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillvarden::platform {

struct PeSection {
    // The 8 name bytes without the NULs that end them (NULs inside stay).
    std::string name;
    std::uint32_t virtualAddress = 0, virtualSize = 0, rawDataOffset = 0, rawDataSize = 0, characteristics = 0;
    // The name up to its first NUL, as a C string reads it.
    std::string_view nameAsText() const { return std::string_view(name).substr(0, name.find('\0')); }
};

struct PeImport {
    // As written in the file, and pointing into the bytes the image was read from: a
    // name may be megabytes, and every descriptor of a table may name the same bytes.
    std::string_view dll;
    std::string function;       // the name; "ordN" for an import by ordinal
    std::int64_t ordinal = -1;  // -1 for an import by name
    // By ordinal from a DLL whose ordinals the rule language's reference names from a
    // table of its own ("ws2_32.dll" ordinal 4 is "connect"): its name is not known here.
    bool nameUnknown = false;
};

struct PeExport {
    std::uint32_t ordinal = 0;
    std::optional<std::string> name;  // none for an export by ordinal only; may be empty
};

// Where the image keeps what its signature and the catalogs' image hash leave out.
struct PeSignatureLayout {
    std::uint64_t checksumOffset = 0;   // the optional header's CheckSum field (4 bytes)
    std::uint64_t directoryOffset = 0;  // the security data directory entry (8 bytes)
    std::uint64_t tableOffset = 0;      // the attribute certificate table; 0: none
    std::uint64_t tableSize = 0;
    bool hasCertificateTable() const { return tableOffset != 0; }
};

// A directory entry that points outside the file, overlaps the headers or is
// implausibly large counts as a table that is there but damaged: tableOffset stays
// set and damaged is true.
struct PeSignatureProbe {
    PeSignatureLayout layout;
    bool damaged = false;
};

class PeImage {
public:
    // Reads the headers and the section table; imports, exports and their hash are
    // read when first asked for. The bytes must outlive the image.
    PeImage(const std::uint8_t* data, std::size_t size);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

    // "MZ", a PE header offset whose "PE\0\0" and 20-byte file header lie in the bytes.
    bool hasFileHeader() const { return hasFileHeader_; }
    std::uint64_t peHeaderOffset() const { return peOffset_; }
    std::uint16_t machine() const { return machine_; }
    std::uint32_t numberOfSections() const { return numberOfSections_; }  // as the header says
    std::uint32_t timestamp() const { return timestamp_; }
    std::uint16_t characteristics() const { return characteristics_; }

    // The optional header's magic, when its two bytes lie in the bytes.
    std::optional<std::uint16_t> optionalMagic() const { return optionalMagic_; }
    bool isPe32Plus() const { return optionalMagic_ == 0x20b; }
    // The optional header's fixed part, up to its data directories, lies in the bytes.
    bool hasWholeOptionalHeader() const { return wholeOptionalHeader_; }
    std::uint32_t entryPointRva() const { return entryPointRva_; }

    // The first min(count, 96) headers of the section table, as far as they lie in the
    // bytes; sectionTableWhole says whether all of those did.
    const std::vector<PeSection>& sections() const { return sections_; }
    bool sectionTableWhole() const { return sectionTableWhole_; }

    // A relative virtual address as an offset into the bytes: the section with the
    // highest address whose virtual extent holds it (its file offset rounded down to
    // the file alignment); before the first section, the headers as they are. None
    // when the section table is cut short, in a section's part that has no bytes in the
    // file, or past the end of the bytes.
    std::optional<std::uint64_t> offsetOfRva(std::uint64_t rva) const;

    // Read on first use; an image without a whole optional header has none.
    const std::vector<PeImport>& imports() const;
    const std::vector<PeExport>& exports() const;
    // MD5 of "dll.function" (dll without its extension, both lower case, "ordN" for
    // imports by ordinal) joined by commas, as hex; taken once. None when an import's
    // name is not known.
    const std::optional<std::string>& importHash() const;

    // Where the signature lies. Nothing when this is no image whose headers (up to the
    // security directory entry) the bytes hold; fileSize bounds the table.
    std::optional<PeSignatureProbe> signatureLayout(std::uint64_t fileSize) const;

    // The Shannon entropy of [offset, offset + length) of the bytes, which must lie in
    // them; the first few hundred ranges asked for are kept, since rules and heuristics
    // ask for the same sections.
    double entropy(std::uint64_t offset, std::uint64_t length) const;

private:
    std::uint32_t dataDirectoryRva(std::uint32_t index) const;

    const std::uint8_t* data_;
    std::size_t size_;
    bool hasFileHeader_ = false;
    std::uint64_t peOffset_ = 0;
    std::uint16_t machine_ = 0, characteristics_ = 0;
    std::uint32_t numberOfSections_ = 0, timestamp_ = 0;
    std::optional<std::uint16_t> optionalMagic_;
    bool wholeOptionalHeader_ = false;
    std::uint32_t entryPointRva_ = 0, fileAlignment_ = 0;
    std::vector<PeSection> sections_;
    bool sectionTableWhole_ = false;

    mutable std::optional<std::vector<PeImport>> imports_;
    mutable std::optional<std::vector<PeExport>> exports_;
    mutable std::optional<std::optional<std::string>> importHash_;
    static constexpr std::size_t kKeptEntropies = 256;
    mutable std::map<std::pair<std::uint64_t, std::uint64_t>, double> entropies_;
};

// Shannon entropy in bits per byte (0 for no bytes).
double byteEntropy(const std::uint8_t* data, std::size_t size);

}  // namespace quillvarden::platform
