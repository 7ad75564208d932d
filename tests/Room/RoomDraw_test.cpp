// Room drawing through the frame driver: the order of the draw passes across views and layers,
// invisible instances, the default draw of instances without a draw event, the background clear,
// the view ports and camera matrices of each view (on the recording device), the older room
// model's depth order, and a pixel read-back through the application surface on OpenGL.

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstring>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/Null/Null_Device.h"
#include "Backend/SDL/SDL_Window.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Surface.h"
#include "Platform/MemoryManager.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Main.h"
#include "Room/Room_Layers.h"
#include "Room/Room_State.h"
#include "Sprite/Sprite_Class.h"
#include "support/DeviceKit.h"
#include "support/GLScreenFixture.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"
#include "support/SpriteTestSupport.h"
#include "Graphics_API/TexturesM.h"

namespace {

constexpr int32_t kDraw = 8;
constexpr int32_t kA = 100001, kB = 100002, kC = 100003;

using Calls = std::vector<std::pair<int32_t, int32_t>>; // (code, self id)

Calls CodesAndSelves(const CGameDriver& driver)
{
    Calls calls;
    for (const CGameDriver::Call& call : driver.Trace())
        calls.emplace_back(call.code, call.self);
    return calls;
}

// Fourteen words: visible, view x, y, w, h, port x, y, w, h, border x, y, speed x, y, target.
std::vector<int32_t> View(int32_t vx, int32_t vy, int32_t px, int32_t py, int32_t w = 320, int32_t h = 240)
{
    return {1, vx, vy, w, h, px, py, w, h, 32, 32, -1, -1, -1};
}

// obj_draw (0) has every draw-type event: draw 1, begin 2, end 3, pre 4, post 5, GUI begin 6,
// GUI 7, GUI end 8. obj_plain (1) has only draw begin (9).
TestObject DrawObject()
{
    TestObject object;
    object.name = "obj_draw";
    object.events = {{kDraw, 0, 1},  {kDraw, 72, 2}, {kDraw, 73, 3}, {kDraw, 76, 4},
                     {kDraw, 77, 5}, {kDraw, 74, 6}, {kDraw, 64, 7}, {kDraw, 75, 8}};
    return object;
}

// A on the back layer (depth 100), B on the front layer (depth -100); two views side by side.
TestGame TwoViewGame()
{
    TestGame game;
    TestObject plain;
    plain.name = "obj_plain";
    plain.events = {{kDraw, 72, 9}};
    game.objects = {DrawObject(), plain};
    TestRoom room;
    room.name = "rm_views";
    room.format = 2; // with layers
    room.flags = 1;  // views enabled
    room.colour = 0x405060;
    room.views = {View(0, 0, 0, 0), View(100, 50, 320, 0)};
    room.instances = {TestRoomInstance{.x = 10, .y = 10, .object = 0, .id = kA},
                      TestRoomInstance{.x = 20, .y = 20, .object = 0, .id = kB}};
    room.layers = {TestLayer{.name = "front", .id = 2, .kind = 2, .depth = -100, .instances = {kB}},
                   TestLayer{.name = "back", .id = 1, .kind = 2, .depth = 100, .instances = {kA}}};
    game.rooms = {room};
    return game;
}

struct Vertex
{
    float x, y, z;
    uint32_t colour;
    int32_t draw; // the draw call it came with, counted from 0
};

// The renderer on the recording device, as the game window would have it.
class RoomDrawTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_GRHooks = GRHooks{};
        GR_SetDeviceBackend(DeviceBackend::Recording);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 640, 480, 0));
        m_device = static_cast<CRecordingDevice*>(g_GRDevice.device);
        WindowOps_Reset();
        Surface_Init();
        Draw_InstallHooks();
    }
    void TearDown() override
    {
        RoomDraw_SetDefaultInstanceDraw(nullptr);
        RoomDraw_SetHooks({});
        RoomDraw_Reset();
        WindowOps_Reset();
        Surface_FreeAll();
        Surface_Init();
        GR_D3D_Shutdown();
        g_GRHooks = GRHooks{};
    }

    // Every vertex of the batch's draws since the last ClearCalls (clear quads excluded).
    std::vector<Vertex> Vertices()
    {
        GR_FlushBatch();
        const std::vector<DevCallRecord>& calls = m_device->GetCalls();
        std::vector<Vertex> out;
        const CDevObject* layout = nullptr;
        int32_t draws = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            const DevCallRecord& record = calls[i];
            if (record.call == DevCall::SetInputLayout) {
                layout = record.object;
                continue;
            }
            if ((record.call != DevCall::Draw && record.call != DevCall::DrawIndexed) || layout == nullptr)
                continue;
            uint32_t stride = 0;
            const std::vector<uint8_t> bytes = m_device->DrawnVertices(i, &stride);
            if (stride != 16 && stride != 24)
                continue;
            for (size_t at = 0; at + stride <= bytes.size(); at += stride) {
                const uint8_t* v = bytes.data() + at;
                Vertex vertex{};
                vertex.draw = draws;
                if (stride == 16) {
                    std::memcpy(&vertex, v, 16);
                } else {
                    std::memcpy(&vertex.colour, v + 8, 4);
                    std::memcpy(&vertex.x, v + 12, 12);
                }
                out.push_back(vertex);
            }
            ++draws;
        }
        return out;
    }

    CRecordingDevice* m_device = nullptr;
};

