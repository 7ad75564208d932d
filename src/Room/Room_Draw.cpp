/*
 * Draws one frame of the current room, with DrawRoom as the entry point. PrepareAppSurface settles
 * the size and target first, because the port scale, the viewports and the final copy depend on
 * them; then come the pre-draw event, the views, the post-draw event, the copy of the application
 * surface to the screen, the GUI events and the cursor. DrawViews sends each visible view, or the
 * whole room, through DrawTheRoom, which walks either the room's layers or the older model's
 * depth-ordered lists. Event handlers and layer scripts can change g_CurrentRoom, so the passes
 * remember the room they began with and stop when it differs. Surface, port scale and GUI settings
 * live in file-level state that the setters change between or during frames.
 */
#include "Room/Room_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Support/Profiler.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Instance/Instance.h"
#include "Instance/Instance_Sprite.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Room/Room_Prefetch.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Matrix.h"
#include "Support/Support_Number.h"

namespace {

// The sub-numbers don't follow the order of the frame. DrawRoom performs 76 first, then 72, 0 and
// 73 for each view, then 77, 74, 64 and 75.
constexpr int32_t kEventDraw = 8;
constexpr int32_t kDrawNormal = 0;
constexpr int32_t kDrawGUI = 64;
constexpr int32_t kDrawBegin = 72;
constexpr int32_t kDrawEnd = 73;
constexpr int32_t kDrawGUIBegin = 74;
constexpr int32_t kDrawGUIEnd = 75;
constexpr int32_t kDrawPre = 76;
constexpr int32_t kDrawPost = 77;

// Visible, neither destroyed nor deactivated.
constexpr uint32_t kDrawTestMask = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_VISIBLE;
// The same, and not made by a sequence (such instances are drawn by their sequence).
constexpr uint32_t kLayerDrawTestMask = kDrawTestMask | INSTANCE_CREATED_BY_SEQUENCE;

// The instance's sprite; nothing for a sprite that does not exist.
void DrawInstanceSprite(CInstance* instance)
{
    CSprite* sprite = Sprite_FindByIndex(instance->m_spriteIndex);
    if (sprite == nullptr)
        return;
    if ((instance->m_instanceFlags & INSTANCE_SIMPLE_DRAW) != 0)
        Instance_DrawSpriteSimple(sprite, instance);
    else
        Instance_DrawSprite(sprite, instance);
}

// DrawInstance calls this for instances whose object has no normal draw event.
RoomDrawInstanceFn s_defaultDraw = DrawInstanceSprite;
// Each hook is tested for null before it is called, so an absent one skips its step rather than
// failing the frame.
RoomDrawHooks s_hooks{};

// Keeps what was asked for (enabled, drawEnabled, the pending resize) apart from what the current
// frame uses (inUse, the draw size). PrepareAppSurface turns the first into the second once a
// frame.
struct AppSurfaceState
{
    bool enabled = true;
    // Enabled and really existing, as PrepareAppSurface last found it. It stays false without a
    // device even while enabled is true.
    bool inUse = false;
    // Governs only the copy to the screen. With it off the room is still drawn into the surface,
    // and a script can show the surface itself.
    bool drawEnabled = true;
    // The size in pixels that the room is drawn at: the surface's size while it is in use, else
    // the back buffer's. The port scale is derived from it.
    int32_t drawWidth = 0;
    int32_t drawHeight = 0;
    // The size to start the surface at when it was not in use in the last frame; -1 means none is
    // known and the back buffer's size is taken.
    int32_t enabledWidth = -1;
    int32_t enabledHeight = -1;
    // A resize request waits here until PrepareAppSurface, which runs before the frame makes the
    // surface its target.
    bool resizePending = false;
    int32_t resizeWidth = 0;
    int32_t resizeHeight = 0;
};
AppSurfaceState s_app;

// Factors from view port units to pixels of the target. Ports spanning 640 units drawn into a
// surface 1280 wide give 2. DrawRoom holds both at 1 during the pre-draw and post-draw events.
float s_portScaleX = 1.0f;
float s_portScaleY = 1.0f;
// The visible rectangle of the latest event pass or room drawing, handed out by
// RoomDraw_GetCullRect.
GRRect s_cullRect{0, 0, 0, 0};
int32_t s_viewSurfaceTexture = -1;

// Two modes share these fields. Normally the GUI is stretched over the display rectangle from
// width and height; with maximise set, the scale and offsets are used as given and the size does
// not affect the matrices.
struct GUISettings
{
    // A value of -1 follows the application surface, or the back buffer when there is no such
    // surface.
    int32_t width = -1;
    int32_t height = -1;
    bool maximise = false;
    // A marker of its own for "no offset given", so that 0 remains an ordinary offset.
    float offsetX = kGUIOffsetUnset;
    float offsetY = kGUIOffsetUnset;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
};
GUISettings s_gui;
// The scale sits in elements 0 and 5 and the translation in 12 to 14. The inverse takes back
// buffer pixels to GUI coordinates.
float s_guiMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float s_guiInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The part of the GUI plane that the back buffer shows, in GUI coordinates and rounded outwards.
GRRect s_guiCull{0, 0, 0, 0};
// True while DrawRoom's GUIScope lives. The GUI setters read it to decide whether a change must
// reach the view matrix at once.
bool s_inGUI = false;

void BackBufferSize(int32_t* width, int32_t* height)
{
    int w = 0, h = 0;
    GR_GetSwapChainSize(&w, &h);
    if (w <= 0 || h <= 0) {
        // Without a swap chain (no device yet) the render size stands in.
        GR_GetRenderSize(&w, &h);
    }
    *width = w;
    *height = h;
}

// Prefers the object the instance points to and looks it up by index only when there is none. An
// instance with no object at all answers false.
bool ObjectHasEvent(const CInstance* instance, int32_t type, int32_t subNumber)
{
    const CObjectDef* object = instance->GetObjectDef();
    if (object == nullptr)
        object = Object_GetByIndex(instance->m_objectIndex);
    return object != nullptr && object->HasEvent(type, subNumber);
}

// An instance's draw event with g_CurrentDrawInstance holding it, else its default draw.
void DrawInstance(CInstance* instance)
{
    if (ObjectHasEvent(instance, kEventDraw, kDrawNormal)) {
        // Drawing can nest, since a draw event may set off another. The outer instance is
        // therefore put back afterwards, also when the event throws.
        CInstance* saved = g_CurrentDrawInstance;
        g_CurrentDrawInstance = instance;
        try {
            Event_PerformForInstance(instance, instance, kEventDraw, kDrawNormal);
        } catch (...) {
            g_CurrentDrawInstance = saved;
            throw;
        }
        g_CurrentDrawInstance = saved;
    } else if (s_defaultDraw != nullptr) {
        s_defaultDraw(instance);
    }
}

// A forced depth takes the place of the depth of whichever layer is asked about while
// g_LayerForceDrawDepth is set.
float LayerDrawDepth(const CLayer* layer)
{
    return g_LayerForceDrawDepth ? g_LayerForcedDepth : static_cast<float>(layer->depth);
}

// The pre-draw clear: once, before the first event performed.
struct PendingClear
{
    // "on" says that a clear is wanted and "done" that it has happened. If no event is performed,
    // done stays false, which tells DrawRoom that the clear is still owed.
    bool on = false;
    bool done = false;
    void Before()
    {
        if (on && !done) {
            Draw_Clear(Window_GetColour());
            done = true;
        }
    }
};

void PerformDrawEvent(CInstance* instance, int32_t type, int32_t subNumber, PendingClear* clear)
{
    // Only the pre-draw pass brings a PendingClear; the other passes hand in null.
    if (clear != nullptr)
        clear->Before();
    Event_PerformForInstance(instance, instance, type, subNumber);
}

// The event for the instance elements at the front of one layer.
void EventOnLayer(CRoom* room, CLayer* layer, int32_t type, int32_t subNumber, PendingClear* clear, CInstance* only)
{
    // The shader, both layer scripts and the depth are applied even when no instance of the layer
    // turns out to have the event.
    Layer_SetShader(layer->shader);
    RoomDraw_RunLayerScript(layer->id, &layer->beginScript, kEventDraw, kDrawNormal);
    GR_SetDrawDepth(LayerDrawDepth(layer));
    if (only != nullptr) {
        // Comparing the masked flags with INSTANCE_VISIBLE alone checks three bits at once:
        // visible must be set, destroyed and deactivated must be clear. The event itself needs no
        // check here, because EventPass found the instance through the event's own object list.
        if ((only->m_instanceFlags & kDrawTestMask) == INSTANCE_VISIBLE)
            PerformDrawEvent(only, type, subNumber, clear);
    } else if (EventMap::AnyMayHave(type, subNumber)) {
        // (When no object has the event, no instance of the layer can answer it.)
        for (CLayerElement* element = layer->first; element != nullptr;) {
            // Read before the handler runs, since the handler may destroy the instance and take
            // its element out of the list.
            CLayerElement* next = element->next;
            // Instance elements are expected at the front of the list, so the first element of
            // another type ends the walk.
            if (element->type != LAYER_ELEMENT_INSTANCE)
                break;
            CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
            if (instance != nullptr) {
                // A deactivated instance ends the walk instead of being skipped, so active
                // instances must stand ahead of deactivated ones in the layer.
                if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
                    break;
                if ((instance->m_instanceFlags & kDrawTestMask) == INSTANCE_VISIBLE &&
                    ObjectHasEvent(instance, type, subNumber))
                    PerformDrawEvent(instance, type, subNumber, clear);
            }
            if (g_CurrentRoom != room)
                break;
            element = next;
        }
    }
    RoomDraw_RunLayerScript(layer->id, &layer->endScript, kEventDraw, kDrawNormal);
    Layer_ResetShader(layer->shader);
}

// Performs one draw event for the instances that have it. The result says only whether the pending
// clear was carried out, not whether an event ran; with a null clear it is false.
bool EventPass(const GRRect& visible, int32_t type, int32_t subNumber, PendingClear* clear)
{
    s_cullRect = visible;
    GR_SetViewsDirty();
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return false;
    // A room without layers uses the older model: its active list is walked from the tail, the
    // same direction in which DrawMerged draws it.
    if (room->m_firstLayer == nullptr) {
        for (CInstance* instance = room->m_active.tail; instance != nullptr;) {
            // Taken before the event, which may unlink the instance.
            CInstance* previous = instance->m_roomPrevious;
            if ((instance->m_instanceFlags & kDrawTestMask) == INSTANCE_VISIBLE &&
                ObjectHasEvent(instance, type, subNumber))
                PerformDrawEvent(instance, type, subNumber, clear);
            if (g_CurrentRoom != room)
                break;
            instance = previous;
        }
        return clear != nullptr && clear->done;
    }

    // One object with one live instance: only that instance's layer is visited.
    if (g_LayerScriptInstance == nullptr) {
        // The two shortcuts below pass over whole layers and so over their scripts, which is why
        // they are tried only while g_LayerScriptInstance is null.
        const int32_t count = ObjectLists_Count(type, subNumber);
        const int32_t* objects = ObjectLists_Get(type, subNumber);
        int32_t liveObjects = 0;
        const CObjectDef* single = nullptr;
        for (int32_t i = 0; i < count && objects != nullptr; ++i) {
            const CObjectDef* object = Object_GetByIndex(objects[i]);
            // Objects without live instances are not counted. "single" ends up as the last live
            // object found and is used only when the list has exactly one entry.
            if (object != nullptr && object->m_instanceCount > 0) {
                ++liveObjects;
                single = object;
            }
        }
        // Objects have the event but none of them has an instance, so nothing can answer it. False
        // also leaves a wanted clear owed to the caller.
        if (count > 0 && liveObjects == 0)
            return false;
        if (count == 1 && single != nullptr && single->m_instanceCount == 1 && single->m_instances != nullptr) {
            CInstance* instance = single->m_instances->instance;
            // A destroyed instance does not qualify for the shortcut, and the full walk over the
            // layers follows instead.
            if (instance != nullptr && (instance->m_instanceFlags & INSTANCE_DESTROYED) == 0) {
                CLayer* layer = (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0
                                    ? Room_FindLayerById(room, instance->m_layerId)
                                    : nullptr;
                // An instance on no layer, or on a hidden one, gets no event, and the pass still
                // ends here because there is no other instance to find.
                if (layer != nullptr && layer->visible)
                    EventOnLayer(room, layer, type, subNumber, clear, instance);
                return clear != nullptr && clear->done;
            }
        }
    }

    for (CLayer* layer = room->m_lastLayer; layer != nullptr;) {
        // Read first, because a layer script or an event may remove the layer.
        CLayer* previous = layer->previous;
        if (layer->visible)
            EventOnLayer(room, layer, type, subNumber, clear, nullptr);
        if (g_CurrentRoom != room)
            break;
        layer = previous;
    }
    return clear != nullptr && clear->done;
}

// The whole target filled with a colour (a background element whose sprite is missing).
void FillTarget(uint32_t blend, float alpha)
{
    // Vertices already batched belong to the old matrices and states, so they go out before either
    // changes.
    GR_FlushBatch();
    g_GPUState.Push();
    float saved[3][16];
    for (int slot = 0; slot < 3; ++slot)
        GR_GetMatrix(slot, saved[slot]);
    float identity[16];
    Matrix_SetIdentity(identity);
    // With identity matrices the corners can be given directly from -1 to 1, which covers the
    // target whatever view or camera is set.
    GR_SetMatrices(identity, identity, identity);
    // A NaN alpha (a damaged room record) is transparent, like any alpha below 0.
    const float opacity = alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f;
    // The blend's low 24 bits are kept and the opacity goes into the top byte. An opacity of 0.5
    // gives 127.5, cut to 127, so white becomes 0x7FFFFFFF.
    const uint32_t colour = (blend & 0xFFFFFFu) | (uint32_t(opacity * 255.0f) << 24);
    struct Vertex16
    {
        float x, y, z;
        uint32_t colour;
    };
    // When no vertices can be had the fill is left out, but the matrices and states are still
    // restored below.
    if (auto* v = static_cast<Vertex16*>(GR_AllocVerts(5, nullptr, 16, 4))) {
        v[0] = {-1.0f, -1.0f, 1.0f, colour};
        v[1] = {-1.0f, 1.0f, 1.0f, colour};
        v[2] = {1.0f, -1.0f, 1.0f, colour};
        v[3] = {1.0f, 1.0f, 1.0f, colour};
    }
    // The rectangle has to be sent while the identity matrices are in force; flushed later, it
    // would be drawn through the restored ones.
    GR_FlushBatch();
    // GR_SetMatrices takes its arguments in another order than the slots are numbered: slot 2
    // comes first, then 0 and 1.
    GR_SetMatrices(saved[2], saved[0], saved[1]);
    g_GPUState.Pop();
}

bool Meets(float x0, float y0, float x1, float y1, const GRRect& r)
{
    // A negative scale puts the second corner left of or above the first, so the corners are
    // sorted. A width of 32 at x 100 with scale -1 spans 68 to 100. Edges that merely touch the
    // rectangle count as meeting it.
    const float left = std::min(x0, x1), right = std::max(x0, x1);
    const float top = std::min(y0, y1), bottom = std::max(y0, y1);
    return right >= float(r.left) && left <= float(r.right) && bottom >= float(r.top) && top <= float(r.bottom);
}

void DrawBackgroundElement(const GRRect& visible, CLayer* layer, CLayerBackgroundElement* element)
{
    const LayerBackground* record = element->background;
    if (record == nullptr || !record->visible)
        return;
    CSprite* sprite = Sprite_FindByIndex(record->spriteIndex);
    if (sprite == nullptr) {
        FillTarget(record->blend, record->alpha);
        return;
    }
    float xscale = record->xscale, yscale = record->yscale;
    // Stretching replaces the recorded scale: a room 640 wide with a sprite 64 wide gives 10. A
    // sprite side of 0 keeps the recorded scale and avoids a division by zero.
    if (record->stretch && g_CurrentRoom != nullptr) {
        if (sprite->m_width > 0)
            xscale = float(g_CurrentRoom->m_width) / float(sprite->m_width);
        if (sprite->m_height > 0)
            yscale = float(g_CurrentRoom->m_height) / float(sprite->m_height);
    }
    // Backgrounds tile from the sprite's corner whatever its origin.
    const int32_t originX = sprite->m_originX, originY = sprite->m_originY;
    // The origin belongs to the sprite itself, which other elements and instances may use too, so
    // it is zeroed only for this one call and put back straight after.
    sprite->m_originX = 0;
    sprite->m_originY = 0;
    // Flooring picks the frame: an image index of 2.7 draws frame 2, and -0.5 gives -1.
    sprite->DrawTiled(Double_ToInt32Trunc(std::floor(double(record->imageIndex))), layer->x, layer->y, xscale, yscale,
                      record->htiled, record->vtiled, float(visible.left), float(visible.top),
                      float(visible.right - visible.left), float(visible.bottom - visible.top), record->blend,
                      record->alpha);
    sprite->m_originX = originX;
    sprite->m_originY = originY;
}

void DrawLegacyTilesElement(const GRRect& visible, CLayer* layer, CLayerLegacyTilesElement* element)
{
    // Tiles are stored in a chain of blocks, and only the first "used" entries of each block hold
    // tiles.
    for (LegacyTileBlock* block = element->firstBlock; block != nullptr; block = block->next) {
        for (int32_t i = 0; i < block->used; ++i) {
            const LegacyTile& tile = block->tiles[i];
            if (!tile.visible)
                continue;
            // Tile positions are relative to the layer, so moving the layer moves its tiles. The
            // visibility test uses the moved position.
            const float x = tile.x + layer->x, y = tile.y + layer->y;
            if (!Meets(x, y, x + float(tile.width) * tile.xscale, y + float(tile.height) * tile.yscale, visible))
                continue;
            // The tile's backgroundIndex is looked up among the sprites here, while the older room
            // model passes it to the background hooks.
            if (CSprite* sprite = Sprite_FindByIndex(tile.backgroundIndex))
                sprite->DrawPart(0, float(tile.left), float(tile.top), float(tile.width), float(tile.height), x, y,
                                 tile.xscale, tile.yscale, tile.blend, tile.alpha);
        }
    }
}

void DrawTileElement(const GRRect& visible, CLayer* layer, CLayerTileElement* tile)
{
    if (!tile->visible)
        return;
    CSprite* sprite = Sprite_FindByIndex(tile->spriteIndex);
    if (sprite == nullptr || !Meets(tile->x, tile->y, tile->x + float(tile->width) * tile->xscale,
                                    tile->y + float(tile->height) * tile->yscale, visible))
        return;
    sprite->DrawPart(0, float(tile->regionLeft), float(tile->regionTop), float(tile->width), float(tile->height),
                     tile->x + layer->x, tile->y + layer->y, tile->xscale, tile->yscale, tile->blend, tile->alpha);
}

// ---- The older room model ------------------------------------------------------------------------

void DrawOldBackgrounds(CRoom* room, const GRRect& visible, bool foreground)
{
    if (s_hooks.drawBackgroundTiled == nullptr)
        return;
    // One call draws either the backgrounds or the foregrounds. DrawOlderModel calls it before and
    // after the instances, so a background flagged as foreground covers them.
    for (const RoomBackground& background : room->m_backgrounds) {
        if (!background.visible || background.foreground != foreground)
            continue;
        // Without a backgroundExists hook the index goes to the drawing hook unchecked.
        if (s_hooks.backgroundExists != nullptr && !s_hooks.backgroundExists(background.index))
            continue;
        s_hooks.drawBackgroundTiled(background.index, background.x, background.y, background.xscale, background.yscale,
                                    background.htiled, background.vtiled, float(visible.left), float(visible.top),
                                    float(visible.right - visible.left), float(visible.bottom - visible.top),
                                    uint32_t(background.blend), background.alpha);
    }
}

void DrawLegacyTile(const LegacyTile& tile, const GRRect& visible)
{
    if (!tile.visible || s_hooks.drawBackgroundPart == nullptr)
        return;
    if (s_hooks.backgroundExists != nullptr && !s_hooks.backgroundExists(tile.backgroundIndex))
        return;
    // These tiles have no layer, so their own position is final and no offset is added.
    if (!Meets(tile.x, tile.y, tile.x + float(tile.width) * tile.xscale, tile.y + float(tile.height) * tile.yscale,
               visible))
        return;
    s_hooks.drawBackgroundPart(tile.backgroundIndex, float(tile.left), float(tile.top), float(tile.width),
                               float(tile.height), tile.x, tile.y, tile.xscale, tile.yscale, tile.blend, tile.alpha);
}

// Lies below the -1e8 limit that DrawMerged tests, so this value means that no particle depth is
// left.
constexpr float kNoParticleDepth = -1e9f;

float NextParticleDepth(float depth)
{
    // Without this hook the particle depths end after the first one.
    return s_hooks.particleNextDepthBelow != nullptr ? s_hooks.particleNextDepthBelow(depth) : kNoParticleDepth;
}

// Instances, legacy tiles and particle systems, the greatest depth first.
void DrawMerged(CRoom* room, const GRRect& visible)
{
    // Merges three sequences that are each already ordered from the greatest depth down. It works
    // only if the active list has its deepest instance at the tail and the tiles have been sorted,
    // which DrawRoom does before the views.
    const bool threeD = GR_Get3DMode();
    const bool withTiles = room->m_tileCount > 0;
    float particle = s_hooks.particleMaxDepth != nullptr ? s_hooks.particleMaxDepth() : kNoParticleDepth;
    const bool withInstances = room->m_active.head != nullptr;
    // The three-way merge always sets the depth; the others only in 3D mode.
    const bool threeWay = withTiles || !withInstances;
    // With instances, no tiles and 3D mode off, the depth is not set per instance, and the 12000
    // from DrawOlderModel is left in place.
    const bool setDepth = threeWay || threeD;
    auto eligible = [](const CInstance* instance) {
        return (instance->m_instanceFlags & kDrawTestMask) == INSTANCE_VISIBLE;
    };
    CInstance* instance = room->m_active.tail;
    while (instance != nullptr && !eligible(instance))
        instance = instance->m_roomPrevious;
    int32_t tileIndex = 0;
    for (;;) {
        // Looked up afresh on each round, so the tile count is checked again after handlers have
        // run.
        const LegacyTile* tile = withTiles && tileIndex < room->m_tileCount ? &room->m_tiles[tileIndex] : nullptr;
        const bool particleLeft = particle > -1e8f;
        if (instance == nullptr && tile == nullptr && !particleLeft)
            break;
        // An exhausted sequence takes -1e10, lower than the limit for particles, so it loses the
        // comparison with particle depths that are left.
        const float instanceDepth = instance != nullptr ? instance->m_depth : -1e10f;
        const float tileDepth = tile != nullptr ? tile->depth : -1e10f;
        // Ties go to the instance, then the particles, then the tile. With all three at depth 100,
        // the particles are not above the instance and the tile is not either, so the instance is
        // drawn; with it gone, the particles pass the "at least the tile" test, and the tile comes
        // last.
        if (particleLeft && particle > instanceDepth && particle >= tileDepth) {
            // Depths are capped at 11000, in front of the 12000 used for backgrounds. An item at
            // 15000 keeps its place in the order but is drawn at 11000.
            if (setDepth)
                GR_SetDrawDepth(std::min(particle, 11000.0f));
            if (s_hooks.drawParticlesAtDepth != nullptr)
                s_hooks.drawParticlesAtDepth(particle);
            particle = NextParticleDepth(particle);
        } else if (instance != nullptr && (tile == nullptr || !(tileDepth > instanceDepth))) {
            if (setDepth)
                GR_SetDrawDepth(std::min(instanceDepth, 11000.0f));
            // Fetched before the draw event, which may destroy the instance.
            CInstance* previous = instance->m_roomPrevious;
            DrawInstance(instance);
            if (g_CurrentRoom != room)
                return;
            instance = previous;
            // Eligibility is tested only when the walk arrives at an instance, so one hidden or
            // destroyed by an earlier draw event is passed over.
            while (instance != nullptr && !eligible(instance))
                instance = instance->m_roomPrevious;
        } else if (tile != nullptr) {
            if (setDepth)
                GR_SetDrawDepth(std::min(tileDepth, 11000.0f));
            DrawLegacyTile(*tile, visible);
            ++tileIndex;
        } else {
            break;
        }
    }
}

void DrawOlderModel(CRoom* room, const GRRect& visible)
{
    // Backgrounds lie behind the merged items at 12000 and foregrounds before them at -12000. The
    // final -13000 is the depth that the draw-end event starts with.
    GR_SetDrawDepth(12000.0f);
    DrawOldBackgrounds(room, visible, false);
    DrawMerged(room, visible);
    GR_SetDrawDepth(-12000.0f);
    DrawOldBackgrounds(room, visible, true);
    GR_SetDrawDepth(-13000.0f);
}

// ---- Views ---------------------------------------------------------------------------------------

// Follows the view's target on the view fields (the older room model).
void FollowOnView(CRoom* room, RoomView& view)
{
    // A negative value means that the view follows nothing.
    if (view.followed < 0)
        return;
    CInstance* target = nullptr;
    // Values above 99999 are instance ids and lower ones object indexes. For an object, the first
    // instance in its own list that is neither destroyed nor deactivated is followed.
    if (view.followed > 99999) {
        target = Instance_FindById(view.followed);
        if (target != nullptr && (target->m_instanceFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) != 0)
            target = nullptr;
    } else if (const CObjectDef* object = Object_GetByIndex(view.followed)) {
        for (const ObjectInstanceNode* node = object->m_ownInstances.head; node != nullptr; node = node->next) {
            if (node->instance != nullptr &&
                (node->instance->m_instanceFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) == 0) {
                target = node->instance;
                break;
            }
        }
    }
    if (target == nullptr)
        return;
    // Worked in 64 bits from values held in the int32 range: positions and views from the file or
    // a script may lie anywhere a float does, and the sums below then cannot overflow.
    const int64_t px = Double_ToInt32Saturate(std::floor(target->m_x)),
                  py = Double_ToInt32Saturate(std::floor(target->m_y));
    // Works on one axis: p is the target, v the view's present edge, and the result is the new
    // edge. With p 600, v 0, size 640 and border 100, the target is past the right border, so n
    // becomes 600 + 100 - 640 = 60. A speed of 8 then limits the move to 8.
    auto follow = [](int64_t p, int64_t v, int64_t size, int64_t border, int64_t speed, int64_t roomSize) {
        int64_t n;
        // When the two borders meet or overlap there is no free zone between them, so the target
        // is centred instead.
        if (size <= 2 * border) {
            n = p - size / 2;
        } else {
            n = p - border;
            // If v is already greater than p - border, the target is too near the left or top edge
            // and n stays p - border. Otherwise the far border is checked, and a target between
            // the borders leaves the view where it is.
            if (!(v > n))
                n = p + border > v + size ? p + border - size : v;
        }
        // The far edge is applied last and wins. A view of 640 in a room of 300 ends at -340,
        // showing the room at its right or bottom side.
        n = std::max<int64_t>(0, n);
        if (n + size > roomSize)
            n = roomSize - size;
        // A negative speed means no limit, and 0 holds the view still. The limit comes after the
        // room's bounds, so a view that starts outside the room returns in steps rather than at
        // once.
        if (speed >= 0) {
            if (v > n && v - n > speed)
                n = v - speed;
            if (v < n && n - v > speed)
                n = v + speed;
        }
        return n;
    };
    view.viewX = float(follow(px, Double_ToInt32Saturate(view.viewX), Double_ToInt32Saturate(view.viewWidth),
                              view.borderX, view.speedX, room->m_width));
    view.viewY = float(follow(py, Double_ToInt32Saturate(view.viewY), Double_ToInt32Saturate(view.viewHeight),
                              view.borderY, view.speedY, room->m_height));
}

int32_t ToInt(float value) { return Double_ToInt32Saturate(value); }

} // namespace

// ---- Seams ---------------------------------------------------------------------------------------

void RoomDraw_SetDefaultInstanceDraw(RoomDrawInstanceFn draw)
{
    // Passing null brings back the built-in sprite drawing, so the stored pointer is not null
    // after this call.
    s_defaultDraw = draw != nullptr ? draw : DrawInstanceSprite;
}
RoomDrawInstanceFn RoomDraw_GetDefaultInstanceDraw() { return s_defaultDraw; }
// Replaces the whole set: a hook left null in the new one is gone even if it was set before.
void RoomDraw_SetHooks(const RoomDrawHooks& hooks) { s_hooks = hooks; }
const RoomDrawHooks& RoomDraw_GetHooks() { return s_hooks; }

// ---- Events and layers ---------------------------------------------------------------------------

void RoomDraw_Event(const GRRect& visible, int32_t type, int32_t subNumber)
{
    EventPass(visible, type, subNumber, nullptr);
}

// Returns true when an event was performed and the clear went ahead of it. False with clear set
// means that the caller still has to clear.
bool RoomDraw_PreDrawEvent(const GRRect& visible, int32_t type, int32_t subNumber, bool clear)
{
    PendingClear pending;
    pending.on = clear;
    return EventPass(visible, type, subNumber, &pending);
}

// Runs a layer's begin or end script, given either as a method value or as a script index.
// Anything else, and the index -1, counts as no script.
void RoomDraw_RunLayerScript(int32_t layerId, const RValue* script, int32_t type, int32_t subNumber)
{
    if (script == nullptr)
        return;
    const bool method = script->Kind() == VALUE_OBJECT && script->obj != nullptr &&
                        script->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
    if (!method) {
        const int32_t kind = script->Kind();
        // The kind is checked before the conversion, so an undefined or string value is not taken
        // for a script number.
        if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL)
            return;
        if (RValue_ToInt32(script) == -1)
            return;
    }
    // Scripts run in the middle of other events, so the current event's globals are saved. While
    // the script runs, the event object holds the layer's id.
    const int32_t savedObject = g_EventObject, savedType = g_EventType, savedNumber = g_EventNumber;
    g_EventObject = layerId;
    g_EventType = type;
    g_EventNumber = subNumber;
    RValue result = RValue_MakeUndefined();
    // Used on both the normal and the throwing path: it frees the script's result and puts the
    // outer event back.
    auto restore = [&] {
        RValue_Free(&result);
        g_EventObject = savedObject;
        g_EventType = savedType;
        g_EventNumber = savedNumber;
    };
    try {
        if (method) {
            CInstance* self = g_CameraManager.GetScriptInstance();
            VM_CallMethodValue(self, self, &result, 0, script, nullptr);
        } else {
            CInstance* self = nullptr;
            // With this header flag the global variables object is the script's self. Otherwise
            // one shared instance serves the layers.
            if ((g_GameHeader.flags & kHeaderFlagObjectModel) != 0) {
                self = Object_AsInstance(g_GlobalVariables);
            } else {
                Layers_EnsureScriptInstance();
                self = g_LayerScriptInstance;
                if (self != nullptr) {
                    // The shared instance is moved to the layer being drawn before each call, so
                    // that the script finds itself on that layer.
                    self->m_instanceFlags |= INSTANCE_ON_LAYER;
                    self->m_layerId = layerId;
                }
            }
            if (self != nullptr)
                Script_Execute(RValue_ToInt32(script), self, self, 0, &result, nullptr);
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void Layer_SetShader(int32_t shader)
{
    // A shader of -1 means that the layer has none, and whatever shader is current stays in force.
    if (shader != -1 && s_hooks.setShader != nullptr)
        s_hooks.setShader(shader);
}

void Layer_ResetShader(int32_t shader)
{
    // Takes the same number as Layer_SetShader, so a layer without a shader does not reset one set
    // from elsewhere.
    if (shader != -1 && s_hooks.resetShader != nullptr)
        s_hooks.resetShader();
}

void RoomDraw_Layers(const GRRect& visible)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    // Goes from the last layer to the first, so the layer at the head of the list is drawn on top
    // where depth does not decide.
    for (CLayer* layer = room->m_lastLayer; layer != nullptr;) {
        CLayer* previous = layer->previous;
        if (!layer->visible) {
            layer = previous;
            continue;
        }
        GR_SetDrawDepth(LayerDrawDepth(layer));
        Layer_SetShader(layer->shader);
        RoomDraw_RunLayerScript(layer->id, &layer->beginScript, kEventDraw, kDrawNormal);
        for (CLayerElement* element = layer->first; element != nullptr;) {
            // Taken before drawing, since a draw event may remove the current element.
            CLayerElement* next = element->next;
            Layer_PrefetchAhead(element, next);
            bool stop = false;
            switch (element->type) {
            case LAYER_ELEMENT_BACKGROUND:
                DrawBackgroundElement(visible, layer, static_cast<CLayerBackgroundElement*>(element));
                break;
            case LAYER_ELEMENT_INSTANCE: {
                CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
                if (instance == nullptr)
                    break;
                if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0) {
                    // A break inside the switch leaves only the switch; this flag carries the
                    // decision out to the element loop. As in EventOnLayer, the first deactivated
                    // instance ends the layer's walk.
                    stop = true;
                    break;
                }
                if ((instance->m_instanceFlags & kLayerDrawTestMask) == INSTANCE_VISIBLE)
                    DrawInstance(instance);
                break;
            }
            case LAYER_ELEMENT_OLD_TILES:
                DrawLegacyTilesElement(visible, layer, static_cast<CLayerLegacyTilesElement*>(element));
                break;
            case LAYER_ELEMENT_SPRITE: {
                auto* record = static_cast<CLayerSpriteElement*>(element);
                if (CSprite* sprite = Sprite_FindByIndex(record->spriteIndex))
                    sprite->Draw(record->imageIndex, record->x + layer->x, record->y + layer->y, record->xscale,
                                 record->yscale, record->angle, record->blend, record->alpha);
                break;
            }
            case LAYER_ELEMENT_TILEMAP:
                if (s_hooks.drawTilemap != nullptr)
                    s_hooks.drawTilemap(visible, layer, static_cast<CLayerTilemapElement*>(element));
                break;
            case LAYER_ELEMENT_PARTICLES:
                if (s_hooks.drawParticleElement != nullptr)
                    s_hooks.drawParticleElement(static_cast<CLayerParticleElement*>(element)->systemId);
                break;
            case LAYER_ELEMENT_TILE: DrawTileElement(visible, layer, static_cast<CLayerTileElement*>(element)); break;
            case LAYER_ELEMENT_SEQUENCE:
                if (s_hooks.drawSequence != nullptr)
                    s_hooks.drawSequence(visible, layer, static_cast<CLayerSequenceElement*>(element));
                break;
            default: break;
            }
            if (stop || g_CurrentRoom != room)
                break;
            element = next;
        }
        // After a room change the remaining layers, and this layer's end script, belong to a room
        // that is no longer current, so they are left alone.
        if (g_CurrentRoom != room)
            return;
        RoomDraw_RunLayerScript(layer->id, &layer->endScript, kEventDraw, kDrawNormal);
        Layer_ResetShader(layer->shader);
        layer = previous;
    }
    GR_FlushBatch();
}

void DrawTheRoom(const GRRect& visible)
{
    ProfilerScope timed(ProfilerKind_Section, ProfilerSection_DrawTheRoom);
    s_cullRect = visible;
    GR_SetViewsDirty();
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    // Either 3D mode or m_clearDisplayBuffer asks for a clear even when the room shows no
    // background colour.
    uint32_t flags = (GR_Get3DMode() || room->m_clearDisplayBuffer) ? 2u : 0u;
    if (room->m_showBackgroundColour)
        flags |= 1u;
    // Bit 1 is passed only when the room shows its colour: showing the colour passes 7, clearing
    // alone passes 6. The colour's top byte is forced to 255.
    if (flags != 0)
        GR_Clear(room->m_backgroundColour | 0xFF000000u, 1.0f, 0, flags | 6u);
    // The begin and end events enclose the room's content, and the room is compared after each
    // step because both the events and the content run game code.
    RoomDraw_Event(visible, kEventDraw, kDrawBegin);
    if (g_CurrentRoom != room)
        return;
    if (room->m_firstLayer != nullptr)
        RoomDraw_Layers(visible);
    else
        DrawOlderModel(room, visible);
    if (g_CurrentRoom != room)
        return;
    RoomDraw_Event(visible, kEventDraw, kDrawEnd);
}

// ---- Views and display size ----------------------------------------------------------------------

void RoomDraw_UpdateViews()
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    // With views off, the registered ports are cleared so that none from an earlier room or
    // setting stays behind.
    if (!room->m_viewsEnabled) {
        for (int32_t view = 0; view < kRoomViewCount; ++view)
            ViewPort_Clear(view);
        return;
    }
    for (int32_t index = 0; index < kRoomViewCount; ++index) {
        RoomView& view = room->m_views[index];
        if (!view.visible)
            continue;
        // Cameras and followed targets are moved for all visible views before the second loop
        // registers any port, so registration sees final positions.
        if (g_Version2Runtime) {
            // Names the view being worked on while its camera updates, then returns to 0.
            g_CurrentView = index;
            if (CCamera* camera = g_CameraManager.FindCamera(view.cameraId))
                camera->Update();
            g_CurrentView = 0;
        } else {
            FollowOnView(room, view);
        }
    }
    // Collects the smallest rectangle holding all visible ports, from which the port scale is
    // worked out.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int32_t index = 0; index < kRoomViewCount; ++index) {
        ViewPort_Clear(index);
        const RoomView& view = room->m_views[index];
        if (!view.visible)
            continue;
        ViewPortFields fields{};
        fields.viewX = view.viewX;
        fields.viewY = view.viewY;
        fields.viewWidth = view.viewWidth;
        fields.viewHeight = view.viewHeight;
        fields.angle = view.angle;
        // A view with a camera takes its rectangle and angle from the camera; the view's own
        // fields serve only when the camera cannot be found.
        if (g_Version2Runtime) {
            if (const CCamera* camera = g_CameraManager.FindCamera(view.cameraId)) {
                fields.viewX = camera->m_viewX;
                fields.viewY = camera->m_viewY;
                fields.viewWidth = camera->m_viewWidth;
                fields.viewHeight = camera->m_viewHeight;
                fields.angle = camera->m_angle;
            }
        }
        fields.portX = float(view.portX);
        fields.portY = float(view.portY);
        fields.portWidth = float(view.portWidth);
        fields.portHeight = float(view.portHeight);
        fields.surface = view.surfaceId;
        fields.cameraId = view.cameraId;
        ViewPort_Register(index, fields);
        if (!any) {
            left = view.portX;
            top = view.portY;
            right = view.portX + view.portWidth;
            bottom = view.portY + view.portHeight;
            any = true;
        } else {
            left = std::min(left, view.portX);
            top = std::min(top, view.portY);
            right = std::max(right, view.portX + view.portWidth);
            bottom = std::max(bottom, view.portY + view.portHeight);
        }
    }
    // Two ports 320 wide side by side span 640, and a draw width of 1280 makes the scale 2. With
    // no visible view, or an empty span, the scale keeps its value, which DrawRoom has set to 1
    // beforehand.
    if (any && right > left && bottom > top) {
        s_portScaleX = float(s_app.drawWidth) / float(right - left);
        s_portScaleY = float(s_app.drawHeight) / float(bottom - top);
    }
}

