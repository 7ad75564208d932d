// The general platform built-ins: achievements and the social service, cloud files, URLs,
// advertising and rating, clickable areas, OS and device information, DPI, mouse devices in GUI
// space, digests and base64, analytics, Windows Phone tiles and the extension stubs. Services
// this platform has no counterpart for take their arguments and answer the fixed "nothing here"
// values.

#include <cctype>
#include <cmath>
#include <mutex>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/Services/Services.h"
#include "Base/Console.h"
#include "Base/UTF8_Text.h"
#include "Code/Code_Block.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Code/Code_Library.h"
#include "Graphics_API/VertexBuffer.h"
#include "IO/IO_Main.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Room/Room_Draw.h"
#include "Code/Async_Queue.h"
#include "Runner/Runner_Header.h"
#include "Services/Services.h"
#include "Code/DsContainers.h"
#include "Support/Support_Hashing.h"
#include "Support/Support_Clock.h"

namespace {

// Both test the exact kind and convert nothing, so a number held in a kind other than VALUE_REAL
// fails IsReal. Neither looks at the argument count: the caller has to know that args[index]
// exists.
bool IsString(const RValue* args, int index) { return args[index].Kind() == VALUE_STRING; }
bool IsReal(const RValue* args, int index) { return args[index].Kind() == VALUE_REAL; }

// ---- Achievements and the social service -----------------------------------------------------------

// Exactly (text, real), else the error; true when the call may go on.
bool ValidNameAndNumber(int32_t argc, const RValue* args)
{
    // The count is tested first because the type test below reads both args[0] and args[1]. When
    // the call comes through script_execute, argc is still the count the game passed, not the
    // padded one, so a lone name stops here with the count error.
    if (argc != 2) {
        Runtime_ReportError("Illegal argument count");
        return false;
    }
    if (!IsString(args, 0) || !IsReal(args, 1)) {
        Runtime_ReportError("Illegal argument type");
        return false;
    }
    return true;
}

// Fixed answers shared by many table entries. F_Nothing leaves result untouched, so the game sees
// what the caller had put there, which is undefined when a built-in is called by number through
// script_execute.
LIBRARY_BUILTIN(F_Nothing) {}
LIBRARY_BUILTIN(F_Zero) { *result = RValue_MakeReal(0.0); }
LIBRARY_BUILTIN(F_One) { *result = RValue_MakeReal(1.0); }
LIBRARY_BUILTIN(F_MinusOne) { *result = RValue_MakeReal(-1.0); }
LIBRARY_BUILTIN(F_EmptyString) { RValue_SetString(result, ""); }

// Also serves the score and increment names. Wrong arguments are reported and leave result as it
// came in; a valid call gives 0 and the values go nowhere.
LIBRARY_BUILTIN(F_AchievementPost)
{
    if (!ValidNameAndNumber(argc, args))
        return;
    // The service that would receive the progress exists only while achievements are available.
    *result = RValue_MakeReal(0.0);
}

// Release mode on: ds_grid_get, ds_grid_set and the vertex writers take their fast forms, which
// skip the messages but keep the checks that protect memory; off: the checked forms again.
LIBRARY_BUILTIN(F_ReleaseMode)
{
    LIBRARY_NEED(1);
    // The argument is a real used as a switch: 0 gives checked = true, 1 gives checked = false.
    // Both calls below take the same flag, so grids and vertex writers change form together.
    const bool checked = Arg_ToReal(args, 0) < 0.5;
    DsGrid_BindAccessors(checked);
    VertexBuffer_SelectWriters(checked);
}

// Services_RegisterBuiltins switches the availability off, so this answers 0 until other code
// switches it on.
LIBRARY_BUILTIN(F_AchievementAvailable) { *result = RValue_MakeReal(Platform_AchievementsAvailable() ? 1.0 : 0.0); }

LIBRARY_BUILTIN(F_AchievementEvent)
{
    g_OutputConsole->Output("Calling F_Zorv_AchievementEvent\n");
    *result = RValue_MakeReal(0.0);
}

// ---- Cloud files --------------------------------------------------------------------------------------

// The shared asynchronous request counter as it stands; nothing is sent on this platform.
void CloudResult(RValue* result) { *result = RValue_MakeReal(static_cast<double>(Async_PeekNextRequestId())); }

bool ValidCloudSave(int32_t argc, const RValue* args)
{
    if (argc != 2) {
        Runtime_ReportError("Illegal argument count");
        return false;
    }
    if (!IsString(args, 0) && !IsString(args, 1)) {
        Runtime_ReportError("Illegal argument type");
        return false;
    }
    return true;
}

// Goes through the motions of an upload: finds the file, loads it and frees it again. Only a file
// that could be read gets a request number; a missing or unreadable one is logged and gives 0
// without a runtime error.
LIBRARY_BUILTIN(F_CloudFileSave)
{
    if (!ValidCloudSave(argc, args))
        return;
    const char* name = Arg_ToString(args, 0);
    // The zeroed buffer doubles as the "not found" mark: when neither lookup succeeds nothing
    // writes to it and path[0] stays zero. The save area is asked first, so a saved file hides a
    // bundled one of the same name.
    char path[1024] = {};
    if (LoadSave_ExistsInSaveArea(name))
        LoadSave_MapToSaveArea(path, sizeof path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_MapToProgramDir(path, sizeof path, name);
    if (path[0] == '\0') {
        g_OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        *result = RValue_MakeReal(0.0);
        return;
    }
    // The load only proves that the file can be read. Its size is not wanted, hence the null
    // pointer, and the buffer belongs to this function, which has to release it with MM_FREE.
    uint8_t* bytes = LoadSave_LoadWholeFile(path, nullptr);
    if (bytes == nullptr) {
        g_OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", path);
        *result = RValue_MakeReal(0.0);
        return;
    }
    MM_FREE(bytes);
    CloudResult(result);
}

// The text is checked but neither stored nor sent; a call that fails the check leaves result as it
// came in.
LIBRARY_BUILTIN(F_CloudStringSave)
{
    if (ValidCloudSave(argc, args))
        CloudResult(result);
}

LIBRARY_BUILTIN(F_CloudSynchronise) { CloudResult(result); }

// ---- URLs -----------------------------------------------------------------------------------------------

bool StartsWithNoCase(const char* text, const char* prefix)
{
    // Only text is lowered, so prefix has to be given in lower case: "FILE:/a" matches "file:/",
    // while "fil" fails at its terminator. The cast matters because tolower is undefined for the
    // negative values a plain char can hold.
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text == '\0' || std::tolower(static_cast<unsigned char>(*text)) != *prefix)
            return false;
    }
    return true;
}

