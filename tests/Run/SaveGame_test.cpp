// Saved games through the frame driver: game_save writes the running game, game_load brings it
// back at the start of the next step; damaged files are refused with the game left as it was;
// the file is replaced atomically.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Variable.h"
#include "Code/Object.h"
#include "Code/RValue.h"
#include "Function/BuiltinCall.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Run/Run_SaveGame.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Variable/Variable_Score.h"
#include "Support/Support_Stream.h"
#include "support/FileAreas.h"
#include "support/GameDriver.h"

namespace {

using builtin_call::Call;
using builtin_call::CallReal;
using builtin_call::Real;
using builtin_call::Str;

constexpr int32_t kObjA = 0;
constexpr int32_t kObjP = 1;
constexpr int32_t kCreateCode = 2;
constexpr int32_t kStepCode = 20;

TestRoomInstance Placed(int32_t id, int32_t object, int32_t x)
{
    return TestRoomInstance{.x = x, .y = 8, .object = object, .id = id};
}

TestLayer InstanceLayer(int32_t id, std::vector<int32_t> instances)
{
    TestLayer layer;
    layer.name = "Instances";
    layer.id = id;
    layer.kind = 2;
    layer.instances = std::move(instances);
    return layer;
}

// Objects: 0 obj_a (create 2, step 20), 1 obj_p (persistent). Rooms in play order: 0 rm_a with
// three instances, a tilemap and a background layer; 1 rm_b (persistent) with one instance;
// 2 rm_c empty.
TestGame SaveTestGame()
{
    TestGame game;
    TestObject a;
    a.name = "obj_a";
    a.events = {{EVENT_CREATE, 0, kCreateCode}, {EVENT_STEP, 0, kStepCode}};
    TestObject p;
    p.name = "obj_p";
    p.persistent = 1;
    game.objects = {a, p};

    TestRoom roomA;
    roomA.name = "rm_a";
    roomA.instances = {Placed(100001, kObjA, 10), Placed(100002, kObjA, 20), Placed(100003, kObjP, 30)};
    TestLayer tiles{.name = "Tiles", .id = 11, .kind = 4, .depth = 100};
    tiles.tileset = 0;
    tiles.width = 3;
    tiles.height = 2;
    tiles.cells = {1, 2, 3, 4, 5, 6};
    TestLayer background{.name = "Back", .id = 12, .kind = 1, .depth = 200};
    background.sprite = 0;
    roomA.format = 2;
    roomA.layers = {InstanceLayer(10, {100001, 100002, 100003}), tiles, background};

    TestRoom roomB;
    roomB.name = "rm_b";
    roomB.persistent = 1;
    roomB.instances = {Placed(100010, kObjA, 5)};
    roomB.format = 2;
    roomB.layers = {InstanceLayer(20, {100010})};

    TestRoom roomC;
    roomC.name = "rm_c";
    game.rooms = {roomA, roomB, roomC};
    game.roomOrder = {0, 1, 2};
    game.lastInstanceId = 100100;
    return game;
}

// What a test compares of the running game.
struct InstanceState
{
    int32_t id, object;
    float x, y;
    int32_t alarm0, layer;
    uint32_t flags;
    bool operator==(const InstanceState&) const = default;
};

std::vector<InstanceState> RoomInstances(const CRoom* room)
{
    std::vector<InstanceState> list;
    if (room == nullptr)
        return list;
    for (const InstanceList* instances : {&room->m_active, &room->m_deactivated}) {
        for (CInstance* i = instances->head; i != nullptr; i = i->m_roomNext)
            list.push_back({i->m_id, i->m_objectIndex, i->m_x, i->m_y, i->GetAlarm(0), i->m_layerId,
                            i->m_instanceFlags & (INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_ON_LAYER)});
    }
    return list;
}

// As instance_deactivate_object: flagged now, moved to the deactivated list with the step's
// activation changes.
void Deactivate(CInstance* instance)
{
    instance->SetDeactivated(true);
    g_ActivationList.Add(instance);
}

RValue* GlobalSlot(int32_t index) { return g_GlobalVariables->SlotAt(index); }

// The game's stream as the save writes it now.
std::string CurrentStream()
{
    CByteStream stream(1024);
    GameSave_ToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.GetBuffer()), static_cast<size_t>(stream.GetPosition()));
}

