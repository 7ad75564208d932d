// Images taken from the GPU: GIF frames and sprites made from surfaces, and data-file sprites
// duplicated by reading their frames back from their texture pages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Function/BuiltinCall.h"
#include "Code/Variable_BuiltIn.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Function/Function_Graphics.h"
#include "Graphics/Graphics_Text.h"
#include "Image/Gif_Writer.h"
#include "support/ImageWriters.h"
#include "Platform/MemoryManager.h"
#include "Function/Function_Sprite.h"
#include "support/GLScreenFixture.h"
#include "support/FileAreas.h"
#include "support/SpriteTestSupport.h"
#include "Font/Font_FreeType.h"

using namespace builtin_call;

namespace {

// Fixture for images that have to come from the GPU, built on the GL screen fixture. It registers
// the graphics, GIF and sprite built-ins over an emptied function table. Clean-up sits in the
// ReleaseResources override and not in a TearDown, and a derived fixture that adds resources must
// call this version after releasing its own.
class SurfaceImages : public GLScreenTest
{
protected:
    void SetUp() override
    {
        // A fatal failure inside the base only returns from the base. The macro makes this
        // function stop too, so nothing below runs without a working screen.
        ASSERT_NO_FATAL_FAILURE(GLScreenTest::SetUp());
        Function_FreeAll();
        Function_Graphic_Register();
        Gif_RegisterBuiltins(); // the general family's, for version-2 games
        Sprite_RegisterResourceBuiltins();
        Sprite_Init();
    }
    void ReleaseResources() override
    {
        // GIFs, sprites and surfaces are released one kind after another, and the function table
        // goes last.
        Gif_FreeAll();
        Sprite_FreeAll();
        Surface_FreeAll();
        Function_FreeAll();
    }
    // A w x h surface cleared to the colour (0xBBGGRR) with a w/2-wide left band of `left`.
    static double FilledSurface(int w, int h, uint32_t colour, uint32_t left)
    {
        const double s = CallReal("surface_create", {Real(w), Real(h)});
        // While the target is set, the clear and the rectangle go to the surface. It must be reset
        // before returning, or later drawing would not reach the screen.
        Call("surface_set_target", {Real(s)});
        Call("draw_clear", {Real(colour)});
        Call("draw_set_colour", {Real(left)});
        // The far corner is drawn too, so a width of 32 gives the corner column 15 and a band of
        // 16 columns. The last argument, 0, asks for a filled rectangle and not an outline.
        Call("draw_rectangle", {Real(0), Real(0), Real(w / 2 - 1), Real(h - 1), Real(0)});
        Call("surface_reset_target", {});
        return s;
    }
    // Copies the used part of a buffer through the buffer's own Peek, one byte per call. An index
    // without a buffer gives an empty vector, which the GIF reader's check then has to catch.
    static std::vector<uint8_t> BufferBytes(double buffer)
    {
        IBuffer* b = Buffer_GetByIndex(int32_t(buffer));
        if (b == nullptr)
            return {};
        std::vector<uint8_t> bytes(size_t(b->m_usedSize));
        for (size_t i = 0; i < bytes.size(); ++i) {
            RValue v = RValue_MakeUndefined();
            b->Peek(int32_t(i), 1, &v);
            bytes[i] = uint8_t(RValue_ToReal(&v));
        }
        return bytes;
    }
};

TEST_F(SurfaceImages, GIFFramesMapToThePaletteOrToTheirOwnColours)
{
    // Colours are 0xBBGGRR, while the index holds red in the top three bits, green in the next
    // three and blue in the lowest two. Full blue is therefore 3 and full red is 7 * 32 = 224.
    EXPECT_EQ(Gif_PaletteIndex332(0xFF0000), 3);
    EXPECT_EQ(Gif_PaletteIndex332(0x0000FF), 224);
    // Blue with a red band in columns 0 to 15.
    const double s = FilledSurface(32, 32, 0xFF0000, 0x0000FF);
    const double g = CallReal("gif_open", {Real(32), Real(32), Real(0x00FF00)});
    EXPECT_EQ(g, 0.0);
    EXPECT_EQ(CallReal("gif_open", {Real(8), Real(8)}), 1.0);
    // 16 columns left of the surface keep the background when not quantising.
    EXPECT_EQ(CallReal("gif_add_surface", {Real(g), Real(s), Real(3), Real(-16), Real(0), Real(0)}), 0.0);
    // Without the optional arguments the frame is quantised and gets colours of its own.
    EXPECT_EQ(CallReal("gif_add_surface", {Real(g), Real(s), Real(4)}), 0.0);
    // A surface or a GIF that doesn't exist gives -1, and the frame count checked below shows that
    // neither call added a frame.
    EXPECT_EQ(CallReal("gif_add_surface", {Real(g), Real(77), Real(4)}), -1.0);
    EXPECT_EQ(CallReal("gif_add_surface", {Real(9), Real(s), Real(4)}), -1.0);
    const double buffer = CallReal("gif_save_buffer", {Real(g)});
    ASSERT_GE(buffer, 0.0);
    // Saving closes the GIF. A second save finds nothing, and the next gif_open gets index 0 again
    // although index 1 is still open.
    EXPECT_EQ(CallReal("gif_save_buffer", {Real(g)}), -1.0);
    EXPECT_EQ(CallReal("gif_open", {Real(4), Real(4)}), 0.0);

    const ReadGIFResult read = ReadGIF(BufferBytes(buffer));
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_EQ(read.frames[0].delay, 3);
    EXPECT_EQ(read.frames[1].delay, 4);
    const std::vector<uint32_t>& palette = read.frames[0].pixels;
    // Background (green: 3-3-2 entry 28), then the surface's red band (entry 224).
    EXPECT_EQ(palette[0], 0xFF1FEF0Fu);
    // The offset of -16 moves the surface 16 columns to the right, so columns 0 to 15 show the
    // background and 16 to 31 the red band. The values are not pure colours because a palette
    // entry stands for a range: full green reads back as 7 * 32 + 15 = 239, or 0xEF.
    EXPECT_EQ(palette[15], 0xFF1FEF0Fu);
    EXPECT_EQ(palette[16], 0xFF1F0FEFu);
    EXPECT_EQ(palette[31], 0xFF1F0FEFu);
    // The quantised frame keeps both colours closely.
    const std::vector<uint32_t>& own = read.frames[1].pixels;
    // This frame has no offset, so pixel 0 is in the red band and pixel 31 in the blue rest. Each
    // of the three channels may differ by up to 4, as learned colours come close to the originals
    // without having to match them.
    for (const auto& [at, want] : {std::pair{0, 0xFF0000FFu}, std::pair{31, 0xFFFF0000u}})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int((own[size_t(at)] >> (8 * c)) & 0xFF), int((want >> (8 * c)) & 0xFF), 4) << at;
    // The saved buffer is the caller's to delete, since nothing in ReleaseResources names buffers.
    Buffer_DeleteByIndex(int32_t(buffer));
}

