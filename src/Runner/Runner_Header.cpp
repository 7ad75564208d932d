/*
 * Decodes the body of the general header chunk into a GameHeader and publishes the result for the
 * rest of the runner. Parsing is separate from applying: DataFile_ParseHeader fills only the
 * caller's struct, and DataFile_ReadHeader copies a good result into the globals, g_DataFile, the
 * VM and the platform layer. Strings and the room order stay pointers into the image, so the image
 * must outlive the header. g_HeaderRead guards the room lookup and the constant flags until
 * DataFile_ForgetHeader clears it.
 */
#include "Runner/Runner_Header.h"

#include <cstring>

#include "Base/Console.h"
#include "Base/CommandLine.h"
#include "Code/Code_Constant.h"
#include "Runner/Runner_Form.h"
#include "Support/Support_Platform.h"
#include "VM/VM.h"

GameHeader g_GameHeader = {};
bool g_HeaderRead = false;

namespace {

constexpr char kDefaultConfigName[] = "Default";
constexpr uint32_t kRoomOrderTrailer = 40; // ten u32 after the room order

// Returns false in every case, so a caller can report and fail in one return statement.
bool TooShort(uint32_t length, uint32_t needed, const char* what)
{
    g_DebugConsole->Output("Data file is damaged: the header of %u bytes has no room for %s (%u bytes)\n", length, what,
                           needed);
    return false;
}

} // namespace

uint32_t DataFile_RoomOrderOffset(uint8_t version)
{
    if (version <= 7)
        return 36;
    if (version <= 9)
        return 100;
    switch (version) {
    case 10: return 104;
    case 11: return 112;
    case 12: return 120;
    case 13: return 124;
    default: return 128;
    }
}

bool DataFile_ParseHeader(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize,
                          GameHeader* out)
{
    *out = GameHeader{};
    out->majorVersion = 1;
    out->optionWord = ~0ull;
    out->configName = kDefaultConfigName;
    if (body == nullptr || length < 2)
        return TooShort(length, 2, "its version");
    out->quiet = body[0];
    const uint8_t v = body[1];
    out->dataVersion = v;

    // The room order's count follows the fixed fields of each version, so this one length check
    // covers every fixed read below. Version 13, for example, reads its last field at 120 to 123
    // and its count at 124, and needs 128 bytes.
    const uint32_t orderAt = DataFile_RoomOrderOffset(v);
    if (length < orderAt + 4)
        return TooShort(length, orderAt + 4, "the fields of its version");

    const char* config = nullptr;
    if (!DataFile_ReadString(image, imageSize, DataFile_U32(body + 8), &config, "header configuration name"))
        return false;
    if (config != nullptr)
        out->configName = config;
    out->lastInstanceId = DataFile_U32(body + 12);
    out->lastTileId = DataFile_U32(body + 16);
    out->gameId = DataFile_U32(body + 20);

    if (v >= 8) {
        if (!DataFile_ReadString(image, imageSize, DataFile_U32(body + 40), &out->gameName, "header game name"))
            return false;
        out->majorVersion = DataFile_U32(body + 44);
        out->hasWindowSize = true;
        out->windowWidth = DataFile_U32(body + 60);
        out->windowHeight = DataFile_U32(body + 64);
        out->flags = DataFile_U32(body + 68);
        // Clears the bit in the parsed copy only; the flags in the image keep it.
        if (g_CommandLine.inAWindow)
            out->flags &= ~static_cast<uint32_t>(kHeaderFlagFullscreen);
    }
    if (v >= 10 &&
        !DataFile_ReadString(image, imageSize, DataFile_U32(body + 100), &out->displayName, "header display name"))
        return false;
    if (v >= 11)
        out->value64 = DataFile_Join64(DataFile_U32(body + 104), DataFile_U32(body + 108));
    if (v >= 12)
        out->optionWord = DataFile_Join64(DataFile_U32(body + 112), DataFile_U32(body + 116));
    if (v >= 13)
        out->steamAppId = DataFile_I32(body + 120);

    const uint32_t count = DataFile_U32(body + orderAt);
    // Dividing the space left avoids the overflow that multiplying an unchecked count by 4 could
    // cause. The subtraction cannot wrap after the length check above. With version 14 and 200
    // bytes, room is (200 - 128 - 4) / 4 = 17.
    const uint32_t room = (length - orderAt - 4) / 4;
    if (count > room) {
        g_DebugConsole->Output("Data file is damaged: the header's room order of %u rooms does not fit in the "
                               "chunk (room for %u)\n",
                               count, room);
        return false;
    }
    out->roomOrderCount = count;
    out->roomOrder = body + orderAt + 4;

    const bool version2 = out->majorVersion > 1;
    if (v >= 14 && version2) {
        // With version 14 and 3 rooms the speed sits at 128 + 4 + 12 + 40 = 184, so the body needs
        // 188 bytes.
        const uint64_t speedAt = static_cast<uint64_t>(orderAt) + 4 + 4ull * count + kRoomOrderTrailer;
        if (speedAt + 4 > length)
            return TooShort(length, static_cast<uint32_t>(speedAt + 4), "the game speed");
        out->hasGameSpeed = true;
        std::memcpy(&out->gameSpeed, body + speedAt, sizeof(float));
    }
    return true;
}

bool DataFile_ReadHeader(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // Parsing into a local leaves the previous header and all applied settings untouched when the
    // new one is damaged.
    GameHeader header;
    if (!DataFile_ParseHeader(body, length, image, imageSize, &header))
        return false;
    g_GameHeader = header;
    g_HeaderRead = true;
    VM_SetObjectModelFlag((header.flags & kHeaderFlagObjectModel) != 0);
    g_DataFile.header = body;
    g_DataFile.headerLength = length;
    g_DataFile.dataVersion = header.dataVersion;
    g_DataFile.newFormat = header.dataVersion > 14;
    g_Version2Runtime = header.majorVersion > 1;
    if (header.gameName != nullptr)
        Platform_SetGameName(header.gameName);
    Platform_SetRoamingSaveArea((header.flags & kHeaderFlagRoamingSave) != 0);
    return true;
}

int32_t DataFile_GetRoomOrder(uint32_t n)
{
    if (!g_HeaderRead || n >= g_GameHeader.roomOrderCount)
        return -1;
    return DataFile_I32(g_GameHeader.roomOrder + 4ull * n);
}

BuiltinConstantFlags Constant_GameFlags()
{
    BuiltinConstantFlags flags{};
    flags.version2 = g_HeaderRead && g_GameHeader.majorVersion > 1;
    flags.steam = g_CommandLine.steam || (g_HeaderRead && (g_GameHeader.flags & kHeaderFlagSteam) != 0);
    return flags;
}

void DataFile_ForgetHeader()
{
    // Also drops the pointers into the image. The major version becomes 0 here, not the parser's
    // default of 1.
    g_GameHeader = GameHeader{};
    g_HeaderRead = false;
    VM_SetObjectModelFlag(false);
}
