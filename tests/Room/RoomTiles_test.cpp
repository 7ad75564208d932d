// Tile sets drawn through rooms: a tilemap layer animates with the room's frames and skips tiles
// beyond its tile set; old-style backgrounds and legacy tiles of the older room model draw their
// background assets (recording device); and a small tilemap read back pixel by pixel through
// the application surface on OpenGL.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "Background/Background_Main.h"
#include "Backend/Backend_Error.h"
#include "Backend/Null/Null_Device.h"
#include "Backend/SDL/SDL_Window.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Run/Run_Wiring.h"
#include "support/DeviceKit.h"
#include "support/GLScreenFixture.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"

namespace {

struct Vertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class RoomTilesTest : public testing::Test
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
        Wiring_InstallBackgrounds();
        std::vector<uint32_t> pixels(64 * 64, 0xFFFFFFFFu);
        m_texture = Texture_CreateFromPixels(64, 64, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
    }
    void TearDown() override
    {
        Room_SetFpsQuery(nullptr);
        Wiring_RemoveBackgrounds();
        RoomDraw_SetHooks({});
        RoomDraw_Reset();
        WindowOps_Reset();
        Surface_FreeAll();
        Surface_Init();
        Texture_Free(m_texture);
        GR_D3D_Shutdown();
        g_GRHooks = GRHooks{};
    }

    // Every textured vertex of the room drawn since the last read (layout 24 only).
    std::vector<Vertex> Vertices()
    {
        GR_FlushBatch();
        const std::vector<DevCallRecord>& calls = m_device->GetCalls();
        std::vector<Vertex> out;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].call != DevCall::Draw && calls[i].call != DevCall::DrawIndexed)
                continue;
            // The vertices as drawn: quads' indices expanded to their two triangles.
            uint32_t stride = 0;
            const std::vector<uint8_t> bytes = m_device->DrawnVertices(i, &stride);
            if (stride != 24)
                continue;
            for (size_t at = 0; at + stride <= bytes.size(); at += stride) {
                Vertex vertex{};
                std::memcpy(&vertex, bytes.data() + at, sizeof vertex);
                out.push_back(vertex);
            }
        }
        m_device->ClearCalls();
        // The application surface's copy to the screen samples its whole texture: not a room quad.
        std::vector<Vertex> room;
        for (size_t i = 0; i + 5 < out.size(); i += 6) {
            const bool screen = out[i].u == 0.0f && out[i].v == 0.0f && out[i + 2].u == 1.0f && out[i + 2].v == 1.0f;
            if (!screen)
                room.insert(room.end(), out.begin() + long(i), out.begin() + long(i) + 6);
        }
        return room;
    }

    CRecordingDevice* m_device = nullptr;
    int m_texture = -1;
};

// A tile set of three 8 x 8 tiles in a row on the texture at (0, 0), two frames a tile, 0.1 s a
// frame: tile 1 shows image tiles 1 then 2, tile 2 shows 2 then 1.
TestBackground AnimatedTileSet(int16_t texture)
{
    TestBackground tiles;
    tiles.name = "ts_water";
    tiles.page = {0, 0, 24, 8, 0, 0, 24, 8, 24, 8, texture};
    tiles.tileWidth = tiles.tileHeight = 8;
    tiles.columns = 3;
    tiles.tileCount = 3;
    tiles.framesPerTile = 2;
    tiles.frameLength = 100000;
    tiles.frames = {0, 0, 1, 2, 2, 1};
    return tiles;
}

TEST_F(RoomTilesTest, ATilemapLayerAnimatesWithTheRoomsFramesAndSkipsTilesBeyondItsSet)
{
    TestGame game;
    game.backgrounds = {AnimatedTileSet(int16_t(m_texture))};
    TestRoom room;
    room.format = 2;
    room.colour = 0;
    room.showColour = 0;
    // Index 3 is at the tile count: no tile, never drawn.
    room.layers = {TestLayer{.name = "tiles",
                             .id = 1,
                             .kind = 4,
                             .depth = 0,
                             .x = 8.0f,
                             .y = 4.0f,
                             .tileset = 0,
                             .width = 3,
                             .height = 1,
                             .cells = {1, 2 | kTileMirror, 3}}};
    game.rooms = {room};
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    ASSERT_TRUE(Background_Exists(0));
    // Ten frames a second and 0.1 s a tile frame: one tile frame each step.
    Room_SetFpsQuery([] { return 10.0; });
    Vertices();
    // The image tile a quad shows (its left texel / 8) and whether it is mirrored.
    auto shown = [&](const std::vector<Vertex>& v, size_t quad) {
        const Vertex& tl = v[quad * 6];
        const Vertex& tr = v[quad * 6 + 1];
        const float left = std::min(tl.u, tr.u) * 64.0f;
        return std::make_pair(int(std::lround(left / 8.0f)), tl.u > tr.u);
    };
    const struct
    {
        int first, second;
    } expected[] = {{2, 1}, {1, 2}, {2, 1}};
    for (const auto& e : expected) {
        ASSERT_TRUE(driver.Step());
        const std::vector<Vertex> v = Vertices();
        ASSERT_EQ(v.size(), 12u) << "two tiles drawn, the third is beyond the tile set";
        EXPECT_EQ(v[0].x, 8.0f);
        EXPECT_EQ(v[0].y, 4.0f);
        EXPECT_EQ(v[6].x, 16.0f);
        EXPECT_EQ(shown(v, 0), std::make_pair(e.first, false));
        EXPECT_EQ(shown(v, 1), std::make_pair(e.second, true));
    }
}

