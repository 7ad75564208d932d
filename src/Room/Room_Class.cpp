// The room record: reset, reading a ROOM record, copies, instances while the room runs, and
// the per-step work on layers and backgrounds.

#include <cmath>
#include <cstring>
#include <new>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/GC.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Layers.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"
#include "Room/Room_Prefetch.h"
#include "Room/Room_Camera.h"
#include "Instance/Instance_DepthChanges.h"
#include "Runner/Runner_Form.h"
#include "Support/Support_Clock.h"

namespace {

// Callbacks into the collision tree, and each one may be null. RemoveDestroyedInstances clears the
// remove callback for the length of one pass and then puts the saved set back, so code here must
// call them through TreeInsert and TreeRemove or test them first.
RoomCollisionTreeHooks s_tree{};
double (*s_fpsQuery)() = nullptr;
// Asked while loading a room, and just for backgrounds stored as stretched. With no query
// installed the size counts as 0 and the scale is left as Reset set it.
int32_t (*s_backgroundWidth)(int32_t) = nullptr;
int32_t (*s_backgroundHeight)(int32_t) = nullptr;

// Set at the end of RunStartEvents, once an instance has been through its pre-create and create
// steps.
constexpr uint32_t kInstanceCreated = 0x4;

void TreeInsert(CInstance* instance)
{
    if (s_tree.insert != nullptr)
        s_tree.insert(instance);
}

void TreeRemove(CInstance* instance)
{
    if (s_tree.remove != nullptr)
        s_tree.remove(instance);
}

// The rate UpdateLayers divides by to turn speeds per second into steps. The installed query wins
// over the game clock, and callers must cope with 0.
double FramesPerSecond() { return s_fpsQuery != nullptr ? s_fpsQuery() : g_GameClock.GetFps(); }

// Frees an instance the room no longer holds: with the collector on it is only released (the
// collector frees it later), else it is freed now.
void ReleaseInstance(CInstance* instance, bool release)
{
    if (g_GCEnabled) {
        // Waiting for the collector, the instance no longer takes part in its room's physics.
        instance->RemovePhysicsBody();
        // The release argument counts only with the collector on, where it drops the root that
        // AddInstance or CopyFrom added. Without the collector the instance is freed whatever its
        // value.
        if (release)
            GC_RemoveRoot(instance);
    } else {
        instance->Free();
    }
}

// When the object takes no part in collisions itself but an ancestor does, it is marked for
// the queries that look at ancestors.
void MarkCollisionAncestry(CInstance* instance)
{
    CObjectDef* object = Object_GetByIndex(instance->m_objectIndex);
    // An object that already carries either flag needs no walk. As the mark is put on the object
    // and not on the instance, later instances of the same object return here at once.
    if (object == nullptr || (object->m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) != 0)
        return;
    for (CObjectDef* parent = object->Parent(); parent != nullptr; parent = parent->Parent()) {
        if ((parent->m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) != 0) {
            object->m_flags |= OBJDEF_KEPT_IN_TREE;
            return;
        }
        // Ends the walk when the parent chain leads back to the object it started from, which
        // would otherwise loop for good.
        if (parent == object)
            return;
    }
}

// A list in the data file: u32 count then count u32 record offsets, each record `recordSize`
// bytes inside the file. False (reported) when any of it lies outside.
bool CheckList(const uint8_t* image, uint32_t size, uint32_t at, uint32_t recordSize, uint32_t* count, const char* what)
{
    *count = 0;
    // Offset 0 means the room has no such list: a success with a count of 0.
    if (at == 0)
        return true;
    // The order of the tests matters. The subtraction is unsigned, so at must be known not to
    // exceed size before size - at is taken, or the difference would wrap to a huge number.
    if (at > size || size - at < 4) {
        g_DebugConsole->Output("Data file is damaged: the room's %s list lies outside the file\n", what);
        return false;
    }
    const uint32_t n = DataFile_U32(image + at);
    // Dividing the space that is left avoids multiplying n by 4, which could overflow. With size
    // 1000 and at 900, 96 bytes follow the count, so at most 24 offsets are accepted.
    if (n > (size - at - 4) / 4) {
        g_DebugConsole->Output("Data file is damaged: the room's %s list of %u entries runs past the file\n", what, n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t record = DataFile_U32(image + at + 4 + 4 * i);
        // Each record must lie wholly inside the file, and offset 0 is refused. The count is
        // handed out only after the last entry has passed, so a failed check leaves the caller
        // with 0.
        if (record == 0 || record > size || size - record < recordSize) {
            g_DebugConsole->Output("Data file is damaged: entry %u of the room's %s list lies outside the file\n", i,
                                   what);
            return false;
        }
    }
    *count = n;
    return true;
}

float WordFloat(const uint8_t* p)
{
    float value;
    // Copied byte by byte because p may be unaligned and reading a float through a cast pointer
    // would break the aliasing rules.
    std::memcpy(&value, p, sizeof value);
    return value;
}

int32_t TruncateFloat(float value)
{
    // Converting a float outside the int32 range is undefined in C++, so such values, infinities
    // and NaN become 0. Others lose their fraction towards zero: 9.8 gives 9 and -0.5 gives 0.
    return std::isfinite(value) && std::fabs(value) < 2147483648.0f ? static_cast<int32_t>(value) : 0;
}

} // namespace

void Room_SetCollisionTreeHooks(const RoomCollisionTreeHooks& hooks) { s_tree = hooks; }
void Room_SetFpsQuery(double (*query)()) { s_fpsQuery = query; }
void Room_SetBackgroundSizeQuery(int32_t (*width)(int32_t), int32_t (*height)(int32_t))
{
    s_backgroundWidth = width;
    s_backgroundHeight = height;
}

LegacyTile LegacyTile_FromRecord(const RoomTileRecord& record)
{
    LegacyTile tile;
    tile.x = static_cast<float>(record.x);
    tile.y = static_cast<float>(record.y);
    tile.backgroundIndex = record.backgroundIndex;
    tile.left = record.left;
    tile.top = record.top;
    tile.width = record.width;
    tile.height = record.height;
    tile.depth = static_cast<float>(record.depth);
    tile.id = record.id;
    tile.xscale = record.xscale;
    tile.yscale = record.yscale;
    // The stored colour packs opacity in the top byte and the blend colour in the lower three.
    // 0x80FFFFFF gives blend 0xFFFFFF and alpha 128 / 255, about 0.5.
    tile.blend = record.colour & 0xFFFFFF;
    tile.alpha = static_cast<float>(record.colour >> 24) / 255.0f;
    tile.visible = true;
    return tile;
}

CRoom::CRoom() { ResetScalars(); }

CRoom::~CRoom()
{
    // Instances are freed by Clear; a room deleted without it only lets go of them.
    while (m_active.head != nullptr)
        m_active.Unlink(m_active.head);
    while (m_deactivated.head != nullptr)
        m_deactivated.Unlink(m_deactivated.head);
    Room_DestroyAllLayers(this);
    ReleaseStoredLists();
    FreeStartIds();
    MM_FREE(m_tiles);
    MM_FREE(m_caption);
    MM_FREE(m_creationCodeText);
    MM_FREE(m_name);
    // Only a room that loaded its creation code owns it. A copy made by CopyFrom points at the
    // source's code and must not delete it.
    if (m_ownsCreationCode)
        delete m_creationCode;
    Physics_DeleteRoomWorld(this);
    // Keeps the global from pointing at a deleted room.
    if (g_CurrentRoom == this)
        g_CurrentRoom = nullptr;
}

// The constructor runs this too, so the two text pointers must be null or allocated before it is
// called. It touches neither instances, layers nor stored lists; Reset handles those.
void CRoom::ResetScalars()
{
    m_lastTileIndex = -1;
    MM_FREE(m_caption);
    m_caption = nullptr;
    m_speed = 30;
    m_width = 640;
    m_height = 480;
    m_persistent = false;
    m_backgroundColour = 0xC0C0C0;
    m_showBackgroundColour = true;
    for (RoomBackground& background : m_backgrounds)
        background = RoomBackground{};
    m_viewsEnabled = false;
    m_clearViewBackgrounds = false;
    m_clearDisplayBuffer = false;
    for (RoomView& view : m_views) {
        // The surface id outlives the reset of a view. The camera id does so only outside version
        // 2; there it becomes -1 until LoadFromData or CopyFrom gives the view a camera.
        const int32_t surface = view.surfaceId;
        const int32_t camera = view.cameraId;
        view = RoomView{};
        view.surfaceId = surface;
        view.cameraId = g_Version2Runtime ? -1 : camera;
    }
    MM_FREE(m_creationCodeText);
    m_creationCodeText = nullptr;
    m_physicsEnabled = false;
}

void CRoom::FreeStartIds()
{
    MM_FREE(m_startIds);
    m_startIds = nullptr;
    m_startIdCount = 0;
}

// Also clears m_hasSource, so a caller that refills the lists has to set the flag after this call,
// as CopyFrom does.
void CRoom::ReleaseStoredLists()
{
    MM_FREE(m_storedInstances);
    MM_FREE(m_storedTiles);
    m_storedInstances = nullptr;
    m_storedTiles = nullptr;
    m_storedInstanceCount = 0;
    m_storedTileCount = 0;
    m_hasSource = false;
}

void CRoom::Reset()
{
    ReleaseStoredLists();
    ResetScalars();
    // Instances go before the physics world and the layers, because deleting one removes its
    // physics body (with the collector on) and takes it off its layer.
    DeleteActiveInstances();
    DeleteDeactivatedInstances();
    Physics_DeleteRoomWorld(this);
    FreeStartIds();
    // Only the count is cleared. The tile buffer and its capacity stay and are filled again by
    // AddLegacyTile.
    m_tileCount = 0;
    m_lastTileIndex = -1;
    Room_DestroyAllLayers(this);
    m_layerMap.Allocate(128);
    m_elementMap.Allocate(128);
    m_instanceElementMap.Allocate(128);
    m_elementCache = nullptr;
    m_sequenceElementCount = 0;
    // Asks for a fresh tree after the room's instances, and their entries, are gone.
    if (s_tree.rebuild != nullptr)
        s_tree.rebuild(false);
}

void CRoom::SetName(const char* name)
{
    // Passing the room's own name would otherwise free the string before it is duplicated.
    if (name == m_name)
        return;
    MM_FREE(m_name);
    m_name = String_Duplicate(name);
}

bool CRoom::LoadFromData(const uint8_t* image, uint32_t size, uint32_t at)
{
    // The room is emptied before anything is checked, so even a refused record leaves it reset.
    // The fixed part and the four lists are checked before any field is filled; a false from a
    // failed allocation, the layers or the sequences comes later and leaves a partly filled room.
    Reset();
    constexpr uint32_t kRecordSize = 0x58;
    if (image == nullptr || at > size || size - at < kRecordSize) {
        g_DebugConsole->Output("Data file is damaged: a room record lies outside the file\n");
        return false;
    }
    const uint8_t* record = image + at;
    const char* name = nullptr;
    const char* caption = nullptr;
    if (!DataFile_ReadString(image, size, DataFile_U32(record), &name, "room name") ||
        !DataFile_ReadString(image, size, DataFile_U32(record + 4), &caption, "room caption"))
        return false;
    // One 32-bit word holds two little-endian halves: the flags in the low half and a signed
    // format number in the high half.
    const uint16_t flags = static_cast<uint16_t>(record[0x24] | (record[0x25] << 8));
    const int16_t format = static_cast<int16_t>(record[0x26] | (record[0x27] << 8));
    // Later formats append one offset each: format 2 adds the layers at 0x58 and format 3 the
    // sequences at 0x5C. The length is checked again here because the first check covered only the
    // 0x58 bytes that all formats have.
    const uint32_t recordNeeded = format >= 3 ? 0x60 : (format >= 2 ? 0x5C : kRecordSize);
    if (size - at < recordNeeded) {
        g_DebugConsole->Output("Data file is damaged: room \"%s\" is cut short\n", name != nullptr ? name : "");
        return false;
    }
    uint32_t backgroundCount = 0, viewCount = 0, instanceCount = 0, tileCount = 0;
    // The sizes let the copying below read each record without further tests. A background's last
    // word is at offset 36, so it needs 40 bytes; a view's is at 52, so it needs 56. If a read is
    // added past these ends, its size here must grow too.
    if (!CheckList(image, size, DataFile_U32(record + 0x28), 40, &backgroundCount, "background") ||
        !CheckList(image, size, DataFile_U32(record + 0x2C), 56, &viewCount, "view") ||
        !CheckList(image, size, DataFile_U32(record + 0x30), 48, &instanceCount, "instance") ||
        !CheckList(image, size, DataFile_U32(record + 0x34), 48, &tileCount, "tile"))
        return false;

    SetName(name);
    m_caption = String_Duplicate(caption != nullptr ? caption : "");
    m_width = DataFile_I32(record + 0x08);
    m_height = DataFile_I32(record + 0x0C);
    m_speed = DataFile_I32(record + 0x10);
    m_persistent = DataFile_U32(record + 0x14) != 0;
    m_backgroundColour = DataFile_U32(record + 0x18);
    m_showBackgroundColour = DataFile_U32(record + 0x1C) != 0;
    const bool carriesCode = Code_IsCompiledMode() || Code_HasCodeChunk();
    if (carriesCode) {
        m_creationCodeText = String_Duplicate("");
        const int32_t codeId = DataFile_I32(record + 0x20);
        // Code id -1 means the room has no creation code. Any other id gets a code object that
        // this room owns and its destructor deletes.
        if (codeId != -1) {
            m_creationCode = new CCode(codeId, 0);
            m_ownsCreationCode = true;
        }
    }
    m_viewsEnabled = (flags & 1) != 0;
    m_clearViewBackgrounds = (flags & 2) != 0;
    // This bit is inverted: when set, the display buffer is not cleared. Flags of 5 enable the
    // views, leave view backgrounds uncleared and also turn off clearing the display buffer.
    m_clearDisplayBuffer = (flags & 4) == 0;

    m_physicsEnabled = false;
    if (g_DataFile.dataVersion >= 6) {
        m_physicsEnabled = DataFile_U32(record + 0x38) != 0;
        // Gravity is kept in whole numbers, so 9.8 in the file becomes 9; the pixel-to-metre
        // factor keeps its fraction.
        m_gravityX = TruncateFloat(WordFloat(record + 0x4C));
        m_gravityY = TruncateFloat(WordFloat(record + 0x50));
        m_pixelsToMetres = WordFloat(record + 0x54);
    }

    const uint32_t backgrounds = DataFile_U32(record + 0x28);
    // Entries beyond the room's fixed slots are ignored, and slots without an entry keep their
    // values from Reset. The views below work the same way.
    for (uint32_t i = 0; i < backgroundCount && i < kRoomBackgroundCount; ++i) {
        const uint8_t* b = image + DataFile_U32(image + backgrounds + 4 + 4 * i);
        RoomBackground& slot = m_backgrounds[i];
        slot.visible = DataFile_U32(b) != 0;
        slot.foreground = DataFile_U32(b + 4) != 0;
        slot.index = DataFile_I32(b + 8);
        slot.x = static_cast<float>(DataFile_I32(b + 12));
        slot.y = static_cast<float>(DataFile_I32(b + 16));
        slot.htiled = DataFile_U32(b + 20) != 0;
        slot.vtiled = DataFile_U32(b + 24) != 0;
        slot.hspeed = static_cast<float>(DataFile_I32(b + 28));
        slot.vspeed = static_cast<float>(DataFile_I32(b + 32));
        slot.blend = 0xFFFFFF;
        slot.alpha = 1.0f;
        // A stretched background is scaled to cover the room, which is why the room's size is read
        // first. A background 320 wide in a room 640 wide gets an xscale of 2. An unknown or zero
        // size leaves the scale alone and avoids dividing by zero.
        if (DataFile_U32(b + 36) != 0) {
            const int32_t w = s_backgroundWidth != nullptr ? s_backgroundWidth(slot.index) : 0;
            const int32_t h = s_backgroundHeight != nullptr ? s_backgroundHeight(slot.index) : 0;
            if (w > 0)
                slot.xscale = static_cast<float>(m_width) / static_cast<float>(w);
            if (h > 0)
                slot.yscale = static_cast<float>(m_height) / static_cast<float>(h);
        }
    }
    const uint32_t views = DataFile_U32(record + 0x2C);
    for (uint32_t i = 0; i < viewCount && i < kRoomViewCount; ++i) {
        const uint8_t* v = image + DataFile_U32(image + views + 4 + 4 * i);
        RoomView& slot = m_views[i];
        slot.visible = DataFile_U32(v) != 0;
        slot.viewX = static_cast<float>(DataFile_I32(v + 4));
        slot.viewY = static_cast<float>(DataFile_I32(v + 8));
        slot.viewWidth = static_cast<float>(DataFile_I32(v + 12));
        slot.viewHeight = static_cast<float>(DataFile_I32(v + 16));
        slot.portX = DataFile_I32(v + 20);
        slot.portY = DataFile_I32(v + 24);
        slot.portWidth = DataFile_I32(v + 28);
        slot.portHeight = DataFile_I32(v + 32);
        slot.borderX = DataFile_I32(v + 36);
        slot.borderY = DataFile_I32(v + 40);
        slot.speedX = DataFile_I32(v + 44);
        slot.speedY = DataFile_I32(v + 48);
        slot.followed = DataFile_I32(v + 52);
        slot.angle = 0.0f;
        if (g_Version2Runtime) {
            // The camera is built from the slot, so this has to follow the filling of all its
            // fields. The view holds only the id; the camera manager owns the camera.
            const CCamera* camera = g_CameraManager.CreateFromView(slot);
            slot.cameraId = camera != nullptr ? camera->GetId() : -1;
        }
    }

    // The stored records are copied, the code ids turned into instance code table slots in the
    // copies: the data file itself is never written.
    m_hasSource = true;
    if (instanceCount > 0) {
        m_storedInstances = static_cast<RoomInstanceRecord*>(
            MM_ALLOC(instanceCount * sizeof(RoomInstanceRecord), false));
        if (m_storedInstances == nullptr)
            return false;
        const uint32_t list = DataFile_U32(record + 0x30);
        for (uint32_t i = 0; i < instanceCount; ++i) {
            RoomInstanceRecord& stored = m_storedInstances[i];
            std::memcpy(&stored, image + DataFile_U32(image + list + 4 + 4 * i), sizeof stored);
            stored.creationCode = Code_Add(stored.creationCode, 0);
            stored.preCreateCode = Code_Add(stored.preCreateCode, 0);
        }
        // Set only after every record is copied, so the count never covers unfilled entries.
        m_storedInstanceCount = static_cast<int32_t>(instanceCount);
    }
    if (tileCount > 0) {
        m_storedTiles = static_cast<RoomTileRecord*>(MM_ALLOC(tileCount * sizeof(RoomTileRecord), false));
        if (m_storedTiles == nullptr)
            return false;
        const uint32_t list = DataFile_U32(record + 0x34);
        for (uint32_t i = 0; i < tileCount; ++i)
            std::memcpy(&m_storedTiles[i], image + DataFile_U32(image + list + 4 + 4 * i), sizeof(RoomTileRecord));
        m_storedTileCount = static_cast<int32_t>(tileCount);
    }
    if (format >= 2 && !Room_LoadLayers(this, image, size, DataFile_U32(record + 0x58)))
        return false;
    // The room's own sequences are placed on a layer of their own by the sequence subsystem.
    if (format >= 3 && DataFile_U32(record + 0x5C) != 0 && Layers_GetSequenceHooks().addRoomSequences != nullptr &&
        !Layers_GetSequenceHooks().addRoomSequences(this, image, size, DataFile_U32(record + 0x5C)))
        return false;
    return true;
}

// Adds to the stored list only; no instance appears until CopyFrom builds a live room from this
// one. Returns the new instance id, or -1 when memory runs out, in which case the old list is
// untouched.
int32_t CRoom::AddStoredInstance(float x, float y, int32_t objectIndex)
{
    auto* grown = static_cast<RoomInstanceRecord*>(
        MM_REALLOC(m_storedInstances, static_cast<size_t>(m_storedInstanceCount + 1) * sizeof(RoomInstanceRecord)));
    if (grown == nullptr)
        return -1;
    m_storedInstances = grown;
    RoomInstanceRecord& record = m_storedInstances[m_storedInstanceCount++];
    // The values follow the field order of the record. Positions lose their fraction, so 10.75 is
    // stored as 10. The colour 0xFFFFFFFF later splits into white at full opacity.
    record = RoomInstanceRecord{TruncateFloat(x),
                                TruncateFloat(y),
                                objectIndex,
                                Room_NextInstanceId(),
                                -1,
                                1.0f,
                                1.0f,
                                1.0f,
                                0,
                                0xFFFFFFFFu,
                                0.0f,
                                -1};
    // Without this flag CopyFrom would create nothing from the list of a room that was never
    // loaded from data.
    m_hasSource = true;
    return record.id;
}

// Returns the tile's index, not its id, or -1 when the array cannot grow. The id in the argument
// is replaced by a new one. Growing may move the array, so pointers into m_tiles must not be held
// across a call.
int32_t CRoom::AddLegacyTile(const LegacyTile& tile)
{
    if (m_tileCount == m_tileCapacity) {
        auto* grown = static_cast<LegacyTile*>(
            MM_REALLOC(m_tiles, static_cast<size_t>(m_tileCapacity + 10) * sizeof(LegacyTile)));
        if (grown == nullptr)
            return -1;
        m_tiles = grown;
        m_tileCapacity += 10;
    }
    m_tiles[m_tileCount] = tile;
    m_tiles[m_tileCount].id = Room_NextTileId();
    m_lastTileIndex = m_tileCount++;
    return m_lastTileIndex;
}

void CRoom::SortLegacyTiles()
{
    // Deepest first; a stable insertion sort, nothing moves when already in order.
    for (int32_t i = 1; i < m_tileCount; ++i) {
        const LegacyTile tile = m_tiles[i];
        int32_t j = i;
        // The strict comparison keeps tiles of equal depth in their order. Depths 5, 10, 10 become
        // 10, 10, 5 with the two tens as they were. An index taken before a sort may name another
        // tile afterwards.
        while (j > 0 && m_tiles[j - 1].depth < tile.depth) {
            m_tiles[j] = m_tiles[j - 1];
            --j;
        }
        m_tiles[j] = tile;
    }
}

// With createInstances the copy becomes a live room with instances and tiles built from the stored
// lists; without it only settings, layers and stored lists are copied. The name is not copied.
// Copying from null or from the room itself does nothing.
void CRoom::CopyFrom(const CRoom* source, bool createInstances)
{
    if (source == nullptr || source == this)
        return;
    MM_FREE(m_caption);
    m_caption = String_Duplicate(source->m_caption);
    MM_FREE(m_creationCodeText);
    m_creationCodeText = String_Duplicate(source->m_creationCodeText);
    m_width = source->m_width;
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_persistent = source->m_persistent;
    m_backgroundColour = source->m_backgroundColour;
    m_showBackgroundColour = source->m_showBackgroundColour;
    if (m_ownsCreationCode)
        delete m_creationCode;
    // The code is shared, not copied, so the source must outlive this room's use of it. The room's
    // own code, if any, is deleted first.
    m_creationCode = source->m_creationCode;
    m_ownsCreationCode = false;
    m_physicsEnabled = source->m_physicsEnabled;
    m_gravityX = source->m_gravityX;
    m_gravityY = source->m_gravityY;
    m_pixelsToMetres = source->m_pixelsToMetres;
    // The copy's own world: a copy of the source's, or a new one from the settings.
    Physics_CopyRoomWorld(this, source);
    for (int32_t i = 0; i < kRoomBackgroundCount; ++i)
        m_backgrounds[i] = source->m_backgrounds[i];
    m_viewsEnabled = source->m_viewsEnabled;
    m_clearViewBackgrounds = source->m_clearViewBackgrounds;
    m_clearDisplayBuffer = source->m_clearDisplayBuffer;
    // A live room's views get clones made for it (they go when a non-persistent room ends); a room
    // asset made by room_duplicate or room_assign gets clones of its own that no room end touches.
    for (int32_t i = 0; i < kRoomViewCount; ++i) {
        // The whole view is overwritten by the source's, so this room's surface and camera ids are
        // saved first and put back. In version 2 the camera id is then replaced by that of a
        // clone, or by -1 when there is none to clone.
        const int32_t surface = m_views[i].surfaceId;
        const int32_t camera = m_views[i].cameraId;
        m_views[i] = source->m_views[i];
        m_views[i].surfaceId = surface;
        m_views[i].cameraId = camera;
        if (g_Version2Runtime) {
            const CCamera* clone = g_CameraManager.CloneCamera(source->m_views[i].cameraId, createInstances);
            m_views[i].cameraId = clone != nullptr ? clone->GetId() : -1;
        }
    }
    Room_CopyLayers(this, source);

    // The stored lists are always the copy's own.
    ReleaseStoredLists();
    // Has to follow ReleaseStoredLists, which clears the flag.
    m_hasSource = source->m_hasSource;
    if (source->m_storedInstanceCount > 0) {
        const size_t bytes = static_cast<size_t>(source->m_storedInstanceCount) * sizeof(RoomInstanceRecord);
        m_storedInstances = static_cast<RoomInstanceRecord*>(MM_ALLOC(bytes, false));
        if (m_storedInstances != nullptr) {
            std::memcpy(m_storedInstances, source->m_storedInstances, bytes);
            m_storedInstanceCount = source->m_storedInstanceCount;
        }
    }
    if (source->m_storedTileCount > 0) {
        const size_t bytes = static_cast<size_t>(source->m_storedTileCount) * sizeof(RoomTileRecord);
        m_storedTiles = static_cast<RoomTileRecord*>(MM_ALLOC(bytes, false));
        if (m_storedTiles != nullptr) {
            std::memcpy(m_storedTiles, source->m_storedTiles, bytes);
            m_storedTileCount = source->m_storedTileCount;
        }
    }
    if (!createInstances || !source->m_hasSource)
        return;

    // Room for one start entry per stored record is taken at once; skipped records just leave the
    // count lower. If the allocation fails the loop creates no instances, since their start events
    // could not be queued.
    FreeStartIds();
    if (m_storedInstanceCount > 0)
        m_startIds = static_cast<StartEntry*>(
            MM_ALLOC(static_cast<size_t>(m_storedInstanceCount) * sizeof(StartEntry), false));
    for (int32_t i = 0; i < m_storedInstanceCount && m_startIds != nullptr; ++i) {
        const RoomInstanceRecord& record = m_storedInstances[i];
        if (record.objectIndex < 0)
            continue;
        // An instance carried into this room already holds the id, so building the record as well
        // would give two instances the same id.
        const CInstance* existing = Instance_Lookup(record.id);
        if (existing != nullptr && (existing->m_instanceFlags & kInstanceCarried) != 0)
            continue;
        auto* instance = new CInstance(static_cast<float>(record.x), static_cast<float>(record.y), record.id,
                                       record.objectIndex);
        // The depth has to be settled before InsertByDepth below, which places the instance by it.
        if (const CObjectDef* object = Object_GetByIndex(record.objectIndex))
            instance->m_depth = static_cast<float>(object->m_depth);
        instance->SetImageXScale(record.xscale);
        instance->SetImageYScale(record.yscale);
        instance->m_imageSpeed = record.imageSpeed;
        instance->m_imageIndex = static_cast<float>(record.imageIndex);
        instance->m_imageBlend = record.colour & 0xFFFFFF;
        instance->m_imageAlpha = static_cast<float>(static_cast<double>(record.colour >> 24) / 255.0);
        instance->SetImageAngle(record.rotation);
        instance->UpdateSimpleDraw();
        instance->CreatePhysicsBody(this);
        if (CLayer* layer = Room_FindLayerById(this, Room_GetInstanceLayerId(this, record.id)))
            Room_PlaceInstanceOnLayer(this, layer, instance);
        // The root keeps the collector from freeing an instance the room holds; DeleteInstance
        // with release set drops it again.
        if (g_GCEnabled)
            GC_AddRoot(instance);
        m_active.InsertByDepth(instance);
        g_ActiveListChanged = true;
        TreeInsert(instance);
        // The start code is only queued here. RunStartEvents runs it once all instances of the
        // room exist, so a create event can find instances that come later in the list.
        m_startIds[m_startIdCount++] = {record.id, Code_GetByIndex(record.creationCode),
                                        Code_GetByIndex(record.preCreateCode)};
    }
    m_tileCount = 0;
    for (int32_t i = 0; i < m_storedTileCount; ++i) {
        // AddLegacyTile hands out a new id and moves m_lastTileIndex. Both are undone, so that
        // after building the room the index still refers to what it did before.
        const int32_t saved = m_lastTileIndex;
        if (AddLegacyTile(LegacyTile_FromRecord(m_storedTiles[i])) < 0)
            break;
        m_tiles[m_tileCount - 1].id = m_storedTiles[i].id; // stored tiles keep their ids
        m_lastTileIndex = saved;
    }
}

void CRoom::RunStartEvents()
{
    for (int32_t i = 0; i < m_startIdCount; ++i) {
        // The entry is copied and the instance looked up by id on each pass, because the events
        // run below may destroy instances or replace the list. Each instance gets its pre-create
        // event, pre-create code, create event and creation code, in that order.
        const StartEntry entry = m_startIds[i];
        CInstance* instance = Instance_Lookup(entry.id);
        if (instance == nullptr)
            continue;
        // A carried instance loses its mark here and runs none of the start events.
        if ((instance->m_instanceFlags & kInstanceCarried) != 0) {
            instance->m_instanceFlags &= ~kInstanceCarried;
            continue;
        }
        if (instance->IsDestroyed())
            continue;
        RValue result = RValue_MakeUndefined();
        Event_PerformChecked(instance, instance, instance->m_objectIndex, EVENT_PRECREATE, 0);
        if (entry.preCreateCode != nullptr)
            Code_Execute(instance, instance, entry.preCreateCode, &result, 0);
        // Freed before the value is used again, so that the creation code does not overwrite a
        // result still being held.
        RValue_Free(&result);
        Event_PerformChecked(instance, instance, instance->m_objectIndex, EVENT_CREATE, 0);
        if (entry.creationCode != nullptr)
            Code_Execute(instance, instance, entry.creationCode, &result, 0);
        RValue_Free(&result);
        instance->m_instanceFlags |= kInstanceCreated;
    }
    FreeStartIds();
}

void CRoom::AddInstance(CInstance* instance)
{
    if (instance == nullptr)
        return;
    // Rooted before it is linked, so the room's list holds no instance the collector could take.
    if (g_GCEnabled)
        GC_AddRoot(instance);
    m_active.InsertByDepth(instance);
    // The active-instance cache of the instance_* walks sees the newcomer.
    g_ActiveListChanged = true;
    Room_AddInstanceToLayer(this, instance);
    // The object is marked before the tree insert, so the hook already sees the flag.
    MarkCollisionAncestry(instance);
    TreeInsert(instance);
}

// Depth and physics body are set before AddInstance links the instance by depth. No create event
// is run here.
CInstance* CRoom::CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex)
{
    auto* instance = new CInstance(x, y, Room_NextInstanceId(), objectIndex);
    instance->m_depth = static_cast<float>(depth);
    instance->CreatePhysicsBody(this);
    AddInstance(instance);
    return instance;
}