// Turns the status of Services_OpenURL into the game's answer: 0 when it launched, and 1 plus a
// runtime error when it did not. The detailed message goes to the debug console only.
void OpenURL(RValue* result, const char* url)
{
    std::string message;
    if (Services_OpenURL(url, &message) == 0) {
        *result = RValue_MakeReal(0.0);
        return;
    }
    g_DebugConsole->Output("%s\n", message.c_str());
    *result = RValue_MakeReal(1.0);
    Runtime_ReportError("Could not launch openUrl");
}

// Serves the plain, ext and full names alike, so arguments after the first are ignored. Text
// without a usable protocol is looked up as a saved or bundled file; the rest is passed on as a
// URL unless it is a file URI.
LIBRARY_BUILTIN(F_UrlOpen)
{
    *result = RValue_MakeReal(0.0);
    if (argc < 1) {
        Runtime_ReportError("Illegal argument count");
        return;
    }
    if (!IsString(args, 0)) {
        Runtime_ReportError("Illegal argument type");
        return;
    }
    const char* text = Arg_ToString(args, 0);
    const char* colon = std::strchr(text, ':');
    // A colon at index 1 means a single letter stands before it, which is not taken for a
    // protocol: "c:page" goes to the file lookup like "page.html", while "http:" and "mailto:"
    // have their colon further on and skip it.
    if (colon == nullptr || colon == text + 1) {
        char mapped[1024] = {};
        if (LoadSave_ExistsInSaveArea(text))
            LoadSave_MapToSaveArea(mapped, sizeof mapped, text);
        else if (LoadSave_BundleFileExists(text))
            LoadSave_MapToProgramDir(mapped, sizeof mapped, text);
        else {
            Runtime_ReportError("Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                                "saved or included file.");
            return;
        }
        // This returns before the file URI test below, which would otherwise refuse the very
        // prefix added here.
        if (mapped[0] != '\0') {
            OpenURL(result, (std::string("file:/") + mapped).c_str());
            return;
        }
    }
    // Mapped files have already left the function, so this refuses only URIs that the game wrote
    // itself, in upper or lower case.
    if (StartsWithNoCase(text, "file:/")) {
        Runtime_ReportError("file URI protocol not support.");
        return;
    }
    OpenURL(result, text);
}

LIBRARY_BUILTIN(F_UrlGetDomain) { RValue_SetString(result, "localhost"); }

// ---- Advertising -------------------------------------------------------------------------------------------

bool ValidSlot(const RValue* args, int index)
{
    // Slots run from 0 to 4: 4 passes, 5 is reported. Callers that have nothing to return ignore
    // the answer and call this only for the error message.
    if (Arg_ToUInt32(args, index) > 4) {
        Runtime_ReportError("Illegal advertising slot number");
        return false;
    }
    return true;
}

// One table name registers this with a slot argument and the other with none, so the slot is
// checked only when there is one to read.
LIBRARY_BUILTIN(F_AdsDisable)
{
    if (argc > 0)
        ValidSlot(args, 0);
}
LIBRARY_BUILTIN(F_AdsDisplaySize)
{
    LIBRARY_NEED(1);
    // Both the width and the height answer 0, since no advert is ever shown. A bad slot leaves
    // result as it came in.
    if (ValidSlot(args, 0))
        *result = RValue_MakeReal(0.0);
}
LIBRARY_BUILTIN(F_AdsMove)
{
    LIBRARY_NEED(3);
    // The slot is the third argument here; the two before it are not looked at.
    ValidSlot(args, 2);
}

// ---- Operating system and device ------------------------------------------------------------------------

LIBRARY_BUILTIN(F_GetTimer) { *result = RValue_MakeReal(static_cast<double>(Clock_GetMicroseconds())); }

LIBRARY_BUILTIN(F_GetConfig)
{
    RValue_SetString(result, g_GameHeader.configName != nullptr ? g_GameHeader.configName : "Default");
}

LIBRARY_BUILTIN(F_OsGetInfo)
{
    int32_t map = -1;
    // Asked before the lock: the files and the driver may take a moment.
    const AdapterInfo info = Services_GetAdapterInfo();
    {
        // The lock is held from the creation of the map to the last key, so another thread that
        // takes this mutex cannot meet a half-filled map. The block ends before the result is
        // written, which needs no lock.
        std::lock_guard<CMutex> lock(DsMutex_Get());
        // Nothing here destroys the map. Its index is handed to the game, which then has the job
        // of freeing it.
        map = DsMap_Create();
        const std::string adapter = Services_GetAdapterDescription();
        DsMap_AddStringLocked(map, "video_adapter_description", adapter.c_str());
        // Game numbers are doubles, so each field is converted here and the loop below needs only
        // one kind of add call.
        const std::pair<const char*, double> values[] = {
            {"video_adapter_vendorid", double(info.vendorId)},
            {"video_adapter_deviceid", double(info.deviceId)},
            {"video_adapter_subsysid", double(info.subsysId)},
            {"video_adapter_revision", double(info.revision)},
            {"video_adapter_dedicatedvideomemory", double(info.dedicatedVideoMemory)},
            {"video_adapter_dedicatedsystemmemory", double(info.dedicatedSystemMemory)},
            {"video_adapter_sharedsystemmemory", double(info.sharedSystemMemory)},
        };
        for (const auto& [key, value] : values)
            DsMap_AddRealLocked(map, key, value);
        std::string id = Services_GetDeviceId();
        // Limits the id to 2047 bytes: one of 3000 bytes keeps its first 2047, and a shorter one
        // is left whole.
        if (id.size() > 2047)
            id.resize(2047);
        DsMap_AddStringLocked(map, "udid", id.c_str());
        // A constant, not a test of the running build.
        DsMap_AddRealLocked(map, "is64bit", 0.0);
    }
    *result = RValue_MakeReal(map);
}

LIBRARY_BUILTIN(F_OsGetLanguage) { RValue_SetString(result, Services_GetLanguage()); }
// The region comes back as a temporary string that lives until the end of this statement. Keeping
// its c_str() pointer in a variable for later use would leave it dangling.
LIBRARY_BUILTIN(F_OsGetRegion) { RValue_SetString(result, Services_GetRegion().c_str()); }
LIBRARY_BUILTIN(F_OsIsPaused) { *result = RValue_MakeReal(Platform_IsPaused() ? 1.0 : 0.0); }
LIBRARY_BUILTIN(F_WindowHasFocus) { *result = RValue_MakeReal(Window_HasFocus() ? 1.0 : 0.0); }
LIBRARY_BUILTIN(F_OsIsNetworkConnected) { *result = RValue_MakeReal(Services_IsNetworkConnected() ? 1.0 : 0.0); }
LIBRARY_BUILTIN(F_DpiX) { *result = RValue_MakeReal(Services_GetDPIX()); }
LIBRARY_BUILTIN(F_DpiY) { *result = RValue_MakeReal(Services_GetDPIY()); }

// The axis is a template argument, so each instance is a plain function that fits the built-in
// table.
template <bool X>
LIBRARY_BUILTIN(F_MouseRaw)
{
    LIBRARY_NEED(1);
    const int32_t device = Arg_ToInt32(args, 0);
    // Devices outside 0 to 10 read as 0 and never reach the IO calls.
    const bool known = device >= 0 && device <= 10;
    *result = RValue_MakeReal(!known ? 0.0 : X ? IO_GetDeviceRawX(device) : IO_GetDeviceRawY(device));
}

template <bool X>
LIBRARY_BUILTIN(F_MouseToGUI)
{
    LIBRARY_NEED(1);
    const uint32_t device = Arg_ToUInt32(args, 0);
    // Leaves result as it came in, unlike the raw readers above, which answer 0 for an unknown
    // device.
    if (device > 9)
        return;
    // Both coordinates are needed for either axis, because a matrix with rotation or shear mixes
    // them.
    const float rx = static_cast<float>(IO_GetDeviceRawX(static_cast<int>(device)));
    const float ry = static_cast<float>(IO_GetDeviceRawY(static_cast<int>(device)));
    const float* m = RoomDraw_GetGUIInverse();
    // One row of a 4x4 transform applied to (rx, ry, 0, 1), with the translation in m[12] and
    // m[13]. With m[0] = 0.5, m[4] = 0 and m[12] = -10, a raw x of 101 gives 50.5 - 10 = 40.5, and
    // floor makes it 40. Floor rounds towards minus infinity, so -0.5 becomes -1 and not 0.
    const float value = X ? rx * m[0] + ry * m[4] + m[12] : rx * m[1] + ry * m[5] + m[13];
    *result = RValue_MakeReal(std::floor(value));
}

// ---- Digests and base64 -------------------------------------------------------------------------------------

// The text as the 16-bit units of the wide digests, little-endian: a code point above U+FFFF
// gives its low 16 bits and then the bits above them.
std::vector<uint8_t> WideUnits(const char* text)
{
    std::vector<uint8_t> bytes;
    // The decoder moves the cursor past the character it read, which is what ends this loop. The
    // terminator is not added to the output.
    for (const char* cursor = text; *cursor != '\0';) {
        const uint32_t c = UTF8_DecodeChar(&cursor);
        auto put = [&bytes](uint32_t unit) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        };
        // "A" gives the bytes 41 00. U+1F600 gives F600 and then 0001, so the bytes 00 F6 01 00.
        // These are not surrogate pairs, so digests of such characters differ from those taken
        // over standard UTF-16.
        put(c & 0xFFFFu);
        if (c >= 0x10000u)
            put(c >> 16);
    }
    return bytes;
}

