// The texture and texture-group built-ins over the textures the chunk pass made from a written
// file: prefetching and flushing a group or one texture, readiness, the group lists and the log
// lines of texture_debug_messages.
#include <unistd.h>

#include <string>
#include <vector>

#include "GraphicsFixture.h"
#include "Code/Array.h"
#include "Code/Code_Function.h"
#include "Function/Function_Resource.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Runner/Runner_Form.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Run/Run_Wiring.h"
#include "support/GameDriver.h"
#include "support/DataFileWriter.h"
#include "support/SkeletonBody.h"
#include "support/SkeletonTexts.h"
#include "support/OutputCapture.h"
#include "../Function/BuiltinCall.h"

using namespace builtin_call;

namespace {

// Each test starts from a freshly loaded file with two 2 x 2 pages: m_grouped is the one texture
// of group "Level" and m_loose is a texture outside it. Neither has been prefetched when a test
// body begins, so the tests can follow readiness from 0 to 1 and back.
class TextureBuiltins : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        CDataFileWriter w;
        w.Header(TestHeaderFields{});
        w.Strings({"abc"}); // keeps the chunks after it on 4-byte boundaries
        // One group, "Level": page 1, sprite 3, tile set 2.
        w.Chunk("TGIN")
            .U32(1)
            .U32(1)
            .SelfOffset(12)
            .String("Level")
            .SelfOffset(36)
            .SelfOffset(44)
            .SelfOffset(52)
            .SelfOffset(56)
            .SelfOffset(60)
            .U32(1)
            .U32(1)
            .U32(1)
            .U32(3)
            .U32(0)
            .U32(0)
            .U32(1)
            .U32(2);
        const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        // Taken before the chunk is added, the count is the index TXTR is about to get, which
        // ChunkOffset uses to place its offsets.
        const size_t txtr = w.ChunkCount();
        // The two 12-byte entries stand at 12 and 24, after the count and their offsets. An image
        // block is 16 header bytes plus 2 * 2 * 4 pixel bytes, 32 in all, so the blocks start at
        // 36 and 68.
        w.Chunk("TXTR")
            .U32(2)
            .ChunkOffset(txtr, 12)
            .ChunkOffset(txtr, 24)
            .U32(0)
            .U32(0)
            .ChunkOffset(txtr, 36)
            .U32(0)
            .U32(0)
            .ChunkOffset(txtr, 36 + 32)
            .Bytes("RAW ", 4)
            .U32(2)
            .U32(2)
            .U32(0)
            .Bytes(pixels, sizeof(pixels))
            .Bytes("RAW ", 4)
            .U32(2)
            .U32(2)
            .U32(0)
            .Bytes(pixels, sizeof(pixels));
        m_file = w.Build();
        DataFile_RegisterEngineReaders();
        DataFile_SetBuiltinRegistration(nullptr);
        // What loading prints is captured and dropped, as the result of Finish is not used.
        COutputCapture quiet(STDOUT_FILENO);
        ASSERT_TRUE(DataFile_ReadHeaderChunks(m_file.data(), m_file.size()));
        ASSERT_TRUE(LoadGameData(m_file.data(), m_file.size()));
        quiet.Finish();
        // Done after loading, so that the built-ins the tests call are registered into an emptied
        // table.
        Function_FreeAll();
        Resource_RegisterTextureTimelineBuiltins();
        Wiring_InstallTextureLog();
        const TextureGroup* group = TextureGroup_FindByName("Level");
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(group->textureCount, 1);
        m_grouped = group->textures[0];
        ASSERT_NE(Texture_GetGPUTexture(m_grouped), nullptr);
        // Without a break the last match wins. An entry whose GPU texture carries another id is
        // passed over, and m_loose stays -1 when nothing fits, which the assertion below catches.
        for (int id = 0; id < Texture_GetCount(); ++id)
            if (id != m_grouped && Texture_GetGPUTexture(id) != nullptr && Texture_GetGPUTexture(id)->textureId == id)
                m_loose = id;
        ASSERT_GE(m_loose, 0);
    }
    void TearDown() override
    {
        // Must come before Function_FreeAll, while the built-in can still be called by name.
        // LogLinesFollowTheLevel ends at level 2, which would otherwise carry over into later
        // tests.
        Call("texture_debug_messages", {Real(0)});
        Function_FreeAll();
        DataFile_Free();
        GameDriver_FreeTurnObjects();
        DataFile_ClearRegistrations();
        GR_SetTextureLogHook(nullptr);
        GraphicsTest::TearDown();
    }
    // Turns an array result into plain doubles and uses the result up. A result of another kind
    // fails the expectation and gives an empty vector, so an expected empty list still has to be a
    // real array.
    static std::vector<double> Numbers(RValue result)
    {
        std::vector<double> out;
        EXPECT_EQ(result.Kind(), VALUE_ARRAY);
        for (int32_t i = 0; result.Kind() == VALUE_ARRAY && i < result.arr->length; ++i)
            out.push_back(RValue_ToReal(&result.arr->elements[i]));
        // No collector runs here: the array is freed as the collector would.
        RefDynamicArrayOfRValue* array = result.Kind() == VALUE_ARRAY ? result.arr : nullptr;
        RValue_Free(&result);
        if (array != nullptr) {
            array->ReleaseForFree();
            array->Free();
        }
        return out;
    }

    // A member, so that the bytes handed to the loader stay allocated until TearDown has called
    // DataFile_Free.
    std::vector<uint8_t> m_file;
    int m_grouped = -1;
    int m_loose = -1;
};

