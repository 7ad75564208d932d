// The room record of saved games: its layout, what comes back and what does not, damaged
// records, and rooms that cannot be saved.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/Common.h"
#include "Code/Code_Error.h"
#include "Instance/Instance.h"
#include "Object/EventFixture.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Support/Support_SaveStream.h"
#include "Support/Support_Stream.h"
#include "support/OutputCapture.h"

#include <unistd.h>

namespace {

// Writes rooms to the saved-game byte record, reads them back into fresh rooms and compares the
// two. Tests build a room with FilledRoom or NewRoom, turn it into bytes with Bytes, sometimes cut
// or patch those bytes, and hand them to Read. Checks run on fixed byte offsets as well as on the
// restored objects, so a change in field order or width shows up even if writer and reader agree
// with each other. The fixture owns the rooms and shares global state with the engine: version
// switch, id counters and error flags are set before each test, and the version and error flags
// are reset after it.
class RoomRecords : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        g_Version2Runtime = true;
        Layers_InitPools();
        // Both id counters start from fixed values, so the ids handed out do not depend on which
        // tests ran earlier in the process.
        Room_SetLastInstanceId(100000);
        Room_SetLastTileId(10000000);
        g_ErrorCapture = false;
        g_ErrorHappened = false;
    }
    void TearDown() override
    {
        // Rooms go before the base fixture is torn down, and the current-room pointer is cleared
        // after them so that it cannot be left naming a deleted room.
        for (CRoom* room : m_rooms)
            Discard(room);
        g_CurrentRoom = nullptr;
        g_Version2Runtime = false;
        g_ErrorCapture = false;
        g_ErrorHappened = false;
        EventTest::TearDown();
    }
    // Empties the room from the inside out: instances on both lists, then layer elements, then the
    // room's own contents, and only then the object. It must also cope with the half-filled rooms
    // that refused records leave behind.
    static void Discard(CRoom* room)
    {
        room->DeleteActiveInstances();
        room->DeleteDeactivatedInstances();
        Room_TearDownAllElements(room);
        room->Clear();
        delete room;
    }
    CRoom* NewRoom()
    {
        // The room is listed as soon as it exists, so a test that fails or returns early still has
        // it freed in TearDown.
        m_rooms.push_back(new CRoom());
        return m_rooms.back();
    }

    // A room with a bit of everything the record holds, but no instances.
    CRoom* FilledRoom()
    {
        CRoom* room = NewRoom();
        room->SetName("rm_hall");
        // The caption is a heap string the room owns, so the old one is released before a
        // duplicate takes its place; a literal must not be stored here.
        MM_FREE(room->m_caption);
        room->m_caption = String_Duplicate("Hall");
        room->m_width = 800;
        room->m_persistent = true;
        room->m_backgrounds[2].index = 4;
        room->m_backgrounds[2].hspeed = 1.5f;
        room->m_viewsEnabled = true;
        room->m_views[0].visible = true;
        // Fractions on purpose: the record keeps view positions as whole numbers, and a positive
        // and a negative value together show which way they are rounded.
        room->m_views[0].viewX = 12.75f;
        room->m_views[0].viewY = -3.5f;
        room->m_views[0].cameraId = 3;
        LegacyTile tile;
        tile.x = 4.0f;
        tile.depth = 10.0f;
        room->AddLegacyTile(tile);
        // Set after the tile is added, so the record holds a known id, far below the tile counter
        // set in SetUp.
        room->m_tiles[0].id = 77;

        CLayer* layer = Room_CreateLayer(room, 50, "Things");
        layer->x = 2.5f;
        const RValue begin = RValue_MakeReal(5.0);
        layer->SetBeginScript(&begin);
        auto* sprite = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
        sprite->spriteIndex = 2;
        sprite->imageIndex = 3.0f;
        sprite->x = 10.0f;
        Room_AddElementToLayer(room, layer, sprite, false);
        auto* tileElement = static_cast<CLayerTileElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILE));
        tileElement->regionLeft = 16;
        tileElement->width = 8;
        Room_AddElementToLayer(room, layer, tileElement, false);
        auto* tilemap = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
        tilemap->tileset = 1;
        // Three by two gives the six cells filled below. Their values 1 to 6 are distinct, which
        // proves cell order and gives the damaged-record test a byte pattern to search for.
        EXPECT_TRUE(tilemap->Resize(3, 2));
        for (int32_t i = 0; i < 6; ++i)
            tilemap->cells[i] = static_cast<uint32_t>(i + 1);
        Room_AddElementToLayer(room, layer, tilemap, false);
        auto* background = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
        background->background = new LayerBackground();
        background->background->spriteIndex = 6;
        background->background->htiled = true;
        Room_AddElementToLayer(room, layer, background, false);
        Room_CreateLayer(room, -10, "Top");
        return room;
    }

    static std::string Bytes(CRoom* room)
    {
        // 256 is only a starting size; the filled room's record runs past 1054 bytes, so the
        // stream has to grow while it is written.
        CByteStream stream(256);
        room->Serialise(&stream);
        // The length is taken from the write position, since the record is full of zero bytes and
        // a conversion that stops at the first one would end after the caption.
        return std::string(reinterpret_cast<const char*>(stream.GetBuffer()),
                           static_cast<size_t>(stream.GetPosition()));
    }
    // A fresh room read from the bytes; null when the read failed.
    CRoom* Read(const std::string& bytes, bool* ok)
    {
        // The stream is exactly as long as the record, so a cut record really ends where the bytes
        // end. The copy goes straight into the buffer and is skipped for an empty record.
        CByteStream stream(static_cast<int64_t>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(stream.GetBuffer(), bytes.data(), bytes.size());
        CSaveReader reader(&stream);
        CRoom* room = NewRoom();
        *ok = room->Deserialise(reader, false);
        // The room is handed back whether or not the read succeeded; the outcome is in ok alone.
        // That lets a test look at what a refused record left in the room.
        return room;
    }

    std::vector<CRoom*> m_rooms;
};