TEST_F(SurfaceImages, GIFOpenAndTheQuantiserRefuseWhatTheyCannotUse)
{
    // Gives the message of the exception, or an empty string when the call returns. Checks against
    // "" thus only demand that something was thrown, whatever the wording.
    auto error = [](const char* name, std::vector<RValue> args) {
        try {
            RValue r = Call(name, std::move(args));
            RValue_Free(&r);
        } catch (const ZVKZLException& e) {
            return std::string(e.Message());
        }
        return std::string();
    };
    EXPECT_EQ(error("gif_open", {Real(10)}), "gif_open: must specify dimensions for gif");
    EXPECT_NE(error("gif_open", {Real(0), Real(10)}), "");
    EXPECT_NE(error("gif_open", {Real(10), Real(-3)}), "");
    EXPECT_NE(error("surface_create", {Real(-4), Real(10)}), "");
    const double s = FilledSurface(10, 10, 0xFFFFFF, 0);
    const double g = CallReal("gif_open", {Real(10), Real(10)});
    // Opening a 10 x 10 GIF works. The refusal comes when a frame of only 100 pixels is to be
    // quantised.
    EXPECT_EQ(error("gif_add_surface", {Real(g), Real(s), Real(1)}), "Gif too small");
    CGifQuantizer quantizer;
    std::vector<uint32_t> pixels(600, 0xFF000000u);
    EXPECT_THROW(quantizer.Learn(pixels.data(), 600, 31), ZVKZLException);
}

