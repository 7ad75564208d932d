// Sprites built at run time through the resource built-ins: image files cut into strips, the
// table's handling of failed adds, replacement, copies, merges, alpha masks and saved frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Function/BuiltinCall.h"
#include "Image/Image_Decode.h"
#include "support/ImageWriters.h"
#include "Platform/MemoryManager.h"
#include "Function/Function_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "support/FileAreas.h"
#include "support/SpriteTestSupport.h"

using namespace builtin_call;

namespace {

// Fixture for sprites made through the resource built-ins. Each test starts from an emptied
// function table and an empty sprite table, so the expected index values can be written as
// constants. The helpers call the built-ins by name, as a game would, and look at the sprite table
// directly only to read pixels back.
class SpriteBuild : public testing::Test
{
protected:
    void SetUp() override
    {
        Function_FreeAll();
        Sprite_RegisterResourceBuiltins();
        Sprite_Init();
    }
    void TearDown() override
    {
        // Sprites go first and the function table last, the reverse of the order in SetUp.
        Sprite_FreeAll();
        Function_FreeAll();
    }

    // A w x h RGBA PNG in the game's folder whose pixel (x, y) is Pixel(x, y).
    static uint32_t Pixel(int x, int y) { return 0xFF000000u | uint32_t(x) | uint32_t(y) << 8 | 0x40u << 16; }
    // The colour encodes the position, so a frame cut at the wrong column shows up as a wrong
    // value: Pixel(32, 0) is 0xFF400020. Both coordinates have one byte each, so widths and
    // heights must stay at 256 or below for the colours to remain distinct.
    void WriteStrip(const char* name, int w, int h)
    {
        // Filled row by row from the top, so pixel (x, y) lands at index y * w + x.
        std::vector<uint32_t> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.push_back(Pixel(x, y));
        const std::vector<uint8_t> png = WriteRGBAPNG(w, h, pixels);
        m_areas.Write(std::string("game/") + name, AsText(png));
    }
    // Gives the new sprite's index, or -1 when the file can't be used. Smoothing and both origin
    // coordinates are passed as 0.
    static double Add(const char* file, double frames, double removeBackground = 0)
    {
        return CallReal("sprite_add", {Str(file), Real(frames), Real(removeBackground), Real(0), Real(0), Real(0)});
    }
    // Turns a thrown error into its message, and gives "" when the call returns normally.
    // Comparing with "" therefore tells whether the built-in threw at all. The result of a call
    // that succeeds is released here.
    static std::string Error(const char* name, std::vector<RValue> args)
    {
        try {
            RValue r = Call(name, std::move(args));
            RValue_Free(&r);
        } catch (const ZVKZLException& error) {
            return error.Message();
        }
        return "";
    }
    // A sprite index that isn't in the table gives an empty vector. The answer of GetFrameBitmap
    // isn't passed on, so callers that index the result must first know its size.
    static std::vector<uint32_t> Frame(int sprite, int frame)
    {
        std::vector<uint32_t> pixels;
        const CSprite* s = Sprite_FindByIndex(sprite);
        if (s != nullptr)
            s->GetFrameBitmap(frame, &pixels);
        return pixels;
    }