// Copies instead of casting, because the five-byte caption leaves the later words unaligned. The
// caller must make sure four bytes remain at the offset.
int32_t WordAt(const std::string& bytes, size_t at)
{
    int32_t word = 0;
    std::memcpy(&word, bytes.data() + at, 4);
    return word;
}

TEST_F(RoomRecords, TheRecordLayoutAndWhatComesBack)
{
    CRoom* room = FilledRoom();
    const std::string bytes = Bytes(room);
    // caption "Hall\0", width, height, speed, persistent, colour, show colour, "" creation code,
    // eight backgrounds of 13 values, views enabled, then the first view.
    EXPECT_EQ(bytes.substr(0, 5), std::string("Hall\0", 5));
    EXPECT_EQ(WordAt(bytes, 5), 800);
    EXPECT_EQ(WordAt(bytes, 17), 1);
    // Caption 5 bytes, six words 24, empty creation code 1: the backgrounds start at byte 30. The
    // index is the third word of a background, so background 2's lies at 30 + 104 + 8 = 142.
    const size_t backgrounds = 5 + 6 * 4 + 1;
    EXPECT_EQ(WordAt(bytes, backgrounds + 13 * 4 * 2 + 8), 4); // background 2's index
    // 30 + 416 for the backgrounds + 4 for the views-enabled word puts the first view at 450.
    const size_t view = backgrounds + 8 * 13 * 4 + 4;
    EXPECT_EQ(WordAt(bytes, view), 1);
    EXPECT_EQ(WordAt(bytes, view + 4), 12); // view x 12.75 as a whole number
    // Truncated toward zero: -3.5 becomes -3, where rounding down would give -4.
    EXPECT_EQ(WordAt(bytes, view + 8), -3);
    EXPECT_EQ(WordAt(bytes, view + 16 * 4), 3); // the camera id closes the view
    // Eight views of 17 words end at 450 + 544 = 994, where the tile count stands. One tile of 14
    // words follows, with its id as word 8, and then the layer count at 1054.
    const size_t tiles = view + 8 * 17 * 4;
    EXPECT_EQ(WordAt(bytes, tiles), 1);
    EXPECT_EQ(WordAt(bytes, tiles + 4 + 8 * 4), 77);
    EXPECT_EQ(WordAt(bytes, tiles + 4 + 14 * 4), 2); // two layers
    // The last words: no active and no deactivated instance.
    EXPECT_EQ(WordAt(bytes, bytes.size() - 8), 0);
    EXPECT_EQ(WordAt(bytes, bytes.size() - 4), 0);

    const int32_t lastTile = Room_GetLastTileId();
    bool ok = false;
    CRoom* copy = Read(bytes, &ok);
    ASSERT_TRUE(ok);
    // Reading a room with a tile in it must leave the global tile counter where it was.
    EXPECT_EQ(Room_GetLastTileId(), lastTile);
    EXPECT_STREQ(copy->m_caption, "Hall");
    EXPECT_EQ(copy->m_name, nullptr); // the name is not part of the record
    EXPECT_TRUE(copy->m_persistent);
    EXPECT_EQ(copy->m_backgrounds[2].hspeed, 1.5f);
    EXPECT_EQ(copy->m_views[0].viewX, 12.0f);
    EXPECT_EQ(copy->m_views[0].cameraId, 3);
    ASSERT_EQ(copy->m_tileCount, 1);
    EXPECT_EQ(copy->m_tiles[0].id, 77);
    EXPECT_EQ(copy->m_tiles[0].depth, 10.0f);
    ASSERT_EQ(copy->m_layerCount, 2);
    // Layers are kept by ascending depth: "Top" at -10 leads although it was created after
    // "Things" at 50. The lookup below also shows that layer names match regardless of case.
    CLayer* top = copy->m_firstLayer;
    EXPECT_STREQ(top->name, "Top");
    CLayer* things = Room_FindLayerByName(copy, "things");
    ASSERT_NE(things, nullptr);
    EXPECT_EQ(things->depth, 50);
    EXPECT_EQ(things->x, 2.5f);
    EXPECT_TRUE(things->HasBeginScript());
    EXPECT_FALSE(things->HasEndScript());
    // The elements come back grouped by kind: background, tilemap, sprite, tile.
    std::vector<uint32_t> kinds;
    for (CLayerElement* e = things->first; e != nullptr; e = e->next)
        kinds.push_back(e->type);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{LAYER_ELEMENT_BACKGROUND, LAYER_ELEMENT_TILEMAP, LAYER_ELEMENT_SPRITE,
                                            LAYER_ELEMENT_TILE}));
    const auto* background = static_cast<const CLayerBackgroundElement*>(things->first);
    ASSERT_NE(background->background, nullptr);
    EXPECT_EQ(background->background->spriteIndex, 6);
    EXPECT_TRUE(background->background->htiled);
    const auto* tilemap = static_cast<const CLayerTilemapElement*>(background->next);
    ASSERT_EQ(tilemap->width, 3);
    EXPECT_EQ(std::vector<uint32_t>(tilemap->cells, tilemap->cells + 6), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(tilemap->ownsCells);
    const auto* sprite = static_cast<const CLayerSpriteElement*>(tilemap->next);
    EXPECT_EQ(sprite->spriteIndex, 2);
    EXPECT_EQ(sprite->x, 10.0f);
    EXPECT_EQ(sprite->imageIndex, 0.0f); // the image index is not saved
    const auto* tile = static_cast<const CLayerTileElement*>(sprite->next);
    EXPECT_EQ(tile->regionLeft, 16);
    EXPECT_EQ(tile->width, 8);
    // Read-back elements get new ids.
    EXPECT_EQ(Room_FindElementById(copy, sprite->id), sprite);

    // Written again, the record is the same bytes.
    EXPECT_EQ(Bytes(copy), bytes);
}