void Room_UpdateDisplaySize()
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    int32_t width = 0, height = 0;
    if (room->m_viewsEnabled) {
        // At least 8 by 8, so visible views with empty ports, or no visible view at all, still
        // give a usable size.
        width = 8;
        height = 8;
        for (const RoomView& view : room->m_views) {
            if (!view.visible)
                continue;
            // Measured from 0 to the farthest port edge: ports at 0 and 640, each 640 wide, give
            // 1280. RoomDraw_UpdateViews measures from the leftmost port instead.
            width = std::max(width, view.portX + view.portWidth);
            height = std::max(height, view.portY + view.portHeight);
        }
    } else {
        width = room->m_width;
        height = room->m_height;
    }
    // The drawable size is an upper limit, and a limit of 0 or less is ignored.
    const int32_t maxWidth = GR_GetDrawableWidth(), maxHeight = GR_GetDrawableHeight();
    if (maxWidth > 0)
        width = std::min(width, maxWidth);
    if (maxHeight > 0)
        height = std::min(height, maxHeight);
    if (width != Surface_GetWidth(g_ApplicationSurfaceId) || height != Surface_GetHeight(g_ApplicationSurfaceId))
        GR_SetRenderSize(width, height);
    // The application surface takes the new size at the next frame.
    if (Surface_Exists(g_ApplicationSurfaceId) &&
        (width != Surface_GetWidth(g_ApplicationSurfaceId) || height != Surface_GetHeight(g_ApplicationSurfaceId)))
        RoomDraw_RequestAppSurfaceResize(width, height);
    // Kept even when there is no surface yet, so that PrepareAppSurface later creates it at the
    // room's size.
    s_app.enabledWidth = width;
    s_app.enabledHeight = height;
}

