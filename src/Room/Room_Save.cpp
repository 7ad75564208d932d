// The room record of saved games.
//
//   string caption, s32 width, height, speed, persistent, u32 background colour,
//   s32 show background colour, string creation code text,
//   8 backgrounds (13 values), s32 views enabled, 8 views (17 values),
//   s32 t + t legacy tiles (14 values), s32 l + l layers (Room_WriteLayer),
//   s32 a + a active instances, s32 d + d deactivated instances (CInstance::WriteToBuffer).
//
// Booleans are s32 0/1; views keep their camera ids (the cameras have their own section). Not
// kept: the name, the clear-view and clear-display flags, the creation code block, physics and
// the stored instance and tile lists.

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/GC.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Support/Support_SaveStream.h"
#include "Support/Support_Stream.h"

namespace {

constexpr int64_t kTileBytes = 14 * 4;
constexpr int64_t kLayerMinBytes = 4 + 1 + 10 * 4 + 4 * 4;
// An instance record holds at least its fixed fields.
constexpr int64_t kInstanceMinBytes = 40 * 4;

void WriteInstances(CByteStream* stream, const InstanceList& list)
{
    Save_WriteS32(stream, list.count);
    for (CInstance* instance = list.head; instance != nullptr; instance = instance->m_roomNext)
        instance->WriteToBuffer(stream);
}

// Reads `count` instance records onto the room's list; false at the first damaged one.
bool ReadInstances(CRoom* room, CSaveReader& reader, bool deactivated, bool registerIds)
{
    const int32_t count = reader.Count(kInstanceMinBytes);
    for (int32_t i = 0; i < count && reader.Ok(); ++i) {
        auto* instance = new CInstance(0.0f, 0.0f, 0, -1, false);
        if (!instance->ReadFromBuffer(reader.Stream(), registerIds)) {
            reader.Fail();
            // Nothing holds it: with the collector on it is collected, else freed now.
            if (!g_GCEnabled)
                instance->Free();
            return false;
        }
        // Membership marks describe the run that saved it, not this one.
        instance->m_instanceFlags &= ~(static_cast<uint32_t>(INSTANCE_IN_COLLISION_TREE) | kInstanceCarried |
                                       kInstanceInDeactivatedList);
        if (g_GCEnabled)
            GC_AddRoot(instance);
        if (deactivated) {
            instance->m_instanceFlags |= kInstanceInDeactivatedList;
            room->m_deactivated.Append(instance);
        } else {
            room->m_active.InsertByDepth(instance);
        }
        if (registerIds)
            Room_AddInstanceToLayer(room, instance);
    }
    return reader.Ok();
}

} // namespace

void CRoom::Serialise(CByteStream* stream)
{
    if (stream == nullptr)
        return;
    if (m_physicsEnabled)
        Runtime_ReportError("ERROR: game_save unavailable for rooms using physics");
    Save_WriteString(stream, m_caption);
    Save_WriteS32(stream, m_width);
    Save_WriteS32(stream, m_height);
    Save_WriteS32(stream, m_speed);
    Save_WriteBool(stream, m_persistent);
    Save_WriteU32(stream, m_backgroundColour);
    Save_WriteBool(stream, m_showBackgroundColour);
    Save_WriteString(stream, m_creationCodeText);
    for (const RoomBackground& b : m_backgrounds) {
        Save_WriteBool(stream, b.visible);
        Save_WriteBool(stream, b.foreground);
        Save_WriteS32(stream, b.index);
        Save_WriteF32(stream, b.x);
        Save_WriteF32(stream, b.y);
        Save_WriteBool(stream, b.htiled);
        Save_WriteBool(stream, b.vtiled);
        Save_WriteF32(stream, b.hspeed);
        Save_WriteF32(stream, b.vspeed);
        Save_WriteF32(stream, b.xscale);
        Save_WriteF32(stream, b.yscale);
        Save_WriteS32(stream, b.blend);
        Save_WriteF32(stream, b.alpha);
    }
    Save_WriteBool(stream, m_viewsEnabled);
    for (const RoomView& v : m_views) {
        Save_WriteBool(stream, v.visible);
        for (float value : {v.viewX, v.viewY, v.viewWidth, v.viewHeight})
            Save_WriteS32(stream, Save_TruncateToInt(value));
        for (int32_t value : {v.portX, v.portY, v.portWidth, v.portHeight})
            Save_WriteS32(stream, value);
        Save_WriteF32(stream, v.angle);
        for (int32_t value : {v.borderX, v.borderY, v.speedX, v.speedY, v.followed, v.surfaceId, v.cameraId})
            Save_WriteS32(stream, value);
    }
    Save_WriteS32(stream, m_tileCount);
    for (int32_t i = 0; i < m_tileCount; ++i) {
        const LegacyTile& t = m_tiles[i];
        Save_WriteF32(stream, t.x);
        Save_WriteF32(stream, t.y);
        Save_WriteS32(stream, t.backgroundIndex);
        Save_WriteS32(stream, t.left);
        Save_WriteS32(stream, t.top);
        Save_WriteS32(stream, t.width);
        Save_WriteS32(stream, t.height);
        Save_WriteF32(stream, t.depth);
        Save_WriteS32(stream, t.id);
        Save_WriteF32(stream, t.xscale);
        Save_WriteF32(stream, t.yscale);
        Save_WriteS32(stream, static_cast<int32_t>(t.blend));
        Save_WriteF32(stream, t.alpha);
        Save_WriteBool(stream, t.visible);
    }
    Save_WriteS32(stream, m_layerCount);
    for (const CLayer* layer = m_firstLayer; layer != nullptr; layer = layer->next)
        Room_WriteLayer(stream, layer);
    WriteInstances(stream, m_active);
    WriteInstances(stream, m_deactivated);
}

