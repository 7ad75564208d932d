/*
 * Holds the start-up settings and merges the command line and the ini file into them. A
 * command-line setter stores its value and raises a matching Set flag, and Option_ApplyWindowsIni
 * skips a setting whose flag is up, so the setters have to run first. Debug mode and tracing have
 * no such flag: their ini keys can turn them on but not off.
 */
#include "Base/Options.h"

#include <strings.h>

#include "Base/IniFile.h"
#include "Support/Support_Clock.h"

uint32_t g_DebugOverlayOptions = 0;

int g_VertexBufferMethod = kVertexBufferShared;
bool g_VertexBufferMethodSet = false;
bool g_ManualVSync = false;
bool g_ManualVSyncSet = false;
bool g_SleepMarginSet = false;
bool g_DebugMode = false;
bool g_TraceCalls = false;
OrientationAllowances g_Orientations = {true, true, true, true};

namespace {

constexpr char kWindowsSection[] = "Windows";
constexpr char kDefaultSection[] = "DEFAULT";

// A missing key keeps the current value. Text other than True or False, in either letter case, is
// read as a number, so 2 allows, while a word such as yes reads as 0 and forbids.
bool ReadAllowance(const IniFile* ini, const char* key, bool current)
{
    const char* text = ini->ReadString(kDefaultSection, key, nullptr);
    if (text == nullptr)
        return current;
    if (strcasecmp(text, "True") == 0)
        return true;
    if (strcasecmp(text, "False") == 0)
        return false;
    return ini->ReadInt(kDefaultSection, key, 0) != 0;
}

} // namespace

void Option_SetVertexBufferMethodFromCommandLine(int method)
{
    g_VertexBufferMethod = method;
    g_VertexBufferMethodSet = true;
}

void Option_SetManualVSyncFromCommandLine()
{
    g_ManualVSync = true;
    g_ManualVSyncSet = true;
}

void Option_SetSleepMarginFromCommandLine(int milliseconds)
{
    g_SleepMargin = milliseconds;
    g_SleepMarginSet = true;
}

void Option_TurnDebugModeOn()
{
    g_DebugMode = true;
    // Assigns the whole option word, so overlay bits set earlier are replaced.
    g_DebugOverlayOptions = 2;
}

void Option_ResetShared()
{
    g_VertexBufferMethod = kVertexBufferShared;
    g_VertexBufferMethodSet = false;
    g_ManualVSync = false;
    g_ManualVSyncSet = false;
    g_SleepMarginSet = false;
    g_DebugMode = false;
    g_DebugOverlayOptions = 0;
    g_TraceCalls = false;
    g_Orientations = {true, true, true, true};
}

void Option_ApplyWindowsIni(const IniFile* ini)
{
    if (ini == nullptr)
        return;
    if (!g_VertexBufferMethodSet && ini->FindKey(kWindowsSection, "VertexBufferMethod") != nullptr) {
        const int method = ini->ReadInt(kWindowsSection, "VertexBufferMethod", g_VertexBufferMethod);
        // An unlisted number such as 7 leaves the method as it was, while text without digits
        // reads as 0 and selects the shared buffer.
        if (method == kVertexBufferShared || method == kVertexBufferMultiple || method == kVertexBufferNone)
            g_VertexBufferMethod = method;
    }
    // FindKey tells a missing key, which changes nothing, from a stored 0, which turns manual sync
    // off.
    if (!g_ManualVSyncSet && ini->FindKey(kWindowsSection, "AlternateSyncMethod") != nullptr)
        g_ManualVSync = ini->ReadInt(kWindowsSection, "AlternateSyncMethod", 0) != 0;
    if (!g_SleepMarginSet && ini->FindKey(kWindowsSection, "SleepMargin") != nullptr) {
        const int margin = ini->ReadInt(kWindowsSection, "SleepMargin", g_SleepMargin);
        g_SleepMargin = margin < 0 ? 0 : margin;
    }
}

void Option_ApplyIni(const IniFile* ini)
{
    if (ini == nullptr)
        return;
    Option_ApplyWindowsIni(ini);
    g_Orientations.landscape = ReadAllowance(ini, "OrientLandscape", g_Orientations.landscape);
    g_Orientations.landscapeFlipped = ReadAllowance(ini, "OrientLandscapeFlipped", g_Orientations.landscapeFlipped);
    g_Orientations.portrait = ReadAllowance(ini, "OrientPortrait", g_Orientations.portrait);
    g_Orientations.portraitFlipped = ReadAllowance(ini, "OrientPortraitFlipped", g_Orientations.portraitFlipped);
    // This key and Trace take numbers only: the text True reads as 0 and turns nothing on.
    if (ini->ReadInt(kDefaultSection, "Debug", 0) != 0)
        Option_TurnDebugModeOn();
    if (ini->ReadInt(kDefaultSection, "Trace", 0) != 0)
        g_TraceCalls = true;
}