int32_t ObjectInstanceCount(int32_t object)
{
    const CObjectDef* def = Object_GetByIndex(object);
    return def != nullptr ? def->m_ownInstances.count : -1;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

class SaveGameTest : public testing::Test
{
protected:
    void StartGame()
    {
        m_driver.DeclareGlobalSlots(2);
        ASSERT_TRUE(m_driver.Start(GameDriver_BuildFile(SaveTestGame()))) << m_driver.Console();
        ASSERT_TRUE(g_Version2Runtime);
        ASSERT_EQ(g_CurrentRoomIndex, 0);
    }
    void Goto(int32_t room)
    {
        Room_Goto(room);
        ASSERT_TRUE(Run_ActOnRoomChange());
        ASSERT_EQ(g_CurrentRoomIndex, room);
    }
    static void Save(const char* name)
    {
        RValue result = Call("game_save", {Str(name)});
        RValue_Free(&result);
    }
    static void Load(const char* name)
    {
        RValue result = Call("game_load", {Str(name)});
        RValue_Free(&result);
    }
    std::string SavedBytes(const char* name) const { return m_areas.Read(std::string("saves/Test Game/") + name); }

    TestFileAreas m_areas;
    CGameDriver m_driver;
};

// ---- Round trips ----------------------------------------------------------------------------------

TEST_F(SaveGameTest, LoadInTheSameRoomBringsBackInstancesGlobalsRunStateLayersAndCameras)
{
    StartGame();
    RValue_Free(GlobalSlot(0));
    *GlobalSlot(0) = RValue_MakeReal(7.5);
    RValue_Free(GlobalSlot(1));
    RValue_InitString(GlobalSlot(1), "hello");
    g_Score = 42;
    g_Lives = 3;
    g_Health = 55.5;
    g_DrawEnabled = false;
    CInstance* first = m_driver.Find(100001);
    ASSERT_NE(first, nullptr);
    first->SetPosition(111.0f, 8.0f);
    first->SetAlarm(0, 9);
    Deactivate(m_driver.Find(100002));
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->m_viewX = 64.0f;
    const int32_t cameraId = camera->GetId();
    g_CurrentRoom->m_views[0].cameraId = cameraId;
    m_driver.Step(3);
    ASSERT_EQ(Instance_FindById(100002), nullptr); // deactivated
    const uint32_t steps = Run_GetStepCounter();
    const int32_t lastId = Room_GetLastInstanceId();
    const auto before = RoomInstances(g_CurrentRoom);
    Save("slot.sav");
    ASSERT_NE(SavedBytes("slot.sav"), "<missing>");

    // Change everything the save holds.
    *GlobalSlot(0) = RValue_MakeReal(1.0);
    g_Score = 0;
    g_Lives = 9;
    g_DrawEnabled = true;
    first->SetPosition(0.0f, 0.0f);
    CInstance* added = g_CurrentRoom->CreateInstanceAtDepth(1.0f, 1.0f, 0, kObjA);
    const int32_t addedId = added->m_id;
    g_CameraManager.DestroyCamera(cameraId);
    m_driver.Step(2);
    ASSERT_NE(Run_GetStepCounter(), steps);

    Load("slot.sav");
    // Nothing changes inside the call.
    EXPECT_EQ(g_Score, 0);
    EXPECT_TRUE(GameLoad_Pending());
    ASSERT_TRUE(GameLoad_Perform()) << m_driver.Console();
    EXPECT_FALSE(GameLoad_Pending());

    EXPECT_EQ(RoomInstances(g_CurrentRoom), before);
    EXPECT_EQ(m_driver.Find(addedId), nullptr);
    EXPECT_EQ(Instance_Lookup(addedId), nullptr);
    ASSERT_NE(m_driver.Find(100001), nullptr);
    EXPECT_EQ(m_driver.Find(100001)->m_x, 111.0f);
    EXPECT_EQ(m_driver.Find(100002), nullptr);
    ASSERT_NE(Instance_Lookup(100002), nullptr);
    EXPECT_TRUE(Instance_Lookup(100002)->m_instanceFlags & kInstanceInDeactivatedList);
    // obj_a's list holds the one live instance, obj_p's its one.
    EXPECT_EQ(ObjectInstanceCount(kObjA), 1);
    EXPECT_EQ(ObjectInstanceCount(kObjP), 1);
    EXPECT_EQ(GlobalSlot(0)->Kind(), VALUE_REAL);
    EXPECT_EQ(GlobalSlot(0)->real, 7.5);
    ASSERT_EQ(GlobalSlot(1)->Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(GlobalSlot(1)), "hello");
    EXPECT_EQ(g_Score, 42);
    EXPECT_EQ(g_Lives, 3);
    EXPECT_EQ(g_Health, 55.5);
    EXPECT_FALSE(g_DrawEnabled);
    EXPECT_EQ(Run_GetStepCounter(), steps);
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    EXPECT_EQ(g_CurrentRoom, Run_GetLiveRoom(0));
    // The camera is back under its id and the view still names it.
    CCamera* restored = g_CameraManager.FindCamera(cameraId);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->m_viewX, 64.0f);
    EXPECT_EQ(g_CurrentRoom->m_views[0].cameraId, cameraId);
    // Layers: the tilemap's cells and the background element came back.
    CLayer* tileLayer = Room_FindLayerById(g_CurrentRoom, 11);
    ASSERT_NE(tileLayer, nullptr);
    ASSERT_NE(tileLayer->first, nullptr);
    ASSERT_EQ(tileLayer->first->type, LAYER_ELEMENT_TILEMAP);
    const auto* tilemap = static_cast<const CLayerTilemapElement*>(tileLayer->first);
    ASSERT_EQ(tilemap->width, 3);
    ASSERT_EQ(tilemap->height, 2);
    EXPECT_EQ(std::vector<uint32_t>(tilemap->cells, tilemap->cells + 6), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    CLayer* backLayer = Room_FindLayerById(g_CurrentRoom, 12);
    ASSERT_NE(backLayer, nullptr);
    ASSERT_NE(backLayer->first, nullptr);
    EXPECT_EQ(backLayer->first->type, LAYER_ELEMENT_BACKGROUND);
    // The instances are on their layer's element list again.
    CLayer* instanceLayer = Room_FindLayerById(g_CurrentRoom, 10);
    ASSERT_NE(instanceLayer, nullptr);
    int32_t onLayer = 0;
    for (CLayerElement* e = instanceLayer->first; e != nullptr; e = e->next)
        onLayer += e->type == LAYER_ELEMENT_INSTANCE && static_cast<CLayerInstanceElement*>(e)->instance != nullptr;
    EXPECT_EQ(onLayer, 3);
    // New instances take ids after the saved last id.
    EXPECT_EQ(Room_GetLastInstanceId(), lastId);
    CInstance* next = g_CurrentRoom->CreateInstanceAtDepth(0.0f, 0.0f, 0, kObjA);
    EXPECT_EQ(next->m_id, lastId + 1);

    // The game runs on from the loaded state.
    m_driver.ClearTrace();
    ASSERT_TRUE(m_driver.Step());
    EXPECT_EQ(m_driver.Find(100001)->m_x, 111.0f);
}

TEST_F(SaveGameTest, TheLoadHappensAtTheStartOfTheNextStep)
{
    StartGame();
    g_Score = 5;
    Save("slot.sav");
    g_Score = 6;
    int32_t stepCalls = 0;
    std::vector<int32_t> seen;
    m_driver.On(kStepCode, [&](CInstance*, CInstance*) {
        seen.push_back(g_Score);
        if (++stepCalls == 1) {
            Load("slot.sav");
            Load("slot.sav"); // a second load while one is queued is ignored
            g_Score = 7;
        }
    });
    m_driver.Step();
    // The code after game_load in the same step still sees the old game.
    EXPECT_EQ(seen, (std::vector<int32_t>{6, 7}));
    EXPECT_NE(m_driver.Console().find("WARNING: Load game being ignored due to load game already queued"),
              std::string::npos);
    m_driver.Step();
    // The next step's events see the loaded score (the pass runs after the load).
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], 5);
    EXPECT_FALSE(GameLoad_Pending());
}

