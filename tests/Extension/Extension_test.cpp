// Extensions and external calls against a small native library built with the tests: the
// library-function table, the external_ built-ins, the EXTN chunk and, through the runner
// itself, a game whose extension initialises from its data file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Debug/Debug_Overlay.h"
#include "Extension/Extension_Main.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_Library.h"
#include "Base/CommandLine.h"
#include "Runner/Runner_Form.h"
#include "Run/Run_Wiring.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"

namespace {

using namespace builtin_call;

// The same string opens the library and later names it for DLL_Free and external_free, so both
// uses must spell the path alike.
const std::string kLibrary = EXT_FIXTURE_LIBRARY;

// Libraries, packages, the function table and the calls-off switch are process-wide, so the
// fixture clears them on both sides of a test and no definition index or extension id carries
// over.
class ExtensionTest : public testing::Test
{
protected:
    // The order matters: old state is freed first, then the external_ built-ins are registered in
    // the emptied function table, and last the extension wiring is installed, through which
    // Function_Find reaches names that exist only in a loaded package.
    void SetUp() override
    {
        DLL_FreeAll();
        Extension_Free();
        DLL_SetCallsOff(false);
        Function_FreeAll();
        External_RegisterBuiltins();
        Wiring_InstallExtensions();
    }
    void TearDown() override
    {
        // The lookup is unhooked before the packages are freed, so the function table has no route
        // left into extension data that is about to go.
        Function_SetExtensionLookup(nullptr);
        Function_FreeAll();
        Extension_Free();
        DLL_FreeAll();
        DLL_SetCallsOff(false);
    }
    // Defines a function from flags, where true marks a string parameter and false a number.
    // Returns the definition's index, or -1 when it is refused.
    static int32_t Define(const std::string& file, const char* name, std::vector<bool> strings, bool stringResult)
    {
        // Twice the limit, so that a test can pass 17 parameters and still hand over a flag for
        // each. The count below is not clipped, which leaves the refusal to DLL_Define.
        bool kinds[2 * kExternalMaxArguments] = {};
        // Copied one by one because std::vector<bool> packs its bits and cannot supply a bool
        // pointer.
        for (size_t i = 0; i < strings.size() && i < 2 * kExternalMaxArguments; ++i)
            kinds[i] = strings[i];
        return DLL_Define(file.c_str(), name, 0, static_cast<int32_t>(strings.size()), kinds, stringResult);
    }
    // Frees every argument after the call, so callers build strings in place and must not free
    // them again. The result belongs to the caller, who frees it when it is a string.
    static RValue CallDefinition(int32_t index, std::vector<RValue> args)
    {
        RValue result = RValue_MakeUndefined();
        DLL_Call(index, static_cast<int32_t>(args.size()), args.data(), &result);
        for (RValue& arg : args)
            RValue_Free(&arg);
        return result;
    }
    // Reads the library's own call counter. It is itself a library call, so it needs external
    // calls switched on, and reading must not count as a call, since two readings are compared for
    // equality.
    static double Calls()
    {
        const int32_t counter = Define(kLibrary, "ext_calls", {}, false);
        RValue r = CallDefinition(counter, {});
        return r.real;
    }
};

TEST_F(ExtensionTest, LibraryFunctionsOfEveryShape)
{
    // The definitions cover numbers only, strings mixed with numbers, a text result, more than
    // four numbers, the full sixteen, and no parameters at all.
    const int32_t add = Define(kLibrary, "ext_add", {false, false}, false);
    const int32_t mixed = Define(kLibrary, "ext_mixed", {true, false, true, false}, false);
    const int32_t concat = Define(kLibrary, "ext_concat", {true, false}, true);
    const int32_t sum5 = Define(kLibrary, "ext_sum5", {false, false, false, false, false}, false);
    const int32_t sum16 = Define(kLibrary, "ext_sum16", std::vector<bool>(16, false), false);
    const int32_t none = Define(kLibrary, "ext_null_text", {}, true);
    // A refused definition is -1, so the test stops here instead of reporting a row of misleading
    // call results.
    ASSERT_GE(add, 0);
    ASSERT_GE(mixed, 0);
    ASSERT_GE(concat, 0);
    ASSERT_GE(sum5, 0);
    ASSERT_GE(sum16, 0);
    // An int64 is accepted where the function takes a number: 2 + 40 = 42. The next call does the
    // same with a bool.
    EXPECT_EQ(CallDefinition(add, {Real(2), RValue_MakeInt64(40)}).real, 42);
    EXPECT_EQ(CallDefinition(mixed, {Str("abc"), Real(2), Str("xy"), RValue_MakeBool(true)}).real, 9);
    RValue text = CallDefinition(concat, {Str("id"), Real(7)});
    // The kind is checked first because the text may be read only from a string value.
    ASSERT_EQ(text.Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&text), "id:7");
    RValue_Free(&text);
    // Five ones give 15 rather than 5, so the library function is not a plain sum. The same goes
    // for the sixteen ones below, which give 115.
    EXPECT_EQ(CallDefinition(sum5, {Real(1), Real(1), Real(1), Real(1), Real(1)}).real, 15);
    std::vector<RValue> sixteen(16, Real(1));
    EXPECT_EQ(CallDefinition(sum16, sixteen).real, 115);
    RValue nothing = CallDefinition(none, {});
    // A null text result still has the string kind, with a null str. Code that reads str directly
    // has to allow for that.
    EXPECT_EQ(nothing.Kind(), VALUE_STRING);
    EXPECT_EQ(nothing.str, nullptr);

