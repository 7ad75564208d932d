#pragma once
// The game's run-time options from the data file's OPTN chunk: the option record, its defaults
// (Option_Init) and the chunk reader (Option_Load).
//
// The chunk comes in two layouts, chosen by its first s32: negative is the flag-word layout
// (version 2 only), zero or above the old layout of one word per option. Both end in a list of
// named constants (pairs of text offsets into the data file). Two names are settings rather than
// constants: "@@SleepMargin" (frame sleep margin, milliseconds) and "@@DrawColour" (the start-up
// draw colour); they are kept in the record and not stored with the constants.

#include <cstdint>

// Names of the special constants.
inline constexpr char kOptionSleepMarginName[] = "@@SleepMargin";
inline constexpr char kOptionDrawColourName[] = "@@DrawColour";
inline constexpr char kOptionVersionMajorName[] = "VersionMajor";
inline constexpr char kOptionVersionMinorName[] = "VersionMinor";

// Option flag bits of the flag-word layout.
enum OptionFlags : uint32_t
{
    kOptionFlagFullscreen = 0x1, // no effect
    kOptionFlagAudio = 0x4,
    kOptionFlagShowCursor = 0x10,
    kOptionFlagDisplayMode = 0x80,
    kOptionFlagAltEnter = 0x200,
    kOptionFlagFreeze = 0x8000,
    kOptionFlagAbortErrors = 0x200000,
    kOptionFlagSandboxOff = 0x10000000,
};

struct GameOptions
{
    bool audioEngineOn; // not reset by Option_Init
    bool showCursor;
    uint32_t windowColour;     // 0xBBGGRR
    uint32_t windowColourArgb; // the window colour with alpha 0xFF (0xFFBBGGRR)
    bool switchDisplayMode;
    int32_t colourDepthCode;
    int32_t resolutionCode;
    int32_t frequencyCode;
    bool altEnterFullscreen;
    bool freezeWhileInactive;
    bool abortOnEveryError;
    bool showErrorDialog; // the chunk never changes it; -noerrors clears it until Option_Init
    int constantCount;
    char** constantNames; // owned texts, constantCount each
    char** constantValues;
    int32_t versionMajor; // not reset by Option_Init
    int32_t versionMinor;
    // Special constants: set only when the chunk names them.
    bool sleepMarginSet;
    int32_t sleepMargin; // milliseconds
    bool drawColourSet;
    uint32_t drawColour; // 0xBBGGRR
};

extern GameOptions g_GameOptions;

// Sets the defaults and empties the constant lists. The sandbox flag (Support_File.h), the audio
// switch and the version numbers keep their values.
void Option_Init();

enum class OptionLoadResult
{
    Loaded,
    WrongVersion, // flag-word layout of a version other than 2: nothing changed
    Damaged,      // the chunk does not fit its body or points outside the file: nothing changed
};

// Reads the chunk `body` of `length` bytes; text offsets are taken in the file image `image` of
// `imageSize` bytes. Every offset and count is checked before anything changes; a damaged chunk
// is reported on the debug console. "@@SleepMargin" also becomes the clock's sleep margin unless
// the command line gave one.
OptionLoadResult Option_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);

// The display mode the option codes ask for; -1 where a code is not in the table.
struct OptionDisplayMode
{
    int width;
    int height;
    int frequency;
    int bitsPerPixel;
};
OptionDisplayMode Option_GetDisplayMode();

// Frees the constant lists (shutdown).
void Option_Free();

// Where a "@@DrawColour" constant goes as soon as it is read: the drawing's start colour (set by
// the chunk-reader registrar; null: only g_GameOptions keeps it).
void Option_SetStartColourSink(void (*sink)(uint32_t colour));

// The value texts of the special constants: a signed decimal (leading blanks and one sign,
// digits up to the first other character, 0 when none) and an unsigned 32-bit number whose base
// follows its prefix (0x / 0X hexadecimal, leading 0 octal, else decimal).
int32_t Option_ReadSignedDecimal(const char* text);
uint32_t Option_ReadUnsignedAuto(const char* text);