TEST_F(SaveGameTest, ASavedPendingRoomChangeIsActedOnAfterTheLoadingStep)
{
    StartGame();
    Room_Goto(2);
    Save("slot.sav");
    g_RoomChangeCode = kRoomChangeNone;
    m_driver.Step();
    ASSERT_EQ(g_CurrentRoomIndex, 0);
    Load("slot.sav");
    m_driver.Step();
    EXPECT_EQ(g_CurrentRoomIndex, 2);
    EXPECT_EQ(g_RoomChangeCode, kRoomChangeNone);
}

TEST_F(SaveGameTest, LoadFromAnotherRoomRestoresTheSavedRoomAndTheKeptPersistentRoom)
{
    StartGame();
    Goto(1);
    m_driver.Find(100010)->SetPosition(99.0f, 8.0f);
    Goto(0);
    ASSERT_NE(Run_GetLiveRoom(1), nullptr); // rm_b is persistent
    // The persistent instance travelled with the game: rm_a was built again around it.
    const auto before = RoomInstances(g_CurrentRoom);
    ASSERT_EQ(before.size(), 3u);
    Save("slot.sav");

    Goto(2);
    ASSERT_EQ(m_driver.Instances().size(), 1u); // obj_p came along
    Load("slot.sav");
    ASSERT_TRUE(GameLoad_Perform()) << m_driver.Console();
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    EXPECT_EQ(RoomInstances(g_CurrentRoom), before);
    EXPECT_EQ(Run_GetLiveRoom(2), nullptr);
    // The kept room is back, its instances outside the id hash until it runs again.
    CRoom* kept = Run_GetLiveRoom(1);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->m_active.count, 1);
    EXPECT_EQ(kept->m_active.head->m_x, 99.0f);
    EXPECT_EQ(Instance_Lookup(100010), nullptr);
    // One obj_p in the whole game.
    EXPECT_EQ(ObjectInstanceCount(kObjP), 1);

    // Entering the kept room resumes it: no create event, the moved instance as saved.
    m_driver.ClearTrace();
    Goto(1);
    for (const CGameDriver::Call& call : m_driver.Trace())
        EXPECT_NE(call.code, kCreateCode) << call.self;
    ASSERT_NE(m_driver.Find(100010), nullptr);
    EXPECT_EQ(m_driver.Find(100010)->m_x, 99.0f);
    EXPECT_EQ(m_driver.Find(100003)->m_objectIndex, kObjP);
}

