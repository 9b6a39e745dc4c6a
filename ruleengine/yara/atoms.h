// Atoms: the short runs of known bytes the automaton looks for, chosen by how much
// they narrow the search. Zeros, 0xff and padding bytes are everywhere, and so is the
// punctuation of text and paths; letters are found in either case (the automaton folds
// case); a run of one byte value is only as good as a byte or two.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillvarden::yara {

struct AtomChoice {
    std::size_t offset = 0;
    std::size_t length = 0;
    int quality = 0;
};

// The best window of at most maxLength bytes of the run (the earliest of equals).
AtomChoice bestAtom(std::string_view run, std::size_t maxLength);

int atomQuality(std::string_view window);

}  // namespace quillvarden::yara
