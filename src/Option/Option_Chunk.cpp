/*
 * Decodes the OPTN chunk of the data file into g_GameOptions and turns two special constants into
 * runtime settings. Option_Load first tells two body layouts apart by the sign of the first word,
 * then checks sizes and texts, and only after that overwrites the options and the owned constant
 * arrays. The sleep margin goes on to the clock and the draw colour to a sink, which must be
 * installed before the load to receive it. Option_GetDisplayMode later turns the stored display
 * codes into real numbers.
 */
#include "Option/Option_Chunk.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Clock.h"

// The values are matched to the members by position, so a member inserted in the struct shifts
// every value after it.
GameOptions g_GameOptions = {
    false, true, 0xFFFFFF, 0xFFFFFFFF, false, 0, 0,     0, true,  false, false,
    true,  0,    nullptr,  nullptr,    0,     0, false, 0, false, 0,
};

namespace {

void (*s_startColourSink)(uint32_t colour) = nullptr;

// Byte offsets of the constant count in each layout. The entries follow 4 bytes later, at 64 or
// 144, each made of two 4-byte string references: name, then value.
constexpr uint32_t kNewLayoutConstantsCount = 60;
constexpr uint32_t kOldLayoutConstantsCount = 140;

// A copy of the text; a missing text becomes the empty text.
char* CopyText(const char* text) { return String_Duplicate(text != nullptr ? text : ""); }

// Texts go before the arrays that hold them. The count drops to 0 as well, so a second call visits
// no entries.
void FreeConstants()
{
    for (int i = 0; i < g_GameOptions.constantCount; ++i) {
        if (g_GameOptions.constantNames != nullptr)
            MM_FREE(g_GameOptions.constantNames[i]);
        if (g_GameOptions.constantValues != nullptr)
            MM_FREE(g_GameOptions.constantValues[i]);
    }
    MM_FREE(g_GameOptions.constantNames);
    MM_FREE(g_GameOptions.constantValues);
    g_GameOptions.constantNames = nullptr;
    g_GameOptions.constantValues = nullptr;
    g_GameOptions.constantCount = 0;
}

// Keeps the colour as read and a second copy with the top byte forced to FF: 0x00FF8000 gives
// 0xFFFF8000.
void SetWindowColour(uint32_t colour)
{
    g_GameOptions.windowColour = colour;
    g_GameOptions.windowColourArgb = (colour & 0xFFFFFF) | 0xFF000000u;
}

void ReportDamage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportDamage(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_DebugConsole->Output("Data file is damaged: OPTN chunk: %s\n", text);
}

} // namespace

