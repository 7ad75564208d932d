/*
 * Loads object definitions from the OBJT chunk into the object table and merges events down the
 * parent chains. Object_ReadChunk empties the table, reads the entries through a bounds-checked
 * image, sets the slot count, links the parents and adds one internal object last. Linking needs
 * the whole table, because a parent may have a higher index than its child, and it refuses cycles
 * before any events are merged. The merge passes walk the table by g_ObjectSlotCount and share
 * event pointers between objects instead of copying events. A failed load leaves the table reset.
 */
#include "Object/Object_Class.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"
#include "Support/Support_Clock.h"

// Gathers bit 31 of the sprite words LoadEntry reads. Bits are only ORed in here, so a marker
// found in one entry remains set for the entries after it.
uint32_t g_ObjectSpriteMarker = 0;

namespace {

// Set once a load has succeeded, and -1 before that, after a reset or when the internal object
// could not be added.
int32_t s_internalIndex = -1;
// Object indices at or above this are no parent (they name instances).
constexpr int32_t kMaxParentIndex = 99999;
// For this event type the sub-number is the index of the object collided with, which is what lets
// InheritEvents extend it to that object's descendants.
constexpr int32_t kCollisionEvent = 4;
// More entries than this cannot be addressed by an object index.
constexpr uint32_t kMaxObjects = 100000;

void ReportDamage(const char* what, uint32_t index)
{
    g_DebugConsole->Output("Data file is damaged: OBJT chunk: %s (object %u)\n", what, index);
}

// A checked view of the file image.
struct Image
{
    // Offsets stored in the entries count from the start of this image, not from the chunk body.
    const uint8_t* bytes;
    uint32_t size;