// A group name acts on the group's textures and a number on that one texture. Both built-ins
// return -1 here, so their effect is checked through texture_is_ready.
TEST_F(TextureBuiltins, GroupsAndTexturesArePrefetchedFlushedAndListed)
{
    EXPECT_EQ(Numbers(Call("texturegroup_get_textures", {Str("Level")})), (std::vector<double>{double(m_grouped)}));
    EXPECT_EQ(Numbers(Call("texturegroup_get_sprites", {Str("Level")})), (std::vector<double>{3}));
    EXPECT_EQ(Numbers(Call("texturegroup_get_tilesets", {Str("Level")})), (std::vector<double>{2}));
    EXPECT_TRUE(Numbers(Call("texturegroup_get_fonts", {Str("Level")})).empty());

    EXPECT_EQ(CallReal("texture_is_ready", {Str("Level")}), 0) << "never drawn";
    EXPECT_EQ(CallReal("texture_prefetch", {Str("Level")}), -1);
    EXPECT_EQ(CallReal("texture_is_ready", {Str("Level")}), 1);
    EXPECT_EQ(CallReal("texture_is_ready", {Real(m_grouped)}), 1);
    EXPECT_EQ(CallReal("texture_is_ready", {Real(m_loose)}), 0) << "not in the group";
    EXPECT_EQ(CallReal("texture_prefetch", {Real(m_loose)}), -1);
    EXPECT_EQ(CallReal("texture_is_ready", {Real(m_loose)}), 1);
    // Flushing the group has to leave the loose texture ready; only the flush by its own id below
    // clears it.
    EXPECT_EQ(CallReal("texture_flush", {Str("Level")}), -1);
    EXPECT_EQ(CallReal("texture_is_ready", {Str("Level")}), 0);
    EXPECT_EQ(CallReal("texture_is_ready", {Real(m_loose)}), 1);
    EXPECT_EQ(CallReal("texture_flush", {Real(m_loose)}), -1);
    EXPECT_EQ(CallReal("texture_is_ready", {Real(m_loose)}), 0);
}

// Level 0 prints nothing, level 1 reports only textures that belong to a group, and level 2 adds
// those without one, named "None".
TEST_F(TextureBuiltins, LogLinesFollowTheLevel)
{
    const std::string grouped = std::to_string(m_grouped), loose = std::to_string(m_loose);
    struct Case
    {
        double level;
        std::string expected;
    } cases[] = {
        {0, ""},
        {1, "Texture unpacked - Group: \"Level\", Texture ID: " + grouped +
                ", Width: 2, Height 2\n"
                "Texture flushed - Group: \"Level\", Texture ID: " +
                grouped + ", Width: 2, Height 2\n"},
        {2, "Texture unpacked - Group: \"Level\", Texture ID: " + grouped +
                ", Width: 2, Height 2\n"
                "Texture flushed - Group: \"Level\", Texture ID: " +
                grouped +
                ", Width: 2, Height 2\n"
                "Texture unpacked - Group: None, Texture ID: " +
                loose +
                ", Width: 2, Height 2\n"
                "Texture flushed - Group: None, Texture ID: " +
                loose + ", Width: 2, Height 2\n"},
    };
    for (const Case& c : cases) {
        Call("texture_debug_messages", {Real(c.level)});
        // Started after the level is set, so the captured text holds only what the prefetches and
        // flushes print.
        COutputCapture capture(STDOUT_FILENO);
        Call("texture_prefetch", {Str("Level")});
        Call("texture_prefetch", {Str("Level")}); // already made: no second line
        Call("texture_flush", {Real(m_grouped)});
        Call("texture_prefetch", {Real(m_loose)});
        // Both textures end each case flushed, so the next level sees them unpacked anew.
        Call("texture_flush", {Real(m_loose)});
        EXPECT_EQ(capture.Finish(), c.expected) << c.level;
    }
}

} // namespace

