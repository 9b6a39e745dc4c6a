/*
 * Builds an archive in memory through libarchive's writer, whose write callback appends each block
 * to a string, and nests zips by making each result the only member of the next zip. Any failed
 * step yields an empty string, which callers take as a format or filter this build cannot write.
 */
#include "tests/support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

namespace quillvarden::test {
namespace {

// Write callback: the client data is the output string; returning the full size tells libarchive
// the whole block was taken.
la_ssize_t append(archive*, void* out, const void* data, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string makeArchive(const std::string& format, const std::string& filter, const std::vector<ArchiveMember>& members,
                        const std::string& options) {
    archive* writer = archive_write_new();
    std::string out;
    // Each setup step runs only if the one before succeeded; filter "none" adds no filter and
    // empty options are skipped.
    bool ok = archive_write_set_format_by_name(writer, format.c_str()) == ARCHIVE_OK &&
              (filter == "none" || archive_write_add_filter_by_name(writer, filter.c_str()) == ARCHIVE_OK) &&
              (options.empty() || archive_write_set_options(writer, options.c_str()) == ARCHIVE_OK) &&
              // Unpadded: a compressed stream ends where its data does.
              archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
              archive_write_open2(writer, &out, nullptr, &append, nullptr, nullptr) == ARCHIVE_OK;
    for (const ArchiveMember& member : members) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, member.name.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // A fixed mtime, so the same members give the same bytes on every run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
             (member.content.empty() ||
              archive_write_data(writer, member.content.data(), member.content.size()) ==
                  static_cast<la_ssize_t>(member.content.size()));
        archive_entry_free(entry);
    }
    // Close runs even after a failure, so the writer is always closed and freed; its result can
    // only add to a failure.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok ? out : std::string();
}

std::string nestZips(const std::string& content, const std::vector<std::string>& names) {
    std::string data = content;
    // Example: names {a, b} give a zip holding b, which is a zip holding a, which holds the
    // content.
    for (const std::string& name : names) data = makeZip({{name, data}});
    return data;
}

}  // namespace quillvarden::test