void Md5Text(RValue* result, const void* bytes, size_t length)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes, length);
    uint8_t digest[16];
    MD5Final(digest, &context);
    // 16 digest bytes at two hex digits each, plus the terminator, make 33.
    char text[33];
    MD5_ToText(digest, text);
    RValue_SetString(result, text);
}

void Sha1Text(RValue* result, const void* bytes, size_t length)
{
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, bytes, length);
    // Finishes the digest inside the context, so it has to run after the last input and before the
    // text is made from that same context.
    SHA1Result(&context);
    // 20 digest bytes at two hex digits each, plus the terminator, make 41.
    char text[41];
    SHA1_ToText(&context, text);
    RValue_SetString(result, text);
}

using DigestFn = void (*)(RValue*, const void*, size_t);

// The digest routine is a template argument, so one body serves MD5 and SHA-1 and each instance
// still has the signature the table wants. The text is hashed as its stored bytes, up to the
// terminator.
template <DigestFn Digest>
LIBRARY_BUILTIN(F_DigestUtf8)
{
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    Digest(result, text, std::strlen(text));
}

// Hashes the 16-bit form with no byte order mark in front, so the same text gives another digest
// than the UTF-8 built-in.
template <DigestFn Digest>
LIBRARY_BUILTIN(F_DigestUnicode)
{
    LIBRARY_NEED(1);
    const std::vector<uint8_t> units = WideUnits(Arg_ToString(args, 0));
    Digest(result, units.data(), units.size());
}