    // True when [offset, offset + bytes) lies inside the image.
    bool Holds(uint32_t offset, uint64_t bytes) const { return offset <= size && size - offset >= bytes; }
    // The readers do no checking themselves; a Holds call that covers the bytes has to come first.
    uint32_t U32(uint32_t offset) const { return DataFile_U32(this->bytes + offset); }
    int32_t I32(uint32_t offset) const { return DataFile_I32(this->bytes + offset); }
    float F32(uint32_t offset) const
    {
        // Copying the bytes avoids reading a float through a pointer that may not be aligned, as
        // file offsets can have any value.
        float value;
        std::memcpy(&value, this->bytes + offset, 4);
        return value;
    }
};

// Reads a u32 count at `offset` followed by that many u32 offsets; false when they do not fit.
bool ReadOffsetList(const Image& image, uint32_t offset, uint32_t* count)
{
    if (!image.Holds(offset, 4))
        return false;
    *count = image.U32(offset);
    // The count is widened before the multiplication: 0x40000001 entries times 4 would wrap to 4
    // in 32 bits and pass as a tiny list.
    return image.Holds(offset + 4, static_cast<uint64_t>(*count) * 4);
}

// The event lists of one entry, starting at `at`. False with a reason on damage.
bool LoadEvents(CObjectDef* object, const Image& image, uint32_t at, const char** why)
{
    uint32_t typeCount;
    if (!ReadOffsetList(image, at, &typeCount)) {
        *why = "the event lists run past the file";
        return false;
    }
    // The position in the outer list is the event type. Each inner list points to events laid out
    // as sub-number, action count and action offsets. A failure part way leaves earlier events in
    // the object, and Object_ReadChunk then resets the table.
    for (uint32_t type = 0; type < typeCount; ++type) {
        const uint32_t listAt = image.U32(at + 4 + type * 4);
        uint32_t eventCount;
        if (!ReadOffsetList(image, listAt, &eventCount)) {
            *why = "an event list runs past the file";
            return false;
        }
        for (uint32_t e = 0; e < eventCount; ++e) {
            const uint32_t eventAt = image.U32(listAt + 4 + e * 4);
            uint32_t actionCount;
            // The first test guarantees that eventAt + 4 cannot wrap before it is used as an
            // offset itself.
            if (!image.Holds(eventAt, 4) || !ReadOffsetList(image, eventAt + 4, &actionCount)) {
                *why = "an event runs past the file";
                return false;
            }
            const int32_t subNumber = image.I32(eventAt);
            int32_t codeIndex = -1;
            // Only the first action supplies code: its index is the word at byte 32, hence the 36
            // bytes checked below. An event without actions keeps -1.
            if (actionCount > 0) {
                const uint32_t actionAt = image.U32(eventAt + 8);
                if (!image.Holds(actionAt, 36)) {
                    *why = "an action runs past the file";
                    return false;
                }
                codeIndex = image.I32(actionAt + 32);
            }
            CEvent* event = Event_New(object->m_index, codeIndex);
            if (event == nullptr ||
                !object->m_events.Insert(EventMap_Key(static_cast<int32_t>(type), subNumber), event)) {
                *why = "out of memory for the events";
                return false;
            }
        }
    }
    return true;
}

// Reads one entry into the object. False with a reason on damage.
bool LoadEntry(CObjectDef* object, const Image& image, uint32_t at, int32_t version, const char** why)
{
    if (!image.Holds(at, 32)) {
        *why = "the entry lies outside the file";
        return false;
    }
    const char* name = nullptr;
    if (!DataFile_ReadString(image.bytes, image.size, image.U32(at), &name, "object name")) {
        *why = "the name lies outside the file";
        return false;
    }
    object->SetName(name);
    uint32_t sprite = image.U32(at + 4);
    // An ordinary index has bits 28 to 30 clear, so bit 31 can be split off: 0x80000005 sets the
    // marker and becomes sprite 5. The value -1 has all those bits set and passes through
    // unchanged.
    if ((sprite & 0x70000000u) == 0) {
        g_ObjectSpriteMarker |= sprite & 0x80000000u;
        sprite &= 0x7FFFFFFFu;
    }
    object->m_spriteIndex = static_cast<int32_t>(sprite);
    object->m_flags &= ~(OBJDEF_SOLID | OBJDEF_VISIBLE | OBJDEF_PERSISTENT);
    if (image.U32(at + 8) != 0)
        object->m_flags |= OBJDEF_VISIBLE;
    if (image.U32(at + 12) != 0)
        object->m_flags |= OBJDEF_SOLID;
    object->m_depth = image.I32(at + 16);
    if (image.U32(at + 20) != 0)
        object->m_flags |= OBJDEF_PERSISTENT;
    object->m_parentIndex = image.I32(at + 24);
    object->m_maskIndex = image.I32(at + 28);

    uint32_t eventsAt = at + 32;
    if (version >= 6) {
        // The part up to the points is 32 bytes of common fields plus nine words, 68 in all;
        // version 9 adds friction, awake and kinematic for 80. Older data gets fixed values for
        // those three.
        const uint32_t headerBytes = version >= 9 ? 80 : 68;
        if (!image.Holds(at, headerBytes)) {
            *why = "the physics settings run past the file";
            return false;
        }
        object->m_usesPhysics = image.U32(at + 32) != 0;
        object->m_physicsSensor = image.U32(at + 36) != 0;
        object->m_physicsShape = image.I32(at + 40);
        object->m_physicsDensity = image.F32(at + 44);
        object->m_physicsRestitution = image.F32(at + 48);
        object->m_physicsGroup = image.I32(at + 52);
        object->m_physicsLinearDamping = image.F32(at + 56);
        object->m_physicsAngularDamping = image.F32(at + 60);
        const int32_t pointCount = image.I32(at + 64);
        if (version >= 9) {
            object->m_physicsFriction = image.F32(at + 68);
            object->m_physicsAwake = image.U32(at + 72) != 0;
            object->m_physicsKinematic = image.U32(at + 76) != 0;
        } else {
            object->m_physicsFriction = 0.2f;
            object->m_physicsAwake = true;
            object->m_physicsKinematic = false;
        }
        const uint32_t pointsAt = at + headerBytes;
        // Once this passes, the points end inside the image, so the 32-bit offset sums below
        // cannot wrap.
        if (pointCount < 0 || !image.Holds(pointsAt, static_cast<uint64_t>(pointCount) * 8)) {
            *why = "the physics points run past the file";
            return false;
        }
        if (pointCount > 0) {
            object->m_physicsPoints = static_cast<ObjectPhysicsPoint*>(
                MM_ALLOC(static_cast<size_t>(pointCount) * sizeof(ObjectPhysicsPoint), false));
            if (object->m_physicsPoints == nullptr) {
                *why = "out of memory for the physics points";
                return false;
            }
            for (int32_t i = 0; i < pointCount; ++i) {
                object->m_physicsPoints[i].x = image.F32(pointsAt + static_cast<uint32_t>(i) * 8);
                object->m_physicsPoints[i].y = image.F32(pointsAt + static_cast<uint32_t>(i) * 8 + 4);
            }
        }
        object->m_physicsPointCount = pointCount;
        // The event lists follow the points directly: a version 9 entry with 4 points has them at
        // at + 80 + 32. Before version 6 they start right after the 32 common bytes.
        eventsAt = pointsAt + static_cast<uint32_t>(pointCount) * 8;
    }
    return LoadEvents(object, image, eventsAt, why);
}

// The parent links, checked for cycles: every object's chain of parents must end. Answers the
// index of an object on a cycle, or -1.
int32_t FindParentCycle()
{
    const int32_t count = g_ObjectSlotCount;
    // 0 not seen, 1 on the chain being walked, 2 known to end.
    std::vector<uint8_t> state(static_cast<size_t>(count > 0 ? count : 0), 0);
    for (int32_t i = 0; i < count; ++i) {
        CObjectDef* object = Object_GetByIndex(i);
        // The walk stops at a root or at an object already seen. With links 0 to 1, 1 to 2 and 2
        // to 1, it marks all three, arrives at 1 again and reports 1.
        while (object != nullptr && object->m_index < count && state[static_cast<size_t>(object->m_index)] == 0) {
            state[static_cast<size_t>(object->m_index)] = 1;
            object = object->m_parent;
        }
        // Earlier walks have turned their marks into 2, so a 1 found here belongs to this chain,
        // and the chain has run into itself.
        if (object != nullptr && object->m_index < count && state[static_cast<size_t>(object->m_index)] == 1)
            return object->m_index;
        for (object = Object_GetByIndex(i);
             object != nullptr && object->m_index < count && state[static_cast<size_t>(object->m_index)] == 1;
             object = object->m_parent)
            state[static_cast<size_t>(object->m_index)] = 2;
    }
    return -1;
}

void UnlinkParents()
{
    // Takes back the pointers that Object_LinkParents set, while m_parentIndex stays as loaded.
    for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
        if (CObjectDef* object = Object_GetByIndex(i)) {
            object->m_parent = nullptr;
            object->m_children.Allocate(4);
        }
    }
}

} // namespace