// Skips leading white space, takes one optional sign and stops at the first non-digit: "12px"
// gives 12, "abc" and null give 0.
int32_t Option_ReadSignedDecimal(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        // Clamping at every digit keeps the 64-bit value from overflowing. The limit is one above
        // INT32_MAX so that "-2147483648" survives the negation below; a positive 2147483648 is
        // cut to 2147483647 afterwards.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// The prefix picks the base: "0x1F" gives 31, "017" gives 15, "255" gives 255. Neither white space
// nor a sign is skipped, so " 5" and "-1" give 0.
uint32_t Option_ReadUnsignedAuto(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (;; ++p) {
        uint32_t digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<uint32_t>(*p - '0');
        else if (*p >= 'a' && *p <= 'f')
            digit = static_cast<uint32_t>(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F')
            digit = static_cast<uint32_t>(*p - 'A' + 10);
        else
            break;
        // Letters are decoded whatever the base, so this test ends the number: "12ab" gives 12,
        // and "08" gives 0 because 8 is no octal digit.
        if (digit >= base)
            break;
        value = value * base + digit;
        if (value > UINT32_MAX)
            value = UINT32_MAX; // saturate, as the C library's reading does
    }
    return static_cast<uint32_t>(value);
}

void Option_SetStartColourSink(void (*sink)(uint32_t colour)) { s_startColourSink = sink; }

// For the sleep margin and draw colour only the flags are cleared. Option_Load sets these flags
// but never clears them, so without this call they would carry over into the next load.
void Option_Init()
{
    g_GameOptions.showCursor = true;
    SetWindowColour(0xFFFFFF);
    g_GameOptions.switchDisplayMode = false;
    g_GameOptions.colourDepthCode = 0;
    g_GameOptions.resolutionCode = 0;
    g_GameOptions.frequencyCode = 0;
    g_GameOptions.altEnterFullscreen = true;
    g_GameOptions.freezeWhileInactive = false;
    g_GameOptions.abortOnEveryError = false;
    g_GameOptions.showErrorDialog = true;
    g_GameOptions.sleepMarginSet = false;
    g_GameOptions.drawColourSet = false;
    FreeConstants();
}

void Option_Free() { FreeConstants(); }

// Any result other than Loaded leaves the options as they were, because every such return comes
// before the first write.
OptionLoadResult Option_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    if (body == nullptr || length < 4) {
        ReportDamage("the body of %u bytes is too short for its layout", length);
        return OptionLoadResult::Damaged;
    }
    const bool newLayout = DataFile_I32(body) < 0;
    const uint32_t countAt = newLayout ? kNewLayoutConstantsCount : kOldLayoutConstantsCount;
    // A new-layout body of 4 to 7 bytes has no version word to read; it falls through to the size
    // check and is reported as damaged.
    if (newLayout && length >= 8 && DataFile_I32(body + 4) != 2)
        return OptionLoadResult::WrongVersion;
    // The count lies behind every fixed field read below, so this one check covers them all.
    if (length < countAt + 4) {
        ReportDamage("the body of %u bytes is too short for its layout (%u bytes)", length, countAt + 4);
        return OptionLoadResult::Damaged;
    }
    const uint32_t count = DataFile_U32(body + countAt);
    // Dividing the space avoids a 32-bit overflow that count * 8 could have. A new-layout body of
    // 80 bytes has room for (80 - 60 - 4) / 8 = 2 constants.
    const uint32_t room = (length - countAt - 4) / 8;
    if (count > room) {
        ReportDamage("%u constants do not fit in the chunk (room for %u)", count, room);
        return OptionLoadResult::Damaged;
    }

    // Check every text before anything changes.
    const uint8_t* constants = body + countAt + 4;
    // Becomes the array size: five entries with one nameless and one sleep margin leave 3. The
    // tests must match the ones that skip entries in the storing loop.
    uint32_t keep = count;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        if (!DataFile_ReadString(image, imageSize, DataFile_U32(constants + i * 8), &name, "OPTN constant name") ||
            !DataFile_ReadString(image, imageSize, DataFile_U32(constants + i * 8 + 4), &value, "OPTN constant value"))
            return OptionLoadResult::Damaged;
        // An entry without a name cannot be a constant; it is dropped.
        if (name == nullptr || std::strcmp(name, kOptionSleepMarginName) == 0 ||
            std::strcmp(name, kOptionDrawColourName) == 0)
            --keep;
    }

    if (newLayout) {
        const uint32_t flags = DataFile_U32(body + 8); // the high word carries no options
        g_GameOptions.audioEngineOn = (flags & kOptionFlagAudio) != 0;
        g_GameOptions.showCursor = (flags & kOptionFlagShowCursor) != 0;
        g_GameOptions.switchDisplayMode = (flags & kOptionFlagDisplayMode) != 0;
        g_GameOptions.altEnterFullscreen = (flags & kOptionFlagAltEnter) != 0;
        g_GameOptions.freezeWhileInactive = (flags & kOptionFlagFreeze) != 0;
        g_GameOptions.abortOnEveryError = (flags & kOptionFlagAbortErrors) != 0;
        g_FileSandboxOff = (flags & kOptionFlagSandboxOff) != 0;
        SetWindowColour(DataFile_U32(body + 20));
        g_GameOptions.colourDepthCode = DataFile_I32(body + 24);
        g_GameOptions.resolutionCode = DataFile_I32(body + 28);
        g_GameOptions.frequencyCode = DataFile_I32(body + 32);
    } else {
        // Here each option fills a whole word and any nonzero value means on. g_FileSandboxOff is
        // not touched by this layout.
        g_GameOptions.audioEngineOn = DataFile_U32(body + 8) != 0;
        g_GameOptions.showCursor = DataFile_U32(body + 16) != 0;
        SetWindowColour(DataFile_U32(body + 32));
        g_GameOptions.switchDisplayMode = DataFile_U32(body + 36) != 0;
        g_GameOptions.colourDepthCode = DataFile_I32(body + 40);
        g_GameOptions.resolutionCode = DataFile_I32(body + 44);
        g_GameOptions.frequencyCode = DataFile_I32(body + 48);
        g_GameOptions.altEnterFullscreen = DataFile_U32(body + 60) != 0;
        g_GameOptions.freezeWhileInactive = DataFile_U32(body + 88) != 0;
        g_GameOptions.abortOnEveryError = DataFile_U32(body + 128) != 0;
    }

    FreeConstants();
    if (keep > 0) {
        g_GameOptions.constantNames = static_cast<char**>(MM_ALLOC(sizeof(char*) * keep, true));
        g_GameOptions.constantValues = static_cast<char**>(MM_ALLOC(sizeof(char*) * keep, true));
        // The count is still 0 here, so only the arrays are released. With keep at 0 no constant
        // is stored, yet the loop below still applies the special and version constants.
        if (g_GameOptions.constantNames == nullptr || g_GameOptions.constantValues == nullptr) {
            FreeConstants();
            keep = 0;
        }
    }
    uint32_t stored = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        DataFile_ReadString(image, imageSize, DataFile_U32(constants + i * 8), &name, "OPTN constant name");
        DataFile_ReadString(image, imageSize, DataFile_U32(constants + i * 8 + 4), &value, "OPTN constant value");
        if (name == nullptr)
            continue;
        if (std::strcmp(name, kOptionSleepMarginName) == 0) {
            g_GameOptions.sleepMarginSet = true;
            g_GameOptions.sleepMargin = Option_ReadSignedDecimal(value);
            // A margin from the command line wins; the file's value is still recorded in the
            // options.
            if (!Clock_IsSleepMarginSetByCommandLine())
                Clock_SetSleepMargin(g_GameOptions.sleepMargin);
            continue;
        }
        if (std::strcmp(name, kOptionDrawColourName) == 0) {
            g_GameOptions.drawColourSet = true;
            g_GameOptions.drawColour = Option_ReadUnsignedAuto(value);
            if (s_startColourSink != nullptr)
                s_startColourSink(g_GameOptions.drawColour);
            continue;
        }
        // Version constants have no continue, so they are also stored as ordinary constants.
        if (std::strcmp(name, kOptionVersionMajorName) == 0)
            g_GameOptions.versionMajor = Option_ReadSignedDecimal(value);
        else if (std::strcmp(name, kOptionVersionMinorName) == 0)
            g_GameOptions.versionMinor = Option_ReadSignedDecimal(value);
        if (stored < keep) {
            g_GameOptions.constantNames[stored] = CopyText(name);
            g_GameOptions.constantValues[stored] = CopyText(value);
            ++stored;
            // Raised only once both texts are in place, so FreeConstants never visits an unfilled
            // slot.
            g_GameOptions.constantCount = static_cast<int>(stored);
        }
    }
    return OptionLoadResult::Loaded;
}

// Codes count from 1, and one outside its table leaves -1. Resolution code 4 gives 1024 by 768,
// depth code 2 gives 32. Width and height share an index, so their tables must stay in step.
OptionDisplayMode Option_GetDisplayMode()
{
    static constexpr int kDepth[] = {16, 32};
    static constexpr int kWidth[] = {320, 640, 800, 1024, 1280, 1600};
    static constexpr int kHeight[] = {240, 480, 600, 768, 1024, 1200};
    static constexpr int kFrequency[] = {60, 70, 85, 100, 120};
    OptionDisplayMode mode = {-1, -1, -1, -1};
    const int depth = g_GameOptions.colourDepthCode;
    const int resolution = g_GameOptions.resolutionCode;
    const int frequency = g_GameOptions.frequencyCode;
    if (depth >= 1 && depth <= 2)
        mode.bitsPerPixel = kDepth[depth - 1];
    if (resolution >= 1 && resolution <= 6) {
        mode.width = kWidth[resolution - 1];
        mode.height = kHeight[resolution - 1];
    }
    if (frequency >= 1 && frequency <= 5)
        mode.frequency = kFrequency[frequency - 1];
    return mode;
}
