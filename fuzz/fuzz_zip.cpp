// Zip archives through zip_unzip, checking that nothing lands outside the target folder: after
// each archive every file of the process's scratch folder (which holds the save area) must be
// the archive itself, the harness's data file or a file under the target folder.
#include "FuzzHarness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/ZipWriter.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    SaveFile("input.zip", data, size);
    CallVoid("zip_unzip", {Text("input.zip"), Text("out")});
    const fs::path area = fs::weakly_canonical(SaveArea());
    const fs::path out = area / "out";
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(ScratchFolder(), error); !error && it != fs::end(it);
         it.increment(error)) {
        if (it->is_directory() || (!it->is_symlink() && !it->is_regular_file()))
            continue;
        const fs::path path = fs::weakly_canonical(it->path());
        const std::string text = path.string();
        const bool inOut = text.rfind(out.string() + "/", 0) == 0;
        if (inOut || path == area / "input.zip" || path.filename() == "game.win")
            continue;
        std::fprintf(stderr, "zip_unzip wrote outside its folder: %s\n", text.c_str());
        std::abort();
    }
    fs::remove_all(out, error);
    return 0;
}

void Seeds()
{
    const std::string path = ScratchFolder() + "/seed.zip";
    const std::vector<std::vector<TestZipEntry>> archives = {
        {{"a/", "", true}, {"a/b.txt", "hello"}, {"c/d/e.bin", std::string("\0\1\2\3", 4), false, true}},
        {{"top.txt", std::string(5000, 'z')}, {"empty.txt", ""}},
        {{"../escape.txt", "no", false, true}, {"/absolute.txt", "no", false, true}, {"ok.txt", "yes", false, true}},
        {{"a/../../up.txt", "no", false, true}, {"./here.txt", "yes", false, true}},
    };
    for (const auto& entries : archives) {
        if (!TestZip_Write(path, entries))
            continue;
        FILE* file = std::fopen(path.c_str(), "rb");
        std::string bytes;
        char chunk[4096];
        for (size_t n; file != nullptr && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            bytes.append(chunk, n);
        if (file != nullptr)
            std::fclose(file);
        Seed(bytes);
    }
    std::remove(path.c_str());
}

} // namespace

const FuzzTarget g_FuzzTarget = {"zip", true, Run, Seeds};