template <DigestFn Digest>
LIBRARY_BUILTIN(F_DigestFile)
{
    LIBRARY_NEED(1);
    const char* name = Arg_ToString(args, 0);
    size_t size = 0;
    // A file in the save area wins over a bundled one of the same name. Whichever loader ran, the
    // buffer is this function's to free.
    uint8_t* bytes = LoadSave_ExistsInSaveArea(name) ? LoadSave_LoadFromSaveArea(name, &size)
                                                     : LoadSave_LoadFromProgramDir(name, &size);
    // A file that cannot be loaded gives an empty string and no error, which the game can tell
    // apart from a digest.
    if (bytes == nullptr) {
        RValue_SetString(result, "");
        return;
    }
    // The digest is turned into text and stored in result before the buffer is released; the two
    // calls cannot change places.
    Digest(result, bytes, size);
    MM_FREE(bytes);
}

LIBRARY_BUILTIN(F_Base64Encode)
{
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    const size_t length = std::strlen(text);
    // Keeps both casts to int32_t in range. The limit is 1073741823 bytes, which base64 turns into
    // 1431655764 characters, still below the int32_t maximum of 2147483647.
    if (length > 0x3FFFFFFFu) {
        RValue_SetString(result, "");
        return;
    }
    std::vector<char> out(Base64_EncodedSize(static_cast<int32_t>(length)));
    Base64_Encode(text, static_cast<int32_t>(length), out.data(), out.size());
    // Only a pointer is passed, so the encoded text has to end with a zero inside the buffer sized
    // above.
    RValue_SetString(result, out.data());
}