// ---- The merge -----------------------------------------------------------------------------------

void CObjectDef::RemoveInheritedEvents()
{
    // Inherited entries are told apart by the owner of their event, not by key, so an entry
    // holding an event of this object stays. Clearing the flag afterwards lets InheritEvents run
    // again.
    for (int32_t slot = 0; slot < m_events.Capacity();) {
        if (m_events.IsUsed(slot) && m_events.EntryAt(slot).value->m_owner != m_index)
            m_events.RemoveSlot(slot); // the next entry may have moved into this slot
        else
            ++slot;
    }
    m_flags &= ~OBJDEF_EVENTS_INHERITED;
}

void CObjectDef::CopyAncestorEvents()
{
    // Nearest ancestor first: its events win over farther ones, and the object's own over all.
    int32_t parent = m_parentIndex;
    // The depth limit ends the walk even if parent indices form a loop that misses this object,
    // and the second test keeps the map from being read while it is inserted into. An ancestor
    // that was merged earlier does no harm, as keys already present are kept.
    for (int32_t depth = 0; depth < g_ObjectSlotCount && parent != m_index; ++depth) {
        CObjectDef* ancestor = Object_GetByIndex(parent);
        if (ancestor == nullptr)
            break;
        int32_t position = 0;
        int64_t key;
        while (const auto* entry = ancestor->m_events.NextUsed(&position, &key))
            m_events.InsertMissing(key, entry->value);
        parent = ancestor->m_parentIndex;
    }
}