    // Built anew with the fixture object for each test and destroyed after TearDown, so the files
    // are still there while the sprites are being freed.
    TestFileAreas m_areas;
};

TEST_F(SpriteBuild, StripsAreCutIntoFramesOfTheWholeWidthDividedByTheCount)
{
    struct Case
    {
        // The count asked for is bent to what the strip allows. A count of 0 gives one frame of
        // the full 96 columns, 100 / 3 gives frames of 33 columns with the last column left over,
        // and 9 frames from 4 columns become 4 frames of 1 column.
        int width, height, frames;
        int number, frameWidth;
    } cases[] = {{96, 32, 3, 3, 32}, {96, 32, 0, 1, 96}, {100, 20, 3, 3, 33}, {4, 2, 9, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.frames));
        // The same file name is written again for each case, while the sprites of earlier cases
        // stay in the table.
        WriteStrip("strip.png", c.width, c.height);
        const double index = Add("strip.png", c.frames);
        ASSERT_GE(index, 0);
        EXPECT_EQ(CallReal("sprite_get_number", {Real(index)}), c.number);
        EXPECT_EQ(CallReal("sprite_get_width", {Real(index)}), c.frameWidth);
        EXPECT_EQ(CallReal("sprite_get_height", {Real(index)}), c.height);
        // The last frame starts at column (count - 1) x frame width of the strip.
        const std::vector<uint32_t> last = Frame(int(index), c.number - 1);
        // Stops here on a wrong size, since the next check reads the first element.
        ASSERT_EQ(last.size(), size_t(c.frameWidth * c.height));
        // For the 100 column strip this is 2 * 33 = 66, so the expected colour is Pixel(66, 0), or
        // 0xFF400042.
        EXPECT_EQ(last[0], Pixel((c.number - 1) * c.frameWidth, 0));
        // The number in the name is the table index, which is why it is built from index and not
        // fixed: the index grows from case to case.
        EXPECT_EQ(CallText("sprite_get_name", {Real(index)}), "__newsprite" + std::to_string(int(index)));
    }
}

TEST_F(SpriteBuild, AFailedAddGivesItsIndexBack)
{
    WriteStrip("ok.png", 2, 2);
    m_areas.Write("game/bad.png", "not an image at all");
    // A missing file, a web address and a file that is no image are all answered with -1 and no
    // exception.
    EXPECT_EQ(Add("missing.png", 1), -1.0);
    EXPECT_EQ(Add("http://localhost/a.png", 1), -1.0);
    EXPECT_EQ(Add("bad.png", 1), -1.0);
    // None of the three attempts may leave an entry behind, or the first good sprite below would
    // not get index 0.
    EXPECT_EQ(Sprite_GetCount(), 0);
    // A JPEG the library refuses raises its message once the slot is given back.
    m_areas.Write("game/bad.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x02UUUU", 10));
    // Unlike the cases above, this one throws. The file's text is built with an explicit length of
    // 10 because it holds a zero byte, at which a plain C string would end after 4 bytes.
    EXPECT_NE(Error("sprite_add", {Str("bad.jpg"), Real(1), Real(0), Real(0), Real(0), Real(0)}), "");
    EXPECT_EQ(Sprite_GetCount(), 0);
    EXPECT_EQ(Add("ok.png", 1), 0.0);
    EXPECT_EQ(Sprite_FindByName("__newsprite0"), 0);
    // The save area is looked at first.
    std::vector<uint32_t> red(4, 0xFF0000FFu);
    // The same name now exists in both areas with different pixels, so the frame read back tells
    // which file was used.
    m_areas.Write("saves/Test Game/ok.png", AsText(WriteRGBAPNG(2, 2, red)));
    EXPECT_EQ(Add("ok.png", 1), 1.0);
    EXPECT_EQ(Frame(1, 0), red);
    EXPECT_EQ(CallReal("sprite_delete", {Real(0)}), 1.0);
    EXPECT_EQ(Sprite_FindByName("__newsprite0"), -1);
    // A deleted sprite's index is not handed out again here: index 0 is free after the delete, yet
    // the new sprite gets 2. Only a failed add gives its index back.
    EXPECT_EQ(Add("ok.png", 1), 2.0);
}

