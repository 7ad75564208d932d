/*
 * Keeps the run-time table of sprites: parallel arrays of sprite pointers and name texts plus a
 * map from name to index, filled in one pass from the SPRT chunk or one slot at a time by the add,
 * create and duplicate calls. Lookups by index go through Sprite_FindByIndex, which the callbacks
 * given to the collision code use as well. Sprite_Add appends a slot, loads into it, and then
 * either enters the name in the map or gives the slot back. Sprites point at name texts the table
 * owns, so SetBackLinks runs again after a load or copy. The download and change hooks are plugged
 * in from outside and may be null.
 */
#include "Sprite/Sprite_Main.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Sprite/Sprite_Collision.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"

namespace {

// Both arrays share one index and hold count slots. An empty slot has a null sprite; a name can be
// null as well, after Sprite_Delete or when its copy could not be allocated, so neither may be
// used unchecked.
struct SpriteTable
{
    CSprite** sprites = nullptr;
    char** names = nullptr;
    int32_t count = 0;
};
SpriteTable s_table;
StringHashMap<int32_t> s_names;
constexpr int32_t kNameMapCapacity = 128;
// Lets InstallServices and RemoveServices be called repeatedly: only a change of state reaches
// CollisionSprite_SetService.
bool s_servicesInstalled = false;

// The copy is released with MM_FREE by whoever holds the slot. Callers store a null result as it
// is and leave the name map alone, so such a sprite can be found by index but not by name.
char* CopyText(const char* text)
{
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(MM_ALLOC(length + 1, false));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Changes count only after both arrays have grown, so a failed allocation leaves the old slots and
// the old count in force. If just the names array fails, the sprites array is merely longer than
// count needs.
bool Resize(int32_t count)
{
    if (count > 0) {
        auto** sprites = static_cast<CSprite**>(MM_REALLOC(s_table.sprites, sizeof(CSprite*) * size_t(count)));
        if (sprites == nullptr)
            return false;
        s_table.sprites = sprites;
        auto** names = static_cast<char**>(MM_REALLOC(s_table.names, sizeof(char*) * size_t(count)));
        if (names == nullptr)
            return false;
        s_table.names = names;
    }
    // Fresh slots must be null before count covers them: FreeTable and the lookups take a non-null
    // entry for a real sprite or name.
    for (int32_t i = s_table.count; i < count; ++i) {
        s_table.sprites[i] = nullptr;
        s_table.names[i] = nullptr;
    }
    s_table.count = count;
    return true;
}

// The sprite borrows the table's name text without copying it, so the text has to outlive the
// sprite or the link has to be set again.
void SetBackLinks(int32_t index)
{
    CSprite* sprite = s_table.sprites[index];
    if (sprite == nullptr)
        return;
    sprite->m_index = index;
    sprite->m_name = s_table.names[index];
}

// ---- the service given to the collision code ----

const CollisionSprite* FindCollisionData(int32_t index)
{
    const CSprite* sprite = Sprite_FindByIndex(index);
    return sprite != nullptr ? &sprite->GetCollisionData() : nullptr;
}

// Drops the fraction toward zero: 2.9 gives 2 and -0.5 gives 0. NaN fails both comparisons and a
// value beyond int32_t fails one; these give frame 0, since converting them would be undefined.
int32_t FrameOf(const CollisionMaskPlacement& p)
{
    const double f = std::trunc(double(p.imageIndex));
    return f > -2147483648.0 && f < 2147483648.0 ? int32_t(f) : 0;
}

SpriteRect BoxOf(const CollisionMaskPlacement& p) { return {p.bboxLeft, p.bboxTop, p.bboxRight, p.bboxBottom}; }

bool IsSkeleton(const CollisionMaskPlacement& p)
{
    return p.sprite != nullptr && p.sprite->kind == SpriteKind_Skeleton;
}

// A skeleton on either side takes over the test, and the arguments are swapped when only b is one,
// so that the skeleton comes first. A missing sprite is a miss: a is checked here, while a null
// for b is turned down inside PreciseCollision.
bool MaskHitsMask(const CollisionMaskPlacement& a, const CollisionMaskPlacement& b)
{
    if (IsSkeleton(a))
        return Skeleton_MaskHitsMask(a, b);
    if (IsSkeleton(b))
        return Skeleton_MaskHitsMask(b, a);
    CSprite* spriteA = Sprite_FindByIndex(a.spriteIndex);
    if (spriteA == nullptr)
        return false;
    return spriteA->PreciseCollision(FrameOf(a), BoxOf(a), a.x, a.y, a.xscale, a.yscale, a.angle,
                                     Sprite_FindByIndex(b.spriteIndex), FrameOf(b), BoxOf(b), b.x, b.y, b.xscale,
                                     b.yscale, b.angle);
}

// An index that names no sprite counts as a hit, unlike in MaskHitsMask; the ellipse, line and
// point tests below answer the same way.
bool MaskHitsRectangle(const CollisionMaskPlacement& m, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (IsSkeleton(m))
        return Skeleton_MaskHitsRectangle(m, left, top, right, bottom);
    CSprite* sprite = Sprite_FindByIndex(m.spriteIndex);
    return sprite == nullptr || sprite->CollideRectangle(FrameOf(m), BoxOf(m), m.x, m.y, m.xscale, m.yscale, m.angle,
                                                         {left, top, right, bottom});
}

bool MaskHitsEllipse(const CollisionMaskPlacement& m, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (IsSkeleton(m))
        return Skeleton_MaskHitsEllipse(m, left, top, right, bottom);
    CSprite* sprite = Sprite_FindByIndex(m.spriteIndex);
    return sprite == nullptr || sprite->CollideEllipse(FrameOf(m), BoxOf(m), m.x, m.y, m.xscale, m.yscale, m.angle,
                                                       {left, top, right, bottom});
}

bool MaskHitsLine(const CollisionMaskPlacement& m, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (IsSkeleton(m))
        return Skeleton_MaskHitsLine(m, x1, y1, x2, y2);
    CSprite* sprite = Sprite_FindByIndex(m.spriteIndex);
    return sprite == nullptr ||
           sprite->CollideLine(FrameOf(m), BoxOf(m), m.x, m.y, m.xscale, m.yscale, m.angle, x1, y1, x2, y2);
}

bool MaskHitsPoint(const CollisionMaskPlacement& m, int32_t x, int32_t y)
{
    if (IsSkeleton(m))
        return Skeleton_MaskHitsPoint(m, x, y);
    CSprite* sprite = Sprite_FindByIndex(m.spriteIndex);
    return sprite == nullptr || sprite->CollidePoint(FrameOf(m), BoxOf(m), m.x, m.y, m.xscale, m.yscale, m.angle, x, y);
}

// The order has to follow the members of CollisionSpriteService. The rectangle, ellipse and line
// tests share one signature, so the compiler would accept them swapped. Static storage keeps the
// pointer given to CollisionSprite_SetService valid.
const CollisionSpriteService kSpriteService = {FindCollisionData, MaskHitsMask, MaskHitsRectangle,
                                               MaskHitsEllipse,   MaskHitsLine, MaskHitsPoint};

void InstallServices()
{
    if (s_servicesInstalled)
        return;
    CollisionSprite_SetService(&kSpriteService);
    s_servicesInstalled = true;
}

void RemoveServices()
{
    if (!s_servicesInstalled)
        return;
    CollisionSprite_SetService(nullptr);
    s_servicesInstalled = false;
}

// Returns the module to its empty state. Each sprite is deleted before its name is freed, because
// m_name points at that text.
void FreeTable(bool freeTextures)
{
    Skeleton_FreeRetiredStates();
    for (int32_t i = 0; i < s_table.count; ++i) {
        if (s_table.sprites[i] != nullptr) {
            if (freeTextures)
                s_table.sprites[i]->FreeTextures();
            delete s_table.sprites[i];
        }
        MM_FREE(s_table.names[i]);
    }
    MM_FREE(s_table.sprites);
    MM_FREE(s_table.names);
    // Without this reset a second call, such as Sprite_Init after Sprite_FreeAll, would free the
    // same blocks again.
    s_table = SpriteTable{};
    s_names.Clear();
    RemoveServices();
}

} // namespace

// The -1 keeps a missing sprite apart from an existing one that has 0 frames.
int32_t Sprite_GetFrameCount(int32_t index)
{
    const CSprite* sprite = Sprite_FindByIndex(index);
    return sprite != nullptr ? sprite->m_frameCount : -1;
}

// Sprite_LoadChunk calls this at its start and again on failure, so a refused chunk leaves an
// empty table with a usable name map instead of a partly filled one.
void Sprite_Init()
{
    FreeTable(false);
    s_names.Allocate(kNameMapCapacity);
}

void Sprite_FreeAll() { FreeTable(true); }

bool Sprite_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    Sprite_Init();
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("SPRT", body, length, &count, &table))
        return false;
    if (!Resize(int32_t(count))) {
        Sprite_Init();
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = Bytes_ReadU32(table + 4 * i);
        if (entry == 0)
            continue;
        const char* name = nullptr;
        // Testing entry > imageSize first keeps the unsigned subtraction from wrapping. In an
        // image of 100 bytes, entry 98 leaves 2 bytes and is refused by the second test; entry 120
        // would wrap to a huge remainder without the first.
        if (entry > imageSize || imageSize - entry < 4 ||
            !DataFile_ReadString(image, imageSize, Bytes_ReadU32(image + entry), &name, "sprite name")) {
            g_DebugConsole->Output("Data file is damaged: SPRT entry %u at offset %u lies outside the file\n", i,
                                   entry);
            Sprite_Init();
            return false;
        }
        auto* sprite = new CSprite;
        if (!sprite->LoadFromChunk(image, imageSize, entry, int32_t(i))) {
            delete sprite;
            Sprite_Init();
            return false;
        }
        // From here the table owns the sprite and FreeTable deletes it; before this line a failure
        // has to delete it by hand.
        s_table.sprites[i] = sprite;
        s_table.names[i] = CopyText(name != nullptr ? name : "");
        if (s_table.names[i] != nullptr)
            s_names.Insert(s_table.names[i], int32_t(i));
        SetBackLinks(int32_t(i));
    }
    // Sprite_Init took the services out. A chunk without slots leaves them out until the first
    // sprite made at run time.
    if (s_table.count > 0)
        InstallServices();
    return true;
}

