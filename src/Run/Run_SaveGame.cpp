// Saved games: the stream's container, the load queue and the save and load operations.
//
// Run state (s32 unless said): version 852, game_id, room, pending room change,
// transition_kind, score, show_score, score-display-set flag, string caption_score, lives,
// show_lives, string caption_lives, f64 health, show_health, string caption_health,
// cursor_sprite, step counter, draw events enabled.
// Rooms: s32 live-room count R, last instance id, last tile id; per slot s32 present and the
// room record (CRoom::Serialise).
// Virtual keys: s32 version 852, s32 count 128, 128 records of two s16 and ten s32 (IO_VirtualKeys).
//
// A load is applied in two phases. The check reads every section into scratch state (the rooms
// are built complete but registered nowhere, the globals and cameras are read and thrown away)
// and refuses the stream at the first fault. Only a stream that passed is applied: the old
// rooms and instances go, the staged rooms take their places, and the globals and cameras are
// read again from the positions the check noted.

#include "Run/Run_SaveGame.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/RValue.h"
#include "Code/RValue_Compare.h"
#include "Collision/Collision_Tree.h"
#include "IO/IO_VirtualKeys.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Instance/Instance_DepthChanges.h"
#include "Variable/Variable_Score.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_SaveStream.h"
#include "Support/Support_ScriptFile.h"
#include "Support/Support_Stream.h"

namespace {

// The load queue: the stream to load at the next step, and whether it is the queue's own (read
// by game_load from a file; freed after its load).
CByteStream* s_queued = nullptr;
bool s_queuedOwned = false;

constexpr int32_t kCameraSlotLimit = 1 << 20;

struct RunState
{
    int32_t gameId = 0;
    int32_t room = -1;
    int32_t roomChange = -1;
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = false;
    bool showScoreSet = false;
    char* captions[3] = {};
    int32_t lives = 0;
    bool showLives = false;
    double health = 0.0;
    bool showHealth = false;
    int32_t cursorSprite = -1;
    int32_t steps = 0;
    bool drawEnabled = true;