TEST_F(RoomRecords, InstancesComeBackOnTheirListsInOrder)
{
    CRoom* room = NewRoom();
    room->CreateInstanceAtDepth(1.0f, 2.0f, 5, -1);
    room->CreateInstanceAtDepth(3.0f, 4.0f, -5, -1);
    CInstance* sleeping = room->CreateInstanceAtDepth(5.0f, 6.0f, 0, -1);
    // Deactivated by hand: off the active list first, then flagged, then appended to the other
    // list, so that the instance is on one list only when the record is written.
    room->DetachInstance(sleeping);
    sleeping->SetDeactivated(true);
    sleeping->m_instanceFlags |= kInstanceInDeactivatedList;
    room->m_deactivated.Append(sleeping);
    const std::string bytes = Bytes(room);

    bool ok = false;
    CRoom* copy = Read(bytes, &ok);
    ASSERT_TRUE(ok);
    std::vector<float> active;
    for (CInstance* i = copy->m_active.head; i != nullptr; i = i->m_roomNext)
        active.push_back(i->m_x);
    // Depth -5 comes before depth 5, so the instance created second is first; the sleeping one
    // must not appear here.
    EXPECT_EQ(active, (std::vector<float>{3.0f, 1.0f})); // by depth
    ASSERT_EQ(copy->m_deactivated.count, 1);
    EXPECT_EQ(copy->m_deactivated.head->m_x, 5.0f);
    EXPECT_TRUE(copy->m_deactivated.head->m_instanceFlags & kInstanceInDeactivatedList);
    // Read without registering: the originals are still the ones the ids find.
    EXPECT_EQ(Instance_Lookup(copy->m_active.head->m_id), room->m_active.head);
}

