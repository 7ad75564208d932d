#include "Base/Console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<bool> s_outputDebugString{false};
std::atomic<bool> s_verbose{false};

// The mirror file names (null: mirror off). The lock guards the names and keeps the messages of
// different threads from interleaving inside one mirror file; it is only taken when mirroring.
std::mutex s_mirrorLock;
char* s_outputMirrorName = nullptr;
char* s_debugMirrorName = nullptr;
std::atomic<bool> s_outputMirrorOn{false};
std::atomic<bool> s_debugMirrorOn{false};

// Keeps a copy of `fileName` in `slot` (null clears it); call with s_mirrorLock held.
void ReplaceName(char*& slot, const char* fileName)
{
    std::free(slot);
    slot = fileName != nullptr ? strdup(fileName) : nullptr;
}

// The length of `text` (`length` bytes) without a UTF-8 sequence that the cut left incomplete.
size_t TrimPartialSequence(const char* text, size_t length)
{
    size_t start = length;
    // Find the lead byte of the last sequence (at most 3 continuation bytes before it).
    while (start > 0 && length - start < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return length;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t needed = 1;
    if ((lead & 0xE0) == 0xC0)
        needed = 2;
    else if ((lead & 0xF0) == 0xE0)
        needed = 3;
    else if ((lead & 0xF8) == 0xF0)
        needed = 4;
    const size_t present = length - (start - 1);
    return present < needed ? start - 1 : length;
}

// Appends the text to a mirror file, opening and closing it for this one message; a file that
// cannot be opened is skipped.
void WriteMirror(bool debug, const char* text, size_t length)
{
    std::atomic<bool>& on = debug ? s_debugMirrorOn : s_outputMirrorOn;
    if (!on.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(s_mirrorLock);
    const char* name = debug ? s_debugMirrorName : s_outputMirrorName;
    if (name == nullptr)
        return;
    FILE* file = std::fopen(name, "a+");
    if (file == nullptr)
        return;
    std::fwrite(text, 1, length, file);
    std::fclose(file);
}

// Writes the text to standard output with each CR LF and each LF CR pair made one LF.
void WriteNormalisedStdout(const char* text, size_t length)
{
    char normalised[kConsoleMaxMessageLength + 1];
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if ((c == '\r' || c == '\n') && i + 1 < length) {
            const char next = text[i + 1];
            if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r')) {
                normalised[out++] = '\n';
                ++i;
                continue;
            }
        }
        normalised[out++] = c;
    }
    std::fwrite(normalised, 1, out, stdout);
}

std::atomic<ConsoleTapFn> s_tap{nullptr};

void ConsoleWrite(bool debug, const char* format, va_list args)
{
    if (format == nullptr)
        return;
    const ConsoleTapFn tap = s_tap.load(std::memory_order_acquire);

    const bool version2 = g_Version2Runtime.load(std::memory_order_relaxed);
    const bool debugOutput = s_outputDebugString.load(std::memory_order_relaxed);
    const bool mirror = (debug ? s_debugMirrorOn : s_outputMirrorOn).load(std::memory_order_acquire);

    if (!version2) {
        // Standard output gets the whole text, however long.
        va_list direct;
        va_copy(direct, args);
        std::vfprintf(stdout, format, direct);
        va_end(direct);
    }

    if (version2 || debugOutput || mirror || tap != nullptr) {
        char text[kConsoleMaxMessageLength + 1];
        va_list again;
        va_copy(again, args);
        const int formatted = std::vsnprintf(text, sizeof text, format, again);
        va_end(again);
        if (formatted > 0) {
            size_t length = static_cast<size_t>(formatted);
            if (length > kConsoleMaxMessageLength) {
                length = TrimPartialSequence(text, kConsoleMaxMessageLength);
                text[length] = '\0';
            }
            if (debugOutput)
                std::fwrite(text, 1, length, stderr);
            if (mirror)
                WriteMirror(debug, text, length);
            if (version2)
                WriteNormalisedStdout(text, length);
            if (tap != nullptr)
                tap(text, length);
        }
    }

    std::fflush(stdout);
}

TConsole s_debugConsole(true);
TConsole s_outputConsole(false);
DummyConsole s_verboseConsole;

} // namespace

std::atomic<bool> g_Version2Runtime{false};

tagIConsole* const g_DebugConsole = &s_debugConsole;
tagIConsole* const g_OutputConsole = &s_outputConsole;
tagIConsole* const g_VerboseConsole = &s_verboseConsole;

void TConsole::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleWrite(m_debug, format, args);
    va_end(args);
}

void DummyConsole::Output(const char* format, ...)
{
    if (!s_verbose.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    ConsoleWrite(true, format, args);
    va_end(args);
}

void Console_SetTap(ConsoleTapFn tap) { s_tap.store(tap, std::memory_order_release); }

void Console_SetOutputDebugString(bool on) { s_outputDebugString.store(on, std::memory_order_relaxed); }

bool Console_GetOutputDebugString() { return s_outputDebugString.load(std::memory_order_relaxed); }

void Console_SetOutputMirror(const char* fileName)
{
    std::lock_guard<std::mutex> lock(s_mirrorLock);
    ReplaceName(s_outputMirrorName, fileName);
    s_outputMirrorOn.store(s_outputMirrorName != nullptr, std::memory_order_release);
}

void Console_SetDebugMirror(const char* fileName)
{
    {
        std::lock_guard<std::mutex> lock(s_mirrorLock);
        ReplaceName(s_debugMirrorName, fileName);
        s_debugMirrorOn.store(s_debugMirrorName != nullptr, std::memory_order_release);
    }
    s_verbose.store(fileName != nullptr, std::memory_order_relaxed);
}

bool Console_IsOutputMirrorOn() { return s_outputMirrorOn.load(std::memory_order_acquire); }

bool Console_IsDebugMirrorOn() { return s_debugMirrorOn.load(std::memory_order_acquire); }

bool Console_IsVerboseOn() { return s_verbose.load(std::memory_order_relaxed); }

int File_Printf(FILE* file, const char* format, ...)
{
    if (file == nullptr || format == nullptr)
        return -1;
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(file, format, args);
    va_end(args);
    return written;
}