    RunState() = default;
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;
    ~RunState()
    {
        for (char* caption : captions)
            MM_FREE(caption);
    }
};

const char* CaptionText(const StringRecord* record) { return record != nullptr ? record->text : nullptr; }

void ReplaceCaption(StringRecord** caption, const char* text)
{
    if (*caption != nullptr)
        ErrorTextRecord_Release(*caption);
    *caption = ErrorTextRecord_New(text != nullptr ? text : "");
}

void ReadRunState(CSaveReader& reader, RunState* state)
{
    state->gameId = reader.S32();
    state->room = reader.S32();
    state->roomChange = reader.S32();
    state->transitionKind = reader.S32();
    state->score = reader.S32();
    state->showScore = reader.Bool();
    state->showScoreSet = reader.Bool();
    state->captions[0] = reader.String();
    state->lives = reader.S32();
    state->showLives = reader.Bool();
    state->captions[1] = reader.String();
    state->health = reader.F64();
    state->showHealth = reader.Bool();
    state->captions[2] = reader.String();
    state->cursorSprite = reader.S32();
    state->steps = reader.S32();
    state->drawEnabled = reader.Bool();
}

void ApplyRunState(const RunState& state)
{
    g_GameHeader.gameId = static_cast<uint32_t>(state.gameId);
    g_CurrentRoomIndex = state.room;
    g_RoomChangeCode = state.roomChange;
    g_TransitionKind = state.transitionKind;
    g_Score = state.score;
    g_ShowScore = state.showScore;
    g_ShowScoreSet = state.showScoreSet;
    ReplaceCaption(&g_ScoreCaption, state.captions[0]);
    g_Lives = state.lives;
    g_ShowLives = state.showLives;
    ReplaceCaption(&g_LivesCaption, state.captions[1]);
    g_Health = state.health;
    g_ShowHealth = state.showHealth;
    ReplaceCaption(&g_HealthCaption, state.captions[2]);
    g_CursorSprite = state.cursorSprite;
    Run_SetStepCounter(static_cast<uint32_t>(state.steps));
    g_DrawEnabled = state.drawEnabled;
}

// The global variables section, read and thrown away: the count must be the game's own.
bool CheckGlobals(CSaveReader& reader, const char** fault)
{
    const int32_t count = reader.Count(4);
    if (!reader.Ok())
        return false;
    if (count != Variable_GetGlobalCount()) {
        *fault = "Save game format has changed";
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        RValue cell = RValue_MakeUndefined();
        const bool read = RValue_ReadFromBuffer(&cell, reader.Stream());
        RValue_Free(&cell);
        if (!read) {
            reader.Fail();
            return false;
        }
    }
    const int32_t flags = reader.Count(4);
    if (flags > 0)
        reader.Skip(static_cast<int64_t>(flags) * 4);
    return reader.Ok();
}

// The camera section, read into scratch cameras that are thrown away.
bool CheckCameras(CSaveReader& reader)
{
    const int32_t capacity = reader.Count(4);
    for (int32_t slot = 0; slot < capacity && reader.Ok(); ++slot) {
        const int32_t present = reader.S32();
        if (present == 0)
            continue;
        if (present != 1 || !reader.Ok()) {
            reader.Fail();
            break;
        }
        CCamera camera;
        if (!camera.ReadFromBuffer(reader.Stream()) || camera.m_id < -1 || camera.m_id >= kCameraSlotLimit)
            reader.Fail();
        camera.Release();
    }
    return reader.Ok();
}

void DiscardRoom(CRoom* room)
{
    if (room == nullptr)
        return;
    room->DeleteActiveInstances();
    room->DeleteDeactivatedInstances();
    room->Clear();
    delete room;
}

// The loaded current room takes the place of a resumed one, without any event.
void RegisterCurrentRoom(CRoom* room)
{
    for (CInstance* instance = room->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
        if (instance->m_object == nullptr && (instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0) {
            if (CObjectDef* object = instance->GetObjectDef())
                object->AddInstance(instance);
        }
        if (Instance_Lookup(instance->m_id) == nullptr)
            Instance_AddToIdHash(instance->m_id, instance);
        CollisionTree_AddInstance(instance);
    }
    for (CInstance* instance = room->m_deactivated.head; instance != nullptr; instance = instance->m_roomNext) {
        if (Instance_Lookup(instance->m_id) == nullptr)
            Instance_AddToIdHash(instance->m_id, instance);
    }
    Room_SetUpAllElements(room);
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next) {
        if (layer->HasBeginScript() || layer->HasEndScript()) {
            Layers_EnsureScriptInstance();
            break;
        }
    }
    CollisionTree_Rebuild(false);
    // Instances saved while flagged destroyed go at the next removal pass.
    int32_t destroyed = 0;
    for (InstanceList* list : {&room->m_active, &room->m_deactivated}) {
        for (CInstance* instance = list->head; instance != nullptr; instance = instance->m_roomNext)
            destroyed += instance->IsDestroyed() ? 1 : 0;
    }
    g_InstancesDestroyedCount = destroyed;
}

// The pending room change the frame acts on after the step: none, a room of the game, or one
// of the codes of game end, restart and quit. Anything else would send the game to no room.
bool RoomChangeIsSound(int32_t code)
{
    return code == kRoomChangeNone || code == kRoomChangeGameEnd || code == kRoomChangeRestart ||
           code == kRoomChangeQuit || Room_Exists(code);
}

void ReportRefused(const char* why)
{
    g_DebugConsole->Output("Game load failed: %s; the game goes on unchanged\n", why);
}

// Checks the whole stream from its position and, when it is sound, applies it.
bool LoadStream(CByteStream* stream)
{
    CSaveReader reader(stream);
    const int32_t version = reader.S32();
    if (!reader.Ok() || version != kSaveGameVersion) {
        char text[96];
        std::snprintf(text, sizeof text, "not a saved game of this format (version %d, %d expected)", version,
                      kSaveGameVersion);
        ReportRefused(text);
        return false;
    }
    RunState state;
    ReadRunState(reader, &state);
    if (!reader.Ok()) {
        ReportRefused("the saved game is cut short or damaged (run state)");
        return false;
    }
    if (!RoomChangeIsSound(state.roomChange)) {
        ReportRefused("the saved game is damaged (its pending room change names no room)");
        return false;
    }

    const int32_t globalsAt = stream->GetPosition();
    const char* fault = nullptr;
    if (!CheckGlobals(reader, &fault)) {
        ReportRefused(fault != nullptr ? fault : "the saved game is cut short or damaged (global variables)");
        return false;
    }
    const int32_t camerasAt = stream->GetPosition();
    if (!CheckCameras(reader)) {
        ReportRefused("the saved game is cut short or damaged (cameras)");
        return false;
    }

    const int32_t roomCount = reader.Count(4);
    const int32_t lastInstanceId = reader.S32();
    const int32_t lastTileId = reader.S32();
    std::vector<CRoom*> rooms;
    if (reader.Ok())
        rooms.assign(static_cast<size_t>(roomCount), nullptr);
    {
        // Rooms are read as no room's current one: nothing of them is set up or registered yet.
        CRoom* current = g_CurrentRoom;
        g_CurrentRoom = nullptr;
        for (int32_t i = 0; i < roomCount && reader.Ok(); ++i) {
            const int32_t present = reader.S32();
            if (present == 0 || !reader.Ok())
                continue;
            if (present != 1) {
                reader.Fail();
                break;
            }
            auto* room = new CRoom();
            rooms[static_cast<size_t>(i)] = room;
            if (!room->Deserialise(reader, false))
                reader.Fail();
        }
        g_CurrentRoom = current;
    }
    VirtualKey virtualKeys[kVirtualKeyCount];
    if (reader.Ok())
        IO_ReadInputState(reader, virtualKeys);
    // The game goes on in the saved current room: it must be one of the rooms read.
    const bool roomFound = state.room >= 0 && state.room < roomCount &&
                           rooms[static_cast<size_t>(state.room)] != nullptr;
    if (!reader.Ok() || !roomFound) {
        for (CRoom* room : rooms)
            DiscardRoom(room);
        ReportRefused(reader.Ok() ? "the saved game is damaged (its current room is not among its rooms)"
                                  : "the saved game is cut short or damaged (rooms)");
        return false;
    }
    const int32_t end = stream->GetPosition();

    // ---- Apply: from here on nothing can be refused. ----
    ApplyRunState(state);
    stream->Seek(globalsAt, 0);
    Variable_ReadGlobals(stream);

    g_ObjectChangeList.Clear();
    g_ActivationList.Clear();
    PtrList_Clear(&g_DepthChangeList);
    Run_ReplaceLiveRooms(rooms.data(), roomCount);
    for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
        if (CObjectDef* object = Object_GetByIndex(i))
            object->EmptyInstanceLists();
    }
    CollisionTree_Reset();