// A point of the room through a row-vector view and projection: clip x and y.
void Project(const float view[16], const float proj[16], float x, float y, float* cx, float* cy)
{
    float v[4];
    for (int c = 0; c < 4; ++c)
        v[c] = x * view[c] + y * view[4 + c] + view[12 + c];
    float p[4];
    for (int c = 0; c < 4; ++c)
        p[c] = v[0] * proj[c] + v[1] * proj[4 + c] + v[2] * proj[8 + c] + v[3] * proj[12 + c];
    *cx = p[0] / p[3];
    *cy = p[1] / p[3];
}

TEST_F(RoomDrawTest, PassesRunInOrderAcrossTwoViewsAndLayersByDepthThenTheGUIPasses)
{
    CGameDriver driver;
    std::vector<int32_t> viewsSeen;
    driver.On(1, [&](CInstance*, CInstance*) { viewsSeen.push_back(g_CurrentView); });
    bool inGUI = false;
    driver.On(7, [&](CInstance*, CInstance*) { inGUI = RoomDraw_InGUI(); });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(TwoViewGame()))) << driver.Console();
    driver.ClearTrace();
    driver.Step();

    // The back layer (greatest depth) first in every pass; each view runs begin, draw, end.
    const Calls perView = {{2, kA}, {2, kB}, {1, kA}, {1, kB}, {3, kA}, {3, kB}};
    Calls expected = {{4, kA}, {4, kB}};
    expected.insert(expected.end(), perView.begin(), perView.end());
    expected.insert(expected.end(), perView.begin(), perView.end());
    const Calls tail = {{5, kA}, {5, kB}, {6, kA}, {6, kB}, {7, kA}, {7, kB}, {8, kA}, {8, kB}};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(CodesAndSelves(driver), expected);
    EXPECT_EQ(viewsSeen, (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_TRUE(inGUI);
    EXPECT_FALSE(RoomDraw_InGUI());
    EXPECT_EQ(g_CurrentView, 0);
    for (const CGameDriver::Call& call : driver.Trace())
        EXPECT_EQ(call.type, kDraw);
}

TEST_F(RoomDrawTest, InvisibleInstancesAreSkippedAndPlainInstancesGetTheDefaultDraw)
{
    static std::vector<int32_t> s_defaultDrawn;
    s_defaultDrawn.clear();
    RoomDraw_SetDefaultInstanceDraw([](CInstance* instance) { s_defaultDrawn.push_back(instance->m_id); });
    TestGame game = TwoViewGame();
    game.rooms[0].views = {View(0, 0, 0, 0)};
    game.rooms[0].instances.push_back(TestRoomInstance{.object = 1, .id = kC});
    game.rooms[0].layers[1].instances.push_back(kC);
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    driver.Find(kB)->m_instanceFlags &= ~INSTANCE_VISIBLE;
    driver.ClearTrace();
    driver.Step();

    // B is invisible: none of its draw-type events run. C has no draw event: the default draw.
    for (const CGameDriver::Call& call : driver.Trace())
        EXPECT_NE(call.self, kB) << "code " << call.code;
    const Calls expected = {{4, kA}, {2, kA}, {9, kC}, {1, kA}, {3, kA}, {5, kA}, {6, kA}, {7, kA}, {8, kA}};
    Calls got = CodesAndSelves(driver);
    // The order of A and C inside the back layer follows the layer's element list; only the
    // pass order is checked for C.
    std::erase_if(got, [](const auto& call) { return call.second == kC; });
    Calls expectedA = expected;
    std::erase_if(expectedA, [](const auto& call) { return call.second == kC; });
    EXPECT_EQ(got, expectedA);
    EXPECT_EQ(s_defaultDrawn, (std::vector<int32_t>{kC}));
    // While its draw event runs an instance is the current draw instance.
    EXPECT_EQ(g_CurrentDrawInstance, nullptr);
}

TEST_F(RoomDrawTest, EachViewGetsItsPortAndItsCameraMatrices)
{
    struct Seen
    {
        int32_t view;
        int32_t viewport[4];
        float viewMatrix[16];
        float projection[16];
    };
    std::vector<Seen> seen;
    CGameDriver driver;
    driver.On(1, [&](CInstance* self, CInstance*) {
        if (self->m_id != kA)
            return;
        Seen s{};
        s.view = g_CurrentView;
        GR_GetViewport(&s.viewport[0], &s.viewport[1], &s.viewport[2], &s.viewport[3]);
        GR_GetMatrix(GRMatrix_View, s.viewMatrix);
        GR_GetMatrix(GRMatrix_Projection, s.projection);
        seen.push_back(s);
        Draw_SetColour(0x0000FF);
        Draw_Rectangle(150, 100, 170, 120, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, false);
    });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(TwoViewGame()))) << driver.Console();
    // The ports' bounding box (640 x 240) sizes the application surface: port scale 1.
    driver.Step();
    float sx = 0, sy = 0;
    RoomDraw_GetPortScale(&sx, &sy);
    int32_t drawWidth = 0, drawHeight = 0;
    RoomDraw_GetDrawSize(&drawWidth, &drawHeight);
    EXPECT_EQ(drawWidth, 640);
    EXPECT_EQ(drawHeight, 240);
    EXPECT_EQ(Surface_GetWidth(g_ApplicationSurfaceId), 640);

    seen.clear();
    m_device->ClearCalls();
    driver.Step();
    ASSERT_EQ(seen.size(), 2u);
    const int32_t ports[2][4] = {{0, 0, 320, 240}, {320, 0, 320, 240}};
    const float origins[2][2] = {{0, 0}, {100, 50}};
    for (int v = 0; v < 2; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(seen[v].view, v);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(seen[v].viewport[i], ports[v][i]);
        // The view's corners land on the clip-space corners, its top edge at +1.
        float cx = 0, cy = 0;
        Project(seen[v].viewMatrix, seen[v].projection, origins[v][0], origins[v][1], &cx, &cy);
        EXPECT_NEAR(cx, -1.0f, 1e-4f);
        EXPECT_NEAR(cy, 1.0f, 1e-4f);
        Project(seen[v].viewMatrix, seen[v].projection, origins[v][0] + 320, origins[v][1] + 240, &cx, &cy);
        EXPECT_NEAR(cx, 1.0f, 1e-4f);
        EXPECT_NEAR(cy, -1.0f, 1e-4f);
    }
    // The rectangle reached the device in one draw per view, in room coordinates; through view
    // 1's camera its left edge sits at clip x (150 - 100) / 160 - 1.
    std::vector<int32_t> draws;
    float left = 1e9f;
    for (const Vertex& v : Vertices()) {
        if ((v.colour & 0xFFFFFF) == 0x0000FF) {
            if (draws.empty() || draws.back() != v.draw)
                draws.push_back(v.draw);
            left = std::min(left, v.x);
        }
    }
    EXPECT_EQ(draws.size(), 2u);
    EXPECT_NEAR(left, 150.0f, 1.01f);
    float cx = 0, cy = 0;
    Project(seen[1].viewMatrix, seen[1].projection, left, 100, &cx, &cy);
    EXPECT_NEAR(cx, (left - 100.0f) / 160.0f - 1.0f, 1e-4f);

    // An application surface of 1280 x 480 scales the ports by 2 x 2.
    RoomDraw_RequestAppSurfaceResize(1280, 480);
    seen.clear();
    driver.Step();
    RoomDraw_GetPortScale(&sx, &sy);
    EXPECT_EQ(sx, 2.0f);
    EXPECT_EQ(sy, 2.0f);
    ASSERT_EQ(seen.size(), 2u);
    const int32_t scaled[2][4] = {{0, 0, 640, 480}, {640, 0, 640, 480}};
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(seen[v].viewport[i], scaled[v][i]) << v << " " << i;
}

