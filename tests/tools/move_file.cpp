// Moves one file the way quarantine does (never replacing, a copy between volumes) and
// exits 0 on success. The fault tests kill it in the middle of its copy.
// The tests pass ASCII paths, so the narrow arguments are enough on Windows too.
#include "platform/file_io.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    return quillvarden::platform::moveFileNoReplace(argv[1], argv[2]) ? 0 : 1;
}
