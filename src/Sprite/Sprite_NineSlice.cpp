// Nine-slice drawing and the NineSlice struct's script accessors.

#include "Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Sprite/Sprite_Class.h"

namespace {

// Draws a sprite's frame as a three-by-three grid whose borders keep their pixel size while the
// middle fills the drawn size, and exposes the settings behind it to scripts. Draw takes two
// paths: with all modes on stretch it emits 54 vertices directly, otherwise DrawTiled keeps a list
// of unplaced triangles that BuildTiles refills when size, frame, sprite or settings change and
// DrawTiles places on screen. Both paths share FindFrameSource for the texture, MakeAxis for the
// grid lines and Placement for origin and rotation. A sprite starts with a raw settings block,
// turned into a garbage-collected struct on first access; a rooted proxy then keeps that struct
// alive for the sprite.
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;

// Field order and size are the layout handed to GR_AllocVerts, whose calls below pass the stride
// as a literal 24; a changed field means changing those calls too.
struct NineSliceVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(NineSliceVertex) == 24, "the 24-byte vertex layout");

// Where a frame's pixels lie: the trimmed size and crop offset in frame pixels, the position on
// the texture and the texture itself.
struct FrameSource
{
    float trimmedWidth, trimmedHeight;
    float cropX, cropY;
    float pageX, pageY;
    TextureEntry* texture;

    // Maps a coordinate of the untrimmed frame to a texture coordinate. With cropX 4 and pageX
    // 100, frame pixel 4 is the first stored one and lands on texel 100. A coordinate inside the
    // cropped margin would land on texels outside this frame's area, so callers cut to the trim
    // first.
    float U(float s) const { return (s - cropX + pageX) * texture->invTextureWidth; }
    float V(float t) const { return (t - cropY + pageY) * texture->invTextureHeight; }
};

// Resolves a frame to its pixels and texture. On false `out` may be partly filled and must not be
// used. The null, kind and frame count checks come first because wrapping needs a positive count
// and callers read the sprite's size right after success.
bool FindFrameSource(const CSprite* sprite, int32_t frame, FrameSource* out)
{
    if (sprite == nullptr || sprite->m_kind != SpriteKind_Bitmap || sprite->m_frameCount <= 0)
        return false;
    frame = Sprite_WrapFrame(frame, sprite->m_frameCount);
    int id;
    // Page entries win over separate frame textures. An entry can be trimmed and sit anywhere on a
    // shared texture.
    if (!sprite->m_pageEntries.empty()) {
        const TPageEntry* entry = sprite->GetPageEntry(frame);
        if (entry == nullptr)
            return false;
        out->trimmedWidth = float(entry->targetWidth);
        out->trimmedHeight = float(entry->targetHeight);
        out->cropX = float(entry->xOffset);
        out->cropY = float(entry->yOffset);
        out->pageX = float(entry->x);
        out->pageY = float(entry->y);
        id = entry->texture;
    } else {
        if (sprite->m_frameTextures.empty())
            return false;
        // A frame with its own texture has no trim or page offset, so the crop and page fields are
        // zero and the trimmed size is the sprite's full size.
        out->trimmedWidth = float(sprite->m_width);
        out->trimmedHeight = float(sprite->m_height);
        out->cropX = out->cropY = out->pageX = out->pageY = 0.0f;
        // Wrapped a second time against the texture list's own length, which need not equal
        // m_frameCount.
        id = sprite->m_frameTextures[size_t(Sprite_WrapFrame(frame, int32_t(sprite->m_frameTextures.size())))];
    }
    if (!Texture_Exists(id))
        return false;
    out->texture = Texture_FindEntry(id);
    return out->texture != nullptr && out->texture->texture != nullptr;
}

// The grid of one axis: source lines (frame pixels) and destination lines (drawn pixels, before
// mirroring) of the three spans, for a drawn size that is already positive.
struct AxisGrid
{
    // Line i bounds the spans i - 1 and i, so span i runs from line i to line i + 1 in both
    // arrays.
    float source[4];
    float dest[4];
};