CInstance* CRoom::CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex)
{
    if (layer == nullptr)
        return nullptr;
    auto* instance = new CInstance(x, y, Room_NextInstanceId(), objectIndex);
    instance->m_depth = static_cast<float>(layer->depth);
    instance->CreatePhysicsBody(this);
    // Placed on the chosen layer before AddInstance, which makes its own layer call and must find
    // the instance already there.
    Room_PlaceInstanceOnLayer(this, layer, instance);
    AddInstance(instance);
    return instance;
}

void CRoom::UnlinkInstance(CInstance* instance)
{
    if (instance == nullptr)
        return;
    // The list the instance is really on: an instance flagged deactivated stays on the active
    // list until the activation changes are applied.
    if (instance->m_roomList == &m_deactivated || instance->m_roomList == &m_active)
        instance->m_roomList->Unlink(instance);
    instance->m_instanceFlags &= ~kInstanceInDeactivatedList;
}

// Undoes every link to the instance: pending lists, layer, id hash, object lists, collision tree
// and room list. Any new list that keeps instance pointers needs a removal here as well.
void CRoom::DeleteInstance(CInstance* instance, bool release)
{
    if (instance == nullptr)
        return;
    // The step's pending lists must not keep an instance that the collector may free before
    // they are read again.
    g_ObjectChangeList.Remove(instance);
    g_ActivationList.Remove(instance);
    // A depth change applied later would put the deleted instance back on the active list.
    PtrList_Remove(&g_DepthChangeList, instance);
    Room_RemoveInstanceFromLayer(this, instance);
    // Out of the id hash at once: with the collector on the instance lives on until collected,
    // and must not be found by its id meanwhile.
    if (instance->m_id != 0 && Instance_Lookup(instance->m_id) == instance)
        Instance_RemoveFromIdHash(instance->m_id);
    // Likewise out of its object's instance lists: the event passes walk those, and an instance
    // of a room that was left must not run another event while it waits for the collector.
    if (instance->m_object != nullptr)
        CObjectDef::RemoveInstance(instance->m_object, instance);
    TreeRemove(instance);
    UnlinkInstance(instance);
    // Must come last: without the collector the instance is freed here and the pointer is dead
    // afterwards.
    ReleaseInstance(instance, release);
}