    // A wrong count, an unknown index and external calls switched off call nothing and give 0.
    const double before = Calls();
    // ext_add was defined with two parameters and gets one here. The count must match exactly
    // before the library is entered.
    EXPECT_EQ(CallDefinition(add, {Real(1)}).real, 0);
    EXPECT_EQ(CallDefinition(99, {}).real, 0);
    DLL_SetCallsOff(true);
    EXPECT_EQ(CallDefinition(add, {Real(1), Real(2)}).real, 0);
    // Calls have to be on again before the counter is read, because that reading also goes through
    // DLL_Call and would give 0 while they are off.
    DLL_SetCallsOff(false);
    // An unchanged counter proves that the zeros above came from calls that were never made, not
    // from a library function that returned 0.
    EXPECT_EQ(Calls(), before);

    // Redefining the same function reuses its definition.
    EXPECT_EQ(Define(kLibrary, "ext_add", {false, false}, false), add);
    // After the library is freed its definitions give 0; a new definition opens it again.
    DLL_Free(kLibrary.c_str());
    // The old index stays usable as a number after the library is gone. It gives 0 and does not
    // jump into unloaded code.
    EXPECT_EQ(CallDefinition(add, {Real(1), Real(2)}).real, 0);
    // The returned index is used from here on, without assuming that it equals the old one.
    const int32_t again = Define(kLibrary, "ext_add", {false, false}, false);
    EXPECT_EQ(CallDefinition(again, {Real(1), Real(2)}).real, 3);
}

// DLL_Define signals failure by -1 and prints the reason to standard output, so both are checked.
TEST_F(ExtensionTest, DefinitionsThatFail)
{
    COutputCapture capture(STDOUT_FILENO);
    // Beyond four parameters all of them must be numbers. One string among five is enough for a
    // refusal, although the same function with five numbers is accepted.
    EXPECT_EQ(Define(kLibrary, "ext_sum5", {false, true, false, false, false}, false), -1);
    EXPECT_EQ(Define(kLibrary, "ext_sum16", std::vector<bool>(17, false), false), -1);
    EXPECT_EQ(Define(kLibrary, "no_such_symbol", {}, false), -1);
    EXPECT_EQ(Define("/nonexistent/folder/lib.dll", "ext_add", {false, false}, false), -1);
    // Text still held in the stdio buffer has to reach the descriptor before the capture ends, or
    // the searches below would miss it.
    std::fflush(stdout);
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("function ext_sum5 has more than 4 parameters and they are not all numbers"), std::string::npos);
    EXPECT_NE(out.find("has too many parameters (limit 16) - has 17"), std::string::npos);
    EXPECT_NE(out.find("LoadLibraryW /nonexistent/folder/lib.dll failed"), std::string::npos) << out;
}