    stream->Seek(camerasAt, 0);
    g_CameraManager.ReadFromBuffer(stream);

    Room_SetLastInstanceId(lastInstanceId);
    Room_SetLastTileId(lastTileId);
    CRoom* current = Run_GetLiveRoom(state.room);
    Run_SetCurrentRoom(current);
    if (current != nullptr)
        RegisterCurrentRoom(current);
    for (int32_t i = 0; i < roomCount; ++i)
        g_CameraManager.AdoptRoomCameras(Run_GetLiveRoom(i));
    if (current != nullptr && g_Version2Runtime)
        g_CameraManager.RoomStart();
    g_CameraManager.RefreshViewTable();
    g_ActiveListChanged = true;
    g_DeactivatedListChanged = true;
    IO_ReplaceVirtualKeys(virtualKeys);
    Room_UpdateDisplaySize();
    stream->Seek(end, 0);
    return true;
}

} // namespace

// ---- Saving -------------------------------------------------------------------------------------

// Saved and loaded games of a version-2 game that does not ask for quiet output are part of
// the debugger's message log.
static void PostGameFlowMessage(const char* text)
{
    if (g_Version2Runtime && g_GameHeader.quiet == 0)
        Game_PostDebuggerMessage(text, 2);
}

void GameSave_WriteRunState(CByteStream* stream)
{
    Save_WriteS32(stream, kSaveGameVersion);
    Save_WriteS32(stream, static_cast<int32_t>(g_GameHeader.gameId));
    Save_WriteS32(stream, g_CurrentRoomIndex);
    Save_WriteS32(stream, g_RoomChangeCode);
    Save_WriteS32(stream, g_TransitionKind);
    Save_WriteS32(stream, g_Score);
    Save_WriteBool(stream, g_ShowScore);
    Save_WriteBool(stream, g_ShowScoreSet);
    Save_WriteString(stream, CaptionText(g_ScoreCaption));
    Save_WriteS32(stream, g_Lives);
    Save_WriteBool(stream, g_ShowLives);
    Save_WriteString(stream, CaptionText(g_LivesCaption));
    Save_WriteF64(stream, g_Health);
    Save_WriteBool(stream, g_ShowHealth);
    Save_WriteString(stream, CaptionText(g_HealthCaption));
    Save_WriteS32(stream, g_CursorSprite);
    Save_WriteS32(stream, static_cast<int32_t>(Run_GetStepCounter()));
    Save_WriteBool(stream, g_DrawEnabled);
}