// Takes the instance out of the room but keeps it alive. Its id, its place in the object's lists,
// its physics body and its collector root are all left alone, unlike in DeleteInstance.
void CRoom::DetachInstance(CInstance* instance)
{
    if (instance == nullptr)
        return;
    Room_RemoveInstanceFromLayer(this, instance);
    TreeRemove(instance);
    UnlinkInstance(instance);
}

void CRoom::DeleteActiveInstances()
{
    // The loop ends only because DeleteInstance unlinks the head each time; deleting without
    // unlinking would never finish.
    while (CInstance* instance = m_active.head) {
        g_ObjectChangeList.Remove(instance);
        g_ActivationList.Remove(instance);
        DeleteInstance(instance, true);
    }
}

void CRoom::DeleteDeactivatedInstances()
{
    while (CInstance* instance = m_deactivated.head)
        DeleteInstance(instance, true);
}

void CRoom::RemoveDestroyedInstances()
{
    // The number of destroyed instances decides between removing each from the tree and dropping
    // the tree for one rebuild at the end.
    const bool dropTree = Room_DestroyedPassDropsTree(g_InstancesDestroyedCount);
    const RoomCollisionTreeHooks saved = s_tree;
    if (dropTree) {
        if (s_tree.drop != nullptr)
            s_tree.drop();
        s_tree.remove = nullptr; // the dropped tree is not kept up to date during the pass
    }
    for (InstanceList* list : {&m_active, &m_deactivated}) {
        // The walk stops as soon as the counted instances are gone, so the counter must be raised
        // for every instance destroyed, or some would be left behind. The next pointer is read
        // first because the instance may be freed in the body.
        for (CInstance* instance = list->head; instance != nullptr && g_InstancesDestroyedCount > 0;) {
            CInstance* next = instance->m_roomNext;
            if (instance->IsDestroyed()) {
                DeleteInstance(instance, true);
                --g_InstancesDestroyedCount;
            }
            instance = next;
        }
    }
    // The remove callback has to be back before the rebuild, or later deletions would leave
    // entries in the tree.
    s_tree = saved;
    if (dropTree && s_tree.rebuild != nullptr)
        s_tree.rebuild(false);
    g_InstancesDestroyedCount = 0;
}