// `size` the sprite's size on the axis, `first`/`last` the borders, `drawn` the drawn size.
// A middle span of no source pixels keeps the far border at the far edge (its one line of
// texels fills the gap) instead of dividing by its width.
AxisGrid MakeAxis(float size, float first, float last, float drawn, bool clipToTrim, float crop, float trimmed)
{
    AxisGrid g;
    const float middle = size - first - last;
    float firstSpan = first, lastSpan = last;
    bool squeezed = false;
    // Too small a drawn size eats the far border first, then the near one. With size 30, borders
    // 10 and 10 and drawn 15, the far span becomes 5 and the middle collapses: source 0, 10, 20,
    // 25 and destination 0, 10, 10, 15. Drawn at 6, the near span is 6 and the far one 0.
    if (first > drawn) {
        firstSpan = drawn;
        lastSpan = 0.0f;
        squeezed = true;
    } else if (drawn < first + last) {
        lastSpan = drawn - first;
        squeezed = true;
    }
    g.source[0] = 0.0f;
    g.source[1] = firstSpan;
    g.source[2] = firstSpan + middle;
    g.source[3] = g.source[2] + lastSpan;
    if (clipToTrim)
        for (float& s : g.source) {
            if (crop > 0.0f && s < crop)
                s = crop;
            if (crop + trimmed < size && s > crop + trimmed)
                s = crop + trimmed;
        }
    // Taken after the trim cut, while the scale further down uses the uncut `middle`; a cut middle
    // therefore keeps its scale instead of spreading over the whole gap.
    const float sourceMiddle = g.source[2] - g.source[1];
    // Starts at the first source line rather than at 0, so a cropped margin stays empty in the
    // drawing. Size 30 with borders of 10, drawn at 50 without trim, gives 0, 10, 10 + 10 * (30 /
    // 10) = 40, then 50.
    g.dest[0] = g.source[0];
    g.dest[1] = g.source[1];
    if (squeezed)
        g.dest[2] = g.dest[1];
    else if (middle > 0.0f)
        g.dest[2] = g.dest[1] + sourceMiddle * ((drawn - first - last) / middle);
    else
        g.dest[2] = g.dest[1] + (drawn - first - last);
    // The far border is drawn one to one, its width taken from the source lines, so any trim cut
    // shows here too.
    g.dest[3] = g.dest[2] + (g.source[3] - g.source[2]);
    return g;
}

// Turns grid positions into screen positions: subtracts the origin, rotates about it, then moves
// to the draw position. The origin must already carry the drawn scale and the mirroring sign.
struct Placement
{
    float x, y, ox, oy, c, s;
    bool rotated;

    Placement(float px, float py, float originX, float originY, float angle)
        : x(px), y(py), ox(originX), oy(originY), c(1.0f), s(0.0f), rotated(angle != 0.0f)
    {
        // An angle of exactly 0 skips the trigonometry here and the multiplications in Apply.
        if (rotated) {
            c = std::cos(angle * kDegreesToRadians);
            s = std::sin(angle * kDegreesToRadians);
        }
    }
    // Counter-clockwise on screen, as every sprite quad.
    void Apply(float px, float py, float* outX, float* outY) const
    {
        // The origin goes before the rotation, so the origin point itself lands on x, y at every
        // angle. At 90 degrees a point one pixel right of the origin ends one pixel above it, as y
        // grows downwards.
        px -= ox;
        py -= oy;
        if (!rotated) {
            *outX = px + x;
            *outY = py + y;
            return;
        }
        *outX = x + px * c + py * s;
        *outY = y - px * s + py * c;
    }
};

// Keeps the low 24 colour bits and replaces the top byte with the alpha; whatever the caller had
// in that byte is dropped.
uint32_t VertexColour(uint32_t colour, float alpha)
{
    return (colour & 0xFFFFFFu) | GR_AlphaByteTruncated(alpha) << 24;
}

// The cell mode of grid cell (row, column).
int32_t CellMode(const CNineSliceData& data, int row, int column)
{
    // The order of tileModes is left, top, right, bottom, centre. The four corners have no mode of
    // their own and fall through to stretch.
    if (row == 1 && column == 1)
        return data.tileModes[4];
    if (row == 1)
        return column == 0 ? data.tileModes[0] : data.tileModes[2];
    if (column == 1)
        return row == 0 ? data.tileModes[1] : data.tileModes[3];
    return NineSlice_Stretch;
}

