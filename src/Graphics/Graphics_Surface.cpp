/*
 * Keeps the drawing surfaces by id, their textures, and the stack of render targets. A surface is
 * a small record in a hash table whose pixels live in a texture-table entry; the drawing functions
 * look the record up and pass its texture to the quad writers. Setting target slot 0 saves the
 * viewport, view, culling and all four slots on the stack, and Surface_PopTarget takes them off
 * again, so sets and resets must pair. Queued quads are flushed before targets change, because
 * they belong to the state they were queued under.
 */
#include "Graphics/Graphics_Surface.h"

#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Platform/MemoryManager.h"

int32_t g_ApplicationSurfaceId = kNoApplicationSurface;

namespace {

// Must stay a power of two, as Bucket masks with kBuckets - 1. The cast there also gives a
// negative id a valid index, so looking up -1 simply finds nothing.
constexpr int kBuckets = 128;

struct SurfaceViewport
{
    int32_t x, y, width, height;
};

// What one set of slot 0 replaces. All four target ids are kept, so a pop also undoes changes made
// to slots 1 to 3 since then.
struct SurfaceStackEntry
{
    SurfaceViewport viewport;
    GRViewRect view;
    float viewMatrix[16];
    float projMatrix[16];
    bool cullingOff;
    int32_t targets[4];
};

// Id -> record, 128 chained buckets; insertion at the bucket's tail, lookup from its head.
std::vector<CSurface*> s_buckets[kBuckets];
int32_t s_nextId = 0;
int32_t s_targets[4] = {-1, -1, -1, -1};
SurfaceStackEntry s_stack[kSurfaceStackSize];
int s_stackCount = 0;
// Size reported for the application surface, kept apart from its record; -1 until one is set.
int s_appWidth = -1;
int s_appHeight = -1;

std::vector<CSurface*>& Bucket(int id) { return s_buckets[uint32_t(id) & (kBuckets - 1)]; }

void Insert(CSurface* surface) { Bucket(surface->id).push_back(surface); }

void Delete(int id)
{
    std::vector<CSurface*>& bucket = Bucket(id);
    for (auto it = bucket.begin(); it != bucket.end(); ++it)
        if ((*it)->id == id) {
            // Frees just the record, so its texture must have been dealt with before. The return
            // is needed because erase invalidates the iterator.
            delete *it;
            bucket.erase(it);
            return;
        }
}

void Raise(const char* message) { GRHook_ReportError(message); }

// The surface stops being a target: its slots show nothing and the render-target sets forget
// its texture; saved stack entries that name it restore no surface instead. The stack itself is
// left as it is, so every surface_set_target keeps its matching surface_reset_target.
void Unbind(int id, int textureId)
{
    // Remembers which slots held the surface, since their ids are cleared before the device is
    // told. Without a GPU texture the ids are all that changes.
    bool bound[4] = {};
    for (int slot = 0; slot < 4; ++slot)
        if (s_targets[slot] == id) {
            s_targets[slot] = -1;
            bound[slot] = true;
        }
    for (int i = 0; i < s_stackCount; ++i)
        for (int32_t& saved : s_stack[i].targets)
            if (saved == id)
                saved = -1;
    GRTexture* texture = Texture_GetGPUTexture(textureId);
    if (texture == nullptr)
        return;
    GR_FlushBatch();
    GR_RemoveFromRenderTargets(texture);
    for (int slot = 0; slot < 4; ++slot)
        if (bound[slot])
            GR_SetRenderTarget(slot, nullptr);
}

void SetView(const GRViewRect& view)
{
    if (g_Version2Runtime && g_GRHooks.setupDefaultView != nullptr)
        g_GRHooks.setupDefaultView(view);
    else
        GR_SetView(view.x, view.y, view.width, view.height, view.angle);
}

void ViewsDirty() { GR_SetViewsDirty(); }

} // namespace

// Resets the bookkeeping: the records go and ids start from 0 again, while freeing textures is the
// work of Surface_FreeAll.
void Surface_Init()
{
    for (auto& bucket : s_buckets) {
        for (CSurface* surface : bucket)
            delete surface;
        bucket.clear();
    }
    s_nextId = 0;
    for (int32_t& target : s_targets)
        target = -1;
    s_stackCount = 0;
    g_ApplicationSurfaceId = kNoApplicationSurface;
    s_appWidth = -1;
    s_appHeight = -1;
}

void Surface_SetApplicationSurfaceSize(int width, int height)
{
    s_appWidth = width;
    s_appHeight = height;
}