TEST_F(SaveGameTest, SavingTwiceAndSavingALoadedGameGiveTheSameBytes)
{
    StartGame();
    Deactivate(m_driver.Find(100002));
    m_driver.Step(2);
    Save("a.sav");
    Save("b.sav");
    const std::string a = SavedBytes("a.sav");
    ASSERT_NE(a, "<missing>");
    EXPECT_EQ(a, SavedBytes("b.sav"));
    // The stream starts with the format version.
    int32_t version = 0;
    std::memcpy(&version, a.data(), 4);
    EXPECT_EQ(version, 852);

    m_driver.Find(100001)->SetPosition(3.0f, 3.0f);
    Load("a.sav");
    ASSERT_TRUE(GameLoad_Perform()) << m_driver.Console();
    Save("c.sav");
    EXPECT_EQ(SavedBytes("c.sav"), a);
}

// ---- Buffers ----------------------------------------------------------------------------------------

// Calls a built-in that sets no result.
void Do(const char* name, std::vector<RValue> args)
{
    RValue result = Call(name, std::move(args));
    RValue_Free(&result);
}

TEST_F(SaveGameTest, GameSaveBufferThenGameLoadBufferRestoresTheGame)
{
    StartGame();
    g_Score = 11;
    m_driver.Find(100001)->SetPosition(44.0f, 8.0f);
    const std::string expected = CurrentStream();
    const int32_t buffer = static_cast<int32_t>(CallReal("buffer_create", {Real(16), Real(1), Real(1)}));
    ASSERT_GE(buffer, 0);
    CallReal("buffer_write", {Real(buffer), Real(1), Real(0xAB)}); // the stream goes at the position
    Do("game_save_buffer", {Real(buffer)});
    IBuffer* b = Buffer_GetByIndex(buffer);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_position, 1 + static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_data) + 1, expected.size()), expected);

    // A buffer holding the stream from its start, loaded at the next step.
    const int32_t copy = static_cast<int32_t>(CallReal("buffer_create", {Real(0), Real(1), Real(1)}));
    Do("game_save_buffer", {Real(copy)});
    g_Score = 0;
    m_driver.Find(100001)->SetPosition(0.0f, 0.0f);
    Do("game_load_buffer", {Real(copy)});
    EXPECT_EQ(g_Score, 0) << "nothing changes inside the call";
    EXPECT_TRUE(GameLoad_Pending());
    // The bytes were taken at the call: deleting the buffer before the step is safe.
    Do("buffer_delete", {Real(copy)});
    ASSERT_TRUE(GameLoad_Perform()) << m_driver.Console();
    EXPECT_EQ(g_Score, 11);
    EXPECT_EQ(m_driver.Find(100001)->m_x, 44.0f);
    EXPECT_EQ(CurrentStream(), expected);

    // Bad indices: nothing saved, nothing queued, a warning for the load.
    testing::internal::CaptureStdout();
    Do("game_save_buffer", {Real(77)});
    Do("game_load_buffer", {Real(77)});
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(GameLoad_Pending());
    EXPECT_NE(output.find("WARNING: No buffer available for 77"), std::string::npos) << output;
    // A fixed buffer too small for the stream is cut short, and its load is refused whole.
    const int32_t small = static_cast<int32_t>(CallReal("buffer_create", {Real(40), Real(0), Real(1)}));
    Do("game_save_buffer", {Real(small)});
    EXPECT_EQ(Buffer_GetByIndex(small)->m_position, 40);
    g_Score = 3;
    Do("game_load_buffer", {Real(small)});
    EXPECT_FALSE(GameLoad_Perform());
    EXPECT_EQ(g_Score, 3);
    m_driver.Step();
    EXPECT_EQ(m_driver.Find(100001)->m_x, 44.0f);
}

