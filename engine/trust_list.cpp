#include "engine/trust_list.h"

#include <optional>
#include <string_view>

#include "platform/data_locations.h"
#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

// trustlist.txt is a short list of paths; anything past this is not one.
constexpr std::size_t kMaxTrustListBytes = 16 * 1024 * 1024;

// Blanks, carriage returns and byte-order marks around a path are an editor's, not
// the path's; and what is saved must load again as the same text.
std::string_view cleanTrustText(std::string_view text) {
    text = trimChars(text, " \t\r");
    while (text.substr(0, 3) == "\xEF\xBB\xBF") text = trimChars(text.substr(3), " \t\r");
    return text;
}

}  // namespace

std::string normalizeTrustPath(const std::string& path) {
    std::string key = foldPath(path);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    if (key.empty()) return {};
    key.push_back('\\');
    return key;
}

std::string trustListPath() { return platform::pathInDataDirectory("trustlist.txt"); }

TrustList::TrustList(std::string file) : file_(std::move(file)) {}

void TrustList::setFile(std::string file) {
    std::lock_guard<std::mutex> lock(trustLock);
    file_ = std::move(file);
}

std::string TrustList::file() const {
    std::lock_guard<std::mutex> lock(trustLock);
    return file_;
}

void TrustList::load() {
    const std::optional<std::string> content = platform::readFilePrefix(file(), kMaxTrustListBytes);
    std::vector<TrustEntry> entries;
    if (content) {
        std::string_view rest(*content);
        // A list cut at the size bound ends in part of a line, which would trust a
        // shorter path than the one the user chose: that part is dropped.
        if (content->size() >= kMaxTrustListBytes) rest = rest.substr(0, rest.rfind('\n') + 1);
        while (!rest.empty()) {
            const auto newline = rest.find('\n');
            std::string_view line = rest.substr(0, newline);
            rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
            const std::string text(cleanTrustText(line));
            if (text.empty()) continue;
            const std::string key = normalizeTrustPath(text);
            if (key.empty()) continue;
            bool present = false;
            for (const TrustEntry& entry : entries) present = present || entry.key == key;
            if (!present) entries.push_back({text, key});
        }
    }
    const std::size_t count = entries.size();
    {
        std::lock_guard<std::mutex> lock(trustLock);
        trustEntries = std::move(entries);
        generation_.fetch_add(1);
    }
    if (content) platform::writeOutLine("[羽岚 Quillvarden] 已加载信任区目录 " + std::to_string(count) + " 个");
}

void TrustList::save() {
    // The snapshot is taken and written under one save lock, so the list written
    // last is always the newest; scans only ever wait for the brief copy.
    std::lock_guard<std::mutex> saving(saveMutex_);
    std::string content;
    std::string file;
    {
        std::lock_guard<std::mutex> lock(trustLock);
        for (const TrustEntry& entry : trustEntries) content.append(entry.path).push_back('\n');
        file = file_;
    }
    platform::replaceFileContent(file, content);
}

int TrustList::add(const std::string& entered) {
    const std::string path(cleanTrustText(entered));
    const std::string key = normalizeTrustPath(path);
    if (key.empty()) return 0;
    {
        std::lock_guard<std::mutex> lock(trustLock);
        for (const TrustEntry& entry : trustEntries) {
            if (entry.key == key) return 0;
        }
        trustEntries.push_back({path, key});
        generation_.fetch_add(1);
    }
    save();
    return 1;
}

bool TrustList::remove(const std::string& path) {
    const std::string key = normalizeTrustPath(std::string(cleanTrustText(path)));
    {
        std::lock_guard<std::mutex> lock(trustLock);
        auto found = trustEntries.begin();
        while (found != trustEntries.end() && found->key != key) ++found;
        if (found == trustEntries.end()) return false;
        trustEntries.erase(found);
        generation_.fetch_add(1);
    }
    save();
    return true;
}

std::vector<std::string> TrustList::list() const {
    std::lock_guard<std::mutex> lock(trustLock);
    std::vector<std::string> dirs;
    dirs.reserve(trustEntries.size());
    for (const TrustEntry& entry : trustEntries) dirs.push_back(entry.path);
    return dirs;
}

bool TrustList::contains(const std::string& path) const {
    const std::string folded = foldPath(path);
    std::lock_guard<std::mutex> lock(trustLock);
    for (const TrustEntry& entry : trustEntries) {
        if (startsWith(folded, entry.key)) return true;
    }
    return false;
}

}  // namespace quillvarden
