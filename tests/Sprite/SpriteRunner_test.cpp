// The runner's own start-up and frames with sprites that draw in pieces: a written version-2
// game whose sprite carries nine-slice data in its entry. An instance's draw event (a compiled
// function bound through the link record) draws the sprite stretched to three sizes and reads
// the pixels back with draw_getpixel, then detaches and reattaches the nine-slice struct.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Code/RValue.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "Sprite/Sprite_NineSlice.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"
#include "support/RunnerGame.h"
#include "support/VectorBitmaps.h"
#include "support/VectorBlock.h"
#include "support/SkeletonTexts.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Graphics/Graphics_PNG.h"

namespace {

enum Builtin
{
    kStretched,
    kGetPixel,
    kGetNineSlice,
    kSetNineSlice,
    kNineSliceCreate,
    kDrawSprite,
    kGetPixelExt,
    kCollisionPoint,
    kSpriteAdd,
    kBuiltinCount
};
NameRef s_builtins[kBuiltinCount] = {
    {"draw_sprite_stretched", 0}, {"draw_getpixel", 0},           {"sprite_get_nineslice", 0},
    {"sprite_set_nineslice", 0},  {"sprite_nineslice_create", 0}, {"draw_sprite", 0},
    {"draw_getpixel_ext", 0},     {"collision_point", 0},         {"sprite_add", 0}};
NameRef* s_builtinRefs[kBuiltinCount + 1] = {};
NameRef s_codeRefs[2] = {{"gml_RoomCC_rm_0_Create", 100000}, {"gml_Object_obj_draw_Draw_0", 100001}};
// The instance of the sprite with a collision mask, its top-left corner in the room, and its side.
constexpr int32_t kMaskedId = 100002, kMaskedX = 190, kMaskedY = 30, kMaskedSide = 20;

int s_frames = 0;

RValue CallValue(Builtin fn, std::vector<RValue> args)
{
    return RunnerGame_CallBuiltinValue(s_builtins[fn], std::move(args));
}

double Call(Builtin fn, std::vector<RValue> args) { return RunnerGame_CallBuiltin(s_builtins[fn], std::move(args)); }
RValue N(double x) { return RValue_MakeReal(x); }

void Pixel(const char* name, double x, double y)
{
    const uint32_t p = uint32_t(Call(kGetPixel, {N(x), N(y)}));
    std::fprintf(stderr, "%s %u,%u,%u\n", name, p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
}

// Each drawn rectangle: its four corner pixels, the pixel just past the top-left corner along the
// top edge and the middle.
void Report(const char* name, double x, double y, double w, double h)
{
    const std::string n = name;
    Pixel((n + " tl").c_str(), x + 1, y + 1);
    Pixel((n + " tl_last").c_str(), x + 3, y + 3);
    Pixel((n + " tr").c_str(), x + w - 2, y + 1);
    Pixel((n + " bl").c_str(), x + 1, y + h - 2);
    Pixel((n + " br").c_str(), x + w - 2, y + h - 2);
    Pixel((n + " top").c_str(), x + 5, y + 1);
    Pixel((n + " mid").c_str(), x + w / 2, y + h / 2);
}

RValue* DrawEvent(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    if (s_frames != 1)
        return result;
    RValue data = CallValue(kGetNineSlice, {N(0)});
    std::fprintf(stderr, "STRUCT %s\n", NineSlice_FromValue(&data) != nullptr ? data.obj->m_className : "none");
    const struct
    {
        const char* name;
        double x, y, w, h;
    } draws[] = {{"natural", 4, 4, 16, 16}, {"wide", 30, 4, 40, 24}, {"large", 80, 4, 64, 56}};
    for (const auto& d : draws) {
        Call(kStretched, {N(0), N(0), N(d.x), N(d.y), N(d.w), N(d.h)});
        Report(d.name, d.x, d.y, d.w, d.h);
    }
    // Detached: one stretched quad, whose corner grows with the size.
    Call(kSetNineSlice, {N(0), N(-1)});
    Call(kStretched, {N(0), N(0), N(4), N(64), N(64), N(56)});
    Pixel("plain tl_grown", 4 + 10, 64 + 10);
    RValue fresh = CallValue(kNineSliceCreate, {});
    std::fprintf(stderr, "CREATED %s\n", NineSlice_FromValue(&fresh) != nullptr ? "nineslice" : "none");
    RValue_Free(&fresh);
    RValue again = RValue_MakeUndefined();
    RValue_Copy(&again, &data);
    Call(kSetNineSlice, {N(0), again});
    Call(kStretched, {N(0), N(0), N(80), N(64), N(64), N(56)});
    Pixel("again tl_grown", 80 + 10, 64 + 10);
    RValue_Free(&data);

    // The vector sprite at (160, 70): its gradient shows only where the clip layer lets it.
    Call(kDrawSprite, {N(1), N(0), N(160), N(70)});
    Pixel("vector left", 161, 75);
    Pixel("vector middle", 179, 75);
    Pixel("vector masked", 190, 75);
    Pixel("vector square", 195, 105);
    Pixel("vector outside", 161, 105);
    // The sprite of embedded bitmaps at (150, 4): one 10-pixel square for each, 12 pixels apart.
    Call(kDrawSprite, {N(2), N(0), N(150), N(4)});
    for (int k = 0; k < kEmbeddedBitmaps; ++k)
        Pixel(("embedded " + std::to_string(k)).c_str(), 150 + 12 * k + 5, 9);
    // The masked vector sprite's instance: solid below its diagonal, empty above it. Precise
    // tests follow the mask, box tests the whole square.
    const struct
    {
        const char* name;
        int dx, dy;
        bool precise;
    } probes[] = {{"below", 4, 15, true},           {"above", 15, 4, true},           {"above_box", 15, 4, false},
                  {"diagonal_below", 10, 11, true}, {"diagonal_above", 11, 10, true}, {"outside", 25, 25, true}};
    for (const auto& p : probes) {
        const double hit = Call(kCollisionPoint, {N(kMaskedX + p.dx), N(kMaskedY + p.dy), N(1),
                                                  RValue_MakeBool(p.precise), RValue_MakeBool(false)});
        std::fprintf(stderr, "mask %s %s\n", p.name, hit == kMaskedId ? "hit" : hit == -4 ? "miss" : "other");
    }
    const uint32_t withAlpha = uint32_t(Call(kGetPixelExt, {N(5), N(5)}));
    std::fprintf(stderr, "EXT alpha=%u red=%u\n", withAlpha >> 24, withAlpha & 0xFF);
    return result;
}

RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRefs[0]},
                                {"gml_Object_obj_draw_Draw_0", DrawEvent, &s_codeRefs[1]}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    return RunnerGame_FillRecord(record, s_builtins, s_builtinRefs, kBuiltinCount, s_codeTable, 2);
}

