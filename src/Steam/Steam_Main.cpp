// Loading the Steam layer's library, starting the client and its sub-layers, the per-step
// service and shutdown.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Backend/DynLib/DynLib.h"
#include "Backend/Steam/SteamLayer.h"
#include "Base/Console.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Header.h"
#include "Steam/Steam.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Platform.h"

namespace {

// Owns the life of the Steam client: Steam_Init opens the layer's library, checks its function
// table and starts the client and its sub-layers, and a failure on the way closes the library
// again. After that Steam_Update has to be called regularly, because it pumps the callbacks, hands
// queued events to the statistics, remote and UGC parts, and stores changed statistics.
// Steam_Shutdown takes it all down. The static state here is what Steam_Api and
// Steam_IsInitialised show to the other Steam files.
DynLibHandle s_library = nullptr;
// Set once the table has passed its check and before the client starts, so a non-null table does
// not mean that Steam is up; s_initialised says that.
const SteamLayerApi* s_api = nullptr;
const char* s_error = nullptr;
bool s_initialised = false;
// Stays set after a failed start, so a later Steam_Init returns at once and does not try again.
bool s_failed = false;
bool s_enabled = false;
bool s_negativeId = false;
uint32_t s_appId = 0;
std::string s_libraryPath;

std::string ExecutableFolder()
{
    std::string folder;
    if (char* directory = Path_GetDirectory(Win32_GetExecutablePath(), false)) {
        folder = directory;
        MM_FREE(directory);
    }
    return folder;
}

#define STEAM_LAYER_NAME(type, name, params) #name,
const char* const kEntryNames[] = {STEAM_LAYER_FUNCTIONS(STEAM_LAYER_NAME)};
#undef STEAM_LAYER_NAME

// Every function of the table is present; each missing one is named.
bool ResolveEntries(const SteamLayerApi* api)
{
    // Version and size are tested before any entry is read, so the loop below does not run over a
    // table that is too small.
    if (api == nullptr || api->version != STEAM_LAYER_VERSION || api->size < sizeof(SteamLayerApi)) {
        g_DebugConsole->Output("ERROR: Failed to find function %s error %d\n", STEAM_LAYER_ENTRY, 0);
        return false;
    }
    bool missing = false;
    // Entry i is the pointer-sized slot i places after init, so the list behind kEntryNames and
    // the members of SteamLayerApi must keep the same order. The loop goes on after a missing
    // entry so that the log names them all.
    const auto* entries = reinterpret_cast<const unsigned char*>(api) + offsetof(SteamLayerApi, init);
    for (size_t i = 0; i < sizeof kEntryNames / sizeof kEntryNames[0]; ++i) {
        void* entry = nullptr;
        std::memcpy(&entry, entries + i * sizeof(void*), sizeof entry);
        if (entry == nullptr) {
            g_DebugConsole->Output("ERROR: Failed to find function %s error %d\n", kEntryNames[i], 0);
            missing = true;
        }
    }
    return !missing;
}

bool LoadSteamLib()
{
    std::string error;
    std::string path = s_libraryPath;
    if (path.empty()) {
        // Without a set path, a copy beside the program wins; otherwise the bare name leaves the
        // search to the system's loader.
        const std::string beside = ExecutableFolder() + "/" STEAM_LAYER_LIBRARY;
        path = LoadSave_FileExists(beside.c_str()) ? beside : std::string(STEAM_LAYER_LIBRARY);
    }
    s_library = DynLib_Open(path.c_str(), &error);
    if (s_library == nullptr) {
        g_DebugConsole->Output("ERROR: Failed to load %s error %s\n", STEAM_LAYER_LIBRARY, error.c_str());
        s_error = "Error loading " STEAM_LAYER_LIBRARY;
        return false;
    }
    auto getApi = reinterpret_cast<SteamLayerGetApiFn>(DynLib_Symbol(s_library, STEAM_LAYER_ENTRY));
    const SteamLayerApi* api = getApi != nullptr ? getApi(STEAM_LAYER_VERSION) : nullptr;
    // The library stays open on this failure; Steam_Init closes it through FreeLibrary.
    if (!ResolveEntries(api)) {
        s_error = "Failed to find steam api functions";
        return false;
    }
    s_api = api;
    return true;
}

void FreeLibrary()
{
    s_api = nullptr;
    if (s_library != nullptr)
        DynLib_Close(s_library);
    s_library = nullptr;
}

bool StartClient()
{
    g_DebugConsole->Output("Steam - SteamAPI_InitSafe\n");
    if (s_api->init(s_appId) == 0) {
        g_DebugConsole->Output("SteamAPI_InitSafe() failed\n");
        s_error = "Steam must be running to play this game (SteamAPI_InitSafe() failed)";
        return false;
    }
    g_DebugConsole->Output("Steam - Steam_UserStats_Init()\n");
    // The sub-layers call through Steam_Api, which already answers here, while s_initialised stays
    // false until they are set up, so the built-ins and Steam_Update hold back.
    Steam_UserStats_Init();
    g_DebugConsole->Output("Steam - Steam_RemoteStorage_Init()\n");
    Steam_Remote_Init();
    g_DebugConsole->Output("Steam - Steam_UGC_Init()\n");
    Steam_UGC_Init();
    s_initialised = true;
    g_DebugConsole->Output("g_bSteamInitialised being set to true");
    return true;
}

} // namespace

