/*
 * Loads skeletal-animation sprites, keeps one animated pose per instance, and uses that pose for
 * drawing, hit tests and slot picking. Skeleton data and page textures belong to the sprite, while
 * an instance state points into them and holds the tracks, bones and last pose. Pose turns a frame
 * number into elapsed animation time, runs events through the hooks, then refreshes world
 * transforms and bounds, so it must come before the draw or collision code that reads them. Since
 * event scripts can free a state in mid-pose, such states wait on a shared list until no pose is
 * running.
 */
#include "Sprite/Sprite_Skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Sprite/Sprite_Collision.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Code/Code_EventData.h"
#include "Shader/Shader_GPU.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Number.h"
#include "Code/DsContainers.h"

namespace {

// Poses running (an animation event's script may pose another skeleton), and the states freed
// while their own pose ran.
int32_t s_poseDepth = 0;
// The list owns its entries. They are deleted by a later outermost Pose or by
// Skeleton_FreeRetiredStates.
std::vector<CSkeletonInstance*> s_retiredStates;

// Each hook may be null, and the code here tests a hook before calling it. Without a state hook no
// instance has a skeleton state, so drawing falls back to a temporary one.
SkeletonInstanceHooks s_hooks{};

// Event numbers handed to the otherEvent hook. The first is sent once per Pose that has an
// instance and gets past the unchanged check, the second once for each event the tracks pass.
constexpr int32_t kEventAnimationUpdate = 58;
constexpr int32_t kEventAnimationEvent = 59;

// Copied byte by byte because the words of a chunk need not be aligned for a direct 32-bit read.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// Adds or subtracts a running key, byte by byte. The key depends on the position alone, not on the
// data, so a pass with the opposite flag restores the bytes exactly. All sums wrap at 256: a key
// of 3 is followed by 3 * 4 = 12, then by 12 * 13 = 156.
void Skeleton_Unscramble(uint8_t* bytes, size_t length, bool scramble)
{
    // The key starts afresh on each call, so a text must be passed whole from its first byte, and
    // two texts need two calls.
    uint8_t k = kSkeletonScrambleSeed;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = scramble ? uint8_t(bytes[i] + k) : uint8_t(bytes[i] - k);
        k = uint8_t(k * (k + 1));
    }
}

// ---- the sprite's data ----

namespace {
// A number is handed out once per run, whereas the address of freed data can turn up again.
// Instance states keep it beside their pointer as sourceSerial.
uint64_t s_nextSkeletonSerial = 1;
} // namespace

CSkeletonSprite::CSkeletonSprite() : serial(s_nextSkeletonSerial++) {}

// Entries of -1 stand for empty pages and own nothing. Textures of run-time attachments are not in
// this list, as they belong to other sprites' pages.
CSkeletonSprite::~CSkeletonSprite()
{
    for (int texture : pageTextures)
        if (texture >= 0)
            Texture_Free(texture);
}

// Reads the head, unscrambles copies of the two texts, parses them, then makes a texture from each
// page block. Offsets are checked against size before they are read, and complete is set only at
// the very end, so a failed load leaves it untouched.
bool CSkeletonSprite::LoadFromChunk(const uint8_t* body, size_t size, std::string* error)
{
    if (body == nullptr || size < 12)
        return *error = "the skeleton head lies outside the file", false;
    const uint32_t version = ReadU32(body), jsonLength = ReadU32(body + 4), atlasLength = ReadU32(body + 8);
    if (version > 2)
        return *error = "skeleton data version " + std::to_string(version) + " is not read by this runner", false;
    // Versions 0 and 1 have a 24-byte head with the byte length of a single page at offset 12.
    // Version 2 has a 16-byte head with the number of pages there.
    const size_t start = version <= 1 ? 24 : 16;
    if (size < start)
        return *error = "the skeleton head lies outside the file", false;
    // Summed in 64 bits, since two lengths from the file could wrap a 32-bit sum: 0xFFFFFFF0 +
    // 0x20 would come out as 0x10 and pass.
    if (uint64_t(start) + jsonLength + atlasLength > size)
        return *error = "the skeleton's texts run past the end of the file", false;
    // The texts are copied because unscrambling writes in place and the chunk is read-only.
    std::string json(reinterpret_cast<const char*>(body + start), jsonLength);
    std::string atlas(reinterpret_cast<const char*>(body + start + jsonLength), atlasLength);
    Skeleton_Unscramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    Skeleton_Unscramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    if (!SkSkeletonData_Read(json.data(), json.size(), atlas.data(), atlas.size(), &data, error))
        return false;

    // The pages, in atlas order.
    size_t at = start + size_t(jsonLength) + atlasLength;
    // Pointers into the chunk, not copies. Textures are made only after every block has passed its
    // range check, so a bad record cannot leave some pages created and others not.
    std::vector<std::pair<const uint8_t*, uint32_t>> blocks;
    if (version <= 1) {
        const uint32_t bytes = ReadU32(body + 12);
        if (uint64_t(at) + bytes > size)
            return *error = "the skeleton's page runs past the end of the file", false;
        blocks.emplace_back(body + at, bytes);
    } else {
        const uint32_t count = ReadU32(body + 12);
        // A record takes at least 12 bytes, which bounds the count before the loop starts. The
        // subtraction cannot go below zero, because the texts were already found to end within
        // size.
        if (uint64_t(count) * 12 > size - at)
            return *error = "the skeleton's " + std::to_string(count) + " pages run past the end of the file", false;
        for (uint32_t i = 0; i < count; ++i) {
            // Needed again for each record: the check on the count allowed for the record heads
            // only, and the image bytes of earlier pages have moved the position on.
            if (size - at < 12)
                return *error = "a skeleton page record lies outside the file", false;
            const uint32_t bytes = ReadU32(body + at + 8);
            if (uint64_t(bytes) > size - at - 12)
                return *error = "skeleton page " + std::to_string(i) + " runs past the end of the file", false;
            blocks.emplace_back(body + at + 12, bytes);
            at += 12 + size_t(bytes);
        }
    }
    // An empty block still takes a place, as -1, so that block i keeps matching atlas page i.
    for (const auto& [bytes, length] : blocks)
        pageTextures.push_back(length > 0 ? Texture_CreateFromPixels(0, 0, bytes, length) : -1);
    // Atlas pages beyond the last block share that block's texture: with three atlas pages and one
    // block, all three use entry 0.
    for (size_t i = 0; i < data.atlas.pages.size(); ++i)
        data.atlas.pages[i].texture = pageTextures.empty() ? -1 : pageTextures[std::min(i, pageTextures.size() - 1)];
    complete = true;
    return true;
}