TEST_F(RoomDrawTest, TheGUIScaleFollowsTheGUISizeOverTheDisplay)
{
    // No application surface: the display is the whole 640 x 480 back buffer.
    RoomDraw_SetGUISize(160, 120);
    float gui[16], inverse[16], sx = 0, sy = 0, ox = 0, oy = 0;
    RoomDraw_GUIMatrices(gui, inverse, &sx, &sy, &ox, &oy);
    EXPECT_EQ(sx, 4.0f);
    EXPECT_EQ(sy, 4.0f);
    EXPECT_EQ(ox, -320.0f);
    EXPECT_EQ(oy, -240.0f);
    // A GUI point goes to the view space of the back buffer's centre and back.
    const float x = 10.0f * gui[0] + gui[12], y = 20.0f * gui[5] + gui[13];
    EXPECT_EQ(x, -280.0f);
    EXPECT_EQ(y, -160.0f);
    const float wx = x + 320.0f, wy = y + 240.0f; // window pixels
    EXPECT_EQ(wx * inverse[0] + inverse[12], 10.0f);
    EXPECT_EQ(wy * inverse[5] + inverse[13], 20.0f);
    RoomDraw_Reset();
    EXPECT_EQ(RoomDraw_GetGUIWidth(), -1);
}

// Without a draw event and without a replaced seam, an instance draws its sprite: one textured
// quad of the sprite's size at its position less the origin.
TEST_F(RoomDrawTest, AnInstanceWithoutADrawEventDrawsItsSprite)
{
    TestGame game = TwoViewGame();
    game.rooms[0].flags = 0; // no views
    game.rooms[0].instances.push_back(TestRoomInstance{.x = 200, .y = 100, .object = 1, .id = kC});
    game.rooms[0].layers[1].instances.push_back(kC);
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    std::vector<uint32_t> pixels(16 * 16, 0xFFFFFFFFu);
    const int texture = Texture_CreateFromPixels(16, 16, pixels.data(), uint32_t(pixels.size() * 4));
    ASSERT_GE(texture, 0);
    TestSprite sprite;
    sprite.originX = 4;
    sprite.originY = 2;
    sprite.frames = {WholeEntry(0, 0, 16, 16, int16_t(texture))};
    std::vector<uint8_t> file;
    ASSERT_TRUE(LoadTestSprites({sprite}, true, &file));
    CInstance* instance = driver.Find(kC);
    instance->m_spriteIndex = 0;
    instance->m_imageBlend = 0x00FF00;
    instance->UpdateSimpleDraw();
    m_device->ClearCalls();
    driver.Step();
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (const Vertex& v : Vertices()) {
        if ((v.colour & 0xFFFFFF) != 0x00FF00)
            continue;
        left = std::min(left, v.x);
        top = std::min(top, v.y);
        right = std::max(right, v.x);
        bottom = std::max(bottom, v.y);
    }
    EXPECT_EQ(left, 196.0f);
    EXPECT_EQ(top, 98.0f);
    EXPECT_EQ(right, 212.0f);
    EXPECT_EQ(bottom, 114.0f);
    Sprite_FreeAll();
    Texture_Free(texture);
}

