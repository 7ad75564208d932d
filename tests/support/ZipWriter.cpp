/*
 * Writes a list of entries to a new archive in one call. Folders and files are added to libzip's
 * in-memory archive first, and zip_close does the actual writing. A refused entry turns the result
 * false but the rest are still added.
 */
#include "support/ZipWriter.h"

#include <zip.h>

#include <filesystem>

bool TestZip_Write(const std::string& path, const std::vector<TestZipEntry>& entries)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return false;
    bool ok = true;
    for (const TestZipEntry& entry : entries) {
        zip_int64_t index;
        if (entry.folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip borrows these bytes until zip_close, so `entries` has to stay unchanged until
            // then.
            zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
            index = source != nullptr ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            // The archive owns the source only once zip_file_add succeeds.
            if (index < 0 && source != nullptr)
                zip_source_free(source);
            if (index >= 0 && entry.stored)
                ok = ok && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
        }
        ok = ok && index >= 0;
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return ok;
}