namespace {

// A file from the save area, else the read area, as text; false when neither holds it.
bool ReadAreaFile(const std::string& name, std::string* text)
{
    size_t size = 0;
    uint8_t* bytes = LoadSave_LoadFromSaveArea(name.c_str(), &size);
    if (bytes == nullptr)
        bytes = LoadSave_LoadFromProgramDir(name.c_str(), &size);
    if (bytes == nullptr)
        return false;
    // Assigned with an explicit length, as page images come through here too and may hold zero
    // bytes.
    text->assign(reinterpret_cast<const char*>(bytes), size);
    MM_FREE(bytes);
    return true;
}

} // namespace

// Only the folder and base name of the path count: "a/hero.json" and "a/hero.atlas" both load
// a/hero.atlas together with a/hero.json. Both texts must be found, but a missing page image is
// only logged.
bool CSkeletonSprite::LoadFromFiles(const char* path)
{
    const std::string file = path != nullptr ? path : "";
    const size_t slash = file.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const std::string name = file.substr(folder.size());
    // The dot is searched for in the name after the last slash, so a dot in a folder name cuts
    // nothing. With no dot, the whole name is kept.
    const std::string base = name.substr(0, name.rfind('.'));
    std::string atlas, json;
    if (!ReadAreaFile(folder + base + ".atlas", &atlas) || !ReadAreaFile(folder + base + ".json", &json))
        return false;
    SkAtlas pages;
    std::string error;
    // This parse only feeds the log lines. A failure here does not end the load, because the
    // skeleton reader below gets the atlas text itself and decides.
    if (SkAtlas_Read(atlas.data(), atlas.size(), &pages, &error)) {
        if (!pages.regions.empty())
            g_DebugConsole->Output("First region name: %s, x: %d, y: %d\n", pages.regions[0].name.c_str(),
                                   Double_ToInt32Trunc(pages.regions[0].x), Double_ToInt32Trunc(pages.regions[0].y));
        if (!pages.pages.empty())
            g_DebugConsole->Output("First page name: %s, size: %d, %d\n", pages.pages[0].name.c_str(),
                                   pages.pages[0].width, pages.pages[0].height);
    }
    if (!SkSkeletonData_Read(json.data(), json.size(), atlas.data(), atlas.size(), &data, &error)) {
        g_DebugConsole->Output("Error: %s\n", error.c_str());
        // Drops whatever the reader had filled in before it failed.
        data = SkSkeletonData{};
        return false;
    }
    g_DebugConsole->Output("Default skin name: %s\n", data.skins.empty() ? "" : data.skins[0].name.c_str());
    // The pages' images lie in the atlas's folder under the names the atlas gives them.
    for (SkAtlasPage& page : data.atlas.pages) {
        std::string image;
        // A page without an image keeps texture -1, and Skeleton_DrawPose skips the slots that use
        // it. Only real textures go into pageTextures, which here serves for freeing them.
        page.texture = ReadAreaFile(folder + page.name, &image)
                           ? Texture_CreateFromPixels(0, 0, image.data(), uint32_t(image.size()))
                           : -1;
        if (page.texture < 0)
            g_DebugConsole->Output("Skeleton page image %s%s could not be read\n", folder.c_str(), page.name.c_str());
        else
            pageTextures.push_back(page.texture);
    }
    complete = true;
    return true;
}

// The new data is loaded in full before the sprite is cleared, so a failed load leaves the sprite
// as it was. On success the sprite holds the new skeleton data.
bool CSprite::LoadSkeletonFiles(const char* path)
{
    auto* skeleton = new CSkeletonSprite;
    if (!skeleton->LoadFromFiles(path)) {
        delete skeleton;
        return false;
    }
    ClearKeepingName();
    m_skeleton = skeleton;
    m_kind = SpriteKind_Skeleton;
    // There is no list of images to count. The real number of frames follows from the current
    // animation's length, see Skeleton_FrameCount.
    m_frameCount = INT32_MAX;
    return true;
}

void Skeleton_SetInstanceHooks(const SkeletonInstanceHooks& hooks) { s_hooks = hooks; }

// Null when there is no instance, no hook is set or the hook has no state to give. The collision
// code passes -1 as the sprite index, the draw code the sprite's own index.
CSkeletonInstance* Skeleton_ForInstance(CInstance* instance, int32_t spriteIndex)
{
    return instance != nullptr && s_hooks.state != nullptr ? s_hooks.state(instance, spriteIndex) : nullptr;
}

// ---- frames per second ----

float Skeleton_Fps(const CSprite* sprite)
{
    // The result is above zero on every path, with 30 as the last resort. A sprite's own speed
    // counts only with speed type 0. Otherwise the game clock's rate is used, or the room speed
    // when the version 2 flag is off.
    if (g_Version2Runtime) {
        if (sprite != nullptr && sprite->m_playbackSpeedType == 0 && sprite->m_playbackSpeed > 0.0f)
            return sprite->m_playbackSpeed;
        const double fps = g_GameClock.GetFps();
        return fps > 0.0 ? float(fps) : 30.0f;
    }
    const int32_t speed = s_hooks.roomSpeed != nullptr ? s_hooks.roomSpeed() : 0;
    return speed > 0 ? float(speed) : 30.0f;
}

// ---- instance state ----

CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite, int32_t index)
    : source(sprite), sourceSerial(sprite->serial), spriteIndex(index), skeleton(&sprite->data), state(&sprite->data)
{
    // The root bone's set-up scale is kept apart because Pose overwrites that bone's scale each
    // time and needs the original to multiply by.
    if (!sprite->data.bones.empty()) {
        baseScaleX = sprite->data.bones[0].scaleX;
        baseScaleY = sprite->data.bones[0].scaleY;
    }
    if (!sprite->data.animations.empty())
        SetAnimation("");
    skeleton.SetSkin(sprite->data.skins.empty() ? -1 : 0);
}

// True only when the new animation is mixed in from the former one. False means either that the
// name is unknown, and nothing has changed, or that the switch was immediate. An empty name picks
// the first animation.
bool CSkeletonInstance::SetAnimation(const std::string& name)
{
    const int32_t animation = name.empty() ? (source->data.animations.empty() ? -1 : 0)
                                           : source->data.FindAnimation(name);
    if (animation < 0)
        return false;
    const float mix = state.SetAnimation(0, animation, true);
    if (mix > 0.0f)
        return true;
    // After an immediate switch the next Pose measures its time step from frame 0, not from a
    // frame of the former animation.
    lastFrame = 0.0f;
    return false;
}

// Builds an attachment from one frame of an ordinary sprite. It refers to that sprite's texture
// page without owning it, so the texture has to outlive its use; drawing skips the slot once the
// texture is gone.
bool CSkeletonInstance::CreateRegionAttachment(const std::string& name, const CSprite* sprite, int32_t frame,
                                               float xOrigin, float yOrigin, float xScale, float yScale, float rotation,
                                               uint32_t colour, float alpha)
{
    const TPageEntry* entry = sprite != nullptr && !sprite->m_pageEntries.empty() && sprite->m_frameCount > 0
                                  ? sprite->GetPageEntry(frame)
                                  : nullptr;
    if (entry == nullptr || !Texture_Exists(entry->texture)) {
        g_OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                                sprite != nullptr && sprite->m_name != nullptr ? sprite->m_name : "");
        return false;
    }
    // Cropping only earns a warning: the attachment then takes the size of the cropped rectangle,
    // with the crop offset taken off its position below.
    if (entry->width != entry->originalWidth || entry->height != entry->originalHeight)
        g_DebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                               sprite->m_name != nullptr ? sprite->m_name : "");
    const TextureEntry* page = Texture_FindEntry(entry->texture);
    auto a = std::make_shared<SkAttachment>();
    a->name = name;
    a->type = SkAttachment_Region;
    a->texture = entry->texture;
    // Pixels to texture coordinates: on a page 256 wide, x 64 and width 32 give u0 = 0.25 and u1 =
    // 0.375.
    a->u0 = float(entry->x) * page->invTextureWidth;
    a->v0 = float(entry->y) * page->invTextureHeight;
    a->u1 = float(entry->x + entry->width) * page->invTextureWidth;
    a->v1 = float(entry->y + entry->height) * page->invTextureHeight;
    a->width = float(entry->width);
    a->height = float(entry->height);
    a->x = xOrigin - float(entry->xOffset);
    a->y = yOrigin - float(entry->yOffset);
    a->scaleX = xScale;
    a->scaleY = yScale;
    a->rotation = rotation;
    const float opacity = alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f; // NaN as 0
    // The low three bytes come from the colour and the top byte from the opacity, rounded down:
    // 0.5 gives 127.
    a->colour = (colour & 0xFFFFFFu) | uint32_t(opacity * 255.0f) << 24;
    // Slots hold plain pointers to attachments. Behind a shared pointer the object keeps its
    // address when this vector grows, and a copied state keeps it alive as well.
    runtimeAttachments.push_back(std::move(a));
    return true;
}

// The skeleton's own lookup goes first, then every skin in file order, then the run-time
// attachments, which match by name whatever the slot. A run-time attachment is therefore hidden by
// a skin's attachment of the same name in that slot, and of two with one name the older wins.
const SkAttachment* CSkeletonInstance::FindAttachment(int32_t slot, const std::string& name) const
{
    if (const SkAttachment* a = skeleton.FindAttachment(slot, name))
        return a;
    for (const SkSkin& skin : source->data.skins)
        if (const SkAttachment* a = skin.Find(slot, name))
            return a;
    for (const auto& a : runtimeAttachments)
        if (a->name == name)
            return a.get();
    return nullptr;
}

// Length of the track 0 animation in frames: 2 seconds at 30 frames per second give 60. Zero when
// that track has no animation, which makes Pose leave the time alone.
float CSkeletonInstance::AnimationFrames(const CSprite* sprite) const
{
    if (state.tracks.empty() || state.tracks[0].animation < 0)
        return 0.0f;
    return source->data.animations[size_t(state.tracks[0].animation)].duration * Skeleton_Fps(sprite);
}

namespace {

// Puts the event's details into a temporary map, makes it the current event data while the script
// runs, then destroys it. A script must not keep the map's number for later.
void DeliverEvent(CInstance* instance, int32_t track, const SkEvent& e, const SkSkeletonData& data)
{
    const std::string& name = data.events[size_t(e.data)].name;
    const DsMapPair pairs[] = {{"name", 0, name.c_str()},
                               {"track", double(track), nullptr},
                               {"integer", double(e.intValue), nullptr},
                               {"float", double(e.floatValue), nullptr},
                               {"string", 0, e.stringValue.c_str()}};
    const int32_t map = DsMap_CreateFromPairArray(int32_t(sizeof pairs / sizeof pairs[0]), pairs);
    // Saved because deliveries can nest: the script may pose another skeleton whose own event
    // replaces the global.
    const int32_t saved = g_EventData;
    g_EventData = map;
    if (s_hooks.otherEvent != nullptr)
        s_hooks.otherEvent(instance, kEventAnimationEvent);
    DsMutex_Lock();
    DsMap_Destroy(map);
    DsMutex_Unlock();
    // If the saved number equals this map's, it was a stale number that the new map happened to
    // get. Putting it back would name a map that has just been destroyed.
    g_EventData = saved == map ? -1 : saved;
}

} // namespace

