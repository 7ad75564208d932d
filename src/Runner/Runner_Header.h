#pragma once
// The data file's general header (GEN8; GEN7 and GENL are older tags of the same chunk).
//
// Fields by body offset; v is the data version (byte 1). Files of version 7 and older end in the
// room order at +36, so they carry no game name, version numbers, window size or flags: those
// keep their defaults. Later fields arrive with later versions (window size and flags from 8,
// display name from 10, a 64-bit value from 11, the 64-bit option word from 12 (every bit set
// before), the Steam application id from 13). The room order (u32 count, then i32 room indices)
// sits at +36 (v <= 7), +100 (v 8, 9), +104 (v 10), +112 (v 11), +120 (v 12), +124 (v 13) or
// +128 (v >= 14); ten u32 follow it, then, for v >= 14 with a major version above 1, the game
// speed as an f32.

#include <cstdint>

struct BuiltinConstantFlags;

// Header flag bits this system reads.
enum GameHeaderFlags : uint32_t
{
    kHeaderFlagFullscreen = 0x1,
    kHeaderFlagKeepAspect = 0x10,
    kHeaderFlagShowCursor = 0x20,
    kHeaderFlagSizeable = 0x40,
    kHeaderFlagSteam = 0x1000,
    kHeaderFlagRoamingSave = 0x2000,
    kHeaderFlagBorderless = 0x4000,
    kHeaderFlagObjectModel = 0x8000,
    kHeaderFlagBuiltinSplash = 0x10000,
};

struct GameHeader
{
    uint8_t quiet;
    uint8_t dataVersion;
    const char* configName; // "Default" when the offset is 0
    uint32_t lastInstanceId;
    uint32_t lastTileId;
    uint32_t gameId;
    const char* gameName;  // null when absent
    uint32_t majorVersion; // 1 when absent
    bool hasWindowSize;    // v 8 or more
    uint32_t windowWidth;
    uint32_t windowHeight;
    uint32_t flags;          // 0 before v 8; bit 0 cleared by -inawindow
    const char* displayName; // v 10 or more, else null
    uint64_t value64;        // v 11 or more
    uint64_t optionWord;     // v 12 or more; every bit set before
    int32_t steamAppId;      // v 13 or more
    uint32_t roomOrderCount;
    const uint8_t* roomOrder; // roomOrderCount i32 inside the image
    bool hasGameSpeed;
    float gameSpeed; // frames per second
};

// Joins the two words of a 64-bit header value: low word first, the high word zero-extended.
constexpr uint64_t DataFile_Join64(uint32_t low, uint32_t high)
{
    return static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
}

// The body offset of the room order's count for data version `version`.
uint32_t DataFile_RoomOrderOffset(uint8_t version);

// Reads a header body into `out`, checking every field, string and count against the body and
// the file. False, with the fault on the debug console, when the header is damaged.
bool DataFile_ParseHeader(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize,
                          GameHeader* out);

// The header of the loaded file (valid after the pre-scan or DataFile_ReadHeader).
extern GameHeader g_GameHeader;
extern bool g_HeaderRead;

// Reads the header and applies it: the data version, the new-format flag, g_Version2Runtime,
// the game name and roaming flag of the save area. The chunk pass's GEN8 reader.
bool DataFile_ReadHeader(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);

// The room at position `n` of the room order, -1 outside it.
int32_t DataFile_GetRoomOrder(uint32_t n);

// Forgets the header (shutdown).
void DataFile_ForgetHeader();

// The flags of the built-in constants for the game being started: from the header when it has
// been read, else those of a first start-up (version 1; Steam only from the command line). Never
// the flags of a game that ran before a restart.
BuiltinConstantFlags Constant_GameFlags();
