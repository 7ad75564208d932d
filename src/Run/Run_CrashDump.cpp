/*
 * Catches fatal signals, prints the script stack and a short report to standard output, writes a
 * dump file with a native backtrace, and ends the process with status 1. CrashDump_Install does
 * the work that needs memory or the C++ library beforehand: it picks and makes the folder, loads
 * the unwinder, and sets up a separate signal stack. The handler then works from the static state
 * left by that call, with fixed buffers and direct writes. CrashDump_Uninstall puts the earlier
 * signal actions and signal stack back. The script stack is printed only if a writer has been set.
 */
#include "Run/Run_CrashDump.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/Console.h"
#include "Code/Code_Call.h"
#include "Base/CommandLine.h"
#include "Support/Support_Platform.h"
#include "VM/VM.h"

namespace {

// The index into this list is also the index into s_previous, which holds the action each signal
// had before.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// Install refuses a folder of 4048 characters or more. The handler's path buffer has 48 bytes
// beyond this, enough for a 36-character name, ".dmp" and the terminator.
constexpr size_t kPathCapacity = 4096;
constexpr int kMaxFrames = 128;
// Lets the handler run when the crash came from an exhausted stack. It must hold the path buffer,
// the 128 frame addresses and the 4096-byte copy buffer together.
constexpr size_t kAltStackSize = 64 * 1024;

// Ends with '/' while the handlers are installed, and is empty otherwise.
char s_folder[kPathCapacity];
bool s_full = false;
bool s_installed = false;
struct sigaction s_previous[kSignalCount];
stack_t s_previousStack;
void* s_altStack = nullptr;
volatile sig_atomic_t s_inHandler = 0;
CrashStackWriter s_stackWriter = nullptr;

// ---- async-signal-safe output -----------------------------------------------------------------

void WriteAll(int fd, const char* text, size_t length)
{
    // write may take only part of the text, so the rest is sent in further rounds. An interrupted
    // call is repeated; on another error the remainder is dropped, since a crash report has
    // nowhere to complain.
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// Collects digits from the lowest up, pads with zeros, then reverses them. Value 11 with minDigits
// 8 gives "0000000b"; zero with minDigits 1 still gives one digit.
void WriteHex(int fd, uint64_t value, int minDigits)
{
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0 && n < 16);
    while (n < minDigits && n < 16)
        digits[n++] = '0';
    char out[17];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    WriteAll(fd, out, static_cast<size_t>(n));
}

void WriteDecimal(int fd, int64_t value)
{
    char out[24];
    int n = 0;
    // Negating in unsigned arithmetic is defined even for the lowest int64_t, whose magnitude does
    // not fit the signed type. The digits are filled in from the end of the buffer, so no reversal
    // is needed.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        out[sizeof out - 1 - n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        out[sizeof out - 1 - n++] = '-';
    WriteAll(fd, out + sizeof out - n, static_cast<size_t>(n));
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

void RandomBytes(unsigned char bytes[16])
{
    // Does not block: a crash early after boot must not hang waiting for entropy. A short result
    // is overwritten in full by the fallback.
    ssize_t got = getrandom(bytes, 16, GRND_NONBLOCK);
    if (got == 16)
        return;
    // No entropy yet: the time and the process id still make the name unique enough.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t a = static_cast<uint64_t>(now.tv_sec) * 1000000007ull ^ static_cast<uint64_t>(now.tv_nsec);
    uint64_t b = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ a;
    std::memcpy(bytes, &a, 8);
    std::memcpy(bytes + 8, &b, 8);
}

void CopyMemoryMap(int fd)
{
    // Uses plain open and read with a stack buffer, so nothing is allocated. If the map cannot be
    // opened, its section is left empty.
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(maps, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        WriteAll(fd, buffer, static_cast<size_t>(got));
    }
    close(maps);
}

// Writes the contents of the dump file, which is plain text. On Linux a segmentation fault, signal
// 11, starts with code=0000000b and is followed by "Signal: 11 (SIGSEGV)".
void WriteReport(int fd, int signal, const void* address)
{
    WriteText(fd, "Crash report\nException happened code=");
    WriteHex(fd, static_cast<uint32_t>(signal), 8);
    WriteText(fd, " address=0x");
    WriteHex(fd, reinterpret_cast<uintptr_t>(address), 1);
    WriteText(fd, "\nSignal: ");
    WriteDecimal(fd, signal);
    WriteText(fd, " (");
    WriteText(fd, SignalName(signal));
    WriteText(fd, ")\nProcess: ");
    WriteDecimal(fd, getpid());
    WriteText(fd, "\nBacktrace:\n");
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // This variant writes straight to the file; backtrace_symbols would call malloc, which may be
    // locked or damaged at the time of the crash.
    backtrace_symbols_fd(frames, count, fd);
    if (s_full) {
        WriteText(fd, "Memory map:\n");
        CopyMemoryMap(fd);
    }
}

void CrashHandler(int signal, siginfo_t* info, void*)
{
    // Reached when a different handled signal arrives during the report, for example because the
    // script stack walk itself faulted. Leaving at once avoids an endless chain of crashes.
    if (s_inHandler)
        _exit(1);
    s_inHandler = 1;
    const int out = STDOUT_FILENO;
    WriteText(out, "\nException detected during headless!\nKZL stack frame is!\n");
    if (s_stackWriter != nullptr)
        s_stackWriter(out);
    WriteText(out, "CreateMiniDump called...\n");

    unsigned char bytes[16];
    RandomBytes(bytes);
    char uuid[37];
    CrashDump_FormatUuid(bytes, uuid);
    WriteText(out, "minidump - ");
    WriteText(out, uuid);
    WriteText(out, "\n");

    char path[kPathCapacity + 48];
    if (!CrashDump_MakePath(s_folder, uuid, path, sizeof path)) {
        WriteText(out, "The dump file's path is too long\n");
        _exit(1);
    }
    mkdir(s_folder, 0755); // made at install; again in case it went since
    // O_EXCL makes the call fail rather than overwrite an existing dump, and mode 0600 keeps the
    // file readable by its owner only.
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        WriteText(out, "CreateFile ");
        WriteText(out, path);
        WriteText(out, " failed. Error: ");
        WriteDecimal(out, errno);
        WriteText(out, " \n");
    } else {
        WriteReport(fd, signal, info != nullptr ? info->si_addr : nullptr);
        close(fd);
        WriteText(out, "Minidump created.\nMinidump filepath is ");
        WriteText(out, path);
        WriteText(out, ".\n");
    }
    // Printed whether or not the file could be made, so the output holds the signal and address in
    // either case.
    WriteText(out, "Exception happened code=");
    WriteHex(out, static_cast<uint32_t>(signal), 8);
    WriteText(out, " address=0x");
    WriteHex(out, reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr), 1);
    WriteText(out, "\n");
    // _exit runs no exit handlers or static destructors, which could touch the broken state. The
    // actions saved in s_previous are not called.
    _exit(1);
}

