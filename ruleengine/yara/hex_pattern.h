// A hex string: bytes with nibble masks, jumps and alternatives, matched as the
// reference does: alternatives in order, jumps shortest first, the first way that
// fits decides the match's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillvarden::yara {

struct HexNode {
    enum class Kind { Bytes, Jump, Alternatives };
    Kind kind = Kind::Bytes;
    // Bytes: a run, byte i matching when (content & masks[i]) == values[i]; kept as
    // two strings because public rules hold hex strings of thousands of bytes.
    std::string values, masks;
    std::int64_t min = 0, max = -1;  // Jump: max -1 means unbounded
    std::vector<std::vector<HexNode>> alternatives;
};

class HexPattern {
public:
    // Nothing (with why) when the source is not a valid hex string.
    static std::optional<HexPattern> parse(std::string_view source, std::string& why);

    // Where the rest of the pattern was found not to match, by node and position: it
    // does not depend on where the match started, so one memo serves every start in
    // the same content.
    using Memo = std::unordered_set<std::uint64_t>;

    // The length of the match starting at start, if one does.
    std::optional<std::size_t> matchAt(const std::uint8_t* data, std::size_t size, std::size_t start,
                                       Memo* memo = nullptr) const;

    // The most selective run of up to 8 fully known bytes (the atom to look for) and
    // its distance from the start: at least atomOffset, at most atomOffset + atomSpan.
    // Empty when no run is selective enough or none is at a bounded distance.
    const std::string& atom() const { return atom_; }
    std::size_t atomOffset() const { return atomOffset_; }
    std::size_t atomSpan() const { return atomSpan_; }

    // The same choice however unselective (a single zero byte, a run of NOPs): for a
    // pattern without an atom, searched for in the content when the pattern is asked
    // about, which beats trying every offset. Empty when no byte is fully known at a
    // bounded distance (then every offset is tried).
    const std::string& anchor() const { return anchor_; }
    std::size_t anchorOffset() const { return anchorOffset_; }
    std::size_t anchorSpan() const { return anchorSpan_; }

private:
    bool match(const std::vector<HexNode>& nodes, std::size_t index, const std::uint8_t* data, std::size_t size,
               std::size_t at, std::size_t& end, int depth, std::size_t& budget,
               Memo& failed) const;
    void chooseAtom();
    static bool bytesAt(const HexNode& run, const std::uint8_t* data, std::size_t size, std::size_t at);

    std::vector<HexNode> nodes_;
    std::string atom_, anchor_;
    std::size_t atomOffset_ = 0, anchorOffset_ = 0;
    std::size_t atomSpan_ = 0, anchorSpan_ = 0;
    bool simple_ = false;  // bytes only: no jumps or alternatives
};

}  // namespace quillvarden::yara