// sprite_add of files beside the data file: a vector sprite file (its extension in capitals), a
// skeleton's ".json" with its ".atlas" and page image, a damaged skeleton and a damaged vector
// file, and a ".json" name whose files are missing.
void AddFromFiles()
{
    for (const char* name : {"shape.ZVS", "hero.json", "broken.json", "bad.zvs", "nothing.json"}) {
        RValue file;
        RValue_InitString(&file, name);
        const int32_t index = int32_t(Call(kSpriteAdd, {file, N(1), N(0), N(0), N(3), N(4)}));
        const CSprite* sprite = Sprite_FindByIndex(index);
        if (sprite == nullptr) {
            std::fprintf(stderr, "ADDED %s -1\n", name);
            continue;
        }
        std::fprintf(stderr, "ADDED %s kind=%d size=%dx%d origin=%d,%d frames=%d", name, int(sprite->m_kind),
                     sprite->m_width, sprite->m_height, sprite->m_originX, sprite->m_originY, sprite->m_frameCount);
        if (sprite->m_skeleton != nullptr)
            std::fprintf(stderr, " complete=%d pages=%d texture=%d", sprite->m_skeleton->complete,
                         int(sprite->m_skeleton->data.atlas.pages.size()),
                         sprite->m_skeleton->data.atlas.pages.empty()
                             ? -1
                             : int(sprite->m_skeleton->data.atlas.pages[0].texture >= 0));
        std::fprintf(stderr, "\n");
    }
    g_RoomChangeCode = kRoomChangeGameEnd;
}

void Frame()
{
    DoAStep();
    if (++s_frames >= 3)
        g_RoomChangeCode = kRoomChangeGameEnd;
}

// A 16 x 16 frame with borders of 4: red, green, blue and white corners, yellow edges and a
// magenta centre, as a 32-bit "RAW " page.
std::vector<uint8_t> NineSlicePage()
{
    std::vector<uint8_t> image = {'R', 'A', 'W', ' ', 16, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool left = x < 4, right = x >= 12, top = y < 4, bottom = y >= 12;
            uint32_t c = 0xFFFF00FFu; // magenta centre (0xAABBGGRR)
            if ((left || right) && (top || bottom))
                c = top ? (left ? 0xFF0000FFu : 0xFF00FF00u) : (left ? 0xFFFF0000u : 0xFFFFFFFFu);
            else if (left || right || top || bottom)
                c = 0xFF00FFFFu; // yellow edges
            for (int i = 0; i < 4; ++i)
                image.push_back(uint8_t(c >> (8 * i)));
        }
    return image;
}

