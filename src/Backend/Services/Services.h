#pragma once
// The operating-system services behind the platform built-ins on Linux: opening a URL in the
// user's browser, the kernel version, the language and region of the user's locale, the display
// DPI, network connectivity, the machine id and the user name.
//
// Main thread only, except where a function says otherwise.

#include <cstdint>
#include <string>

// ---- Opening URLs -----------------------------------------------------------------------------------

// The URL as the opener receives it: every '\' becomes '/', and every run of slashes becomes one
// slash except that the first two right after a ':' stay ("http:///a//b" -> "http://a/b").
std::string Services_NormaliseURL(const char* url);

// Hands the normalised URL to the opener program ("xdg-open" unless Services_SetURLOpener named
// another) as exactly one argument: no shell sees it, and a text that the opener could read as an
// option (a leading '-') or that is empty is refused. 0 when the opener was started, 1 when it
// was not; *message receives the reason on failure. The opener's exit is collected by a thread
// of its own, so no zombie stays behind.
int Services_OpenURL(const char* url, std::string* message);
// The program that opens URLs, looked up on PATH when it has no '/'; null or empty restores
// "xdg-open".
void Services_SetURLOpener(const char* program);

// ---- System information ---------------------------------------------------------------------------

// The kernel release of uname() as major x 65536 + minor; -1 when it cannot be read.
double Services_GetOSVersion();
// The two- or three-letter language code of the user's locale (LC_ALL, LC_MESSAGES, LANG in that
// order, the first that is set and not empty), when the code is one the engine knows; "--"
// otherwise (the "C" and "POSIX" locales too).
const char* Services_GetLanguage();
// The country code of the locale ("de_AT.UTF-8" -> "AT"), empty when the locale names none.
std::string Services_GetRegion();
// Language and region of a locale name; exposed for tests.
const char* Services_LanguageOfLocale(const char* locale);
std::string Services_RegionOfLocale(const char* locale);

// The display's horizontal and vertical DPI, 96 when the display does not say.
float Services_GetDPIX();
float Services_GetDPIY();

// True when an interface other than loopback is up, running and holds an IPv4 or IPv6 address.
bool Services_IsNetworkConnected();

// The machine id (/etc/machine-id, or what Services_SetMachineIdSource gives), without
// surrounding white space; empty when there is none.
std::string Services_ReadMachineId();
// The device id of the platform built-ins: the machine id, or "NOT SUPPORTED" without one.
std::string Services_GetDeviceId();
// Replaces the machine id's source (tests; containers without one); null restores the file.
void Services_SetMachineIdSource(const char* (*source)());

// The user name of the achievement cache file's name: "player", as on every other platform, so
// that a cache file keeps its name wherever the game runs.
const char* Services_GetUserName();

// The renderer's description of the graphics adapter (empty before a window exists).
std::string Services_GetAdapterDescription();

// What the system says of the graphics adapter; 0 for what it does not say.
struct AdapterInfo
{
    uint32_t vendorId; // PCI vendor id
    uint32_t deviceId; // PCI device id
    uint32_t subsysId; // subsystem device id x 65536 + subsystem vendor id
    uint32_t revision;
    uint64_t dedicatedVideoMemory;  // bytes
    uint64_t dedicatedSystemMemory; // bytes (no driver on this system reports it)
    uint64_t sharedSystemMemory;    // bytes
};
// The adapter's ids from the DRM cards under `sysRoot` ("/sys" on a running system):
// class/drm/card<N>/device/{vendor,device,subsystem_vendor,subsystem_device,revision}, and the
// memory sizes the amdgpu driver lists beside them (mem_info_vram_total, mem_info_gtt_total).
// The card the firmware booted with (boot_vga 1) wins, else the lowest-numbered card. False,
// with *info all zero, when there is no readable card (no /sys, a container, no GPU).
bool Services_ReadAdapterInfo(const char* sysRoot, AdapterInfo* info);
// The system's adapter: Services_ReadAdapterInfo on the sysfs root, with the video memory that
// the OpenGL driver tells when sysfs gave none.
AdapterInfo Services_GetAdapterInfo();
// Replaces "/sys" (tests); null restores it.
void Services_SetSysRoot(const char* root);
