// Rules, a file's content, and the rules that match it. The unit tests check the
// engine against these; the oracle test checks that the reference library agrees
// with every expectation, so none of them is a guess about the language.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quillvarden::test {

// One test case: a set of rules is compiled, run over the content, and the names of the rules that
// matched are compared with `matching`. An empty `matching` means no rule may match.
struct YaraCase {
    // A short label for the case. It is not part of what is compared.
    const char* title;
    // The rule source. It may hold several rules and import lines, each rule on its own line.
    std::string rules;
    // The bytes that are scanned. They may contain NULs, so content built from a literal must go
    // through bin or a builder that gives the size.
    std::string content;
    std::string matching;  // names of the matching rules, in rule order, space separated
};

// Builds a string from the first `size` bytes, so NULs inside the literal are kept. Building it
// from the pointer alone would stop at the first NUL; for example, bin("a\0\0", 3) is three bytes
// long, not one.
inline std::string bin(const char* text, std::size_t size) { return std::string(text, size); }

// Writes a little-endian field, growing the bytes where it lies past their end.
inline void putLittleEndian(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
    // Pads with NULs when the field lies past the end. For example, a 4-byte string written at 2
    // with size 4 grows to 6 bytes. The builders below rely on this padding to supply terminators
    // and zero fields.
    if (bytes.size() < at + size) bytes.resize(at + size, '\0');
    // Byte i takes bits 8i to 8i+7, lowest byte first. For example, 0x1234 with size 2 writes
    // 0x34, then 0x12. Bits above size*8 are dropped.
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The headers of a 32-bit PE image whose table has the given sections, each 0x200
// bytes of file from 0x200 on, though the header may declare more; the file ends
// after the table when `cut`, else after the sections.
inline std::string tinyPe(const std::vector<std::string>& names, std::uint16_t declared, bool cut = false) {
    // Starts with 0x40 zero bytes. Every later write grows the string as needed through
    // putLittleEndian.
    std::string pe(0x40, '\0');
    // Captures pe by reference, so each write lands in, and may grow, the image being built.
    const auto put = [&pe](std::size_t at, std::uint64_t value, int bytes) { putLittleEndian(pe, at, value, bytes); };
    pe[0] = 'M';
    pe[1] = 'Z';
    // The field at 0x3c holds 0x40, which is where the signature is written on the next line. A
    // reader following this field finds the headers that come after it.
    put(0x3c, 0x40, 4);
    put(0x40, 0x4550, 4);   // "PE\0\0"
    put(0x44, 0x14c, 2);    // i386
    // The declared count is taken as given and may differ from names.size(). For example, a
    // cut-off table declares 5 sections but describes 2.
    put(0x46, declared, 2);
    // 0xe0 matches the table start used below: 0x58 + 0xe0 = 0x138, which is kPeFirstSection.
    put(0x54, 0xe0, 2);     // optional header size
    put(0x56, 0x102, 2);
    put(0x58, 0x10b, 2);    // PE32
    put(0x58 + 16, 0x1000, 4);  // entry point: the first section's start
    // Writes 16 at 0x58+92, the same field peWithImports overwrites with its directoryCount.
    put(0x58 + 92, 16, 4);
    // Writing one zero byte at 0x137 grows the image to 0x138 bytes. The whole optional header is
    // then present even when `names` is empty and the file is cut.
    put(0x58 + 0xe0 - 1, 0, 1);
    // Each section entry takes 40 bytes, starting at 0x138. Entry i begins at 0x138 + 40*i, so the
    // second entry is at 0x160.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t at = 0x58 + 0xe0 + 40 * i;
        // Growing the image to the end of this entry first means the replace below overwrites
        // bytes already present. It writes exactly names[i].size() bytes and leaves the string's
        // length unchanged.
        put(at + 39, 0, 1);
        // Only the given bytes are written, and the rest of the 8-byte name field stays zero. A
        // name such as "ab\0cd" keeps its inner NUL because its size is 5.
        pe.replace(at, names[i].size(), names[i]);
        // Every section gets 0x200 bytes, both in memory and in the file.
        put(at + 8, 0x200, 4);                // virtual size
        // Section i sits at 0x1000*(i+1) in memory and at 0x200*(i+1) in the file. For example,
        // section 1 is at 0x2000 and its file bytes run from 0x400 to 0x5ff. The section_index
        // cases rely on this.
        put(at + 12, 0x1000 * (i + 1), 4);    // virtual address
        put(at + 16, 0x200, 4);               // raw size
        put(at + 20, 0x200 * (i + 1), 4);     // raw offset
        put(at + 36, 0x60000020, 4);
    }
    // Without `cut`, the file runs to the end of the last section; three sections give 0x800
    // bytes. With `cut`, it ends at the table's end; two names give 0x138 + 80 = 0x188.
    if (!cut) pe.resize(0x200 * (names.size() + 1), '\0');
    return pe;
}

