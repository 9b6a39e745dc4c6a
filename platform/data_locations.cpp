/*
 * Picks the data folder once per process: the program's own folder when it may be used, otherwise
 * the per-user folder, created on first use.
 */
#include "platform/data_locations.h"

#include "platform/file_io.h"
#include "platform/process_paths.h"

namespace quillvarden::platform {
std::string chooseDataDirectory(const std::string& programDirectory, bool programDirectoryOwn,
                                const std::string& userDataDirectory) {
    // With no user folder known, the program's folder is used even when it is not its own.
    if (userDataDirectory.empty() || (!programDirectory.empty() && programDirectoryOwn)) return programDirectory;
    return userDataDirectory;
}

std::string dataDirectory() {
    // A function-local static, so the choice and the folder creation happen once; later calls
    // return a copy.
    static const std::string chosen = [] {
        const std::string program = executableDirectory();
        const std::string folder =
            chooseDataDirectory(program, !program.empty() && programFolderIsOwn(program), userDataDirectory());
        // Only a folder other than the program's is created.
        if (folder != program) createDirectories(folder);
        return folder;
    }();
    return chosen;
}

std::string pathInDataDirectory(const std::string& name) {
    const std::string directory = dataDirectory();
    // With no folder known, the bare name resolves against the working directory.
    return directory.empty() ? name : directory + kPathSeparator + name;
}

}  // namespace quillvarden::platform
