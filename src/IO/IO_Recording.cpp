/*
 * Writes the frame input state to a file step by step, or reads such a file back as the game's
 * input. One table of fields sets the record layout for both directions, so encoding and decoding
 * stay in agreement. Opening the file picks one mode from the command line, and the per-step calls
 * do nothing unless their mode is on. A set mode flag implies an open file, so those calls use it
 * without a null check.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Base/Console.h"
#include "IO/IO_Main.h"
#include "Support/Posix/LoadSave.h"
#include "Base/CommandLine.h"

namespace {

FILE* s_file = nullptr;
bool s_recording = false;
bool s_playing = false;

// Every field of a record in file order: its place in the frame state and its size.
struct Field
{
    size_t offset;
    size_t size;
};
#define FIELD(name)                                                                                                    \
    Field { offsetof(FrameInputState, name), sizeof(FrameInputState::name) }
// The order of this table is the file format. anySeed, rawX, rawY and keyboardStringLength are
// left out, and copying field by field keeps the struct's padding out of the file.
constexpr Field kFields[] = {FIELD(lastChar),     FIELD(keyboardString), FIELD(lastKey),       FIELD(key),
                             FIELD(keyDown),      FIELD(keyReleased),    FIELD(keyPressed),    FIELD(lastButton),
                             FIELD(button),       FIELD(mouseDown),      FIELD(mouseReleased), FIELD(mousePressed),
                             FIELD(wheelUp),      FIELD(wheelDown),      FIELD(cursorX),       FIELD(cursorY),
                             FIELD(mouseWindowX), FIELD(mouseWindowY)};
#undef FIELD

// 4,112 bytes up to key, 768 of key arrays, 80 of button values, 150 of mouse marks, 20 of wheel
// flags and 16 of positions make 5,146.
constexpr size_t RecordSize()
{
    size_t total = 0;
    for (const Field& f : kFields)
        total += f.size;
    return total;
}
static_assert(RecordSize() == kInputRecordSize, "a record holds the frame state's recorded fields");

} // namespace

// The platform is little-endian, as the file is: fields go out as they lie in memory.
void IO_EncodeRecord(const FrameInputState& state, uint8_t out[kInputRecordSize])
{
    size_t at = 0;
    for (const Field& f : kFields) {
        std::memcpy(out + at, reinterpret_cast<const uint8_t*>(&state) + f.offset, f.size);
        at += f.size;
    }
}

void IO_DecodeRecord(const uint8_t* bytes, size_t size, FrameInputState& state)
{
    size_t at = 0;
    for (const Field& f : kFields) {
        // A field is taken whole or not at all: 10 bytes set lastChar and leave the keyboard
        // string alone.
        if (at + f.size > size)
            break;
        std::memcpy(reinterpret_cast<uint8_t*>(&state) + f.offset, bytes + at, f.size);
        at += f.size;
    }
    // The string's length is not recorded: it follows the terminator.
    int32_t length = 0;
    while (length < IO_KEYBOARD_STRING_MAX && state.keyboardString[length] != 0)
        ++length;
    state.keyboardString[IO_KEYBOARD_STRING_MAX] = 0;
    state.keyboardStringLength = length;
}

void IO_OpenInputFile()
{
    // Closing first also resets both mode flags, so each early return below leaves live input
    // running.
    IO_CloseInputFile();
    const char* name = g_CommandLine.inputFile;
    if (name == nullptr || name[0] == '\0' || (!g_CommandLine.inputRecording && !g_CommandLine.inputPlayback))
        return;
    const bool playback = g_CommandLine.inputPlayback;
    // "w+b" empties an existing file of that name.
    s_file = LoadSave_WFOpen(name, playback ? "rb" : "w+b");
    if (s_file == nullptr) {
        // A run whose playback cannot start keeps its live input rather than none.
        std::fprintf(stderr, "Unable to open the %s file '%s': running with live input\n",
                     playback ? "playback" : "recording", name);
        g_DebugConsole->Output("Unable to open the %s file '%s'\n", playback ? "playback" : "recording", name);
        return;
    }
    std::setvbuf(s_file, nullptr, _IONBF, 0);
    s_playing = playback;
    s_recording = !playback;
}

void IO_CloseInputFile()
{
    if (s_file != nullptr)
        std::fclose(s_file);
    s_file = nullptr;
    s_playing = s_recording = false;
}

bool IO_PlayingBack() { return s_playing; }

bool IO_PlaybackFrame()
{
    if (!s_playing)
        return false;
    uint8_t record[kInputRecordSize];
    // At the end of the file this reads 0 bytes; the recorded fields then keep their values and
    // the call still answers true.
    const size_t read = std::fread(record, 1, sizeof record, s_file);
    IO_DecodeRecord(record, read, g_FrameInput);
    return true;
}

void IO_RecordFrame()
{
    if (!s_recording)
        return;
    uint8_t record[kInputRecordSize];
    IO_EncodeRecord(g_FrameInput, record);
    std::fwrite(record, 1, sizeof record, s_file);
    std::fflush(s_file);
}