// Moves the tracks by the time between the last frame and this one, applies them to the bones,
// places the root, lets the script adjust the result, then computes world transforms and bounds.
// With a null instance no event or hook runs.
void CSkeletonInstance::Pose(float frame, float x, float y, float xScale, float yScale, float angle,
                             CInstance* instance, const CSprite* sprite)
{
    if (s_poseDepth == 0 && !s_retiredStates.empty()) {
        // No pose is running: states freed during earlier poses are no longer in use.
        std::vector<CSkeletonInstance*> retired;
        // Swapped out first, so that the loop can put an entry back on the shared list without
        // changing the vector it walks.
        retired.swap(s_retiredStates);
        // The state being posed may itself be on the list. Deleting it would destroy the object
        // this call runs on, so it waits for a later pass.
        for (CSkeletonInstance* state : retired)
            if (state != this)
                delete state;
            else
                s_retiredStates.push_back(state);
    }
    // Undoes the flag and the depth on every way out, the early return included. It writes to the
    // state at the end, which is why a state in mid-pose must not be deleted.
    struct PosingScope
    {
        bool& flag;
        explicit PosingScope(bool& f) : flag(f)
        {
            flag = true;
            ++s_poseDepth;
        }
        ~PosingScope()
        {
            flag = false;
            --s_poseDepth;
        }
    } scope(posing);
    const float sx = baseScaleX * xScale, sy = baseScaleY * yScale;
    // Exact comparison is intended: any change at all means a new pose, and forced asks for one
    // even when nothing differs.
    const bool unchanged = !forced && frame == lastFrame && x == lastX && y == lastY && sx == lastScaleX &&
                           sy == lastScaleY && angle == lastAngle;
    if (!unchanged) {
        const float m = AnimationFrames(sprite);
        if (m > 0.0f) {
            // Both frames are brought into the animation's length m, so a frame counter that keeps
            // growing simply loops.
            float u = SafeFMod(frame, m), v = SafeFMod(lastFrame, m);
            if (forced || u != v) {
                const int32_t oldDirection = lastDirection;
                // A jump of half the length or more could have gone either way round and is
                // recorded as no direction. With m = 60, going from 10 to 12 gives 1, and from 58
                // to 2 gives 0.
                lastDirection = std::fabs(u - v) >= m / 2.0f ? 0 : u > v ? 1 : -1;
                // The former direction settles a jump over the loop point. Moving forward from 58
                // to 2 with m = 60, u becomes 62 and the step is +4 frames instead of -56. Moving
                // backward from 2 to 58, v becomes 62 and the step is -4.
                if (oldDirection > 0 && u < v)
                    u += m;
                else if (oldDirection < 0 && u > v)
                    v += m;
                // Catches a loop when no forward direction is known yet: a drop of at least m - 1
                // frames counts as passing the end. With m = 60, going from 59.5 to 0.2 aims at
                // 60.2, a step of 0.7 frames.
                const float target = v - u >= m - 1.0f ? u + m : u;
                const float duration = source->data.animations[size_t(state.tracks[0].animation)].duration;
                // Frames to seconds: a step of 4 frames in a 60-frame animation lasting 2 seconds
                // is 4 / 60 * 2, about 0.133 seconds.
                const float delta = (target - v) / m * duration;
                // Tracks move on with or without an instance, but events reach a script only when
                // there is one. The script may free this state, which is then only put on the
                // retired list.
                state.Update(delta, [&](int32_t track, const SkEvent& e) {
                    if (instance != nullptr)
                        DeliverEvent(instance, track, e, source->data);
                });
            }
        }
        // Must come before the root values are set below, since those replace what the animation
        // gave bone 0.
        state.Apply(&skeleton);
        lastFrame = frame;
        lastX = x;
        lastY = y;
        lastScaleX = sx;
        lastScaleY = sy;
        lastAngle = angle;
        skeleton.x = x;
        skeleton.y = y;
        // The sign goes to the skeleton and the size to the root bone: with a base scale of 1 and
        // an xScale of -2, the skeleton gets -1 and bone 0 gets 2.
        skeleton.scaleX = sx < 0.0f ? -1.0f : 1.0f;
        skeleton.scaleY = sy < 0.0f ? -1.0f : 1.0f;
        if (!skeleton.bones.empty()) {
            skeleton.bones[0].scaleX = std::fabs(sx);
            skeleton.bones[0].scaleY = std::fabs(sy);
            skeleton.bones[0].rotation = angle;
        }
        // Cleared before the update event is sent, so a request made by that script stays in force
        // for the next pose.
        forced = false;
    } else if (instance == nullptr) {
        // Nothing moved and no script can interfere, so the earlier transforms and bounds still
        // hold. With an instance the work goes on, because the update event may change bones on an
        // unchanged frame.
        return;
    }
    // Sent after the animation is applied and before the world transforms are computed, so bone
    // values the script sets override the animation and show in this very pose.
    if (instance != nullptr && s_hooks.otherEvent != nullptr)
        s_hooks.otherEvent(instance, kEventAnimationUpdate);
    skeleton.UpdateWorldTransform();
    // Built from the transforms just computed; the two calls cannot change places.
    bounds.Update(skeleton);
    // The instance's box follows the bounding polygons.
    if (instance != nullptr && s_hooks.posed != nullptr)
        s_hooks.posed(instance);
}

// ---- collision ----

