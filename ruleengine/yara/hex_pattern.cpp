/*
 * Parses hex-string source into a tree of HexNode (byte runs with nibble masks, jumps, ordered
 * alternatives), picks a byte window from it for a searcher to look for, and matches the tree at a
 * given start. HexReader walks the text once with a single cursor and recurses into sequence for
 * each parenthesised group. parse then calls chooseAtom, which uses lengthRange to track how far
 * each run of fully known bytes can sit from the start. matchAt filters starts on the leading
 * bytes before calling the recursive match, which tries jumps shortest first and alternatives in
 * order under a call budget and a depth limit, recording dead ends in a memo that one content's
 * starts can share.
 */
#include "ruleengine/yara/hex_pattern.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <unordered_set>

#include "platform/ascii_text.h"
#include "ruleengine/yara/atoms.h"

namespace quillvarden::yara {
namespace {

// Ceiling applied to a parsed jump's upper bound by readJump.
constexpr std::int64_t kMaxJump = 0x7fffffff;
// Remembered dead ends kept per content before they are forgotten (memory bound).
constexpr std::size_t kMaxMemo = 1u << 20;

// Recursive-descent reader whose only state is the cursor at_; every method advances it, and when
// a read fails parse discards whatever was already appended to the output.
class HexReader {
public:
    explicit HexReader(std::string_view s) : s_(s) {}