// Makes every missing folder of `path` (mkdir -p).
bool MakeFolders(const std::string& path)
{
    // Grows the path piece by piece and makes a folder at each '/' and at the end. For "/tmp/x/"
    // it tries "/tmp", "/tmp/x" and "/tmp/x/"; folders already there answer EEXIST and are passed
    // over.
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        if (i < path.size())
            partial += path[i];
    }
    // EEXIST is also the answer for a plain file of that name, so the final check makes sure the
    // path is a folder.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void CrashDump_SetScriptStackWriter(CrashStackWriter writer) { s_stackWriter = writer; }

// Prints the bytecode runs first and the stack-trace list after them, with at most 200 lines for
// both together. The first name met, which is the innermost, is repeated at the end as the failing
// function.
void CrashDump_WriteScriptStack(int fd)
{
    constexpr int kMaxLines = 200;
    const char* failing = nullptr;
    int lines = 0;
    // Bytecode: each run of the machine, innermost first, with the callers of its frames.
    for (const VMContext* run = g_VMContext; run != nullptr && lines < kMaxLines; run = run->outer) {
        if (failing == nullptr)
            failing = run->name;
        if (run->name != nullptr) {
            WriteText(fd, run->name);
            WriteText(fd, "\n");
            ++lines;
        }
        for (const VMFrame* frame = run->frame; frame != nullptr && lines < kMaxLines;
             frame = VM_CallerFrame(run, frame)) {
            if (frame->callerName == nullptr)
                continue;
            WriteText(fd, frame->callerName);
            WriteText(fd, "\n");
            ++lines;
        }
    }
    // Compiled code and the built-ins being called: the stack-trace list.
    for (const StackTraceEntry* entry = StackTrace_Top(); entry != nullptr && lines < kMaxLines;
         entry = entry->previous, ++lines) {
        const char* name = entry->name != nullptr ? entry->name : "";
        if (failing == nullptr)
            failing = name;
        WriteText(fd, name);
        // A negative line number means that no line is known, so only the name is printed.
        if (entry->line >= 0) {
            WriteText(fd, " (line ");
            WriteDecimal(fd, entry->line);
            WriteText(fd, ")");
        }
        WriteText(fd, "\n");
    }
    // The name can be empty, because an entry without one counts as "" above; the closing lines
    // are then left out.
    if (failing != nullptr && failing[0] != '\0') {
        WriteText(fd, "Failing function is\n");
        WriteText(fd, failing);
        WriteText(fd, "\n");
    }
}