const SteamLayerApi* Steam_Api() { return s_api; }
bool Steam_IsInitialised() { return s_initialised; }
void Steam_SetLibraryPath(const char* path) { s_libraryPath = path != nullptr ? path : ""; }

void Steam_Init()
{
    if (s_initialised || s_failed) {
        g_DebugConsole->Output("Steam already initialised\n");
        return;
    }
    const int32_t appId = g_GameHeader.steamAppId;
    if (appId != 0) {
        const std::string file = ExecutableFolder() + "/steam_appid.txt";
        g_DebugConsole->Output("steamfile:%s\n", file.c_str());
        s_enabled = true;
        if (appId < 0) {
            s_negativeId = true;
            // The negation is done in 64 bits because the lowest int32_t has no positive
            // counterpart: -480 gives 480, and -2147483648 gives 2147483648, which fits uint32_t.
            // A negative id also writes no steam_appid.txt.
            s_appId = static_cast<uint32_t>(-static_cast<int64_t>(appId));
            g_DebugConsole->Output("Steam being initialised with appId %d\n", static_cast<int32_t>(s_appId));
        } else {
            s_negativeId = false;
            s_appId = static_cast<uint32_t>(appId);
            if (FILE* out = LoadSave_WFOpen(file.c_str(), "wb")) {
                std::fprintf(out, "%d", appId);
                std::fclose(out);
            } else {
                g_DebugConsole->Output("Failed to open %s\n", file.c_str());
            }
        }
    }
    if (!s_enabled)
        return;
    g_DebugConsole->Output("Steam_Init\n");
    const bool loaded = LoadSteamLib();
    if (loaded) {
        const bool started = StartClient();
        g_DebugConsole->Output("Steam_Init\n");
        if (started) {
            g_DebugConsole->Output("LoadSteamLib and _steamInit both ok\n");
            return;
        }
    } else {
        g_DebugConsole->Output("Failed LoadSteamLib() call: %s\n", s_error != nullptr ? s_error : "");
    }
    s_failed = true;
    if (s_error != nullptr)
        g_DebugConsole->Output("SteamInit failed: %s\n", s_error);
    else
        g_DebugConsole->Output("SteamInit failed with no msg\n");
    FreeLibrary();
}

void Steam_Update()
{
    if (!s_initialised)
        return;
    s_api->run_callbacks();
    SteamLayerEvent event{};
    // The handlers are asked in turn until one takes the event. s_initialised is tested again each
    // time so that s_api is not used once the client has been shut down.
    while (s_initialised && s_api->next_event(&event) != 0) {
        if (!Steam_UserStats_OnEvent(event) && !Steam_Remote_OnEvent(event) && !Steam_UGC_OnEvent(event))
            g_DebugConsole->Output("Steam: ignoring a result of unknown type %d\n", event.type);
        event = SteamLayerEvent{};
    }
    // Changes are stored together here and not at each set call. The flag is cleared only when the
    // layer accepts the request, so a refused store is tried again at the next update.
    if (Steam_StatsReady() && Steam_UserStats_Dirty()) {
        g_DebugConsole->Output("StoreStats called\n");
        if (s_api->store_stats() != 0)
            Steam_UserStats_SetDirty(false);
    }
}

void Steam_Shutdown()
{
    if (!s_initialised) {
        g_OutputConsole->Output("Not shutting down steam as it is not initialised\n");
        return;
    }
    g_OutputConsole->Output("Steam_Shutdown1\n");
    // The sub-layers go first, while s_api is still valid; the client stops next, and the library
    // is closed last because s_api leads to functions inside it.
    Steam_UserStats_Shutdown();
    g_OutputConsole->Output("Steam_Shutdown2\n");
    Steam_Remote_Shutdown();
    g_OutputConsole->Output("Steam_Shutdown5\n");
    Steam_UGC_Shutdown();
    g_OutputConsole->Output("Steam_Shutdown6\n");
    s_api->shutdown();
    g_OutputConsole->Output("Steam_Shutdown7\n");
    s_initialised = false;
    s_enabled = false;
    g_OutputConsole->Output("Steam_Shutdown8\n");
    FreeLibrary();
    g_OutputConsole->Output("Steam_Shutdown9\n");
}