// Cuts the source span of one axis of a quad to lo..hi, moving the destination in proportion
// (the source may run backwards for mirrored tiles). False when nothing is left.
bool ClipAxis(float* d0, float* d1, float* s0, float* s1, float lo, float hi)
{
    // An empty source span would divide by zero in the scale below.
    if (*s0 == *s1 || *d0 == *d1)
        return false;
    // A span wholly outside lo..hi clamps to the same end twice and is reported as empty.
    // Destination 0..20 over source 0..10 cut to 2..8 becomes 4..16; with the source running 10..0
    // the scale is -2 and the result is again 4..16.
    const float n0 = std::clamp(*s0, lo, hi), n1 = std::clamp(*s1, lo, hi);
    if (n0 == n1)
        return false;
    const float k = (*d1 - *d0) / (*s1 - *s0);
    // Saved because both new ends are measured from the old start, which the next assignment
    // overwrites. The source ends are updated last for the same reason.
    const float start = *d0;
    *d0 = start + (n0 - *s0) * k;
    *d1 = start + (n1 - *s0) * k;
    *s0 = n0;
    *s1 = n1;
    return *d1 != *d0;
}

} // namespace

// ---- the struct ----

namespace {

// One prototype is shared by all NineSlice structs. The collector may free it, so the index of its
// slot is kept beside it and the constructor compares the two before using the pointer.
ZVObjectBase* s_nineSlicePrototype = nullptr;
int32_t s_nineSlicePrototypeIndex = -1;

// Null when the script object is not a NineSlice; the accessors then return `result` untouched.
// The kind check is what makes the downcast valid.
CNineSliceData* SelfData(CInstance* self)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr || object->m_kindIndex != OBJECT_KIND_NINESLICE)
        return nullptr;
    return static_cast<CNineSliceData*>(object);
}

// Yields kNoArrayIndex when the argument is absent or null, which the accessors read as access to
// the whole property.
int32_t ArgIndex(int32_t argc, RValue** args, int position)
{
    if (argc <= position || args == nullptr || args[position] == nullptr)
        return kNoArrayIndex;
    return RValue_ToInt32(args[position]);
}

// A scalar property read or written with an index is an error.
bool RefuseIndex(int32_t index)
{
    if (index == kNoArrayIndex)
        return false;
    Runtime_ReportErrorText("trying to index a property which is not an array");
    return true;
}

// Reports indices outside 0..4 and returns true so that the caller stops before touching
// tileModes.
bool RefuseModeIndex(int32_t index)
{
    if (index >= 0 && index < 5)
        return false;
    Runtime_ReportError("trying to access index %d from an array with %d elements", index, 5);
    return true;
}

// The border is a template argument, so the four borders share this body while each gets its own
// function pointer for kAccessors.
template <int32_t CNineSliceData::*Field>
RValue* GetBorder(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CNineSliceData* data = SelfData(self);
    if (data == nullptr || RefuseIndex(ArgIndex(argc, args, 0)))
        return result;
    // Releases what `result` held before it is overwritten; the early returns above leave it as it
    // was.
    RValue_Free(result);
    *result = RValue_MakeReal(double(data->*Field));
    return result;
}

template <int32_t CNineSliceData::*Field>
RValue* SetBorder(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CNineSliceData* data = SelfData(self);
    // A setter gets the new value in args[0] and the optional index in args[1]. Passing argc + 1
    // lets ArgIndex look at args[1] when argc is 1.
    if (data == nullptr || args == nullptr || RefuseIndex(ArgIndex(argc + 1, args, 1)))
        return result;
    data->*Field = RValue_ToInt32(args[0]);
    // The borders are built into the cached triangles, so without this the tiled path would go on
    // drawing the old layout.
    data->MarkDirty();
    return result;
}

RValue* GetEnabled(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CNineSliceData* data = SelfData(self);
    if (data == nullptr || RefuseIndex(ArgIndex(argc, args, 0)))
        return result;
    RValue_Free(result);
    *result = RValue_MakeReal(data->enabled ? 1.0 : 0.0);
    return result;
}