TEST_F(ExtensionTest, AWindowsLibraryNameFindsTheSharedObjectOfItsBaseName)
{
    // ".../libext_fixture.so" is named as ".../ext_fixture.dll": "lib<base>.so" beside it is tried.
    const std::string folder = kLibrary.substr(0, kLibrary.rfind('/') + 1);
    // The folder was cut just past the last slash, so the file name can be appended directly.
    const int32_t add = Define(folder + "ext_fixture.dll", "ext_add", {false, false}, false);
    ASSERT_GE(add, 0);
    EXPECT_EQ(CallDefinition(add, {Real(1), Real(2)}).real, 3);
    // The callbacks function is called at once with the engine's four entry points.
    ASSERT_GE(Define(kLibrary, "ext_RegisterCallbacks", {false, false, false, false}, false), 0);
    // The test never calls ext_RegisterCallbacks itself. A result of 1 therefore shows that
    // defining it was enough to run it.
    EXPECT_EQ(CallDefinition(Define(kLibrary, "ext_callbacks_set", {}, false), {}).real, 1);
}

TEST_F(ExtensionTest, TheExternalBuiltins)
{
    // After the library, the name and one further value come the result type, the parameter count
    // and one type per parameter. Type 1 is a string and 0 a number, so this is a text result from
    // a string and a number.
    const double id = CallReal("external_define",
                               {Str(kLibrary.c_str()), Str("ext_concat"), Real(0), Real(1), Real(2), Real(1), Real(0)});
    ASSERT_GE(id, 0);
    // The first argument is the definition's id and only the rest go to the library function.
    EXPECT_EQ(CallText("external_call", {Real(id), Str("n"), Real(3)}), "n:3");
    const double add = CallReal("external_define",
                                {Str(kLibrary.c_str()), Str("ext_add"), Real(0), Real(0), Real(2), Real(0), Real(0)});
    EXPECT_EQ(CallReal("external_call", {Real(add), Real(20), Real(22)}), 42);
    EXPECT_EQ(CallReal("external_call", {Real(add), Real(20)}), 0) << "a wrong count calls nothing";
    // A negative id, as a failed definition would leave behind, gives -1, unlike the 0 for a wrong
    // count.
    EXPECT_EQ(CallReal("external_call", {Real(-1)}), -1);
    // Eighteen values are the id plus seventeen arguments, one more than the limit of 16.
    std::vector<RValue> seventeen(18, Real(1));
    seventeen[0] = Real(add);
    EXPECT_EQ(CallReal("external_call", seventeen), 0);

    // The call must hold five fixed arguments plus one type per parameter. Here the count says 1
    // but no type follows, so 5 arguments arrive where 6 are needed.
    EXPECT_EQ(ErrorOf("external_define", {Str("a"), Str("b"), Real(0), Real(0), Real(1)}),
              "Wrong number of arguments to external_define()");
    // Three arguments are fewer than the five fixed ones, so the parameter count itself is absent.
    EXPECT_EQ(ErrorOf("external_define", {Str("a"), Str("b"), Real(0)}),
              "Wrong number of arguments to external_define()");
    // Five types follow a count of 5, so the argument count is right and only the string among
    // them is at fault. "a" is no library, yet the message concerns the arguments: they are
    // checked before anything is opened.
    EXPECT_EQ(ErrorOf("external_define",
                      {Str("a"), Str("b"), Real(0), Real(0), Real(5), Real(0), Real(1), Real(0), Real(0), Real(0)}),
              "DLL functions with more than 4 arguments cannot have string arguments");
    // 5 fixed arguments and 17 types make 22, which keeps the argument count correct and lets the
    // limit of 16 be the reason for the error.
    std::vector<RValue> tooMany = {Str("a"), Str("b"), Real(0), Real(0), Real(17)};
    tooMany.resize(22, Real(0));
    EXPECT_EQ(ErrorOf("external_define", tooMany), "DLL functions can have at most 16 arguments");
    // Where DLL_Define returns -1 for an unknown symbol, the built-in raises an error in the game.
    EXPECT_EQ(ErrorOf("external_define", {Str(kLibrary.c_str()), Str("missing"), Real(0), Real(0), Real(0)}),
              "Error defining an external function.");

    Call("external_free", {Str(kLibrary.c_str())});
    EXPECT_EQ(CallReal("external_call", {Real(add), Real(20), Real(22)}), 0);
}