TEST_F(RoomDrawTest, TheBackgroundColourClearsTheWholeRoomWhenShown)
{
    TestGame game;
    game.objects = {DrawObject()};
    TestRoom room;
    room.colour = 0x102030;
    room.format = 2;
    room.instances = {TestRoomInstance{.object = 0, .id = kA}};
    room.layers = {TestLayer{.name = "main", .id = 1, .kind = 2, .depth = 0, .instances = {kA}}};
    game.rooms = {room};
    for (uint32_t show : {1u, 0u}) {
        SCOPED_TRACE(show);
        game.rooms[0].showColour = show;
        CGameDriver driver;
        ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
        driver.Step();
        m_device->ClearCalls();
        bool clearedBeforeBegin = false;
        driver.On(2, [&](CInstance*, CInstance*) {
            for (const DevCallRecord& r : m_device->GetCalls())
                if (r.call == DevCall::ClearRenderTarget && std::fabs(r.floats[0] - 0x30 / 255.0f) < 1e-3f &&
                    std::fabs(r.floats[1] - 0x20 / 255.0f) < 1e-3f && std::fabs(r.floats[2] - 0x10 / 255.0f) < 1e-3f &&
                    r.floats[3] == 1.0f)
                    clearedBeforeBegin = true;
        });
        driver.Step();
        EXPECT_EQ(clearedBeforeBegin, show == 1u);
    }
}