using TextureGroups = GraphicsTest;

// A group's texture list holds the file's textures, then the atlas pages of the group's skeleton
// sprites, as the start-up wiring gives them to the texture groups.
TEST_F(TextureGroups, AGroupListsTheAtlasPagesOfItsSkeletonSpritesAfterItsOwnTextures)
{
    CDataFileWriter w;
    w.Header(TestHeaderFields{});
    w.Strings({"abc"});
    TestSprite sprite;
    sprite.name = "spr_skeleton";
    sprite.version = 1;
    sprite.kind = 2;
    TestSkeletonPage page;
    // The atlas page is 8 x 8 while the file's own page is 2 x 2, so the two are different images.
    page.width = page.height = 8;
    page.image = RawPage(8, 8, 0xFF00FFFFu);
    sprite.skeletonBody = SkeletonSpriteBody(kTestSkeletonJson, kTestSkeletonAtlas, {page});
    w.Sprites({sprite}, true);
    // One group, "Hero": page 0, no sprites, skeleton sprite 0, no fonts or tile sets.
    w.Chunk("TGIN")
        .U32(1)
        .U32(1)
        .SelfOffset(12)
        .String("Hero")
        .SelfOffset(36)
        .SelfOffset(44)
        .SelfOffset(48)
        .SelfOffset(56)
        .SelfOffset(60)
        .U32(1)
        .U32(0)
        .U32(0)
        .U32(1)
        .U32(0)
        .U32(0)
        .U32(0);
    const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const size_t txtr = w.ChunkCount();
    // With one entry the layout shrinks: the entry stands at 8 and its image block at 20.
    w.Chunk("TXTR")
        .U32(1)
        .ChunkOffset(txtr, 8)
        .U32(0)
        .U32(0)
        .ChunkOffset(txtr, 20)
        .Bytes("RAW ", 4)
        .U32(2)
        .U32(2)
        .U32(0)
        .Bytes(pixels, sizeof(pixels));
    const std::vector<uint8_t> file = w.Build();
    DataFile_RegisterEngineReaders();
    DataFile_SetBuiltinRegistration(nullptr);
    COutputCapture quiet(STDOUT_FILENO);
    ASSERT_TRUE(DataFile_ReadHeaderChunks(file.data(), file.size()));
    ASSERT_TRUE(LoadGameData(file.data(), file.size()));
    quiet.Finish();
    const CSprite* skeleton = Sprite_FindByIndex(0);
    ASSERT_NE(skeleton, nullptr);
    ASSERT_NE(skeleton->m_skeleton, nullptr);
    ASSERT_EQ(skeleton->m_skeleton->pageTextures.size(), 1u);
    const TextureGroup* group = TextureGroup_FindByName("Hero");
    ASSERT_NE(group, nullptr);
    // fileTextureCount covers only the page listed in TGIN, while textureCount also includes the
    // appended atlas page: 1 + 1 = 2.
    EXPECT_EQ(group->fileTextureCount, 1);
    ASSERT_EQ(group->textureCount, 2);
    EXPECT_NE(group->textures[0], skeleton->m_skeleton->pageTextures[0]);
    EXPECT_EQ(group->textures[1], skeleton->m_skeleton->pageTextures[0]);
    // The lookup from texture to group must know the appended pages too, not just those the file
    // lists.
    EXPECT_EQ(TextureGroup_FindByTexture(skeleton->m_skeleton->pageTextures[0]), group);
    // The fixture is plain GraphicsTest, which knows nothing of the loaded file, so the test
    // undoes the load itself.
    DataFile_Free();
    GameDriver_FreeTurnObjects();
    DataFile_ClearRegistrations();
}