// A negative id asks for a new surface. Any other must name an existing record whose texture was
// released first, as Surface_Resize does, because the field is simply overwritten.
int Surface_Create(int width, int height, int id)
{
    CSurface* surface;
    if (id < 0) {
        id = s_nextId;
        // Steps over ids still in use. The counter moves on even if the creation then fails, so
        // the next surface gets a higher id.
        while (Surface_Exists(id))
            ++id;
        surface = new CSurface{id, 0, 0, 0};
        s_nextId = id + 1;
        Insert(surface);
    } else {
        surface = Surface_FindById(id);
        if (surface == nullptr)
            return -1;
    }
    const int texture = Texture_CreateRenderTarget(width, height, true, false, 4);
    if (texture < 0 || width <= 0 || height <= 0) {
        // The size is judged after the texture is made, so one made for a bad size is freed here.
        // The record goes too, even one that existed before the call.
        if (texture >= 0)
            Texture_Free(texture);
        Delete(id);
        if (id == g_ApplicationSurfaceId)
            Surface_SetApplicationSurfaceSize(1, 1);
        return -1;
    }
    surface->texture = texture;
    surface->width = width;
    surface->height = height;
    if (id == g_ApplicationSurfaceId)
        Surface_SetApplicationSurfaceSize(width, height);
    return id;
}

int Surface_CountLive()
{
    int count = 0;
    for (const std::vector<CSurface*>& bucket : s_buckets)
        for (const CSurface* surface : bucket)
            count += surface != nullptr ? 1 : 0;
    return count;
}

bool Surface_Exists(int id) { return Surface_FindById(id) != nullptr; }

// Visits in bucket order, not id order: 128 comes before 1. The visitor must not create or free
// surfaces, as that changes the vectors being walked.
void Surface_ForEachLive(void (*visit)(const CSurface& surface, void* context), void* context)
{
    for (const std::vector<CSurface*>& bucket : s_buckets)
        for (const CSurface* surface : bucket)
            if (surface != nullptr)
                visit(*surface, context);
}

CSurface* Surface_FindById(int id)
{
    for (CSurface* surface : Bucket(id))
        if (surface->id == id)
            return surface;
    return nullptr;
}

int Surface_GetWidth(int id)
{
    // The application surface answers from the cached size without looking for a record, so
    // whatever changes the surface has to update that size as well.
    if (id == g_ApplicationSurfaceId)
        return s_appWidth;
    CSurface* surface = Surface_FindById(id);
    return surface != nullptr ? surface->width : -1;
}

int Surface_GetHeight(int id)
{
    if (id == g_ApplicationSurfaceId)
        return s_appHeight;
    CSurface* surface = Surface_FindById(id);
    return surface != nullptr ? surface->height : -1;
}

int Surface_GetTexture(int id)
{
    CSurface* surface = Surface_FindById(id);
    return surface != nullptr ? surface->texture : -1;
}

int Surface_GetTarget() { return s_targets[0]; }

int Surface_GetTargetExt(int slot) { return slot >= 0 && slot < 4 ? s_targets[slot] : -1; }

bool Surface_IsTargetInUse(int id)
{
    for (int32_t target : s_targets)
        if (target == id)
            return true;
    // Saved entries count as well, since a pop would make such a surface the target again.
    for (int i = 0; i < s_stackCount; ++i)
        for (int32_t saved : s_stack[i].targets)
            if (saved == id)
                return true;
    return false;
}

CSurface* Surface_FreeTexture(int id)
{
    CSurface* surface = Surface_FindById(id);
    if (surface == nullptr)
        return nullptr;
    // The targets must let go of the texture before it is freed. The record still carries the old
    // texture id afterwards, so the caller has to clear it or delete the record.
    Unbind(id, surface->texture);
    Texture_Free(surface->texture);
    return surface;
}

bool Surface_ReleaseTexture(int id)
{
    GR_FlushBatch();
    CSurface* surface = Surface_FreeTexture(id);
    if (surface == nullptr)
        return false;
    // The record stays under its id with no texture and no size, ready for Surface_Create to fill
    // again.
    surface->texture = -1;
    surface->width = 0;
    surface->height = 0;
    if (id == g_ApplicationSurfaceId)
        Surface_SetApplicationSurfaceSize(1, 1);
    return true;
}

void Surface_Free(int id, bool force)
{
    if (id == g_ApplicationSurfaceId && !force)
        return;
    GR_FlushBatch();
    if (Surface_FreeTexture(id) != nullptr)
        Delete(id);
}

void Surface_FreeAll()
{
    // Two passes: Unbind and the frees need the records, which go afterwards. The id counter is
    // not reset, so surfaces made later do not start again from 0.
    for (auto& bucket : s_buckets)
        for (CSurface* surface : bucket) {
            Unbind(surface->id, surface->texture);
            Texture_Free(surface->texture);
        }
    for (int b = kBuckets - 1; b >= 0; --b) {
        for (CSurface* surface : s_buckets[b])
            delete surface;
        s_buckets[b].clear();
    }
    g_ApplicationSurfaceId = kNoApplicationSurface;
}