LIBRARY_BUILTIN(F_Base64Decode)
{
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    const int32_t length = Base64_DecodedLength(text);
    // One byte more than the decoded length, and the decoder is told the same size. "QUJD" decodes
    // to the three bytes "ABC", so its buffer has four.
    std::vector<char> out(static_cast<size_t>(length) + 1);
    const int32_t written = Base64_Decode(text, length + 1, out.data(), true);
    // The byte count from the decoder sets the length of the string, not a search for a
    // terminator.
    Library_SetStringBytes(result, out.data(), static_cast<size_t>(written));
}

// ---- Analytics ---------------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AnalyticsEventExt)
{
    bool malformed = false;
    // Argument 0 is the event name and pairs follow it: with argc 5 there are two, at indices 1
    // and 2, then 3 and 4. An odd argument left at the end belongs to no pair and is not checked.
    // With argc 0 the division gives 0 and the loop does not run.
    for (int32_t pair = 0; pair < (argc - 1) / 2; ++pair) {
        if (!IsString(args, 1 + 2 * pair) || !IsReal(args, 2 + 2 * pair))
            malformed = true;
    }
    // Reported once after the loop, however many pairs are wrong. Nothing is sent in either case.
    if (malformed)
        Runtime_ReportError("malformed analytics parameter must be string, number pair");
}