namespace {

// True only for a proper crossing, where each segment has its ends on opposite sides of the other.
// An end lying on the other segment gives side 0 and does not count: (0,0)-(4,0) is crossed by
// (2,-1)-(2,3) but not by (2,0)-(2,3).
bool SegmentsCross(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy)
{
    auto side = [](float px, float py, float qx, float qy, float rx, float ry) {
        const float v = (qx - px) * (ry - py) - (qy - py) * (rx - px);
        return v > 0.0f ? 1 : v < 0.0f ? -1 : 0;
    };
    const int d1 = side(cx, cy, dx, dy, ax, ay), d2 = side(cx, cy, dx, dy, bx, by);
    const int d3 = side(ax, ay, bx, by, cx, cy), d4 = side(ax, ay, bx, by, dx, dy);
    return d1 * d2 < 0 && d3 * d4 < 0;
}

// Whether a segment crosses an edge of any polygon.
bool BoundsCrossSegment(const SkBounds& bounds, float x1, float y1, float x2, float y2)
{
    for (const std::vector<float>& p : bounds.polygons) {
        const size_t n = p.size() / 2;
        // Starting j at the last vertex includes the closing edge. For an empty polygon j wraps
        // round, but the loop body never runs.
        for (size_t i = 0, j = n - 1; i < n; j = i++)
            if (SegmentsCross(p[2 * j], p[2 * j + 1], p[2 * i], p[2 * i + 1], x1, y1, x2, y2))
                return true;
    }
    return false;
}

// The polygons are those of the instance's last pose and already lie in its drawn position, so the
// placement's own position, scale and angle are not applied again. Null when there is no state or
// no polygon, which the tests below treat as no hit.
const SkBounds* BoundsOf(const CollisionMaskPlacement& m)
{
    CSkeletonInstance* state = Skeleton_ForInstance(m.instance, -1);
    return state != nullptr && !state->bounds.polygons.empty() ? &state->bounds : nullptr;
}

} // namespace

bool Skeleton_MaskHitsPoint(const CollisionMaskPlacement& m, int32_t x, int32_t y)
{
    const SkBounds* bounds = BoundsOf(m);
    return bounds != nullptr && bounds->ContainsPoint(float(x), float(y));
}

// A rectangle hits when one of its sides or diagonals crosses a polygon's edge: a rectangle
// wholly inside one polygon crosses nothing and does not hit.
bool Skeleton_MaskHitsRectangle(const CollisionMaskPlacement& m, int32_t left, int32_t top, int32_t right,
                                int32_t bottom)
{
    const SkBounds* bounds = BoundsOf(m);
    if (bounds == nullptr)
        return false;
    const float l = float(left), t = float(top), r = float(right), b = float(bottom);
    // Four sides and two diagonals. The diagonals find a polygon lying within the rectangle, clear
    // of its sides, when one of them cuts through it.
    const float segments[6][4] = {{l, t, r, t}, {r, t, r, b}, {r, b, l, b}, {l, b, l, t}, {l, t, r, b}, {r, t, l, b}};
    for (const auto& s : segments)
        if (BoundsCrossSegment(*bounds, s[0], s[1], s[2], s[3]))
            return true;
    return false;
}

// Hits when the ellipse's centre lies in a polygon or a polygon's vertex lies in the ellipse. The
// edges between vertices are not tested.
bool Skeleton_MaskHitsEllipse(const CollisionMaskPlacement& m, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const SkBounds* bounds = BoundsOf(m);
    if (bounds == nullptr)
        return false;
    const float cx = (float(left) + float(right)) * 0.5f, cy = (float(top) + float(bottom)) * 0.5f;
    // At least half a pixel, so an ellipse of no width, such as left = right = 10, does not lead
    // to a division by zero below.
    const float rx = std::max(0.5f, (float(right) - float(left)) * 0.5f);
    const float ry = std::max(0.5f, (float(bottom) - float(top)) * 0.5f);
    if (bounds->ContainsPoint(cx, cy))
        return true;
    for (const std::vector<float>& p : bounds->polygons)
        for (size_t i = 0; i + 1 < p.size(); i += 2) {
            // Scales the ellipse to a unit circle: with centre (10,10) and radii 10 and 5, the
            // vertex (16,13) gives 0.6 and 0.6, and 0.72 is within 1.
            const float dx = (p[i] - cx) / rx, dy = (p[i + 1] - cy) / ry;
            if (dx * dx + dy * dy <= 1.0f)
                return true;
        }
    return false;
}

// Testing one end for containment is enough: a line with just one end inside crosses an edge, and
// one wholly inside has its first end there too.
bool Skeleton_MaskHitsLine(const CollisionMaskPlacement& m, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const SkBounds* bounds = BoundsOf(m);
    return bounds != nullptr && (BoundsCrossSegment(*bounds, float(x1), float(y1), float(x2), float(y2)) ||
                                 bounds->ContainsPoint(float(x1), float(y1)));
}

// The first placement must be the skeleton. Another skeleton is compared edge against edge,
// anything else pixel by pixel.
bool Skeleton_MaskHitsMask(const CollisionMaskPlacement& skeleton, const CollisionMaskPlacement& other)
{
    const SkBounds* bounds = BoundsOf(skeleton);
    if (bounds == nullptr)
        return false;
    if (other.sprite != nullptr && other.sprite->kind == SpriteKind_Skeleton) {
        // Two skeletons: an edge of one crosses an edge of the other.
        const SkBounds* second = BoundsOf(other);
        if (second == nullptr)
            return false;
        for (const std::vector<float>& p : second->polygons) {
            const size_t n = p.size() / 2;
            for (size_t i = 0, j = n - 1; i < n; j = i++)
                if (BoundsCrossSegment(*bounds, p[2 * j], p[2 * j + 1], p[2 * i], p[2 * i + 1]))
                    return true;
        }
        return false;
    }
    // Every pixel of the two boxes' overlap that the other mask covers, tested against the
    // polygons.
    const int32_t left = std::max(skeleton.bboxLeft, other.bboxLeft),
                  right = std::min(skeleton.bboxRight, other.bboxRight);
    const int32_t top = std::max(skeleton.bboxTop, other.bboxTop),
                  bottom = std::min(skeleton.bboxBottom, other.bboxBottom);
    CSprite* sprite = Sprite_FindByIndex(other.spriteIndex);
    // Both ends are inclusive, so the box sides get + 1. An overlap above 4,000,000 pixels counts
    // as no hit: 2000 x 2000 is still tested, 2001 x 2000 is not. The product is 64-bit because
    // two large sides would overflow 32 bits.
    if (left > right || top > bottom || int64_t(right - left + 1) * int64_t(bottom - top + 1) > 4000000)
        return false;
    const double f = std::trunc(double(other.imageIndex));
    // The comparisons also fail for NaN, so an unusable image index becomes frame 0 instead of an
    // undefined conversion.
    const int32_t frame = f > -2147483648.0 && f < 2147483648.0 ? int32_t(f) : 0;
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x) {
            if (!bounds->ContainsPoint(float(x), float(y)))
                continue;
            // Without a sprite to ask, the other mask counts as a solid box, and one overlap pixel
            // within a polygon is a hit.
            if (sprite == nullptr ||
                sprite->CollidePoint(frame, {other.bboxLeft, other.bboxTop, other.bboxRight, other.bboxBottom}, other.x,
                                     other.y, other.xscale, other.yscale, other.angle, x, y))
                return true;
        }
    return false;
}