TEST_F(ExtensionTest, TheDebugOverlaySwitch)
{
    // The fixture registers only the external_ built-ins, so this one is added here. TearDown
    // clears it with the rest of the function table.
    DebugOverlay_RegisterBuiltin();
    // A bit other than the shown bit is set beforehand, so that a switch which overwrites the
    // whole word would be noticed.
    g_DebugOverlayOptions = 1;
    Call("show_debug_overlay", {RValue_MakeBool(true)});
    EXPECT_EQ(g_DebugOverlayOptions, 1u | kDebugOverlayShown);
    Call("show_debug_overlay", {Real(0)});
    EXPECT_EQ(g_DebugOverlayOptions, 1u) << "only the shown bit changes";
    // The options are a global that the fixture does not reset, so the test has to put them back
    // itself.
    g_DebugOverlayOptions = 0;
}

// Builds three packages: a usable one, an empty record, and one that Extension_Prepare drops
// because of its first field. The usable ids are 0, 1 and 3, and id 2 belongs to the dropped
// package, which leaves a hole below the highest id.
std::vector<TestExtensionPackage> FixturePackages()
{
    TestExtensionFile file;
    file.fileName = kLibrary;
    file.initFunction = "ext_init";
    // Each entry holds the script name, the id, a further word, the result type, the library's
    // symbol and the argument types. In these records 1 is a string and 2 a number, unlike
    // external_define, where a number is 0.
    file.functions = {{"ext_init", 0, 11, 2, "ext_init", {}},
                      {"fixture_add", 3, 11, 2, "ext_add", {2, 2}},
                      {"fixture_concat", 1, 11, 1, "ext_concat", {1, 2}}};
    TestExtensionPackage package;
    package.files = {file};
    TestExtensionPackage skipped;
    skipped.first = "ZorvGames";
    skipped.files = {file};
    // Only the function list is replaced. The id must differ from those of the first package, so
    // that its disappearance can be tested by id as well as by name.
    skipped.files[0].functions = {{"zorv_fn", 2, 11, 2, "ext_add", {2, 2}}};
    TestExtensionPackage empty;
    empty.empty = true;
    return {package, empty, skipped};
}

TEST_F(ExtensionTest, PackagesFromTheDataFile)
{
    CDataFileWriter w;
    w.Header(TestHeaderFields{});
    // Taken before the chunk is added, so it is the index that the extension chunk is about to
    // get.
    const size_t chunk = w.ChunkCount();
    w.Extensions(FixturePackages());
    const std::vector<uint8_t> image = w.Build();
    // Skips the chunk's four-byte name and four-byte length. The length is then read from the four
    // bytes just before the body.
    const uint8_t* body = image.data() + w.ChunkOffsets()[chunk] + 8;
    const uint32_t length = DataFile_U32(body - 4);
    // The whole image is passed along with the body, because the package offsets in the chunk
    // count from the start of the file.
    ASSERT_TRUE(Extension_Load(body, length, image.data(), static_cast<uint32_t>(image.size())));
    // All three records are counted before Extension_Prepare, including the empty one, which keeps
    // its slot.
    EXPECT_EQ(Extension_PackageCount(), 3);
    EXPECT_EQ(Extension_FindFunction("fixture_add"), 3);
    ASSERT_TRUE(Extension_Prepare());
    EXPECT_EQ(Extension_FindFunction("zorv_fn"), -1) << "the ZorvGames package is dropped";

    int32_t id = -1;
    ASSERT_TRUE(Function_Find("fixture_add", &id));
    // Callable ids of extension functions are offset by a base, so id 3 cannot be confused with a
    // built-in's index. Extension_Call below takes the bare id.
    EXPECT_EQ(id, kCallableExtensionBase + 3);
    RValue args[2] = {Real(5), Real(6)};
    RValue result = RValue_MakeUndefined();
    EXPECT_TRUE(Extension_Call(3, 2, args, &result));
    EXPECT_EQ(result.real, 11);
    RValue concatArgs[2] = {Str("p"), Real(1)};
    // The result can be reused without freeing because it holds a number at this point. After this
    // call it holds a string and must be freed.
    EXPECT_TRUE(Extension_Call(1, 2, concatArgs, &result));
    EXPECT_STREQ(RValue_GetStringText(&result), "p:1");
    RValue_Free(&result);
    RValue_Free(&concatArgs[0]);
    // Id 2 lies below the highest id in use, so a range check alone would let it through. Id 99
    // tests the range itself.
    EXPECT_FALSE(Extension_Call(2, 0, nullptr, &result)) << "no function has id 2";
    EXPECT_FALSE(Extension_Call(99, 0, nullptr, &result));
}