TEST_F(RoomDrawTest, TheOlderRoomModelDrawsInstancesFromTheGreatestDepth)
{
    TestGame game;
    game.majorVersion = 1;
    TestObject object;
    object.name = "obj";
    object.events = {{kDraw, 0, 1}};
    game.objects = {object};
    TestRoom room;
    room.instances = {TestRoomInstance{.object = 0, .id = kA}, TestRoomInstance{.object = 0, .id = kB},
                      TestRoomInstance{.object = 0, .id = kC}};
    game.rooms = {room};
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    const float depths[3] = {-5.0f, 10.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        CInstance* instance = driver.Find(kA + i);
        instance->m_depth = depths[i];
        g_CurrentRoom->m_active.InsertByDepth(instance);
    }
    driver.ClearTrace();
    driver.Step();
    EXPECT_EQ(CodesAndSelves(driver), (Calls{{1, kB}, {1, kC}, {1, kA}}));
}

// ---- cameras of live rooms ------------------------------------------------------------------------

TestGame CameraGame(uint32_t persistent)
{
    TestGame game;
    game.objects = {DrawObject()};
    TestRoom first;
    first.name = "rm_first";
    first.flags = 1;
    first.persistent = persistent;
    first.views = {View(0, 0, 0, 0), View(100, 50, 320, 0, 200, 100)};
    TestRoom second;
    second.name = "rm_second";
    second.views = {View(7, 8, 0, 0)};
    game.rooms = {first, second};
    game.roomOrder = {0, 1};
    return game;
}

TEST(RoomCameras, ViewRecordsMakeTheDataFilesCamerasAndLiveRoomsGetClones)
{
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(CameraGame(0)))) << driver.Console();
    // The default camera and one camera per view record belong to the data file.
    EXPECT_EQ(g_CameraManager.GetSearchStart(), 4);
    const CRoom* asset = Room_GetByIndex(0);
    ASSERT_NE(asset, nullptr);
    const CCamera* assetCamera = g_CameraManager.FindCamera(asset->m_views[1].cameraId);
    ASSERT_NE(assetCamera, nullptr);
    EXPECT_LT(assetCamera->GetId(), 4);
    EXPECT_EQ(assetCamera->m_viewX, 100.0f);
    EXPECT_EQ(assetCamera->m_viewWidth, 200.0f);
    EXPECT_EQ(asset->m_views[2].cameraId, -1);

    // The live room's views look through clones made for it.
    const int32_t live = g_CurrentRoom->m_views[1].cameraId;
    const CCamera* clone = g_CameraManager.FindCamera(live);
    ASSERT_NE(clone, nullptr);
    EXPECT_GE(live, 4);
    EXPECT_TRUE(clone->m_madeForRoom);
    EXPECT_EQ(clone->m_viewY, 50.0f);
    EXPECT_EQ(clone->m_viewHeight, 100.0f);
    EXPECT_EQ(g_CameraManager.ViewTableEntry(2), clone);

    // Leaving the room destroys its clones, never the data file's cameras.
    const int32_t before = g_CameraManager.Count();
    Room_Goto(1);
    ASSERT_TRUE(driver.Step());
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(g_CameraManager.FindCamera(g_CurrentRoom->m_views[0].cameraId)->m_viewX, 7.0f);
    EXPECT_EQ(g_CameraManager.Count(), before - 2 + 1);
    EXPECT_NE(g_CameraManager.FindCamera(asset->m_views[1].cameraId), nullptr);
}