namespace {

// A bounds edge rounded to a pixel; edges past the integer range (a skeleton's bones may carry
// any coordinate) stop at its ends.
int32_t BoxEdge(float v) { return Double_ToInt32Saturate(std::trunc(v + 0.5f)); }

} // namespace

// Leaves box untouched when it returns false, so the caller has to look at the result first. Edges
// are rounded to pixels: 10.4 gives 10 and 10.6 gives 11.
bool Skeleton_BoundsBox(const CSkeletonInstance& state, int32_t box[4])
{
    if (state.bounds.polygons.empty())
        return false;
    box[0] = BoxEdge(state.bounds.minX);
    box[1] = BoxEdge(state.bounds.minY);
    box[2] = BoxEdge(state.bounds.maxX);
    box[3] = BoxEdge(state.bounds.maxY);
    return true;
}

// Accepts null. After the call the holder must drop its pointer, whether the state was deleted at
// once or put aside.
void Skeleton_FreeInstanceState(void* state)
{
    auto* skeleton = static_cast<CSkeletonInstance*>(state);
    if (skeleton == nullptr)
        return;
    if (skeleton->posing) {
        // Its pose is still running (an animation event changed the sprite): the caller of that
        // pose goes on using it, so it goes once no pose is running.
        skeleton->retired = true;
        s_retiredStates.push_back(skeleton);
        return;
    }
    delete skeleton;
}

// Does not look at the pose depth, so it may be called only when no pose is running.
void Skeleton_FreeRetiredStates()
{
    for (CSkeletonInstance* state : s_retiredStates)
        delete state;
    s_retiredStates.clear();
}

int32_t Skeleton_FrameCount(const CSkeletonInstance& state, const CSprite* sprite)
{
    const float frames = state.AnimationFrames(sprite);
    // 2147483520 is the largest float below 2^31, so the conversion stays in range. NaN fails both
    // comparisons and gives 0. A length of 59.7 frames counts as 60.
    return frames > 0.0f && frames < 2147483520.0f ? int32_t(std::trunc(frames + 0.5f)) : 0;
}

// Keeps the remembered frame on the same moment when the frame scale changes: if the animation's
// length goes from 60 to 120 frames, a factor of 2 moves frame 15 to 30. The next Pose then sees
// no jump, provided its frame argument is scaled too.
void Skeleton_ScaleInstanceFrame(void* state, float factor)
{
    if (state != nullptr)
        static_cast<CSkeletonInstance*>(state)->lastFrame *= factor;
}

// The source must not be null, and the caller owns the copy. Skeleton data stays shared with the
// source, so the sprite has to outlive both.
void* Skeleton_CopyInstanceState(const void* state)
{
    // Everything the source holds (tracks and their times, mixes, skin, slot attachments and
    // colours, bone values set by scripts, run-time attachments, the last pose); the copy's
    // next frame change starts a new direction.
    auto* copy = new CSkeletonInstance(*static_cast<const CSkeletonInstance*>(state));
    copy->lastDirection = 0;
    copy->forced = false;
    // The source may be copied from a script in the middle of its pose. A copied flag would make a
    // later free put the copy aside although no pose of it is running.
    copy->posing = false;
    return copy;
}

// ---- drawing ----

namespace {

// Written straight into the vertex buffer, so the order and size of the fields must match the
// 24-byte stride asked for in Skeleton_DrawPose.
struct SkVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(SkVertex) == 24, "the 24-byte vertex layout");

// Scratch buffers kept between calls to save allocations. Their contents last only until the next
// slot is handled, and the clipper is likewise shared by all skeletons drawn.
std::vector<float> s_world, s_clippedVertices, s_clippedUvs;
std::vector<uint16_t> s_clippedTriangles;
SkClipper s_clipper;

// The tint-black uniform of the user shader: looked up again when the shader changes, set again
// (after a flush) when its value changes.
struct TintBlackUniform
{
    int32_t shader = -2;
    int32_t handle = -1;
    bool set = false;
    float values[4] = {};
};
TintBlackUniform s_tintBlack;

void UpdateTintBlack(uint32_t dark, float r, float g, float b, float a)
{
    if (s_tintBlack.handle < 0)
        return;
    const float values[4] = {float(dark & 0xFF) / 255.0f * r, float((dark >> 8) & 0xFF) / 255.0f * g,
                             float((dark >> 16) & 0xFF) / 255.0f * b, a};
    // An unchanged value is skipped, because setting it costs a flush and would break up the batch
    // at every slot.
    if (s_tintBlack.set && std::equal(values, values + 4, s_tintBlack.values))
        return;
    // Vertices already queued belong to the former value and must be drawn before it changes. The
    // pending shader is then applied, so that the uniform goes to the shader it was looked up in.
    GR_FlushBatch();
    Shader_ApplyPendingIfAny();
    const double numbers[4] = {values[0], values[1], values[2], values[3]};
    Shader_SetUniformFloats(s_tintBlack.handle, 4, numbers);
    std::copy(values, values + 4, s_tintBlack.values);
    s_tintBlack.set = true;
}

} // namespace

