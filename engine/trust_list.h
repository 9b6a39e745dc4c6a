// The trust zone: directories whose files are never scanned, kept in trustlist.txt.
// Scans ask it under a brief lock; changes are saved at once, replacing the file in
// one step.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quillvarden {

// ASCII lower case, '/' as '\', trailing separators replaced by exactly one '\'.
// Empty for an empty path or one made only of separators.
std::string normalizeTrustPath(const std::string& path);

// "trustlist.txt" beside the executable, or in the current directory when the
// executable's path is unknown.
std::string trustListPath();

// One trusted directory: as the user entered it, and its comparison key.
struct TrustEntry {
    std::string path;
    std::string key;  // normalizeTrustPath(path); never empty
};

class TrustList {
public:
    explicit TrustList(std::string file = trustListPath());

    // Where the list is kept (a test points it elsewhere before loading).
    void setFile(std::string file);

    // Replaces the entries with the file's; prints how many were loaded.
    void load();
    void save();
    // 1 when added, 0 when the path is empty or already trusted.
    int add(const std::string& path);
    bool remove(const std::string& path);
    // The directories as the user entered them, in order.
    std::vector<std::string> list() const;
    // The path lies in a trusted directory.
    bool contains(const std::string& path) const;
    // Counts changes, so that verdicts kept elsewhere know when a folder was trusted
    // or no longer is.
    std::uint64_t generation() const { return generation_.load(); }

private:
    std::string file() const;

    mutable std::mutex trustLock;  // guards trustEntries and file_
    std::vector<TrustEntry> trustEntries;
    std::string file_;
    std::atomic<std::uint64_t> generation_{0};
    std::mutex saveMutex_;  // one save at a time, newest list written last
};

}  // namespace quillvarden