TEST(RoomCameras, APersistentRoomKeepsItsClones)
{
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(CameraGame(1)))) << driver.Console();
    const int32_t clone = g_CurrentRoom->m_views[0].cameraId;
    g_CameraManager.FindCamera(clone)->m_viewX = 33.0f;
    Room_Goto(1);
    ASSERT_TRUE(driver.Step());
    ASSERT_NE(g_CameraManager.FindCamera(clone), nullptr);
    Room_Goto(0);
    ASSERT_TRUE(driver.Step());
    EXPECT_EQ(g_CurrentRoom->m_views[0].cameraId, clone);
    EXPECT_EQ(g_CameraManager.FindCamera(clone)->m_viewX, 33.0f);
}

// A duplicated room's cameras are the new room asset's: the next room end leaves them, so the
// duplicate still has its views' cameras when it is started later.
TEST(RoomCameras, ClonesOfADuplicatedRoomOutliveTheNextRoomEnd)
{
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(CameraGame(0)))) << driver.Console();
    const int32_t copy = Room_Duplicate(0);
    ASSERT_GE(copy, 0);
    const CRoom* duplicate = Room_GetByIndex(copy);
    const int32_t cameras[2] = {duplicate->m_views[0].cameraId, duplicate->m_views[1].cameraId};
    for (int32_t id : cameras) {
        const CCamera* camera = g_CameraManager.FindCamera(id);
        ASSERT_NE(camera, nullptr);
        EXPECT_FALSE(camera->m_madeForRoom);
        EXPECT_NE(id, Room_GetByIndex(0)->m_views[0].cameraId);
        EXPECT_NE(id, g_CurrentRoom->m_views[0].cameraId);
    }
    EXPECT_EQ(duplicate->m_views[2].cameraId, -1);

    Room_Goto(1);
    ASSERT_TRUE(driver.Step());
    for (int32_t id : cameras)
        EXPECT_NE(g_CameraManager.FindCamera(id), nullptr) << id;

    // Started, the duplicate's live room clones them again; its end takes only those.
    Room_Goto(copy);
    ASSERT_TRUE(driver.Step());
    const int32_t liveClone = g_CurrentRoom->m_views[1].cameraId;
    EXPECT_NE(liveClone, cameras[1]);
    EXPECT_EQ(g_CameraManager.FindCamera(liveClone)->m_viewX, 100.0f);
    Room_Goto(1);
    ASSERT_TRUE(driver.Step());
    EXPECT_EQ(g_CameraManager.FindCamera(liveClone), nullptr);
    for (int32_t id : cameras)
        EXPECT_NE(g_CameraManager.FindCamera(id), nullptr) << id;
}

// ---- pixels through the application surface ----------------------------------------------------------

class RoomDrawGLTest : public GLWindowTest<64, 48>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLWindowTest::SetUp());
        Surface_Init();
        Draw_InstallHooks();
    }
    void TearDown() override
    {
        RoomDraw_Reset();
        WindowOps_Reset();
        Surface_FreeAll();
        Surface_Init();
        GLWindowTest::TearDown();
    }
};