bool CRoom::Deserialise(CSaveReader& reader, bool registerIds)
{
    MM_FREE(m_caption);
    m_caption = reader.String();
    m_width = reader.S32();
    m_height = reader.S32();
    m_speed = reader.S32();
    m_persistent = reader.Bool();
    m_backgroundColour = reader.U32();
    m_showBackgroundColour = reader.Bool();
    MM_FREE(m_creationCodeText);
    m_creationCodeText = reader.String();
    for (RoomBackground& b : m_backgrounds) {
        b.visible = reader.Bool();
        b.foreground = reader.Bool();
        b.index = reader.S32();
        b.x = reader.F32();
        b.y = reader.F32();
        b.htiled = reader.Bool();
        b.vtiled = reader.Bool();
        b.hspeed = reader.F32();
        b.vspeed = reader.F32();
        b.xscale = reader.F32();
        b.yscale = reader.F32();
        b.blend = reader.S32();
        b.alpha = reader.F32();
    }
    m_viewsEnabled = reader.Bool();
    for (RoomView& v : m_views) {
        v.visible = reader.Bool();
        for (float* value : {&v.viewX, &v.viewY, &v.viewWidth, &v.viewHeight})
            *value = static_cast<float>(reader.S32());
        for (int32_t* value : {&v.portX, &v.portY, &v.portWidth, &v.portHeight})
            *value = reader.S32();
        v.angle = reader.F32();
        for (int32_t* value : {&v.borderX, &v.borderY, &v.speedX, &v.speedY, &v.followed, &v.surfaceId, &v.cameraId})
            *value = reader.S32();
    }
    if (!reader.Ok())
        return false;

    const int32_t tiles = reader.Count(kTileBytes);
    if (tiles > 0) {
        auto* grown = static_cast<LegacyTile*>(MM_REALLOC(m_tiles, static_cast<size_t>(tiles) * sizeof(LegacyTile)));
        if (grown == nullptr)
            return false;
        m_tiles = grown;
        m_tileCapacity = tiles;
    }
    // Tiles come back with their saved ids; the last tile id is the stream's to restore.
    for (int32_t i = 0; i < tiles && reader.Ok(); ++i) {
        LegacyTile t;
        t.x = reader.F32();
        t.y = reader.F32();
        t.backgroundIndex = reader.S32();
        t.left = reader.S32();
        t.top = reader.S32();
        t.width = reader.S32();
        t.height = reader.S32();
        t.depth = reader.F32();
        t.id = reader.S32();
        t.xscale = reader.F32();
        t.yscale = reader.F32();
        t.blend = static_cast<uint32_t>(reader.S32());
        t.alpha = reader.F32();
        t.visible = reader.Bool();
        m_tiles[m_tileCount] = t;
        m_lastTileIndex = m_tileCount++;
    }

    const int32_t layers = reader.Ok() ? reader.Count(kLayerMinBytes) : -1;
    for (int32_t i = 0; i < layers && reader.Ok(); ++i) {
        if (!Room_ReadLayer(this, reader))
            reader.Fail();
    }
    if (!reader.Ok())
        return false;
    return ReadInstances(this, reader, false, registerIds) && ReadInstances(this, reader, true, registerIds);
}