    bool read(std::vector<HexNode>& out, std::string& why) {
        if (!sequence(out, false, why)) return false;
        skipBlank();
        if (at_ != s_.size()) {
            why = "十六进制串中有无法识别的内容";
            return false;
        }
        return true;
    }

private:
    void skipBlank() {
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at_;
            } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '/') {
                while (at_ < s_.size() && s_[at_] != '\n') ++at_;
            } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '*') {
                const auto close = s_.find("*/", at_ + 2);
                at_ = close == std::string_view::npos ? s_.size() : close + 2;
            } else {
                return;
            }
        }
    }

    // Bytes, jumps and alternatives up to the end, a "|" or a ")".
    bool sequence(std::vector<HexNode>& out, bool inside, std::string& why) {
        // Each pass reads one item: a jump, a parenthesised group, or one byte written as two
        // characters; the loop ends at the end of the source or, inside a group, at the '|' or ')'
        // that the calling loop consumes.
        for (;;) {
            skipBlank();
            if (at_ >= s_.size()) break;
            const char c = s_[at_];
            if (c == '|' || c == ')') {
                if (!inside) {
                    why = "十六进制串的括号不配对";
                    return false;
                }
                break;
            }
            if (c == '~') {
                why = "不支持十六进制串中的 ~";
                return false;
            }
            if (c == '[') {
                HexNode jump;
                jump.kind = HexNode::Kind::Jump;
                if (!readJump(jump, why)) return false;
                // A jump with nothing before it in this sequence is rejected, which includes the
                // first position of a branch.
                if (out.empty()) {
                    why = "十六进制串不能以跳转开头";
                    return false;
                }
                // Inside a group only bounded jumps are accepted, so every branch keeps a finite
                // longest length.
                if (inside && jump.max < 0) {
                    why = "可选分支中不能有无上限的跳转";
                    return false;
                }
                out.push_back(jump);
                continue;
            }
            if (c == '(') {
                ++at_;
                HexNode alternatives;
                alternatives.kind = HexNode::Kind::Alternatives;
                // Reads branches separated by '|' until ')'; each branch is a fresh sequence with
                // inside set, which stops on either sign and leaves it here to be consumed.
                for (;;) {
                    std::vector<HexNode> branch;
                    if (!sequence(branch, true, why)) return false;
                    if (branch.empty()) {
                        why = "空的可选分支";
                        return false;
                    }
                    alternatives.alternatives.push_back(std::move(branch));
                    skipBlank();
                    if (at_ < s_.size() && s_[at_] == '|') {
                        ++at_;
                        continue;
                    }
                    if (at_ < s_.size() && s_[at_] == ')') {
                        ++at_;
                        break;
                    }
                    // Reaching the end of the source before the closing ')' also ends up here.
                    why = "十六进制串的括号不配对";
                    return false;
                }
                out.push_back(std::move(alternatives));
                continue;
            }
            if (at_ + 1 >= s_.size()) {
                why = "十六进制串中有不完整的字节";
                return false;
            }
            const char hi = s_[at_];
            const char lo = s_[at_ + 1];
            const int h = hexDigitValue(hi);
            const int l = hexDigitValue(lo);
            // A '?' in either place is a wildcard nibble; any other character that is not a hex
            // digit is rejected.
            if ((h < 0 && hi != '?') || (l < 0 && lo != '?')) {
                why = "十六进制串中有无法识别的字符";
                return false;
            }
            // Consecutive bytes join the last Bytes node, so 'AA BB [2] CC' gives Bytes(AA BB),
            // Jump, Bytes(CC).
            if (out.empty() || out.back().kind != HexNode::Kind::Bytes) out.emplace_back();
            // The mask keeps only the known nibbles: '4?' gives mask 0xf0 and value 0x40, so
            // content 0x4A matches because 0x4A & 0xf0 == 0x40.
            out.back().masks.push_back(static_cast<char>((h >= 0 ? 0xf0 : 0) | (l >= 0 ? 0x0f : 0)));
            out.back().values.push_back(static_cast<char>(((h >= 0 ? h : 0) << 4) | (l >= 0 ? l : 0)));
            at_ += 2;
        }
        // Applies to the whole pattern and to each branch, since both are read through this
        // method.
        if (!out.empty() && out.back().kind == HexNode::Kind::Jump) {
            why = "十六进制串不能以跳转结尾";
            return false;
        }
        return true;
    }

    // Reads '[...]' after dropping blanks: '[3]' gives min = max = 3, '[2-4]' gives 2 and 4,
    // '[-4]' gives 0 and 4, and '[2-]' or '[-]' give an unbounded max of -1; an upper bound below
    // the lower one is rejected.
    bool readJump(HexNode& jump, std::string& why) {
        ++at_;  // "["
        const auto close = s_.find(']', at_);
        if (close == std::string_view::npos) {
            why = "跳转缺少 ]";
            return false;
        }
        std::string inside;
        for (char c : s_.substr(at_, close - at_)) {
            if (c != ' ' && c != '\t') inside.push_back(c);
        }
        at_ = close + 1;
        const auto dash = inside.find('-');
        const auto number = [&](const std::string& text, std::int64_t& value) {
            // At most nine digits, all of them decimal, so stoll cannot overflow and no sign slips
            // through.
            if (text.empty() || text.size() > 9) return false;
            for (char c : text) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            }
            value = std::stoll(text);
            return true;
        };
        if (dash == std::string::npos) {
            if (!number(inside, jump.min)) {
                why = "跳转无效";
                return false;
            }
            jump.max = jump.min;
        } else {
            const std::string low = inside.substr(0, dash);
            const std::string high = inside.substr(dash + 1);
            if (low.empty()) {
                jump.min = 0;
            } else if (!number(low, jump.min)) {
                why = "跳转无效";
                return false;
            }
            if (high.empty()) {
                jump.max = -1;
            } else if (!number(high, jump.max) || jump.max < jump.min) {
                why = "跳转无效";
                return false;
            }
        }
        if (jump.max > kMaxJump) jump.max = kMaxJump;
        return true;
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

}  // namespace

// Source holding only blanks or comments reads successfully but yields no nodes, which is
// rejected; a returned pattern always has its atom and anchor already chosen.
std::optional<HexPattern> HexPattern::parse(std::string_view source, std::string& why) {
    HexPattern pattern;
    if (!HexReader(source).read(pattern.nodes_, why)) return std::nullopt;
    if (pattern.nodes_.empty()) {
        why = "空的十六进制串";
        return std::nullopt;
    }
    pattern.chooseAtom();
    return pattern;
}

namespace {

constexpr std::size_t kMaxAtom = 8;
constexpr int kMinAtomQuality = 5;

}  // namespace