// ---- Windows Phone tiles --------------------------------------------------------------------------------------

void TileUnsupported() { g_DebugConsole->Output("Windows Phone functionality not supported on this platform\n"); }

// A tile setter taking one text: the word names its parameter in the message of a wrong call.
template <const char* Word>
LIBRARY_BUILTIN(F_TileText)
{
    // Unlike most checks here, a wrong call is only logged, under the name of the built-in being
    // run. The game gets 0 whether the arguments were right or wrong.
    if (argc != 1 || !IsString(args, 0)) {
        g_DebugConsole->Output("incorrect arguments to %s( %s )\n", Builtin_CurrentName(), Word);
    } else {
        TileUnsupported();
    }
    *result = RValue_MakeReal(0.0);
}

// Takes any arguments unchecked and leaves result as it came in.
LIBRARY_BUILTIN(F_TileUnsupported) { TileUnsupported(); }

LIBRARY_BUILTIN(F_TileCycleImages)
{
    // Accepts one to nine names but tests the type of the first only. The count test comes first,
    // so args[0] is not read when there are no arguments.
    if (argc < 1 || argc > 9 || !IsString(args, 0)) {
        g_DebugConsole->Output("incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to "
                               "filename9 )\n");
        Runtime_ReportError("Illegal argument count");
        return;
    }
    TileUnsupported();
    *result = RValue_MakeReal(0.0);
}

// Named arrays because a string literal cannot be a template argument. They have to stand before
// the table, whose F_TileText entries use them.
constexpr char kTitle[] = "title";
constexpr char kContent[] = "content";
constexpr char kFilename[] = "filename";

// ---- Registration ------------------------------------------------------------------------------------------------