TEST_F(RoomRecords, EveryCutShortRecordIsRefusedWithoutHarm)
{
    CRoom* room = FilledRoom();
    room->CreateInstanceAtDepth(1.0f, 2.0f, 0, -1);
    const std::string bytes = Bytes(room);
    COutputCapture out(STDOUT_FILENO);
    // Steps of three against four-byte words make the cuts fall at every position within a word,
    // starting with the empty record. Setting ok to true each time means the reader has to report
    // the failure itself.
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        bool ok = true;
        Read(bytes.substr(0, cut), &ok);
        EXPECT_FALSE(ok) << "cut at " << cut;
    }
    out.Finish();
    // Counts that cannot fit in what is left are refused before anything is made.
    std::string huge = bytes;
    const size_t layers = 5 + 6 * 4 + 1 + 8 * 13 * 4 + 4 + 8 * 17 * 4 + 4 + 14 * 4;
    // Times four this is 2^32, which wraps to 0 in 32 bits, so a size check done in that width
    // would let it through.
    const int32_t count = 0x40000000;
    std::memcpy(huge.data() + layers, &count, 4);
    bool ok = true;
    CRoom* copy = Read(huge, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(copy->m_layerCount, 0);
    // So is a tilemap whose width times height times four passes any integer.
    std::string wide = bytes;
    std::string cells; // the tilemap's six cells, 1 to 6, after its width, height and frame
    for (int32_t c = 1; c <= 6; ++c)
        cells.append(reinterpret_cast<const char*>(&c), 4);
    // The search begins at the layer count, past the backgrounds, views and tiles. The three words
    // before the cells are width, height and frame, hence 12 bytes back; the asserts on 3 and 2
    // confirm the spot before it is overwritten.
    const size_t found = wide.find(cells, layers);
    ASSERT_NE(found, std::string::npos);
    const size_t at = found - 12;
    ASSERT_EQ(WordAt(wide, at), 3);
    ASSERT_EQ(WordAt(wide, at + 4), 2);
    // Squared and multiplied by four this is just under 2^64, beyond a signed 64-bit integer. In
    // 32 bits the product would wrap to 4, a size that looks harmless.
    const int32_t side = 0x7FFFFFFF;
    std::memcpy(wide.data() + at, &side, 4);
    std::memcpy(wide.data() + at + 4, &side, 4);
    ok = true;
    Read(wide, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(RoomRecords, ARoomUsingPhysicsCannotBeSaved)
{
    CRoom* room = FilledRoom();
    room->m_physicsEnabled = true;
    try {
        Bytes(room);
        ADD_FAILURE() << "no error raised";
    } catch (const ZVKZLException& error) {
        EXPECT_STREQ(error.Message(), "ERROR: game_save unavailable for rooms using physics");
    }
    // While errors are only captured the record is written all the same.
    g_ErrorCapture = true;
    // The reference bytes are written with physics off, so the comparison shows that the flag adds
    // nothing to the record and that the captured error, noted only in g_ErrorHappened, did not
    // cut the writing short.
    room->m_physicsEnabled = false;
    const std::string plain = Bytes(room);
    room->m_physicsEnabled = true;
    EXPECT_EQ(Bytes(room), plain);
    EXPECT_TRUE(g_ErrorHappened);
}

} // namespace