// ---- Cameras ----------------------------------------------------------------------------------------

TEST_F(SaveGameTest, CamerasReadFromASaveGoWhenTheirRoomEndsUnlessTheRoomIsPersistent)
{
    StartGame();
    // rm_a (not persistent): a view camera of the room.
    CCamera* camera = g_CameraManager.CloneCamera(g_DefaultCameraId >= 0 ? g_DefaultCameraId : -1);
    if (camera == nullptr)
        camera = g_CameraManager.CreateCamera();
    camera->m_madeForRoom = true;
    const int32_t roomCamera = camera->GetId();
    g_CurrentRoom->m_views[0].cameraId = roomCamera;
    Save("a.sav");
    Load("a.sav");
    ASSERT_TRUE(GameLoad_Perform()) << m_driver.Console();
    ASSERT_NE(g_CameraManager.FindCamera(roomCamera), nullptr);
    Goto(2);
    EXPECT_EQ(g_CameraManager.FindCamera(roomCamera), nullptr);

    // rm_b (persistent): its view camera stays with the room across the switch.
    Goto(1);
    CCamera* kept = g_CameraManager.CreateCamera();
    kept->m_madeForRoom = true;
    const int32_t keptCamera = kept->GetId();
    g_CurrentRoom->m_views[0].cameraId = keptCamera;
    Save("b.sav");
    Load("b.sav");
    ASSERT_TRUE(GameLoad_Perform()) << m_driver.Console();
    ASSERT_EQ(g_CurrentRoomIndex, 1);
    Goto(2);
    EXPECT_NE(g_CameraManager.FindCamera(keptCamera), nullptr);
}

