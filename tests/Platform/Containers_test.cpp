/*
 * Checks the containers of the platform layer, chiefly who owns an element and what a slot holds
 * after growing, shrinking, shifting and removal. Ownership is made visible in two ways: Tracked
 * logs its id in a shared static list when destroyed, and Text makes copies that must go back to
 * the memory manager. That log outlives a test, so tests clear it before the steps whose
 * destructions they compare. For the array that may hold blocks it must not free, the evidence is
 * text that stays intact and the count of free pool bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/List.h"
#include "Platform/MemoryManager.h"
#include "Platform/SLinkedList.h"
#include "Platform/cARRAY_CLASS.h"
#include "Platform/cARRAY_MEMORY.h"
#include "Platform/cARRAY_STRUCTURE.h"

namespace {

// Logs ids in the order of destruction, and the tests compare the whole list, so order and repeats
// count as well as the ids.
struct Tracked
{
    static inline std::vector<int> destroyed;
    int id;
    explicit Tracked(int value) : id(value) {}
    ~Tracked() { destroyed.push_back(id); }
};

// The caller owns the copy. It comes from MM_ALLOC, so it must be released with MM_FREE, not
// delete; the extra byte is for the terminator.
char* Text(const char* text)
{
    auto* copy = static_cast<char*>(MM_ALLOC(std::strlen(text) + 1, false));
    std::strcpy(copy, text);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// cARRAY_CLASS

TEST(ArrayClass, SetLengthDestroysTheObjectsItDrops)
{
    Tracked::destroyed.clear();
    cARRAY_CLASS<Tracked> array;
    EXPECT_EQ(array.Length(), 0);
    EXPECT_EQ(array.Items(), nullptr);
    ASSERT_TRUE(array.SetLength(10));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(array[i], nullptr);
        // Set hands the object over: from here on the array destroys it.
        ASSERT_TRUE(array.Set(i, new Tracked(i)));
    }

    ASSERT_TRUE(array.SetLength(4));
    EXPECT_EQ(array.Length(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(array[i]->id, i);
    // Only the dropped tail is destroyed, from the lowest slot up.
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{4, 5, 6, 7, 8, 9}));

    // Growing again gives empty slots, not the objects that were dropped.
    ASSERT_TRUE(array.SetLength(6));
    EXPECT_EQ(array[4], nullptr);
    EXPECT_EQ(array[5], nullptr);
    EXPECT_EQ(array[3]->id, 3);

    Tracked::destroyed.clear();
    ASSERT_TRUE(array.SetLength(0));
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(array.Length(), 0);
    // A length of zero also gives up the slot block, as in an array that was never sized.
    EXPECT_EQ(array.Items(), nullptr);

    // The destructor releases what is left.
    Tracked::destroyed.clear();
    {
        cARRAY_CLASS<Tracked> owner;
        owner.Add(new Tracked(40));
        owner.Add(new Tracked(41));
    }
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{40, 41}));
}

TEST(ArrayClass, TextsAreFreedThroughTheMemoryManager)
{
    // Plain blocks are freed, not deleted; the sanitizer build checks both the match and that
    // nothing is left behind.
    cARRAY_CLASS<char> names(8, 8);
    for (const char* name : {"x", "y", "score", "lives"})
        ASSERT_GE(names.Add(Text(name)), 0);
    EXPECT_STREQ(names[2], "score");
    ASSERT_TRUE(names.SetLength(2));
    EXPECT_EQ(names.UsedLength(), 2);
    // Take empties the slot without freeing, so the text now belongs to the caller. The used
    // length had shrunk to 2 along with the array.
    char* taken = names.Take(1);
    EXPECT_STREQ(taken, "y");
    EXPECT_EQ(names[1], nullptr);
    MM_FREE(taken);
    // Slot 0 still held "x", which the array has to free as it is replaced.
    ASSERT_TRUE(names.Set(0, Text("z")));
    EXPECT_STREQ(names[0], "z");
}

TEST(ArrayClass, SlotTableReusesFreeSlotsAndGrowsByItsStep)
{
    Tracked::destroyed.clear();
    // Starts with eight slots and grows by eight. Length counts slots, filled or not, while
    // UsedLength reaches to just past the highest one used.
    cARRAY_CLASS<Tracked> table(8, 8);
    EXPECT_EQ(table.Length(), 8);
    EXPECT_EQ(table.UsedLength(), 0);
    EXPECT_EQ(table.Add(new Tracked(0)), 0);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(table.Add(new Tracked(i)), i);
    // Filling the last slot does not grow the table; the next Add does.
    EXPECT_EQ(table.Length(), 8);

    Tracked* third = table.Take(3);
    EXPECT_EQ(table.Add(new Tracked(30)), 3);
    EXPECT_EQ(table[3]->id, 30);
    // Take gave up ownership, so the object is deleted by hand.
    delete third;

    // With all eight slots full, the table grows to 8 + 8 = 16, the object goes into slot 8 and
    // the used length becomes 9.
    EXPECT_EQ(table.Add(new Tracked(8)), 8);
    EXPECT_EQ(table.Length(), 16);
    EXPECT_EQ(table.UsedLength(), 9);
    for (int i = 9; i < 16; ++i)
        EXPECT_EQ(table[i], nullptr);
    EXPECT_EQ(table.Add(new Tracked(9)), 9);
    EXPECT_EQ(table.Length(), 16);

    // A slot freed below the used length is found before appending.
    table.Set(5, nullptr);
    // Slot 10 is free as well, but a gap below the used length is taken first.
    EXPECT_EQ(table.Add(new Tracked(50)), 5);
}

// Add takes the lowest free slot however it was freed, also one freed below a slot it filled
// last, and a slot emptied by a shift or a shrink.
TEST(ArrayClass, SlotTableAlwaysTakesTheLowestFreeSlot)
{
    struct Case
    {
        const char* removal;
        void (*remove)(cARRAY_CLASS<Tracked>&);
        std::vector<int32_t> slots; // the slots of the next three Adds
    };
    const Case cases[] = {
        {"take 4 then 1", [](cARRAY_CLASS<Tracked>& t) { delete t.Take(4), delete t.Take(1); }, {1, 4, 6}},
        {"set 2 then 0 empty", [](cARRAY_CLASS<Tracked>& t) { t.Set(2, nullptr), t.Set(0, nullptr); }, {0, 2, 6}},
        // The last slot is emptied by the shift; the used length stays 6.
        {"delete 1", [](cARRAY_CLASS<Tracked>& t) { t.Delete(1); }, {5, 6, 7}},
        {"shrink to 3", [](cARRAY_CLASS<Tracked>& t) { t.SetLength(3); }, {3, 4, 5}},
        {"take 5, shrink to 2", [](cARRAY_CLASS<Tracked>& t) { delete t.Take(5), t.SetLength(2); }, {2, 3, 4}},
    };
    // The table starts with slots 0 to 5 filled and 6 and 7 free. Taking 4 and 1 leaves 1, 4, 6 as
    // the next free slots. Deleting 1 moves 2 to 5 down by one, so 5 is free. After taking 5 and
    // shrinking to 2, a remembered slot 5 would lie past the end, so the search must start again
    // at 2.
    for (const Case& c : cases) {
        cARRAY_CLASS<Tracked> table(8, 8);
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(table.Add(new Tracked(i)), i);
        c.remove(table);
        std::vector<int32_t> slots;
        for (int i = 0; i < 3; ++i)
            slots.push_back(table.Add(new Tracked(100 + i)));
        EXPECT_EQ(slots, c.slots) << c.removal;
    }
    // A slot freed below the one Add filled last.
    cARRAY_CLASS<Tracked> table(8, 8);
    for (int i = 0; i < 4; ++i)
        table.Add(new Tracked(i));
    delete table.Take(2);
    EXPECT_EQ(table.Add(new Tracked(20)), 2);
    delete table.Take(0);
    EXPECT_EQ(table.Add(new Tracked(10)), 0);
    // Slots 1 to 3 are still filled, so the search has to pass over them after filling slot 0.
    EXPECT_EQ(table.Add(new Tracked(4)), 4);
}

TEST(ArrayClass, TableWithoutAPositiveStepGrowsOneSlotAtATime)
{
    for (int32_t step : {0, -4}) {
        cARRAY_CLASS<Tracked> table(2, step);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(table.Add(new Tracked(i)), i) << "step " << step;
            // The two initial slots serve the first two Adds; after that the length follows the
            // count: 3, 4, 5. A step of 0 or -4 thus works as 1.
            EXPECT_EQ(table.Length(), i < 2 ? 2 : i + 1) << "step " << step;
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(table[i]->id, i);
    }
    cARRAY_CLASS<Tracked> empty;
    EXPECT_EQ(empty.Add(new Tracked(0)), 0);
    EXPECT_EQ(empty.Length(), 1);
}

TEST(ArrayClass, DeleteDestroysAndShiftsDown)
{
    Tracked::destroyed.clear();
    cARRAY_CLASS<Tracked> table;
    table.SetLength(4);
    table.Set(0, new Tracked(0));
    table.Set(1, new Tracked(1));
    table.Set(3, new Tracked(3));
    // Slot 2 is empty on purpose: the shift moves the gap to slot 1 and object 3 to slot 2. The
    // length stays 4 and the last slot becomes empty.
    table.Delete(1);
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{1}));
    EXPECT_EQ(table.Length(), 4);
    EXPECT_EQ(table[0]->id, 0);
    EXPECT_EQ(table[1], nullptr);
    EXPECT_EQ(table[2]->id, 3);
    EXPECT_EQ(table[3], nullptr);

    table.Delete(-1);
    table.Delete(4);
    // Indices just outside the array, -1 and 4, are ignored, so nothing more is destroyed.
    EXPECT_EQ(Tracked::destroyed.size(), 1u);

    // Set past the end grows the array; a replaced object is destroyed.
    ASSERT_TRUE(table.Set(6, new Tracked(6)));
    // The length grows to just what index 6 needs, and the used length follows although slots 3 to
    // 5 are empty.
    EXPECT_EQ(table.Length(), 7);
    EXPECT_EQ(table.UsedLength(), 7);
    ASSERT_TRUE(table.Set(6, new Tracked(60)));
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{1, 6}));
    EXPECT_FALSE(table.Set(-1, nullptr));
}

// ---------------------------------------------------------------------------------------------
// cARRAY_STRUCTURE

TEST(ArrayStructure, ResizeKeepsContentsAndZeroesNewElements)
{
    cARRAY_STRUCTURE<int32_t> steps;
    ASSERT_TRUE(steps.SetLength(8));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(steps[i], 0);
        // None of these values is 0, so an old element that shows up again after the shrink and
        // growth below can be told from a zeroed one.
        steps[i] = -1 - i;
    }
    ASSERT_TRUE(steps.SetLength(3));
    EXPECT_EQ(steps.Length(), 3);
    ASSERT_TRUE(steps.SetLength(8));
    EXPECT_EQ(steps[0], -1);
    EXPECT_EQ(steps[2], -3);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(steps[i], 0) << i;
    ASSERT_TRUE(steps.SetLength(0));
    EXPECT_EQ(steps.Length(), 0);
    EXPECT_EQ(steps.Items(), nullptr);

    struct Point
    {
        double x;
        double y;
    };
    cARRAY_STRUCTURE<Point> points;
    ASSERT_TRUE(points.SetLength(2));
    points[1] = {1.5, -2.5};
    // Growing this far will usually move the block, so the element checked next also tests the
    // copying of a structure larger than one word.
    ASSERT_TRUE(points.SetLength(1000));
    EXPECT_EQ(points[1].y, -2.5);
    EXPECT_EQ(points[999].x, 0.0);
}

// ---------------------------------------------------------------------------------------------
// cARRAY_MEMORY

TEST(ArrayMemory, FreesOnlyGuardedBlocks)
{
    // A stand-in for the loaded data file: names inside it are not the array's to free.
    auto* file = static_cast<char*>(MM_ALLOC(4096, true));
    std::strcpy(file + 256, "timeline0");
    std::strcpy(file + 512, "timeline2");
    // An address inside a block is not guarded, only the start of one can be; this is what lets
    // the array tell its own copies from names in the file.
    ASSERT_FALSE(MemoryManager_IsGuarded(file + 256));

    {
        cARRAY_MEMORY<char> names;
        ASSERT_TRUE(names.SetLength(4));
        names.Set(0, file + 256);
        names.Set(1, Text("timeline1"));
        names.Set(2, file + 512);
        names.Set(3, Text("timeline3"));

        names.Delete(1); // frees the copy, shifts the rest down
        EXPECT_EQ(names.Length(), 4);
        // The file's name has moved down one slot with its address unchanged; the shift copies
        // pointers, not text.
        EXPECT_EQ(names[1], file + 512);
        EXPECT_STREQ(names[2], "timeline3");
        EXPECT_EQ(names[3], nullptr);

        names.Clear();
        EXPECT_EQ(names.Length(), 0);
        EXPECT_EQ(names.Items(), nullptr);
        names.Clear(); // also when already empty

        // A shrink releases the guarded blocks it drops.
        ASSERT_TRUE(names.SetLength(3));
        names.Set(0, Text("kept"));
        names.Set(1, file + 256);
        names.Set(2, Text("dropped"));
        // Drops one of each kind: the name inside the file is left alone, while "dropped" is
        // freed.
        ASSERT_TRUE(names.SetLength(1));
        EXPECT_STREQ(names[0], "kept");
        ASSERT_TRUE(names.SetLength(2));
        EXPECT_EQ(names[1], nullptr);
        // The destructor frees "kept".
    }
    // The names inside the file have outlived the array that pointed at them, and the file is then
    // released once, as a whole.
    EXPECT_STREQ(file + 256, "timeline0");
    EXPECT_STREQ(file + 512, "timeline2");
    MM_FREE(file);
}

TEST(ArrayMemory, LeavesPoolBlocksAlone)
{
    MemoryManager_Init();
    void* small = MM_ALLOC(16, true);
    // A guarded block would be freed by the array, so the test applies only where small blocks
    // come from a pool. The block is released first because GTEST_SKIP leaves the test at once.
    if (MemoryManager_IsGuarded(small)) {
        MM_FREE(small);
        GTEST_SKIP() << "small blocks come from the heap in this build (pools off)";
    }
    {
        // Warm up: the array's own slot block comes from a pool too, and its first use may
        // bring a new page; only the change made by releasing the element is measured below.
        cARRAY_MEMORY<void> warm;
        ASSERT_TRUE(warm.SetLength(1));
        ASSERT_TRUE(warm.SetLength(0));
    }
    const uint64_t freeBefore = MemoryManager_GetPoolBytesFree();
    {
        cARRAY_MEMORY<void> blocks;
        ASSERT_TRUE(blocks.SetLength(1));
        blocks.Set(0, small);
        ASSERT_TRUE(blocks.SetLength(0));
    }
    // The array's own slot block has come and gone, so an unchanged count means that the element
    // was not released with it.
    EXPECT_EQ(MemoryManager_GetPoolBytesFree(), freeBefore);
    MM_FREE(small);
    // The counter does rise when the block is really freed, which shows that the equality above
    // was able to catch a release.
    EXPECT_GT(MemoryManager_GetPoolBytesFree(), freeBefore);
}

// ---------------------------------------------------------------------------------------------
// CList and SLinkedList

TEST(List, DoublesWhenFull)
{
    CList<int*> list;
    EXPECT_EQ(list.Capacity(), 32);
    EXPECT_EQ(list.Count(), 0);
    // The list holds plain pointers into this local array and frees none of them.
    int values[40];
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(list.Append(&values[i]));
    EXPECT_EQ(list.Capacity(), 32);
    // The 33rd item doubles the capacity from 32 to 64; the order must survive the move, and the
    // first unused slot must read as null.
    ASSERT_TRUE(list.Append(&values[32]));
    EXPECT_EQ(list.Capacity(), 64);
    EXPECT_EQ(list.Count(), 33);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(list[i], &values[i]);
    EXPECT_EQ(list.Items()[33], nullptr);

    EXPECT_EQ(list.IndexOf(&values[10]), 10);
    list.RemoveAt(10);
    EXPECT_EQ(list.Count(), 32);
    // Later items move down by one to close the gap, so the order is kept: item 11 is now at 10
    // and item 32 at 31.
    EXPECT_EQ(list[10], &values[11]);
    EXPECT_EQ(list[31], &values[32]);
    EXPECT_EQ(list.IndexOf(&values[10]), -1);
    // Index 32 equals the count. It lies within the capacity of 64, but it is past the last item
    // and is ignored.
    list.RemoveAt(32);
    EXPECT_EQ(list.Count(), 32);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Clear drops the items and keeps the block, so refilling needs no new allocation.
    EXPECT_EQ(list.Capacity(), 64);
    ASSERT_TRUE(list.Append(&values[0]));
    EXPECT_EQ(list[0], &values[0]);
}

TEST(LinkedList, AppendAndRemoveKeepBothLinks)
{
    SLinkedList<int> list;
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(list.Append(i), nullptr);
    EXPECT_EQ(list.Count(), 5);

    const auto forward = [&] {
        std::vector<int> seen;
        for (auto* node = list.Head(); node != nullptr; node = node->next)
            seen.push_back(node->data);
        return seen;
    };
    // Walks the previous links from the tail but inserts at the front, so the result reads in the
    // same order as forward and both can be compared with one list. A broken link in either
    // direction would show.
    const auto backward = [&] {
        std::vector<int> seen;
        for (auto* node = list.Tail(); node != nullptr; node = node->previous)
            seen.insert(seen.begin(), node->data);
        return seen;
    };

    list.Remove(list.Find(0)); // head
    list.Remove(list.Find(2)); // middle
    list.Remove(list.Find(4)); // tail
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(forward(), (std::vector<int>{1, 3}));
    EXPECT_EQ(backward(), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.Find(2), nullptr);

    // Removes the head of a pair, then the only node left, which must clear both ends. The Append
    // that follows has to set both again.
    list.Remove(list.Find(1));
    list.Remove(list.Find(3));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    ASSERT_NE(list.Append(7), nullptr);
    EXPECT_EQ(list.Head(), list.Tail());
    EXPECT_EQ(forward(), (std::vector<int>{7}));
}

} // namespace
