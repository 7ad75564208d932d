/*
 * Calls the file, folder, file-name and ini built-ins by name through the function table and
 * checks three things: the value returned, the error or console text raised, and what is really on
 * disk afterwards. Handles, the running file search and the open ini document are shared state
 * outside the fixture, so SetUp fills an empty table and TearDown closes what a test left open
 * before emptying the table again. Most tests put files into the throw-away folders, make calls in
 * the order a game would, and then read the folders directly instead of asking the built-ins.
 * Errors are gathered with ErrorOf or an ErrorCaptureScope, while console messages come back from
 * ConsoleOf.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_File.h"
#include "Support/Posix/Support_File.h"
#include "support/FileAreas.h"

namespace {

using namespace builtin_call;

// The file and ini built-ins through the function table, over a throw-away game folder
// ("game/"), save area ("saves/Test Game/") and current directory ("work/").
class FileBuiltins : public ::testing::Test
{
protected:
    // The table is emptied before registering, so the registration test sees just these names,
    // whatever an earlier test in the same process registered.
    void SetUp() override
    {
        Function_FreeAll();
        Function_File_Register();
    }
    // The order matters here: ini_close is reached through the function table, so it has to run
    // before Function_FreeAll empties that table. A changed ini document and any files still open
    // are written at this point, which works because `areas` is a member and outlives TearDown.
    void TearDown() override
    {
        // With no document open this gives an empty string and no error, so it can run after a
        // test that used no ini file. The result is a string value owned by the caller and has to
        // be freed.
        RValue closed = Call("ini_close", {});
        RValue_Free(&closed);
        // Gives back the text and binary handles, so the next test starts numbering at 1 again.
        // Several tests assert that exact first handle.
        File_CloseAll();
        Function_FreeAll();
    }

    static std::string Save(const std::string& name) { return "saves/Test Game/" + name; }
    static std::string Game(const std::string& name) { return "game/" + name; }

    // What the debug console printed while `body` ran.
    template <typename Body>
    static std::string ConsoleOf(Body body)
    {
        // The test library allows one stdout capture at a time, so `body` must not call ConsoleOf
        // itself. A failed ASSERT inside `body` returns from the lambda only; the capture is still
        // ended and the test goes on.
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    }

    // Built before SetUp and destroyed after TearDown, so the folders exist for the whole time in
    // which files may be opened or written back.
    TestFileAreas areas;
};

RValue Undefined() { return RValue_MakeUndefined(); }

// Walks the whole tree below `folder` and counts files, not the folders on the way. The iterator
// throws if `folder` does not exist, so the caller must pass one that does.
int RegularFilesUnder(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// ---- Registration -------------------------------------------------------------------------------

TEST_F(FileBuiltins, RegistersEveryNameWithItsArgumentCount)
{
    // Pairs of built-in name and argument count, in the order of registration. Adding, removing or
    // moving a registration means changing this list in the same way.
    ExpectRegisteredInOrder({
        {"file_text_open_read", 1},
        {"file_text_open_write", 1},
        {"file_text_open_append", 1},
        {"file_text_open_from_string", 1},
        {"file_text_close", 1},
        {"file_text_read_string", 1},
        {"file_text_readln", 1},
        {"file_text_read_real", 1},
        {"file_text_eof", 1},
        {"file_text_eoln", 1},
        {"file_text_write_string", 2},
        {"file_text_write_real", 2},
        {"file_text_writeln", 1},
        {"file_bin_open", 2},
        {"file_bin_rewrite", 1},
        {"file_bin_close", 1},
        {"file_bin_position", 1},
        {"file_bin_size", 1},
        {"file_bin_seek", 2},
        {"file_bin_read_byte", 1},
        {"file_bin_write_byte", 2},
        {"file_exists", 1},
        {"file_delete", 1},
        {"file_rename", 2},
        {"file_copy", 2},
        {"directory_create", 1},
        {"directory_destroy", 1},
        {"directory_exists", 1},
        {"file_find_first", 2},
        {"file_find_next", 0},
        {"file_find_close", 0},
        {"file_attributes", 2},
        {"filename_name", 1},
        {"filename_path", 1},
        {"filename_dir", 1},
        {"filename_drive", 1},
        {"filename_ext", 1},
        {"filename_change_ext", 2},
        {"ini_open", 1},
        {"ini_open_from_string", 1},
        {"ini_close", 0},
        {"ini_read_string", 3},
        {"ini_read_real", 3},
        {"ini_write_string", 3},
        {"ini_write_real", 3},
        {"ini_key_exists", 2},
        {"ini_section_exists", 1},
        {"ini_key_delete", 2},
        {"ini_section_delete", 1},
    });
}

// ---- Text files ---------------------------------------------------------------------------------

TEST_F(FileBuiltins, TextReadLineSemantics)
{
    // Two lines, of which only the first has a line end. This lets the test tell "at the end of a
    // line" from "at the end of the file".
    areas.Write(Game("lines.txt"), std::string("ab\r\ncd"));
    const double f = CallReal("file_text_open_read", {Str("lines.txt")});
    ASSERT_EQ(f, 1.0);
    EXPECT_EQ(CallReal("file_text_eoln", {Real(f)}), 0.0);
    EXPECT_EQ(CallText("file_text_read_string", {Real(f)}), "ab");
    EXPECT_EQ(CallReal("file_text_eoln", {Real(f)}), 1.0); // the line end stays unread
    // readln returns the rest of the line with its line end. As read_string has already taken
    // "ab", only the two line-end characters are left to return.
    EXPECT_EQ(CallText("file_text_readln", {Real(f)}), "\r\n");
    EXPECT_EQ(CallText("file_text_read_string", {Real(f)}), "cd"); // last line without a line end
    EXPECT_EQ(CallReal("file_text_eof", {Real(f)}), 1.0);
    EXPECT_EQ(CallReal("file_text_eoln", {Real(f)}), 1.0);
    // Reading on at the end of the file is no error: both readers give empty text, so a game loop
    // that reads once too often goes on.
    EXPECT_EQ(CallText("file_text_readln", {Real(f)}), "");
    EXPECT_EQ(CallText("file_text_read_string", {Real(f)}), "");
    Call("file_text_close", {Real(f)});
}

TEST_F(FileBuiltins, TextReadsLfAndCrLinesRealsAndDropsByteFF)
{
    // A byte-order mark is skipped, LF-only lines, a lone CR ends read_string but not readln.
    areas.Write(Game("mixed.txt"), std::string("\xEF\xBB\xBFone\ntwo\rthree\n  12.5 -3e2x\nq\xFFr"));
    // The hex escapes in the text above end by themselves, because the letters after them ("o" and
    // "r") are not hex digits. Another letter there could be drawn into the escape and change the
    // byte.
    const double f = CallReal("file_text_open_read", {Str("mixed.txt")});
    ASSERT_GE(f, 1.0);
    EXPECT_EQ(CallText("file_text_readln", {Real(f)}), "one\n");
    EXPECT_EQ(CallText("file_text_read_string", {Real(f)}), "two");
    // The lone CR where read_string stopped is still unread, so it comes first. readln does not
    // end on it and runs on to the LF.
    EXPECT_EQ(CallText("file_text_readln", {Real(f)}), "\rthree\n");
    // Leading blanks are skipped before the number: "  12.5" gives 12.5, and the blank after it is
    // left for the next read.
    EXPECT_EQ(CallReal("file_text_read_real", {Real(f)}), 12.5);
    // The exponent belongs to the number, so "-3e2" is -300. Parsing stops at the "x", which the
    // following readln then returns together with the line end.
    EXPECT_EQ(CallReal("file_text_read_real", {Real(f)}), -300.0);
    EXPECT_EQ(CallText("file_text_readln", {Real(f)}), "x\n");
    EXPECT_EQ(CallReal("file_text_read_real", {Real(f)}), 0.0); // no number: 0, nothing consumed
    // The "q" that could not be read as a number is still here, and the byte FF between "q" and
    // "r" is left out of the result.
    EXPECT_EQ(CallText("file_text_read_string", {Real(f)}), "qr");
    EXPECT_EQ(CallReal("file_text_eof", {Real(f)}), 1.0);
    Call("file_text_close", {Real(f)});
}

TEST_F(FileBuiltins, TextWritesCrLfAndRealsAndSavesAtClose)
{
    // The folder "out" does not exist in any area yet; opening for writing needs no
    // directory_create first.
    const double f = CallReal("file_text_open_write", {Str("out/notes.txt")});
    ASSERT_EQ(f, 1.0);
    // A bare LF in written text becomes CR LF in the file, so "a\nb" is stored as "a\r\nb".
    Call("file_text_write_string", {Real(f), Str("a\nb")});
    Call("file_text_writeln", {Real(f)});
    // write_real puts a space after the number, which keeps two numbers in a row apart when they
    // are read back.
    Call("file_text_write_real", {Real(f), Real(0.1)});
    // Six significant digits are kept, so 123456789 is stored as 1.23457e+08 and loses its last
    // digits.
    Call("file_text_write_real", {Real(f), Real(123456789)});
    // A CR LF already in the text is stored as it is, without a second CR. Only an LF standing
    // alone gets one.
    Call("file_text_write_string", {Real(f), Str("c\r\nd")});
    EXPECT_FALSE(areas.Exists(Save("out/notes.txt"))); // written back only at close
    Call("file_text_close", {Real(f)});
    // The pieces in order: "a\r\nb", the "\r\n" of writeln, "0.1 ", "1.23457e+08 ", and last
    // "c\r\nd".
    EXPECT_EQ(areas.Read(Save("out/notes.txt")), "a\r\nb\r\n0.1 1.23457e+08 c\r\nd");
    EXPECT_FALSE(areas.Exists(Game("out/notes.txt")));

    // Writing again starts from an empty file.
    const double g = CallReal("file_text_open_write", {Str("out/notes.txt")});
    // Shorter than the first contents on purpose of the check: if the old text were kept and
    // overwritten from the start, its tail would still follow "new".
    Call("file_text_write_string", {Real(g), Str("new")});
    Call("file_text_close", {Real(g)});
    EXPECT_EQ(areas.Read(Save("out/notes.txt")), "new");
}

TEST_F(FileBuiltins, TextAppendCarriesAGameFileIntoTheSaveArea)
{
    areas.Write(Game("log.txt"), "first\r\n");
    // No copy exists in the save area yet, so the text to append to comes from the game's folder,
    // and the sum of both is stored in the save area.
    const double f = CallReal("file_text_open_append", {Str("log.txt")});
    ASSERT_GE(f, 1.0);
    Call("file_text_write_string", {Real(f), Str("second")});
    Call("file_text_close", {Real(f)});
    EXPECT_EQ(areas.Read(Save("log.txt")), "first\r\nsecond");
    EXPECT_EQ(areas.Read(Game("log.txt")), "first\r\n"); // the game's folder is never written

    // Now both areas hold a log.txt. The result below contains "second", which only the save copy
    // has, so appending goes on from the save area.
    const double g = CallReal("file_text_open_append", {Str("log.txt")});
    // Appending adds no line break of its own. The old text ends in "second" without one, so the
    // test writes it before "third".
    Call("file_text_writeln", {Real(g)});
    Call("file_text_write_string", {Real(g), Str("third")});
    Call("file_text_close", {Real(g)});
    EXPECT_EQ(areas.Read(Save("log.txt")), "first\r\nsecond\r\nthird");

    // Appending to a file that exists nowhere makes it.
    const double h = CallReal("file_text_open_append", {Str("fresh.txt")});
    Call("file_text_write_string", {Real(h), Str("x")});
    Call("file_text_close", {Real(h)});
    EXPECT_EQ(areas.Read(Save("fresh.txt")), "x");
}

TEST_F(FileBuiltins, TextReadPrefersTheSaveAreaCopy)
{
    areas.Write(Game("both.txt"), "game");
    areas.Write(Save("both.txt"), "save");
    // The two copies differ in their text, so the text read tells which one was opened.
    const double f = CallReal("file_text_open_read", {Str("both.txt")});
    EXPECT_EQ(CallText("file_text_read_string", {Real(f)}), "save");
    Call("file_text_close", {Real(f)});
}

TEST_F(FileBuiltins, TextOpenFromString)
{
    // The argument is the contents, not a name. The handle comes from the same numbering as those
    // of real text files and works with the same readers.
    const double f = CallReal("file_text_open_from_string", {Str("1 2\nline")});
    ASSERT_EQ(f, 1.0);
    EXPECT_EQ(CallReal("file_text_read_real", {Real(f)}), 1.0);
    EXPECT_EQ(CallReal("file_text_read_real", {Real(f)}), 2.0);
    // The two numbers leave the read position on the line end, so readln returns nothing but that
    // LF.
    EXPECT_EQ(CallText("file_text_readln", {Real(f)}), "\n");
    EXPECT_EQ(CallText("file_text_read_string", {Real(f)}), "line");
    // A handle made from a string is open for reading only, so a write is refused with the same
    // error as for a file opened to read.
    EXPECT_EQ(ErrorOf("file_text_write_string", {Real(f), Str("x")}), "File not opened for writing.");
    Call("file_text_close", {Real(f)});

    // An argument that is not a string is reported on the console, not as a raised error, and the
    // call returns -1.
    std::string console = ConsoleOf([] { EXPECT_EQ(CallReal("file_text_open_from_string", {Real(3)}), -1.0); });
    EXPECT_NE(console.find("ERROR!!! :: wrong type for filename\n"), std::string::npos);
    // The empty text reads as an empty file.
    const double g = CallReal("file_text_open_from_string", {Str("")});
    EXPECT_EQ(CallReal("file_text_eof", {Real(g)}), 1.0);
    Call("file_text_close", {Real(g)});
}

TEST_F(FileBuiltins, TextHandlesRunOutAtThirtyOneAndFailedOpensTakeNoSlot)
{
    // This failure comes first so that the loop below can prove the other half of the test's name:
    // its first handle is still 1.
    std::string console = ConsoleOf([] { EXPECT_EQ(CallReal("file_text_open_read", {Str("missing.txt")}), -1.0); });
    EXPECT_NE(console.find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);

    // Handles run from 1 to 31 in the order of opening. Slot 0 is not handed out, so 31 is the
    // most that can be open at once.
    for (int i = 1; i <= 31; ++i)
        ASSERT_EQ(CallReal("file_text_open_from_string", {Str("x")}), i);
    // Nothing named "x" has been written in any area, yet the error for reading is about the limit
    // and not about the missing file.
    EXPECT_EQ(ErrorOf("file_text_open_read", {Str("x")}), "Cannot open another file (maximum exceeded).");
    EXPECT_EQ(ErrorOf("file_text_open_write", {Str("x")}), "Cannot open another file (maximum exceeded).");
    EXPECT_EQ(ErrorOf("file_text_open_from_string", {Str("x")}), "Cannot open another file (maximum exceeded).");
    {
        // Inside a capture scope the call comes back with its value, so the -1 can be checked
        // while the table is full.
        ErrorCaptureScope capture;
        EXPECT_EQ(CallReal("file_text_open_append", {Str("x")}), -1.0);
    }
    // Binary handles are numbered on their own.
    const double b = CallReal("file_bin_open", {Str("b.bin"), Real(1)});
    EXPECT_EQ(b, 1.0);
    Call("file_bin_close", {Real(b)});

    // A slot is freed in the middle of the full table. The next open must take 17, as no other
    // slot is free.
    Call("file_text_close", {Real(17)});
    EXPECT_EQ(CallReal("file_text_open_from_string", {Str("y")}), 17.0); // the first free slot
}

TEST_F(FileBuiltins, TextHandleErrors)
{
    // `r` is open for reading only and `w` for writing only, so the table below can try each
    // handle with the calls of the other mode.
    areas.Write(Game("r.txt"), "r");
    const double r = CallReal("file_text_open_read", {Str("r.txt")});
    const double w = CallReal("file_text_open_write", {Str("w.txt")});
    struct Case
    {
        const char* name;
        std::vector<double> args;
        const char* message;
    };
    // Three kinds of bad handle appear: numbers outside the table (0, 32, -1, 99), free slots
    // inside it (5 and 7), and open handles of the wrong mode (`r` and `w`). For reading and
    // writing the error text is the same whichever of them it is; close complains about the
    // numbers outside the table.
    const Case cases[] = {
        {"file_text_close", {0}, "Trying to close text file that has not been opened."},
        {"file_text_close", {32}, "Trying to close text file that has not been opened."},
        {"file_text_close", {-1}, "Trying to close text file that has not been opened."},
        {"file_text_read_string", {w}, "File is not opened for reading."},
        {"file_text_readln", {w}, "File is not opened for reading."},
        {"file_text_read_real", {5}, "File is not opened for reading."},
        {"file_text_eof", {0}, "File is not opened for reading."},
        {"file_text_eoln", {99}, "File is not opened for reading."},
        {"file_text_write_string", {r, 0}, "File not opened for writing."},
        {"file_text_write_real", {7, 1}, "File not opened for writing."},
        {"file_text_writeln", {r}, "File not opened for writing."},
    };
    for (const Case& c : cases) {
        // Built from plain numbers, so file_text_write_string gets a number as its text. This does
        // not matter, because the handle is refused first.
        std::vector<RValue> args;
        for (double x : c.args)
            args.push_back(Real(x));
        EXPECT_EQ(ErrorOf(c.name, args), c.message) << c.name;
    }
    // A free slot inside the table closes quietly; a closed handle no longer reads.
    EXPECT_EQ(ErrorOf("file_text_close", {Real(9)}), "");
    Call("file_text_close", {Real(r)});
    EXPECT_EQ(ErrorOf("file_text_read_string", {Real(r)}), "File is not opened for reading.");
    // Under error capture the readers give their defaults.
    ErrorCaptureScope capture;
    // `r` was closed above, so the number now names a free slot. eof gives 0 for it, not 1, so a
    // loop that waits for the end of the file would not stop on a closed handle.
    EXPECT_EQ(CallText("file_text_read_string", {Real(r)}), "");
    EXPECT_EQ(CallReal("file_text_eof", {Real(r)}), 0.0);
    Call("file_text_close", {Real(w)});
}

// ---- Sandbox ------------------------------------------------------------------------------------

TEST_F(FileBuiltins, NamesOutsideTheAreasAreRefused)
{
    // The file lies in the root, next to the game, save and current folders but in none of them.
    // It can be named by its full path or, from "work/", as "../outside.txt".
    areas.Write("outside.txt", "secret");
    const std::string outside = areas.Root() + "/outside.txt";

    // A refused open prints two lines: the sandbox names the file it turned down, then the open
    // reports its own failure. The name appears as the game gave it.
    std::string console = ConsoleOf([&] { EXPECT_EQ(CallReal("file_text_open_write", {Str(outside.c_str())}), -1.0); });
    EXPECT_NE(console.find("Error! not allowing file operation with filename '" + outside + "'.\n"), std::string::npos);
    EXPECT_NE(console.find("ERROR!!! :: Failed to open file: " + outside + "\n"), std::string::npos);

    // A refusal looks like an ordinary failure of the call: 0 from file_exists, file_delete and
    // directory_create, -1 from the opens and file_copy, and an empty name from file_find_first.
    console = ConsoleOf([&] {
        EXPECT_EQ(CallReal("file_text_open_read", {Str("../outside.txt")}), -1.0);
        EXPECT_EQ(CallReal("file_exists", {Str(outside.c_str())}), 0.0);
        EXPECT_EQ(CallReal("file_delete", {Str(outside.c_str())}), 0.0);
        EXPECT_EQ(CallReal("file_copy", {Str("../outside.txt"), Str("copy.txt")}), -1.0);
        EXPECT_EQ(CallReal("file_bin_open", {Str(outside.c_str()), Real(0)}), -1.0);
        EXPECT_EQ(CallReal("directory_create", {Str((areas.Root() + "/newdir").c_str())}), 0.0);
        EXPECT_EQ(CallText("file_find_first", {Str((areas.Root() + "/*").c_str()), Real(16)}), "");
    });
    EXPECT_NE(console.find("Unable to open source file ../outside.txt\n"), std::string::npos);
    EXPECT_NE(console.find("Error opening binary file " + outside + "\n"), std::string::npos);
    // Checked on disk as well as through the results above: the delete must not have removed the
    // file, and the copy must not have left one in the save area.
    EXPECT_EQ(areas.Read("outside.txt"), "secret");
    EXPECT_FALSE(areas.Exists("newdir"));
    EXPECT_FALSE(areas.Exists(Save("copy.txt")));

    // ".." that climbs out of the current directory leads outside every area: refused.
    ConsoleOf([] { EXPECT_EQ(CallReal("file_text_open_write", {Str("sub/../../x.txt")}), -1.0); });
    EXPECT_FALSE(areas.Exists("x.txt"));
    // ".." inside the name stays inside the save area.
    const double f = CallReal("file_text_open_write", {Str("sub/../y.txt")});
    ASSERT_GE(f, 1.0);
    Call("file_text_close", {Real(f)});
    EXPECT_TRUE(areas.Exists(Save("y.txt")));
}

TEST_F(FileBuiltins, GrantedFilesOutsideTheAreas)
{
    // A file picked in an open dialog is readable where it is; one picked in a save dialog is
    // written where it is.
    areas.Write("picked/in.txt", "picked");
    const std::string in = areas.Root() + "/picked/in.txt";
    const std::string out = areas.Root() + "/picked/out.txt";
    // The two lists give different rights: the read list makes `in` readable and visible to
    // file_exists, and the save list makes writing to `out` go to that very path instead of the
    // save area.
    FileWhitelist_Add(&g_ReadWhitelist, in.c_str(), false);
    FileWhitelist_Add(&g_SaveWhitelist, out.c_str(), false);
    // The ASSERTs return from this lambda only. If an open failed, the checks after the lambda
    // would still run and report what is on disk.
    ConsoleOf([&] {
        const double r = CallReal("file_text_open_read", {Str(in.c_str())});
        ASSERT_GE(r, 1.0);
        EXPECT_EQ(CallText("file_text_read_string", {Real(r)}), "picked");
        Call("file_text_close", {Real(r)});
        EXPECT_EQ(CallReal("file_exists", {Str(in.c_str())}), 1.0);

        const double w = CallReal("file_text_open_write", {Str(out.c_str())});
        ASSERT_GE(w, 1.0);
        Call("file_text_write_string", {Real(w), Str("saved")});
        Call("file_text_close", {Real(w)});
    });
    EXPECT_EQ(areas.Read("picked/out.txt"), "saved");
    // Granting one file grants nothing beside it.
    areas.Write("picked/other.txt", "other");
    // The neighbour is in the same folder as both granted files, so this shows that a grant covers
    // a file and not its folder.
    ConsoleOf(
        [&] { EXPECT_EQ(CallReal("file_text_open_read", {Str((areas.Root() + "/picked/other.txt").c_str())}), -1.0); });
}

// ---- Binary files -------------------------------------------------------------------------------

TEST_F(FileBuiltins, BinaryWriteReadAndPositions)
{
    // Mode 1 opens for writing and makes the file, along with the folder "data" that it needs.
    const double w = CallReal("file_bin_open", {Str("data/bytes.bin"), Real(1)});
    ASSERT_EQ(w, 1.0);
    // Only the low eight bits of a value are stored: 300 is 256 + 44 and becomes 0x2C, and -1
    // becomes 0xFF. Neither raises an error.
    for (double b : {1.0, 2.0, 300.0, -1.0})
        Call("file_bin_write_byte", {Real(w), Real(b)});
    EXPECT_EQ(CallReal("file_bin_position", {Real(w)}), 4.0);
    EXPECT_EQ(CallReal("file_bin_size", {Real(w)}), 4.0);
    EXPECT_EQ(ErrorOf("file_bin_read_byte", {Real(w)}), "Error reading byte."); // write-only
    // Going back and writing replaces one byte and leaves the ones after it. The 2 at offset 1
    // becomes 9, the position moves on to 2, and the size stays 4.
    Call("file_bin_seek", {Real(w), Real(1)});
    Call("file_bin_write_byte", {Real(w), Real(9)});
    EXPECT_EQ(CallReal("file_bin_position", {Real(w)}), 2.0);
    Call("file_bin_close", {Real(w)});
    EXPECT_EQ(areas.Read(Save("data/bytes.bin")), std::string("\x01\x09\x2C\xFF", 4));

    // Mode 0 opens for reading. The write handle is closed by now, so its number 1 is given out
    // again.
    const double r = CallReal("file_bin_open", {Str("data/bytes.bin"), Real(0)});
    ASSERT_EQ(r, 1.0);
    EXPECT_EQ(CallReal("file_bin_size", {Real(r)}), 4.0);
    EXPECT_EQ(CallReal("file_bin_position", {Real(r)}), 0.0); // size keeps the position
    EXPECT_EQ(CallReal("file_bin_read_byte", {Real(r)}), 1.0);
    Call("file_bin_seek", {Real(r), Real(3)});
    // Bytes are read without a sign: the one stored from -1 comes back as 255.
    EXPECT_EQ(CallReal("file_bin_read_byte", {Real(r)}), 255.0);
    EXPECT_EQ(ErrorOf("file_bin_read_byte", {Real(r)}), "Error reading byte."); // at the end
    // A seek past the end stops at the end, so 100 becomes 4, the size of the file.
    Call("file_bin_seek", {Real(r), Real(100)});
    EXPECT_EQ(CallReal("file_bin_position", {Real(r)}), 4.0);
    Call("file_bin_seek", {Real(r), Real(0)});
    // The position is 0 here, so a write that got through would change the first byte from 1 to 7.
    // The file is compared again after the close to show that it did not.
    Call("file_bin_write_byte", {Real(r), Real(7)}); // read-only: nothing
    Call("file_bin_close", {Real(r)});
    EXPECT_EQ(areas.Read(Save("data/bytes.bin")), std::string("\x01\x09\x2C\xFF", 4));
}

TEST_F(FileBuiltins, BinaryReadWriteKeepsContentsAndRewriteEmpties)
{
    areas.Write(Game("level.bin"), std::string("\x10\x20\x30", 3));
    // Mode 2 reads and writes. As with appending to text, the contents come from the game's file
    // and the result is stored in the save area.
    const double f = CallReal("file_bin_open", {Str("level.bin"), Real(2)});
    ASSERT_GE(f, 1.0);
    EXPECT_EQ(CallReal("file_bin_size", {Real(f)}), 3.0);
    // Reading and writing share one position. The read takes 0x10 at offset 0, the write puts 0x21
    // at offset 1, the next read gives 0x30 (48) from offset 2, and the last write adds 0x40 at
    // the end, so the file grows from 3 to 4 bytes.
    EXPECT_EQ(CallReal("file_bin_read_byte", {Real(f)}), 16.0);
    Call("file_bin_write_byte", {Real(f), Real(0x21)});
    EXPECT_EQ(CallReal("file_bin_read_byte", {Real(f)}), 48.0);
    Call("file_bin_write_byte", {Real(f), Real(0x40)});
    Call("file_bin_close", {Real(f)});
    EXPECT_EQ(areas.Read(Save("level.bin")), std::string("\x10\x21\x30\x40", 4));
    EXPECT_EQ(areas.Read(Game("level.bin")), std::string("\x10\x20\x30", 3));

    // This time the save area has a copy of four bytes, and that one is emptied.
    const double g = CallReal("file_bin_open", {Str("level.bin"), Real(2)});
    // Rewrite does three things at once: it drops the contents, sets the position to 0 and changes
    // the handle to write mode, even if it was opened to read and write.
    Call("file_bin_rewrite", {Real(g)});
    EXPECT_EQ(CallReal("file_bin_size", {Real(g)}), 0.0);
    EXPECT_EQ(CallReal("file_bin_position", {Real(g)}), 0.0);
    Call("file_bin_write_byte", {Real(g), Real(5)});
    EXPECT_EQ(ErrorOf("file_bin_read_byte", {Real(g)}), "Error reading byte."); // now write mode
    Call("file_bin_close", {Real(g)});
    EXPECT_EQ(areas.Read(Save("level.bin")), std::string("\x05", 1));

    // Any other mode opens the file but neither reads nor writes bytes.
    const double h = CallReal("file_bin_open", {Str("level.bin"), Real(7)});
    ASSERT_GE(h, 1.0);
    // The size is still known in such a mode: it is the one byte left by the rewrite above.
    EXPECT_EQ(CallReal("file_bin_size", {Real(h)}), 1.0);
    Call("file_bin_write_byte", {Real(h), Real(6)});
    EXPECT_EQ(ErrorOf("file_bin_read_byte", {Real(h)}), "Error reading byte.");
    Call("file_bin_close", {Real(h)});
    EXPECT_EQ(areas.Read(Save("level.bin")), std::string("\x05", 1));
}

TEST_F(FileBuiltins, BinaryHandleErrors)
{
    struct Case
    {
        const char* name;
        std::vector<double> args;
        const char* message;
    };
    // No binary file is open while these run, so the numbers inside the table (1, 2, 31) are as
    // invalid as those outside it (0, 40, -3).
    const Case cases[] = {
        {"file_bin_rewrite", {1}, "Trying to rewrite unopened file."},
        {"file_bin_close", {0}, "Trying to close unopened file."},
        {"file_bin_close", {40}, "Trying to close unopened file."},
        {"file_bin_position", {1}, "File is not opened."},
        {"file_bin_size", {31}, "File is not opened."},
        {"file_bin_seek", {2, 0}, "File is not opened."},
        {"file_bin_read_byte", {-3}, "File is not opened."},
        {"file_bin_write_byte", {1, 1}, "File is not opened."},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double x : c.args)
            args.push_back(Real(x));
        EXPECT_EQ(ErrorOf(c.name, args), c.message) << c.name;
    }
    // Run before the loop below, which starts at 1: a failed open takes no slot in the binary
    // table either.
    std::string console = ConsoleOf([] { EXPECT_EQ(CallReal("file_bin_open", {Str("nope.bin"), Real(0)}), -1.0); });
    EXPECT_NE(console.find("Error opening binary file nope.bin\n"), std::string::npos);

    // The same name is opened each time. Several handles may hold one file, and each of them takes
    // its own slot.
    for (int i = 1; i <= 31; ++i)
        ASSERT_EQ(CallReal("file_bin_open", {Str("many.bin"), Real(1)}), i);
    EXPECT_EQ(ErrorOf("file_bin_open", {Str("many.bin"), Real(1)}), "Cannot open another file (maximum exceeded).");
    EXPECT_EQ(CallReal("file_text_open_from_string", {Str("t")}), 1.0); // text handles are separate
    // Handle 4 becomes the one free slot, so the next open must return 4. That open only reads and
    // therefore needs "many.bin" to exist, which it does once a write handle has been closed.
    Call("file_bin_close", {Real(4)});
    EXPECT_EQ(CallReal("file_bin_open", {Str("many.bin"), Real(0)}), 4.0);
}

// ---- Whole files and folders --------------------------------------------------------------------

TEST_F(FileBuiltins, ExistsDeleteRenameCopy)
{
    // One file in the game's folder and two in the save area. The tests below depend on which area
    // holds a name, since some calls look in both and others only in the save area.
    areas.Write(Game("game.txt"), "from game");
    areas.Write(Save("mine.txt"), "mine");
    areas.Write(Save("other.txt"), "other");
    struct ExistsCase
    {
        const char* name;
        bool exists;
    };
    // A name is found in either area. The empty name counts as no file, although joined to an
    // area's path it would name the folder itself.
    for (const ExistsCase& c : {ExistsCase{"game.txt", true}, ExistsCase{"mine.txt", true},
                                ExistsCase{"nothing.txt", false}, ExistsCase{"", false}}) {
        RValue r = Call("file_exists", {Str(c.name)});
        EXPECT_EQ(RValue_ToBool(&r), c.exists) << c.name;
    }
    // A folder is no file.
    CallReal("directory_create", {Str("adir")});
    EXPECT_EQ(CallReal("file_exists", {Str("adir")}), 0.0);

    // The game's own files are never deleted.
    EXPECT_EQ(CallReal("file_delete", {Str("game.txt")}), 0.0);
    EXPECT_EQ(areas.Read(Game("game.txt")), "from game");
    EXPECT_EQ(CallReal("file_delete", {Str("mine.txt")}), 1.0);
    EXPECT_FALSE(areas.Exists(Save("mine.txt")));
    EXPECT_EQ(CallReal("file_delete", {Str("mine.txt")}), 0.0);

    // Rename works in the save area only and never replaces a file.
    EXPECT_EQ(Call("file_rename", {Str("game.txt"), Str("g2.txt")}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(CallReal("file_rename", {Str("other.txt"), Str("renamed.txt")}), 1.0);
    EXPECT_EQ(areas.Read(Save("renamed.txt")), "other");
    EXPECT_FALSE(areas.Exists(Save("other.txt")));
    areas.Write(Save("keep.txt"), "keep");
    // The target already exists, so the rename gives 0 and both files keep their contents.
    EXPECT_EQ(CallReal("file_rename", {Str("renamed.txt"), Str("keep.txt")}), 0.0);
    EXPECT_EQ(areas.Read(Save("keep.txt")), "keep");
    EXPECT_EQ(areas.Read(Save("renamed.txt")), "other");

    // Copy from the game's folder into a new save folder, onto itself, and from nothing.
    EXPECT_EQ(CallReal("file_copy", {Str("game.txt"), Str("copies/game.txt")}), 0.0);
    EXPECT_EQ(areas.Read(Save("copies/game.txt")), "from game");
    // Copying a file onto itself counts as done and must keep the contents; emptying the target
    // before reading the source would lose them.
    EXPECT_EQ(CallReal("file_copy", {Str("keep.txt"), Str("keep.txt")}), 0.0);
    EXPECT_EQ(areas.Read(Save("keep.txt")), "keep");
    std::string console = ConsoleOf([] { EXPECT_EQ(CallReal("file_copy", {Str("none.txt"), Str("x.txt")}), -1.0); });
    EXPECT_NE(console.find("Unable to open source file none.txt\n"), std::string::npos);
    // A destination that cannot be written (a folder holds the name) fails and keeps the folder.
    CallReal("directory_create", {Str("taken")});
    console = ConsoleOf([] { EXPECT_EQ(CallReal("file_copy", {Str("keep.txt"), Str("taken")}), -1.0); });
    EXPECT_NE(console.find("Unable to open destination file "), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(areas.SaveArea() + "taken"));
}

TEST_F(FileBuiltins, DirectoriesCreateExistDestroy)
{
    EXPECT_EQ(CallReal("directory_exists", {Str("a/b/c")}), 0.0);
    // One call makes the missing parents too: "a" and "a/b" exist afterwards along with "a/b/c".
    EXPECT_EQ(CallReal("directory_create", {Str("a/b/c")}), 1.0);
    EXPECT_TRUE(std::filesystem::is_directory(areas.SaveArea() + "a/b/c"));
    EXPECT_EQ(CallReal("directory_exists", {Str("a/b")}), 1.0);
    // Game() has no slash at its end, while SaveArea() has one, so paths are joined differently
    // for the two.
    std::filesystem::create_directories(areas.Game() + "/levels");
    EXPECT_EQ(CallReal("directory_exists", {Str("levels")}), 1.0); // the game's folder counts too
    EXPECT_EQ(CallReal("directory_exists", {Str("")}), 0.0);

    areas.Write(Save("a/b/c/file.txt"), "x");
    // The folder goes with everything in it; here that is two nested folders and a file.
    Call("directory_destroy", {Str("a")});
    EXPECT_FALSE(areas.Exists(Save("a")));
    EXPECT_EQ(CallReal("directory_exists", {Str("a")}), 0.0);
    Call("directory_destroy", {Str("levels")}); // not in the save area: nothing
    EXPECT_TRUE(std::filesystem::is_directory(areas.Game() + "/levels"));

    // With the sandbox off a full path is taken as it stands, but a folder holding the game is
    // never emptied.
    g_FileSandboxOff = true;
    // Root holds the folder "game", so this is a request to delete the running game together with
    // its saves. It is refused with a message, and data.win is still there afterwards.
    std::string console = ConsoleOf([&] { Call("directory_destroy", {Str(areas.Root().c_str())}); });
    EXPECT_NE(console.find("Error! not allowing directory_destroy of '" + areas.Root() + "'.\n"), std::string::npos);
    EXPECT_TRUE(areas.Exists("game/data.win"));
    g_FileSandboxOff = false;
}

TEST_F(FileBuiltins, FindFirstNextWithAttributes)
{
    areas.Write(Save("a.txt"), "1");
    areas.Write(Save(".hidden.txt"), "2");
    areas.Write(Save("b.dat"), "3");
    // A folder whose name fits "*.txt", so that leaving it out or listing it depends on the
    // attributes and not on the mask.
    std::filesystem::create_directories(areas.SaveArea() + "sub.txt");
    areas.Write(Game("a.txt"), "4"); // the same name again: listed once
    areas.Write(Game("c.txt"), "5");
    areas.Write(Game("ro.txt"), "6");
    // Mode 0444 takes away the write permission, which is what makes a file count as read-only
    // here.
    chmod((areas.Game() + "/ro.txt").c_str(), 0444);

    // Runs one whole search: the first name, then the next ones until an empty name marks the end.
    // The search is closed each time, so the calls below do not affect one another.
    auto collect = [](const char* mask, int attributes) {
        std::vector<std::string> names;
        std::string name = CallText("file_find_first", {Str(mask), Real(attributes)});
        while (!name.empty()) {
            names.push_back(name);
            name = CallText("file_find_next");
        }
        EXPECT_EQ(CallText("file_find_next"), ""); // stays at the end
        Call("file_find_close", {});
        return names;
    };
    using Names = std::vector<std::string>;
    // With 0 every plain file that fits is listed, hidden and read-only ones included. Save-area
    // names come first and the game's follow, each group in name order, which is why "c.txt"
    // stands behind the save area's names.
    EXPECT_EQ(collect("*.txt", 0), (Names{".hidden.txt", "a.txt", "c.txt", "ro.txt"}));
    // Bit 16 adds folders to the plain files. "sub.txt" stands among the save area's names, ahead
    // of "c.txt" from the game.
    EXPECT_EQ(collect("*.txt", 16), (Names{".hidden.txt", "a.txt", "sub.txt", "c.txt", "ro.txt"}));
    // Bits 2 and 1 narrow the list instead: 2 leaves the names that begin with a dot, and 1 leaves
    // the read-only files.
    EXPECT_EQ(collect("*.txt", 2), (Names{".hidden.txt"}));
    EXPECT_EQ(collect("*.txt", 1), (Names{"ro.txt"}));
    // Combined, the two bits keep their own effect: 2 still drops the ordinary files, and 16 still
    // adds the folder.
    EXPECT_EQ(collect("*.txt", 2 | 16), (Names{".hidden.txt", "sub.txt"}));
    // "data.win" belongs to the game folder that the fixture provides, so it turns up in any mask
    // that fits it.
    EXPECT_EQ(collect("*.*", 0), (Names{".hidden.txt", "a.txt", "b.dat", "c.txt", "data.win", "ro.txt"}));
    EXPECT_EQ(collect("*.png", 0), Names{});

    // Closing ends the search; a new first ends the old one.
    EXPECT_EQ(CallText("file_find_first", {Str("*.dat"), Real(0)}), "b.dat");
    Call("file_find_close", {});
    EXPECT_EQ(CallText("file_find_next"), "");
    EXPECT_EQ(CallText("file_find_first", {Str("a.*"), Real(0)}), "a.txt");
    // There is one search at a time. This call replaces the list for "a.*", and as "c.txt" is its
    // only match the next call is already at the end.
    EXPECT_EQ(CallText("file_find_first", {Str("c.*"), Real(0)}), "c.txt");
    EXPECT_EQ(CallText("file_find_next"), "");
}

TEST_F(FileBuiltins, Attributes)
{
    areas.Write(Save("plain.txt"), "1");
    areas.Write(Save(".dot"), "2");
    areas.Write(Game("ro.txt"), "3");
    chmod((areas.Game() + "/ro.txt").c_str(), 0444);
    std::filesystem::create_directories(areas.SaveArea() + "folder");
    struct Case
    {
        const char* name;
        double bits;
    };
    // The bits add up: an existing file has 32, a name beginning with a dot adds 2 (34), and a
    // read-only file adds 1 (33). A missing name and a folder both give 0, so 0 does not tell them
    // apart.
    for (const Case& c :
         {Case{"plain.txt", 32}, Case{".dot", 34}, Case{"ro.txt", 33}, Case{"missing", 0}, Case{"folder", 0}})
        EXPECT_EQ(CallReal("file_attributes", {Str(c.name), Real(0)}), c.bits) << c.name;
}

// ---- File names ---------------------------------------------------------------------------------

TEST_F(FileBuiltins, FilenameText)
{
    struct Case
    {
        const char* function;
        const char* name;
        const char* expected;
    };
    // Both slashes separate folders, and a doubled backslash here is a single one in the name. The
    // extension starts at the last dot of the whole text, even inside a folder name, hence
    // ".v1\\file". filename_dir drops the separators at the end ("a//c.txt" gives "a"), while
    // filename_path keeps one. "nowhere.txt" gives empty text because it has no folder part and is
    // in none of the areas.
    const Case cases[] = {
        {"filename_name", "dir/sub\\file.txt", "file.txt"},
        {"filename_name", "file.txt", "file.txt"},
        {"filename_name", "dir/", ""},
        {"filename_ext", "file.txt", ".txt"},
        {"filename_ext", "a.tar.gz", ".gz"},
        {"filename_ext", "dir.v1\\file", ".v1\\file"},
        {"filename_ext", "noext", ""},
        {"filename_drive", "C:\\games\\x", "C:"},
        {"filename_drive", "/games/x", ""},
        {"filename_dir", "a/b/c.txt", "a/b"},
        {"filename_dir", "a\\b\\", "a\\b"},
        {"filename_dir", "a//c.txt", "a"},
        {"filename_dir", "nowhere.txt", ""},
        {"filename_path", "a/b/c.txt", "a/b/"},
        {"filename_path", "C:\\x\\y.txt", "C:\\x\\"},
        {"filename_path", "nowhere.txt", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallText(c.function, {Str(c.name)}), c.expected) << c.function << "(" << c.name << ")";

    struct ChangeCase
    {
        const char* name;
        const char* ext;
        const char* expected;
    };
    // The name is cut at its last dot and the new extension is added as given, so "a.txt" with
    // "dat" becomes "adat". Only a name without a dot gets one put in: "a" with "dat" becomes
    // "a.dat", unless the extension is empty. The cut also falls inside a folder name:
    // "dir.v1/file" becomes "dir.x".
    for (const ChangeCase& c :
         {ChangeCase{"a.txt", ".dat", "a.dat"}, ChangeCase{"a.txt", "dat", "adat"}, ChangeCase{"a", "dat", "a.dat"},
          ChangeCase{"a", ".dat", "a.dat"}, ChangeCase{"a", "", "a"}, ChangeCase{"a.txt", "", "a"},
          ChangeCase{"dir.v1/file", ".x", "dir.x"}})
        EXPECT_EQ(CallText("filename_change_ext", {Str(c.name), Str(c.ext)}), c.expected) << c.name << " " << c.ext;
}

TEST_F(FileBuiltins, FilenameDirOfABareNameLooksInTheAreas)
{
    // Unlike "nowhere.txt" in the test above, these bare names exist, so the answer is the full
    // folder in which the file was found.
    areas.Write(Save("saved.txt"), "s");
    areas.Write(Game("shipped.txt"), "g");
    const std::string save = areas.SaveArea();
    // SaveArea() ends in a slash and filename_dir gives none, so the last character is cut off.
    // filename_path returns the folder with the slash.
    EXPECT_EQ(CallText("filename_dir", {Str("saved.txt")}), save.substr(0, save.size() - 1));
    EXPECT_EQ(CallText("filename_path", {Str("saved.txt")}), save);
    EXPECT_EQ(CallText("filename_dir", {Str("shipped.txt")}), areas.Game());
    EXPECT_EQ(CallText("filename_path", {Str("shipped.txt")}), areas.Game() + "/");

    // An undefined value and a missing argument are treated alike: both raise the null string
    // error with the name of the built-in in it.
    EXPECT_EQ(ErrorOf("filename_dir", {Undefined()}), "null string passed to filename_dir");
    EXPECT_EQ(ErrorOf("filename_path", {}), "null string passed to filename_path");
}

// ---- Ini files ----------------------------------------------------------------------------------

TEST_F(FileBuiltins, IniReadWriteAndDefaults)
{
    Call("ini_open", {Str("settings.ini")});
    // write_real stores the number as text with six decimals, so 2.5 is kept as "2.500000" and
    // ini_read_string returns it in that form.
    Call("ini_write_real", {Str("s"), Str("half"), Real(2.5)});
    Call("ini_write_real", {Str("s"), Str("one"), Real(1)});
    Call("ini_write_string", {Str("s"), Str("name"), Str("Pel \"V\"")});
    // A number given to ini_write_string is turned into text first. 3 is stored as "3", without
    // the six decimals that ini_write_real would add.
    Call("ini_write_string", {Str("s"), Str("num"), Real(3)});
    Call("ini_write_string", {Str("t"), Str("word"), Str("abc")});

    struct ReadCase
    {
        const char* key;
        // A function instead of a value, so that each row builds its default at the moment of the
        // call. The lambdas capture nothing and therefore convert to this plain pointer.
        RValue (*fallback)();
        const char* text; // ini_read_string
        double real;      // ini_read_real with default 7
    };
    // The default counts only when the key is missing. "name" exists but is no number, so reading
    // it as a real gives 0 and not the default 7. A numeric default comes back as text in its own
    // way: without decimals if it is whole ("3", "-4"), otherwise with two ("3.25", "2.50").
    const ReadCase cases[] = {
        {"half", [] { return Real(0); }, "2.500000", 2.5},
        {"one", [] { return Real(0); }, "1.000000", 1.0},
        {"name", [] { return Real(0); }, "Pel \"V\"", 0.0},
        {"num", [] { return Real(0); }, "3", 3.0},
        {"missing", [] { return Real(3); }, "3", 7.0},
        {"missing", [] { return Real(3.25); }, "3.25", 7.0},
        {"missing", [] { return Real(2.5); }, "2.50", 7.0},
        {"missing", [] { return Real(-4); }, "-4", 7.0},
        {"missing", [] { return Str("fallback"); }, "fallback", 7.0},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(CallText("ini_read_string", {Str("s"), Str(c.key), c.fallback()}), c.text) << c.key;
        EXPECT_EQ(CallReal("ini_read_real", {Str("s"), Str(c.key), Real(7)}), c.real) << c.key;
    }
    // A missing section behaves like a missing key: the default comes back and no error is raised.
    EXPECT_EQ(CallText("ini_read_string", {Str("nosection"), Str("half"), Str("d")}), "d");

    EXPECT_EQ(CallReal("ini_key_exists", {Str("s"), Str("half")}), 1.0);
    // Keys belong to their section: "half" was written to "s", so it is not found in "t".
    EXPECT_EQ(CallReal("ini_key_exists", {Str("t"), Str("half")}), 0.0);
    EXPECT_EQ(CallReal("ini_section_exists", {Str("t")}), 1.0);
    EXPECT_EQ(CallReal("ini_section_exists", {Str("u")}), 0.0);
    Call("ini_key_delete", {Str("s"), Str("half")});
    EXPECT_EQ(CallReal("ini_key_exists", {Str("s"), Str("half")}), 0.0);
    Call("ini_section_delete", {Str("t")});
    EXPECT_EQ(CallReal("ini_section_exists", {Str("t")}), 0.0);
    Call("ini_key_delete", {Str("zz"), Str("zz")}); // nothing to delete: no error
}

TEST_F(FileBuiltins, IniRoundTripAndCloseText)
{
    EXPECT_FALSE(areas.Exists(Save("duzere.ini")));
    Call("ini_open", {Str("duzere.ini")});
    Call("ini_write_real", {Str("items"), Str("hut"), Real(1)});
    Call("ini_write_real", {Str("items"), Str("dis"), Real(12.75)});
    EXPECT_FALSE(areas.Exists(Save("duzere.ini"))); // written at close
    const std::string text = CallText("ini_close");
    // A new key goes in front of the older ones, so "dis", written second, is listed first. Values
    // are put in quotes and lines end in CR LF.
    EXPECT_EQ(text, "[items]\r\ndis=\"12.750000\"\r\nhut=\"1.000000\"\r\n");
    EXPECT_EQ(areas.Read(Save("duzere.ini")), text);

    // Read back (entries come back in reverse order); unchanged, so not written again.
    Call("ini_open", {Str("duzere.ini")});
    EXPECT_EQ(CallReal("ini_read_real", {Str("items"), Str("dis"), Real(0)}), 12.75);
    EXPECT_EQ(CallReal("ini_read_real", {Str("items"), Str("hut"), Real(0)}), 1.0);
    // Reading adds the keys in the order of the file, again each in front of the last, which turns
    // the order round. The returned text is built from the document in memory and so differs from
    // the file, which keeps the old order.
    EXPECT_EQ(CallText("ini_close"), "[items]\r\nhut=\"1.000000\"\r\ndis=\"12.750000\"\r\n");
    EXPECT_EQ(areas.Read(Save("duzere.ini")), text);

    // Closing with none open gives an empty string and no error.
    EXPECT_EQ(ErrorOf("ini_close"), "");
    // Called directly rather than through CallText because the kind is checked too: the result is
    // a real string, not undefined. The caller then has to free it.
    RValue closed = Call("ini_close", {});
    EXPECT_EQ(closed.Kind(), VALUE_STRING);
    EXPECT_EQ(Arg_ToString(&closed, 0), std::string());
    RValue_Free(&closed);
}

TEST_F(FileBuiltins, IniWritesOnlyWhenChanged)
{
    // A document only read is not written: the game's copy stays the only one.
    areas.Write(Game("shipped.ini"), "[a]\nk=1\n");
    Call("ini_open", {Str("shipped.ini")});
    EXPECT_EQ(CallReal("ini_read_real", {Str("a"), Str("k"), Real(0)}), 1.0);
    // The returned text is in the written form, with quotes and CR LF, although the file had
    // neither. That difference alone does not count as a change.
    EXPECT_EQ(CallText("ini_close"), "[a]\r\nk=\"1\"\r\n");
    EXPECT_FALSE(areas.Exists(Save("shipped.ini")));

    // Opening a second file saves the first when it changed, and discards it otherwise.
    Call("ini_open", {Str("first.ini")});
    Call("ini_write_string", {Str("x"), Str("y"), Str("z")});
    // No ini_close is needed before this. The first document was changed by the write, so its file
    // is already on disk when this call returns.
    Call("ini_open", {Str("second.ini")});
    EXPECT_EQ(areas.Read(Save("first.ini")), "[x]\r\ny=\"z\"\r\n");
    Call("ini_open", {Str("third.ini")});
    EXPECT_FALSE(areas.Exists(Save("second.ini")));

    // The empty name keeps the open document.
    Call("ini_write_string", {Str("k"), Str("v"), Str("w")});
    Call("ini_open", {Str("")});
    // The document that was written to is still open: the value has not been saved yet and can
    // only come from memory.
    EXPECT_EQ(CallText("ini_read_string", {Str("k"), Str("v"), Str("")}), "w");
    CallText("ini_close");
    EXPECT_TRUE(areas.Exists(Save("third.ini")));

    // The flush command writes at once and stores nothing.
    Call("ini_open", {Str("flush.ini")});
    Call("ini_write_real", {Str("a"), Str("b"), Real(1)});
    Call("ini_write_string", {Str("SYSTEM_COMMAND"), Str("INI_FILE_FLUSH"), Str("NOW")});
    // Checked before any ini_close, so the text can only come from the flush. It holds the one
    // real entry and no trace of the command.
    EXPECT_EQ(areas.Read(Save("flush.ini")), "[a]\r\nb=\"1.000000\"\r\n");
    EXPECT_EQ(CallReal("ini_section_exists", {Str("SYSTEM_COMMAND")}), 0.0);
}

TEST_F(FileBuiltins, IniFromStringIsNeverWritten)
{
    Call("ini_open_from_string", {Str("[s]\nk=5\n")});
    EXPECT_EQ(CallReal("ini_read_real", {Str("s"), Str("k"), Real(0)}), 5.0);
    Call("ini_write_real", {Str("s"), Str("k"), Real(6)});
    // The write did change the document, as the returned text shows. It has no file name to be
    // saved under, so the text from ini_close is the only way to keep the change.
    EXPECT_EQ(CallText("ini_close"), "[s]\r\nk=\"6.000000\"\r\n");
    EXPECT_EQ(RegularFilesUnder(areas.Saves()), 0);

    // A missing text is the empty document.
    Call("ini_open_from_string", {Undefined()});
    // The section "s" of the earlier document is gone too: each opening starts from its own text
    // and nothing is merged.
    EXPECT_EQ(CallReal("ini_section_exists", {Str("s")}), 0.0);
    EXPECT_EQ(CallText("ini_close"), "");
}

TEST_F(FileBuiltins, IniWithoutAnOpenDocument)
{
    struct Case
    {
        const char* name;
        int argc;
        const char* message;
    };
    // The message depends on the kind of call: reading and the two existence checks share one, the
    // writes another, and the deletes a third. `argc` is the number of arguments to pass, since a
    // wrong number would raise a different error.
    const Case cases[] = {
        {"ini_read_string", 3, "Trying to read from undefined INI file"},
        {"ini_read_real", 3, "Trying to read from undefined INI file"},
        {"ini_key_exists", 2, "Trying to read from undefined INI file"},
        {"ini_section_exists", 1, "Trying to read from undefined INI file"},
        {"ini_write_string", 3, "Trying to write to undefined INI file"},
        {"ini_write_real", 3, "Trying to write to undefined INI file"},
        {"ini_key_delete", 2, "Trying to change undefined INI file"},
        {"ini_section_delete", 1, "Trying to change undefined INI file"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (int i = 0; i < c.argc; ++i)
            args.push_back(i < 2 ? Str("x") : Real(1));
        EXPECT_EQ(ErrorOf(c.name, args), c.message) << c.name;
    }
    // The number of arguments is checked before the document: none is open here either, yet the
    // error is about the count.
    EXPECT_EQ(ErrorOf("ini_read_real", {Str("x")}), "incorrect number of arguments to ini_read_real");

    ErrorCaptureScope capture;
    // With errors captured, the readers hand back the caller's default as if the key were missing.
    // For ini_read_string the number 4 comes back as the text "4".
    EXPECT_EQ(CallReal("ini_read_real", {Str("s"), Str("k"), Real(4.5)}), 4.5);
    EXPECT_EQ(CallText("ini_read_string", {Str("s"), Str("k"), Real(4)}), "4");
    // The direct functions share the document with the built-ins and act the same without one: the
    // default comes back.
    EXPECT_EQ(Ini_ReadReal("s", "k", 9.0), 9.0);
    Ini_WriteReal("s", "k", 1.0); // nothing to write to: nothing happens
}

TEST_F(FileBuiltins, MalformedIniNeverBreaks)
{
    // The first text has zero bytes in it, so its length is given; otherwise the string would end
    // before its first character. The long row of brackets is a section name that never closes.
    const std::string inputs[] = {
        std::string("\0\0\xFF\xFE[", 5),
        "[unclosed\nk=1\n[ok]\nk=2\n",
        "k=before any section\n[s]\n=\nnovalue\nq='single\n\"",
        "[s]\nk=\"unterminated\n[t]\nx=1",
        std::string(5000, '['),
        "[s]\r\r\r\n;comment\n#comment\nk = spaced value ; comment\n",
    };
    for (size_t i = 0; i < std::size(inputs); ++i) {
        const std::string name = "bad" + std::to_string(i) + ".ini";
        areas.Write(Save(name), inputs[i]);
        Call("ini_open", {Str(name.c_str())});
        // Whatever the damage, a section that is not there must still give the default.
        EXPECT_EQ(CallReal("ini_read_real", {Str("nothing"), Str("k"), Real(-1)}), -1.0);
        // The result differs from input to input and is not checked; the call only has to return.
        CallText("ini_read_string", {Str("s"), Str("k"), Str("")});
        // A document read from broken text must remain usable: the value is stored and read back,
        // whether or not the section "s" was found in the file.
        Call("ini_write_real", {Str("s"), Str("k"), Real(1)});
        EXPECT_EQ(CallReal("ini_read_real", {Str("s"), Str("k"), Real(0)}), 1.0);
        CallText("ini_close");
        // Passing c_str() ends the text at its first zero byte, so the first input arrives here as
        // empty text.
        Call("ini_open_from_string", {Str(inputs[i].c_str())});
        CallText("ini_close");
    }
    // This file was rewritten by the loop, so the section "ok" has survived both the unclosed
    // header in front of it and a full round of reading and saving.
    Call("ini_open", {Str("bad1.ini")});
    EXPECT_EQ(CallReal("ini_read_real", {Str("ok"), Str("k"), Real(0)}), 2.0);
    Call("ini_open", {Str("bad5.ini")});
    // The loop replaced "spaced value" under this key with the number 1, and the text is the
    // six-decimal form that was saved.
    EXPECT_EQ(CallText("ini_read_string", {Str("s"), Str("k"), Str("")}), "1.000000");
}

TEST_F(FileBuiltins, IniFailedWriteLeavesNothingBehind)
{
    // The file's name is taken by a folder: the write fails, the close still returns the text,
    // the folder is untouched and no temporary file is left.
    std::filesystem::create_directories(areas.SaveArea() + "blocked.ini");
    Call("ini_open", {Str("blocked.ini")});
    Call("ini_write_real", {Str("a"), Str("b"), Real(1)});
    std::string text;
    // `text` is declared outside because ConsoleOf returns the console output and drops what the
    // lambda gives back.
    const std::string console = ConsoleOf([&] { text = CallText("ini_close"); });
    EXPECT_EQ(text, "[a]\r\nb=\"1.000000\"\r\n");
    EXPECT_NE(console.find("unable to write"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(areas.SaveArea() + "blocked.ini"));
    // Counts files and folders alike. The folder "blocked.ini" is the one entry expected, so a
    // temporary file left by the failed write would make it 2.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(areas.SaveArea()))
        ++entries;
    EXPECT_EQ(entries, 1);

    // A refused name is read as an empty document and writes nothing anywhere.
    const std::string outside = areas.Root() + "/outside.ini";
    areas.Write("outside.ini", "[old]\r\n");
    // Run through ConsoleOf only to keep the messages about the refused name out of the test
    // output; the text itself is not checked.
    ConsoleOf([&] {
        Call("ini_open", {Str(outside.c_str())});
        Call("ini_write_real", {Str("a"), Str("b"), Real(1)});
        CallText("ini_close");
    });
    EXPECT_EQ(areas.Read("outside.ini"), "[old]\r\n");
}

TEST_F(FileBuiltins, CompiledGameIniCalls)
{
    // The saver and loader of the game: open, write reals, close; then file_exists and read.
    Ini_Open("duzere.ini");
    Ini_WriteReal("items", "hut", 3);
    Ini_WriteReal("items", "dis", 0.5);
    CallText("ini_close");
    EXPECT_EQ(CallReal("file_exists", {Str("duzere.ini")}), 1.0);
    Ini_Open("duzere.ini");
    EXPECT_EQ(Ini_ReadReal("items", "hut", 0), 3.0);
    EXPECT_EQ(Ini_ReadReal("items", "dis", 0), 0.5);
    // "tree" was not saved, so the default 0 comes back, as it would for a game saved before that
    // item existed.
    EXPECT_EQ(Ini_ReadReal("items", "tree", 0), 0.0);
    Ini_Open(nullptr); // keeps the document
    EXPECT_EQ(Ini_ReadReal("items", "hut", 0), 3.0);
}

// ---- Game end -----------------------------------------------------------------------------------

TEST_F(FileBuiltins, CloseAllWritesBackOpenFilesAndFreesTheHandles)
{
    const double t = CallReal("file_text_open_write", {Str("left.txt")});
    Call("file_text_write_string", {Real(t), Str("text")});
    const double b = CallReal("file_bin_open", {Str("left.bin"), Real(1)});
    Call("file_bin_write_byte", {Real(b), Real(65)});
    // Both files above are still open and not yet on disk. Otherwise the search, which lists the
    // save area first, would begin with one of them instead of the game's data.win.
    EXPECT_EQ(CallText("file_find_first", {Str("*"), Real(0)}), "data.win");
    // Does the work of the single close calls: the pending contents are written and the handles
    // freed. The byte 65 is the letter A in the file.
    File_CloseAll();
    EXPECT_EQ(areas.Read(Save("left.txt")), "text");
    EXPECT_EQ(areas.Read(Save("left.bin")), "A");
    EXPECT_EQ(CallText("file_find_next"), "");
    EXPECT_EQ(ErrorOf("file_text_writeln", {Real(t)}), "File not opened for writing.");
    // For binary files a free slot is an error at close, unlike file_text_close, which accepts a
    // free slot inside its table.
    EXPECT_EQ(ErrorOf("file_bin_close", {Real(b)}), "Trying to close unopened file.");
    // The numbering starts again at 1, which shows that the slot of the text file left open was
    // really given back.
    EXPECT_EQ(CallReal("file_text_open_from_string", {Str("")}), 1.0);
}

} // namespace