bool Sprite_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("SPRT", {Sprite_LoadChunk, Sprite_Init, Sprite_FreeAll});
}

void Sprite_InitTextures()
{
    for (int32_t i = 0; i < s_table.count; ++i)
        if (s_table.sprites[i] != nullptr) {
            s_table.sprites[i]->CreateTextures();
            s_table.sprites[i]->MakePageEntries();
        }
}

// A negative index, one past the end and an empty slot all give null, so callers need a single
// test.
CSprite* Sprite_FindByIndex(int32_t index)
{
    return index >= 0 && index < s_table.count ? s_table.sprites[index] : nullptr;
}

bool Sprite_Exists(int32_t index) { return Sprite_FindByIndex(index) != nullptr; }

const char* Sprite_GetName(int32_t index)
{
    return Sprite_Exists(index) && s_table.names[index] != nullptr ? s_table.names[index] : "<undefined>";
}

int32_t Sprite_GetCount() { return s_table.count; }

// Differs from Sprite_GetCount by the empty slots: 5 slots with 2 of them deleted give 3.
int32_t Sprite_CountLoaded()
{
    int32_t n = 0;
    for (int32_t i = 0; i < s_table.count; ++i)
        n += s_table.sprites[i] != nullptr ? 1 : 0;
    return n;
}

