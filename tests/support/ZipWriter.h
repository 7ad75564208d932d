#pragma once
// Builds zip archives at test time with libzip: files (stored or deflated) and folder entries,
// under any names, ".." and absolute ones included.

#include <string>
#include <vector>

struct TestZipEntry
{
    std::string name;
    std::string bytes;
    bool folder = false; // a folder entry (its name should end with '/')
    bool stored = false; // kept uncompressed, so its bytes can be found (and damaged) in the file
};

// Writes the archive at `path` (replacing any file there, making its folders); false when
// libzip refuses.
bool TestZip_Write(const std::string& path, const std::vector<TestZipEntry>& entries);
