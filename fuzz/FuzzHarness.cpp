// The shared entry of the fuzz targets: the seed writer, the runner start-up of the in-game
// targets and the hand-over to libFuzzer's driver.

#include "FuzzHarness.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "IO/IO_Main.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "Support/Support_Platform.h"
#include "support/DataFileWriter.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

// Leaks are looked for after every input (libFuzzer's own check), not at exit: the process ends
// from inside the running game, whose state is still held (partly by static objects that exit
// has already destroyed). Leaks of the system's graphics and audio libraries are theirs; the TLS
// interception is off as in the tests (see tests/support/test_main.cpp); undefined behaviour
// stops the run.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0:leak_check_at_exit=0"; }
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGLX_mesa\nleak:libEGL_mesa\nleak:libgallium\nleak:swrast_dri\nleak:libLLVM\n"
           "leak:libdbus\nleak:libSDL2\n";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace {

int s_argc = 0;
char** s_argv = nullptr;
std::string s_seedFolder; // set: write the seeds there and exit
int s_seedCount = 0;
std::string s_scratch; // the process's own temp folder (data file, save area)
std::string s_startFolder;

int RunOne(const uint8_t* data, size_t size)
{
    const int result = g_FuzzTarget.run(data, size);
    // Each input is one frame of drawing: what it batched is drawn and its frame of the vertex
    // ring ends, as at the end of a frame, so the ring's buffers are used again by the next input.
    if (g_FuzzTarget.inGame) {
        GR_FlushBatch();
        GR_EndBatchFrame();
    }
    // What the inputs left unreachable goes every so often, as the collector's frames would. The
    // game runs headless, where a full collection is off; the harness's own collection is not.
    static unsigned inputs = 0;
    if (g_FuzzTarget.inGame && ++inputs % 256 == 0) {
        const bool noCollect = g_GCNoCollect;
        g_GCNoCollect = false;
        GC_CollectAll();
        g_GCNoCollect = noCollect;
    }
    return result;
}

void RemoveScratch()
{
    std::error_code ignored;
    if (!s_scratch.empty())
        std::filesystem::remove_all(s_scratch, ignored);
}

[[noreturn]] void Drive()
{
    if (chdir(s_startFolder.c_str()) != 0)
        std::perror("fuzz: back to the start folder");
    if (!s_seedFolder.empty()) {
        std::filesystem::create_directories(s_seedFolder);
        g_FuzzTarget.writeSeeds();
        std::fprintf(stderr, "fuzz: %d seeds for %s in %s\n", s_seedCount, g_FuzzTarget.name, s_seedFolder.c_str());
        std::fflush(nullptr);
        // The game is still running: its state is no leak, so the process ends without the
        // exit-time leak check.
        RemoveScratch();
        std::_Exit(s_seedCount > 0 ? 0 : 1);
    }
    std::exit(LLVMFuzzerRunDriver(&s_argc, &s_argv, RunOne));
}

// The game has started: instead of running frames, the process fuzzes.
void StartThenDrive()
{
    Run_Start();
    if (!g_GameRunning) {
        std::fprintf(stderr, "fuzz: the harness game did not start\n");
        std::exit(2);
    }
    Drive();
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The in-game targets run in an empty room of 64 x 48 unless the target brings its own game.
std::string WriteHarnessGame()
{
    const std::vector<uint8_t> bytes = FuzzHarnessGame != nullptr ? FuzzHarnessGame() : fuzz::SmallDataFile();
    const std::string path = s_scratch + "/game.win";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace

namespace {

int s_framesLeft = 0;
void (*s_whileRunning)() = nullptr;

// The game's start, then the target's work inside the running game.
void StartThenWork()
{
    Run_Start();
    if (g_GameRunning && s_whileRunning != nullptr)
        s_whileRunning();
}

// A few frames, then the game ends as if the window had been closed.
void RunFewFrames()
{
    while (g_GameRunning && s_framesLeft-- > 0) {
        std::memcpy(g_FramePointers, g_PendingPointers, sizeof g_FramePointers);
        Run_Frame();
    }
    g_GameRunning = false;
}

} // namespace

namespace fuzz {

std::vector<uint8_t> SmallDataFile(const std::vector<std::pair<const char*, std::string_view>>& rawChunks,
                                   const std::vector<std::string>& strings, uint8_t version)
{
    CDataFileWriter writer;
    TestHeaderFields header;
    header.version = version;
    header.windowWidth = 64;
    header.windowHeight = 48;
    header.gameName = "Fuzz";
    writer.Header(header);
    writer.OptionsNew(0, 0, 0, 0, 0, {});
    writer.Strings(strings);
    // One object with two instances in the room, so saved games and instance built-ins have
    // something to work on.
    TestObject thing;
    thing.name = "fuzz_thing";
    writer.Objects({thing}, header.version);
    TestRoom room;
    TestRoomInstance first, second;
    first.id = 100001;
    second.id = 100002;
    second.x = 32;
    second.y = 16;
    room.instances = {first, second};
    writer.Rooms({room});
    for (const auto& [tag, body] : rawChunks) {
        const char name[5] = {tag[0], tag[1], tag[2], tag[3], 0};
        writer.Raw(name, std::vector<uint8_t>(body.begin(), body.end()));
    }
    return writer.Build();
}

int RunRunner(const uint8_t* data, size_t size, int frames, bool audio, void (*whileRunning)())
{
    const std::string path = s_scratch + "/input.win";
    WriteFile(path, data, size);
    std::string name = "runner", gameFlag = "-game", game = path, mode = frames > 0 ? "-noerrors" : "-headless";
    std::string noAudio = "-noaudio";
    char* args[] = {name.data(), gameFlag.data(), game.data(), mode.data(), audio ? nullptr : noAudio.data(), nullptr};
    s_framesLeft = frames;
    // A script error the input's game leaves uncaught ends that game, not the fuzzing process.
    VM_SetUnhandledKeepsProcess(true);
    Runner_SetFrameLoop(frames > 0 ? RunFewFrames : nullptr);
    s_whileRunning = whileRunning;
    Runner_SetRunStart(whileRunning != nullptr ? StartThenWork : nullptr);
    // The runner works in the scratch folder (it moves files of its working folder at entry);
    // libFuzzer's corpus paths are relative to the start folder.
    if (chdir(s_scratch.c_str()) != 0)
        std::perror("fuzz: to the scratch folder");
    const int code = Runner_Main(audio ? 4 : 5, args);
    Runner_SetRunStart(nullptr);
    s_whileRunning = nullptr;
    if (chdir(s_startFolder.c_str()) != 0)
        std::perror("fuzz: back to the start folder");
    return code;
}

void Seed(std::string_view bytes)
{
    const std::string path = s_seedFolder + "/" + g_FuzzTarget.name + "-" + std::to_string(++s_seedCount);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Seed(const std::vector<uint8_t>& bytes)
{
    Seed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

RValue Real(double x) { return RValue_MakeReal(x); }

RValue Text(std::string_view text)
{
    const std::string copy(text); // built-ins take zero-terminated texts
    RValue v;
    RValue_InitString(&v, copy.c_str());
    v.flags = 0;
    return v;
}

RValue Call(const char* name, std::vector<RValue> args)
{
    // The in-game targets' one game keeps its table of built-ins, so a name is looked up once
    // (the lookup compares the name with every built-in's); a game started per input makes its
    // table anew.
    static std::unordered_map<std::string, int32_t> s_indices;
    int32_t index = -1;
    if (g_FuzzTarget.inGame) {
        const auto known = s_indices.find(name);
        index = known != s_indices.end() ? known->second
                                         : s_indices.emplace(name, Function_FindBuiltin(name)).first->second;
    } else {
        index = Function_FindBuiltin(name);
    }
    if (index < 0) {
        std::fprintf(stderr, "fuzz: the runner has no built-in %s\n", name);
        std::abort();
    }
    std::vector<RValue*> pointers;
    for (RValue& arg : args)
        pointers.push_back(&arg);
    RValue result = RValue_MakeUndefined();
    try {
        VM_CallBuiltinByIndex(nullptr, nullptr, &result, static_cast<int32_t>(args.size()), index, pointers.data());
    } catch (const ZVKZLException&) {
        RValue_Free(&result);
        result = RValue_MakeUndefined();
    }
    for (RValue& arg : args)
        RValue_Free(&arg);
    return result;
}

double CallReal(const char* name, std::vector<RValue> args)
{
    RValue result = Call(name, std::move(args));
    double x = -1; // what a failed call (an undefined result, a text) reads as
    try {
        x = RValue_ToReal(&result);
    } catch (const ZVKZLException&) {
    }
    RValue_Free(&result);
    return x;
}

std::string CallText(const char* name, std::vector<RValue> args)
{
    RValue result = Call(name, std::move(args));
    std::string text = result.Kind() == VALUE_STRING ? RValue_GetStringText(&result) : "";
    RValue_Free(&result);
    return text;
}

void CallVoid(const char* name, std::vector<RValue> args)
{
    RValue result = Call(name, std::move(args));
    RValue_Free(&result);
}

bool SaveFile(const char* name, const uint8_t* data, size_t size) { return LoadSave_SaveToSaveArea(name, data, size); }

bool SaveFile(const char* name, std::string_view bytes)
{
    return SaveFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string LoadFile(const char* name)
{
    size_t size = 0;
    uint8_t* bytes = LoadSave_LoadFromSaveArea(name, &size);
    if (bytes == nullptr)
        return "";
    std::string text(reinterpret_cast<const char*>(bytes), size);
    MM_FREE(bytes);
    return text;
}

std::string SaveArea() { return Win32_GetSaveAreaPath(); }

void RepairPngChecksums(std::string& bytes)
{
    size_t at = 8; // after the signature
    while (at + 12 <= bytes.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        const uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (length > bytes.size() - at - 12)
            return;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, p + 4, length + 4));
        char* out = bytes.data() + at + 8 + length;
        out[0] = static_cast<char>(crc >> 24);
        out[1] = static_cast<char>(crc >> 16);
        out[2] = static_cast<char>(crc >> 8);
        out[3] = static_cast<char>(crc);
        at += 12 + length;
    }
}

void RepairOggChecksums(std::string& bytes)
{
    static uint32_t table[256];
    if (table[1] == 0)
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
            table[i] = r;
        }
    size_t at = 0;
    while (at + 27 <= bytes.size()) {
        auto* p = reinterpret_cast<uint8_t*>(bytes.data()) + at;
        if (std::memcmp(p, "OggS", 4) != 0)
            return;
        const size_t segments = p[26];
        if (at + 27 + segments > bytes.size())
            return;
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            length += p[27 + i];
        if (at + length > bytes.size())
            return;
        std::memset(p + 22, 0, 4);
        uint32_t crc = 0;
        for (size_t i = 0; i < length; ++i)
            crc = (crc << 8) ^ table[((crc >> 24) & 0xFF) ^ p[i]];
        p[22] = static_cast<uint8_t>(crc);
        p[23] = static_cast<uint8_t>(crc >> 8);
        p[24] = static_cast<uint8_t>(crc >> 16);
        p[25] = static_cast<uint8_t>(crc >> 24);
        at += length;
    }
}

const std::string& ScratchFolder() { return s_scratch; }

} // namespace fuzz

int main(int argc, char** argv)
{
    // -write_seeds=DIR is the harness's own option; everything else goes to libFuzzer.
    std::vector<char*> args;
    // In-game targets look for leaks only when asked: what an input leaves behind belongs to the
    // collector and the object pools until a collection, so every input would look like a leak
    // and be followed by a full leak scan.
    static char noLeakScan[] = "-detect_leaks=0";
    args.push_back(argv[0]);
    if (g_FuzzTarget.inGame)
        args.push_back(noLeakScan);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-write_seeds=", 13) == 0)
            s_seedFolder = argv[i] + 13;
        else
            args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    static std::vector<char*> kept = args;
    s_argc = static_cast<int>(kept.size()) - 1;
    s_argv = kept.data();

    char start[4096];
    s_startFolder = getcwd(start, sizeof start) != nullptr ? start : ".";
    if (!s_seedFolder.empty() && s_seedFolder[0] != '/')
        s_seedFolder = s_startFolder + "/" + s_seedFolder;
    char scratch[] = "/tmp/fuzz-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("fuzz: temp folder");
        return 2;
    }
    s_scratch = scratch;
    std::atexit(RemoveScratch);
    // The save area, the runner's working folder and the file built-ins stay inside the scratch
    // folder; no sound device and no display are needed.
    setenv("XDG_DATA_HOME", (s_scratch + "/data").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // The engine's console lines (a malformed file is reported on every input) go nowhere unless
    // FUZZ_VERBOSE is set; libFuzzer and the sanitizers write to standard error.
    if (std::getenv("FUZZ_VERBOSE") == nullptr) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    if (chdir(s_scratch.c_str()) != 0)
        return 2;

    if (!g_FuzzTarget.inGame)
        Drive();

    std::string game = WriteHarnessGame();
    Runner_SetRunStart(StartThenDrive);
    std::string name = "runner", gameFlag = "-game", headless = "-headless";
    char* runnerArgs[] = {name.data(), gameFlag.data(), game.data(), headless.data(), nullptr};
    Runner_Main(4, runnerArgs);
    std::fprintf(stderr, "fuzz: the runner ended before the game started\n");
    return 2;
}