int32_t Sprite_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t* index = s_names.Find(name);
    return index != nullptr ? *index : -1;
}

int32_t Sprite_CreateEmpty()
{
    if (s_names.Capacity() == 0)
        s_names.Allocate(kNameMapCapacity);
    const int32_t index = s_table.count;
    // INT32_MAX is turned down before index + 1 can overflow.
    if (index == INT32_MAX || !Resize(index + 1))
        return -1;
    char name[256];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    s_table.names[index] = CopyText(name);
    s_table.sprites[index] = new CSprite;
    if (s_table.names[index] != nullptr)
        s_names.Insert(s_table.names[index], index);
    SetBackLinks(index);
    InstallServices();
    return index;
}

namespace {

// The comparison is case-sensitive, so a scheme in capitals is taken for a file name.
bool IsUrl(const char* name) { return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0; }

SpriteDownloadStarter s_download = nullptr;
SpriteChangeHook s_changed = nullptr;

// The whole file from the save area, else the read area (MM_FREE), or null. A URL is never
// taken for a file name (URLs are downloaded, see Sprite_Add).
uint8_t* LoadImageFile(const char* fileName, size_t* size)
{
    if (fileName == nullptr || fileName[0] == '\0')
        return nullptr;
    if (IsUrl(fileName)) {
        g_DebugConsole->Output("Sprite_Add: downloading %s is not available\n", fileName);
        return nullptr;
    }
    uint8_t* bytes = LoadSave_LoadFromSaveArea(fileName, size);
    if (bytes == nullptr)
        bytes = LoadSave_LoadFromProgramDir(fileName, size);
    return bytes;
}

// The name's extension (from its last '.') is `extension`, in any case.
bool HasExtension(const char* fileName, const char* extension)
{
    // Only the last dot counts: "a.zvs.png" has the extension ".png".
    const char* dot = std::strrchr(fileName, '.');
    return dot != nullptr && strcasecmp(dot, extension) == 0;
}

// A name of more than four characters ending in ".json" names a skeleton sprite's files.
bool NamesSkeletonFiles(const char* fileName)
{
    const size_t length = std::strlen(fileName);
    // The length test comes first because a shorter name would put the pointer before the start of
    // the text.
    return length >= 5 && strcasecmp(fileName + length - 5, ".json") == 0;
}

bool LoadInto(CSprite* sprite, const uint8_t* bytes, size_t size, const SpriteLoadArgs& args, std::string* error)
{
    return sprite->LoadFromImageData(bytes, size, args.frames, args.precise, args.removeBackground, args.smooth,
                                     args.originX, args.originY, !args.removeBackground, error);
}

// A JPEG the library refused is a run-time error, raised once nothing is left half made.
void ReportDecodeError(const std::string& error)
{
    if (!error.empty())
        Runtime_ReportErrorText(error.c_str());
}

// Appends a slot holding a new sprite named "__newsprite%d"; the name goes into the map only
// with `named`.
int32_t AppendSlot(bool named)
{
    if (s_names.Capacity() == 0)
        s_names.Allocate(kNameMapCapacity);
    const int32_t index = s_table.count;
    if (index == INT32_MAX || !Resize(index + 1))
        return -1;
    char name[256];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    s_table.names[index] = CopyText(name);
    s_table.sprites[index] = new CSprite;
    // Callers whose load can still fail pass false, because DropLastSlot does not touch the map.
    // They insert the name themselves once the slot is sure to stay.
    if (named && s_table.names[index] != nullptr)
        s_names.Insert(s_table.names[index], index);
    SetBackLinks(index);
    InstallServices();
    return index;
}

// A filled new slot: its back-links, and its name into the name map.
void FinishAdd(int32_t index)
{
    // Set once more after the load, so the index and name are the table's whatever the load did to
    // them.
    SetBackLinks(index);
    if (s_table.names[index] != nullptr)
        s_names.Insert(s_table.names[index], index);
}

// Gives back the last slot (a failed add).
void DropLastSlot()
{
    // Valid only while the failed slot is still the last one. The arrays keep their length, and
    // the next append asks for that same length again.
    const int32_t index = s_table.count - 1;
    delete s_table.sprites[index];
    MM_FREE(s_table.names[index]);
    s_table.sprites[index] = nullptr;
    s_table.names[index] = nullptr;
    s_table.count = index;
}

} // namespace

