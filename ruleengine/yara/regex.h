// A regular expression of the rule language, run by PCRE2 with the reference's
// meaning: every start position that matches is a match, with the length the
// expression takes there (greedy unless asked otherwise).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillvarden::yara {

class Pcre2Pattern;

class Regex {
public:
    struct Options {
        bool nocase = false;
        bool dotAll = false;
        bool wide = false;  // the UTF-16LE form: every character followed by a zero byte
    };

    // Nothing (with why) when the expression uses what the language does not have,
    // or does not compile.
    static std::shared_ptr<const Regex> compile(std::string_view source, Options options, std::string& why);
    ~Regex();

    // Calls found(start, length) for each start position in [from, to) that matches,
    // in order; stops when found returns false. False when the step limit ran out.
    bool findAll(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                 const std::function<bool(std::size_t, std::size_t)>& found) const;

    // The same for the given start positions only (ascending), each tried where it is:
    // for an expression whose matches all begin with its required literal, at the
    // places that literal was found, rather than a search of all of the subject.
    bool findAt(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& starts,
                const std::function<bool(std::size_t, std::size_t)>& found) const;

    // Whether findAt tries the given places alone (else it searches all of the subject).
    bool triesAtPlaces() const;

    // The length of the match that begins at start, if one does (as findAll would
    // report it there).
    std::optional<std::size_t> matchAt(const std::uint8_t* data, std::size_t size, std::size_t start) const;

    // A match anywhere in the text ("matches" on module strings and externals).
    bool search(std::string_view text) const;

    // A literal run every match contains, for prefiltering (empty: none known).
    const std::string& requiredLiteral() const { return literal_; }
    // Every match begins with that literal.
    bool literalStartsMatch() const { return literalStartsMatch_; }

private:
    Regex();
    bool findInRuns(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                    const std::function<bool(std::size_t, std::size_t)>& found) const;
    bool findNonEmpty(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                      const std::function<bool(std::size_t, std::size_t)>& found) const;

    std::unique_ptr<Pcre2Pattern> pattern_;
    std::string literal_;
    bool literalStartsMatch_ = false;
    // Every match begins with leadMin_ or more characters of leadSet_ in a row (each
    // followed by a zero byte in the wide form): a search need only try the places
    // where such a run is. 0 when no selective run is known.
    std::array<bool, 256> leadSet_{};
    std::size_t leadMin_ = 0;
    bool wide_ = false;
};

}  // namespace quillvarden::yara
