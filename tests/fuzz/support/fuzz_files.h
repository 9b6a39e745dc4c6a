// What the fuzz targets that need files share: one private scratch folder per
// process, and a sandbox that keeps a target's writes inside the folders it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillvarden::fuzz {

// A fresh folder in /dev/shm (else the temporary folder), removed at exit.
const std::string& scratchFolder();

// Writes data to name inside the scratch folder; the file's path.
std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// From here on the process may create, change, rename or remove files only beneath
// the scratch folder, the folders of libFuzzer's arguments (corpus, artifacts) and
// /dev/null; reading stays free. For targets whose routes move and delete files:
// the fuzzer may find a path to anything. False when the kernel cannot do it.
bool confineWritesToScratch(int argc, char** argv);

}  // namespace quillvarden::fuzz
