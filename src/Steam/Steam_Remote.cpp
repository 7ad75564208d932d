// Cloud files, screenshots, the overlay and the user's identity through the Steam layer.

#include <set>

#include "Backend/Steam/SteamLayer.h"
#include "Base/Console.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Code/Async_Queue.h"
#include "Steam/Steam.h"
#include "Code/DsContainers.h"

namespace {

// Carries cloud-file, screenshot, overlay and persona-name requests to the layer and keeps what
// must survive between calls: two flags and the handles of file shares still under way.
// Steam_Update passes events to Steam_Remote_OnEvent, which sets the flags and settles the shares;
// the script side then reads the flags through Steam_IsOverlayActivated and
// Steam_IsScreenshotRequested. Local files are looked up through LocalPath before they are sent.
// The functions need a loaded layer and do not test for it.
constexpr int32_t kSteamAsyncEvent = 69;

bool s_screenshotRequested = false;
bool s_overlayActive = false;
std::set<SteamLayerCall> s_shareCalls;

const SteamLayerApi* Api() { return Steam_Api(); }

// The file in the save area, else beside the program; empty when neither holds it.
std::string LocalPath(const char* name)
{
    // Zero-filled, so the text stays empty when neither branch runs; callers test for that instead
    // of an error code.
    char path[1024] = {};
    if (LoadSave_ExistsInSaveArea(name))
        LoadSave_MapToSaveArea(path, sizeof path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_MapToProgramDir(path, sizeof path, name);
    return path;
}

} // namespace

void Steam_Remote_Init()
{
    s_screenshotRequested = false;
    s_overlayActive = false;
    s_shareCalls.clear();
    g_DebugConsole->Output("Steam - Steam_Screenshots_Init()\n");
    // With the hook on, Steam leaves taking the picture to the game and sends a request event,
    // which Steam_IsScreenshotRequested reports.
    Api()->hook_screenshots(1);
    g_DebugConsole->Output("Steam - Steam_Friends_Init()\n");
}

void Steam_Remote_Shutdown() { s_shareCalls.clear(); }

bool Steam_Remote_OnEvent(const SteamLayerEvent& event)
{
    switch (event.type) {
    case STEAM_EVENT_OVERLAY_ACTIVATED:
        s_overlayActive = event.flag != 0;
        g_DebugConsole->Output(s_overlayActive ? "Steam overlay now active\n" : "Steam overlay now inactive\n");
        return true;
    case STEAM_EVENT_SCREENSHOT_REQUESTED: s_screenshotRequested = true; return true;
    case STEAM_EVENT_FILE_SHARED:
        // The erase both checks the handle and retires it, so a share is settled once whatever its
        // outcome. A result of 1 is Steam's success code.
        if (s_shareCalls.erase(event.call) == 0)
            g_DebugConsole->Output("ERROR: file share result for an unknown call\n");
        else if (event.io_failure != 0)
            g_DebugConsole->Output("File share failed : IO Failure\n");
        else if (event.result != 1)
            g_DebugConsole->Output("File share failed with error: %d\n", event.result);
        else
            g_DebugConsole->Output("File share success\n");
        return true;
    default: return false;
    }
}

// ---- Cloud files ---------------------------------------------------------------------------------------

double Steam_FileWrite(const char* name, const void* bytes, int32_t length)
{
    Api()->file_forget(name);
    if (Api()->file_write(name, bytes, length) == 0)
        return 0.0;
    // Reached only after a successful write; -1 has every platform bit set.
    Api()->set_sync_platforms(name, -1);
    return 1.0;
}

double Steam_FileWriteFile(const char* cloudName, const char* localName)
{
    const std::string path = LocalPath(localName);
    if (path.empty()) {
        g_DebugConsole->Output("Failed to find local file %s\n", localName);
        return 0.0;
    }
    size_t size = 0;
    uint8_t* bytes = LoadSave_LoadWholeFile(path.c_str(), &size);
    // The layer takes an int32_t length, so a file above 2147483647 bytes is refused here and not
    // mangled by the cast below.
    if (bytes == nullptr || size > 0x7FFFFFFFu) {
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        MM_FREE(bytes);
        return 0.0;
    }
    const double result = Steam_FileWrite(cloudName, bytes, static_cast<int32_t>(size));
    MM_FREE(bytes);
    return result;
}

bool Steam_FileRead(const char* name, std::string* bytes)
{
    if (Api()->file_exists(name) == 0) {
        g_DebugConsole->Output("File read failed: file does not exist\n");
        return false;
    }
    const int32_t size = Api()->file_size(name);
    // An empty cloud file counts as a failed read; the script gets an empty string in both cases.
    if (size <= 0)
        return false;
    bytes->assign(static_cast<size_t>(size), '\0');
    // A short read fails as a whole and clears the buffer, so the caller does not see a partly
    // filled text.
    if (Api()->file_read(name, bytes->data(), size) != size) {
        bytes->clear();
        return false;
    }
    return true;
}

double Steam_FileDelete(const char* name) { return Api()->file_delete(name) != 0 ? 1.0 : 0.0; }
double Steam_FileExists(const char* name) { return Api()->file_exists(name) != 0 ? 1.0 : 0.0; }
double Steam_FilePersisted(const char* name) { return Api()->file_persisted(name) != 0 ? 1.0 : 0.0; }
double Steam_FileSize(const char* name) { return Api()->file_size(name); }

double Steam_FileShare(const char* name)
{
    if (Api()->logged_on() == 0) {
        g_DebugConsole->Output("File share failed: must be logged on\n");
        return 0.0;
    }
    if (Api()->file_exists(name) == 0) {
        g_DebugConsole->Output("File share failed: \"%s\" does not exist, must write first\n", name);
        return 0.0;
    }
    g_DebugConsole->Output("Uploading %s to cloud...\n", name);
    // The result comes later as STEAM_EVENT_FILE_SHARED and is matched by this handle; a handle of
    // 0 stands for no call and is not remembered.
    const SteamLayerCall call = Api()->file_share(name);
    if (call != 0)
        s_shareCalls.insert(call);
    return 1.0;
}

double Steam_GetQuota(bool total)
{
    uint64_t all = 0, available = 0;
    Api()->get_quota(&all, &available);
    return static_cast<double>(total ? all : available);
}

// ---- Screenshots, overlay, user --------------------------------------------------------------------------------

double Steam_IsScreenshotRequested()
{
    // Reading the request also clears it, so a screenshot event answers 1 once; several events
    // before a read count as one.
    if (!s_screenshotRequested)
        return 0.0;
    s_screenshotRequested = false;
    return 1.0;
}

double Steam_SendScreenshot(const char* fileName, int32_t width, int32_t height)
{
    const std::string path = LocalPath(fileName);
    if (path.empty()) {
        g_DebugConsole->Output("steam_send_screenshot: failed to find file %s\n", fileName);
        return -1.0;
    }
    return static_cast<double>(Api()->add_screenshot(path.c_str(), nullptr, width, height));
}

double Steam_IsOverlayActivated() { return s_overlayActive ? 1.0 : 0.0; }

double Steam_ActivateOverlay(uint32_t index)
{
    static const char* const kDialogs[] = {"Friends",  "Community",         "Players",
                                           "Settings", "OfficialGameGroup", "Achievements"};
    // The index is unsigned, so one test covers the table's range of 0 to 5: 5 opens Achievements
    // and 6 answers 0.
    if (index > 5)
        return 0.0;
    Api()->activate_overlay(kDialogs[index]);
    return 1.0;
}

int32_t Steam_GetUserPersonaName(uint64_t user)
{
    if (Api()->request_user_information(user, 1) != 0)
        return Async_TakeRequestId();
    // The name is already at hand, so the event is posted straight away, under the id that is
    // returned for the script to match.
    const int32_t id = Async_TakeRequestId();
    const char* name = Api()->friend_persona_name(user);
    const DsMapPair pairs[] = {{"id", static_cast<double>(id), nullptr},
                               {"event_type", 0, "user_persona_name"},
                               {"persona_name", 0, name != nullptr ? name : ""}};
    const int32_t map = DsMap_CreateFromPairArray(3, pairs);
    // Added apart from the pairs, whose numbers are doubles and could not hold a 64-bit Steam id
    // exactly.
    DsMap_AddInt64(map, "steamid", static_cast<int64_t>(user));
    AsyncPostEvent(map, kSteamAsyncEvent);
    return id;
}