TEST_F(SpriteBuild, ReplacingKeepsTheIndexAndNameAndRemovesTheBackgroundOnRequest)
{
    WriteStrip("a.png", 3, 3);
    const double index = Add("a.png", 1);
    // The bottom-left colour becomes transparent everywhere.
    std::vector<uint32_t> keyed = {0xFF00FF00u, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u};
    m_areas.Write("game/b.png", AsText(WriteRGBAPNG(2, 2, keyed)));
    // The arguments are those of sprite_add with the sprite's index in front. The third one, 1,
    // asks for the background to be removed.
    EXPECT_EQ(CallReal("sprite_replace", {Real(index), Str("b.png"), Real(1), Real(1), Real(0), Real(0), Real(0)}),
              1.0);
    // The size follows the new file, from 3 x 3 to 2 x 2.
    EXPECT_EQ(CallReal("sprite_get_width", {Real(index)}), 2.0);
    const std::vector<uint32_t> frame = Frame(int(index), 0);
    ASSERT_EQ(frame.size(), 4u);
    // The key is the pixel at index 2, the start of the bottom row, which is green. Pixel 0 in the
    // top row has the same colour and so loses its alpha, while the red pixel 1 stays opaque.
    EXPECT_EQ(frame[0] >> 24, 0u);
    EXPECT_EQ(frame[1], 0xFF0000FFu);
    EXPECT_EQ(CallText("sprite_get_name", {Real(index)}), "__newsprite0");
    // The two failures have different answers: -1 when the sprite doesn't exist, 0 when the sprite
    // exists but the file can't be loaded.
    EXPECT_EQ(CallReal("sprite_replace", {Real(7), Str("b.png"), Real(1), Real(1), Real(0), Real(0), Real(0)}), -1.0);
    EXPECT_EQ(CallReal("sprite_replace", {Real(index), Str("none.png"), Real(1), Real(1), Real(0), Real(0), Real(0)}),
              0.0);
}

TEST_F(SpriteBuild, CopiesMergesAndAlphaMasksWorkOnFrameBitmaps)
{
    std::vector<uint32_t> white(16, 0xFFFFFFFFu), black(16, 0xFF000000u), half(4, 0xFF808080u);
    m_areas.Write("game/white.png", AsText(WriteRGBAPNG(4, 4, white)));
    m_areas.Write("game/black.png", AsText(WriteRGBAPNG(4, 4, black)));
    m_areas.Write("game/half.png", AsText(WriteRGBAPNG(2, 2, half)));
    // The declarators run from left to right, so w is 0, b is 1 and h is 2. The copy's index and
    // the name checked further down depend on this order.
    const double w = Add("white.png", 1), b = Add("black.png", 1), h = Add("half.png", 1);

    const double copy = CallReal("sprite_duplicate", {Real(b)});
    EXPECT_EQ(copy, 3.0);
    EXPECT_EQ(Frame(int(copy), 0), black);
    // A white mask keeps the alpha; a black one clears it.
    Call("sprite_set_alpha_from_sprite", {Real(copy), Real(w)});
    // The copy is black but opaque, so 255 shows that the mask's brightness is applied to the
    // alpha and the copy's own colour plays no part.
    EXPECT_EQ(Frame(int(copy), 0)[0] >> 24, 255u);
    Call("sprite_set_alpha_from_sprite", {Real(copy), Real(b)});
    EXPECT_EQ(Frame(int(copy), 0)[0] >> 24, 0u);

    // A merged source frame is resized to the destination's size.
    Call("sprite_merge", {Real(w), Real(h)});
    EXPECT_EQ(CallReal("sprite_get_number", {Real(w)}), 2.0);
    // The 2 x 2 source has 4 pixels and the merged frame has 16. A single grey is used so that the
    // result doesn't depend on how the scaling blends neighbours.
    EXPECT_EQ(Frame(int(w), 1), std::vector<uint32_t>(16, 0xFF808080u));

    // Assigning copies frames and size; the destination keeps its name.
    Call("sprite_assign", {Real(h), Real(w)});
    // The frames are replaced, not appended: h had one frame of its own and now has exactly the
    // two of w.
    EXPECT_EQ(CallReal("sprite_get_number", {Real(h)}), 2.0);
    EXPECT_EQ(CallReal("sprite_get_width", {Real(h)}), 4.0);
    EXPECT_EQ(CallText("sprite_get_name", {Real(h)}), "__newsprite2");

    // One missing side is enough for the error. Here it is the source, and in the next call the
    // destination.
    EXPECT_EQ(Error("sprite_merge", {Real(w), Real(40)}), "Cannot merge to or from non-existing sprite");
    EXPECT_EQ(Error("sprite_assign", {Real(40), Real(w)}), "Cannot assign to or from non-existing sprite");
}