// Little-endian fields of a byte string overwritten: {offset, value, size}.
struct Patch {
    // The file offset of the field's lowest byte.
    std::size_t at;
    // The value to write. Bits beyond `bytes` bytes are dropped.
    std::uint64_t value;
    // The field's width in bytes.
    int bytes;
};
// Works on its own copy of the bytes and applies the patches in list order, so a later patch
// overwrites an earlier one where they overlap. A patch past the end grows the result with NULs.
inline std::string patched(std::string bytes, std::initializer_list<Patch> patches) {
    for (const Patch& p : patches) putLittleEndian(bytes, p.at, p.value, p.bytes);
    return bytes;
}
// Where tinyPe puts things.
constexpr std::size_t kPeMachine = 0x44, kPeEntry = 0x68, kPeFileAlignment = 0x7c, kPeFirstSection = 0x138;

// A 32-bit PE image with one section (at 0x1000, its bytes at 0x200) holding an
// import table: per DLL its functions, "#N" for an import by ordinal N.
inline std::string peWithImports(const std::vector<std::pair<std::string, std::vector<std::string>>>& dlls,
                                 std::uint32_t directoryCount = 16) {
    // Sets the directory count, points the field at 0x58+104 to 0x1000 (where the descriptors are
    // written below), and widens the one section to 0x1000 bytes both in memory and in the file.
    // RVAs 0x1000 to 0x1fff then fall inside it.
    std::string pe = patched(tinyPe({".idata"}, 1), {{0x58 + 92, directoryCount, 4}, {0x58 + 104, 0x1000, 4},
                                                      {kPeFirstSection + 8, 0x1000, 4}, {kPeFirstSection + 16, 0x1000, 4}});
    // The file ends with the section, at 0x1200. Everything not written below stays zero, which
    // supplies the NUL after each name and the all-zero entries after the written ones.
    pe.resize(0x200 + 0x1000, '\0');
    // Turns an RVA inside the section into a file offset. For example, 0x1100 maps to 0x300. It
    // only holds for RVAs from 0x1000 to 0x1fff.
    const auto at = [](std::uint32_t rva) -> std::size_t { return 0x200 + (rva - 0x1000); };
    // Hint and name entries are laid out from 0x1400, each 0x20 bytes apart.
    std::uint32_t names = 0x1400;
    for (std::size_t d = 0; d < dlls.size(); ++d) {
        // Each DLL d gets a name slot at 0x1100 + 0x40*d and a thunk array at 0x1200 + 0x40*d. For
        // example, DLL 1 has its name at 0x1140 and its thunks at 0x1240.
        const std::uint32_t nameRva = 0x1100 + 0x40 * static_cast<std::uint32_t>(d);
        const std::uint32_t thunks = 0x1200 + 0x40 * static_cast<std::uint32_t>(d);
        // The name is written without a terminator; its NUL comes from the zeroed padding. An
        // empty DLL name writes nothing, leaving the slot zero.
        pe.replace(at(nameRva), dlls[d].first.size(), dlls[d].first);
        // Descriptor d is the 20 bytes at 0x1000 + 20*d. The thunk array's RVA goes in the fields
        // at +0 and +16, and the name's RVA at +12. The descriptor after the last one is left all
        // zero.
        pe = patched(pe, {{at(0x1000) + 20 * d, thunks, 4}, {at(0x1000) + 20 * d + 12, nameRva, 4},
                          {at(0x1000) + 20 * d + 16, thunks, 4}});
        for (std::size_t f = 0; f < dlls[d].second.size(); ++f) {
            const std::string& function = dlls[d].second[f];
            std::uint64_t thunk = names;
            // "#N" becomes an import by ordinal: the high bit is set and N sits in the low bits,
            // so "#5" gives 0x80000005. stoul throws on anything after '#' that is not a number.
            if (!function.empty() && function[0] == '#') {
                thunk = 0x80000000u | std::stoul(function.substr(1));
            } else {
                // Writing at +2 leaves the two-byte hint zero in front of the name.
                pe.replace(at(names) + 2, function.size(), function);
                // Each named import uses one 0x20-byte slot. Ordinal imports use none, so they do
                // not move the next name.
                names += 0x20;
            }
            // Thunk f of this DLL is at thunks + 4*f.
            pe = patched(pe, {{at(thunks) + 4 * f, thunk, 4}});
        }
    }
    return pe;
}