// A bad function or package record costs only itself: loading goes on and the good functions stay
// callable. A bad package count makes the whole chunk unusable.
TEST_F(ExtensionTest, DamagedRecordsAreSkippedAndABadTableRefused)
{
    CDataFileWriter w;
    w.Header(TestHeaderFields{});
    const size_t chunk = w.ChunkCount();
    std::vector<TestExtensionPackage> packages = FixturePackages();
    packages[0].files[0].functions[1].id = -4; // bad ids
    packages[0].files[0].functions[0].id = 0x7FFFFFF0;
    w.Extensions(packages);
    std::vector<uint8_t> image = w.Build();
    uint8_t* at = image.data() + w.ChunkOffsets()[chunk] + 8;
    // The body starts with a four-byte count followed by four-byte offsets. The third offset
    // begins at 4 + 8 = 12, and byte 3 of it is the highest in little-endian order, so the offset
    // becomes larger than 0x7F000000.
    at[4 + 8 + 3] = 0x7F; // the third package's offset points far outside the file
    const uint32_t length = DataFile_U32(at - 4);
    COutputCapture capture(STDOUT_FILENO);
    ASSERT_TRUE(Extension_Load(at, length, image.data(), static_cast<uint32_t>(image.size())));
    std::fflush(stdout);
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("bad id -4"), std::string::npos) << out;
    // 0x7FFFFFF0 is 2147483632: positive, but far too large to be used as a table index.
    EXPECT_NE(out.find("bad id 2147483632"), std::string::npos) << out;
    EXPECT_NE(out.find("package record 2 does not fit"), std::string::npos) << out;
    // The function with id -4 is gone by name too, while its neighbour in the same file record is
    // still found.
    EXPECT_EQ(Extension_FindFunction("fixture_add"), -1);
    EXPECT_EQ(Extension_FindFunction("fixture_concat"), 1);
    EXPECT_TRUE(Extension_Prepare());
    RValue result = RValue_MakeUndefined();
    RValue args[2] = {Str("q"), Real(2)};
    EXPECT_TRUE(Extension_Call(1, 2, args, &result));
    EXPECT_STREQ(RValue_GetStringText(&result), "q:2");
    RValue_Free(&result);
    RValue_Free(&args[0]);

    // A package count beyond the chunk refuses the chunk.
    std::vector<uint8_t> broken = image;
    const size_t countAt = w.ChunkOffsets()[chunk] + 8;
    // Setting the count's highest byte turns 3 into 0x10000003, far more offsets than the chunk
    // has room for.
    broken[countAt + 3] = 0x10;
    EXPECT_FALSE(Extension_Load(broken.data() + countAt, length, broken.data(), static_cast<uint32_t>(broken.size())));
    // Truncated images: every cut stays inside the file.
    for (size_t cut = countAt + 4; cut < image.size(); cut += 7)
        Extension_Load(image.data() + countAt, static_cast<uint32_t>(std::min<size_t>(length, cut - countAt)),
                       image.data(), static_cast<uint32_t>(cut));
}