RValue* SetEnabled(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CNineSliceData* data = SelfData(self);
    if (data == nullptr || args == nullptr || RefuseIndex(ArgIndex(argc + 1, args, 1)))
        return result;
    // No MarkDirty here: the switch does not enter the cached geometry.
    data->enabled = RValue_ToBool(args[0]);
    return result;
}

RValue* GetTileMode(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CNineSliceData* data = SelfData(self);
    if (data == nullptr)
        return result;
    const int32_t index = ArgIndex(argc, args, 0);
    // With an index one mode is returned, without one all five as an array.
    if (index != kNoArrayIndex) {
        if (RefuseModeIndex(index))
            return result;
        RValue_Free(result);
        *result = RValue_MakeReal(double(data->tileModes[index]));
        return result;
    }
    // The array is filled from copied numbers, so changing it in a script does not alter the
    // struct; the script has to assign it back.
    double modes[5];
    for (int32_t i = 0; i < 5; ++i)
        modes[i] = double(data->tileModes[i]);
    Array_SetRealResult(result, 5, [&](int32_t i) { return modes[i]; });
    return result;
}

RValue* SetTileMode(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CNineSliceData* data = SelfData(self);
    if (data == nullptr || args == nullptr)
        return result;
    const RValue* value = args[0];
    const int32_t index = ArgIndex(argc + 1, args, 1);
    if (index != kNoArrayIndex) {
        if (RefuseModeIndex(index))
            return result;
        data->tileModes[index] = RValue_ToInt32(value);
        data->MarkDirty();
        return result;
    }
    // Without an index only an array is accepted; other values are ignored without an error.
    if (value->Kind() != VALUE_ARRAY || value->arr == nullptr)
        return result;
    const RefDynamicArrayOfRValue* array = value->arr;
    if (array->length > 0 && array->elements == nullptr) {
        Runtime_ReportErrorText("Invalid array passed to tilemode property");
        return result;
    }
    // Both array checks run before the first write, so a refused array leaves the modes unchanged.
    // Elements past the fifth are ignored.
    if (array->length < 5) {
        Runtime_ReportError("Array passed to tilemode property is too small - should have %d elements", 5);
        return result;
    }
    for (int32_t i = 0; i < 5; ++i) {
        int32_t mode = RValue_ToInt32(&array->elements[i]);
        // A mode out of range is replaced and logged rather than refused, so the remaining
        // elements still apply.
        if (mode < NineSlice_Stretch || mode > NineSlice_Hidden) {
            g_DebugConsole->Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = NineSlice_Stretch;
        }
        data->tileModes[i] = mode;
    }
    data->MarkDirty();
    return result;
}