// A room of the window's size in blue; a red rectangle from the draw event, a green one from the
// GUI event over part of it: the room reaches the screen through the application surface and the
// GUI lands on top.
TEST_F(RoomDrawGLTest, ARectangleReachesTheScreenThroughTheApplicationSurfaceUnderTheGUI)
{
    TestGame game;
    TestObject object;
    object.name = "obj";
    object.events = {{kDraw, 0, 1}, {kDraw, 64, 2}};
    game.objects = {object};
    TestRoom room;
    room.width = kWidth;
    room.height = kHeight;
    room.colour = 0xFF0000; // blue (0xBBGGRR)
    room.format = 2;
    room.instances = {TestRoomInstance{.object = 0, .id = kA}};
    room.layers = {TestLayer{.name = "main", .id = 1, .kind = 2, .depth = 0, .instances = {kA}}};
    game.rooms = {room};
    CGameDriver driver;
    driver.On(1, [](CInstance*, CInstance*) {
        Draw_SetColour(0x0000FF);
        Draw_Rectangle(8, 8, 40, 32, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, false);
    });
    driver.On(2, [](CInstance*, CInstance*) {
        Draw_Rectangle(16, 12, 24, 20, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, false);
    });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    ASSERT_TRUE(Start_Frame());
    driver.Step();
    ASSERT_TRUE(Surface_Exists(g_ApplicationSurfaceId));
    GR_FlushBatch();
    const std::vector<KitPixel> pixels = m_kit.Read(GR_GetScreenTarget());
    const KitPixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    EXPECT_TRUE(RegionIs(pixels, 0, 0, kWidth, 6, blue));
    EXPECT_TRUE(RegionIs(pixels, 0, 36, kWidth, kHeight, blue));
    EXPECT_TRUE(RegionIs(pixels, 10, 10, 16, 30, red));
    EXPECT_TRUE(RegionIs(pixels, 26, 10, 38, 30, red));
    EXPECT_TRUE(RegionIs(pixels, 18, 14, 23, 19, green));
    EXPECT_TRUE(RegionIs(pixels, 44, 0, kWidth, kHeight, blue));
    End_Frame(false);
}

