/*
 * Keeps the API token in an owner-only file in the data directory while a PublishedApiToken lives.
 * On destruction the file is removed only if it still holds this token.
 */
#include "server/api_token_file.h"

#include <utility>

#include "platform/data_locations.h"
#include "platform/file_io.h"
#include "platform/process_paths.h"
#include "server/api_token.h"

namespace quillvarden {

std::string apiTokenFilePath() {
    const std::string directory = platform::dataDirectory();
    // With no data directory the path is empty, and the constructor then publishes nothing.
    if (directory.empty()) return {};
    return directory + platform::kPathSeparator + kApiTokenFileName;
}

PublishedApiToken::PublishedApiToken(std::string path, std::string token)
    : path_(std::move(path)), token_(std::move(token)) {
    published_ = !path_.empty() && !token_.empty() &&
                 platform::replaceFileContent(path_, token_, platform::FileAccess::OwnerOnly);
}

PublishedApiToken::~PublishedApiToken() {
    if (!published_) return;
    // Reads one byte past the token, so a longer content that merely begins with the token does
    // not count as a match.
    const auto current = platform::readFilePrefix(path_, token_.size() + 1);
    if (current && *current == token_) platform::removeFile(path_);
}

}  // namespace quillvarden