// ---- GUI -----------------------------------------------------------------------------------------

void RoomDraw_GUIMatrices(float gui[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                          float* offsetY)
{
    // The projection set by RoomDraw_BeginGUI has its origin in the middle of the back buffer. The
    // offsets worked out here are therefore counted from the centre, and minus half the size
    // reaches the left or top edge.
    int32_t backWidth = 0, backHeight = 0;
    BackBufferSize(&backWidth, &backHeight);
    int32_t width = s_gui.width, height = s_gui.height;
    const bool appSurface = Surface_Exists(g_ApplicationSurfaceId);
    if (width == -1)
        width = appSurface ? Surface_GetWidth(g_ApplicationSurfaceId) : backWidth;
    if (height == -1)
        height = appSurface ? Surface_GetHeight(g_ApplicationSurfaceId) : backHeight;
    int left = 0, top = 0, right = 0, bottom = 0;
    Window_GetDisplayRect(&left, &top, &right, &bottom);
    // Without a usable display rectangle the whole back buffer stands in.
    if (right <= left || bottom <= top) {
        left = top = 0;
        right = backWidth;
        bottom = backHeight;
    }
    const float displayWidth = float(right - left), displayHeight = float(bottom - top);
    float sx, sy, ox, oy;
    if (s_gui.maximise) {
        // Half the size is floored so that the GUI origin falls on a whole number: a width of 1281
        // gives -640. Given offsets are added to that corner.
        ox = -std::floor(float(backWidth) * 0.5f);
        oy = -std::floor(float(backHeight) * 0.5f);
        if (s_gui.offsetX != kGUIOffsetUnset)
            ox += s_gui.offsetX;
        if (s_gui.offsetY != kGUIOffsetUnset)
            oy += s_gui.offsetY;
        sx = s_gui.scaleX;
        sy = s_gui.scaleY;
    } else {
        // A display 1280 wide and a GUI width of 640 give a scale of 2, with the GUI's left edge
        // at -640. A size that is not positive keeps the scale at 1.
        sx = width > 0 ? displayWidth / float(width) : 1.0f;
        sy = height > 0 ? displayHeight / float(height) : 1.0f;
        ox = -displayWidth * 0.5f;
        oy = -displayHeight * 0.5f;
    }
    Matrix_SetIdentity(gui);
    gui[0] = sx;
    gui[5] = sy;
    gui[12] = ox;
    gui[13] = oy;
    // Puts GUI depth 0 about midway between the projection's planes at 1 and 32000, leaving room
    // on either side.
    gui[14] = 16000.0f;
    Matrix_SetIdentity(inverse);
    // Solves pixel = half + ox + x * sx for x. With a back buffer of 1280, a display of 960 and a
    // GUI width of 480, sx is 2 and ox is -480, so element 12 is -(640 - 480) / 2 = -80, and pixel
    // 160 becomes 160 / 2 - 80 = 0. A scale of 0 gets fixed values instead of a division.
    inverse[0] = sx != 0.0f ? 1.0f / sx : 1.0f;
    inverse[5] = sy != 0.0f ? 1.0f / sy : 1.0f;
    inverse[12] = sx != 0.0f ? -(float(backWidth) * 0.5f + ox) / sx : 0.0f;
    inverse[13] = sy != 0.0f ? -(float(backHeight) * 0.5f + oy) / sy : 0.0f;
    inverse[14] = -1.0f;
    *scaleX = sx;
    *scaleY = sy;
    *offsetX = ox;
    *offsetY = oy;
}

void RoomDraw_SetupGUIView()
{
    float sx, sy, ox, oy;
    // Also called by the GUI setters during the pass. Only the view matrix and the cull rectangle
    // change, so the projection from RoomDraw_BeginGUI has to be in place already.
    RoomDraw_GUIMatrices(s_guiMatrix, s_guiInverse, &sx, &sy, &ox, &oy);
    GR_SetMatrix(GRMatrix_View, s_guiMatrix);
    int32_t backWidth = 0, backHeight = 0;
    BackBufferSize(&backWidth, &backHeight);
    // The projection shows -halfW to halfW, and undoing offset and scale turns that into GUI
    // coordinates. With halfW 640, ox -480 and sx 2 the range is -80 to 560. Floor and ceil widen
    // it so that partly visible units count.
    const float halfW = float(backWidth) * 0.5f, halfH = float(backHeight) * 0.5f;
    // A script's GUI scale may be tiny or zero: the edges are held in the int range.
    s_guiCull.left = Double_ToInt32Saturate(std::floor((-halfW - ox) / sx));
    s_guiCull.right = Double_ToInt32Saturate(std::ceil((halfW - ox) / sx));
    s_guiCull.top = Double_ToInt32Saturate(std::floor((-halfH - oy) / sy));
    s_guiCull.bottom = Double_ToInt32Saturate(std::ceil((halfH - oy) / sy));
    GR_ComputeCullRect(float(s_guiCull.left), float(s_guiCull.top), float(s_guiCull.right - s_guiCull.left),
                       float(s_guiCull.bottom - s_guiCull.top), 0.0f);
    GR_SetViewsDirty();
}

void RoomDraw_BeginGUI()
{
    int32_t backWidth = 0, backHeight = 0;
    BackBufferSize(&backWidth, &backHeight);
    // The GUI covers the whole back buffer, whatever port the last view used.
    GR_SetViewport(0, 0, backWidth, backHeight);
    float projection[16];
    // The sign of the height follows the renderer's vertical direction, so the GUI stays upright
    // where that direction is reversed.
    Matrix_BuildOrtho(projection, float(backWidth), -float(GR_GetViewState().verticalDirection) * float(backHeight),
                      1.0f, 32000.0f);
    GR_SetMatrix(GRMatrix_Projection, projection);
    RoomDraw_SetupGUIView();
}

// ---- The application surface ---------------------------------------------------------------------

void RoomDraw_DrawAppSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                             bool resetStates)
{
    GR_FlushBatch();
    const CSurface* record = Surface_FindById(surface);
    // A missing surface, one without a texture or one without area is skipped, which also keeps
    // the aspect division below from dividing by zero.
    if (record == nullptr || record->texture < 0 || record->width <= 0 || record->height <= 0)
        return;
    // A game's own culling, fog, blending or test settings would otherwise alter the copied
    // picture. Pushing them first lets them come back unchanged.
    if (resetStates) {
        g_GPUState.Push();
        for (int state : {eGPURS_CullMode, eGPURS_ZEnable, eGPURS_Lighting, eGPURS_FogEnable, eGPURS_AlphaBlendEnable,
                          eGPURS_AlphaTestEnable, eGPURS_StencilEnable})
            g_GPUState.SetRenderState(state, 0);
    }
    if (keepAspect) {
        // Fits the surface's shape inside the rectangle and centres it. A 640 by 480 surface in
        // 1280 by 720 would need a height of 960, so the width becomes 960 instead and x moves by
        // 160. In 1280 by 1024 the height becomes 960 and y moves by 32.
        const float aspect = float(record->width) / float(record->height);
        const float fitted = width / aspect;
        if (height > fitted) {
            y += (height - fitted) * 0.5f;
            height = fitted;
        } else if (height < fitted) {
            const float fittedWidth = height * aspect;
            x += (width - fittedWidth) * 0.5f;
            width = fittedWidth;
        }
    }
    Surface_DrawStretched(surface, x, y, width, height, 0xFFFFFF, 1.0f);
    if (resetStates) {
        // The quad must go out before the states are popped, or it would be drawn with the game's
        // settings.
        GR_FlushBatch();
        Window_SetApplicationSurface(true, record->width, record->height);
        g_GPUState.Pop();
    }
}

