// zip_unzip through build/runner itself: the archive library is opened by the first unzip, not
// at start, so the runner's own start-up and built-in table must reach it. Room creation code
// unpacks an archive lying beside the data file into the save area and reads a file back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VM/VMRunnerSupport.h"
#include "support/ZipWriter.h"

namespace {

using namespace bc;

std::vector<uint8_t> ArchiveBytes(const std::vector<TestZipEntry>& entries)
{
    char folder[] = "/tmp/unzip-runner-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return {};
    const std::string path = std::string(folder) + "/pack.zip";
    std::vector<uint8_t> bytes;
    if (TestZip_Write(path, entries)) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return bytes;
}

} // namespace

TEST(FileMiscRunner, TheRunnerUnpacksAnArchiveWithTheLibraryItOpensOnFirstUse)
{
    const std::vector<uint8_t> archive = ArchiveBytes(
        {{"docs/", "", true}, {"docs/a.txt", "first line"}, {"b.txt", "packed away"}});
    ASSERT_FALSE(archive.empty());

    CBytecode c;
    // zip_unzip("pack.zip", "out/"): the archive from the game folder, the files into the save area.
    Show(c, [](CBytecode& b) { b.PushS("out/").Convert(S, V).PushS("pack.zip").Convert(S, V).Call("zip_unzip", 2); });
    c.PushS("out/docs/a.txt").Convert(S, V).Call("file_text_open_read", 1).PopVar(kGlobal, "file", V);
    Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "file").Call("file_text_read_string", 1); });
    c.PushVar(kGlobal, "file").Call("file_text_close", 1).Popz(V);
    // A second unzip uses the library already open; a missing archive gives 0.
    Show(c, [](CBytecode& b) { b.PushS("again/").Convert(S, V).PushS("pack.zip").Convert(S, V).Call("zip_unzip", 2); });
    Show(c,
         [](CBytecode& b) { b.PushS("none/").Convert(S, V).PushS("missing.zip").Convert(S, V).Call("zip_unzip", 2); });
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c), {}, {{"pack.zip", archive}});
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Three entries counted (the folder too), two files written.
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"3", "first line", "3", "0"})) << r.out << r.err << r.log;
}
