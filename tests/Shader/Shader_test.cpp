/*
 * Checks how shader records are built from a data file held in memory and numbered in the global
 * shader table. The fixture lays out a 96-byte buffer of strings; the tests after the first pass
 * it to the add call, then read back the record, the table or the printed message. Because the
 * table is global, it is emptied before and after each test, so indices start at 0. Bad attribute
 * data is expected to cost only names: the record is still added and keeps its number.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Shader/Shader_Records.h"

namespace {

// A small stand-in for the loaded data file: two shader names, three attribute names and, at
// kOffsetsAt, room for a list of attribute-name offsets. The buffer is exactly the file's size, so
// the sanitizer build catches any read past its end.
class ShaderRecordsTest : public testing::Test
{
protected:
    // A multiple of four just past the last name, which ends at byte 65. From 68 to the end are 28
    // bytes, so seven offsets fit; the seventh would overwrite the unterminated "abcd" at 92.
    static constexpr size_t kOffsetsAt = 68;

    // The names are packed with their zeros: 4 to 18, 20 to 27, 28 to 39, 40 to 49 and 50 to 65.
    // None starts at 0, because an attribute offset of 0 means "no name".
    void SetUp() override
    {
        Shader_FreeAll();
        m_bytes.assign(96, 0);
        m_passthroughAt = Put(4, "sh_passthrough");
        m_blurAt = Put(20, "sh_blur");
        m_positionAt = Put(28, "in_Position");
        m_colourAt = Put(40, "in_Colour");
        m_texcoordAt = Put(50, "in_TextureCoord");
        // The last bytes of the file: a name without its terminating zero.
        std::memcpy(&m_bytes[m_bytes.size() - 4], "abcd", 4);
    }

    // Runs before the fixture's members are destroyed, so the records go while the bytes they
    // point into still exist.
    void TearDown() override { Shader_FreeAll(); }

    // Copies the terminating zero too and returns the position as the 32-bit offset an attribute
    // list would hold. The text must fit at that place, as nothing is checked.
    uint32_t Put(size_t at, const char* text)
    {
        std::memcpy(&m_bytes[at], text, std::strlen(text) + 1);
        return static_cast<uint32_t>(at);
    }

    // Writes the offsets little-endian at kOffsetsAt and returns where they start.
    const uint8_t* Offsets(std::initializer_list<uint32_t> offsets)
    {
        // Each call overwrites the list of the call before. Offset 28, for example, becomes the
        // bytes 1C 00 00 00.
        size_t at = kOffsetsAt;
        for (uint32_t offset : offsets) {
            for (int byte = 0; byte < 4; ++byte)
                m_bytes[at++] = static_cast<uint8_t>(offset >> (8 * byte));
        }
        return &m_bytes[kOffsetsAt];
    }

    // Only borrows the buffer: this view and the pointers from Text hold as long as m_bytes is not
    // resized.
    ShaderDataFile File() const { return ShaderDataFile{m_bytes.data(), m_bytes.size()}; }
    const char* Text(uint32_t at) const { return reinterpret_cast<const char*>(&m_bytes[at]); }

    CShader* Add(const char* name, int32_t count, const uint8_t* offsets, uint32_t type = 0)
    {
        return Shader_Add(File(), name, type, ShaderEntryValues{}, count, offsets);
    }

    std::vector<uint8_t> m_bytes;
    uint32_t m_passthroughAt = 0;
    uint32_t m_blurAt = 0;
    uint32_t m_positionAt = 0;
    uint32_t m_colourAt = 0;
    uint32_t m_texcoordAt = 0;
};

TEST_F(ShaderRecordsTest, RecordStartsEmpty)
{
    ShaderEntryValues values{};
    values.sources[0] = "vertex";
    values.sources[7] = "last source";
    // The address of the local struct is just a recognisable non-null pointer; the record must
    // hand back the same address.
    values.blobs[2] = &values;
    values.blobSizes[2] = 12;
    values.extraBlobs[1] = &values;
    const CShader shader(values);
    EXPECT_EQ(shader.m_index, -1);
    EXPECT_EQ(shader.m_type, 1u);
    EXPECT_EQ(shader.m_name, nullptr);
    EXPECT_EQ(shader.m_errorText, nullptr);
    EXPECT_EQ(shader.m_attributeCount, 0);
    EXPECT_EQ(shader.m_attributeNames, nullptr);
    EXPECT_EQ(shader.m_rendererHandle, -1);
    EXPECT_STREQ(shader.m_sources[0], "vertex");
    EXPECT_STREQ(shader.m_sources[7], "last source");
    EXPECT_EQ(shader.m_sources[1], nullptr);
    EXPECT_EQ(shader.m_blobs[2], &values);
    EXPECT_EQ(shader.m_blobSizes[2], 12u);
    EXPECT_EQ(shader.m_extraBlobs[1], &values);
}

TEST_F(ShaderRecordsTest, TwoAddsGiveIndicesZeroAndOneInATableOfTwo)
{
    ShaderEntryValues values{};
    values.sources[3] = Text(m_positionAt);
    // The top bit is set on purpose: 0x80000001 must be stored as type 1.
    CShader* first = Shader_Add(File(), Text(m_passthroughAt), 0x80000001u, values, 0, nullptr);
    CShader* second = Add(Text(m_blurAt), 0, nullptr, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(g_ShaderCount, 2);
    EXPECT_EQ(first->m_index, 0);
    EXPECT_EQ(second->m_index, 1);
    EXPECT_STREQ(first->m_name, "sh_passthrough");
    EXPECT_EQ(first->m_type, 1u); // the precompiled-blobs bit is not part of the type
    EXPECT_EQ(second->m_type, 2u);
    // Compares addresses, not text: the record must point at the source string in the file instead
    // of a copy.
    EXPECT_EQ(first->m_sources[3], Text(m_positionAt));
    EXPECT_EQ(Shader_GetByIndex(0), first);
    EXPECT_EQ(Shader_GetByIndex(1), second);
    EXPECT_EQ(Shader_GetByIndex(2), nullptr);
    EXPECT_EQ(Shader_GetByIndex(-1), nullptr);
    // The table is sized to exactly its records (visible while it is a guarded heap block).
    if (MemoryManager_IsGuarded(g_ShaderTable)) {
        uint32_t size = 0;
        // Reads the 32-bit size that the guarded heap keeps 28 bytes before the block (32 back, 4
        // forward). With 8-byte pointers two records give 16, so spare capacity would fail here.
        std::memcpy(&size, reinterpret_cast<const uint8_t*>(g_ShaderTable) - 32 + 4, sizeof size);
        EXPECT_EQ(size, 2 * sizeof(CShader*));
    }

    // Emptying the table starts the numbering again.
    Shader_FreeAll();
    EXPECT_EQ(g_ShaderCount, 0);
    EXPECT_EQ(g_ShaderTable, nullptr);
    CShader* again = Add(Text(m_blurAt), 0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_index, 0);
}

TEST_F(ShaderRecordsTest, AttributeOffsetsBecomeNamesInTheFile)
{
    CShader* shader = Add(Text(m_passthroughAt), 4, Offsets({m_positionAt, 0, m_colourAt, m_texcoordAt}));
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(shader->m_attributeCount, 4);
    // An address comparison again, so a copied name would fail even with equal text.
    EXPECT_EQ(shader->m_attributeNames[0], Text(m_positionAt));
    EXPECT_EQ(shader->m_attributeNames[1], nullptr); // offset 0: no name
    EXPECT_STREQ(shader->m_attributeNames[2], "in_Colour");
    EXPECT_STREQ(shader->m_attributeNames[3], "in_TextureCoord");
}

TEST_F(ShaderRecordsTest, AttributeNamesOutsideTheFileAreRefused)
{
    struct Case
    {
        const char* what;
        uint32_t offset;
    };
    // With 96 bytes the cases are offsets 96, 196, 4294967295 and 92. The last one starts inside
    // the file but finds no zero after "abcd".
    const uint32_t size = static_cast<uint32_t>(m_bytes.size());
    const Case cases[] = {
        {"at the end of the file", size},
        {"past the end", size + 100},
        {"far past the end", 0xFFFFFFFFu},
        {"name runs off the end", size - 4},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // The bad offset comes first and a good one second, which shows that refusing one name
        // neither stops the list nor shifts the later names.
        CShader* shader = Add(Text(m_blurAt), 2, Offsets({c.offset, m_colourAt}));
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_NE(shader, nullptr) << c.what;
        ASSERT_EQ(shader->m_attributeCount, 2) << c.what;
        EXPECT_EQ(shader->m_attributeNames[0], nullptr) << c.what;
        EXPECT_STREQ(shader->m_attributeNames[1], "in_Colour") << c.what;
        EXPECT_NE(output.find("Shader \"sh_blur\": attribute 0 name offset " + std::to_string(c.offset)),
                  std::string::npos)
            << c.what << ": " << output;
    }
    // The refused names cost no shader its place.
    EXPECT_EQ(g_ShaderCount, 4);
    EXPECT_EQ(Shader_GetByIndex(3)->m_index, 3);
}

TEST_F(ShaderRecordsTest, OffsetListsOutsideTheFileAreRefused)
{
    // Eight readable zero bytes that are not part of the file: the list must be refused for where
    // it lies, not for what it holds.
    std::vector<uint8_t> elsewhere(8, 0);
    struct Case
    {
        const char* what;
        int32_t count;
        const uint8_t* offsets;
    };
    const Case cases[] = {
        {"list runs past the end", 9, &m_bytes[kOffsetsAt]},
        {"list outside the file", 2, elsewhere.data()},
        {"no list", 1, nullptr},
        {"negative count", -1, &m_bytes[kOffsetsAt]},
        {"huge count", 0x7FFFFFFF, &m_bytes[kOffsetsAt]},
    };
    // Unlike a single bad name, a bad list leaves the record without attributes. Nine offsets need
    // 36 bytes, and 68 + 36 = 104 is past 96. The huge count times 4 does not fit in 32 bits, so a
    // wrapped product could look small enough.
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        CShader* shader = Add(Text(m_blurAt), c.count, c.offsets);
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_NE(shader, nullptr) << c.what;
        EXPECT_EQ(shader->m_attributeCount, 0) << c.what;
        EXPECT_EQ(shader->m_attributeNames, nullptr) << c.what;
        EXPECT_NE(output.find("attribute offsets do not lie inside the data file"), std::string::npos) << c.what;
    }
    // A list that ends exactly at the end of the file is whole.
    const size_t lastFour = m_bytes.size() - 4;
    // Replaces "abcd" with offset 0, so the one-entry list covers bytes 92 to 95 and its null name
    // means "no name", not a refusal. The count of 1 shows that the list was accepted.
    std::memcpy(&m_bytes[lastFour], "\0\0\0\0", 4);
    CShader* shader = Add(Text(m_blurAt), 1, &m_bytes[lastFour]);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->m_attributeCount, 1);
    EXPECT_EQ(shader->m_attributeNames[0], nullptr);
}

} // namespace