// A sprite whose frames live only on the data file's pages has no frame bitmaps: merging and
// masking demand a duplicate, and nothing changes.
TEST_F(SpriteBuild, SpritesOfTheDataFileMustBeDuplicatedFirst)
{
    std::vector<uint8_t> file;
    TestSprite s;
    s.width = s.height = 2;
    // One frame that covers a 2 x 2 area of texture page 0. No such texture is created, as the
    // calls below are refused before pixels are needed.
    s.frames = {WholeEntry(0, 0, 2, 2, 0)};
    ASSERT_TRUE(LoadTestSprites({s}, false, &file));
    Sprite_RegisterResourceBuiltins();
    WriteStrip("a.png", 2, 2);
    const double added = Add("a.png", 1);
    // Both directions are tried because the message names the side that lacks bitmaps, first the
    // destination and then the source.
    EXPECT_EQ(Error("sprite_merge", {Real(0), Real(added)}),
              "sprite_merge() requires the destination sprite to have been duplicated");
    EXPECT_EQ(Error("sprite_merge", {Real(added), Real(0)}),
              "sprite_merge() requires the source sprite to have been duplicated");
    EXPECT_EQ(Error("sprite_set_alpha_from_sprite", {Real(0), Real(added)}),
              "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    // The refused merge must not have appended anything to the sprite that does have bitmaps.
    EXPECT_EQ(CallReal("sprite_get_number", {Real(added)}), 1.0);
}

TEST_F(SpriteBuild, SavedFramesAndStripsReadBackAsTheyWere)
{
    // Three frames of 2 columns each, so frame 1 covers columns 2 and 3 of the strip.
    WriteStrip("s.png", 6, 2);
    const double index = Add("s.png", 3);
    Call("sprite_save", {Real(index), Real(1), Str("one.png")});
    Call("sprite_save_strip", {Real(index), Str("all.png")});
    // An empty expected vector means that the picture is compared with Pixel(x, y) over the full 6
    // x 2 strip. The single frame is compared with the bitmap taken from the sprite.
    for (const auto& [name, width, expected] : {std::tuple{"saves/Test Game/one.png", 2, Frame(int(index), 1)},
                                                std::tuple{"saves/Test Game/all.png", 6, std::vector<uint32_t>{}}}) {
        SCOPED_TRACE(name);
        const std::string bytes = m_areas.Read(name);
        // The reader reports an absent file by this text and not by an error, so it has to be
        // ruled out before decoding.
        ASSERT_NE(bytes, "<missing>");
        int w = 0, h = 0;
        uint32_t* pixels = PNG_DecodeToRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, 2);
        // The decoder hands over a buffer that the caller must release with MM_FREE. Copying it
        // first allows the release to happen before the comparisons.
        std::vector<uint32_t> got(pixels, pixels + w * h);
        MM_FREE(pixels);
        if (!expected.empty())
            EXPECT_EQ(got, expected);
        else
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 6; ++x)
                    EXPECT_EQ(got[size_t(y * 6 + x)], Pixel(x, y));
    }
}

TEST_F(SpriteBuild, FlushAndPrefetchAnswerZeroForMissingSprites)
{
    WriteStrip("a.png", 2, 2);
    const double index = Add("a.png", 1);
    EXPECT_EQ(CallReal("sprite_flush", {Real(index)}), 0.0);
    EXPECT_EQ(CallReal("sprite_prefetch", {Real(99)}), 0.0);
    // One index that exists and one that doesn't, so the call has to get past the missing one.
    RValue list = ArrayOf({Real(index), Real(50)});
    // The pointer is kept because the array has to be emptied and freed by hand after the call.
    RefDynamicArrayOfRValue* array = list.arr;
    EXPECT_EQ(CallReal("sprite_flush_multi", {list}), 0.0);
    // The array belongs to the collector, which does not run here.
    Array_Resize(array, 0);
    array->Free();
    // A plain number in place of an array is answered with -1, which differs from the 0 for
    // sprites that are missing.
    EXPECT_EQ(CallReal("sprite_prefetch_multi", {Real(3)}), -1.0);
    EXPECT_EQ(CallReal("sprite_get_tpe", {Real(index), Real(0)}), 0.0);
}

} // namespace