// The built-ins in registration order; an alias follows its plain name with the same function.
const LibraryBuiltin kBuiltins[] = {
    {"kzl_release_mode", F_ReleaseMode, 1},
    {"achievement_login", F_Nothing, 0},
    {"Zorv_LoginAchievements", F_Nothing, 0},
    {"achievement_logout", F_Nothing, 0},
    {"Zorv_LogoutAchievements", F_Nothing, 0},
    {"achievement_post", F_AchievementPost, 2},
    {"Zorv_PostAchievement", F_AchievementPost, 2},
    {"achievement_post_score", F_AchievementPost, 2},
    {"Zorv_PostScore", F_AchievementPost, 2},
    {"achievement_available", F_AchievementAvailable, 0},
    {"Zorv_AchievementsAvailable", F_AchievementAvailable, 0},
    {"achievement_increment", F_AchievementPost, 2},
    {"achievement_event", F_AchievementEvent, 1},
    {"achievement_reset", F_Nothing, 0},
    {"achievement_show_achievements", F_Nothing, 0},
    {"achievement_show", F_Nothing, 3},
    {"achievement_show_leaderboards", F_Nothing, 0},
    {"achievement_load_friends", F_Nothing, 0},
    {"achievement_load_leaderboard", F_Zero, 4},
    {"achievement_get_pic", F_Nothing, 1},
    {"achievement_get_info", F_Zero, 1},
    {"achievement_load_progress", F_Zero, 0},
    {"achievement_send_challenge", F_Zero, 5},
    {"achievement_get_challenges", F_Nothing, 0},
    {"achievement_show_challenge_notifications", F_Nothing, 3},
    {"achievement_login_status", F_Zero, 0},
    {"Zorv_OF_IsOnline", F_Zero, 0},
    {"achievement_map_achievement", F_Nothing, 2},
    {"Zorv_OF_AddAchievement", F_Nothing, 2},
    {"achievement_map_leaderboard", F_Nothing, -1},
    {"Zorv_OF_AddLeaderboard", F_Nothing, -1},
    {"openfeint_start", F_Nothing, 0},
    {"Zorv_OF_StartDashboard", F_Nothing, 0},
    {"openfeint_send_challenge", F_Nothing, 3},
    {"Zorv_OF_SendChallenge", F_Nothing, 3},
    {"openfeint_send_invite", F_Nothing, 1},
    {"Zorv_OF_SendInvite", F_Nothing, 1},
    {"openfeint_send_social", F_Nothing, 3},
    {"Zorv_OF_SendSocial", F_Nothing, 3},
    {"openfeint_set_url", F_Nothing, 1},
    {"Zorv_OF_SetURL", F_Nothing, 1},
    {"openfeint_accept_challenge", F_EmptyString, 0},
    {"Zorv_OF_AcceptChallenge", F_EmptyString, 0},
    {"openfeint_send_result", F_Nothing, 2},
    {"Zorv_OF_SendChallengeResult", F_Nothing, 2},
    {"ads_enable", F_Nothing, 3},
    {"Zorv_EnableAds", F_Nothing, 5},
    {"ads_disable", F_AdsDisable, 1},
    {"Zorv_DisableAds", F_AdsDisable, 0},
    {"ads_get_display_width", F_AdsDisplaySize, 1},
    {"ads_get_display_height", F_AdsDisplaySize, 1},
    {"ads_move", F_AdsMove, 3},
    {"ads_event", F_Nothing, 1},
    {"ads_event_preload", F_Nothing, 1},
    {"ads_interstitial_available", F_Zero, 0},
    {"ads_interstitial_display", F_Zero, 0},
    {"ads_engagement_available", F_Zero, 1},
    {"ads_engagement_active", F_Zero, 1},
    {"ads_engagement_launch", F_Nothing, 1},
    {"ads_set_reward_callback", F_Nothing, 1},
    {"ads_setup", F_Nothing, 2},
    {"shop_leave_rating", F_Nothing, 4},
    {"Zorv_LeaveRating", F_Nothing, 4},
    {"get_timer", F_GetTimer, 0},
    {"Zorv_GetTimer", F_GetTimer, 0},
    {"Zorv_GetPlatform", F_Zero, 0},
    {"Zorv_GetDevice", F_MinusOne, 0},
    {"Zorv_GetCPUDetails", F_Zero, 0},
    {"os_get_config", F_GetConfig, 0},
    {"Zorv_GetConfig", F_GetConfig, 0},
    {"Zorv_GetSessionKey", F_Zero, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_request_permission", F_Zero, 1},
    {"os_check_permission", F_Zero, 1},
    {"code_is_compiled", F_One, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, -1},
    {"os_powersave_enable", F_Nothing, 1},
    {"os_lock_orientation", F_Zero, 1},
    {"winphone_tile_title", F_TileText<kTitle>, 1},
    {"winphone_tile_back_title", F_TileText<kTitle>, 1},
    {"winphone_tile_back_content", F_TileText<kContent>, 1},
    {"winphone_tile_back_content_wide", F_TileText<kContent>, 1},
    {"winphone_tile_front_image", F_TileText<kFilename>, 1},
    {"winphone_tile_front_image_small", F_TileText<kFilename>, 1},
    {"winphone_tile_front_image_wide", F_TileText<kFilename>, 1},
    {"winphone_tile_back_image", F_TileText<kFilename>, 1},
    {"winphone_tile_back_image_wide", F_TileText<kFilename>, 1},
    {"winphone_tile_icon_image", F_TileText<kFilename>, 1},
    {"winphone_tile_small_icon_image", F_TileText<kFilename>, 1},
    {"winphone_tile_small_background_image", F_TileText<kFilename>, 1},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"url_open", F_UrlOpen, 1},
    {"Zorv_OpenURL", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpen, 2},
    {"Zorv_OpenURL_ext", F_UrlOpen, 2},
    {"url_open_full", F_UrlOpen, 3},
    {"Zorv_OpenURL_full", F_UrlOpen, 3},
    {"url_get_domain", F_UrlGetDomain, 0},
    {"clickable_add", F_Nothing, 6},
    {"clickable_add_ext", F_Nothing, 8},
    {"clickable_change", F_Nothing, 4},
    {"clickable_change_ext", F_Nothing, 5},
    {"clickable_delete", F_Nothing, 1},
    {"clickable_exists", F_Nothing, 1},
    {"clickable_set_style", F_Nothing, 2},
    {"display_get_dpi_x", F_DpiX, 0},
    {"display_get_dpi_y", F_DpiY, 0},
    {"device_mouse_raw_x", F_MouseRaw<true>, 1},
    {"Zorv_MouseXRaw", F_MouseRaw<true>, 1},
    {"device_mouse_raw_y", F_MouseRaw<false>, 1},
    {"Zorv_MouseYRaw", F_MouseRaw<false>, 1},
    {"device_mouse_x_to_gui", F_MouseToGUI<true>, 1},
    {"device_mouse_y_to_gui", F_MouseToGUI<false>, 1},
    {"device_get_tilt_x", F_Zero, 0},
    {"Zorv_GetTiltX", F_Zero, 0},
    {"device_get_tilt_y", F_Zero, 0},
    {"Zorv_GetTiltY", F_Zero, 0},
    {"device_get_tilt_z", F_Zero, 0},
    {"Zorv_GetTiltZ", F_Zero, 0},
    {"device_is_keypad_open", F_Zero, 0},
    {"Zorv_IsKeypadOpen", F_Zero, 0},
    {"md5_string_utf8", F_DigestUtf8<Md5Text>, 1},
    {"md5_string_unicode", F_DigestUnicode<Md5Text>, 1},
    {"md5_file", F_DigestFile<Md5Text>, 1},
    {"sha1_string_utf8", F_DigestUtf8<Sha1Text>, 1},
    {"sha1_string_unicode", F_DigestUnicode<Sha1Text>, 1},
    {"sha1_file", F_DigestFile<Sha1Text>, 1},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"analytics_event", F_Nothing, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"winphone_tile_count", F_TileUnsupported, 1},
    {"winphone_tile_background_color", F_TileUnsupported, 1},
    {"winphone_tile_background_colour", F_TileUnsupported, 1},
    {"winphone_tile_wide_content", F_TileUnsupported, 2},
    {"winphone_tile_cycle_images", F_TileCycleImages, -1},
    {"extension_stubfunc_real", F_Zero, 0},
    {"extension_stubfunc_string", F_EmptyString, 0},
};

} // namespace

// Run before the game can call any of these built-ins, since the last step is what puts the
// table's names in place.
void Services_RegisterBuiltins()
{
    // Cleared before the cache is loaded; the other way round, the clear would throw away whatever
    // the load had queued.
    AchievementQueue_Clear();
    AchievementQueue_LoadCache();
    // Start-up state for achievement_available, set before that built-in is registered.
    Platform_SetAchievementsAvailable(false);
    Library_Register(kBuiltins);
}