const BuiltinClassAccessor kAccessors[] = {
    {"left", GetBorder<&CNineSliceData::left>, SetBorder<&CNineSliceData::left>},
    {"top", GetBorder<&CNineSliceData::top>, SetBorder<&CNineSliceData::top>},
    {"right", GetBorder<&CNineSliceData::right>, SetBorder<&CNineSliceData::right>},
    {"bottom", GetBorder<&CNineSliceData::bottom>, SetBorder<&CNineSliceData::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

// Registers an object in the collector's table; the generation and cycle stamps are set before
// GC_NoteNewObject sees it, and only while collection is on.
void RegisterWithCollector(ZVObjectBase* object)
{
    GC_RegisterObject(object);
    if (g_GCEnabled) {
        object->m_generation = GC_GetAllocationGeneration();
        object->m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(object);
    }
}

} // namespace

CNineSliceData::CNineSliceData() : ZVObjectBase(0, VALUE_UNSET)
{
    RegisterWithCollector(this);
    m_kindIndex = OBJECT_KIND_NINESLICE;
    // A collection that found no root keeping the shared prototype (the end of a turn) freed it.
    if (s_nineSlicePrototype != nullptr && GC_ObjectAt(s_nineSlicePrototypeIndex) != s_nineSlicePrototype)
        s_nineSlicePrototype = nullptr;
    // Receives the address of the prototype pointer; the stale pointer was cleared just above so
    // that a freed prototype is not attached to this struct.
    Object_InitBuiltinClass(this, &s_nineSlicePrototype, "NineSlice", "NineSlicePrototype", kAccessors,
                            int32_t(sizeof kAccessors / sizeof kAccessors[0]));
    // Remembers the prototype's slot for the check made by the next construction.
    s_nineSlicePrototypeIndex = s_nineSlicePrototype != nullptr ? s_nineSlicePrototype->m_tableIndex : -1;
}

CNineSliceData::~CNineSliceData() = default;

// Copies settings only. The cached triangles stay behind, and the dirty flag makes the next tiled
// draw rebuild them from the new values.
void CNineSliceData::CopySettingsFrom(const CNineSliceData& source)
{
    left = source.left;
    top = source.top;
    right = source.right;
    bottom = source.bottom;
    enabled = source.enabled;
    std::copy(std::begin(source.tileModes), std::end(source.tileModes), std::begin(tileModes));
    dirty = true;
}

// Null for anything but a NineSlice object, so callers can pass unchecked script values.
CNineSliceData* NineSlice_FromValue(const RValue* value)
{
    if (value == nullptr || value->Kind() != VALUE_OBJECT || value->obj == nullptr ||
        value->obj->m_kindIndex != OBJECT_KIND_NINESLICE)
        return nullptr;
    return static_cast<CNineSliceData*>(value->obj);
}

void NineSlice_ToValue(RValue* out, CNineSliceData* data)
{
    RValue_Free(out);
    out->v64 = 0;
    out->obj = data;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// Stands for the sprite in the collector: being a root, it is reached in marking and passes the
// mark on to the sprite's struct.
Sprite_GCProxy::Sprite_GCProxy(CSprite* sprite) : ZVObjectBase(0, VALUE_UNSET), m_sprite(sprite)
{
    RegisterWithCollector(this);
    m_kindIndex = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

bool Sprite_GCProxy::GCMark(uint32_t* bits, int32_t bitCount)
{
    const bool marked = ZVObjectBase::GCMark(bits, bitCount);
    // Goes on to the struct only when the base call returned true. m_sprite is null once
    // SetNineSlice has detached the proxy.
    if (marked && m_sprite != nullptr && m_sprite->m_nineSlice != nullptr)
        m_sprite->m_nineSlice->GCMark(bits, bitCount);
    return marked;
}

namespace {

// Reads the k-th 32-bit little-endian word byte by byte, so neither the block's alignment nor the
// host's byte order matters. Bytes 5, 1, 0, 0 give 5 + 256 = 261.
int32_t BlockWord(const uint8_t* block, int k)
{
    const uint8_t* p = block + 4 * k;
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

// The block is ten words: left, top, right, bottom, enabled, then the five modes in tileModes
// order, so 40 bytes must be readable. The new struct is not yet held by a sprite; the caller has
// to attach it.
CNineSliceData* NineSlice_FromBlock(const uint8_t* block)
{
    auto* data = new CNineSliceData;
    data->left = BlockWord(block, 0);
    data->top = BlockWord(block, 1);
    data->right = BlockWord(block, 2);
    data->bottom = BlockWord(block, 3);
    data->enabled = BlockWord(block, 4) != 0;
    for (int i = 0; i < 5; ++i)
        data->tileModes[i] = BlockWord(block, 5 + i);
    return data;
}

// Builds the struct from the block on first use. SetNineSlice clears the block, so the conversion
// happens once and later script changes are not overwritten by it.
CNineSliceData* CSprite::NineSlice()
{
    if (m_nineSlice == nullptr && m_nineSliceBlock != nullptr)
        SetNineSlice(NineSlice_FromBlock(m_nineSliceBlock));
    return m_nineSlice;
}

// Answers without creating the struct: word 4 of the block is the enabled flag. Once a struct
// exists, its own flag decides.
bool CSprite::NineSliceOn() const
{
    if (m_nineSlice != nullptr)
        return m_nineSlice->enabled;
    return m_nineSliceBlock != nullptr && BlockWord(m_nineSliceBlock, 4) != 0;
}

void CSprite::SetNineSlice(CNineSliceData* data)
{
    m_nineSliceBlock = nullptr; // a struct given or cleared takes the block's place
    // With collection off the sprite owns the struct and deletes the old one; the comparison keeps
    // a struct that is set again from being deleted. With collection on the old struct is left to
    // the collector.
    if (!g_GCEnabled) {
        if (m_nineSlice != data)
            delete m_nineSlice;
        m_nineSlice = data;
        return;
    }
    m_nineSlice = data;
    if (data != nullptr) {
        // The proxy is created with the first struct and reused for later ones.
        if (m_nineSliceProxy == nullptr)
            m_nineSliceProxy = new Sprite_GCProxy(this);
        // Tells the collector that the proxy now refers to this struct, since the pointer itself
        // sits in the sprite.
        GC_WriteBarrier(m_nineSliceProxy, data);
    } else if (m_nineSliceProxy != nullptr) {
        // The proxy is not deleted here but loses its root and its sprite pointer, so a later mark
        // of it no longer reaches into the sprite.
        m_nineSliceProxy->m_sprite = nullptr;
        GC_RemoveRoot(m_nineSliceProxy);
        m_nineSliceProxy = nullptr;
    }
}

// ---- drawing ----

bool CNineSliceData::Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                          int32_t frame, CSprite* sprite)
{
    // A single mode other than stretch sends the whole sprite down the tiled path, stretched cells
    // included.
    for (int32_t mode : tileModes)
        if (mode != NineSlice_Stretch)
            return DrawTiled(x, y, width, height, angle, colour, alpha, frame, sprite);
    FrameSource src;
    if (!FindFrameSource(sprite, frame, &src) || !std::isfinite(width) || !std::isfinite(height))
        return false;
    // The sign of a size means mirroring. It is split off here because MakeAxis needs positive
    // sizes, and is applied again to the positions.
    const float sx = width < 0.0f ? -1.0f : 1.0f, sy = height < 0.0f ? -1.0f : 1.0f;
    width = std::fabs(width);
    height = std::fabs(height);
    const float W = float(sprite->m_width), H = float(sprite->m_height);
    const AxisGrid cols = MakeAxis(W, float(left), float(right), width, true, src.cropX, src.trimmedWidth);
    const AxisGrid rows = MakeAxis(H, float(top), float(bottom), height, true, src.cropY, src.trimmedHeight);
    // The origin scales with the drawn size and takes its sign. Width 32, origin 16 and drawn
    // width -64 give -32, so the sprite spans +32 to -32 around x.
    const float ox = W > 0.0f ? width / W * float(sprite->m_originX) * sx : 0.0f;
    const float oy = H > 0.0f ? height / H * float(sprite->m_originY) * sy : 0.0f;
    const Placement place(x, y, ox, oy, angle);
    const uint32_t c = VertexColour(colour, alpha);
    const float z = GR_GetDrawDepth();

    NineSliceVertex grid[4][4];
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            NineSliceVertex& v = grid[r][col];
            place.Apply(cols.dest[col] * sx, rows.dest[r] * sy, &v.x, &v.y);
            v.u = src.U(cols.source[col]);
            v.v = src.V(rows.source[r]);
            v.colour = c;
            v.z = z;
        }
    // Nine cells of two triangles make 54 vertices. When no room is given the result is still
    // true: false is for a sprite, frame or size that cannot be drawn.
    auto* out = static_cast<NineSliceVertex*>(GR_AllocVerts(pr_trianglelist, src.texture->texture, 24, 54));
    if (out == nullptr)
        return true;
    // Mirroring on one axis flips the triangles' winding, so their vertices are written in reverse
    // to restore it. Mirroring on both axes is a half turn and needs no change.
    const bool reversed = (sx < 0.0f) != (sy < 0.0f);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
            const NineSliceVertex tri[6] = {grid[r][col],     grid[r][col + 1], grid[r + 1][col],
                                            grid[r + 1][col], grid[r][col + 1], grid[r + 1][col + 1]};
            for (int t = 0; t < 2; ++t)
                for (int i = 0; i < 3; ++i)
                    *out++ = tri[t * 3 + (reversed ? 2 - i : i)];
        }
    return true;
}

bool CNineSliceData::DrawTiled(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                               int32_t frame, CSprite* sprite)
{
    if (sprite == nullptr || !std::isfinite(width) || !std::isfinite(height))
        return false;
    // Wrapped before the comparison, so frame numbers that wrap to the same frame share the cached
    // triangles.
    frame = Sprite_WrapFrame(frame, sprite->m_frameCount);
    // Position, angle, colour and alpha are not compared, as DrawTiles applies them on each draw.
    // The sizes are compared with their sign because mirroring is built into the triangles.
    if (dirty || width != cachedWidth || height != cachedHeight || frame != cachedFrame ||
        sprite->m_index != cachedSprite)
        BuildTiles(width, height, frame, sprite);
    return DrawTiles(x, y, angle, colour, alpha, sprite);
}

void CNineSliceData::BuildTiles(float width, float height, int32_t frame, CSprite* sprite)
{
    // The key is stored before the size loses its sign, since DrawTiled compares against the
    // signed values.
    cachedWidth = width;
    cachedHeight = height;
    cachedSprite = sprite->m_index;
    cachedFrame = frame;
    positions.clear();
    texCoords.clear();
    dirty = false;
    FrameSource src;
    if (!FindFrameSource(sprite, frame, &src)) {
        originOffsetX = originOffsetY = 0.0f;
        return;
    }
    const float sx = width < 0.0f ? -1.0f : 1.0f, sy = height < 0.0f ? -1.0f : 1.0f;
    width = std::fabs(width);
    height = std::fabs(height);
    const float W = float(sprite->m_width), H = float(sprite->m_height);
    // The grid is left uncut by the trim because a tile must repeat at its full width: a 16-pixel
    // middle with 2 cropped pixels still repeats every 16. addQuad cuts each tile instead.
    const AxisGrid cols = MakeAxis(W, float(left), float(right), width, false, 0.0f, 0.0f);
    const AxisGrid rows = MakeAxis(H, float(top), float(bottom), height, false, 0.0f, 0.0f);
    originOffsetX = W > 0.0f ? width / W * float(sprite->m_originX) * sx : 0.0f;
    originOffsetY = H > 0.0f ? height / H * float(sprite->m_originY) * sy : 0.0f;
    const bool reversed = (sx < 0.0f) != (sy < 0.0f);
    const float trimLeft = src.cropX, trimRight = src.cropX + src.trimmedWidth;
    const float trimTop = src.cropY, trimBottom = src.cropY + src.trimmedHeight;

    // One quad: destination d, source s (frame pixels, running backwards when mirrored).
    auto addQuad = [&](float dx0, float dy0, float dx1, float dy1, float su0, float sv0, float su1, float sv1) {
        if (!ClipAxis(&dx0, &dx1, &su0, &su1, trimLeft, trimRight) ||
            !ClipAxis(&dy0, &dy1, &sv0, &sv1, trimTop, trimBottom))
            return;
        // Mirroring comes after the cut, so ClipAxis works on unmirrored destinations.
        const float px[4] = {dx0 * sx, dx1 * sx, dx0 * sx, dx1 * sx};
        const float py[4] = {dy0 * sy, dy0 * sy, dy1 * sy, dy1 * sy};
        const float tu[4] = {src.U(su0), src.U(su1), src.U(su0), src.U(su1)};
        const float tv[4] = {src.V(sv0), src.V(sv0), src.V(sv1), src.V(sv1)};
        // (top-left, top-right, bottom-left), (bottom-left, top-right, bottom-right)
        static constexpr int kOrder[6] = {0, 1, 2, 2, 1, 3};
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 3; ++i) {
                const int k = kOrder[t * 3 + (reversed ? 2 - i : i)];
                positions.push_back(px[k]);
                positions.push_back(py[k]);
                texCoords.push_back(tu[k]);
                texCoords.push_back(tv[k]);
            }
    };

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int32_t mode = CellMode(*this, r, c);
            const float u0 = cols.source[c], u1 = cols.source[c + 1];
            const float v0 = rows.source[r], v1 = rows.source[r + 1];
            // Skips hidden cells, cells without source pixels and those ending before the stored
            // pixels. Cells past the far trim edge are dropped by ClipAxis.
            if (mode == NineSlice_Hidden || u0 >= u1 || v0 >= v1 || u1 < trimLeft || v1 < trimTop)
                continue;
            const float x0 = cols.dest[c], x1 = cols.dest[c + 1];
            const float y0 = rows.dest[r], y1 = rows.dest[r + 1];
            if (mode == NineSlice_Stretch) {
                addQuad(x0, y0, x1, y1, u0, v0, u1, v1);
                continue;
            }
            const float tileW = u1 - u0, tileH = v1 - v0;
            // Modes other than repeat and mirror that get this far draw one tile at source size,
            // cut to the cell.
            int64_t across = 1, down = 1;
            if (mode == NineSlice_Repeat || mode == NineSlice_Mirror) {
                // Rounds up so that a partial last tile is counted: a span of 25 with tiles of 10
                // needs 3. A collapsed span gives 0 and draws nothing. The product is compared as
                // a double, before the integer casts, and the negated test also sends NaN to the
                // stretched quad.
                const double a = std::ceil(double(x1 - x0) / tileW), d = std::ceil(double(y1 - y0) / tileH);
                if (!(a * d <= double(kGRMaxTiles))) {
                    // Far more tiles than any screen shows: the cell is stretched instead.
                    addQuad(x0, y0, x1, y1, u0, v0, u1, v1);
                    continue;
                }
                across = int64_t(a);
                down = int64_t(d);
            }
            for (int64_t j = 0; j < down; ++j)
                for (int64_t i = 0; i < across; ++i) {
                    float dx0 = x0 + float(i) * tileW, dy0 = y0 + float(j) * tileH;
                    float dx1 = dx0 + tileW, dy1 = dy0 + tileH;
                    float su0 = u0, su1 = u1, sv0 = v0, sv1 = v1;
                    // Odd tiles run backwards on their axis, so neighbours meet at the same source
                    // edge. The swap precedes the cut below, which must shorten the end that is
                    // drawn last.
                    if (mode == NineSlice_Mirror && (i & 1) != 0)
                        std::swap(su0, su1);
                    if (mode == NineSlice_Mirror && (j & 1) != 0)
                        std::swap(sv0, sv1);
                    // Cut at the far edge of the span, the source in proportion.
                    if (dx1 > x1) {
                        // For the span of 25, the third tile covers 20..30 and is cut at 25, so it
                        // keeps (25 - 20) / 10, half of its source. su1 is worked out before dx1
                        // changes.
                        su1 = su0 + (su1 - su0) * ((x1 - dx0) / tileW);
                        dx1 = x1;
                    }
                    if (dy1 > y1) {
                        sv1 = sv0 + (sv1 - sv0) * ((y1 - dy0) / tileH);
                        dy1 = y1;
                    }
                    if (dx1 > dx0 && dy1 > dy0)
                        addQuad(dx0, dy0, dx1, dy1, su0, sv0, su1, sv1);
                }
        }
}