void CObjectDef::InheritEvents()
{
    if ((m_flags & OBJDEF_EVENTS_INHERITED) != 0)
        return;
    // Marked first, so that a cycle made at run time cannot recurse forever.
    m_flags |= OBJDEF_EVENTS_INHERITED;
    CObjectDef* parent = m_parent;
    // The parent is completed first, because the last step here copies the collision entries that
    // the parent gained from its own expansion.
    if (parent != nullptr && (parent->m_flags & OBJDEF_EVENTS_INHERITED) == 0)
        parent->InheritEvents();

    // Collision events against an object with children answer its descendants too.
    struct Collected
    {
        CObjectDef* target;
        CEvent* event;
    };
    // Targets are gathered before anything is inserted, since inserting into the map during its
    // own walk could disturb the position.
    std::vector<Collected> collected;
    int32_t position = 0;
    int64_t key;
    while (const auto* entry = m_events.NextUsed(&position, &key)) {
        if (EventMap::TypeOf(key) != kCollisionEvent)
            continue;
        CObjectDef* target = Object_GetByIndex(EventMap::SubNumberOf(key));
        if (target != nullptr && target->m_children.Count() > 0)
            collected.push_back({target, entry->value});
    }
    std::vector<CObjectDef*> pending;
    for (const Collected& item : collected) {
        pending.assign(1, item.target);
        // Each object is entered at most once per event: a (4, child) key is inserted before
        // the child's own children are queued, and a present key stops the walk.
        while (!pending.empty()) {
            CObjectDef* object = pending.back();
            pending.pop_back();
            int32_t childPosition = 0;
            int32_t childIndex;
            while (const auto* child = object->m_children.NextUsed(&childPosition, &childIndex)) {
                // If object 10 has child 11, and 11 has child 13, an event for 10 also gets keys
                // for 11 and 13. Had this object its own event for 11, the walk would stop there,
                // and that event would cover 13 through its own item.
                if (m_events.InsertMissing(EventMap_Key(kCollisionEvent, childIndex), item.event))
                    pending.push_back(child->value);
            }
        }
    }

    // Runs after the expansion above so that this object's events win over the parent's for the
    // same descendant. Sub-numbers that name no existing object are skipped.
    if (parent != nullptr) {
        position = 0;
        while (const auto* entry = parent->m_events.NextUsed(&position, &key)) {
            if (EventMap::TypeOf(key) == kCollisionEvent && Object_Exists(EventMap::SubNumberOf(key)))
                m_events.InsertMissing(key, entry->value);
        }
    }
}

// ---- The table -----------------------------------------------------------------------------------

void Object_InitTable()
{
    Object_FreeAll();
    s_internalIndex = -1;
}

