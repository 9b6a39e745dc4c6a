// Engines for tests, set up as the program sets up its own: settings given when the
// engine is made, and a library built whole (the built-in digests and rules, then the
// test's own) before it is put in place.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/detection_engine.h"
#include "engine/detection_library.h"
#include "tests/support/temp_dir.h"

namespace quillvarden::test {

// A signing check that calls every file unsigned, without asking the system.
inline SigningVerdict judgedUnsigned(const std::string&) { return {}; }

// The trust list in the test's folder; signatures judged by the check given, else by
// the system.
inline EngineSettings settingsIn(const TempDir& dir, std::function<SigningVerdict(const std::string&)> signing = {}) {
    EngineSettings settings;
    settings.trustListFile = TempDir::toUtf8(dir.path() / "trustlist.txt");
    settings.signingCheck = std::move(signing);
    return settings;
}

// What a test adds to the built-in library: rule texts (each a file of its own) and
// digest lines (SHA-256, MD5 or SHA-1, with their names).
struct LibraryAdditions {
    std::vector<std::string> rules;
    std::vector<std::pair<std::string, std::string>> digests;
};

inline std::shared_ptr<DetectionLibrary> libraryWith(const LibraryAdditions& additions) {
    auto library = std::make_shared<DetectionLibrary>();
    for (const std::string& text : additions.rules) library->rules.parseRules(text);
    for (const auto& [digest, name] : additions.digests) library->signatures.add(digest, name);
    library->rules.prepare();
    return library;
}

// Puts a library with the additions in place of the engine's.
inline void useLibraryWith(DetectionEngine& engine, const LibraryAdditions& additions) {
    engine.replaceLibrary(libraryWith(additions));
}

}  // namespace quillvarden::test