namespace {

// Step 2 of the frame: the application surface exists at the draw size, or is gone.
void PrepareAppSurface(int32_t backWidth, int32_t backHeight)
{
    if (s_app.enabled) {
        // Only a surface that was not in use in the last frame takes its size from here. One in
        // use keeps its draw size until a resize goes through.
        if (!s_app.inUse) {
            if (s_app.enabledWidth > 0 && s_app.enabledHeight > 0) {
                s_app.drawWidth = s_app.enabledWidth;
                s_app.drawHeight = s_app.enabledHeight;
            } else {
                s_app.drawWidth = backWidth;
                s_app.drawHeight = backHeight;
            }
        }
        // Tried again in each frame while the surface is missing, so one that was lost or could
        // not be made comes back once it can be created.
        if (!Surface_Exists(g_ApplicationSurfaceId) && GR_HasDevice() && s_app.drawWidth > 0 && s_app.drawHeight > 0) {
            const int id = Surface_Create(s_app.drawWidth, s_app.drawHeight, -1);
            if (id >= 0) {
                g_ApplicationSurfaceId = id;
                Surface_SetApplicationSurfaceSize(s_app.drawWidth, s_app.drawHeight);
                s_app.enabledWidth = s_app.drawWidth;
                s_app.enabledHeight = s_app.drawHeight;
            }
        }
        // The request stays pending until there is a surface to resize. It is cleared before the
        // attempt, so a failed resize is not repeated and the old draw size stays.
        if (s_app.resizePending && Surface_Exists(g_ApplicationSurfaceId)) {
            s_app.resizePending = false;
            if (Surface_Resize(g_ApplicationSurfaceId, s_app.resizeWidth, s_app.resizeHeight)) {
                s_app.drawWidth = s_app.resizeWidth;
                s_app.drawHeight = s_app.resizeHeight;
            }
        }
    } else {
        s_app.drawWidth = backWidth;
        s_app.drawHeight = backHeight;
        // Switching the surface off takes effect here at the start of a frame, not in the setter,
        // so the frame under way keeps its target.
        if (Surface_Exists(g_ApplicationSurfaceId)) {
            Surface_Free(g_ApplicationSurfaceId, true);
            g_ApplicationSurfaceId = kNoApplicationSurface;
        }
    }
    // Without a device (or when it could not be made) the frame draws straight to the target.
    s_app.inUse = s_app.enabled && Surface_Exists(g_ApplicationSurfaceId);
    if (!s_app.inUse)
        Window_SetApplicationSurface(false, backWidth, backHeight);
}

void SetWholeView(float width, float height)
{
    // The newer runtime makes the default camera active, so that code asking for the active camera
    // finds one; the older one sets the view directly.
    if (g_Version2Runtime) {
        Camera_SetupView(0.0f, 0.0f, width, height, 0.0f, g_CameraManager.FindCamera(g_DefaultCameraId));
        g_CameraManager.SetActiveCamera(g_DefaultCameraId);
    } else {
        GR_SetView(0.0f, 0.0f, width, height, 0.0f);
    }
}

// Returned by value, so the rectangle given to DrawTheRoom stays the same when drawing changes the
// view state.
GRRect CurrentCull() { return GR_GetViewState().viewCull; }

void DrawViews(CRoom* room)
{
    if (room->m_viewsEnabled) {
        if (room->m_clearViewBackgrounds)
            Draw_Clear(Window_GetColour());
        for (int32_t index = 0; index < kRoomViewCount; ++index) {
            // Event code run for this view can read its number here.
            g_CurrentView = index;
            RoomView& view = room->m_views[index];
            if (!view.visible)
                continue;
            const float savedX = s_portScaleX, savedY = s_portScaleY;
            // A view may draw into a surface of its own. If that surface is missing or cannot be
            // made the target, the view falls back to its port below.
            const CSurface* surface = view.surfaceId >= 0 ? Surface_FindById(view.surfaceId) : nullptr;
            bool pushed = false;
            if (surface != nullptr) {
                GR_FlushBatch();
                if (g_Version2Runtime)
                    g_CameraManager.SetActiveCamera(view.cameraId);
                if (Surface_PushTarget(0, view.surfaceId)) {
                    pushed = true;
                    s_viewSurfaceTexture = surface->texture;
                    // On its own surface the view fills the whole surface, so neither the port nor
                    // the port scale applies.
                    GR_SetViewport(0, 0, surface->width, surface->height);
                }
            }
            if (!pushed) {
                // Ports are given in unscaled units: with a scale of 2, a port at x 320 and 320
                // wide becomes a viewport at 640 and 640 wide.
                GR_SetViewport(ToInt(float(view.portX) * s_portScaleX), ToInt(float(view.portY) * s_portScaleY),
                               ToInt(float(view.portWidth) * s_portScaleX),
                               ToInt(float(view.portHeight) * s_portScaleY));
            }
            if (g_Version2Runtime) {
                CCamera* camera = g_CameraManager.SetActiveCamera(view.cameraId);
                if (camera != nullptr) {
                    // The script runs before Apply, so changes that it makes to the camera count
                    // for this view.
                    camera->RunBeginScript();
                    camera->Apply();
                }
            } else {
                GR_SetView(view.viewX, view.viewY, view.viewWidth, view.viewHeight, view.angle);
            }
            DrawTheRoom(CurrentCull());
            // Returns with the surface perhaps still pushed; DrawRoom empties the target stack
            // after a room change.
            if (g_CurrentRoom != room)
                return;
            if (g_Version2Runtime) {
                // Fetched again by id, since drawing may have destroyed the camera or made another
                // one active.
                CCamera* camera = g_CameraManager.SetActiveCamera(view.cameraId);
                if (camera != nullptr)
                    camera->RunEndScript();
                g_CameraManager.SetActiveCamera(-1);
            }
            if (pushed) {
                s_viewSurfaceTexture = -1;
                Surface_PopTarget();
            }
            s_portScaleX = savedX;
            s_portScaleY = savedY;
        }
        GR_FlushBatch();
    } else {
        g_CurrentView = 0;
        GR_FlushBatch();
        // Without views the whole room is fitted to the draw size, so a room 640 wide on a surface
        // 1280 wide appears at twice its size.
        GR_SetViewport(0, 0, s_app.drawWidth, s_app.drawHeight);
        SetWholeView(float(room->m_width), float(room->m_height));
        DrawTheRoom(CurrentCull());
    }
}

// The screen's matrices as the frame set them up for the post-draw pass and the copy of the
// application surface.
struct ScreenMatrices
{
    float world[16];
    float view[16];
    float projection[16];
};

void CaptureScreenMatrices(ScreenMatrices* matrices)
{
    GR_GetMatrix(GRMatrix_World, matrices->world);
    GR_GetMatrix(GRMatrix_View, matrices->view);
    GR_GetMatrix(GRMatrix_Projection, matrices->projection);
}

// The application surface's copy to the screen would be a plain copy of every pixel: the
// surface is the screen's size and nothing the copy does not reset changes its pixels (a user
// shader, a colour write mask, wireframe fill, other matrices or viewport, 3D mode).
bool AppSurfaceCopyIsPlain(int32_t backWidth, int32_t backHeight, const ScreenMatrices& matrices)
{
    // A different size would need scaling, which a plain copy cannot do.
    if (Surface_GetWidth(g_ApplicationSurfaceId) != backWidth ||
        Surface_GetHeight(g_ApplicationSurfaceId) != backHeight)
        return false;
    // A missing shaderSet hook counts as no user shader. The write mask must have all four low
    // bits set.
    if (GR_Get3DMode() || (s_hooks.shaderSet != nullptr && s_hooks.shaderSet()) ||
        (g_GPUState.GetRenderState(eGPURS_ColourWriteEnable) & 15) != 15 ||
        g_GPUState.GetRenderState(eGPURS_FillMode) != 3)
        return false;
    int32_t x = 0, y = 0, width = 0, height = 0;
    GR_GetViewport(&x, &y, &width, &height);
    if (x != 0 || y != 0 || width != backWidth || height != backHeight)
        return false;
    ScreenMatrices now;
    CaptureScreenMatrices(&now);
    // Compares bytes, which works because the struct holds nothing but floats and has no padding.
    // A difference such as -0 against 0 only leads to the ordinary drawn copy.
    return std::memcmp(&now, &matrices, sizeof now) == 0;
}

// Marks the GUI pass for as long as it lives. The destructor also clears the mark when an event
// throws, so later setter calls don't touch the view matrix outside the pass. Scopes don't nest,
// since the end of an inner one would clear the mark.
class GUIScope
{
public:
    GUIScope() { s_inGUI = true; }
    ~GUIScope() { s_inGUI = false; }
    GUIScope(const GUIScope&) = delete;
    GUIScope& operator=(const GUIScope&) = delete;
};

} // namespace