// When off, all slots are drawn with the blend state the caller has set, whatever mode the data
// gives them.
bool g_SkeletonBlendModes = false;

// Draws the slots in draw order as plain triangle lists, and expects world transforms that are up
// to date. Each slot's colour is multiplied by its attachment's and by the draw colour.
void Skeleton_DrawPose(const CSkeletonSprite& sprite, const SkSkeleton& skeleton, uint32_t colour, float alpha)
{
    // With blend modes each slot sets both colour and alpha factors; the caller's come back after.
    static constexpr int32_t kFactors[4][2] = {{5, 6}, {5, 2}, {9, 6}, {2, 4}}; // normal, additive, multiply, screen
    const int32_t savedBlend[4] = {
        g_GPUState.GetRenderState(eGPURS_SrcBlend), g_GPUState.GetRenderState(eGPURS_DestBlend),
        g_GPUState.GetRenderState(eGPURS_SrcBlendAlpha), g_GPUState.GetRenderState(eGPURS_DestBlendAlpha)};
    const float r = float(colour & 0xFF) / 255.0f, g = float((colour >> 8) & 0xFF) / 255.0f,
                b = float((colour >> 16) & 0xFF) / 255.0f;
    const float a = alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f; // NaN as 0
    const float z = GR_GetDrawDepth();
    const int32_t shader = Shader_GetRequested();
    // A handle is good for one shader only. On a change the cached value is forgotten as well,
    // since the new shader has not been given it.
    if (shader != s_tintBlack.shader) {
        s_tintBlack.shader = shader;
        s_tintBlack.handle = shader >= 0 ? Shader_GetUniformHandle(shader, "kz_SpineTintBlackColour") : -1;
        s_tintBlack.set = false;
    }
    // Two triangles sharing corners 0 and 2. The order of the corners has to agree with the
    // texture coordinates in kQuadUvs.
    static constexpr uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
    static constexpr float kQuadUvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (size_t place = 0; place < skeleton.drawOrder.size(); ++place) {
        const size_t i = size_t(skeleton.drawOrder[place]);
        const SkAttachment* at = skeleton.slots[i].attachment;
        if (at != nullptr && at->type == SkAttachment_Clipping) {
            skeleton.ComputeWorldVertices(int32_t(i), &s_world);
            // A clipping attachment draws nothing itself; it limits the slots that follow, up to
            // its end slot.
            s_clipper.Start(s_world.data(), s_world.size() / 2, at->endSlot);
        }
        const bool drawn = at != nullptr && (at->type == SkAttachment_Region || at->type == SkAttachment_Mesh) &&
                           (at->region >= 0 || at->texture >= 0);
        if (!drawn) {
            // Called on every path through the loop, for skipped slots too: the end slot of a clip
            // may be empty or lack a texture, and the clip must stop there all the same.
            s_clipper.EndAfter(int32_t(i));
            continue;
        }
        // Texture coordinates: the atlas region's, or a run-time attachment's own rectangle.
        float ru = at->u0, rv = at->v0, rw = at->u1 - at->u0, rh = at->v1 - at->v0;
        int textureId = at->texture;
        if (at->region >= 0) {
            const SkAtlasRegion& region = sprite.data.atlas.regions[size_t(at->region)];
            const SkAtlasPage& page = sprite.data.atlas.pages[size_t(region.page)];
            // A page of unknown size would mean dividing by zero, so its slots are skipped like
            // those without a texture.
            textureId = page.width > 0 && page.height > 0 ? page.texture : -1;
            if (textureId >= 0) {
                // Mesh and quad coordinates run from 0 to 1 within the region. For a region at x
                // 128, 64 wide, on a page 512 wide, ru is 0.25 and rw is 0.125, so u = 0.5 lands
                // at 0.3125.
                ru = region.x / float(page.width);
                rv = region.y / float(page.height);
                rw = region.width / float(page.width);
                rh = region.height / float(page.height);
            }
        }
        if (textureId < 0 || !Texture_Exists(textureId)) {
            s_clipper.EndAfter(int32_t(i));
            continue;
        }
        GRTexture* texture = Texture_GetGPUTexture(textureId);
        if (g_SkeletonBlendModes) {
            // Clamped, because the blend number is used as a table index and comes from the loaded
            // data.
            const int32_t* f = kFactors[std::clamp(skeleton.data->slots[i].blend, 0, 3)];
            g_GPUState.SetRenderState(eGPURS_SrcBlend, f[0]);
            g_GPUState.SetRenderState(eGPURS_DestBlend, f[1]);
            g_GPUState.SetRenderState(eGPURS_SrcBlendAlpha, f[0]);
            g_GPUState.SetRenderState(eGPURS_DestBlendAlpha, f[1]);
        }
        // Has to come before this slot's vertices are allocated, as it may flush what is queued.
        UpdateTintBlack(skeleton.slots[i].dark, r, g, b, a);
        skeleton.ComputeWorldVertices(int32_t(i), &s_world);
        const uint32_t slot = skeleton.slots[i].colour, own = at->colour;
        auto channel = [&](int shift, float scale) {
            // Two bytes multiplied and brought back to 0..255, then scaled: 128 and 255 with a
            // scale of 0.5 give 64. The result never exceeds 255, so a channel cannot spill into
            // its neighbour when shifted.
            const float c = float((slot >> shift) & 0xFF) * float((own >> shift) & 0xFF) / 255.0f;
            const float v = c * scale;
            return v > 0.0f ? uint32_t(std::min(v, 255.0f)) : 0u;
        };
        const uint32_t c = channel(0, r) | channel(8, g) << 8 | channel(16, b) << 16 | channel(24, a) << 24;
        const bool region = at->type == SkAttachment_Region;
        const float* positions = s_world.data();
        const float* uvs = region ? kQuadUvs : at->uvs.data();
        const uint16_t* triangles = region ? kQuad : at->triangles.data();
        size_t count = region ? 6 : at->triangles.size();
        // Clipping cuts triangles and can yield more, fewer or none, so all three lists and the
        // count are replaced together.
        if (s_clipper.Active()) {
            s_clipper.ClipTriangles(positions, uvs, triangles, count, &s_clippedVertices, &s_clippedUvs,
                                    &s_clippedTriangles);
            positions = s_clippedVertices.data();
            uvs = s_clippedUvs.data();
            triangles = s_clippedTriangles.data();
            count = s_clippedTriangles.size();
        }
        // One vertex per index, as the list is drawn without an index buffer. Nothing is asked for
        // when clipping left no triangles, and a null result skips the copy.
        auto* v = count > 0 ? static_cast<SkVertex*>(GR_AllocVerts(pr_trianglelist, texture, 24, uint32_t(count)))
                            : nullptr;
        for (size_t k = 0; v != nullptr && k < count; ++k) {
            const size_t index = triangles[k];
            v[k] = SkVertex{ru + uvs[2 * index] * rw, rv + uvs[2 * index + 1] * rh, c,
                            positions[2 * index],     positions[2 * index + 1],     z};
        }
        s_clipper.EndAfter(int32_t(i));
    }
    // The clipper outlives this call. This ends a clip whose end slot did not come up in the draw
    // order, so that it does not carry over into the next skeleton.
    s_clipper.EndAfter(-1);
    if (g_SkeletonBlendModes) {
        g_GPUState.SetRenderState(eGPURS_SrcBlend, savedBlend[0]);
        g_GPUState.SetRenderState(eGPURS_DestBlend, savedBlend[1]);
        g_GPUState.SetRenderState(eGPURS_SrcBlendAlpha, savedBlend[2]);
        g_GPUState.SetRenderState(eGPURS_DestBlendAlpha, savedBlend[3]);
    }
}