TEST_F(SurfaceImages, SurfacesBecomeSpritesAndFrames)
{
    const double s = FilledSurface(16, 8, 0x00FF00, 0xFF0000);
    // After the surface come the region's corner and size, two switches left off, and the origin
    // (3, 4).
    const double sprite = CallReal("sprite_create_from_surface",
                                   {Real(s), Real(0), Real(0), Real(16), Real(8), Real(0), Real(0), Real(3), Real(4)});
    ASSERT_GE(sprite, 0.0);
    EXPECT_EQ(CallReal("sprite_get_width", {Real(sprite)}), 16.0);
    EXPECT_EQ(CallReal("sprite_get_xoffset", {Real(sprite)}), 3.0);
    std::vector<uint32_t> frame;
    ASSERT_TRUE(Sprite_FindByIndex(int(sprite))->GetFrameBitmap(0, &frame));
    // Surface colours and frame pixels have the same channel order, so the blue 0xFF0000 comes
    // back as 0xFFFF0000 with full alpha on top.
    EXPECT_EQ(frame[0], 0xFFFF0000u);
    EXPECT_EQ(frame[15], 0xFF00FF00u);
    // A larger region is scaled down to the sprite's size.
    const double big = FilledSurface(32, 16, 0x0000FF, 0x00FF00); // red, green band
    // The 32 x 16 region is halved in both directions to fit 16 x 8, which turns the 16 column
    // green band into one of 8 columns.
    Call("sprite_add_from_surface", {Real(sprite), Real(big), Real(0), Real(0), Real(32), Real(16)});
    EXPECT_EQ(CallReal("sprite_get_number", {Real(sprite)}), 2.0);
    ASSERT_TRUE(Sprite_FindByIndex(int(sprite))->GetFrameBitmap(1, &frame));
    EXPECT_EQ(frame.size(), 16u * 8u);
    // Pixels 0 and 15 lie well away from the band's edge at column 8, so blending during the
    // scaling can't reach them and exact values can be expected.
    EXPECT_EQ(frame[0], 0xFF00FF00u);
    EXPECT_EQ(frame[15], 0xFF0000FFu);
}

TEST_F(SurfaceImages, DuplicatingADataFileSpriteReadsItsFramesBackFromThePage)
{
    // A 4 x 2 page holding two 2 x 2 frames.
    const std::vector<uint32_t> page = {0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u,
                                        0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u};
    // The last argument is a size in bytes: 8 pixels of 4 bytes make 32.
    const int texture = Texture_CreateFromPixels(4, 2, page.data(), uint32_t(page.size() * 4));
    ASSERT_GE(texture, 0);
    std::vector<uint8_t> file;
    TestSprite s;
    s.width = s.height = 2;
    // Both frames lie on the same page, the red one at column 0 and the green one at column 2.
    s.frames = {WholeEntry(0, 0, 2, 2, int16_t(texture)), WholeEntry(2, 0, 2, 2, int16_t(texture))};
    ASSERT_TRUE(LoadTestSprites({s}, false, &file));
    const double copy = CallReal("sprite_duplicate", {Real(0)});
    ASSERT_EQ(copy, 1.0);
    std::vector<uint32_t> frame;
    // Frame 1 is read because a copy that ignored the frame's position on the page would give red
    // here.
    ASSERT_TRUE(Sprite_FindByIndex(1)->GetFrameBitmap(1, &frame));
    EXPECT_EQ(frame, std::vector<uint32_t>(4, 0xFF00FF00u));
    // The copy has pages of its own: merging into it works, the source is untouched.
    Call("sprite_merge", {Real(copy), Real(copy)});
    // Source and destination are the same sprite, so its two frames are appended once to make
    // four. The merge must not go on to take the frames it has just added.
    EXPECT_EQ(CallReal("sprite_get_number", {Real(copy)}), 4.0);
    EXPECT_EQ(CallReal("sprite_get_number", {Real(0)}), 2.0);
    // Different entry addresses show that changing the copy's pages can't change the source's.
    EXPECT_NE(Sprite_FindByIndex(1)->GetPageEntry(0), Sprite_FindByIndex(0)->GetPageEntry(0));
}

} // namespace