// A 40 x 40 vector sprite: a rectangle over all of it with a linear gradient from red to blue,
// under a clip layer that lets only its left half through (depths up to 2), then a green square
// at the bottom right above the layer's reach (depth 3).
TestSprite VectorSprite()
{
    TestVectorBlock block;
    TestVectorShape gradient;
    gradient.id = 1;
    TestVectorFill fill;
    fill.type = 2;
    // x 0..800 twentieths onto gradient space -16384..16384.
    fill.matrix[0] = 32768.0f / 800.0f;
    fill.matrix[2] = -16384.0f;
    fill.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    gradient.fills = {fill};
    gradient.subshapes = {VectorRect(0, 0, 800, 400)};
    TestVectorShape mask;
    mask.id = 2;
    mask.fills = {TestVectorFill{}};
    mask.subshapes = {VectorRect(0, 0, 400, 800)};
    TestVectorShape square;
    square.id = 3;
    TestVectorFill green;
    green.colour = 0xFF00FF00u;
    square.fills = {green};
    square.subshapes = {VectorRect(600, 600, 800, 800)};
    block.shapes = {gradient, mask, square};
    TestVectorPlaced layer;
    layer.shape = 1;
    layer.depth = 1;
    layer.clipDepth = 2;
    TestVectorPlaced shown;
    shown.shape = 0;
    shown.depth = 2;
    TestVectorPlaced above;
    above.shape = 2;
    above.depth = 3;
    block.frames = {{layer, shown, above}};
    block.bounds[1] = block.bounds[3] = 800.0f;
    block.width = block.height = 40;
    TestSprite s;
    s.name = "spr_vector";
    s.width = s.height = 40;
    s.bboxRight = s.bboxBottom = 39;
    s.version = 1;
    s.kind = 1;
    s.vectorBody = VectorSpriteBody(block);
    return s;
}

TestSprite EmbeddedBitmapSprite()
{
    const TestVectorBlock block = EmbeddedBitmapBlock();
    TestSprite s;
    s.name = "spr_embedded";
    s.width = block.width;
    s.height = block.height;
    s.bboxRight = s.width - 1;
    s.bboxBottom = s.height - 1;
    s.version = 1;
    s.kind = 1;
    s.vectorBody = VectorSpriteBody(block);
    return s;
}

// A 20 x 20 vector sprite drawn as a white square whose collision mask is solid only below
// its diagonal (pixels with x < y).
TestSprite MaskedVectorSprite()
{
    TestVectorBlock block;
    TestVectorShape square;
    square.id = 1;
    square.fills = {TestVectorFill{}};
    square.subshapes = {VectorRect(0, 0, 20.0f * kMaskedSide, 20.0f * kMaskedSide)};
    block.shapes = {square};
    block.frames = {{TestVectorPlaced{}}};
    block.bounds[1] = block.bounds[3] = 20.0f * kMaskedSide;
    block.width = block.height = kMaskedSide;
    std::vector<uint8_t> mask(size_t(kMaskedSide * kMaskedSide));
    for (int y = 0; y < kMaskedSide; ++y)
        for (int x = 0; x < y; ++x)
            mask[size_t(y * kMaskedSide + x)] = 1;
    block.masks = {VectorMaskRuns(mask)};
    TestSprite s;
    s.name = "spr_masked";
    s.width = s.height = kMaskedSide;
    s.bboxRight = s.bboxBottom = kMaskedSide - 1;
    s.maskMode = 1; // precise
    s.version = 1;
    s.kind = 1;
    s.vectorBody = VectorSpriteBody(block);
    return s;
}