void Sprite_SetDownloadStarter(SpriteDownloadStarter start) { s_download = start; }

bool Sprite_LoadDownloaded(int32_t index, const uint8_t* bytes, size_t size, const SpriteLoadArgs& args,
                           const char* url)
{
    // The slot can have been emptied by Sprite_Delete while the download ran, so it is checked
    // again on arrival.
    if (index < 0 || index >= s_table.count || s_table.sprites[index] == nullptr)
        return false;
    std::string error;
    // Missing or empty data skips the decoder and ends in the same message as data that does not
    // decode.
    const bool ok = bytes != nullptr && size > 0 && LoadInto(s_table.sprites[index], bytes, size, args, &error);
    if (!ok)
        g_DebugConsole->Output("Failed to decode data in Sprite_Add %s\n", url != nullptr ? url : "");
    SetBackLinks(index);
    Sprite_InvalidateInstanceBoxes(index);
    return ok;
}

// Tries a URL download first, then skeleton files, then a vector or image file. Each route appends
// its own slot and drops it on failure, so a failed call leaves the slot count as it was.
int32_t Sprite_Add(const char* fileName, const SpriteLoadArgs& args)
{
    if (fileName != nullptr && IsUrl(fileName) && s_download != nullptr) {
        // An empty sprite holds the slot until the download's completion fills it.
        const int32_t index = AppendSlot(false);
        if (index < 0)
            return -1;
        if (!s_download(fileName, index, args)) {
            DropLastSlot();
            return -1;
        }
        if (s_table.names[index] != nullptr)
            s_names.Insert(s_table.names[index], index);
        return index;
    }
    if (fileName != nullptr && NamesSkeletonFiles(fileName)) {
        const int32_t index = AppendSlot(false);
        if (index >= 0 && s_table.sprites[index]->LoadSkeletonFiles(fileName)) {
            FinishAdd(index);
            return index;
        }
        if (index >= 0)
            DropLastSlot();
        // Not a skeleton after all: tried as an image below.
    }
    size_t size = 0;
    uint8_t* bytes = LoadImageFile(fileName, &size);
    if (bytes == nullptr)
        return -1;
    const int32_t index = AppendSlot(false);
    if (index >= 0 && HasExtension(fileName, ".zvs")) {
        const bool loaded = s_table.sprites[index]->LoadVectorFile(bytes, size, args.originX, args.originY);
        MM_FREE(bytes);
        if (!loaded) {
            DropLastSlot();
            return -1;
        }
        FinishAdd(index);
        return index;
    }
    std::string error;
    // A ".zvs" file also ends up here when no slot could be appended. The short-circuit then skips
    // the load, the bytes are still freed, and the empty error text reports nothing.
    if (index < 0 || !LoadInto(s_table.sprites[index], bytes, size, args, &error)) {
        if (index >= 0)
            DropLastSlot();
        MM_FREE(bytes);
        ReportDecodeError(error);
        return -1;
    }
    MM_FREE(bytes);
    FinishAdd(index);
    return index;
}