// The older room model: a visible background slot draws its background asset at the slot's
// position, and a legacy tile draws the part of its background it names.
TEST_F(RoomTilesTest, OldStyleBackgroundsAndLegacyTilesDrawTheirBackgroundAssets)
{
    TestGame game;
    game.majorVersion = 1;
    TestBackground sky;
    sky.name = "bg_sky";
    sky.tileSetVersion = 0;
    sky.page = {0, 0, 32, 16, 0, 0, 32, 16, 32, 16, int16_t(m_texture)};
    game.backgrounds = {sky};
    TestRoom room;
    room.colour = 0;
    room.showColour = 0;
    // visible, foreground, index, x, y, htiled, vtiled, hspeed, vspeed, stretch
    room.backgrounds = {{1, 0, 0, 100, 50, 0, 0, 0, 0, 0}, {1, 0, 7, 0, 0, 0, 0, 0, 0, 0}};
    // x, y, background, left, top, width, height, depth, id, x scale, y scale, blend
    float two = 2.0f;
    uint32_t twoBits = 0;
    std::memcpy(&twoBits, &two, 4);
    room.tiles = {{300, 200, 0, 8, 4, 8, 8, 0, 10000001, twoBits, twoBits, 0xFFFFFF}};
    game.rooms = {room};
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    Vertices();
    ASSERT_TRUE(driver.Step());
    const std::vector<Vertex> v = Vertices();
    ASSERT_EQ(v.size(), 12u) << "the background, then the tile; the slot of a missing background draws nothing";
    auto box = [&](size_t quad) {
        float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f, ul = 1e9f, vt = 1e9f;
        for (size_t i = quad * 6; i < quad * 6 + 6; ++i) {
            l = std::min(l, v[i].x), r = std::max(r, v[i].x), t = std::min(t, v[i].y), b = std::max(b, v[i].y);
            ul = std::min(ul, v[i].u * 64.0f), vt = std::min(vt, v[i].v * 64.0f);
        }
        return std::vector<float>{l, t, r, b, ul, vt};
    };
    EXPECT_EQ(box(0), (std::vector<float>{100, 50, 132, 66, 0, 0}));
    EXPECT_EQ(box(1), (std::vector<float>{300, 200, 316, 216, 8, 4}));
}

// ---- pixels through the application surface ------------------------------------------------------

class RoomTilesGLTest : public GLWindowTest<48, 32>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLWindowTest::SetUp());
        Surface_Init();
        Draw_InstallHooks();
        Wiring_InstallBackgrounds();
    }
    void TearDown() override
    {
        Wiring_RemoveBackgrounds();
        RoomDraw_SetHooks({});
        RoomDraw_Reset();
        WindowOps_Reset();
        Surface_FreeAll();
        Surface_Init();
        GLWindowTest::TearDown();
    }
};

// Image tiles of 8 x 8: 1 red, 2 green on its left half and blue on its right. The map on a
// layer at (8, 8): [1, 2, 2 mirrored, 3 (beyond the set)] over [0, 1, 0, 0]; the room is black.
TEST_F(RoomTilesGLTest, ASmallTilemapReachesTheScreenTileByTile)
{
    const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u, white = 0xFFFFFFFFu;
    std::vector<uint32_t> pixels(24 * 8, white);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 24; ++x)
            pixels[size_t(y) * 24 + x] = x < 16 ? red : (x < 20 ? green : blue);
    const int texture = Texture_CreateFromPixels(24, 8, pixels.data(), uint32_t(pixels.size() * 4));
    ASSERT_GE(texture, 0);
    TestBackground tiles;
    tiles.name = "ts";
    tiles.page = {0, 0, 24, 8, 0, 0, 24, 8, 24, 8, int16_t(texture)};
    tiles.tileWidth = tiles.tileHeight = 8;
    tiles.columns = 3;
    tiles.tileCount = 3;
    tiles.frames = {0, 1, 2};
    TestGame game;
    game.backgrounds = {tiles};
    TestRoom room;
    room.width = kWidth;
    room.height = kHeight;
    room.colour = 0x000000;
    room.format = 2;
    room.layers = {TestLayer{.name = "tiles",
                             .id = 1,
                             .kind = 4,
                             .depth = 0,
                             .x = 8.0f,
                             .y = 8.0f,
                             .tileset = 0,
                             .width = 4,
                             .height = 2,
                             .cells = {1, 2, 2 | kTileMirror, 3, 0, 1, 0, 0}}};
    game.rooms = {room};
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    ASSERT_TRUE(Start_Frame());
    driver.Step();
    GR_FlushBatch();
    const std::vector<KitPixel> screen = m_kit.Read(GR_GetScreenTarget());
    const KitPixel r{255, 0, 0, 255}, g{0, 255, 0, 255}, b{0, 0, 255, 255}, k{0, 0, 0, 255};
    EXPECT_TRUE(RegionIs(screen, 0, 0, kWidth, 8, k));
    EXPECT_TRUE(RegionIs(screen, 8, 8, 16, 16, r));
    EXPECT_TRUE(RegionIs(screen, 16, 8, 20, 16, g));
    EXPECT_TRUE(RegionIs(screen, 20, 8, 24, 16, b));
    EXPECT_TRUE(RegionIs(screen, 24, 8, 28, 16, b)) << "mirrored";
    EXPECT_TRUE(RegionIs(screen, 28, 8, 32, 16, g)) << "mirrored";
    EXPECT_TRUE(RegionIs(screen, 32, 8, 40, 16, k)) << "index beyond the tile set";
    EXPECT_TRUE(RegionIs(screen, 8, 16, 16, 24, k));
    EXPECT_TRUE(RegionIs(screen, 16, 16, 24, 24, r));
    EXPECT_TRUE(RegionIs(screen, 24, 16, kWidth, kHeight, k));
    End_Frame(false);
    Texture_Free(texture);
}

} // namespace