// ---- Refusals ---------------------------------------------------------------------------------------

class SaveGameRefusal : public SaveGameTest
{
protected:
    void SetUp() override
    {
        StartGame();
        RValue_Free(GlobalSlot(0));
        *GlobalSlot(0) = RValue_MakeReal(3.0);
        m_driver.Step();
        Save("good.sav");
        m_good = SavedBytes("good.sav");
        ASSERT_GT(m_good.size(), 64u);
        // The running game moves on from what was saved.
        m_driver.Find(100001)->SetPosition(50.0f, 50.0f);
        g_Score = 77;
        m_driver.Step();
        m_state = CurrentStream();
        m_instances = RoomInstances(g_CurrentRoom);
    }
    // Loads the bytes as a file; the game must be exactly as it was.
    void ExpectRefused(const std::string& bytes, const std::string& what)
    {
        SCOPED_TRACE(what);
        m_areas.Write("saves/Test Game/bad.sav", bytes);
        const size_t consoleBefore = m_driver.Console().size();
        Load("bad.sav");
        testing::internal::CaptureStdout();
        const bool loaded = GameLoad_Perform();
        const std::string output = testing::internal::GetCapturedStdout() + m_driver.Console().substr(consoleBefore);
        EXPECT_FALSE(loaded);
        EXPECT_NE(output.find("Game load failed"), std::string::npos) << output;
        EXPECT_EQ(CurrentStream(), m_state);
        EXPECT_EQ(RoomInstances(g_CurrentRoom), m_instances);
        EXPECT_FALSE(GameLoad_Pending());
    }
    // Offsets of the sections in the good stream.
    size_t GlobalsOffset() const
    {
        CByteStream s(64);
        GameSave_WriteRunState(&s);
        return static_cast<size_t>(s.GetPosition());
    }
    size_t RoomsOffset() const
    {
        CByteStream s(64);
        GameSave_WriteRunState(&s);
        Variable_WriteGlobals(&s);
        g_CameraManager.WriteToBuffer(&s);
        return static_cast<size_t>(s.GetPosition());
    }
    static std::string WithWord(std::string bytes, size_t at, int32_t word)
    {
        std::memcpy(bytes.data() + at, &word, 4);
        return bytes;
    }

    std::string m_good;
    std::string m_state;
    std::vector<InstanceState> m_instances;
};

TEST_F(SaveGameRefusal, EveryTruncationIsRefusedAndTheGameGoesOnUnchanged)
{
    const size_t size = m_good.size();
    for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{20}, size / 4, size / 2, size - 9, size - 1})
        ExpectRefused(m_good.substr(0, cut), "cut at " + std::to_string(cut));
    // Every 37th prefix as well.
    for (size_t cut = 5; cut < size; cut += 37)
        ExpectRefused(m_good.substr(0, cut), "cut at " + std::to_string(cut));
}

