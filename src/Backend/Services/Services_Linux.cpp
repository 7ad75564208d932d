/*
 * Answers questions about the machine and user from the system itself (environment, uname,
 * interface list, sysfs), falling back to a fixed or empty answer when a source gives nothing.
 * Opening a URL cleans the text, refuses unsuitable input, copies the opener's name, starts it as
 * a child process and leaves the wait to a detached thread. Locale queries pass the environment's
 * locale name to parsers that work on the text alone. Adapter data comes from the DRM cards, with
 * OpenGL consulted for missing video memory. Setters replace some sources through file-level
 * state, of which only the opener's name is locked.
 */
#include "Backend/Services/Services.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Backend/GL/GL_Loader.h"
#include "Backend/SDL/SDL_Display.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_Window.h"

// POSIX leaves this declaration to the program. Passing it to the spawn call gives the opener this
// process's environment.
extern char** environ;

namespace {

// Guards s_opener only; the other two replaceable sources are read and written without a lock.
std::mutex s_openerLock;
std::string s_opener = "xdg-open";
const char* (*s_machineIdSource)() = nullptr;
std::string s_sysRoot = "/sys";

// The language codes the engine reports, in the order of the Windows language table (a code is
// reported only when it is one of these).
const char* const kLanguageCodes[] = {
    "af", "sq", "gsw", "am",  "ar",  "hy",  "as",  "az", "ba",  "eu", "be", "bn",  "br",  "bg",  "ku", "chr", "ca",
    "zh", "co", "hr",  "cs",  "da",  "prs", "dv",  "nl", "en",  "et", "fo", "fil", "fi",  "fr",  "fy", "gl",  "ka",
    "de", "el", "kl",  "gu",  "ha",  "haw", "he",  "hi", "hu",  "is", "ig", "id",  "iu",  "ga",  "xh", "zu",  "it",
    "ja", "kn", "kk",  "kh",  "qut", "rw",  "kok", "ko", "ky",  "lo", "lv", "lt",  "dsb", "lb",  "mk", "ms",  "ml",
    "mt", "mi", "arn", "mr",  "moh", "mn",  "ne",  "no", "oc",  "or", "ps", "pl",  "pt",  "ff",  "pa", "quz", "ro",
    "rm", "ru", "sah", "smn", "sa",  "nso", "tn",  "si", "sk",  "sl", "es", "sw",  "sv",  "syr", "tg", "tzm", "ta",
    "tt", "te", "th",  "bo",  "ti",  "tr",  "tk",  "uk", "hsb", "ur", "ug", "uz",  "vi",  "cy",  "wo", "ii",  "yo",
};

// The result points into the environment itself, so it must be used before the environment
// changes; both callers parse it at once.
const char* UserLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return "";
}

// The terminator counts as an end, which is what stops the region loop on names without a codeset
// or modifier.
bool EndsLocalePart(char c) { return c == '\0' || c == '.' || c == '@'; }

} // namespace

// ---- Opening URLs ------------------------------------------------------------------------------------

std::string Services_NormaliseURL(const char* url)
{
    std::string text = url != nullptr ? url : "";
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    // After an erase the position stays put, so the rest of a run is examined again: "a///b"
    // becomes "a//b", then "a/b", all at index 1. After a ':' it moves on by one, which keeps that
    // pair, and a third slash then follows a '/' and is erased.
    size_t at = 0;
    while ((at = text.find("//", at)) != std::string::npos) {
        if (at == 0 || text[at - 1] != ':')
            text.erase(at, 1);
        else
            ++at;
    }
    return text;
}

void Services_SetURLOpener(const char* program)
{
    std::lock_guard<std::mutex> lock(s_openerLock);
    s_opener = program != nullptr && program[0] != '\0' ? program : "xdg-open";
}

int Services_OpenURL(const char* url, std::string* message)
{
    const std::string target = Services_NormaliseURL(url);
    // Tested after normalising, because this is the text the opener receives. A null URL arrives
    // here as empty.
    if (target.empty() || target[0] == '-') {
        if (message != nullptr)
            *message = "OpenURL: Refusing a URL that could be read as an option.";
        return 1;
    }
    // A private copy lets the lock go before the spawn and provides the writable buffer that
    // argv[0] needs.
    std::string program;
    {
        std::lock_guard<std::mutex> lock(s_openerLock);
        program = s_opener;
    }
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    // The error number is the return value, not errno. Success means only that the program
    // started; its later exit status is not looked at.
    const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        if (message != nullptr)
            *message = "OpenURL: Failed to start " + program + ": " + std::strerror(error) + ".";
        return 1;
    }
    // The pid is captured by value because the thread outlives this call. A wait interrupted by a
    // signal is repeated, otherwise the child could stay uncollected.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