void CRoom::ApplyActivationChanges()
{
    // The next pointer is read before the move, which relinks the instance into the other list.
    // Instances moved to the active list here are met again by the second loop but stay, as their
    // deactivated flag is clear.
    for (CInstance* instance = m_deactivated.head; instance != nullptr;) {
        CInstance* next = instance->m_roomNext;
        if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0) {
            m_active.InsertByDepth(instance);
            instance->m_instanceFlags &= ~kInstanceInDeactivatedList;
            // Rejoins the object's instance lists only when the instance is in none, which
            // prevents a double entry.
            if (CObjectDef* object = Object_GetByIndex(instance->m_objectIndex);
                object != nullptr && instance->m_object == nullptr)
                object->AddInstance(instance);
            // Moves the layer element to match the new state; UpdateLayers relies on deactivated
            // instances standing at the end of a layer's list.
            Room_RelinkInstanceElement(this, instance);
        }
        instance = next;
    }
    for (CInstance* instance = m_active.head; instance != nullptr;) {
        CInstance* next = instance->m_roomNext;
        if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0) {
            m_deactivated.Append(instance);
            if (instance->m_object != nullptr)
                CObjectDef::RemoveInstance(instance->m_object, instance);
            instance->m_instanceFlags |= kInstanceInDeactivatedList;
            Room_RelinkInstanceElement(this, instance);
        }
        instance = next;
    }
}