// Works on a copy, so the caller's bytes stay as they were. The output is 32 digits, 4 hyphens and
// the terminator, exactly 37 characters.
void CrashDump_FormatUuid(const unsigned char bytes[16], char out[37])
{
    unsigned char b[16];
    std::memcpy(b, bytes, 16);
    // Keeps the low four bits and sets the high ones: 0xFF becomes 0x4F here, and 0xBF for byte 8
    // on the next line.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant 1
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[n++] = '-';
        out[n++] = "0123456789abcdef"[b[i] >> 4];
        out[n++] = "0123456789abcdef"[b[i] & 0xF];
    }
    out[n] = '\0';
}

bool CrashDump_MakePath(const char* folder, const char* uuid, char* out, size_t capacity)
{
    const size_t folderLength = std::strlen(folder);
    const bool separator = folderLength > 0 && (folder[folderLength - 1] == '/' || folder[folderLength - 1] == '\\');
    const size_t uuidLength = std::strlen(uuid);
    // With "/tmp/" and a 36-character name this is 5 + 0 + 36 + 4 = 45, so a capacity of 46 is
    // needed. If it does not fit, out is left untouched.
    const size_t total = folderLength + (separator ? 0 : 1) + uuidLength + 4;
    if (total + 1 > capacity)
        return false;
    size_t n = 0;
    std::memcpy(out, folder, folderLength);
    n += folderLength;
    if (!separator)
        out[n++] = '/';
    std::memcpy(out + n, uuid, uuidLength);
    n += uuidLength;
    // Five bytes, so the terminator is copied along with the extension.
    std::memcpy(out + n, ".dmp", 5);
    return true;
}

// Takes the folder from the argument, then from -minidumpdir, then from the save area. The checks
// before the reinstall step return false without touching handlers that an earlier call put in
// place.
bool CrashDump_Install(const char* folder, bool full)
{
    std::string chosen = folder != nullptr ? folder : "";
    if (chosen.empty() && g_CommandLine.minidumpDir != nullptr)
        chosen = g_CommandLine.minidumpDir;
    if (chosen.empty())
        chosen = Win32_GetSaveAreaPath();
    if (chosen.empty()) {
        g_DebugConsole->Output("Crash dumps are off: there is no folder for them\n");
        return false;
    }
    // Folder names may come with backslashes; MakeFolders splits only at '/'.
    for (char& c : chosen) {
        if (c == '\\')
            c = '/';
    }
    if (chosen.back() != '/')
        chosen += '/';
    if (chosen.size() + 48 >= kPathCapacity) {
        g_DebugConsole->Output("Crash dumps are off: the folder name is too long: %s\n", chosen.c_str());
        return false;
    }
    if (!MakeFolders(chosen)) {
        g_DebugConsole->Output("Crash dumps are off: the folder %s cannot be made: %s\n", chosen.c_str(),
                               std::strerror(errno));
        return false;
    }
    // Without this, a second install would save CrashHandler itself as the previous action, and
    // uninstalling could no longer bring back the original ones.
    if (s_installed)
        CrashDump_Uninstall();
    std::memcpy(s_folder, chosen.c_str(), chosen.size() + 1);
    s_full = full;

    // The first backtrace loads the unwinder; do it now, not inside the handler.
    void* warm[2];
    backtrace(warm, 2);

    if (s_altStack == nullptr)
        s_altStack = std::malloc(kAltStackSize);
    // If the allocation failed, the handlers are still installed and run on the normal stack.
    // sigaltstack applies to the calling thread.
    if (s_altStack != nullptr) {
        stack_t stack{};
        stack.ss_sp = s_altStack;
        stack.ss_size = kAltStackSize;
        sigaltstack(&stack, &s_previousStack);
    }

    struct sigaction action
    {
    };
    action.sa_sigaction = CrashHandler;
    // SA_SIGINFO passes the fault address to the handler; SA_ONSTACK makes it use the alternate
    // stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &s_previous[i]) != 0) {
            g_DebugConsole->Output("Crash dumps: the handler of %s cannot be installed: %s\n", SignalName(kSignals[i]),
                                   std::strerror(errno));
            // All or nothing: the signals already taken over get their earlier actions back before
            // the failure is reported.
            for (int j = 0; j < i; ++j)
                sigaction(kSignals[j], &s_previous[j], nullptr);
            s_folder[0] = '\0';
            return false;
        }
    }
    s_installed = true;
    return true;
}

// Does nothing when not installed, so a repeated call is harmless. The signal actions go back
// first and the stack is detached before it is freed, so that no handler is left pointing at
// released memory.
void CrashDump_Uninstall()
{
    if (!s_installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &s_previous[i], nullptr);
    if (s_altStack != nullptr) {
        sigaltstack(&s_previousStack, nullptr);
        std::free(s_altStack);
        s_altStack = nullptr;
    }
    s_installed = false;
    s_folder[0] = '\0';
}

bool CrashDump_IsInstalled() { return s_installed; }

// Points at the static buffer, so the text changes with the next install or uninstall.
const char* CrashDump_GetFolder() { return s_folder; }