bool Surface_Resize(int id, int width, int height)
{
    if (Surface_IsTargetInUse(id)) {
        Raise("Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.");
        return false;
    }
    // Surface_Create with an existing id removes the record on failure, so a resize that fails
    // there leaves no surface under that id.
    if (!Surface_ReleaseTexture(id))
        return false;
    return Surface_Create(width, height, id) >= 0;
}

bool Surface_PushTarget(uint32_t slot, int id)
{
    if (slot > 3)
        return false;
    const bool changes = id != s_targets[slot];
    if (changes) {
        if (!GR_HasDevice())
            return false;
        GR_FlushBatch();
    }
    CSurface* surface = Surface_FindById(id);
    if (surface == nullptr) {
        Raise("Trying to set a surface target that does not exist.");
        return false;
    }
    GRTexture* texture = Texture_GetGPUTexture(surface->texture);
    if (texture == nullptr)
        return false;
    if (s_stackCount >= kSurfaceStackSize) {
        Raise("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // Slots 1 to 3 add no stack entry of their own; they return to their earlier surfaces when a
    // slot 0 entry saved before the change is popped.
    if (slot != 0) {
        if (!changes)
            return true;
        s_targets[slot] = id;
        return GR_SetRenderTarget(int(slot), texture);
    }

    SurfaceStackEntry& entry = s_stack[s_stackCount];
    entry = SurfaceStackEntry{};
    GR_GetViewport(&entry.viewport.x, &entry.viewport.y, &entry.viewport.width, &entry.viewport.height);
    if (g_Version2Runtime && g_GRHooks.hasActiveCamera != nullptr && g_GRHooks.hasActiveCamera() &&
        g_GRHooks.getCameraView != nullptr)
        g_GRHooks.getCameraView(&entry.view, entry.viewMatrix, entry.projMatrix);
    else {
        const GRViewState& view = GR_GetViewState();
        entry.view = GRViewRect{view.x, view.y, view.width, view.height, view.angle};
    }
    entry.cullingOff = GR_GetCullingOff();
    std::memcpy(entry.targets, s_targets, sizeof s_targets);
    // Counted even when the target stays the same, so that this set still has its own reset.
    ++s_stackCount;

    if (!changes)
        return true;
    if (!GR_PushRenderTargets()) {
        Raise("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!GR_SetRenderTarget(0, texture))
        return false;
    GR_SetViewport(0, 0, surface->width, surface->height);
    SetView(GRViewRect{0, 0, float(surface->width), float(surface->height), 0});
    s_targets[0] = id;
    ViewsDirty();
    return true;
}

bool Surface_PopTarget()
{
    if (s_stackCount == 0) {
        Raise("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    SurfaceStackEntry& entry = s_stack[s_stackCount - 1];
    bool changed = false;
    // Compares all four slots, since an extra slot may have changed while slot 0 stayed the same.
    for (int slot = 3; slot >= 0; --slot)
        changed = changed || entry.targets[slot] != s_targets[slot];
    if (changed) {
        // Leaving here keeps the entry on the stack, so the same pop can be tried again once there
        // is a device.
        if (!GR_HasDevice())
            return false;
        GR_FlushBatch();
        GR_PopRenderTargets();
    }
    // entry still refers to the place just given up; it stays readable in the fixed array until a
    // later push overwrites it.
    --s_stackCount;
    std::memcpy(s_targets, entry.targets, sizeof s_targets);
    GR_SetCullingOff(entry.cullingOff);
    // When the last entry is popped during the GUI pass, the beginGUI hook takes over and the
    // saved viewport and view are not put back.
    if (g_GRHooks.inGUIPass != nullptr && g_GRHooks.inGUIPass() && s_stackCount == 0) {
        if (g_GRHooks.beginGUI != nullptr)
            g_GRHooks.beginGUI();
        if (changed)
            ViewsDirty();
        return true;
    }
    if (!changed)
        return true;
    GR_SetViewport(entry.viewport.x, entry.viewport.y, entry.viewport.width, entry.viewport.height);
    if (g_Version2Runtime && g_GRHooks.hasActiveCamera != nullptr) {
        if (g_GRHooks.hasActiveCamera() && g_GRHooks.setCameraView != nullptr)
            g_GRHooks.setCameraView(entry.view, entry.viewMatrix, entry.projMatrix);
    } else
        GR_SetView(entry.view.x, entry.view.y, entry.view.width, entry.view.height, entry.view.angle);
    ViewsDirty();
    return true;
}

int Surface_GetStackDepth() { return s_stackCount; }

uint32_t* Surface_CopyToBitmap(int id, int x, int y, int width, int height)
{
    if (!GR_HasDevice() || width <= 0 || height <= 0)
        return nullptr;
    GR_FlushBatch();
    CSurface* surface = Surface_FindById(id);
    GRTexture* texture = surface != nullptr ? Texture_GetGPUTexture(surface->texture) : nullptr;
    if (texture == nullptr)
        return nullptr;
    // Widened to 64 bits because x + width could overflow an int. A rectangle outside the surface
    // earns a message but is still read.
    if (x < 0 || y < 0 || int64_t(x) + width > texture->width || int64_t(y) + height > texture->height)
        g_DebugConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                               y, width, height);
    // The read-back clips to the texture and leaves zeros outside it.
    return GR_Texture_ReadPixels(texture, x, y, width, height);
}

bool Surface_Draw(int id, float x, float y)
{
    CSurface* surface = Surface_FindById(id);
    return surface != nullptr && Texture_DrawSimple(surface->texture, x, y);
}

bool Surface_DrawExt(int id, float x, float y, float xScale, float yScale, float angleDegrees, uint32_t colour,
                     float alpha)
{
    // The factor below is pi / 180, as the quad writers take radians: 90 degrees become about
    // 1.5708.
    CSurface* surface = Surface_FindById(id);
    return surface != nullptr &&
           Texture_Draw(surface->texture, 0, 0, x, y, xScale, yScale, angleDegrees * 0.017453292f, colour, alpha);
}

bool Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha)
{
    CSurface* surface = Surface_FindById(id);
    // The surface's own size divides below, so a released surface of size 0 must stop here; the
    // negated tests also catch NaN. A surface 200 wide asked for at 300 gets an x scale of 1.5.
    if (surface == nullptr || !(width > 0) || !(height > 0) || surface->width <= 0 || surface->height <= 0)
        return false;
    return Texture_Draw(surface->texture, 0, 0, x, y, width / float(surface->width), height / float(surface->height), 0,
                        colour, alpha);
}

namespace {
// The device texture a surface draws into when it is the screen's own size, or null.
CDevTexture* ScreenSizedTarget(int id)
{
    const CSurface* surface = Surface_FindById(id);
    if (surface == nullptr || !GR_HasDevice() || g_GRDevice.swapChain == nullptr)
        return nullptr;
    CDevTexture* back = g_GRDevice.swapChain->GetBackBuffer();
    const GRTexture* texture = Texture_GetGPUTexture(surface->texture);
    // The screen target must be the back buffer itself, and the surface needs a device texture
    // without msaa; otherwise both callers below answer false.
    if (back == nullptr || GR_GetScreenTarget() != back || texture == nullptr || texture->device == nullptr ||
        texture->device->msaa != nullptr || texture->device->texture == nullptr)
        return nullptr;
    return texture->device->texture;
}
} // namespace

bool Surface_ShareBackBuffer(int id)
{
    CDevTexture* target = ScreenSizedTarget(id);
    if (target == nullptr)
        return false;
    // Drawing still queued has to be issued before the context acts on the target.
    GR_FlushBatch();
    return g_GRDevice.context->ShareBackBuffer(target);
}

bool Surface_CompleteBackBufferCopy(int id)
{
    CDevTexture* target = ScreenSizedTarget(id);
    if (target == nullptr)
        return false;
    GR_FlushBatch();
    return g_GRDevice.context->CompleteSharedCopy(target);
}

bool Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xScale,
                      float yScale, uint32_t colour, float alpha)
{
    CSurface* surface = Surface_FindById(id);
    if (surface == nullptr) {
        // Unlike the other surface draws here, a missing surface is reported as an error and not
        // just answered with false.
        Raise("Trying to use non-existing surface.");
        return false;
    }
    return Texture_DrawPartExt(surface->texture, left, top, width, height, x, y, xScale, yScale, 0, colour, alpha);
}

bool Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angleDegrees, const uint32_t colours[4], float alpha)
{
    CSurface* surface = Surface_FindById(id);
    return surface != nullptr && Texture_DrawGeneral(surface->texture, left, top, width, height, x, y, xScale, yScale,
                                                     angleDegrees * 0.017453292f, colours, alpha);
}

bool Surface_DrawTiled(int id, float x, float y, float xScale, float yScale, bool tileHorizontal, bool tileVertical,
                       float left, float top, float width, float height, uint32_t colour, float alpha)
{
    // The origin is passed as 0, 0, so x and y place a tile's top-left corner; along a tiled axis
    // the area decides which copies are drawn.
    CSurface* surface = Surface_FindById(id);
    return surface != nullptr && Texture_DrawTiled(surface->texture, 0, 0, x, y, xScale, yScale, tileHorizontal,
                                                   tileVertical, left, top, width, height, colour, alpha);
}
