// The saved input block of the virtual keys: written with every slot, read back whole; another
// version number or a block cut short is refused; a block of more slots than the table keeps the
// first 128.
#include <gtest/gtest.h>

#include "IO/IO_Main.h"
#include "IO/IO_VirtualKeys.h"
#include "Support/Support_SaveStream.h"
#include "Support/Support_Stream.h"

namespace {

void WriteSlot(CByteStream* stream, int16_t flags, int16_t index, int32_t key)
{
    Save_WriteS16(stream, flags);
    Save_WriteS16(stream, index);
    for (int32_t value : {1, 2, 3, 4, 5, 6, 7, 8, key, 0})
        Save_WriteS32(stream, value);
}

} // namespace

TEST(VirtualKeyBlock, SavedSlotsComeBackAndBadBlocksAreRefused)
{
    IO_Init();
    IO_AddVirtualKey(10, 20, 30, 40, 65);
    const int second = IO_AddVirtualKey(0, 0, 5, 5, 66);
    IO_SetVirtualKeyVisible(second, true);
    CByteStream stream;
    IO_SaveInputState(&stream);
    EXPECT_EQ(stream.GetPosition(), 8 + 128 * 44);

    IO_ClearVirtualKeys();
    stream.Seek(0, 0);
    CSaveReader reader(&stream);
    VirtualKey slots[kVirtualKeyCount];
    ASSERT_TRUE(IO_ReadInputState(reader, slots));
    IO_ReplaceVirtualKeys(slots);
    const VirtualKey* first = IO_GetVirtualKey(0);
    EXPECT_EQ(first->flags, 1);
    EXPECT_EQ(first->right, 40);
    EXPECT_EQ(first->bottom, 60);
    EXPECT_EQ(first->key, 65);
    EXPECT_EQ(IO_GetVirtualKey(1)->flags, 3);
    EXPECT_EQ(IO_GetVirtualKey(2)->flags, 0);

    struct Case
    {
        const char* what;
        int32_t version, count, written;
        bool ok;
    };
    for (const Case& c :
         {Case{"another version", 851, 1, 1, false}, Case{"cut short", 852, 3, 2, false},
          Case{"fewer slots", 852, 2, 2, true}, Case{"more slots than the table", 852, 130, 130, true}}) {
        SCOPED_TRACE(c.what);
        CByteStream block;
        Save_WriteS32(&block, c.version);
        Save_WriteS32(&block, c.count);
        for (int i = 0; i < c.written; ++i)
            WriteSlot(&block, 1, static_cast<int16_t>(500 + i), 100 + i);
        block.Seek(0, 0);
        CSaveReader blockReader(&block);
        EXPECT_EQ(IO_ReadInputState(blockReader, slots), c.ok);
        if (!c.ok)
            continue;
        // Each slot keeps its own number; slots past the block are free.
        EXPECT_EQ(slots[1].index, 1);
        EXPECT_EQ(slots[1].key, 101);
        EXPECT_EQ(slots[127].flags, c.count > 127 ? 1 : 0);
        EXPECT_EQ(slots[127].key, c.count > 127 ? 227 : 0);
    }
}