// A 32-bit PE image with one section (at 0x1000, its bytes at 0x200) holding an
// export table at its start: `count` functions from ordinal `base`, names for some of
// them ({name, function index}). Tables at 0x1100 (addresses), 0x1200 (names), 0x1300
// (name ordinals); the DLL name at 0x1040, the names from 0x1400.
constexpr std::uint32_t kExportDirectory = 0x200;
// Builds the image the same way as peWithImports. The export directory is at RVA 0x1000, its file
// offset is kExportDirectory, and 0x28 is written as its size. The only function that is never
// named is whichever index `names` leaves out.
inline std::string peWithExports(std::uint32_t base, std::uint32_t count,
                                  const std::vector<std::pair<std::string, std::uint16_t>>& names) {
    // Writes 0x1000 and 0x28 at 0x58+96 and 0x58+100, and widens the section to 0x1000 bytes in
    // memory and in the file.
    std::string pe = patched(tinyPe({".edata"}, 1), {{0x58 + 96, 0x1000, 4}, {0x58 + 100, 0x28, 4},
                                                      {kPeFirstSection + 8, 0x1000, 4}, {kPeFirstSection + 16, 0x1000, 4}});
    pe.resize(0x200 + 0x1000, '\0');
    const auto at = [](std::uint32_t rva) -> std::size_t { return 0x200 + (rva - 0x1000); };
    // The name "x.dll" goes at 0x1040. Its NUL comes from the padding.
    pe.replace(at(0x1040), 5, "x.dll");
    // Writes the directory fields: +12 the DLL name RVA, +16 base, +20 count, +24 number of names,
    // and +28, +32 and +36 the three tables. The cases that break a table patch these same offsets
    // from kExportDirectory.
    pe = patched(pe, {{at(0x1000) + 12, 0x1040, 4}, {at(0x1000) + 16, base, 4}, {at(0x1000) + 20, count, 4},
                      {at(0x1000) + 24, names.size(), 4}, {at(0x1000) + 28, 0x1100, 4},
                      {at(0x1000) + 32, 0x1200, 4}, {at(0x1000) + 36, 0x1300, 4}});
    // Every function's address is 0x1010, which lies inside the section. The tests therefore
    // depend only on whether the tables can be read, not on where the functions are.
    for (std::uint32_t i = 0; i < count; ++i) pe = patched(pe, {{at(0x1100) + 4 * i, 0x1010, 4}});
    // Names are packed one after another, each followed by one zero byte. For example, "Alpha"
    // sits at 0x1400 and the next name at 0x1406. An empty name takes only its NUL.
    std::uint32_t text = 0x1400;
    for (std::size_t n = 0; n < names.size(); ++n) {
        pe.replace(at(text), names[n].first.size(), names[n].first);
        // Name n's RVA goes in the name table, and its function index (from zero) goes in the
        // ordinal table. With base 1, index 0 is ordinal 1 and index 2 is ordinal 3.
        pe = patched(pe, {{at(0x1200) + 4 * n, text, 4}, {at(0x1300) + 2 * n, names[n].second, 2}});
        // Advancing by size + 1 leaves the NUL that ends this name before the next one.
        text += static_cast<std::uint32_t>(names[n].first.size()) + 1;
    }
    return pe;
}