bool CNineSliceData::DrawTiles(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite)
{
    // Looked up on every draw because the cache holds coordinates but no texture pointer.
    FrameSource src;
    if (!FindFrameSource(sprite, cachedFrame, &src))
        return false;
    // The cached positions are relative to the sprite's top-left corner before the origin is
    // subtracted; this adds origin, rotation and position.
    const Placement place(x, y, originOffsetX, originOffsetY, angle);
    const uint32_t c = VertexColour(colour, alpha);
    const float z = GR_GetDrawDepth();
    // Both lists hold two floats per vertex, so the count is half the length.
    const size_t total = positions.size() / 2;
    // Rounded down to a multiple of 3 so that no triangle is split between two batches.
    const size_t perBatch = size_t(kGRMaxBatchVerts / 3) * 3;
    for (size_t first = 0; first < total; first += perBatch) {
        const size_t count = std::min(perBatch, total - first);
        auto* out = static_cast<NineSliceVertex*>(
            GR_AllocVerts(pr_trianglelist, src.texture->texture, 24, uint32_t(count)));
        if (out == nullptr)
            return true;
        for (size_t i = 0; i < count; ++i) {
            const size_t k = (first + i) * 2;
            NineSliceVertex& v = out[i];
            place.Apply(positions[k], positions[k + 1], &v.x, &v.y);
            v.u = texCoords[k];
            v.v = texCoords[k + 1];
            v.colour = c;
            v.z = z;
        }
    }
    return true;
}