class SpriteRunnerTest : public ScratchFolderTest
{
protected:
    std::string WriteGame()
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = 220;
        header.windowHeight = 128;
        header.majorVersion = 2;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        TestSprite sprite;
        sprite.width = sprite.height = 16;
        sprite.bboxRight = sprite.bboxBottom = 15;
        sprite.version = 3;
        // The frame's page entry in a TPAG chunk, which ties it to the page's texture.
        sprite.framesChunk = int32_t(writer.ChunkCount());
        sprite.framesAt = writer.PageEntries({{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        // The pages after the entries: their textures are made as the pages are read.
        writer.TexturePages({NineSlicePage()}, true);
        sprite.nineSlice = {4, 4, 4, 4, 1, 0, 0, 0, 0, 0};
        writer.Sprites({sprite, VectorSprite(), EmbeddedBitmapSprite(), MaskedVectorSprite()}, true);
        TestObject drawer;
        drawer.name = "obj_draw";
        drawer.events = {{8, 0, 1}};
        TestObject masked;
        masked.name = "obj_masked";
        masked.sprite = 3;
        writer.Objects({drawer, masked}, header.version);
        writer.Rooms({LayeredRoom(220, 128, {{0, 0, 0, 100001}, {kMaskedX, kMaskedY, 1, kMaskedId}})});
        return SaveDataFile(writer, m_folder);
    }

    ChildRunnerRun RunGame()
    {
        return RunRunnerInChild(m_folder, WriteGame(), [] {
            Link_SetFiller(FillRecord);
            Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }
};

// The corners keep their four pixels at every size while the edges and the centre stretch; with
// the struct detached the sprite is one stretched quad, and reattached it slices again.
TEST_F(SpriteRunnerTest, NineSliceSpritesKeepTheirCornersAtEverySize)
{
    const ChildRunnerRun run = RunGame();
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    EXPECT_NE(e.find("STRUCT NineSlice\n"), std::string::npos) << e;
    EXPECT_NE(e.find("CREATED nineslice\n"), std::string::npos) << e;
    for (const char* name : {"natural", "wide", "large"}) {
        const std::string n = name;
        EXPECT_NE(e.find(n + " tl 255,0,0\n"), std::string::npos) << n << "\n" << e;
        EXPECT_NE(e.find(n + " tl_last 255,0,0\n"), std::string::npos) << n << "\n" << e;
        EXPECT_NE(e.find(n + " tr 0,255,0\n"), std::string::npos) << n << "\n" << e;
        EXPECT_NE(e.find(n + " bl 0,0,255\n"), std::string::npos) << n << "\n" << e;
        EXPECT_NE(e.find(n + " br 255,255,255\n"), std::string::npos) << n << "\n" << e;
        EXPECT_NE(e.find(n + " top 255,255,0\n"), std::string::npos) << n << "\n" << e;
        EXPECT_NE(e.find(n + " mid 255,0,255\n"), std::string::npos) << n << "\n" << e;
    }
    EXPECT_NE(e.find("plain tl_grown 255,0,0\n"), std::string::npos) << e;
    EXPECT_NE(e.find("again tl_grown 255,0,255\n"), std::string::npos) << e;
}

// A vector sprite from the data file: the gradient runs from red at its left edge toward blue,
// the clip layer hides its right half, and the square above the layer's depth is drawn whole.
TEST_F(SpriteRunnerTest, VectorSpritesDrawGradientsUnderTheirClipLayers)
{
    const ChildRunnerRun run = RunGame();
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    auto pixel = [&](const std::string& name, int* r, int* g, int* b) {
        const size_t at = e.find(name + " ");
        return at != std::string::npos && std::sscanf(e.c_str() + at + name.size() + 1, "%d,%d,%d", r, g, b) == 3;
    };
    int r = 0, g = 0, b = 0;
    ASSERT_TRUE(pixel("vector left", &r, &g, &b)) << e;
    EXPECT_GT(r, 240);
    EXPECT_LT(b, 16);
    ASSERT_TRUE(pixel("vector middle", &r, &g, &b)) << e;
    EXPECT_GT(r, 110);
    EXPECT_LT(r, 180);
    EXPECT_GT(b, 80);
    EXPECT_LT(b, 150);
    EXPECT_EQ(g, 0);
    ASSERT_TRUE(pixel("vector masked", &r, &g, &b)) << e;
    EXPECT_EQ(r + g + b, 0) << "the clip layer hides the right half";
    // Full colour terms and a white draw colour keep 254 of 255 (the terms truncate).
    ASSERT_TRUE(pixel("vector square", &r, &g, &b)) << e;
    EXPECT_EQ(r + b, 0);
    EXPECT_GE(g, 250);
    EXPECT_NE(e.find("vector outside 0,0,0\n"), std::string::npos) << e;
    // draw_getpixel_ext keeps the alpha byte on top (a corner of the first nine-slice drawing).
    int alpha = 0, red = 0;
    const size_t ext = e.find("EXT ");
    ASSERT_NE(ext, std::string::npos) << e;
    ASSERT_EQ(std::sscanf(e.c_str() + ext, "EXT alpha=%d red=%d", &alpha, &red), 2);
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(red, 255);
}

// Embedded JPEG and GIF bitmaps become the textures of their fills: a plain JPEG, one whose tables
// are kept once in the block, one with its alpha in a compressed stream of its own, and a GIF; a
// damaged JPEG leaves its fill without a texture, drawing nothing and raising nothing.
TEST_F(SpriteRunnerTest, VectorSpritesDrawTheirEmbeddedJPEGAndGIFBitmaps)
{
    const ChildRunnerRun run = RunGame();
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    const struct
    {
        int r, g, b;
    } expected[kEmbeddedBitmaps] = {{255, 0, 0}, {0, 0, 255}, {0, 128, 0}, {255, 255, 0}, {0, 0, 0}};
    for (int k = 0; k < kEmbeddedBitmaps; ++k) {
        const std::string name = "embedded " + std::to_string(k) + " ";
        const size_t at = e.find(name);
        int r = -1, g = -1, b = -1;
        ASSERT_NE(at, std::string::npos) << e;
        ASSERT_EQ(std::sscanf(e.c_str() + at + name.size(), "%d,%d,%d", &r, &g, &b), 3) << e;
        // JPEG coding moves flat colours by a few steps.
        EXPECT_NEAR(r, expected[k].r, 8) << name << "\n" << e;
        EXPECT_NEAR(g, expected[k].g, 8) << name << "\n" << e;
        EXPECT_NEAR(b, expected[k].b, 8) << name << "\n" << e;
    }
    EXPECT_EQ(e.find("JPEG"), std::string::npos) << "a damaged bitmap raises no error\n" << e;
}

// A vector sprite's run-length collision mask decides precise collisions with its instance;
// box tests still take the whole square.
TEST_F(SpriteRunnerTest, VectorSpritesCollidePreciselyThroughTheirMasks)
{
    const ChildRunnerRun run = RunGame();
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    for (const char* line : {"mask below hit\n", "mask above miss\n", "mask above_box hit\n",
                             "mask diagonal_below hit\n", "mask diagonal_above miss\n", "mask outside miss\n"})
        EXPECT_NE(e.find(line), std::string::npos) << line << e;
}

} // namespace

namespace {

TEST_F(SpriteRunnerTest, SpriteAddReadsVectorAndSkeletonFiles)
{
    TestVectorBlock block;
    TestVectorShape square;
    square.id = 1;
    square.fills = {TestVectorFill{}};
    square.subshapes = {VectorRect(0, 0, 20.0f * 12, 20.0f * 10)};
    block.shapes = {square};
    block.frames = {{TestVectorPlaced{}}, {TestVectorPlaced{}}};
    block.bounds[1] = 20.0f * 12;
    block.bounds[3] = 20.0f * 10;
    const std::vector<uint8_t> vector = VectorBlockBytes(block);
    auto write = [this](const std::string& name, const std::string& bytes) {
        std::ofstream(m_folder + "/" + name, std::ios::binary) << bytes;
    };
    write("shape.ZVS", std::string(vector.begin(), vector.end()));
    write("bad.zvs", std::string(vector.begin(), vector.begin() + 12));
    write("hero.json", kTestSkeletonJson);
    write("hero.atlas", kTestSkeletonAtlas);
    const std::vector<uint32_t> yellow(64 * 64, 0xFF00FFFFu);
    std::vector<uint8_t> png;
    ASSERT_TRUE(PNG_EncodeToMemory(yellow.data(), 64, 64, &png));
    write("page.png", std::string(png.begin(), png.end()));
    write("broken.json", "{\"bones\": [");
    write("broken.atlas", kTestSkeletonAtlas);

    const ChildRunnerRun run = RunRunnerInChild(m_folder, WriteGame(), [] {
        Link_SetFiller(FillRecord);
        Run_SetFrameHooks(RunFrameHooks{AddFromFiles, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    EXPECT_NE(e.find("ADDED shape.ZVS kind=1 size=12x10 origin=3,4 frames=2\n"), std::string::npos) << e;
    EXPECT_NE(e.find("ADDED hero.json kind=2 size=1x1 origin=0,0 frames=2147483647 complete=1 pages=1 texture=1\n"),
              std::string::npos)
        << e;
    EXPECT_NE(run.log.find("First region name: body, x: 0, y: 0\nFirst page name: page.png, size: 64, 64\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Default skin name: default\n"), std::string::npos) << run.log;
    // The damaged skeleton says why, and is then tried as an image, which it is not either.
    EXPECT_NE(run.log.find("Error: "), std::string::npos) << run.log;
    for (const char* refused : {"broken.json", "bad.zvs", "nothing.json"})
        EXPECT_NE(e.find(std::string("ADDED ") + refused + " -1\n"), std::string::npos) << refused << "\n" << e;
}

} // namespace