TEST_F(ExtensionTest, AnInitialisationFunctionThatIsNowhereIsAnError)
{
    std::vector<TestExtensionPackage> packages = FixturePackages();
    // The name matches neither a package function nor a script, so there is nothing to run at game
    // start.
    packages[0].files[0].initFunction = "nowhere";
    packages[0].files[0].finalFunction = "ext_init";
    CDataFileWriter w;
    w.Header(TestHeaderFields{});
    const size_t chunk = w.ChunkCount();
    w.Extensions(packages);
    const std::vector<uint8_t> image = w.Build();
    const uint8_t* body = image.data() + w.ChunkOffsets()[chunk] + 8;
    ASSERT_TRUE(Extension_Load(body, DataFile_U32(body - 4), image.data(), static_cast<uint32_t>(image.size())));
    // Preparing still succeeds. The name is looked up only when the initialisation functions are
    // called, and the error comes from there.
    ASSERT_TRUE(Extension_Prepare());
    try {
        Extension_CallInitFunctions();
        // Reaching this line means that no exception came, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "no error raised";
    } catch (const ZVKZLException& e) {
        EXPECT_STREQ(e.Message(), "Could not locate initialization function nowhere");
    }
    // ext_init runs as the finalisation function here. With the variable unset it is given no mark
    // file, unlike in the runner test below.
    unsetenv("EXT_FIXTURE_MARK");
    EXPECT_TRUE(Extension_CallFinalFunctions()) << "a package function serves as finalisation";
}