void DrawRoom()
{
    ProfilerScope timed(ProfilerKind_Section, ProfilerSection_DrawRoom);
    int32_t backWidth = 0, backHeight = 0;
    BackBufferSize(&backWidth, &backHeight);
    // Has to come first: inUse and the draw size decide the clear, the target and the port scale
    // below.
    PrepareAppSurface(backWidth, backHeight);

    const bool threeD = GR_Get3DMode();
    GR_SetViewport(0, 0, backWidth, backHeight);
    SetWholeView(float(backWidth), float(backHeight));
    s_portScaleX = 1.0f;
    s_portScaleY = 1.0f;
    CRoom* room = g_CurrentRoom;
    // Asked for only when the room goes to the application surface. Otherwise the room is drawn on
    // the back buffer itself, and DrawTheRoom clears that.
    const bool clear = room != nullptr && room->m_clearDisplayBuffer && s_app.inUse;
    const GRRect whole{0, 0, backWidth, backHeight};
    const bool cleared = RoomDraw_PreDrawEvent(whole, kEventDraw, kDrawPre, clear);
    // No pre-draw event was performed, so the back buffer has not been cleared yet. That is made
    // up for once the surface is no longer the target.
    const bool clearOwed = clear && !cleared;
    if (g_CurrentRoom != room)
        return;

    bool pushedApp = false;
    // Pushing can fail, and only a successful push may be popped later.
    if (s_app.inUse)
        pushedApp = Surface_PushTarget(0, g_ApplicationSurfaceId);
    // When the surface is going to be copied plainly over the whole screen, its drawing goes
    // straight to the screen and the copy is left out; anything that reads the surface or draws
    // to the screen meanwhile brings the two apart again (the device copies at that point).
    if (pushedApp && s_app.drawEnabled && Surface_GetWidth(g_ApplicationSurfaceId) == backWidth &&
        Surface_GetHeight(g_ApplicationSurfaceId) == backHeight)
        Surface_ShareBackBuffer(g_ApplicationSurfaceId);
    // Needs the draw size from PrepareAppSurface, and has to run before DrawViews, which scales
    // the ports by its result.
    RoomDraw_UpdateViews();
    // The ports are drawn scaled into the application surface; the mouse's mapping from the
    // window to the ports undoes that scale.
    Window_SetApplicationSurfaceScale(s_portScaleX, s_portScaleY);
    if (room == nullptr || room->m_firstLayer == nullptr) {
        // DrawMerged steps through the tiles by index and expects them in drawing order.
        if (room != nullptr)
            room->SortLegacyTiles();
    }
    s_viewSurfaceTexture = -1;
    if (room != nullptr) {
        DrawViews(room);
        if (g_CurrentRoom != room) {
            // A room change from a draw event: the targets go back before the step ends.
            while (Surface_GetStackDepth() > 0)
                Surface_PopTarget();
            g_CurrentView = 0;
            return;
        }
    }

    // From here on drawing goes to the back buffer.
    if (pushedApp)
        Surface_PopTarget();
    GR_SetViewport(0, 0, backWidth, backHeight);
    GR_SetView(0.0f, 0.0f, float(backWidth), float(backHeight), 0.0f);
    ScreenMatrices screenMatrices;
    // Taken before the post-draw handlers run, so that a matrix they leave changed is noticed when
    // the copy is decided.
    CaptureScreenMatrices(&screenMatrices);
    const float savedX = s_portScaleX, savedY = s_portScaleY;
    // Post-draw code works in screen pixels. The views' scale returns afterwards, so that
    // RoomDraw_GetPortScale keeps reporting it.
    s_portScaleX = 1.0f;
    s_portScaleY = 1.0f;
    if (clearOwed)
        Draw_Clear(Window_GetColour());

    RoomDraw_Event(whole, kEventDraw, kDrawPost);
    if (g_CurrentRoom != room)
        return;
    // A handler left a surface as the target, so the copy and the GUI would land in the wrong
    // place. The error is reported and the rest of the frame is dropped.
    if (Surface_GetStackDepth() > 0) {
        g_CurrentView = 0;
        Runtime_ReportError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    s_portScaleX = savedX;
    s_portScaleY = savedY;
    if (g_Version2Runtime)
        GR_SetDrawDepth(0.0f);
    // When the plain copy is ruled out or cannot be completed, the surface is drawn over the
    // screen as a stretched quad, with its shape kept if the game's header asks for it.
    if (s_app.drawEnabled && s_app.inUse) {
        if (AppSurfaceCopyIsPlain(backWidth, backHeight, screenMatrices) &&
            Surface_CompleteBackBufferCopy(g_ApplicationSurfaceId))
            Window_SetApplicationSurface(true, backWidth, backHeight);
        else
            RoomDraw_DrawAppSurface(g_ApplicationSurfaceId, 0.0f, 0.0f, float(backWidth), float(backHeight),
                                    (g_GameHeader.flags & kHeaderFlagKeepAspect) != 0, true);
    }

    // Remembered because the GUI and the cursor are drawn with 3D mode off; both settings return
    // at the end of the frame.
    const bool perspective = GR_GetPerspective();
    if (threeD)
        GR_Set3DMode(false);
    if (!g_Version2Runtime)
        GR_SetDrawDepth(0.0f);

    {
        GUIScope gui;
        RoomDraw_BeginGUI();
        // A copy, because a handler that changes the GUI size rewrites s_guiCull while the pass is
        // using the rectangle.
        const GRRect guiRect = s_guiCull;
        RoomDraw_Event(guiRect, kEventDraw, kDrawGUIBegin);
        // A room change skips the remaining GUI events but does not return, so the 3D and
        // perspective settings are still restored below.
        if (g_CurrentRoom == room)
            RoomDraw_Event(guiRect, kEventDraw, kDrawGUI);
        if (g_CurrentRoom == room)
            RoomDraw_Event(guiRect, kEventDraw, kDrawGUIEnd);
    }

    // The GUI's scale is not used for the cursor. This view only moves the origin to the back
    // buffer's top left corner, so the mouse position is taken as pixels, and the step counter
    // chooses the frame.
    if (CSprite* cursor = g_CursorSprite >= 0 ? Sprite_FindByIndex(g_CursorSprite) : nullptr) {
        float view[16];
        Matrix_SetIdentity(view);
        view[12] = -float(backWidth) * 0.5f;
        view[13] = -float(backHeight) * 0.5f;
        view[14] = 16000.0f;
        GR_SetMatrix(GRMatrix_View, view);
        const bool culling = GR_GetCullingOff();
        GR_SetCullingOff(true);
        cursor->Draw(float(Run_GetStepCounter()), float(Window_GetMouseX()), float(Window_GetMouseY()), 1.0f, 1.0f,
                     0.0f, 0xFFFFFF, 1.0f);
        GR_SetCullingOff(culling);
    }

    if (threeD)
        GR_Set3DMode(true);
    g_CurrentView = 0;
    GR_SetPerspective(perspective);
}

// ---- State ---------------------------------------------------------------------------------------

void RoomDraw_SetAppSurfaceEnabled(bool enabled)
{
    // Remembers the present size, so a surface that is switched off and later on again returns at
    // that size. The change itself waits for the next PrepareAppSurface.
    if (s_app.inUse && Surface_Exists(g_ApplicationSurfaceId)) {
        s_app.enabledWidth = Surface_GetWidth(g_ApplicationSurfaceId);
        s_app.enabledHeight = Surface_GetHeight(g_ApplicationSurfaceId);
    }
    s_app.enabled = enabled;
}
bool RoomDraw_GetAppSurfaceEnabled() { return s_app.enabled; }
void RoomDraw_SetAppSurfaceDrawEnabled(bool enabled) { s_app.drawEnabled = enabled; }
bool RoomDraw_GetAppSurfaceDrawEnabled() { return s_app.drawEnabled; }

void RoomDraw_RequestAppSurfaceResize(int32_t width, int32_t height)
{
    // A request without area is ignored and leaves an earlier pending one standing; a valid
    // request replaces it.
    if (width <= 0 || height <= 0)
        return;
    s_app.resizePending = true;
    s_app.resizeWidth = width;
    s_app.resizeHeight = height;
}

void RoomDraw_GetDrawSize(int32_t* width, int32_t* height)
{
    *width = s_app.drawWidth;
    *height = s_app.drawHeight;
}

void RoomDraw_GetPortScale(float* x, float* y)
{
    *x = s_portScaleX;
    *y = s_portScaleY;
}

// Returns a reference, so the caller sees the rectangle change with the next pass unless it takes
// a copy.
const GRRect& RoomDraw_GetCullRect() { return s_cullRect; }

// Leaves maximise mode and discards its scale and offsets. Passing -1 for both sizes returns to
// following the application surface.
void RoomDraw_SetGUISize(int32_t width, int32_t height)
{
    s_gui.width = width;
    s_gui.height = height;
    s_gui.maximise = false;
    s_gui.offsetX = kGUIOffsetUnset;
    s_gui.offsetY = kGUIOffsetUnset;
    s_gui.scaleX = 1.0f;
    s_gui.scaleY = 1.0f;
    // During the GUI pass the new size has to count for the drawing that follows, so the view is
    // rebuilt now; outside the pass RoomDraw_BeginGUI picks it up.
    if (s_inGUI)
        RoomDraw_SetupGUIView();
}

void RoomDraw_SetGUIMaximise(float scaleX, float scaleY, float offsetX, float offsetY)
{
    // The size goes back to -1, since scale and offsets alone place the GUI in this mode.
    s_gui.maximise = true;
    s_gui.width = -1;
    s_gui.height = -1;
    s_gui.scaleX = scaleX;
    s_gui.scaleY = scaleY;
    s_gui.offsetX = offsetX;
    s_gui.offsetY = offsetY;
    if (s_inGUI)
        RoomDraw_SetupGUIView();
}

// Gives the setting, not the size in effect: -1 while the GUI follows the surface or is maximised.
int32_t RoomDraw_GetGUIWidth() { return s_gui.width; }
int32_t RoomDraw_GetGUIHeight() { return s_gui.height; }
const float* RoomDraw_GetGUIMatrix() { return s_guiMatrix; }
const float* RoomDraw_GetGUIInverse() { return s_guiInverse; }
bool RoomDraw_InGUI() { return s_inGUI; }

// Lets the renderer ask about the GUI pass and the active camera through function pointers. The
// lambdas capture nothing and look the camera up on each call, so a camera that is changed later
// is seen.
void RoomDraw_InstallRendererHooks()
{
    g_GRHooks.inGUIPass = RoomDraw_InGUI;
    g_GRHooks.beginGUI = RoomDraw_BeginGUI;
    g_GRHooks.hasActiveCamera = [] { return g_CameraManager.GetActiveCamera() != nullptr; };
    g_GRHooks.isActiveCameraOrthographic = [] {
        const CCamera* camera = g_CameraManager.GetActiveCamera();
        // With no active camera the view counts as orthographic.
        return camera == nullptr || camera->IsOrthographic();
    };
    g_GRHooks.getCameraView = [](GRViewRect* view, float viewMatrix[16], float projMatrix[16]) {
        const CCamera* camera = g_CameraManager.GetActiveCamera();
        // Nothing is written without an active camera, so the caller has to give the outputs
        // usable values beforehand.
        if (camera == nullptr)
            return;
        *view = GRViewRect{camera->m_viewX, camera->m_viewY, camera->m_viewWidth, camera->m_viewHeight,
                           camera->m_angle};
        std::memcpy(viewMatrix, camera->m_view, sizeof camera->m_view);
        std::memcpy(projMatrix, camera->m_projection, sizeof camera->m_projection);
    };
    g_GRHooks.setCameraView = [](const GRViewRect& view, const float viewMatrix[16], const float projMatrix[16]) {
        CCamera* camera = g_CameraManager.GetActiveCamera();
        if (camera == nullptr)
            return;
        camera->m_viewX = view.x;
        camera->m_viewY = view.y;
        camera->m_viewWidth = view.width;
        camera->m_viewHeight = view.height;
        camera->m_angle = view.angle;
        camera->SetViewMat(viewMatrix);
        camera->SetProjMat(projMatrix);
        // Cleared after the new matrices are in, so the camera counts as up to date when it is
        // applied.
        camera->m_viewDirty = false;
        camera->Apply();
    };
    g_GRHooks.setupDefaultView = [](const GRViewRect& view) {
        Camera_SetupDefaultView(view.x, view.y, view.width, view.height, view.angle);
    };
}

void RoomDraw_Reset()
{
    // Returns sizes, scales and matrices to their starting values, but leaves the hooks and the
    // default instance drawing installed and does not free the application surface.
    s_gui = GUISettings{};
    Matrix_SetIdentity(s_guiMatrix);
    Matrix_SetIdentity(s_guiInverse);
    s_app = AppSurfaceState{};
    s_portScaleX = 1.0f;
    s_portScaleY = 1.0f;
    s_inGUI = false;
    g_CurrentDrawInstance = nullptr;
}
