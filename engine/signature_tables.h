// The blacklist of whole-file digests: SHA-256, MD5 and SHA-1 tables of lower-case hex
// digests and detection names, seeded with built-in entries and filled from signature
// files at start-up; read without a lock afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillvarden {

// A signature file by its name: .hdb, .hsb, .txt, .md5, .sha1, .sha256 or .hashes.
bool isSignatureFileName(const std::string& name);

class SignatureTables {
public:
    using HashTable = std::unordered_map<std::string, std::string>;

    // Empties the SHA-256 table (MD5 and SHA-1 stay) and puts the built-in entries in.
    void seedBuiltins();

    // Lines of one file accepted into a table.
    std::size_t loadFile(const std::string& path);
    struct FileLoad {
        bool opened = false;
        std::size_t accepted = 0;
        std::size_t rejected = 0;  // lines meant as entries that are none
        std::string sha256;        // of the whole file, from the same read
    };
    FileLoad loadFileReport(const std::string& path);
    // One entry, into the table its length names; false for anything but a digest.
    bool add(const std::string& hexDigest, std::string name);

    const HashTable& sha256Table() const { return sha256Table_; }
    const HashTable& md5Table() const { return md5Table_; }
    const HashTable& sha1Table() const { return sha1Table_; }
    std::size_t size() const { return sha256Table_.size() + md5Table_.size() + sha1Table_.size(); }
    // Digests worth taking: only those some signature file listed.
    bool wantsMd5() const { return !md5Table_.empty(); }
    bool wantsSha1() const { return !sha1Table_.empty(); }

    struct Hit {
        std::string name;
        const char* kind;  // "SHA256", "MD5" or "SHA1"
    };
    // The first table that knows the file, in that order; empty digests are not looked up.
    std::optional<Hit> lookup(const std::string& sha256, const std::string& md5, const std::string& sha1) const;

private:
    HashTable sha256Table_;
    HashTable md5Table_;
    HashTable sha1Table_;
};

}  // namespace quillvarden