void CRoom::Clear()
{
    CRoom* previous = g_CurrentRoom;
    // Clean-up events must see this room as the current one while its instances still exist.
    // Afterwards the earlier room is restored, or null is set if it was this one.
    g_CurrentRoom = this;
    if (g_Version2Runtime) {
        for (CInstance* instance = m_active.head; instance != nullptr;) {
            CInstance* next = instance->m_roomNext;
            // Destroyed, deactivated and persistent instances get no clean-up event here. Reset
            // then deletes whatever is still on either list, so persistent instances to be kept
            // must be detached beforehand.
            if ((instance->m_instanceFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)) == 0)
                Event_PerformForInstance(instance, instance, EVENT_CLEANUP, 0);
            instance = next;
        }
    }
    Reset();
    g_CurrentRoom = previous == this ? nullptr : previous;
}

namespace {

// One step of an image index with one wrap by the frame count (none for 0 frames).
float AdvanceImage(float index, float speed, int32_t speedType, double fps, int32_t frames)
{
    // Type 1 speeds are frames per game step; others are frames per second. A speed of 15 at 60
    // steps a second adds 0.25, and with a rate of 0 the index stands still.
    if (speedType == 1)
        index += speed;
    else if (fps != 0.0)
        index += static_cast<float>(speed / fps);
    if (frames > 0) {
        // With 4 frames, 3.75 + 0.5 = 4.25 wraps to 0.25; running backwards, 0.25 - 0.5 = -0.25
        // wraps to 3.75.
        if (index >= static_cast<float>(frames))
            index -= static_cast<float>(frames);
        else if (index < 0.0f)
            index += static_cast<float>(frames);
    }
    return index;
}

} // namespace

