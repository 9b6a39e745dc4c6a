// A file the program under test cannot read, as a user's locked or foreign file is:
// natively mode 000 (for root, with the program started without the right to pass
// over file modes, see withoutFileModeOverride); under Wine, held open without
// sharing by a Windows program, as another program holding it would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillvarden::e2e {

class UnreadableFile {
public:
    explicit UnreadableFile(std::filesystem::path path);  // the file must exist
    ~UnreadableFile();                                     // readable again
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    // The file is locked now.
    bool ready() const { return ready_; }

private:
    std::filesystem::path path_;
    int holder_ = -1;  // the Windows program's process, under Wine
    bool ready_ = false;
};

// The launcher (AppProcess) for a program that must not read mode-000 files even as
// root: natively for root, without the capabilities that pass over file modes.
std::vector<std::string> withoutFileModeOverride();

}  // namespace quillvarden::e2e