// The runner itself: the data file's extension loads the library, its initialisation function
// runs at game start, and every built-in of the library family binds by name.
TEST(ExtensionRunner, TheRunnerInitialisesADataFileExtensionAndBindsTheLibraryBuiltins)
{
    char self[4096];
    // readlink does not terminate the text, so one byte is held back for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string runner = self;
    // The first cut removes the test program's name and the second its folder: /b/tests/t leads to
    // /b/runner.
    runner = runner.substr(0, runner.rfind('/'));
    runner = runner.substr(0, runner.rfind('/')) + "/runner";
    ASSERT_EQ(access(runner.c_str(), X_OK), 0) << runner;
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folderTemplate[] = "/tmp/ext-runner-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);

    CDataFileWriter w;
    TestHeaderFields header;
    header.windowWidth = 64;
    header.windowHeight = 48;
    w.Header(header);
    w.OptionsNew(0x10, 0, 0, 0, 0, {});
    w.Strings({"x"});
    w.Extensions(FixturePackages());
    w.Rooms({TestRoom{}});
    // FUNC binds names to built-ins: a name the runner lacks refuses the load.
    const std::vector<const char*> names = {"string_length",
                                            "string_format",
                                            "string_count",
                                            "chr",
                                            "ord",
                                            "array_sort",
                                            "array_equals",
                                            "@@array_set_owner@@",
                                            "real",
                                            "typeof",
                                            "instanceof",
                                            "weak_ref_any_alive",
                                            "is_matrix",
                                            "zvAsm",
                                            "variable_struct_remove",
                                            "variable_global_get",
                                            "date_create_datetime",
                                            "date_get_week",
                                            "date_datetime_string",
                                            "date_get_timezone",
                                            "script_execute",
                                            "script_execute_ext",
                                            "script_get_name",
                                            "external_define",
                                            "external_call",
                                            "external_free",
                                            "show_debug_overlay"};
    // The game has no code, so none of these functions is called. Exit code 0 from the runner is
    // what shows that every name was bound.
    CChunkBody& func = w.Chunk("FUNC");
    for (const char* name : names)
        func.String(name).U32(0).U32(0);
    const std::vector<uint8_t> bytes = w.Build();
    const std::string game = folder + "/game.win";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the runner opens it.
    std::ofstream(game, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string mark = folder + "/mark.txt";
    const std::string log = folder + "/log.txt";
    // Runs the game once and returns its exit code, or -1 when the runner was ended by a signal.
    // The old mark is deleted first, so that a mark found afterwards comes from this run.
    auto run = [&](const std::string& extra) {
        std::remove(mark.c_str());
        // The variable is set for the child process only. The paths are quoted for the shell,
        // while extra is inserted bare so that an empty string adds no argument.
        const std::string command = "EXT_FIXTURE_MARK='" + mark + "' '" + runner + "' -game '" + game + "' -headless " +
                                    extra + " -debugoutput '" + log + "' >'" + folder + "/out.txt' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // A file that cannot be opened reads as an empty string, so a missing mark fails the
    // comparison and does not stop the test.
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_EQ(run(""), 0) << read(log) << read(folder + "/out.txt");
    EXPECT_EQ(read(mark), "init") << read(log);
    EXPECT_NE(read(log).find("Extension_Prepare() \n"), std::string::npos);
    // With -ext the initialisation is still looked up, but no library function is entered.
    EXPECT_EQ(run("-ext"), 0) << read(log);
    // The first run did create this file. Its absence now shows that ext_init was not entered with
    // -ext.
    EXPECT_EQ(access(mark.c_str(), F_OK), -1);
    // rmdir removes only an empty folder, so every file written by the test and the runner goes
    // first.
    for (const char* file : {"game.win", "mark.txt", "log.txt", "out.txt"})
        std::remove((folder + "/" + file).c_str());
    rmdir(folder.c_str());
}

// A script named as a package's initialisation function runs at game start with an instance as
// self: what it stores in self it reads back.
TEST(ExtensionRunner, AnInitialisationScriptRunsWithAnInstanceAsSelf)
{
    const std::string runner = RunnerExecutablePath();
    ASSERT_EQ(access(runner.c_str(), X_OK), 0) << runner;
    char folderTemplate[] = "/tmp/ext-script-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);

    CBytecode init; // scr_ext_init: hp = 5; hp += 2; show_debug_message("OUT:" + string(hp))
    init.PushD(5).PopVar(bc::kSelf, "hp", bc::D);
    // The types are given top of stack first: the double 2 lies above the variable hp. The sum is
    // a variable, hence the V in the store.
    init.PushVar(bc::kSelf, "hp").PushD(2).Binary(bc::Add, bc::D, bc::V).PopVar(bc::kSelf, "hp", bc::V);
    // The string literal is converted so that both operands of the final addition are variables,
    // as its type pair V, V states.
    init.PushS("OUT:").Convert(bc::S, bc::V).PushVar(bc::kSelf, "hp").Call("string", 1);
    init.Binary(bc::Add, bc::V, bc::V).Call("show_debug_message", 1).Popz(bc::V);
    // A second message from the room shows that the game carried on after the initialisation
    // script.
    CBytecode room;
    room.PushS("OUT:room").Convert(bc::S, bc::V).Call("show_debug_message", 1).Popz(bc::V);
    BytecodeGame game;
    TestRoom first;
    // Index 0 in the code list below is the room's creation code. The script refers to entry 1 in
    // the same way.
    first.creationCode = 0;
    game.rooms = {first};
    game.code = {{"room_creation", room, 4, 0, 0}, {"kzl_Script_scr_ext_init", init, 4, 0, 0}};
    game.scripts = {{"kzl_Script_scr_ext_init", 1}};
    game.windowWidth = 64;
    game.windowHeight = 48;
    game.moreChunks = [](CDataFileWriter& w) {
        std::vector<TestExtensionPackage> packages = FixturePackages();
        // The package uses the plain script name, without the kzl_Script_ prefix that the script
        // and code entries carry.
        packages[0].files[0].initFunction = "scr_ext_init";
        w.Extensions(packages);
    };
    const std::string file = BytecodeGame_WriteFile(game, folder + "/game.win");
    const std::string out = folder + "/out.txt", log = folder + "/log.txt";
    const std::string command = "'" + runner + "' -game '" + file + "' -headless -debugoutput '" + log + "' >'" + out +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    // Both outputs are joined, so the searches hold whichever of the two the messages were written
    // to.
    const std::string text = ReadTextFile(out) + ReadTextFile(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // 5 stored and 2 added give 7. The line end in the pattern rules out longer numbers such as
    // 7.5 or 70.
    EXPECT_NE(text.find("OUT:7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OUT:room\n"), std::string::npos) << text;
    for (const std::string& name : {file, out, log})
        std::remove(name.c_str());
    rmdir(folder.c_str());
}

} // namespace