void GameSave_WriteRooms(CByteStream* stream)
{
    const int32_t count = Run_GetLiveRoomCount();
    Save_WriteS32(stream, count);
    Save_WriteS32(stream, Room_GetLastInstanceId());
    Save_WriteS32(stream, Room_GetLastTileId());
    for (int32_t i = 0; i < count; ++i) {
        CRoom* room = Run_GetLiveRoom(i);
        Save_WriteBool(stream, room != nullptr);
        if (room != nullptr)
            room->Serialise(stream);
    }
}

void GameSave_ToStream(CByteStream* stream)
{
    if (stream == nullptr)
        return;
    GameSave_WriteRunState(stream);
    Variable_WriteGlobals(stream);
    g_CameraManager.WriteToBuffer(stream);
    GameSave_WriteRooms(stream);
    IO_SaveInputState(stream);
    PostGameFlowMessage("Save game");
}

bool GameSave_ToFile(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        g_DebugConsole->Output("WARNING: Game save failed, no file name\n");
        return false;
    }
    CByteStream stream(131072);
    GameSave_ToStream(&stream);
    if (!ScriptFile_SaveWhole(name, stream.GetBuffer(), static_cast<size_t>(stream.GetPosition()))) {
        g_DebugConsole->Output("WARNING: Game save failed, %s could not be written\n", name);
        return false;
    }
    return true;
}

// ---- Loading ------------------------------------------------------------------------------------

bool GameLoad_FromFile(const char* name)
{
    if (name == nullptr) {
        g_DebugConsole->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    if (s_queued != nullptr && s_queuedOwned) {
        g_DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    size_t size = 0;
    char* bytes = ScriptFile_LoadWhole(name, &size);
    if (bytes == nullptr) {
        g_DebugConsole->Output("WARNING: Game load failed, %s not found\n", name);
        return false;
    }
    if (size > static_cast<size_t>(INT32_MAX)) {
        MM_FREE(bytes);
        g_DebugConsole->Output("WARNING: Game load failed, %s is too large to be a saved game\n", name);
        return false;
    }
    auto* stream = new CByteStream(static_cast<int64_t>(size));
    if (size > 0)
        std::memcpy(stream->GetBuffer(), bytes, size);
    MM_FREE(bytes);
    s_queued = stream;
    s_queuedOwned = true;
    PostGameFlowMessage("Load game");
    return true;
}

bool GameLoad_QueueStream(CByteStream* stream)
{
    if (s_queued != nullptr && s_queuedOwned) {
        g_DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (stream == nullptr)
        return false;
    s_queued = stream;
    s_queuedOwned = false;
    PostGameFlowMessage("Load game");
    return true;
}

bool GameLoad_Perform()
{
    if (s_queued == nullptr)
        return false;
    CByteStream* stream = s_queued;
    const bool owned = s_queuedOwned;
    s_queued = nullptr;
    s_queuedOwned = false;
    if (stream->GetPosition() != 0)
        stream->Seek(0, 0);
    const bool loaded = LoadStream(stream);
    if (owned)
        delete stream;
    return loaded;
}

void GameLoad_Reset()
{
    if (s_queued != nullptr && s_queuedOwned)
        delete s_queued;
    s_queued = nullptr;
    s_queuedOwned = false;
}

bool GameLoad_Pending() { return s_queued != nullptr; }
