// The program's own files, which every scan leaves alone: its executable and the
// libraries it ships beside it, its web page, the quarantine, rules, signatures and
// models of its data folders, and the data folders of embedded web views. Nothing else
// near it: the folder the program lives in may hold the user's own files, and a copy
// of the program in Downloads must not hide what lies beside it.
#pragma once

#include <string>
#include <vector>

namespace quillvarden {

class OwnFiles {
public:
    struct Places {
        std::string executable;
        // Folders whose quarantine, rules, signatures and models are the program's.
        std::vector<std::string> dataFolders;
    };

    explicit OwnFiles(const Places& places);
    // This program's: its executable, and as data folders the executable's folder,
    // the user's data folder and the folders of libraries installed for every user.
    static const OwnFiles& ofThisProgram();

    bool contains(const std::string& path) const;

private:
    std::string executable_;              // folded (foldPath)
    std::string programFolder_;           // folded, with its separator; empty when unknown
    std::vector<std::string> ownFolders_;  // folded, each with its separator
};

}  // namespace quillvarden