void Skeleton_DrawBounds(const SkBounds& bounds, uint32_t colour)
{
    for (const std::vector<float>& p : bounds.polygons) {
        const size_t n = p.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++)
            Draw_LineColour(p[2 * j], p[2 * j + 1], p[2 * i], p[2 * i + 1], colour, colour);
    }
}

namespace {

// Strictly inside a convex polygon whose vertices run in either direction.
bool InsideConvex(const float* points, size_t count, float x, float y)
{
    // The point must lie on the same side of every edge, and the first edge decides which side
    // that is. A point on an edge's line gives 0 and counts as outside. In the square (0,0),
    // (4,0), (4,4), (0,4), the point (1,1) gets one sign throughout, while (5,1) changes sign at
    // the second edge.
    int sign = 0;
    for (size_t i = 0, j = count - 1; i < count; j = i++) {
        const float cross = (points[2 * i] - points[2 * j]) * (y - points[2 * j + 1]) -
                            (points[2 * i + 1] - points[2 * j + 1]) * (x - points[2 * j]);
        const int s = cross > 0.0f ? 1 : cross < 0.0f ? -1 : 0;
        if (s == 0 || (sign != 0 && s != sign))
            return false;
        sign = s;
    }
    return count >= 3;
}

} // namespace

// Walks the draw order backwards, so the slot drawn on top comes first in the result. Reads the
// transforms of the last pose and does not refresh them. Clipping is not taken into account.
std::vector<std::string> Skeleton_FindSlotsAt(const SkSkeleton& skeleton, float x, float y)
{
    std::vector<std::string> hits;
    std::vector<float> world;
    for (size_t place = skeleton.drawOrder.size(); place-- > 0;) {
        const size_t k = size_t(skeleton.drawOrder[place]);
        const SkAttachment* a = skeleton.slots[k].attachment;
        if (a == nullptr)
            continue;
        skeleton.ComputeWorldVertices(int32_t(k), &world);
        bool hit = false;
        if (a->type == SkAttachment_Mesh) {
            // Stops at the first triangle hit, so a slot is named once, and leaves out an
            // incomplete triple at the end.
            for (size_t t = 0; !hit && t + 2 < a->triangles.size(); t += 3) {
                const float tri[6] = {
                    world[2 * size_t(a->triangles[t])],     world[2 * size_t(a->triangles[t]) + 1],
                    world[2 * size_t(a->triangles[t + 1])], world[2 * size_t(a->triangles[t + 1]) + 1],
                    world[2 * size_t(a->triangles[t + 2])], world[2 * size_t(a->triangles[t + 2]) + 1]};
                hit = InsideConvex(tri, 3, x, y);
            }
        } else if (a->type == SkAttachment_Region) {
            hit = InsideConvex(world.data(), 4, x, y);
        } else if (a->type == SkAttachment_BoundingBox) {
            // A bounding polygon need not be convex, so it goes through the general polygon test
            // and not through InsideConvex.
            SkBounds one;
            one.polygons = {world};
            hit = one.ContainsPoint(x, y);
        }
        if (hit)
            hits.push_back(skeleton.data->slots[k].name);
    }
    return hits;
}

void CSprite::DrawSkeleton(float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                           float alpha)
{
    if (m_skeleton == nullptr || !m_skeleton->complete)
        return;
    // The state belongs to the instance being drawn now, so the same sprite can show a different
    // pose for each instance.
    CInstance* instance = g_CurrentDrawInstance;
    if (CSkeletonInstance* state = Skeleton_ForInstance(instance, m_index)) {
        state->Pose(frame, x, y, xScale, yScale, angle, instance, this);
        // The pose may have run a script that gave up this state. It is still valid here, because
        // retired states are not deleted as their own pose ends but at a later one.
        Skeleton_DrawPose(*m_skeleton, state->skeleton, colour, alpha);
        if (state->drawCollision)
            Skeleton_DrawBounds(state->bounds, Draw_GetColour());
        return;
    }
    // Without an instance state the sprite is drawn from a throwaway one, with the first animation
    // and the first skin. The null instance keeps its pose from sending events.
    CSkeletonInstance temporary(m_skeleton, m_index);
    temporary.Pose(frame, x, y, xScale, yScale, angle, nullptr, this);
    Skeleton_DrawPose(*m_skeleton, temporary.skeleton, colour, alpha);
}