namespace {

// The shortest and longest length a sequence can match; longest -1 when unbounded.
std::pair<std::int64_t, std::int64_t> lengthRange(const std::vector<HexNode>& nodes) {
    // Sums node lengths: a Bytes node counts its bytes, a jump its min and max, a group the
    // smallest low and largest high of its branches. Example: 'AA [2-4] (BB | CC DD)' gives low
    // 1+2+1 = 4 and high 1+4+2 = 7; any -1 high makes the total high -1.
    std::int64_t low = 0, high = 0;
    for (const HexNode& node : nodes) {
        auto nodeLow = static_cast<std::int64_t>(node.values.size()), nodeHigh = nodeLow;
        if (node.kind == HexNode::Kind::Jump) {
            nodeLow = node.min;
            nodeHigh = node.max;
        } else if (node.kind == HexNode::Kind::Alternatives) {
            // INT64_MAX seeds the minimum; the parser rejects empty groups, so at least one branch
            // replaces it.
            nodeLow = INT64_MAX;
            nodeHigh = 0;
            for (const auto& branch : node.alternatives) {
                const auto [l, h] = lengthRange(branch);
                nodeLow = std::min(nodeLow, l);
                nodeHigh = (nodeHigh < 0 || h < 0) ? -1 : std::max(nodeHigh, h);
            }
        }
        low += nodeLow;
        high = (high < 0 || nodeHigh < 0) ? -1 : high + nodeHigh;
    }
    return {low, high};
}

}  // namespace

void HexPattern::chooseAtom() {
    // Candidates are the runs of known bytes at the top level; a run after jumps or
    // alternatives is found at a range of distances from the start, which the
    // matcher then tries in turn. The best window wins, a fixed distance on ties.
    simple_ = nodes_.size() == 1 && nodes_[0].kind == HexNode::Kind::Bytes;
    // best holds twice the atom quality plus one for a fixed distance, so at equal quality a run
    // at a fixed distance beats one behind a variable jump, and an earlier run keeps exact ties
    // because only a strictly higher score replaces it.
    int best = 0;
    std::int64_t low = 0, high = 0;  // the distance of the next byte from the start
    std::string run;
    // The values of low and high captured at the run's first byte.
    std::int64_t runLow = 0, runHigh = 0;
    const auto consider = [&] {
        if (run.empty() || runHigh < 0) return;  // unbounded: no range of starts to try
        const AtomChoice choice = bestAtom(run, kMaxAtom);
        const int quality = choice.quality * 2 + (runLow == runHigh ? 1 : 0);
        if (quality > best) {
            best = quality;
            atom_ = run.substr(choice.offset, choice.length);
            atomOffset_ = static_cast<std::size_t>(runLow) + choice.offset;
            atomSpan_ = static_cast<std::size_t>(runHigh - runLow);
        }
    };
    // For 'AA BB [2-4] CC DD EE' the first run sits at 0..0; after the jump low is 4 and high is
    // 6, so if the second run wins, atomOffset is 4 plus the window's offset in it and atomSpan is
    // 2.
    for (const HexNode& node : nodes_) {
        if (node.kind == HexNode::Kind::Bytes) {
            for (std::size_t i = 0; i < node.values.size(); ++i) {
                // Only bytes with both nibbles known extend a run; a masked byte ends it but still
                // moves the distance on by one.
                if (static_cast<std::uint8_t>(node.masks[i]) == 0xff) {
                    if (run.empty()) {
                        runLow = low;
                        runHigh = high;
                    }
                    run.push_back(node.values[i]);
                } else {
                    consider();
                    run.clear();
                }
                ++low;
                if (high >= 0) ++high;
            }
            continue;
        }
        consider();
        run.clear();
        // Jumps and groups end the current run and widen the distance by their length range; after
        // an unbounded one high stays -1, so no later run can be chosen.
        const auto [l, h] = lengthRange({node});
        low += l;
        high = (high < 0 || h < 0) ? -1 : high + h;
    }
    consider();
    // The anchor keeps the best window whatever its quality; only the atom is cleared when the
    // score falls below the threshold, which is doubled to match the score's scale.
    anchor_ = atom_;
    anchorOffset_ = atomOffset_;
    anchorSpan_ = atomSpan_;
    if (best < kMinAtomQuality * 2) {
        atom_.clear();
        atomOffset_ = atomSpan_ = 0;
    }
}

bool HexPattern::bytesAt(const HexNode& run, const std::uint8_t* data, std::size_t size, std::size_t at) {
    const std::size_t length = run.values.size();
    // at > size is tested first so that size - at cannot wrap around.
    if (at > size || length > size - at) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if ((data[at + i] & static_cast<std::uint8_t>(run.masks[i])) != static_cast<std::uint8_t>(run.values[i])) return false;
    }
    return true;
}