TEST_F(SaveGameRefusal, DamagedSectionsAreRefused)
{
    const size_t globals = GlobalsOffset();
    const size_t rooms = RoomsOffset();
    ExpectRefused(WithWord(m_good, 0, 851), "another format version");
    ExpectRefused(WithWord(m_good, 8, 2), "a current room that is not among the saved rooms");
    ExpectRefused(WithWord(m_good, 8, -1), "no current room");
    ExpectRefused(WithWord(m_good, 12, 9999), "a pending room change to no room");
    ExpectRefused(WithWord(m_good, 12, -300), "a pending room change of no known kind");
    ExpectRefused(WithWord(m_good, globals, 5), "another number of globals");
    ExpectRefused(WithWord(m_good, globals, -1), "a negative number of globals");
    ExpectRefused(WithWord(m_good, rooms, 0x7FFFFFFF), "a room count past the end");
    ExpectRefused(WithWord(m_good, rooms + 12, 7), "a room present flag that is not 0 or 1");
    // The virtual keys close the stream: 852, the count 128 and 128 records of 44 bytes.
    const size_t keys = m_good.size() - (8 + 128 * 44);
    ExpectRefused(WithWord(m_good, keys, 851), "another virtual-key version");
    ExpectRefused(WithWord(m_good, keys + 4, 1000), "virtual keys past the end");
    ExpectRefused(std::string(m_good.size(), '\xFF'), "noise");
}

TEST_F(SaveGameRefusal, FlippedBytesNeverBreakTheGame)
{
    // A flip may still give a sound stream (a coordinate changes); whatever happens, the load
    // either applies whole or is refused, and the game runs on.
    std::mt19937 random(1234);
    for (int32_t i = 0; i < 150; ++i) {
        std::string bytes = m_good;
        const size_t at = random() % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ (1u << (random() % 8)));
        m_areas.Write("saves/Test Game/flip.sav", bytes);
        Load("flip.sav");
        testing::internal::CaptureStdout();
        const bool loaded = GameLoad_Perform();
        testing::internal::GetCapturedStdout();
        if (!loaded) {
            EXPECT_EQ(CurrentStream(), m_state) << "flip at " << at;
        }
        ASSERT_TRUE(m_driver.Step()) << "flip at " << at;
        // Back to a known state for the next flip.
        m_areas.Write("saves/Test Game/flip.sav", m_good);
        Load("flip.sav");
        ASSERT_TRUE(GameLoad_Perform());
        m_state = CurrentStream();
        m_instances = RoomInstances(g_CurrentRoom);
    }
}

TEST_F(SaveGameRefusal, GameLoadMessages)
{
    testing::internal::CaptureStdout();
    {
        RValue result = Call("game_load", {Real(3)});
        RValue_Free(&result);
    }
    Load("missing.sav");
    const std::string output = testing::internal::GetCapturedStdout() + m_driver.Console();
    EXPECT_NE(output.find("WARNING: Game load failed, null filename passed"), std::string::npos) << output;
    EXPECT_NE(output.find("WARNING: Game load failed, missing.sav not found"), std::string::npos) << output;
    EXPECT_FALSE(GameLoad_Pending());
    // A queued file load refuses a stream queued after it.
    Load("good.sav");
    CByteStream other(16);
    EXPECT_FALSE(GameLoad_QueueStream(&other));
    ASSERT_TRUE(GameLoad_Perform());
}

// ---- Writing ----------------------------------------------------------------------------------------

TEST_F(SaveGameTest, AFailedWriteLeavesTheEarlierSaveWholeAndNoTemporaryFile)
{
    StartGame();
    Save("slot.sav");
    const std::string earlier = SavedBytes("slot.sav");
    ASSERT_GT(earlier.size(), 256u);
    m_driver.Find(100001)->SetPosition(1234.0f, 1.0f);
    ASSERT_NE(CurrentStream(), earlier);

    // Files may not grow past 256 bytes: the write of the new save fails part way.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStdout();
    const bool written = GameSave_ToFile("slot.sav");
    const std::string output = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_NE(output.find("WARNING: Game save failed, slot.sav could not be written"), std::string::npos) << output;
    EXPECT_EQ(SavedBytes("slot.sav"), earlier);
    EXPECT_EQ(FilesIn(m_areas.SaveArea()), std::vector<std::string>{"slot.sav"});

    // Without the limit the save replaces the old file.
    ASSERT_TRUE(GameSave_ToFile("slot.sav"));
    EXPECT_EQ(SavedBytes("slot.sav"), CurrentStream());
    EXPECT_EQ(FilesIn(m_areas.SaveArea()), std::vector<std::string>{"slot.sav"});
}

} // namespace
