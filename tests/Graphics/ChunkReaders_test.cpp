/*
 * Builds small data files in memory and feeds them to the chunk readers for page entries, embedded
 * images, texture groups and texture pages. Most tests call one reader directly on a hand-made
 * image, in which offsets count from the start of the file and the chunk body is placed after the
 * records it names. One test runs a written file through the whole loading pass instead. The
 * readers keep pointers into the bytes they are given, so an image has to outlive the use of what
 * was loaded from it.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GraphicsFixture.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Runner/Runner_Form.h"
#include "support/GameDriver.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"

namespace {

// A little data-file image: words and strings appended, offsets from the start.
struct FileImage
{
    // These eight bytes also keep the first appended item away from offset 0, which the page entry
    // test uses for an empty slot.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0); // room for a header
    uint32_t Here() const { return uint32_t(bytes.size()); }
    // Appends one word and returns its offset rather than a pointer, because a later append may
    // move the vector's storage.
    uint32_t U32(uint32_t v)
    {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
        return at;
    }
    uint32_t Str(const char* s)
    {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), s, s + std::strlen(s) + 1);
        return at;
    }
    // Eleven 16-bit fields make 22 bytes, with the page index last. Two entries at the start of an
    // image therefore lie at offsets 8 and 30.
    uint32_t Entry(int16_t page)
    {
        const uint32_t at = Here();
        const int16_t fields[11] = {0, 0, 16, 16, 0, 0, 0, 16, 16, 16, page};
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(fields),
                     reinterpret_cast<const uint8_t*>(fields) + 22);
        return at;
    }
    void Set(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
};

using ChunkReaderTest = GraphicsTest;

} // namespace

TEST_F(ChunkReaderTest, PageEntriesAreUsedInPlaceAndRemapped)
{
    FileImage f;
    const uint32_t e0 = f.Entry(1), e1 = f.Entry(5);
    // The body is a count followed by one file offset for each entry, here 3 and then 8, 0 and 30,
    // which makes 16 bytes.
    const uint32_t body = f.U32(3);
    f.U32(e0);
    f.U32(0);
    f.U32(e1);
    const uint32_t size = f.Here() - body;
    ASSERT_TRUE(TPageEntries_Load(f.bytes.data() + body, size, f.bytes.data(), f.bytes.size()));
    EXPECT_EQ(TPageEntries_GetCount(), 3);
    EXPECT_EQ(TPageEntries_Get(1), nullptr);
    TPageEntry* first = TPageEntries_FindByOffset(e0);
    // The entry is the file's own bytes and not a copy, so the image must not grow or go away
    // while entries are in use.
    ASSERT_EQ(static_cast<void*>(first), f.bytes.data() + e0);
    EXPECT_EQ(TPageEntry_FromHandle(TPageEntry_GetHandle(first)), first);

    COutputCapture capture(STDOUT_FILENO);
    const int pages[2] = {40, 41};
    // A page index is looked up in the list: page 1 becomes pages[1], which is 41. Index 5 is not
    // below the count of 2, so it is reported and kept.
    TPageEntries_RemapTextures(pages, 2);
    EXPECT_EQ(first->texture, 41);
    EXPECT_EQ(TPageEntries_FindByOffset(e1)->texture, 5) << "page 5 of 2 stays";
    EXPECT_NE(capture.Finish().find("what!!!!"), std::string::npos);
}

TEST_F(ChunkReaderTest, DamagedChunksAreRefused)
{
    COutputCapture capture(STDOUT_FILENO);
    FileImage f;
    const uint32_t body = f.U32(2);
    f.U32(8);
    f.U32(0xFFFFFFF0u); // an entry far outside the file
    std::vector<uint8_t>& b = f.bytes;
    EXPECT_FALSE(TPageEntries_Load(b.data() + body, 12, b.data(), b.size()));
    EXPECT_EQ(TPageEntries_GetCount(), 0);
    // Four bytes for each of these entries come to 2^32, which wraps to 0 in 32-bit arithmetic, so
    // a size check has to be made without that multiplication overflowing.
    f.Set(body, 0x40000000u); // a count larger than the chunk
    EXPECT_FALSE(TPageEntries_Load(b.data() + body, 12, b.data(), b.size()));
    EXPECT_FALSE(TPageEntries_Load(b.data() + body, 4000, b.data(), b.size())) << "chunk runs past the file";

    // EMBI: wrong version; a name without its terminator at the end of the file.
    FileImage e;
    const uint32_t ebody = e.U32(2);
    e.U32(0);
    EXPECT_FALSE(EmbeddedImages_Load(e.bytes.data() + ebody, 8, e.bytes.data(), e.bytes.size()));
    e.Set(ebody, 1);
    e.Set(ebody + 4, 1);
    // Here() is 16 when the argument is worked out. The name and entry words then fill 16 to 23,
    // so the name points at 24, the single 'x' that ends the file.
    e.U32(e.Here() + 8); // name: the last bytes, unterminated
    e.U32(0);
    e.bytes.push_back('x');
    EXPECT_FALSE(EmbeddedImages_Load(e.bytes.data() + ebody, 16, e.bytes.data(), e.bytes.size()));

    // TGIN: a version above 1; a list count that runs past the file.
    FileImage t;
    const uint32_t list = t.U32(0x10000000u);
    // The record is six words: a name and five list offsets. Only the first list is set, so a
    // refusal in the cases below comes from that list or from the version.
    const uint32_t record = t.U32(0);
    t.Set(record, 0);
    t.U32(list);
    for (int i = 0; i < 4; ++i)
        t.U32(0);
    const uint32_t tbody = t.U32(2);
    t.U32(1);
    t.U32(record);
    EXPECT_FALSE(TextureGroups_Load(t.bytes.data() + tbody, 12, t.bytes.data(), t.bytes.size()));
    t.Set(tbody, 1);
    EXPECT_FALSE(TextureGroups_Load(t.bytes.data() + tbody, 12, t.bytes.data(), t.bytes.size()));
    // An empty list that starts off a word boundary: its words cannot be read in place.
    const uint32_t empty = t.U32(0);
    // A second zero word keeps a read at empty + 1 inside the file and still gives a count of 0,
    // so the odd address is the one thing left to refuse.
    t.U32(0);
    t.Set(record + 4, empty + 1);
    EXPECT_FALSE(TextureGroups_Load(t.bytes.data() + tbody, 12, t.bytes.data(), t.bytes.size()));
    t.Set(record + 4, empty);
    EXPECT_TRUE(TextureGroups_Load(t.bytes.data() + tbody, 12, t.bytes.data(), t.bytes.size()));
    TextureGroups_Free();
    EXPECT_EQ(TextureGroups_GetCount(), 0);
    const std::string out = capture.Finish();
    // The messages tell the refusals apart; a false result alone would not show which check had
    // failed.
    EXPECT_NE(out.find("TPAG chunk is damaged"), std::string::npos);
    EXPECT_NE(out.find("EMBI chunk version 2 is not supported"), std::string::npos);
    EXPECT_NE(out.find("TGIN chunk is damaged: group 0"), std::string::npos);
}

TEST_F(ChunkReaderTest, EmbeddedImagesAndTextureGroups)
{
    FileImage f;
    const uint32_t entry = f.Entry(0);
    const uint32_t name = f.Str("particle_shapes");
    const uint32_t body = f.U32(1);
    f.U32(1);
    f.U32(name);
    f.U32(entry);
    ASSERT_TRUE(EmbeddedImages_Load(f.bytes.data() + body, 16, f.bytes.data(), f.bytes.size()));
    ASSERT_NE(EmbeddedImages_Find("particle_shapes", false), nullptr);
    // "shapes" is just a part of the stored name, so it is found when the last argument allows a
    // partial match and missed when an exact one is asked for.
    EXPECT_EQ(EmbeddedImages_Find("shapes", false), nullptr);
    ASSERT_NE(EmbeddedImages_Find("shapes", true), nullptr);
    EXPECT_EQ(static_cast<void*>(EmbeddedImages_Find("shapes", true)->entry), f.bytes.data() + entry);

    FileImage t;
    // With its terminator the name takes eight bytes, which leaves the lists and the record after
    // it on word boundaries, as the reader requires.
    const uint32_t groupName = t.Str("Default");
    const uint32_t textures = t.U32(2);
    t.U32(0);
    t.U32(7);
    const uint32_t sprites = t.U32(1);
    t.U32(12);
    const uint32_t record = t.U32(groupName);
    t.U32(textures);
    t.U32(sprites);
    t.U32(0);
    t.U32(0);
    t.U32(0);
    const uint32_t tbody = t.U32(1);
    t.U32(1);
    t.U32(record);
    ASSERT_TRUE(TextureGroups_Load(t.bytes.data() + tbody, 12, t.bytes.data(), t.bytes.size()));
    TextureGroup* group = TextureGroup_FindByName("Default");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->textureCount, 2);
    EXPECT_EQ(group->spriteCount, 1);
    EXPECT_EQ(group->sprites[0], 12u);
    const int pages[3] = {30, 31, 32};
    // The group lists pages 0 and 7. Page 0 becomes pages[0], which is 30; page 1 is not in the
    // group, so looking up 31 finds nothing.
    TextureGroup_RemapTextures(pages, 3);
    EXPECT_EQ(group->textures[0], 30);
    EXPECT_EQ(group->textures[1], 7) << "not below the page count: left as it is";
    EXPECT_EQ(TextureGroup_FindByTexture(30), group);
    EXPECT_EQ(TextureGroup_FindByTexture(31), nullptr);
    EmbeddedImages_Free();
}

// The chunk pass reads TPAG and TXTR of a written file: each page becomes a texture made from its
// image block, and the entries' page indices become those textures' ids; freeing the data file
// frees the pages' textures.
TEST_F(ChunkReaderTest, ChunkPassMakesPageTexturesAndRemapsEntries)
{
    CDataFileWriter w;
    w.Header(TestHeaderFields{}); // version-2 layout: page records are {flags, extra, blob}
    w.Strings({"x"});
    const int16_t entry[11] = {1, 1, 2, 2, 0, 0, 2, 2, 2, 2, 1}; // on page 1
    // The count taken before a chunk is added is that chunk's index, which ChunkOffset needs. In
    // TPAG the count and one offset fill 8 bytes, so the entry starts at 8.
    const size_t tpag = w.ChunkCount();
    w.Chunk("TPAG").U32(1).ChunkOffset(tpag, 8).Bytes(entry, sizeof(entry));
    const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const size_t txtr = w.ChunkCount();
    // The count and two offsets fill 12 bytes and a page record takes 12 more, which puts the
    // records at 12 and 24 and the image block at 36.
    w.Chunk("TXTR")
        .U32(2)
        .ChunkOffset(txtr, 12)
        .ChunkOffset(txtr, 24)
        .U32(0)
        .U32(0)
        .U32(0) // page 0: no image
        .U32(1)
        .U32(7)
        .ChunkOffset(txtr, 36) // page 1: a RAW 2 x 2 block, extra word 7
        .Bytes("RAW ", 4)
        .U32(2)
        .U32(2)
        .U32(0)
        .Bytes(pixels, sizeof(pixels));
    std::vector<uint8_t> file = w.Build();

    DataFile_RegisterEngineReaders();
    DataFile_SetBuiltinRegistration(nullptr);
    COutputCapture quiet(STDOUT_FILENO);
    ASSERT_TRUE(DataFile_ReadHeaderChunks(file.data(), file.size()));
    ASSERT_TRUE(LoadGameData(file.data(), file.size()));
    quiet.Finish();

    ASSERT_EQ(TPageEntries_GetCount(), 1);
    TPageEntry* page = TPageEntries_Get(0);
    ASSERT_NE(page, nullptr);
    // Kept as a plain number, because the entry should not be read any more once the data file has
    // been freed below.
    const int id = page->texture;
    GRTexture* texture = Texture_GetGPUTexture(id);
    ASSERT_NE(texture, nullptr) << "the entry names the texture made for page 1";
    EXPECT_EQ(texture->width, 2);
    EXPECT_EQ(texture->height, 2);
    EXPECT_EQ(texture->extraWord, 7u);
    EXPECT_NE(texture->flags & GRTex_MipMarked, 0u);

    DataFile_Free();

    GameDriver_FreeTurnObjects();
    EXPECT_EQ(Texture_GetGPUTexture(id), nullptr) << "the data file's page textures go with it";
    DataFile_ClearRegistrations();
}

TEST_F(ChunkReaderTest, PageEntryUVsAreWhereTheEntryLiesOnItsTexture)
{
    const std::vector<uint32_t> pixels(64 * 32, 0xffffffffu);
    const int id = Texture_CreateFromPixels(64, 32, pixels.data(), uint32_t(pixels.size() * 4));
    ASSERT_GE(id, 0);
    // The order is left, top, right, bottom, then the x and y offset, then the x and y scale. This
    // is the answer when there is no usable texture.
    const std::vector<double> whole = {0, 0, 1, 1, 0, 0, 1, 1};
    auto uvs = [](const TPageEntry* entry) {
        double out[8];
        // Filled with a value no case expects, so an element the function leaves unwritten shows
        // up in the comparison.
        std::fill(out, out + 8, -7.0);
        TPageEntry_GetUVs(entry, out);
        return std::vector<double>(out, out + 8);
    };

    EXPECT_EQ(uvs(nullptr), whole);
    // x, y, width, height, x/y offset, target size, original size, texture.
    TPageEntry cropped{16, 8, 32, 16, 2, 3, 40, 20, 20, 10, int16_t(id)};
    // On the 64 x 32 texture the left edge is 16/64 and the right (16 + 32)/64; the top is 8/32
    // and the bottom (8 + 16)/32. The scale is target over original size, 40/20 and 20/10.
    EXPECT_EQ(uvs(&cropped), (std::vector<double>{0.25, 0.25, 0.75, 0.75, 2, 3, 2, 2}));
    TPageEntry noOriginal{0, 0, 64, 32, 0, 0, 64, 32, 0, 0, int16_t(id)};
    EXPECT_EQ(uvs(&noOriginal), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1})) << "no original size: scale 1";
    TPageEntry gone = cropped;
    gone.texture = int16_t(id + 100);
    EXPECT_EQ(uvs(&gone), whole);
    Texture_Free(id);
    EXPECT_EQ(uvs(&cropped), whole) << "a freed texture gives the whole texture";
}