// Builds the list once, on first call, as a function-local static, and every call returns the same
// vector by reference. Builders that throw, such as stoul on a bad "#N", make that first call
// throw.
inline const std::vector<YaraCase>& yaraCases() {
    // Each entry is {title, rules, content, expected matches}. The content is a plain literal,
    // bin, a PE builder, or a lambda called in place when a builder's output needs more changes
    // than a patch list allows.
    static const std::vector<YaraCase> cases = {
        // Boolean logic over strings, the forms a condition reduced to substrings got wrong.
        {"none of them",
         "rule n { strings: $a = \"evil\" $b = \"bad\" condition: none of them }\n"
         "rule a { strings: $a = \"evil\" $b = \"bad\" condition: any of them }",
         "an evil file", "a"},
        {"and not",
         "rule r { strings: $a = \"evil\" $b = \"benign\" condition: $a and not $b }\n"
         "rule s { strings: $a = \"evil\" $b = \"file\" condition: $a and not $b }",
         "an evil benign file", ""},
        {"counts and quantifiers",
         "rule two { strings: $x1 = \"aa\" $x2 = \"bb\" $x3 = \"cc\" $y = \"zz\" condition: 2 of ($x*) and not $y }\n"
         "rule three { strings: $x1 = \"aa\" $x3 = \"cc\" condition: all of ($x1, $x3) and #x1 == 2 }\n"
         "rule pct { strings: $a = \"aa\" $b = \"qq\" $c = \"rr\" condition: 34% of them }\n"
         "rule pct33 { strings: $a = \"aa\" $b = \"qq\" $c = \"rr\" condition: 33% of them }\n"
         "rule zero { strings: $a = \"qq\" condition: 0 of them }",
         "aa bb aa cc", "two three pct33 zero"},
        {"header, size and arithmetic",
         "rule mz { condition: uint16(0) == 0x5a4d and filesize < 1KB }\n"
         "rule be { condition: uint16be(0) == 0x4d5a and uint32(0) & 0xffff == 0x5a4d }\n"
         "rule past_end { condition: not (uint32(filesize - 2) == 0) }\n"
         "rule past_end_or { condition: uint32(filesize - 2) == 0 or filesize == 6 }\n"
         "rule signed { condition: int8(2) == -1 and uint8(2) == 255 and int16be(2) == -2 }\n"
         "rule math { condition: (7 \\ 2) == 3 and 7 % 3 == 1 and (1 << 4 | 1) == 17 and -7 \\ 2 == -3 and ~0 == -1 }\n"
         "rule div0 { condition: not (1 \\ (filesize - 6) == 0) }\n"
         "rule shift { condition: 1 << 64 == 0 and 2 >> 1 == 1 }",
         bin("MZ\xff\xfe\0\0", 6), "mz be past_end_or signed math shift"},
        {"offsets, lengths, at and in",
         "rule r_at { strings: $a = \"key\" condition: $a at 4 and not $a at 0 }\n"
         "rule r_in { strings: $a = \"key\" condition: $a in (5..20) }\n"
         "rule off { strings: $a = \"key\" condition: @a[2] == 12 and !a[1] == 3 and @a == 4 }\n"
         "rule missing { strings: $a = \"key\" condition: not (@a[3] > 0) }\n"
         "rule loop { strings: $a = \"key\" condition: for all i in (1..#a) : (@a[i] % 4 == 0) }\n"
         "rule loop_empty { strings: $a = \"nope\" condition: for none i in (1..#a) : (true) }\n"
         "rule enum { condition: for any i in (1, 2, 3) : (i * 2 == 6) }\n"
         "rule at_sum { strings: $a = \"key\" condition: $a at 2 * 2 and $a at 1 + 3 and $a at 20 - 8 | 0 }\n"
         "rule at_loop { strings: $a = \"key\" condition: for any i in (1..3) : ($a at i * 4) }",
         "....key.....key", "r_at r_in off loop enum at_sum at_loop"},
        {"for..of with the anonymous string",
         "rule r { strings: $ = \"one\" $ = \"two\" $ = \"six\" condition: for 2 of them : ($ at 0 or # > 1) }\n"
         "rule s { strings: $a = \"one\" $b = \"two\" condition: for all of ($a, $b) : (@ > 0) }\n"
         "rule t { strings: $a = \"one\" $b = \"two\" condition: for any of them : (@ == 4) }",
         "one two two", "r t"},
        {"rule references, private and global",
         "private rule helper { strings: $a = \"marker\" condition: $a }\n"
         "rule uses { condition: helper and filesize > 3 }\n"
         "rule negates { condition: not helper }",
         "a marker here", "uses"},
        {"a failing global rule silences its file",
         "global rule small { condition: filesize < 5 }\n"
         "rule any_file { condition: true }",
         "more than five bytes", ""},
        {"a global rule that holds",
         "global rule small { condition: filesize < 50 }\n"
         "rule any_file { condition: true }",
         "short", "small any_file"},
        // String modifiers.
        {"wide, ascii, nocase",
         "rule w { strings: $a = \"Run\" wide condition: $a }\n"
         "rule ascii_only { strings: $a = \"Key\" condition: $a }\n"
         "rule both { strings: $a = \"Key\" ascii wide condition: #a == 1 }\n"
         "rule folded { strings: $a = \"key\" nocase condition: $a }\n"
         "rule exact { strings: $a = \"key\" condition: $a }",
         bin("R\0u\0n\0 K\0e\0y\0 KEY", 17), "w both folded"},
        {"fullword",
         "rule word { strings: $a = \"cmd\" fullword condition: #a == 2 }\n"
         "rule wide_word { strings: $a = \"ps\" wide fullword condition: #a == 1 }",
         bin("xcmd cmd.exe (cmd) p\0s\0!\0a\0p\0s\0", 30), "word wide_word"},
        // Strings with no selective atom, searched for only where they can begin: a
        // run of a character class, an expression that may match nothing, a hex
        // string of common bytes.
        {"class runs, empty alternatives, common bytes",
         "rule hex_fullword { strings: $a = /[0-9a-f]{8}/ fullword condition: #a == 1 and @a[1] == 3 }\n"
         "rule hex_all { strings: $a = /[0-9a-f]{8}/ condition: #a == 10 }\n"
         "rule hex_any { strings: $a = /[0-9a-f]{8}/ fullword $b = \"absent\" condition: any of them }\n"
         "rule wide_run { strings: $w = /[0-9A-F]{6}/ wide condition: #w == 1 }\n"
         "rule nocase_run { strings: $n = /[a-f]{5}/ nocase condition: #n == 3 }\n"
         "rule empty_last { strings: $e = /BADD|end|/ condition: #e == 1 }\n"
         "rule nops { strings: $h = { 90 90 90 90 90 90 } condition: #h == 2 and @h[2] == @h[1] + 1 }\n"
         "rule zeros { strings: $z = { 00 ?? 00 00 } condition: #z == 1 }",
         bin("id=0123abcd;long=0123456789abcdef;C\0" "0\0F\0F\0E\0E\0 AbCdE \x90\x90\x90\x90\x90\x90\x90"
             "end\0x\0\0", 67),
         "hex_fullword hex_all hex_any wide_run nocase_run empty_last nops zeros"},
        // A string asked about at one place is looked at there alone: the form chosen
        // there and fullword as when every match is listed.
        {"at one place, and a regex's forms each by its own atom",
         "rule at_fullword { strings: $a = \"key\" fullword condition: $a at 1 and not $a at 6 }\n"
         "rule at_wide { strings: $a = \"key\" wide ascii condition: $a at 10 and $a at 1 and not $a at 11 }\n"
         "rule at_regex { strings: $r = /(k)ey/ wide ascii condition: $r at 10 and $r at 6 and not $r at 5 }\n"
         "rule at_hex { strings: $h = { 90 ?? } condition: $h at 20 and not $h at 21 and not $h at 99 }\n"
         "rule forms { strings: $r = /(p)at/ wide ascii $w = /(e)y/ wide condition: #r == 1 and #w == 1 }",
         bin("[key]kkey k\0e\0y\0 pat\x90\x91", 22), "at_fullword at_wide at_regex at_hex forms"},
        {"xor",
         "rule x { strings: $a = \"secret\" xor condition: $a }\n"
         "rule xr { strings: $a = \"secret\" xor(1-3) condition: $a }\n"
         "rule xw { strings: $a = \"ab\" xor(5) wide condition: $a }",
         bin("\x72\x64\x62\x73\x64\x75" "\x64\x05\x67\x05", 10), "x xr xw"},
        {"base64",
         "rule b { strings: $a = \"This program\" base64 condition: $a }\n"
         "rule bw { strings: $a = \"This program\" base64wide condition: $a }",
         "xxVGhpcyBwcm9ncmFtxx", "b"},
        {"base64 at other alignments",
         "rule b { strings: $a = \"This program\" base64 condition: #a == 2 }",
         "QVRoaXMgcHJvZ3JhbQ== QUFUaGlzIHByb2dyYW0=", "b"},
        // Hex strings.
        {"hex jumps, alternatives and nibbles",
         "rule jump { strings: $a = { 4D 5A [2-4] 50 45 } condition: $a }\n"
         "rule alt { strings: $a = { 4D ( 5A | 5B ) ?? 00 } condition: $a at 0 }\n"
         "rule nib { strings: $a = { 4? 5A } condition: #a == 1 }\n"
         "rule far { strings: $a = { 4D 5A [5-] 45 } condition: $a }\n"
         "rule len { strings: $a = { 4D [1-3] 50 } condition: !a == 5 }",
         bin("MZ\x90\0PE\0\0", 8), "jump alt nib len"},
        // Regular expressions.
        {"regular expressions",
         "rule re { strings: $a = /pass(word)?=[a-z]+/ condition: !a == 12 }\n"
         "rule rei { strings: $a = /HTTP\\/1\\.[01]/ nocase condition: $a }\n"
         "rule dot { strings: $a = /a.b/ condition: $a }\n"
         "rule dots { strings: $a = /a.b/s condition: $a }\n"
         "rule rew { strings: $a = /x[0-9]{2}/ wide condition: $a }\n"
         "rule word { strings: $a = /[a-z]+ing/ fullword condition: #a == 2 }",
         bin("password=abc a\nb http/1.1 x\0" "4\0" "2\0 going bring", 44), "re rei dots rew word"},
        {"a brace that is not a repetition is a literal",
         "rule brace { strings: $a = /if ?\\(x\\) ?{/ condition: $a }\n"
         "rule counted { strings: $a = /x{2}/ condition: $a }",
         "if (x) {", "brace"},
        {"at one offset the ascii form is the match, not a longer wide one",
         "rule re { strings: $a = /\\x00\\x00/ ascii wide condition: !a[1] == 2 and #a == 4 }\n"
         "rule text { strings: $a = \"a\\x00\" ascii wide condition: !a[1] == 2 }\n"
         "rule wide_only { strings: $a = \"a\\x00\" wide condition: !a[1] == 4 }",
         bin("a\0\0\0\0\0", 6), "re text wide_only"},
        {"fullword is asked of the form that matched; for strings of one atom, of each form",
         "rule short_falls_back { strings: $a = \"a\\x00\" ascii wide fullword condition: $a }\n"
         "rule long_does_not { strings: $a = \"a\\x00\\x00\" ascii wide fullword condition: $a }",
         bin("xa\0\0\0\0\0", 7), "short_falls_back"},
        {"an optional last character of a wide expression",
         "rule opt { strings: $a = /ab?/ wide condition: $a }\n"
         "rule star { strings: $a = /xy*/ wide condition: #a == 1 }\n"
         "rule counted { strings: $a = /cd{0,2}/ wide condition: $a }",
         bin("-a\0\0x\0z\0c\0d\0d\0", 15), "opt star counted"},
        // Strings operators and externals.
        {"text operators and externals",
         "rule ext { condition: extension == \".exe\" and filename iequals \"SETUP.exe\" }\n"
         "rule path { condition: filepath contains \"/dl/\" and filepath endswith \"p.exe\" }\n"
         "rule m { condition: filename matches /^set.p\\./ and not (filename startswith \"x\") }\n"
         "rule empty { condition: filetype == \"\" and owner == \"\" }",
         "content", "ext path m empty"},
        // Modules.
        {"pe on a file that is not one",
         "import \"pe\"\nimport \"math\"\n"
         "rule not_pe { condition: not pe.is_pe }\n"
         "rule sections { condition: pe.number_of_sections == 0 }\n"
         "rule negated { condition: not (pe.number_of_sections > 0) }\n"
         "rule entropy { condition: math.entropy(0, filesize) < 1.0 }",
         "aaaaaaaa", "not_pe entropy"},
        {"pe sections found by name and by file offset",
         "import \"pe\"\n"
         "rule idx_name { condition: pe.section_index(\".data\") == 1 }\n"
         "rule idx_first { condition: pe.section_index(\".text\") == 0 }\n"
         "rule idx_off { condition: pe.section_index(0x400) == 1 and pe.section_index(0x5ff) == 1 }\n"
         "rule idx_end { condition: pe.section_index(0x600) == 2 }\n"
         "rule idx_entry { condition: pe.section_index(pe.entry_point) == 0 }\n"
         "rule idx_missing { condition: not (pe.section_index(\".rsrc\") >= 0) }\n"
         "rule idx_headers { condition: pe.section_index(0x10) == 0 }\n"
         "rule idx_past { condition: pe.section_index(0x800) == 2 }",
         tinyPe({".text", ".data", ".text"}, 3), "idx_name idx_first idx_off idx_end idx_entry"},
        {"a section name keeps the NULs inside it; section_index reads it up to the first",
         "import \"pe\"\n"
         "rule inner_nul { condition: pe.sections[0].name == \"ab\\x00cd\" and not (pe.sections[0].name == \"ab\") }\n"
         "rule index { condition: pe.section_index(\"ab\") == 0 }\n"
         "rule leading_nul { condition: pe.sections[1].name == \"\\x00x\" }",
         tinyPe({std::string("ab\0cd", 5), std::string("\0x", 2)}, 2), "inner_nul index leading_nul"},
        {"a section table cut short: the header's count, the sections there are",
         "import \"pe\"\n"
         "rule count { condition: pe.number_of_sections == 5 }\n"
         "rule second { condition: pe.sections[1].name == \".data\" and pe.section_index(\".data\") == 1 }\n"
         "rule third { condition: pe.sections[2].raw_data_size >= 0 }",
         tinyPe({".text", ".data"}, 5, true), "count second"},
        // The entry point as a file offset: within the section's virtual size and its
        // bytes in the file, the section's file offset rounded down to the alignment;
        // -1 (not undefined) where no byte of the file is there.
        {"entry point in the first section",
         "import \"pe\"\nrule first { condition: pe.entry_point == 0x200 }",
         tinyPe({".text"}, 1), "first"},
        {"entry point past the section's virtual size",
         "import \"pe\"\nrule minus_one { condition: pe.entry_point == -1 }",
         patched(tinyPe({".text"}, 1), {{kPeEntry, 0x1100, 4}, {kPeFirstSection + 8, 0x80, 4}}), "minus_one"},
        {"entry point in a section whose file offset is not aligned",
         "import \"pe\"\nrule rounded { condition: pe.entry_point == 0x210 }",
         patched(tinyPe({".text"}, 1), {{kPeEntry, 0x1010, 4}, {kPeFileAlignment, 0x20, 4}, {kPeFirstSection + 20, 0x210, 4}}),
         "rounded"},
        {"entry point in the headers, and a machine nobody knows",
         "import \"pe\"\nrule headers { condition: pe.entry_point == 0x10 and pe.machine == 0x1234 }",
         patched(tinyPe({".text"}, 1), {{kPeEntry, 0x10, 4}, {kPeMachine, 0x1234, 2}}), "headers"},
        {"an optional header cut off is no PE image",
         "import \"pe\"\nrule not_pe { condition: not pe.is_pe }\n"
         "rule sections { condition: pe.number_of_sections == 1 }",
         tinyPe({".text"}, 1).substr(0, 0x58 + 0x80), "not_pe"},
        {"imports: an empty name, ordinals by number and as \"ordN\", DLL names the reference skips",
         "import \"pe\"\n"
         "rule empty_name { condition: pe.imports(\"x.dll\", \"\") }\n"
         "rule per_dll { condition: pe.imports(\"X.DLL\") == 3 and pe.imports(\"a.b.dll\", \"f\") }\n"
         "rule ordinal { condition: pe.imports(\"x.dll\", 5) and pe.imports(\"x.dll\", \"ORD5\") }\n"
         "rule skipped_dll { condition: pe.imports(\"bad?.dll\") == 0 }\n"
         // Extensions are cut at the first dot, when .dll, .ocx or .sys begins there.
         "rule hash { condition: pe.imphash() == \"c0947d874e8265f3fa25b0c1518d058b\" }\n"
         "rule hash_again { condition: pe.imphash() == \"c0947d874e8265f3fa25b0c1518d058b\" }",
         peWithImports({{"x.dll", {"", "#5", "VirtualAlloc"}}, {"a.b.dll", {"F"}}, {"foo.dllx", {"G"}},
                        {"bad?.dll", {"H"}}}),
         "empty_name per_dll ordinal skipped_dll hash hash_again"},
        {"a DLL name that the file ends inside, without its NUL, is skipped",
         "import \"pe\"\n"
         "rule cut_name { condition: pe.imports(\"y.dll\") == 0 and pe.imports(\"x.dll\", \"F\") }\n"
         "rule hash { condition: pe.imphash() == \"2d267956e734ca60186897e7fa3ff551\" }",
         [] {
             // 0x200 + 20 + 12 is the file offset of descriptor 1's name field. It now points to
             // 0x1ffb, which maps to 0x11fb: the last five bytes of the 0x1200-byte file.
             std::string pe = patched(peWithImports({{"x.dll", {"F"}}, {"y.dll", {"G"}}}), {{0x200 + 20 + 12, 0x1ffb, 4}});
             // Writing "y.dll" over those last five bytes leaves no NUL after it inside the file.
             // replace returns the string itself, and the lambda returns a copy of it.
             return pe.replace(pe.size() - 5, 5, "y.dll");
         }(),
         "cut_name hash"},
        {"descriptors naming a place inside another's DLL name",
         "import \"pe\"\n"
         "rule inside { condition: pe.imports(\"ab.dll\", \"F\") and pe.imports(\"b.dll\", \"G\") }\n"
         "rule reaching { condition: pe.imports(\"e.dll\", \"H\") and pe.imports(\"de.dll\", \"I\") }\n"
         "rule spoilt { condition: pe.imports(\"?h.dll\") == 0 and pe.imports(\"g?h.dll\") == 0 }\n"
         "rule hash { condition: pe.imphash() == \"4786c5292dc55cf007d744d0429387c5\" }",
         [] {
             // Names at 0x1100, 0x1140 and 0x1180; the descriptors after the first point
             // inside a name read before, or before a name read before (reaching into
             // it), or at the NUL of the first.
             std::string pe = peWithImports({{"ab.dll", {"F"}}, {"de.dll", {"G"}}, {"g?h.dll", {"H"}}, {"", {"I"}},
                                             {"", {"J"}}, {"", {"K"}}, {"", {"L"}}});
             // The builder lays the names out at 0x1100 ("ab.dll"), 0x1140 ("de.dll") and 0x1180
             // ("g?h.dll"). These RVAs send descriptor 1 to "b.dll", descriptor 2 to "e.dll",
             // descriptors 3 and 5 back to whole names, descriptor 4 to "?h.dll", and descriptor 6
             // to the NUL right after "ab.dll".
             const std::uint32_t names[] = {0x1100, 0x1101, 0x1141, 0x1140, 0x1181, 0x1180, 0x1106};
             // 0x200 + 20*d + 12 is the file offset of descriptor d's name field, so only the name
             // RVAs change. Each descriptor keeps its own thunk array.
             for (std::size_t d = 0; d < 7; ++d) pe = patched(pe, {{0x200 + 20 * d + 12, names[d], 4}});
             return pe;
         }(),
         "inside reaching spoilt hash"},
        {"import descriptors without functions count toward the 16,384 read",
         "import \"pe\"\nrule past_the_cap { condition: pe.imports(\"y.dll\") == 0 and pe.imports(\"x.dll\") == 0 }",
         [] {
             // One section from 0x1000 holding 16,384 descriptors of "x.dll" whose first
             // thunk is 0, then one of "y.dll" that imports F.
             constexpr std::uint32_t kSize = 0x60000, kNames = 0x5f000;
             // Points the field at 0x58+104 to 0x1000 and widens the section to kSize. The
             // descriptors (20 * 16385 bytes, ending at 0x51014) then stay below the names at
             // 0x5f000.
             std::string pe = patched(tinyPe({".idata"}, 1), {{0x58 + 104, 0x1000, 4},
                                                              {kPeFirstSection + 8, kSize, 4},
                                                              {kPeFirstSection + 16, kSize, 4}});
             // The file ends with the section, at 0x60200 bytes. Everything not written is zero.
             pe.resize(0x200 + kSize, '\0');
             const auto at = [](std::uint32_t rva) -> std::size_t { return 0x200 + (rva - 0x1000); };
             // "y.dll" goes at +0x10 and a hint and name entry for "F" at +0x20, with its two hint
             // bytes left zero. The "F" at +0x22 is the name part of that entry.
             pe.replace(at(kNames), 5, "x.dll");
             pe.replace(at(kNames + 0x10), 5, "y.dll");
             pe.replace(at(kNames + 0x22), 1, "F");
             // The only non-empty thunk array, at +0x30, holds one entry pointing to "F". The
             // array at +0x40 is all zero and is the one every "x.dll" descriptor uses.
             pe = patched(pe, {{at(kNames + 0x30), kNames + 0x20, 4}});
             // Writes 16,385 descriptors: numbers 0 to 16383 name "x.dll", and number 16384 names
             // "y.dll".
             for (std::uint32_t d = 0; d <= 16384; ++d) {
                 const bool last = d == 16384;
                 // Only the fields at +12 (name) and +16 (thunk array) are set, and the field at
                 // +0 stays zero. For example, descriptor 16384 gets the names kNames+0x10 and
                 // kNames+0x30.
                 pe = patched(pe, {{at(0x1000) + 20 * d + 12, last ? kNames + 0x10 : kNames, 4},
                                   {at(0x1000) + 20 * d + 16, last ? kNames + 0x30 : kNames + 0x40, 4}});
             }
             return pe;
         }(),
         "past_the_cap"},
        {"imports are read when NumberOfRvaAndSizes is at least 1",
         "import \"pe\"\nrule one { condition: pe.imports(\"x.dll\", \"F\") }",
         peWithImports({{"x.dll", {"F"}}}, 1), "one"},
        {"no imports when NumberOfRvaAndSizes is 0",
         "import \"pe\"\nrule none_read { condition: pe.imports(\"x.dll\") == 0 }",
         peWithImports({{"x.dll", {"F"}}}, 0), "none_read"},
        {"hash functions: of the file's bytes, of a range cut at the end, of a string",
         "import \"hash\"\n"
         "rule whole { condition: hash.md5(0, filesize) == \"e80b5017098950fc58aad83c8c14978e\" }\n"
         "rule range { condition: hash.sha1(1, 3) == \"924f61661a3472da74307a35f2c8d22e07e84a4d\" }\n"
         "rule cut { condition: hash.md5(3, 100) == \"4ed9407630eb1000c0f6b63842defa7d\" }\n"
         "rule empty_range { condition: hash.md5(0, 0) == \"d41d8cd98f00b204e9800998ecf8427e\" }\n"
         "rule text { condition: hash.sha256(\"text\") == "
         "\"982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1\" }\n"
         "rule sum { condition: hash.checksum32(0, 2) == 195 and hash.checksum32(\"\") == 0 }\n"
         "rule upper { condition: hash.md5(0, filesize) == \"E80B5017098950FC58AAD83C8C14978E\" }\n"
         "rule past_end { condition: hash.md5(6, 1) == \"d41d8cd98f00b204e9800998ecf8427e\" }\n"
         "rule negative { condition: not (hash.md5(-1, 2) == \"\") }",
         "abcdef", "whole range cut empty_range text sum"},
        // Exports as the reference reads them: the whole table or nothing; an ordinal is
        // looked for only from 1 to the number of functions.
        {"exports: names, unnamed functions, ordinals from 1",
         "import \"pe\"\n"
         "rule names { condition: pe.exports(\"alpha\") and pe.exports(\"GAMMA\") and not pe.exports(\"Beta\") }\n"
         "rule ordinals { condition: pe.exports(1) and pe.exports(3) and not pe.exports(0) and not pe.exports(4) }\n"
         "rule empty { condition: pe.exports(\"\") }",
         peWithExports(1, 3, {{"Alpha", 0}, {"Gamma", 2}, {"", 1}}), "names ordinals empty"},
        {"exports: a function named twice has the first name only",
         "import \"pe\"\n"
         "rule first { condition: pe.exports(\"First\") }\n"
         "rule again { condition: pe.exports(\"Again\") }",
         peWithExports(1, 2, {{"First", 0}, {"Again", 0}}), "first"},
        {"exports: an ordinal past the number of functions is not looked for",
         "import \"pe\"\n"
         "rule base_five { condition: pe.exports(5) }\n"
         "rule small { condition: pe.exports(2) }",
         peWithExports(5, 3, {}), ""},
        {"exports: a function table that does not map leaves none, names included",
         "import \"pe\"\nrule nothing { condition: not pe.exports(\"Alpha\") and not pe.exports(1) }",
         patched(peWithExports(1, 3, {{"Alpha", 0}}), {{kExportDirectory + 28, 0x2583, 4}}), "nothing"},
        {"exports: a name table that does not map leaves none",
         "import \"pe\"\nrule nothing { condition: not pe.exports(1) }",
         patched(peWithExports(1, 3, {{"Alpha", 0}}), {{kExportDirectory + 32, 0x3000, 4}}), "nothing"},
        {"exports: the DLL name's offset bounds the function table",
         "import \"pe\"\nrule nothing { condition: not pe.exports(1) }\nrule kept { condition: pe.exports(1) }",
         patched(peWithExports(1, 3, {}), {{kExportDirectory + 12, 0x1ffc, 4}}), "nothing"},
        {"exports: names cut at 512 bytes",
         "import \"pe\"\nrule cut { condition: pe.exports(\"" + std::string(512, 'n') + "\") }",
         peWithExports(1, 1, {{std::string(600, 'n'), 0}}), "cut"},
    };
    // Returns the shared vector. Callers must not assume a copy is made on each call.
    return cases;
}

}  // namespace quillvarden::test
