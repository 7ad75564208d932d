/*
 * Builds room data in memory, reads it into the room table and checks what rooms, layers, elements
 * and instances do from there. Tests that start from data go through Load and then fetch rooms by
 * index; the others work on a CRoom they fill by hand. A room in the table keeps its instances as
 * stored records, and they come alive when CopyFrom copies it into a live room, whose start events
 * and element set-up follow in that order. The tests share globals such as the data version, the
 * current room, the destroyed count and the hooks, so the fixture sets them up before each test
 * and puts them back after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Object/EventFixture.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"
#include "support/OutputCapture.h"

#include <unistd.h>

namespace {

// What the consoles print while it lives.
struct OutputCapture
{
    COutputCapture out{STDOUT_FILENO};
    COutputCapture err{STDERR_FILENO};
    // Standard output comes first and standard error after it, whatever order the lines were
    // printed in, so search the text for a fragment rather than compare it whole.
    std::string Text() { return out.Finish() + err.Finish(); }
};

class Rooms : public EventTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes up first and comes down last, so the room state set here lives
        // wholly inside it.
        EventTest::SetUp();
        g_Version2Runtime = true;
        // Any version from 6 up makes the loader read the physics fields; one test lowers it to 5
        // to see them left out.
        g_DataFile.dataVersion = 14;
        Room_Init();
        // The stored instances with explicit ids in these tests start at 100001, just above this
        // counter.
        Room_SetLastInstanceId(100000);
        g_InstancesDestroyedCount = 0;
    }
    void TearDown() override
    {
        Room_Free();
        Code_FreeTable();
        g_Version2Runtime = false;
        g_DataFile.dataVersion = 0;
        g_InstancesDestroyedCount = 0;
        // The hooks and queries are global, so one left installed would keep answering, or
        // counting, in the tests that follow.
        Room_SetCollisionTreeHooks({});
        Room_SetFpsQuery(nullptr);
        Layers_SetSpriteFrameCountQuery(nullptr);
        Layers_SetTilesetAnimationQuery(nullptr);
        EventTest::TearDown();
    }

    // Builds and reads a ROOM chunk; the image stays alive for the test.
    bool Load(const std::vector<TestRoom>& rooms, std::vector<TestEntryLayout>* layout = nullptr)
    {
        CDataFileWriter writer;
        writer.Rooms(rooms, layout);
        m_chunk = BuildOnly(writer);
        return Reload();
    }
    // Parses the image as it stands, so a test can change the data version or poke bytes and read
    // again without building. Room_Load gets the whole image besides the chunk body because the
    // offsets stored in the chunk count from the start of the image.
    bool Reload() { return Room_Load(m_chunk.Body(), m_chunk.length, m_chunk.image.data(), m_chunk.Size()); }

    // Deletes a live room after tearing it down.
    static void End(CRoom* room)
    {
        room->Clear();
        delete room;
    }

    // Tilemap cells can be used in place, so these bytes have to outlast the rooms read from them.
    // TearDown frees the rooms before this member goes.
    BuiltChunk m_chunk;
};

TEST_F(Rooms, RoomChunkFieldsAtItsDataVersions)
{
    TestRoom room;
    room.name = "rm_main";
    room.caption = "Caption";
    room.width = 1024;
    room.height = 768;
    room.speed = 60;
    room.persistent = 1;
    room.flags = 0x3; // views on, clear view backgrounds, bit 2 clear: clear the display
    room.physics = 1;
    room.gravityX = 2.9f;
    room.gravityY = -9.8f;
    // The values differ so that swapped fields show: 1 is visible, 7 the index, 5 x, the 0 and 1
    // after the 6 the two tiling flags, and 3 vspeed.
    room.backgrounds = {{1, 0, 7, 5, 6, 0, 1, 2, 3, 0}};
    // Read back below as 300 for the view width, 400 for the port height, 16 for the horizontal
    // border and the final 3 for the followed object.
    room.views = {{1, 10, 20, 300, 200, 0, 0, 600, 400, 16, 8, 4, 4, 3}};
    TestRoom second = room;
    second.name = "rm_other";
    // Bit 2 works inverted: setting it turns m_clearDisplayBuffer off, while the first room, with
    // flags 0x3, has it on.
    second.flags = 0x4;
    // The empty entry still takes index 1, so rm_other ends up at index 2 and the count is 3.
    ASSERT_TRUE(Load({room, TestRoom{.empty = true}, second}));

    ASSERT_EQ(Room_GetCount(), 3);
    CRoom* r = Room_GetByIndex(0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(Room_GetName(0), "rm_main");
    EXPECT_STREQ(r->m_caption, "Caption");
    EXPECT_EQ(r->m_width, 1024);
    EXPECT_EQ(r->m_height, 768);
    EXPECT_EQ(r->m_speed, 60);
    EXPECT_TRUE(r->m_persistent);
    // No colour is set above, so this one comes from the TestRoom defaults.
    EXPECT_EQ(r->m_backgroundColour, 0x102030u);
    EXPECT_TRUE(r->m_viewsEnabled);
    EXPECT_TRUE(r->m_clearViewBackgrounds);
    EXPECT_TRUE(r->m_clearDisplayBuffer);
    EXPECT_FALSE(Room_GetByIndex(2)->m_clearDisplayBuffer);
    EXPECT_TRUE(r->m_physicsEnabled);
    // Gravity is cut toward zero: 2.9 gives 2 and -9.8 gives -9, where rounding down would give
    // -10.
    EXPECT_EQ(r->m_gravityX, 2);
    EXPECT_EQ(r->m_gravityY, -9);
    const RoomBackground& b = r->m_backgrounds[0];
    EXPECT_TRUE(b.visible);
    EXPECT_EQ(b.index, 7);
    EXPECT_EQ(b.x, 5.0f);
    EXPECT_FALSE(b.htiled);
    EXPECT_TRUE(b.vtiled);
    EXPECT_EQ(b.vspeed, 3.0f);
    EXPECT_EQ(b.blend, 0xFFFFFF);
    EXPECT_TRUE(r->m_backgrounds[1].htiled); // untouched slots keep their reset values
    const RoomView& v = r->m_views[0];
    EXPECT_EQ(v.viewWidth, 300.0f);
    EXPECT_EQ(v.portHeight, 400);
    EXPECT_EQ(v.borderX, 16);
    EXPECT_EQ(v.followed, 3);
    // Just one view was written, so slot 1 shows its reset port width.
    EXPECT_EQ(r->m_views[1].portWidth, 640);

    // Empty slots, names and lookups.
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_STREQ(Room_GetName(1), "<undefined>");
    EXPECT_STREQ(Room_GetName(-1), "<undefined>");
    EXPECT_EQ(Room_Find("rm_other"), 2);
    // Room names match by exact case, unlike layer names, where "BACK" finds "Back".
    EXPECT_EQ(Room_Find("RM_OTHER"), -1);

    // Before data version 6 the physics fields are not read.
    g_DataFile.dataVersion = 5;
    // The bytes are the same as before and still hold physics 1 and gravity -9.8, so the false and
    // the 0 below come from the version alone.
    ASSERT_TRUE(Reload());
    EXPECT_FALSE(Room_GetByIndex(0)->m_physicsEnabled);
    EXPECT_EQ(Room_GetByIndex(0)->m_gravityY, 0);

    // An empty chunk leaves an empty table.
    ASSERT_TRUE(Load({}));
    EXPECT_EQ(Room_GetCount(), 0);
    EXPECT_STREQ(Room_GetName(0), "<undefined>");
}

// Damages one 32-bit word of a good image at a time and expects the load to fail. The layout tells
// where the room's entry begins in the chunk body, and the fields are reached from there.
TEST_F(Rooms, DamagedRoomChunksAreRefused)
{
    TestRoom room;
    room.instances = {TestRoomInstance{}};
    room.format = 2;
    // Kind 4 is a tilemap layer. Its 2 by 2 size matches the four cells, so the undamaged chunk
    // loads and each later failure is due to the poked word.
    room.layers = {TestLayer{.id = 3, .kind = 4, .width = 2, .height = 2, .cells = {1, 2, 3, 4}}};
    std::vector<TestEntryLayout> layout;
    ASSERT_TRUE(Load({room}, &layout));
    const std::vector<uint8_t> good = m_chunk.image;
    const size_t at = layout[0].entry;
    // Still positive as a signed 32-bit number, so a test for negative offsets does not catch it,
    // and adding 16 or more to it overflows that type.
    const uint32_t huge = 0x7FFFFFF0u;
    struct Damage
    {
        const char* what;
        size_t position; // in the chunk body
        uint32_t value;
    };
    // Position 0 holds the room count and position 4 the offset of the first room; the others are
    // fields of that room's entry.
    const Damage cases[] = {
        {"room count", 0, 1000},
        {"room offset", 4, huge},
        {"name offset", at + 0x00, huge},
        {"background list", at + 0x28, huge},
        {"view list", at + 0x2C, huge - 8},
        {"instance list", at + 0x30, huge},
        {"tile list", at + 0x34, huge},
        {"layer list", at + 0x58, huge},
    };
    for (const Damage& d : cases) {
        // Starting from the good bytes keeps each case to a single fault; otherwise the first poke
        // would make all later cases fail too.
        m_chunk.image = good;
        m_chunk.Poke(d.position, d.value);
        OutputCapture capture;
        EXPECT_FALSE(Reload()) << d.what;
        // A refused load must also drop the rooms of the load before it, or of the part already
        // read, so the table is empty rather than half filled.
        EXPECT_EQ(Room_GetCount(), 0) << d.what;
    }
    // Counts inside the lists: the instance list's count and the tilemap's size.
    m_chunk.image = good;
    // Stored offsets count from the image start while Poke takes a position in the body, so the
    // body's own start is subtracted. With a body at 8, a stored 108 becomes position 100.
    const uint32_t instances = DataFile_U32(m_chunk.Body() + at + 0x30) - m_chunk.body;
    // At 4 bytes an entry this count needs 0x100000000 bytes, which is 0 in 32-bit arithmetic, so
    // a bounds check has to be made in a wider type or by division.
    m_chunk.Poke(instances, 0x40000000u);
    {
        OutputCapture capture;
        EXPECT_FALSE(Reload());
    }
    m_chunk.image = good;
    const uint32_t layers = DataFile_U32(m_chunk.Body() + at + 0x58) - m_chunk.body;
    // The layer list begins with its count, so the first layer's offset is 4 bytes in.
    const uint32_t layer = DataFile_U32(m_chunk.Body() + layers + 4) - m_chunk.body;
    // One side of the tilemap becomes 0x10000000. Times the other side of 2 and 4 bytes a cell,
    // that is 0x80000000 bytes, one more than a signed 32-bit size can hold.
    m_chunk.Poke(layer + 0x2C, 0x10000000u);
    {
        OutputCapture capture;
        EXPECT_FALSE(Reload());
    }
    // A chunk cut short before its count.
    OutputCapture capture;
    // Two bytes cannot hold the 4-byte room count, so the load has to stop before reading it.
    EXPECT_FALSE(Room_Load(m_chunk.Body(), 2, m_chunk.image.data(), m_chunk.Size()));
}

// The order is a list of room indexes kept apart from the room table, which is why no rooms are
// loaded here. Neighbours come from an index's position in that list, and -1 stands for none.
TEST_F(Rooms, RoomOrderNextAndPrevious)
{
    const int32_t order[] = {3, 1, 4};
    Room_SetOrder(order, 3);
    struct Case
    {
        int32_t index, next, previous;
    };
    // Room 3 has nothing before it, room 4 nothing after it, and room 7 is not in the order at
    // all, so it has neither.
    for (const Case& c : {Case{3, 1, -1}, Case{1, 4, 3}, Case{4, -1, 1}, Case{7, -1, -1}}) {
        EXPECT_EQ(Room_GetNext(c.index), c.next) << c.index;
        EXPECT_EQ(Room_GetPrevious(c.index), c.previous) << c.index;
    }
    EXPECT_EQ(Room_GetFirst(), 3);
    EXPECT_EQ(Room_GetLast(), 4);
    const int32_t single[] = {2};
    // Setting an order replaces the former one; with a single entry the first room is also the
    // last.
    Room_SetOrder(single, 1);
    EXPECT_EQ(Room_GetNext(2), -1);
    EXPECT_EQ(Room_GetPrevious(2), -1);
}

// Follows the layer list, kept in ascending depth, from reading through run-time ids and depth
// changes to the merging of dynamic layers.
TEST_F(Rooms, LayerFormatsIdsAndOrderByDepth)
{
    TestRoom room;
    room.format = 1; // no layers, even with a layer list
    room.layers = {TestLayer{.id = 5, .depth = 100}};
    TestRoom layered;
    layered.format = 2;
    // The depths are written as 200, 0, 0, -100, so the ascending list below can come only from
    // sorting. No elements are made for kind 9, yet its layer is kept.
    layered.layers = {TestLayer{.name = "Back", .id = 50, .kind = 1, .depth = 200, .sprite = 4},
                      TestLayer{.name = "Instances", .id = 7, .kind = 2, .depth = 0, .instances = {100001, 100002}},
                      TestLayer{.name = "Odd", .id = 9, .kind = 9, .depth = 0},
                      TestLayer{.name = "Assets", .id = 8, .kind = 3, .depth = -100, .assetSprites = {1, 2}}};
    ASSERT_TRUE(Load({room, layered}));
    EXPECT_EQ(Room_GetByIndex(0)->m_layerCount, 0);
    CRoom* r = Room_GetByIndex(1);
    ASSERT_EQ(r->m_layerCount, 4);
    std::vector<int32_t> ids;
    for (CLayer* l = r->m_firstLayer; l != nullptr; l = l->next)
        ids.push_back(l->id);
    EXPECT_EQ(ids, (std::vector<int32_t>{8, 7, 9, 50})); // ascending depth, equal depths in read order
    EXPECT_EQ(Room_FindLayerByName(r, "BACK"), Room_FindLayerById(r, 50));
    EXPECT_EQ(Room_FindLayerById(r, 9)->elementCount, 0);
    EXPECT_EQ(Room_FindLayerById(r, 8)->elementCount, 2);
    // The room has no instance records, so the answer comes from the id kept in the layer's
    // element and needs no live instance.
    EXPECT_EQ(Room_GetInstanceLayerId(r, 100002), 7);
    auto* background = static_cast<CLayerBackgroundElement*>(Room_FindLayerById(r, 50)->first);
    ASSERT_EQ(background->type, LAYER_ELEMENT_BACKGROUND);
    EXPECT_EQ(background->background->spriteIndex, 4);
    EXPECT_EQ(background->background->blend, 0xFFFFFFu);
    EXPECT_NEAR(background->background->alpha, 128.0f / 255.0f, 1e-6);

    // Element ids are unique and keep growing; layer ids made at run time pass the data file's.
    std::vector<int32_t> elementIds;
    for (CLayer* l = r->m_firstLayer; l != nullptr; l = l->next)
        for (CLayerElement* e = l->first; e != nullptr; e = e->next)
            elementIds.push_back(e->id);
    // adjacent_find compares neighbours only, so the ids are sorted first to bring duplicates
    // together.
    std::sort(elementIds.begin(), elementIds.end());
    EXPECT_EQ(std::adjacent_find(elementIds.begin(), elementIds.end()), elementIds.end());
    EXPECT_GE(g_HighestDataLayerId, 50);
    // A new layer takes one more than the larger of the run-time counter and the highest id in the
    // data. With 50 as the highest and a lower counter, the next ids are 51 and 52.
    const int32_t firstRunTime = std::max(g_LayerIdCounter, g_HighestDataLayerId) + 1;
    CLayer* a = Room_CreateLayer(r, 0, "a");
    // Made in another room, yet it takes the next number, since layer ids are handed out across
    // rooms.
    CLayer* b = Room_CreateLayer(Room_GetByIndex(0), 0, "b");
    EXPECT_EQ(a->id, firstRunTime);
    EXPECT_EQ(b->id, firstRunTime + 1);

    // Moves: to a smaller depth a layer comes first among its new depth, to a larger one last.
    CRoom moving;
    CLayer* l10 = Room_CreateLayer(&moving, 10, "l10");
    CLayer* l20 = Room_CreateLayer(&moving, 20, "l20");
    CLayer* l20b = Room_CreateLayer(&moving, 20, "l20b");
    CLayer* l30 = Room_CreateLayer(&moving, 30, "l30");
    auto order = [&] {
        std::vector<CLayer*> out;
        for (CLayer* l = moving.m_firstLayer; l != nullptr; l = l->next)
            out.push_back(l);
        return out;
    };
    EXPECT_EQ(order(), (std::vector<CLayer*>{l10, l20, l20b, l30}));
    // From 30 down to 20, so l30 lands ahead of l20 and l20b, which were at 20 already.
    Room_SetLayerDepth(&moving, l30, 20, false);
    EXPECT_EQ(order(), (std::vector<CLayer*>{l10, l30, l20, l20b}));
    // From 10 up to 20, so l10 lands behind the three layers already there.
    Room_SetLayerDepth(&moving, l10, 20, false);
    EXPECT_EQ(order(), (std::vector<CLayer*>{l30, l20, l20b, l10}));
    Room_SetLayerDepth(&moving, l20, 40, false);
    EXPECT_EQ(order(), (std::vector<CLayer*>{l30, l20b, l10, l20}));
    // The walk above follows the next links alone, so the tail pointer and the head's back link
    // are checked separately.
    EXPECT_EQ(moving.m_lastLayer, l20);
    EXPECT_EQ(moving.m_firstLayer->previous, nullptr);
    EXPECT_EQ(moving.m_layerCount, 4);

    // Two dynamic layers merge when one moves onto the other's depth.
    CLayer* d1 = Room_CreateDynamicLayer(&moving, 50);
    CLayer* d2 = Room_CreateDynamicLayer(&moving, 60);
    auto* s1 = LayerElement_Alloc(LAYER_ELEMENT_SPRITE);
    auto* s2 = LayerElement_Alloc(LAYER_ELEMENT_SPRITE);
    // The id is kept because the element must still be found by it after the merge has moved it to
    // another layer.
    const int32_t id1 = Room_AddElementToLayer(&moving, d1, s1, false);
    Room_AddElementToLayer(&moving, d2, s2, false);
    // d1 arrives at the depth of d2, so its sprite goes over to d2 and d1 is dropped. That leaves
    // two elements on d2 and 4 + 2 - 1 = 5 layers in the room.
    Room_SetLayerDepth(&moving, d1, 60, true);
    EXPECT_EQ(Room_FindLayerById(&moving, d1->id == -1 ? -12345 : d1->id), nullptr);
    EXPECT_EQ(d2->elementCount, 2);
    CLayer* owner = nullptr;
    EXPECT_EQ(Room_FindElementById(&moving, id1, &owner), s1);
    EXPECT_EQ(owner, d2);
    EXPECT_EQ(moving.m_layerCount, 5);
}

// A layer keeps its elements in three runs: active instances, then other elements with the newest
// in front, then deactivated instances. The six elements here are added out of that order.
TEST_F(Rooms, ElementsKeepActiveInstancesFirstAndDeactivatedLast)
{
    CRoom room;
    CLayer* layer = Room_CreateLayer(&room, 0, "L");
    auto* early = LayerElement_Alloc(LAYER_ELEMENT_SPRITE);
    Room_AddElementToLayer(&room, layer, early, false);
    std::vector<CInstance*> made;
    for (int32_t i = 0; i < 4; ++i) {
        auto* instance = new CInstance(0, 0, 200 + i, 0);
        room.m_active.Append(instance);
        made.push_back(instance);
    }
    // Marks the instance as though its deactivation had already been applied; it is still on the
    // room's active list, so its place in the layer follows from the flags.
    made[3]->m_instanceFlags |= INSTANCE_DEACTIVATED | kInstanceInDeactivatedList;
    for (CInstance* instance : made)
        Room_PlaceInstanceOnLayer(&room, layer, instance);
    auto* sprite = LayerElement_Alloc(LAYER_ELEMENT_SPRITE);
    Room_AddElementToLayer(&room, layer, sprite, false);
    std::vector<CLayerElement*> order;
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
        order.push_back(e);
    ASSERT_EQ(order.size(), 6u);
    // The order of the three active instances among themselves is left open.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(order[i]->type == LAYER_ELEMENT_INSTANCE &&
                    static_cast<CLayerInstanceElement*>(order[i])->instance != made[3]);
    EXPECT_EQ(order[3], sprite);
    // This sprite was added before anything else, but the later sprite went in ahead of it and the
    // active instances ahead of both.
    EXPECT_EQ(order[4], early);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(order[5])->instance, made[3]);
    EXPECT_EQ(made[0]->m_layerId, layer->id);

    // A second placement changes nothing; removing the last instance of a dynamic layer drops it.
    made[0]->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    {
        OutputCapture capture;
        Room_PlaceInstanceOnLayer(&room, layer, made[0]);
        EXPECT_NE(capture.Text().find("multiple times"), std::string::npos);
    }
    made[0]->m_instanceFlags |= INSTANCE_ON_LAYER;
    CLayer* dynamic = Room_CreateDynamicLayer(&room, 77);
    auto* lone = new CInstance(0, 0, 300, 0);
    room.m_active.Append(lone);
    Room_PlaceInstanceOnLayer(&room, dynamic, lone);
    // Read now, because removing the only instance drops the layer, after which the pointer may no
    // longer be used.
    const int32_t dynamicId = dynamic->id;
    Room_RemoveInstanceFromLayer(&room, lone);
    EXPECT_EQ(Room_FindLayerById(&room, dynamicId), nullptr);
    EXPECT_EQ(lone->m_layerId, -1);
    room.Clear();
}

// Objects: 0 has a pre-create event (code 1) and a create event (code 2); 1 a create event
// (code 3). Stored instances carry creation code 4 and pre-create code 5.
TEST_F(Rooms, ARoomStartedFromItsAssetCreatesItsInstancesInCreationOrder)
{
    Object_Add(0, "obj_a", -1);
    Object_Add(1, "obj_b", -1);
    // The layer's depth of 30 must win over this object depth once the instance is placed on the
    // layer.
    Object_GetByIndex(1)->m_depth = -10;
    AddEvent(0, EVENT_PRECREATE, 0, 1);
    AddEvent(0, EVENT_CREATE, 0, 2);
    AddEvent(1, EVENT_CREATE, 0, 3);
    TestRoom asset;
    asset.format = 2;
    // The second record has no object, so three of the four come alive. The third carries scale,
    // colour and rotation to show that they reach the instance.
    asset.instances = {
        TestRoomInstance{.x = 10, .y = 20, .object = 0, .id = 100001, .creationCode = 4, .preCreateCode = 5},
        TestRoomInstance{.object = -1, .id = 100002},
        TestRoomInstance{.x = 5, .object = 1, .id = 100003, .xscale = 2.0f, .colour = 0x80123456u, .rotation = 45.0f},
        TestRoomInstance{.object = 0, .id = 100004},
    };
    asset.layers = {TestLayer{.name = "Instances", .id = 4, .kind = 2, .depth = 30, .instances = {100003}}};
    ASSERT_TRUE(Load({asset}));
    CRoom* stored = Room_GetByIndex(0);
    EXPECT_EQ(stored->m_active.count, 0);

    auto* live = new CRoom();
    // Creates the instances but runs none of their code; the first codes are logged by
    // RunStartEvents.
    live->CopyFrom(stored, true);
    g_CurrentRoom = live;
    ASSERT_EQ(live->m_active.count, 3);
    CInstance* first = Instance_Lookup(100001);
    CInstance* third = Instance_Lookup(100003);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Instance_Lookup(100002), nullptr);
    EXPECT_EQ(first->m_x, 10.0f);
    EXPECT_EQ(third->m_imageXScale, 2.0f);
    EXPECT_EQ(third->m_imageBlend, 0x123456u);
    // The top byte of the colour 0x80123456 is the alpha, 0x80 or 128 of 255, and the lower three
    // bytes are the blend.
    EXPECT_FLOAT_EQ(third->m_imageAlpha, 128.0f / 255.0f);
    EXPECT_EQ(third->m_imageAngle, 45.0f);
    EXPECT_FALSE(third->m_instanceFlags & INSTANCE_SIMPLE_DRAW);
    // The instance named by the layer's element is placed on it and takes its depth; the others
    // go to dynamic layers only when the room's elements are set up.
    EXPECT_EQ(third->m_layerId, 4);
    EXPECT_EQ(third->m_depth, 30.0f);
    EXPECT_EQ(live->m_active.tail, third); // ascending depth

    live->RunStartEvents();
    // Per instance in stored order: pre-create event, pre-create code, create event, creation code.
    EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 5, 2, 4, 3, 1, 2}));
    EXPECT_EQ(s_calls[0].self, first);
    EXPECT_EQ(s_calls[4].self, third);
    EXPECT_EQ(s_calls[5].self, Instance_Lookup(100004));
    EXPECT_TRUE(first->m_instanceFlags & 0x4);
    EXPECT_EQ(live->m_startIdCount, 0);

    Room_SetUpAllElements(live);
    EXPECT_NE(first->m_layerId, -1);
    EXPECT_EQ(Room_FindLayerById(live, first->m_layerId)->dynamic, true);
    // The global must stop pointing at the live room before End deletes it.
    g_CurrentRoom = m_room;
    End(live);
    if (g_GCEnabled) { // the collector frees them later; they are out of the room now
        EXPECT_EQ(first->m_roomList, nullptr);
        EXPECT_EQ(third->m_roomList, nullptr);
    } else {
        EXPECT_EQ(Instance_Lookup(100001), nullptr);
    }
}

// Assigning a room copies its instance records without making instances, and the target keeps its
// own name.
TEST_F(Rooms, RoomAssignKeepsStoredInstancesStored)
{
    Object_Add(0, "obj", -1);
    TestRoom a;
    a.name = "rm_a";
    TestRoom b;
    b.name = "rm_b";
    b.instances = {TestRoomInstance{.object = 0, .id = 100010}, TestRoomInstance{.object = 0, .id = 100011}};
    ASSERT_TRUE(Load({a, b}));
    const int32_t before = Instance_Count();
    ASSERT_TRUE(Room_Assign(0, 1));
    EXPECT_EQ(Instance_Count(), before);
    CRoom* assigned = Room_GetByIndex(0);
    EXPECT_EQ(assigned->m_active.count, 0);
    EXPECT_EQ(assigned->m_storedInstanceCount, 2);
    EXPECT_STREQ(Room_GetName(0), "rm_a");
    // The table holds two rooms, so 5 as a source is refused, as is a negative target.
    EXPECT_FALSE(Room_Assign(0, 5));
    EXPECT_FALSE(Room_Assign(-1, 1));

    // The instances come alive when the assigned room starts.
    auto* live = new CRoom();
    live->CopyFrom(assigned, true);
    EXPECT_EQ(live->m_active.count, 2);
    End(live);

    // room_add and room_duplicate name their rooms by index; the duplicate owns its records.
    EXPECT_EQ(Room_Add(), 2);
    EXPECT_STREQ(Room_GetName(2), "__newroom2");
    EXPECT_EQ(Room_Duplicate(1), 3);
    EXPECT_STREQ(Room_GetName(3), "__newroom3");
    EXPECT_EQ(Room_Duplicate(9), -1);
    // Separate arrays, so editing or freeing the records of one room cannot touch the other's.
    EXPECT_NE(Room_GetByIndex(3)->m_storedInstances, Room_GetByIndex(1)->m_storedInstances);
    // Positions are cut toward zero, so 10.7 becomes 10 and -3.2 becomes -3. The returned id is
    // the new last instance id.
    const int32_t id = Room_GetByIndex(2)->AddStoredInstance(10.7f, -3.2f, 0);
    EXPECT_EQ(id, Room_GetLastInstanceId());
    EXPECT_EQ(Room_GetByIndex(2)->m_storedInstances[0].x, 10);
    EXPECT_EQ(Room_GetByIndex(2)->m_storedInstances[0].y, -3);
}

// The counters are static so that the hook lambdas, which capture nothing, can reach them.
struct TreeLog
{
    static inline int drops = 0, rebuilds = 0, removes = 0;
};

TEST_F(Rooms, DestroyedInstancesAreRemovedFromTheListTheyAreOn)
{
    Object_Add(0, "obj", -1);
    CRoom room;
    CInstance* a = room.CreateInstanceAtDepth(0, 0, 0, 0);
    CInstance* b = room.CreateInstanceAtDepth(0, 0, 0, 0);
    CInstance* c = room.CreateInstanceAtDepth(0, 0, 0, 0);
    // b is deactivated and moved; c is destroyed and deactivated in the same step, so it is still
    // on the active list.
    b->m_instanceFlags |= INSTANCE_DEACTIVATED;
    // Moves b from the active list to the deactivated one and marks it with
    // kInstanceInDeactivatedList.
    room.ApplyActivationChanges();
    EXPECT_EQ(room.m_deactivated.head, b);
    EXPECT_TRUE(b->m_instanceFlags & kInstanceInDeactivatedList);
    // No changes are applied after this, so c has INSTANCE_DEACTIVATED but not the list flag.
    // Removal must go by the list an instance is really on, or unlinking c would damage both
    // lists.
    c->m_instanceFlags |= INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
    b->m_instanceFlags |= INSTANCE_DESTROYED;
    // The flags are set by hand, so the count that normally goes with them is too. The removal
    // pass puts it back to 0.
    g_InstancesDestroyedCount = 2;
    const int32_t cId = c->m_id;
    room.RemoveDestroyedInstances();
    EXPECT_EQ(room.m_active.count, 1);
    EXPECT_EQ(room.m_active.head, a);
    EXPECT_EQ(room.m_active.tail, a);
    EXPECT_EQ(room.m_deactivated.count, 0);
    EXPECT_EQ(room.m_deactivated.head, nullptr);
    if (!g_GCEnabled) {
        EXPECT_EQ(Instance_Lookup(cId), nullptr); // with the collector on, it frees the instance
    }
    EXPECT_EQ(g_InstancesDestroyedCount, 0);

    // Reactivated before the changes are applied: it stays active.
    a->m_instanceFlags |= INSTANCE_DEACTIVATED;
    a->m_instanceFlags &= ~INSTANCE_DEACTIVATED;
    room.ApplyActivationChanges();
    EXPECT_EQ(room.m_active.head, a);
    room.Clear();
}

// Up to 250 destroyed instances are taken out of the collision tree one by one; from 251 on the
// tree is dropped once and rebuilt once, with no single removals.
TEST_F(Rooms, MoreThan250DestroyedInstancesRebuildTheCollisionTree)
{
    EXPECT_FALSE(Room_DestroyedPassDropsTree(250));
    EXPECT_TRUE(Room_DestroyedPassDropsTree(251));
    Room_SetCollisionTreeHooks(
        {nullptr, [](CInstance*) { ++TreeLog::removes; }, [] { ++TreeLog::drops; }, [](bool) { ++TreeLog::rebuilds; }});
    Object_Add(0, "obj", -1);
    for (int32_t destroyed : {250, 251}) {
        TreeLog::drops = TreeLog::rebuilds = TreeLog::removes = 0;
        CRoom room;
        for (int32_t i = 0; i < destroyed + 5; ++i) {
            // Depths run from 0 to 6 in turn, so survivors and destroyed instances are mixed along
            // the list. For 250 the five survivors have depths 5, 6, 0, 1 and 2.
            CInstance* instance = room.CreateInstanceAtDepth(0, 0, i % 7, 0);
            if (i < destroyed)
                instance->m_instanceFlags |= INSTANCE_DESTROYED;
        }
        g_InstancesDestroyedCount = destroyed;
        room.RemoveDestroyedInstances();
        EXPECT_EQ(room.m_active.count, 5) << destroyed;
        EXPECT_EQ(TreeLog::drops, destroyed > 250 ? 1 : 0) << destroyed;
        EXPECT_EQ(TreeLog::rebuilds, destroyed > 250 ? 1 : 0) << destroyed;
        EXPECT_EQ(TreeLog::removes, destroyed > 250 ? 0 : destroyed) << destroyed;
        room.DeleteActiveInstances();
    }
}

TEST_F(Rooms, TilemapCellsResizeAndLookups)
{
    CLayerTilemapElement map;
    uint32_t cells[12];
    for (uint32_t i = 0; i < 12; ++i)
        cells[i] = i + 1;
    map.cells = cells; // in place, as read from the data file
    map.width = 4;
    map.height = 3;
    ASSERT_TRUE(map.Resize(2, 5));
    // Resizing from 4 by 3 to 2 by 5 keeps the overlap, the first two cells of each of the three
    // rows, and fills the two new rows with 0.
    EXPECT_EQ(std::vector<uint32_t>(map.cells, map.cells + 10), (std::vector<uint32_t>{1, 2, 5, 6, 9, 10, 0, 0, 0, 0}));
    // The resized map has cells of its own; the array it was reading in place is left alone.
    EXPECT_EQ(cells[0], 1u);
    // Sizes below 1 are raised to 1, so a map has at least one cell.
    ASSERT_TRUE(map.Resize(0, -3));
    EXPECT_EQ(map.width, 1);
    EXPECT_EQ(map.height, 1);
    EXPECT_EQ(map.cells[0], 1u);

    map.Resize(4, 4);
    int32_t column = -1, row = -1;
    EXPECT_TRUE(Tilemap_CellAtPixel(&map, nullptr, 15.9f, 0.0f, 16, 16, &column, &row));
    EXPECT_EQ(column, 0);
    EXPECT_TRUE(Tilemap_CellAtPixel(&map, nullptr, 16.0f, 0.0f, 16, 16, &column, &row));
    EXPECT_EQ(column, 1);
    // Four cells of 16 pixels end at 64, so 64 would be column 4, one past the last.
    EXPECT_FALSE(Tilemap_CellAtPixel(&map, nullptr, 64.0f, 0.0f, 16, 16, &column, &row));
    // Plain truncation would turn -0.5 / 16 into column 0, so a position left of the map has to be
    // refused explicitly.
    EXPECT_FALSE(Tilemap_CellAtPixel(&map, nullptr, -0.5f, 0.0f, 16, 16, &column, &row));
    // These cells came from Resize and not from the array on the stack, so they are released here.
    MM_FREE(map.cells);

    // The frame table: 4 tiles, 2 frames each; an index at or above the tile count shows nothing.
    const uint32_t table[8] = {0, 0, 11, 12, 21, 22, 31, 0};
    // The entry is tile times frames plus frame: 2 * 2 + 1 = 5, which holds 22. The mirror bit
    // must be masked off before the tile is used as an index.
    EXPECT_EQ(Tilemap_ImageTile(2 | kTileMirror, kTileDefaultMask, table, 4, 2, 1), 22u);
    EXPECT_EQ(Tilemap_ImageTile(3, kTileDefaultMask, table, 4, 2, 1), 0u);
    EXPECT_EQ(Tilemap_ImageTile(4, kTileDefaultMask, table, 4, 2, 0), 0u);
    EXPECT_EQ(Tilemap_ImageTile(0x80000, kTileDefaultMask, table, 4, 2, 0), 0u); // bit 19 only: empty
    // This mask clears the low four bits, so tile 1 becomes tile 0 and shows nothing instead of
    // 11.
    g_TilemapGlobalMask = 0x7FFFFFF0;
    EXPECT_EQ(Tilemap_ImageTile(1, kTileDefaultMask, table, 4, 2, 0), 0u);
    // Also puts the global mask back, so the change above does not reach other tests.
    Layers_InitPools();
    EXPECT_EQ(g_TilemapGlobalMask, kTileDefaultMask);
}

TEST_F(Rooms, LayersAnimateEachStep)
{
    Layers_SetSpriteFrameCountQuery([](int32_t) { return 8; });
    Layers_SetTilesetAnimationQuery([](int32_t tileset, int32_t* frames, int64_t* time) {
        *frames = 4;
        *time = tileset == 1 ? 250000 : 0;
        return true;
    });
    // Static because the query lambda captures nothing, yet has to see the later change to 0.
    static double fps = 60.0;
    Room_SetFpsQuery([] { return fps; });
    CRoom room;
    CLayer* layer = Room_CreateLayer(&room, 0, "L");
    layer->hspeed = 1.5f;
    auto* a = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
    a->background = new LayerBackground{.imageIndex = 7.5f, .speedType = 1};
    auto* b = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
    b->background = new LayerBackground{.imageIndex = -1.5f, .speedType = 1};
    auto* tiles = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
    tiles->tileset = 1;
    auto* still = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
    still->tileset = 2; // frame time 0
    // The element type is spelled out because the four pointers have different types.
    for (CLayerElement* e : std::initializer_list<CLayerElement*>{a, b, tiles, still})
        Room_AddElementToLayer(&room, layer, e, false);
    room.UpdateLayers();
    EXPECT_EQ(layer->x, 1.5f);
    // 7.5 moves on by 1 to 8.5 and wraps at 8 frames to 0.5. The next one goes from -1.5 to -0.5
    // and wraps up to 7.5.
    EXPECT_FLOAT_EQ(a->background->imageIndex, 0.5f);
    EXPECT_FLOAT_EQ(b->background->imageIndex, 7.5f);
    // One step at 60 frames a second is about 16667 microseconds, and 16667 / 250000 is 1/15 of a
    // tile frame.
    EXPECT_NEAR(tiles->frame, 1.0 / 15.0, 1e-6);
    EXPECT_EQ(still->frame, 0.0f);
    fps = 0.0;
    // With a frame rate of 0 there is no step length to divide out, so the tile animation stands
    // still.
    room.UpdateLayers();
    EXPECT_NEAR(tiles->frame, 1.0 / 15.0, 1e-6);
    // The variable keeps its value between runs in one process, so a repeated run needs it back at
    // 60.
    fps = 60.0;
}

// A layer holding instances alone is not walked by the update: the count of animated elements
// must follow every way an element joins or leaves a layer, or an animation would stop.
TEST_F(Rooms, LayerUpdateFollowsAnimatedElementsAcrossLayers)
{
    Layers_SetSpriteFrameCountQuery([](int32_t) { return 8; });
    Room_SetFpsQuery([] { return 60.0; });
    CRoom room;
    CLayer* instances = Room_CreateLayer(&room, 0, "Instances");
    CLayer* other = Room_CreateLayer(&room, 10, "Other");
    instances->hspeed = 2.0f;
    for (int32_t i = 0; i < 3; ++i) {
        auto* holder = static_cast<CLayerInstanceElement*>(LayerElement_Alloc(LAYER_ELEMENT_INSTANCE));
        // An id without a live instance is enough here, since the element's type decides whether
        // it counts as animated.
        holder->instanceId = 100000 + i;
        Room_AddElementToLayer(&room, instances, holder, false);
    }
    EXPECT_EQ(instances->animatedCount, 0);
    room.UpdateLayers();
    EXPECT_EQ(instances->x, 2.0f); // the layer itself still scrolls

    auto* sprite = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
    sprite->speedType = 1;
    const int32_t id = Room_AddElementToLayer(&room, instances, sprite, false);
    EXPECT_EQ(instances->animatedCount, 1);
    room.UpdateLayers();
    EXPECT_FLOAT_EQ(sprite->imageIndex, 1.0f);

    // A move has to lower one layer's count and raise the other's; if the second were missed, the
    // sprite would freeze.
    Room_MoveElementToLayer(&room, sprite, other);
    EXPECT_EQ(instances->animatedCount, 0);
    EXPECT_EQ(other->animatedCount, 1);
    room.UpdateLayers();
    // Up by exactly 1, so the moved sprite is stepped by its new layer alone.
    EXPECT_FLOAT_EQ(sprite->imageIndex, 2.0f);

    Room_MoveElementToLayer(&room, sprite, instances);
    room.UpdateLayers();
    EXPECT_FLOAT_EQ(sprite->imageIndex, 3.0f);
    Room_DestroyElement(&room, id, false);
    EXPECT_EQ(instances->animatedCount, 0);
    EXPECT_EQ(other->animatedCount, 0);
    // Just the three instance holders remain, and the layer is back to having nothing to animate.
    EXPECT_EQ(instances->elementCount, 3);
}

} // namespace