void CRoom::UpdateLayers()
{
    if (!g_Version2Runtime)
        return;
    const double fps = FramesPerSecond();
    for (CLayer* layer = m_firstLayer; layer != nullptr; layer = layer->next) {
        // Scrolling comes before the test below, so layers with nothing to animate still move.
        layer->x += layer->hspeed;
        layer->y += layer->vspeed;
        // Instance elements have nothing to advance: a layer of instances alone is not walked.
        if (layer->animatedCount == 0)
            continue;
        for (CLayerElement* element = layer->first; element != nullptr; element = element->next) {
            Layer_PrefetchAhead(element, element->next);
            switch (element->type) {
            case LAYER_ELEMENT_BACKGROUND: {
                LayerBackground* background = static_cast<CLayerBackgroundElement*>(element)->background;
                if (background != nullptr)
                    background->imageIndex = AdvanceImage(background->imageIndex, background->imageSpeed,
                                                          background->speedType, fps,
                                                          Layers_SpriteFrameCount(background->spriteIndex));
                break;
            }
            case LAYER_ELEMENT_SPRITE: {
                auto* sprite = static_cast<CLayerSpriteElement*>(element);
                sprite->imageIndex = AdvanceImage(sprite->imageIndex, sprite->imageSpeed, sprite->speedType, fps,
                                                  Layers_SpriteFrameCount(sprite->spriteIndex));
                break;
            }
            case LAYER_ELEMENT_TILEMAP: {
                auto* tilemap = static_cast<CLayerTilemapElement*>(element);
                int32_t frames = 0;
                int64_t frameTime = 0;
                // No advance without a rate, a frame time or frames to step through.
                if (!Layers_TilesetAnimation(tilemap->tileset, &frames, &frameTime) || frames <= 0 || frameTime <= 0 ||
                    fps <= 0.0)
                    break;
                // The frame time is in microseconds: 100000 means 10 frames a second, which at 50
                // steps a second adds 0.2 a step. The remainder keeps the result below the frame
                // count, so with 4 frames 3.9 + 0.2 ends at 0.1.
                const double frame = tilemap->frame + 1000000.0 / static_cast<double>(frameTime) / fps;
                tilemap->frame = static_cast<float>(std::fmod(frame, static_cast<double>(frames)));
                break;
            }
            case LAYER_ELEMENT_INSTANCE: {
                const CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
                // A break would leave only the switch. Jumping to the last element makes the
                // loop's own step reach null, which ends the walk of this layer.
                if (instance != nullptr && (instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
                    element = layer->last; // deactivated instances close the list
                break;
            }
            default: break;
            }
        }
    }
}

void CRoom::ScrollBackgrounds()
{
    // Speeds are added once per call, whether or not the background is visible, and the position
    // is not wrapped here.
    for (RoomBackground& background : m_backgrounds) {
        background.x += background.hspeed;
        background.y += background.vspeed;
    }
}