bool Object_LinkParents()
{
    for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
        CObjectDef* object = Object_GetByIndex(i);
        if (object == nullptr)
            continue;
        const int32_t parentIndex = object->m_parentIndex;
        // A negative or too large index, or one whose slot is empty, simply means no parent and is
        // not treated as damage.
        CObjectDef* parent = parentIndex >= 0 && parentIndex <= kMaxParentIndex ? Object_GetByIndex(parentIndex)
                                                                                : nullptr;
        object->m_parent = parent;
        if (parent != nullptr)
            parent->m_children.Insert(object->m_index, object);
    }
    const int32_t cycle = FindParentCycle();
    if (cycle >= 0) {
        UnlinkParents();
        ReportDamage("the parents form a cycle", static_cast<uint32_t>(cycle));
        return false;
    }

    const int64_t start = Clock_GetMicroseconds();
    // This pass must finish for all objects before the next begins. Suppose a parent and its child
    // each have an event for object 10, whose child is 11. If the parent were expanded first, its
    // event for 11 would be copied down and block the child's own.
    for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
        if (CObjectDef* object = Object_GetByIndex(i))
            object->CopyAncestorEvents();
    }
    for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
        if (CObjectDef* object = Object_GetByIndex(i))
            object->InheritEvents();
    }
    g_OutputConsole->Output("Collision Event time(microsecs)=%ld\n",
                            static_cast<long>(Clock_GetMicroseconds() - start));
    return true;
}

bool Object_ReadChunk(const uint8_t* body, uint32_t length, const uint8_t* imageBytes, uint32_t imageSize,
                      int32_t dataVersion)
{
    Object_InitTable();
    if (body == nullptr || length < 4) {
        ReportDamage("the chunk is too short for its count", 0);
        return false;
    }
    const uint32_t count = DataFile_U32(body);
    // Dividing the length avoids the overflow that count * 4 could have. A chunk of 12 bytes has
    // room for a count of 2 at most.
    if (count > (length - 4) / 4 || count >= kMaxObjects) {
        ReportDamage("the count runs past the chunk", count);
        return false;
    }
    // A missing image gets size 0, so every entry fails its bounds check before a byte is read.
    const Image image{imageBytes, imageBytes != nullptr ? imageSize : 0};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = DataFile_U32(body + 4 + i * 4);
        // A zero offset leaves the slot empty, and later objects keep the index given by their
        // position.
        if (offset == 0)
            continue;
        CObjectDef* object = Object_Add(static_cast<int32_t>(i), nullptr, -1);
        // Stands for a failed Object_Add; LoadEntry puts its own reason here when it fails.
        const char* why = "out of memory";
        if (object == nullptr || !LoadEntry(object, image, offset, dataVersion, &why)) {
            ReportDamage(why, i);
            Object_InitTable();
            return false;
        }
    }
    // Has to be set before linking, whose loops run up to it, and it counts trailing empty slots
    // too.
    g_ObjectSlotCount = static_cast<int32_t>(count);
    if (!Object_LinkParents()) {
        Object_InitTable();
        return false;
    }
    // Comes after linking, so the internal object takes no part in the merges. A failure to add it
    // does not fail the load.
    s_internalIndex = Object_CreateInternal();
    return true;
}

bool Object_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // The entry layout depends on the data version, so g_DataFile must already hold it when this
    // chunk is read.
    return Object_ReadChunk(body, length, image, imageSize, g_DataFile.dataVersion);
}

bool Object_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("OBJT", {Object_LoadChunk, Object_InitTable, Object_FreeAll});
}

bool Object_Prepare()
{
    g_VerboseConsole->Output("Preparing %d objects:\n", g_ObjectSlotCount);
    return true;
}

int32_t Object_CreateInternal()
{
    // The slot count is one past the last loaded index: with 3 entries, the internal object asks
    // for index 3.
    const int32_t index = g_ObjectSlotCount;
    char name[48];
    std::snprintf(name, sizeof name, "__ZVInternalObject__%d", index);
    return Object_Add(index, name, -1) != nullptr ? index : -1;
}

int32_t Object_GetInternalIndex() { return s_internalIndex; }

// Counts slots, empty ones included, so callers looping up to it must expect a null object.
int32_t Object_GetCount() { return g_ObjectSlotCount; }

int32_t Object_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    // Where several objects share a name, the lowest index wins.
    for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
        const CObjectDef* object = Object_GetByIndex(i);
        if (object != nullptr && object->m_name != nullptr && std::strcmp(object->m_name, name) == 0)
            return i;
    }
    return -1;
}