// Nothing is rolled back as in Sprite_Add: a slot that was empty keeps the new sprite it got even
// when the load into it fails.
bool Sprite_Replace(int32_t index, const char* fileName, const SpriteLoadArgs& args)
{
    if (index < 0 || index >= s_table.count)
        return false;
    if (fileName != nullptr && IsUrl(fileName) && s_download != nullptr) {
        if (s_table.sprites[index] == nullptr)
            s_table.sprites[index] = new CSprite;
        SetBackLinks(index);
        s_download(fileName, index, args);
        return false; // the result arrives as event 60
    }
    if (fileName != nullptr && NamesSkeletonFiles(fileName)) {
        if (s_table.sprites[index] == nullptr)
            s_table.sprites[index] = new CSprite;
        SetBackLinks(index);
        if (s_table.sprites[index]->LoadSkeletonFiles(fileName)) {
            FinishAdd(index);
            Sprite_InvalidateInstanceBoxes(index);
            return true;
        }
    }
    size_t size = 0;
    uint8_t* bytes = LoadImageFile(fileName, &size);
    if (bytes == nullptr)
        return false;
    if (s_table.sprites[index] == nullptr)
        s_table.sprites[index] = new CSprite;
    SetBackLinks(index);
    std::string error;
    const bool ok = LoadInto(s_table.sprites[index], bytes, size, args, &error);
    MM_FREE(bytes);
    SetBackLinks(index);
    if (s_table.names[index] != nullptr)
        s_names.Insert(s_table.names[index], index);
    // Runs for a failed decode as well, and before any error is raised.
    Sprite_InvalidateInstanceBoxes(index);
    if (!ok)
        ReportDecodeError(error);
    return ok;
}