// ---- System information -------------------------------------------------------------------------------

double Services_GetOSVersion()
{
    utsname name{};
    if (uname(&name) != 0)
        return -1.0;
    unsigned major = 0, minor = 0;
    // Both numbers are required; the rest is ignored. "6.8.0-45-generic" gives 6 x 65536 + 8 =
    // 393224.
    if (std::sscanf(name.release, "%u.%u", &major, &minor) != 2)
        return -1.0;
    // The mask keeps a large minor number from carrying into the major part.
    return static_cast<double>(major) * 65536.0 + static_cast<double>(minor & 0xFFFFu);
}

// Returns a table entry or a literal, never a pointer into `locale`, so the result outlives the
// argument.
const char* Services_LanguageOfLocale(const char* locale)
{
    if (locale == nullptr)
        return "--";
    size_t length = 0;
    while (std::isalpha(static_cast<unsigned char>(locale[length])))
        ++length;
    // "pt_BR.UTF-8" stops at '_' with length 2 and passes; "C" is too short and "POSIX" too long.
    if (length < 2 || length > 3 || (locale[length] != '_' && !EndsLocalePart(locale[length])))
        return "--";
    char code[4] = {};
    for (size_t i = 0; i < length; ++i)
        code[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(locale[i])));
    for (const char* known : kLanguageCodes) {
        if (std::strcmp(known, code) == 0)
            return known;
    }
    return "--";
}

std::string Services_RegionOfLocale(const char* locale)
{
    const char* underscore = locale != nullptr ? std::strchr(locale, '_') : nullptr;
    std::string region;
    if (underscore == nullptr)
        return region;
    for (const char* c = underscore + 1; !EndsLocalePart(*c); ++c) {
        // One unexpected character voids the whole region instead of cutting it short. Digits are
        // allowed, so "es_419" gives "419".
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return std::string();
        region += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    return region;
}

const char* Services_GetLanguage() { return Services_LanguageOfLocale(UserLocale()); }
std::string Services_GetRegion() { return Services_RegionOfLocale(UserLocale()); }

float Services_GetDPIX()
{
    float x = 96.0f, y = 96.0f;
    return SDLDisplay_GetDPI(&x, &y) ? x : 96.0f;
}

float Services_GetDPIY()
{
    float x = 96.0f, y = 96.0f;
    return SDLDisplay_GetDPI(&x, &y) ? y : 96.0f;
}

bool Services_IsNetworkConnected()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool connected = false;
    // The list holds one entry per address, so an interface can appear several times, also with
    // link-level entries that fail the family test. Stopping at the first match keeps a later
    // entry from overwriting it.
    for (const ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (entry->ifa_addr == nullptr || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_UP) == 0 ||
            (flags & IFF_RUNNING) == 0)
            continue;
        connected = entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return connected;
}

void Services_SetMachineIdSource(const char* (*source)()) { s_machineIdSource = source; }

std::string Services_ReadMachineId()
{
    std::string id;
    // An installed source replaces the file completely: when it returns null the id is empty and
    // the file is not tried.
    if (s_machineIdSource != nullptr) {
        const char* text = s_machineIdSource();
        id = text != nullptr ? text : "";
    } else if (FILE* file = std::fopen("/etc/machine-id", "rb")) {
        char buffer[128];
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        std::fclose(file);
        id.assign(buffer, n);
    }
    // Drops the newline that ends the file, which would otherwise become part of the id.
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back())))
        id.pop_back();
    return id;
}

std::string Services_GetDeviceId()
{
    std::string id = Services_ReadMachineId();
    return id.empty() ? std::string("NOT SUPPORTED") : id;
}

const char* Services_GetUserName() { return "player"; }

std::string Services_GetAdapterDescription()
{
    const CSDLWindow* window = Window_GetSDLWindow();
    return window != nullptr ? std::string(SDLWindow_GetGLCaps(window).renderer) : std::string();
}