namespace {

// Adds a TrueType font file and known text settings to the surface fixture. The font page size is
// a global that tests may change, so it is saved at the start and put back at the end.
class TextImages : public SurfaceImages
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SurfaceImages::SetUp());
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        // The font comes from the system and not from the test data, so its absence stops the test
        // with a hint and not with a puzzling drawing failure.
        ASSERT_TRUE(in.good()) << "DejaVuSans.ttf is missing: scripts/setup installs fonts-dejavu-core";
        std::stringstream bytes;
        bytes << in.rdbuf();
        // Copied into the game's folder so that Font_Add can find it by a plain file name.
        m_areas.Write("game/sans.ttf", bytes.str());
        m_pageSize = g_FontTexturePageSize;
        // Opaque white leaves the colours of glyphs and sprite frames as they are, which the pixel
        // checks rely on.
        Draw_SetColour(0xFFFFFF);
        Draw_SetAlpha(1.0f);
    }
    void ReleaseResources() override
    {
        // Text state and fonts go before the base releases the sprites, because a font made from a
        // sprite depends on that sprite.
        Text_ResetState();
        Font_FreeAll();
        g_FontTexturePageSize = m_pageSize;
        SurfaceImages::ReleaseResources();
    }
    TestFileAreas m_areas;
    // The starting value matters when SetUp stops before the global is saved: ReleaseResources
    // then still has a usable size to write back.
    int32_t m_pageSize = 1024;
};

TEST_F(TextImages, SpriteFontsDrawEachCharactersFrame)
{
    // Three 4 x 4 frames: red, green, blue.
    std::vector<uint32_t> strip(12 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x)
            strip[size_t(y) * 12 + size_t(x)] = x < 4 ? 0xFF0000FFu : x < 8 ? 0xFF00FF00u : 0xFFFF0000u;
    const int sprite = Sprite_CreateEmpty();
    // The 12 columns are cut into 3 frames of 4, in the order red, green, blue.
    Sprite_FindByIndex(sprite)->LoadFromPixels(strip.data(), 12, 4, 3, false, false, false, 0, 0, true);
    // The n-th character of the text gets the n-th frame, so a is red, b green and c blue. The
    // last argument puts 1 pixel between characters.
    const int font = Font_AddSpriteExt(sprite, "abc", false, 1);
    ASSERT_GE(font, 0);
    Text_SetFont(font);
    Text_Draw(10, 10, "cab", -1, -1);
    const std::vector<KitPixel> screen = Screen();
    // The right and bottom limits are exclusive. Each character advances by 4 + 1 pixels, so c, a
    // and b start at 10, 15 and 20.
    EXPECT_TRUE(RegionIs(screen, 10, 10, 14, 14, KitPixel{0, 0, 255, 255}));
    EXPECT_TRUE(RegionIs(screen, 14, 10, 15, 14, KitPixel{0, 0, 0, 255})); // the separation
    EXPECT_TRUE(RegionIs(screen, 15, 10, 19, 14, KitPixel{255, 0, 0, 255}));
    EXPECT_TRUE(RegionIs(screen, 20, 10, 24, 14, KitPixel{0, 255, 0, 255}));
    // 3 * (4 + 1) = 15, so the separation after the last character is counted as well.
    EXPECT_EQ(Text_GetWidth("cab", -1, -1), 15);
}

// More distinct characters in one frame than the page has cells: the batch is drawn before a
// cell in use is given to another glyph, so the line looks as it does with a page big enough.
TEST_F(TextImages, ALineWithMoreCharactersThanCellsDrawsEveryGlyph)
{
    // The size is set before each Font_Add, so that the same font exists once with a small page
    // and once with a large one.
    g_FontTexturePageSize = 64;
    const int small = Font_Add("sans.ttf", 12, false, false, 32, 127);
    g_FontTexturePageSize = 1024;
    const int big = Font_Add("sans.ttf", 12, false, false, 32, 127);
    ASSERT_GE(small, 0);
    ASSERT_GE(big, 0);
    // Guards the point of the test. With 8 or more cells the 8 letters would all fit and no cell
    // would have to be reused within the line.
    ASSERT_LT(Font_FindByIndex(small)->GetGlyphSlotCount(), 8);
    Text_SetFont(small);
    Text_Draw(2, 2, "ABCDEFGH", -1, -1);
    Text_SetFont(big);
    Text_Draw(2, 32, "ABCDEFGH", -1, -1);
    const std::vector<KitPixel> screen = Screen();
    int lit = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The lines are drawn at y = 2 and y = 32, so row y of the small font's line is
            // compared with row y + 30 of the other.
            const KitPixel a = screen[size_t(y) * kWidth + size_t(x)], b = screen[size_t(y + 30) * kWidth + size_t(x)];
            ASSERT_TRUE(Kit_Near(a, b)) << "(" << x << ", " << y << ")";
            lit += a.r > 128 ? 1 : 0;
        }
    // Two blank lines would also match each other, so a minimum of bright pixels proves that text
    // was drawn.
    EXPECT_GT(lit, 60);
}

} // namespace