// Three frames of a room of the window's size: a red square moving 8 pixels a frame over the
// room's blue, drawn through the application surface whichever way the frame goes. After them
// the screen and the application surface show the last frame's picture (every square with no
// background colour), whatever the post-draw pass did meanwhile.
TEST_F(RoomDrawGLTest, TheApplicationSurfacesPictureIsTheSameWhetherItIsCopiedOrDrawnStraightToTheScreen)
{
    const KitPixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
    struct Case
    {
        const char* name;
        bool appSurface = true;
        bool drawEnabled = true;
        bool showColour = true;
        int surfaceWidth = kWidth;               // the application surface's size
        std::function<void(int frame)> postDraw; // the post-draw event's body
        std::function<void(int frame)> gui;      // the GUI event's body
    };
    std::vector<uint32_t> readBack; // what the post-draw events read
    const Case cases[] = {
        {"copied plainly", true, true, true, kWidth, nullptr, nullptr},
        {"without the surface", false, true, true, kWidth, nullptr, nullptr},
        {"read in the post-draw pass", true, true, true, kWidth,
         [&](int frame) {
             for (const auto& [x, y] : {std::pair{12 + 8 * frame, 12}, std::pair{50, 40}}) {
                 uint32_t* pixel = Surface_CopyToBitmap(g_ApplicationSurfaceId, x, y, 1, 1);
                 readBack.push_back(pixel != nullptr ? pixel[0] : 0);
                 MM_FREE(pixel);
             }
         },
         nullptr},
        {"drawn by the post-draw pass", true, false, true, kWidth,
         [](int) { Surface_DrawStretched(g_ApplicationSurfaceId, 0, 0, kWidth, kHeight, 0xFFFFFF, 1.0f); }, nullptr},
        {"drawn to the screen in the post-draw pass", true, true, true, kWidth,
         [](int) { Draw_Rectangle(0, 40, 8, 48, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, false); }, nullptr},
        {"under the GUI", true, true, true, kWidth, nullptr,
         [](int) { Draw_Rectangle(56, 40, 64, 48, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, false); }},
        {"trails without a background colour", true, true, false, kWidth, nullptr, nullptr},
        {"a smaller surface stretched", true, true, true, kWidth / 2, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readBack.clear();
        int frame = 0;
        TestGame game;
        TestObject object;
        object.name = "obj";
        object.events = {{kDraw, 0, 1}, {kDraw, 77, 2}, {kDraw, 64, 3}};
        game.objects = {object};
        TestRoom room;
        room.width = kWidth;
        room.height = kHeight;
        room.colour = 0xFF0000; // blue (0xBBGGRR)
        room.showColour = c.showColour ? 1 : 0;
        room.format = 2;
        room.instances = {TestRoomInstance{.object = 0, .id = kA}};
        room.layers = {TestLayer{.name = "main", .id = 1, .kind = 2, .depth = 0, .instances = {kA}}};
        game.rooms = {room};
        CGameDriver driver;
        driver.On(1, [&](CInstance*, CInstance*) {
            const float x = float(8 + 8 * frame);
            Draw_Rectangle(x, 8, x + 15, 23, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, false);
        });
        driver.On(2, [&](CInstance*, CInstance*) {
            if (c.postDraw)
                c.postDraw(frame);
        });
        driver.On(3, [&](CInstance*, CInstance*) {
            if (c.gui)
                c.gui(frame);
        });
        ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
        RoomDraw_SetAppSurfaceEnabled(c.appSurface);
        RoomDraw_SetAppSurfaceDrawEnabled(c.drawEnabled);
        if (c.surfaceWidth != kWidth)
            RoomDraw_RequestAppSurfaceResize(c.surfaceWidth, kHeight / 2);
        for (frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(Start_Frame());
            driver.Step();
            End_Frame(true);
        }
        const std::vector<KitPixel> screen = m_kit.Read(GR_GetScreenTarget());
        std::vector<std::vector<KitPixel>> pictures = {screen};
        if (c.appSurface && c.surfaceWidth == kWidth) {
            // The surface as a script reads it after the frames.
            uint32_t* pixels = Surface_CopyToBitmap(g_ApplicationSurfaceId, 0, 0, kWidth, kHeight);
            ASSERT_NE(pixels, nullptr);
            std::vector<KitPixel> surface(size_t(kWidth) * kHeight);
            std::memcpy(surface.data(), pixels, surface.size() * 4);
            MM_FREE(pixels);
            pictures.push_back(surface);
        }
        for (size_t which = 0; which < pictures.size(); ++which) {
            SCOPED_TRACE(which == 0 ? "screen" : "application surface");
            const std::vector<KitPixel>& p = pictures[which];
            // The last square, 24..39 x 8..23 (a stretched half-size surface blurs its edges).
            const int inset = c.surfaceWidth == kWidth ? 0 : 2;
            EXPECT_TRUE(RegionIs(p, 24 + inset, 8 + inset, 39 - inset, 23 - inset, red));
            if (!c.showColour) {
                // Nothing clears the surface: the squares add up (the rest is whatever the new
                // surface held).
                EXPECT_TRUE(RegionIs(p, 8, 8, 39, 23, red));
                continue;
            }
            EXPECT_TRUE(RegionIs(p, 44 + inset, 0, 56 - inset, 36 - inset, blue));
            EXPECT_TRUE(RegionIs(p, 0, 28 + inset, 8 - inset, 40 - inset, blue));
            EXPECT_TRUE(RegionIs(p, 8 + inset, 8 + inset, 22 - inset, 23 - inset, blue));
            // The GUI is on the screen only; the post-draw pass's own drawing is covered.
            const bool gui = c.gui && which == 0;
            EXPECT_TRUE(RegionIs(p, 56, 40, kWidth, kHeight, gui ? green : blue));
            EXPECT_TRUE(RegionIs(p, 0, 40, 8, kHeight, blue));
        }
        if (!readBack.empty()) {
            // Each frame's post-draw pass saw that frame's square (0xAABBGGRR) and the blue.
            ASSERT_EQ(readBack.size(), 6u);
            for (size_t i = 0; i < readBack.size(); i += 2) {
                EXPECT_EQ(readBack[i], 0xFF0000FFu) << i;
                EXPECT_EQ(readBack[i + 1], 0xFFFF0000u) << i;
            }
        }
    }
}

} // namespace