namespace {

// A sysfs attribute holding one number ("0x10de\n", "8589934592\n"); false when the file cannot
// be read or holds no number.
bool ReadNumber(const std::string& path, uint64_t* value)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    char text[64] = "";
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old value would look like a
    // failure. Base 0 accepts both "0x" hexadecimal and decimal text.
    errno = 0;
    const unsigned long long read = std::strtoull(text, &end, 0);
    // strtoull would accept a minus sign and wrap the value, hence the separate test. On failure
    // *value is untouched.
    if (end == text || errno != 0 || text[0] == '-')
        return false;
    *value = read;
    return true;
}

// Saturates instead of wrapping: 0x100000000 becomes 0xFFFFFFFF, not 0.
uint32_t Low32(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

// The N of a "card<N>" entry; -1 for anything else (connectors are "card0-HDMI-A-1").
int CardNumber(const char* name)
{
    // Twelve characters leave at most eight digits, so the number below cannot overflow an int.
    if (std::strncmp(name, "card", 4) != 0 || name[4] == '\0' || std::strlen(name) > 12)
        return -1;
    int number = 0;
    for (const char* p = name + 4; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        number = number * 10 + (*p - '0');
    }
    return number;
}

} // namespace

// Scans all cards first, remembering only the best one's device path, then reads that card's
// attributes. `info` must not be null and is cleared before anything can fail.
bool Services_ReadAdapterInfo(const char* sysRoot, AdapterInfo* info)
{
    *info = AdapterInfo{};
    const std::string drm = std::string(sysRoot != nullptr ? sysRoot : "/sys") + "/class/drm";
    DIR* dir = opendir(drm.c_str());
    if (dir == nullptr)
        return false;
    int best = -1;
    bool bestBoot = false;
    std::string bestDevice;
    while (const dirent* entry = readdir(dir)) {
        const int number = CardNumber(entry->d_name);
        if (number < 0)
            continue;
        const std::string device = drm + "/" + entry->d_name + "/device";
        uint64_t vendor = 0, boot = 0;
        if (!ReadNumber(device + "/vendor", &vendor))
            continue;
        const bool isBoot = ReadNumber(device + "/boot_vga", &boot) && boot == 1;
        // readdir promises no order, so each card is compared with the best so far. With card2,
        // card1 (boot) and card0 arriving in turn, card2 is taken first, card1 replaces it, and
        // card0 loses despite its lower number.
        if (best < 0 || (isBoot && !bestBoot) || (isBoot == bestBoot && number < best)) {
            best = number;
            bestBoot = isBoot;
            bestDevice = device;
        }
    }
    closedir(dir);
    if (best < 0)
        return false;
    uint64_t value = 0;
    if (ReadNumber(bestDevice + "/vendor", &value))
        info->vendorId = Low32(value);
    if (ReadNumber(bestDevice + "/device", &value))
        info->deviceId = Low32(value);
    uint64_t subVendor = 0, subDevice = 0;
    // Both halves or nothing: device 0x1234 with vendor 0x1043 gives 0x12341043, while one missing
    // file leaves 0.
    if (ReadNumber(bestDevice + "/subsystem_vendor", &subVendor) &&
        ReadNumber(bestDevice + "/subsystem_device", &subDevice))
        info->subsysId = (Low32(subDevice) & 0xFFFFu) << 16 | (Low32(subVendor) & 0xFFFFu);
    if (ReadNumber(bestDevice + "/revision", &value))
        info->revision = Low32(value);
    if (ReadNumber(bestDevice + "/mem_info_vram_total", &value))
        info->dedicatedVideoMemory = value;
    if (ReadNumber(bestDevice + "/mem_info_gtt_total", &value))
        info->sharedSystemMemory = value;
    return true;
}

AdapterInfo Services_GetAdapterInfo()
{
    AdapterInfo info;
    // The result can be ignored because `info` is zeroed even on failure.
    Services_ReadAdapterInfo(s_sysRoot.c_str(), &info);
    if (info.dedicatedVideoMemory == 0 && Window_GetSDLWindow() != nullptr)
        info.dedicatedVideoMemory = GL_QueryVideoMemory();
    return info;
}

void Services_SetSysRoot(const char* root) { s_sysRoot = root != nullptr ? root : "/sys"; }
