// MD5, for the import hash of the pe module (a fingerprint, not a security measure).
#pragma once

#include <string>
#include <string_view>

namespace quillvarden::yara {

// Lower-case hex of the digest.
std::string md5Hex(std::string_view data);

}  // namespace quillvarden::yara