int32_t Sprite_Duplicate(int32_t index)
{
    if (!Sprite_Exists(index))
        return -1;
    const int32_t copyIndex = AppendSlot(true);
    if (copyIndex < 0)
        return -1;
    // Read from the table only after AppendSlot, whose reallocation may move the pointer array.
    // The sprites themselves do not move.
    CSprite* copy = s_table.sprites[copyIndex];
    copy->CopyFrom(*s_table.sprites[index]);
    SetBackLinks(copyIndex);
    // Frames without bitmaps mean the pixels live only on the texture pages. If they cannot be
    // read back, the duplicate is still returned.
    if (copy->m_frameBitmaps.empty() && copy->m_frameCount > 0 && copy->RebuildFrameBitmaps()) {
        // Frames of its own: the file's entries stay with the source.
        copy->m_pageEntries.clear();
        copy->m_ownsPageEntries = false;
        copy->FinishBuild();
    }
    SetBackLinks(copyIndex);
    return copyIndex;
}

bool Sprite_Assign(int32_t destination, int32_t source)
{
    if (destination < 0 || destination >= s_table.count || !Sprite_Exists(source))
        return false;
    if (s_table.sprites[destination] == nullptr)
        s_table.sprites[destination] = new CSprite;
    s_table.sprites[destination]->CopyFrom(*s_table.sprites[source]);
    // Gives the destination its own index and name again after the copy.
    SetBackLinks(destination);
    return true;
}

bool Sprite_Delete(int32_t index)
{
    CSprite* sprite = Sprite_FindByIndex(index);
    if (sprite == nullptr)
        return false;
    sprite->Clear();
    delete sprite;
    s_table.sprites[index] = nullptr;
    if (s_table.names[index] != nullptr) {
        // Two slots can carry the same name. The map entry is removed only when it leads to this
        // index, so deleting one sprite does not hide the other from Sprite_FindByName.
        const int32_t* found = s_names.Find(s_table.names[index]);
        if (found != nullptr && *found == index)
            s_names.Remove(s_table.names[index]);
        MM_FREE(s_table.names[index]);
        s_table.names[index] = nullptr;
    }
    return true;
}

void Sprite_SetChangeHook(SpriteChangeHook hook) { s_changed = hook; }

void Sprite_InvalidateInstanceBoxes(int32_t index)
{
    if (s_changed != nullptr)
        s_changed(index);
}