bool HexPattern::match(const std::vector<HexNode>& nodes, std::size_t index, const std::uint8_t* data,
                       std::size_t size, std::size_t at, std::size_t& end, int depth, std::size_t& budget,
                       Memo& failed) const {
    // Nested jumps could try a great many ways; past the budget, no match.
    if (depth > 64 || budget == 0) return false;
    // The budget counts every call made for one start, across all recursion levels.
    --budget;
    // Where the rest of the pattern cannot match from here is remembered, so that
    // jumps after jumps cost their product of ways only once. The outermost call is
    // at a start, which is tried once: nothing to remember (an atom found millions of
    // times made millions of entries).
    const bool remembered = &nodes == &nodes_ && depth > 0;
    // The node index sits above bit 40 and the position below it, so one set holds both.
    const std::uint64_t key = (static_cast<std::uint64_t>(index) << 40) | at;
    if (remembered && !failed.empty() && failed.count(key)) return false;
    const auto fail = [&] {
        if (remembered) failed.insert(key);
        return false;
    };
    for (; index < nodes.size(); ++index) {
        const HexNode& node = nodes[index];
        if (node.kind == HexNode::Kind::Bytes) {
            // Not remembered: comparing the bytes again costs less than the memo.
            if (!bytesAt(node, data, size, at)) return false;
            at += node.values.size();
            continue;
        }
        if (node.kind == HexNode::Kind::Jump) {
            // at never exceeds size here, since a Bytes node advances it only after bytesAt has
            // checked the bounds.
            const std::size_t left = size - at;
            const std::size_t most = node.max < 0 ? left : std::min<std::size_t>(left, static_cast<std::size_t>(node.max));
            // Bytes after the jump: a place whose first byte differs is not worth a call.
            const HexNode* bytesNext = index + 1 < nodes.size() && nodes[index + 1].kind == HexNode::Kind::Bytes &&
                                               !nodes[index + 1].values.empty()
                                           ? &nodes[index + 1]
                                           : nullptr;
            // Skips are tried shortest first, so the first fitting way gives the shortest jump;
            // when the byte after the jump would lie past the end, the prefilter is passed over
            // and the recursive call rejects that place.
            for (std::size_t skip = static_cast<std::size_t>(node.min); skip <= most; ++skip) {
                if (bytesNext != nullptr && at + skip < size &&
                    (data[at + skip] & static_cast<std::uint8_t>(bytesNext->masks[0])) !=
                        static_cast<std::uint8_t>(bytesNext->values[0])) {
                    continue;
                }
                if (match(nodes, index + 1, data, size, at + skip, end, depth + 1, budget, failed)) return true;
                // A failure caused by the budget running out is returned without being remembered:
                // the memo is shared across starts, and recording it would reject a position that
                // might still match from another start.
                if (budget == 0) return false;
            }
            return fail();
        }
        // Branches are tried in order; for each, only the first end the branch reaches is carried
        // on to the rest of the pattern, and the next branch is tried when the rest fails from
        // there.
        for (const std::vector<HexNode>& branch : node.alternatives) {
            std::size_t branchEnd = 0;
            if (!match(branch, 0, data, size, at, branchEnd, depth + 1, budget, failed)) continue;
            if (match(nodes, index + 1, data, size, branchEnd, end, depth + 1, budget, failed)) return true;
        }
        return budget == 0 ? false : fail();
    }
    // All nodes matched, so end is the position just after the last one.
    end = at;
    return true;
}

std::optional<std::size_t> HexPattern::matchAt(const std::uint8_t* data, std::size_t size, std::size_t start,
                                               Memo* memo) const {
    // simple_ is set when the whole pattern is a single Bytes node.
    if (simple_) {
        // Bytes only: one comparison per byte, nothing to remember.
        if (start > size || !bytesAt(nodes_[0], data, size, start)) return std::nullopt;
        return nodes_[0].values.size();
    }
    // Most starts fail on the first bytes: no memo, no recursion for them.
    if (start > size || (nodes_[0].kind == HexNode::Kind::Bytes && !bytesAt(nodes_[0], data, size, start))) {
        return std::nullopt;
    }
    std::size_t end = 0;
    // Each start gets its own budget of 2^18 calls; a memo passed in carries over between starts
    // and is emptied once it grows past kMaxMemo entries.
    std::size_t budget = 1u << 18;
    Memo local;
    Memo& failed = memo ? *memo : local;
    if (failed.size() > kMaxMemo) failed.clear();
    if (!match(nodes_, 0, data, size, start, end, 0, budget, failed)) return std::nullopt;
    return end - start;
}

}  // namespace quillvarden::yara
