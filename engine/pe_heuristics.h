// Scores a Windows executable for packing, encryption and process injection from the
// headers the PE reader found in the file's first bytes; malformed images yield
// nothing, or only what could be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/finding.h"
#include "platform/pe_image.h"
#include "records/threat_info.h"

namespace quillvarden {

// A Heuristic finding when the score reaches 30.
std::optional<Finding> judgePeImage(const std::string& path, const platform::PeImage& image);

// The record of a file judged alone, by its path and first bytes (its size, digest and
// signing are the pipeline's to know): zero records or one.
std::vector<ThreatInfo> analyzePeImage(const std::string& path, const std::vector<std::uint8_t>& content);

// "%f" cut to its first four characters: 7.534821 -> "7.53", 7.999999 -> "7.99".
std::string entropyText(double entropy);

}  // namespace quillvarden
