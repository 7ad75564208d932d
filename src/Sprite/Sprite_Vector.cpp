// Vector sprites: reading the vector data block and drawing its frames through the batch, with
// gradient textures, anti-aliasing fringes, colour transforms and stencil clip layers.

#include "Sprite/Sprite_Vector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_PNG.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Image/Image_Decode.h"
#include "Platform/MemoryManager.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Stream.h"

// Reads a block of vector shapes, bitmaps, placed frames and collision masks into a VectorData,
// and draws its frames as batched triangles. VectorData_Read takes its values through one
// WordReader, whose first error sticks and makes the whole read fail; bitmaps become textures
// while reading, gradients once it has succeeded. LoadVectorData gives the result to the sprite
// and derives size, box and cull radius. DrawVector composes the sprite's matrix, keeps the clip
// layers and passes placed items to DrawVectorShape, which transforms points into shared scratch
// arrays for WriteTriangles. Indices are checked when read, since drawing uses them unchecked.
bool g_VectorAntiAlias = false;
// Scales the fringe width in DrawVectorShape; at 0 no fringe is drawn even with anti-aliasing on.
float g_VectorAntiAliasLevel = 1.0f;

namespace {

// Pixels per shape unit: twenty units make a pixel, so a stored bound of 400 is read as 20.
constexpr float kTwip = 0.05f;
constexpr size_t kMaxShapePoints = 65536;
// At this side length a bitmap takes 8192 * 8192 * 4 = 268435456 bytes, which still fits the
// 32-bit byte count given to the texture.
constexpr int32_t kMaxBitmapSide = 8192;

// A bounds-checked reader of the block's words.
class WordReader
{
public:
    // The reader points into the caller's bytes, so the block has to outlive it and the pointers
    // that Bytes hands out.
    WordReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Keeps the first failure, since later ones may only follow from it. Returning false lets a
    // caller report and leave in one statement.
    bool Fail(const std::string& what)
    {
        if (m_error.empty())
            m_error = what;
        return false;
    }
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Whole words left; one to three trailing bytes do not count, so 10 bytes give 2.
    size_t Remaining() const { return m_at <= m_size ? (m_size - m_at) / 4 : 0; }

    // After a failure this yields 0 without moving, so callers can read a run of fields and test
    // Ok once at the end. The word is taken in the machine's own byte order.
    uint32_t U32()
    {
        if (!Ok())
            return 0;
        if (m_size - m_at < 4 || m_at > m_size) {
            Fail("the block ends early");
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, m_data + m_at, 4);
        m_at += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    // NaN and infinity are read as 0, which keeps them out of the points, matrices and bounds.
    float F32()
    {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
    // A count of elements of `words` words each that must fit in what is left.
    bool Count(const char* what, uint32_t* out, size_t words)
    {
        const uint32_t n = U32();
        if (!Ok())
            return false;
        // The product is taken in 64 bits; in 32, 0x80000000 elements of 2 words would come out as
        // 0 and pass. With `words` 0 the caller has to make the test later through CheckedCount.
        if (words > 0 && uint64_t(n) * words > Remaining())
            return Fail(std::string(what) + " count " + std::to_string(n) + " runs past the block");
        *out = n;
        return true;
    }
    // The same test for a count already read. Callers make it before sizing an array, so a damaged
    // count cannot ask for more elements than the block has room for.
    bool CheckedCount(uint32_t n, size_t words, const char* what)
    {
        if (uint64_t(n) * words > Remaining())
            return Fail(std::string(what) + " count " + std::to_string(n) + " runs past the block");
        return true;
    }
    // Skips `bytes` bytes padded to a multiple of 4; returns where they started.
    const uint8_t* Bytes(uint32_t bytes)
    {
        // Widened before the 3 is added, so a length near the 32-bit limit does not wrap to a
        // small one. A length of 5 takes 8 bytes; a length of 0 takes none and still returns a
        // pointer, not null.
        const uint64_t padded = (uint64_t(bytes) + 3) & ~uint64_t(3);
        if (!Ok() || padded > m_size - m_at) {
            Fail("a byte run goes past the block");
            return nullptr;
        }
        const uint8_t* at = m_data + m_at;
        m_at += size_t(padded);
        return at;
    }
    // The array gets its full size even when reading stops early, so its contents count only after
    // an Ok test.
    void Floats(std::vector<float>* out, uint32_t count)
    {
        out->resize(count);
        for (uint32_t i = 0; i < count && Ok(); ++i)
            (*out)[i] = F32();
    }
    void Words(std::vector<uint32_t>* out, uint32_t count)
    {
        out->resize(count);
        for (uint32_t i = 0; i < count && Ok(); ++i)
            (*out)[i] = U32();
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    std::string m_error;
};

// Nine floats are stored and the first six kept, the x and y rows of an Affine. The other three
// have to be read all the same to stay in step with the block.
void ReadMatrix(WordReader& r, float m[6])
{
    for (int i = 0; i < 9; ++i) {
        const float v = r.F32();
        if (i < 6)
            m[i] = v;
    }
}

// True for an empty list, so a subshape without triangles or fringe edges passes.
bool IndicesBelow(const std::vector<uint32_t>& indices, size_t count)
{
    return std::all_of(indices.begin(), indices.end(), [count](uint32_t i) { return i < count; });
}

// Reads a header of counts, then the arrays in the order of their counts. `fills` and `lines` are
// the sizes of the group's own lists, which bound the subshape's style indices.
bool ReadSubshape(WordReader& r, int32_t version, size_t fills, size_t lines, VectorSubshape* s)
{
    uint32_t a[12] = {};
    // Older versions have shorter headers: below 5 there are no fringe counts, at 5 only those of
    // the fill. The missing ones keep the 0 of the initialiser.
    const int words = version >= 6 ? 12 : version >= 5 ? 10 : 8;
    for (int i = 0; i < words; ++i)
        a[i] = r.U32();
    if (!r.Ok())
        return false;
    s->fill = int32_t(a[1]);
    s->line = int32_t(a[2]);
    // A negative index is let through and means no fill, or for the next test no line;
    // DrawVectorShape skips that part.
    if (s->fill >= 0 && size_t(s->fill) >= fills)
        return r.Fail("a subshape names fill " + std::to_string(s->fill) + " of " + std::to_string(fills));
    if (s->line >= 0 && size_t(s->line) >= lines)
        return r.Fail("a subshape names line colour " + std::to_string(s->line) + " of " + std::to_string(lines));
    // Each count is tested just before its array is read, because the arrays before it have used
    // up some of the block. The comma expressions fit the void readers into the chain. The index
    // pairs are stepped over and not kept.
    if (!r.CheckedCount(a[3], 2, "fill point") || !(r.Floats(&s->fillPoints, 2 * a[3]), true) ||
        !r.CheckedCount(a[4], 2, "index pair") || !(r.Bytes(8 * a[4]), r.Ok()) ||
        !r.CheckedCount(a[5], 3, "fill triangle") || !(r.Words(&s->fillTriangles, 3 * a[5]), true) ||
        !r.CheckedCount(a[6], 2, "line point") || !(r.Floats(&s->linePoints, 2 * a[6]), true) ||
        !r.CheckedCount(a[7], 3, "line triangle") || !(r.Words(&s->lineTriangles, 3 * a[7]), true) ||
        !r.CheckedCount(a[8], 2, "fill fringe edge") || !(r.Words(&s->fillFringeEdges, 2 * a[8]), true) ||
        !r.CheckedCount(a[9], 2, "fill fringe offset") || !(r.Floats(&s->fillFringeOffsets, 2 * a[9]), true) ||
        !r.CheckedCount(a[10], 2, "line fringe edge") || !(r.Words(&s->lineFringeEdges, 2 * a[10]), true) ||
        !r.CheckedCount(a[11], 2, "line fringe offset") || !(r.Floats(&s->lineFringeOffsets, 2 * a[11]), true))
        return false;
    if (!r.Ok())
        return false;
    const size_t fillPoints = a[3], linePoints = a[6];
    // WriteTriangles looks points up with these indices and makes no test of its own, so one past
    // the end would read outside the arrays. With 4 points, index 3 passes and 4 fails.
    if (!IndicesBelow(s->fillTriangles, fillPoints) || !IndicesBelow(s->fillFringeEdges, fillPoints) ||
        !IndicesBelow(s->lineTriangles, linePoints) || !IndicesBelow(s->lineFringeEdges, linePoints))
        return r.Fail("a subshape's triangle or fringe index lies past its points");
    // A fringe needs one offset per point; anything else draws without one.
    if (a[9] != a[3])
        s->fillFringeOffsets.clear(), s->fillFringeEdges.clear();
    // Before version 6 the header has no line fringe counts, so 0 offsets against 10 line points,
    // for example, end up here.
    if (a[11] != a[6])
        s->lineFringeOffsets.clear(), s->lineFringeEdges.clear();
    return true;
}

bool ReadFill(WordReader& r, int32_t version, const std::vector<VectorItem>& items, VectorFill* f)
{
    f->type = r.I32();
    switch (f->type) {
    case 1: f->colour = r.U32(); break;
    case 2: {
        f->kind = r.I32();
        // Before version 8 there is no page word; with -1 the drawing uses the texture built from
        // the stops.
        f->page = version >= 8 ? r.I32() : -1;
        ReadMatrix(r, f->matrix);
        uint32_t stops = 0;
        if (!r.Count("gradient stop", &stops, 2))
            return false;
        f->stops.resize(stops);
        for (VectorGradientStop& s : f->stops) {
            // Held to the range that VectorData_GradientColourAt looks up.
            s.ratio = std::clamp(r.I32(), 0, 255);
            s.colour = r.U32();
        }
        break;
    }
    case 3:
        f->kind = r.I32();
        f->bitmapId = r.I32();
        ReadMatrix(r, f->matrix);
        // Turns the bitmap's id into an item index once, so drawing needs no search; the first
        // match wins. Items are read in order, so a bitmap has to come before the shapes that use
        // it.
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].type == 2 && items[i].id == f->bitmapId) {
                f->bitmapItem = int32_t(i);
                break;
            }
        break;
    // An unknown type takes no further words and becomes 0, which drawing passes over.
    default: f->type = 0; break;
    }
    return r.Ok();
}

// The error stays in the reader, and VectorData_Read looks for it there and not at this result.
// `item` is itself an element of `items`.
bool ReadShape(WordReader& r, int32_t version, const std::vector<VectorItem>& items, VectorItem* item)
{
    // These four words are not kept, but reading them brings the reader to the group count.
    for (int i = 0; i < 4; ++i)
        r.U32();
    uint32_t groups = 0;
    if (!r.Count("group", &groups, 3))
        return false;
    item->groups.resize(groups);
    for (VectorGroup& g : item->groups) {
        const uint32_t fills = r.U32(), lines = r.U32(), subshapes = r.U32();
        // The factors are the fewest words an element can take: a fill has at least its type, a
        // line colour is one word, a subshape has its shortest header of 8. This ties the resizes
        // below to the size of the block.
        if (!r.CheckedCount(fills, 1, "fill") || !r.CheckedCount(lines, 1, "line colour") ||
            !r.CheckedCount(subshapes, 8, "subshape"))
            return false;
        g.fills.resize(fills);
        for (VectorFill& f : g.fills)
            if (!ReadFill(r, version, items, &f))
                return false;
        r.Words(&g.lineColours, lines);
        g.subshapes.resize(subshapes);
        for (VectorSubshape& s : g.subshapes)
            if (!ReadSubshape(r, version, fills, lines, &s))
                return false;
    }
    return r.Ok();
}

// The bytes of the block's own parts that embedded bitmaps use besides their data.
struct BitmapSources
{
    // All three pointers lead into the block being read and are not owned.
    const uint8_t* alpha = nullptr;
    uint32_t alphaSize = 0;
    const uint8_t* palette = nullptr;
    uint32_t paletteSize = 0;
    const uint8_t* jpegTables = nullptr;
    uint32_t jpegTablesSize = 0;
};

// Takes a decoder's block when it has the item's size; frees it in every case. The size is
// read through pointers, after the decoder (an argument of the same call) has filled it in.
void KeepDecoded(uint32_t* decoded, const int* w, const int* h, int32_t width, int32_t height,
                 std::vector<uint32_t>* pixels)
{
    // On a null or a different size `pixels` stays empty, which callers take as no picture.
    if (decoded != nullptr && *w == width && *h == height)
        pixels->assign(decoded, decoded + size_t(width) * size_t(height));
    MM_FREE(decoded);
}

// A JPEG whose tables are kept apart in the block: the tables, then the image. The end marker
// closing the tables and the start marker opening the image are dropped where both are there,
// so the decoder reads one stream rather than stopping after the tables.
std::vector<uint8_t> JoinJPEGTables(const BitmapSources& src, const uint8_t* data, uint32_t dataSize)
{
    size_t tables = src.jpegTablesSize;
    size_t skip = 0;
    // 0xFF 0xD9 ends a JPEG stream and 0xFF 0xD8 starts one. Tables of 100 bytes that close this
    // way keep 98, and the image loses its first 2. Unless both markers are found, the two pieces
    // are joined whole.
    if (tables >= 2 && dataSize >= 2 && src.jpegTables[tables - 2] == 0xFF && src.jpegTables[tables - 1] == 0xD9 &&
        data[0] == 0xFF && data[1] == 0xD8) {
        tables -= 2;
        skip = 2;
    }
    std::vector<uint8_t> joined(src.jpegTables, src.jpegTables + tables);
    joined.insert(joined.end(), data + skip, data + dataSize);
    return joined;
}

// Replaces the alpha bytes of `pixels` with the inflated alpha stream (one byte a pixel);
// a stream that is damaged or too short leaves the pixels without a texture.
void ApplyAlphaStream(const BitmapSources& src, std::vector<uint32_t>* pixels)
{
    CByteStream source(const_cast<uint8_t*>(src.alpha), src.alphaSize);
    CByteStream inflated;
    // An empty stream counts as a failure, not as opaque pixels. The position after inflating is
    // taken as the number of bytes written, so a 4 x 4 bitmap needs at least 16.
    if (src.alphaSize == 0 || ZStream_Inflate(&source, &inflated) != 0 ||
        uint64_t(inflated.GetPosition()) < uint64_t(pixels->size())) {
        pixels->clear();
        return;
    }
    const uint8_t* alpha = inflated.GetBuffer();
    // Only the top byte changes: 0xFF102030 with alpha 0x80 becomes 0x80102030.
    for (size_t i = 0; i < pixels->size(); ++i)
        (*pixels)[i] = ((*pixels)[i] & 0x00FFFFFFu) | uint32_t(alpha[i]) << 24;
}

// Pixels of a bitmap item stored in the block (0xAABBGGRR), or empty when its format is not
// one this build decodes or its bytes do not decode to the item's size.
std::vector<uint32_t> DecodeBitmap(int32_t format, int32_t width, int32_t height, const uint8_t* data,
                                   uint32_t dataSize, const BitmapSources& src)
{
    std::vector<uint32_t> pixels;
    const size_t count = size_t(width) * size_t(height);
    const uint8_t* palette = src.palette;
    const uint32_t paletteSize = src.paletteSize;
    int w = 0, h = 0;
    if (format == 0 || format == 1 || format == 2) {
        // The decoder's message is not raised: a bitmap that does not decode draws nothing.
        std::string error;
        // Only format 0 is joined with the block's shared tables; 1 and 2 are decoded from their
        // own bytes alone.
        if (format == 0 && src.jpegTablesSize > 0) {
            const std::vector<uint8_t> joined = JoinJPEGTables(src, data, dataSize);
            KeepDecoded(JPEG_DecodeToRGBA(joined.data(), joined.size(), &w, &h, &error), &w, &h, width, height,
                        &pixels);
        } else {
            KeepDecoded(JPEG_DecodeToRGBA(data, dataSize, &w, &h, &error), &w, &h, width, height, &pixels);
        }
        // Without pixels from the JPEG there is nothing to give an alpha to.
        if (format == 2 && !pixels.empty())
            ApplyAlphaStream(src, &pixels);
    } else if (format == 4) {
        KeepDecoded(GIF_DecodeToRGBA(data, dataSize, &w, &h), &w, &h, width, height, &pixels);
    } else if (format == 3) {
        uint32_t* decoded = nullptr;
        char error[128];
        // The pointer goes back to null after a failure, so KeepDecoded neither copies from nor
        // frees whatever was left in it.
        if (!GR_DecodePNG(data, dataSize, &decoded, &w, &h, error, sizeof error))
            decoded = nullptr;
        KeepDecoded(decoded, &w, &h, width, height, &pixels);
    } else if (format == 6 || format == 7 || format == 9) {
        // Four bytes a pixel, rows not padded. The bytes 10 20 30 FF (hex) become 0xFF102030: the
        // first lands in bits 16 to 23, the third in the lowest byte.
        if (uint64_t(dataSize) >= uint64_t(count) * 4) {
            pixels.resize(count);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* d = data + 4 * i;
                pixels[i] = uint32_t(d[3]) << 24 | uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
            }
        }
    } else if (format == 5 || format == 8) {
        // Rows of palette indices are padded to 4 bytes: width 5 has a stride of 8, so 3 rows need
        // 24 bytes.
        const size_t stride = (size_t(width) + 3) & ~size_t(3);
        if (uint64_t(dataSize) >= uint64_t(stride) * uint64_t(height)) {
            pixels.resize(count);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const uint32_t index = data[size_t(y) * stride + size_t(x)];
                    const uint8_t* p = palette + 4 * index;
                    // An index past the palette gives 0, a clear pixel, and its entry is not read.
                    // A palette of 12 bytes holds indices 0 to 2, as 4 * 2 + 4 = 12.
                    pixels[size_t(y) * size_t(width) + size_t(x)] = 4 * uint64_t(index) + 4 <= paletteSize
                                                                        ? uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 |
                                                                              uint32_t(p[1]) << 8 | p[2]
                                                                        : 0u;
                }
        }
    }
    return pixels;
}

// From version 8 on a bitmap only names a page entry; before that its bytes are in the block and
// are decoded here into a texture of its own.
bool ReadBitmap(WordReader& r, int32_t version, const uint8_t* jpegTables, uint32_t jpegTablesSize, VectorItem* item)
{
    item->format = r.I32();
    item->width = r.I32();
    item->height = r.I32();
    if (!r.Ok())
        return false;
    // Zero is allowed and makes an item without a texture. The cap keeps the later products of
    // width and height small.
    if (item->width < 0 || item->height < 0 || item->width > kMaxBitmapSide || item->height > kMaxBitmapSide)
        return r.Fail("a bitmap of " + std::to_string(item->width) + " x " + std::to_string(item->height));
    if (version >= 8) {
        item->page = r.I32();
        return r.Ok();
    }
    const uint32_t dataSize = r.U32(), alphaSize = r.U32(), paletteSize = r.U32();
    // Summed in 64 bits because three 32-bit sizes can exceed 32. Data, alpha and palette follow
    // one another directly; only the run as a whole is padded.
    const uint64_t total = uint64_t(dataSize) + alphaSize + paletteSize;
    if (!r.Ok() || total > uint64_t(r.Remaining()) * 4)
        return r.Fail("a bitmap's bytes run past the block");
    // Consumed even for a bitmap of no size, so that the next item starts in the right place.
    const uint8_t* bytes = r.Bytes(uint32_t(total));
    if (bytes == nullptr)
        return false;
    if (item->width > 0 && item->height > 0) {
        BitmapSources src;
        src.alpha = bytes + dataSize;
        src.alphaSize = alphaSize;
        src.palette = bytes + dataSize + alphaSize;
        src.paletteSize = paletteSize;
        src.jpegTables = jpegTables;
        src.jpegTablesSize = jpegTablesSize;
        const std::vector<uint32_t> pixels = DecodeBitmap(item->format, item->width, item->height, bytes, dataSize,
                                                          src);
        // A bitmap that does not decode is no error for the block: it is left without a texture
        // and reading goes on.
        if (!pixels.empty())
            item->texture = Texture_CreateFromPixels(item->width, item->height, pixels.data(),
                                                     uint32_t(pixels.size() * 4));
    }
    return true;
}

// Kind 0 becomes a strip with one texel for each ratio, kind 1 a 64 x 64 disc; other kinds get no
// texture here.
void BuildGradientTexture(VectorFill* fill)
{
    if (fill->kind == 0) {
        uint32_t texels[256];
        for (int i = 0; i < 256; ++i)
            texels[i] = VectorData_GradientColourAt(*fill, i);
        fill->texture = Texture_CreateFromPixels(256, 1, texels, sizeof texels);
    } else if (fill->kind == 1) {
        std::vector<uint32_t> texels(64 * 64);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) {
                // The centre is texel (31, 31) and the ratio reaches 255 at 31 texels from it: j =
                // 62, i = 31 gives 31 / 31 * 255. Corners come out higher, (0, 0) at about 360,
                // and the lookup clamps them to 255.
                const double d = std::sqrt(double((j - 31) * (j - 31) + (i - 31) * (i - 31))) / 31.0 * 255.0;
                texels[size_t(i) * 64 + size_t(j)] = VectorData_GradientColourAt(*fill, int32_t(d));
            }
        fill->texture = Texture_CreateFromPixels(64, 64, texels.data(), uint32_t(texels.size() * 4));
    }
}

} // namespace

// Without stops the colour is 0. Ratios before the first stop or past the last take that stop's
// colour; between two stops each colour byte is blended by itself.
uint32_t VectorData_GradientColourAt(const VectorFill& fill, int32_t ratio)
{
    const std::vector<VectorGradientStop>& s = fill.stops;
    if (s.empty())
        return 0;
    ratio = std::clamp(ratio, 0, 255);
    if (ratio < s[0].ratio)
        return s[0].colour;
    size_t i = 1;
    // Ends at the first stop at or past the ratio, so stops i - 1 and i enclose it. With a single
    // stop the loop does not run and the test below returns that stop's colour.
    while (i < s.size() && s[i].ratio < ratio)
        ++i;
    if (i >= s.size())
        return s.back().colour;
    // The weight of stop i in 256ths. With stops at 0 and 255, ratio 128 gives 128 * 256 / 255 =
    // 128, and a byte going from 0 to 255 becomes 128 * 255 / 256 = 127. If the first two stops
    // share a ratio, the span is 0 and the first one's colour is used.
    const int32_t span = s[i].ratio - s[i - 1].ratio;
    const int32_t e = span != 0 ? ((ratio - s[i - 1].ratio) * 256) / span : 0;
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t a = int32_t((s[i - 1].colour >> (8 * k)) & 0xFF), b = int32_t((s[i].colour >> (8 * k)) & 0xFF);
        const int32_t c = (e * b) / 256 + (a * (256 - e)) / 256;
        out |= uint32_t(std::clamp(c, 0, 255)) << (8 * k);
    }
    return out;
}

VectorData::~VectorData() { FreeTextures(); }

// Frees the textures made for bitmaps and gradients; those of page entries do not belong to this
// data. Handles are set to -1, so a second call frees nothing twice.
void VectorData::FreeTextures()
{
    for (VectorItem& item : items) {
        if (item.texture >= 0)
            Texture_Free(item.texture);
        item.texture = -1;
        for (VectorGroup& g : item.groups)
            for (VectorFill& f : g.fills) {
                if (f.texture >= 0)
                    Texture_Free(f.texture);
                f.texture = -1;
            }
    }
}

// Returns false with `error` set when the block is damaged, leaving no items, frames or textures
// in `out`. The parts carry no offsets, so each has to be read in full to reach the next.
bool VectorData_Read(const uint8_t* block, size_t size, VectorData* out, std::string* error)
{
    if (block == nullptr) {
        *error = "no vector data";
        return false;
    }
    WordReader r(block, size);
    uint32_t head = r.U32();
    out->version = 4;
    // With the top bit set the next word is the version; without it the block counts as version 4.
    // The other 31 bits are the length of the shared JPEG tables: 0x80000010 announces a version
    // word and then 16 bytes of tables.
    if ((head & 0x80000000u) != 0) {
        out->version = r.I32();
        head &= 0x7FFFFFFFu;
    }
    const uint8_t* jpegTables = r.Bytes(head);
    uint32_t itemCount = 0;
    if (r.Ok() && r.Count("item", &itemCount, 2)) {
        // Sized once, before any item is read: the readers hold references to the list and to an
        // element of it, which growing it would break.
        out->items.resize(itemCount);
        for (uint32_t i = 0; i < itemCount && r.Ok(); ++i) {
            VectorItem& item = out->items[i];
            item.type = r.I32();
            item.id = r.I32();
            if (item.type == 1)
                ReadShape(r, out->version, out->items, &item);
            else if (item.type == 2)
                ReadBitmap(r, out->version, jpegTables, jpegTables != nullptr ? head : 0, &item);
            else
                item.type = 0;
        }
    }
    r.U32();
    const uint32_t frames = r.U32();
    // Left, right, top, bottom, the order in which LoadVectorData takes them, turned into pixels.
    for (float& b : out->bounds)
        b = r.F32() * kTwip;
    const uint32_t masks = r.U32();
    out->width = r.I32();
    out->height = r.I32();
    // A frame takes at least five words, its item count and four bounds.
    if (r.Ok() && r.CheckedCount(frames, 5, "frame")) {
        out->frameCount = int32_t(std::min<uint32_t>(frames, INT32_MAX));
        out->frames.resize(frames);
        for (VectorFrame& frame : out->frames) {
            // The count stands before the frame's bounds, so it is read without a size test here
            // and checked once the bounds are past.
            uint32_t placed = 0;
            if (!r.Count("placed item", &placed, 0))
                break;
            for (float& b : frame.bounds)
                b = r.F32() * kTwip;
            // An item takes 25 words: 4 for kind, shape and the two depths, 8 colour terms, 4
            // bounds and 9 for the matrix.
            if (!r.CheckedCount(placed, 25, "placed item"))
                break;
            frame.items.resize(placed);
            for (VectorPlacedItem& p : frame.items) {
                p.kind = r.I32();
                p.shape = r.I32();
                p.depth = r.I32();
                p.clipDepth = r.I32();
                int32_t multiply[4], add[4];
                for (int32_t& m : multiply)
                    m = r.I32();
                for (int32_t& a : add)
                    a = r.I32();
                // Byte 0 takes terms 2, byte 1 terms 1, byte 2 terms 0 and byte 3 terms 3.
                static constexpr int kTerm[4] = {2, 1, 0, 3};
                for (int k = 0; k < 4; ++k) {
                    p.multiply[k] = multiply[kTerm[k]];
                    p.add[k] = add[kTerm[k]];
                }
                for (float& b : p.bounds)
                    b = r.F32() * kTwip;
                ReadMatrix(r, p.matrix);
                // DrawVectorShape uses the index without a test, so it has to name a shape item.
                // Kind 0 is exempt because DrawVector passes over it.
                if (p.kind != 0 &&
                    (p.shape < 0 || size_t(p.shape) >= out->items.size() || out->items[size_t(p.shape)].type != 1))
                    r.Fail("a placed item names shape " + std::to_string(p.shape) + " of " +
                           std::to_string(out->items.size()) + " items");
            }
        }
    }
    if (r.Ok() && r.CheckedCount(masks, 1, "mask")) {
        out->masks.resize(masks);
        for (std::vector<uint8_t>& mask : out->masks) {
            // The mask is copied and so does not depend on the block afterwards. A length of 0
            // gives an empty mask and does not end the loop.
            const uint32_t length = r.U32();
            const uint8_t* bytes = r.Bytes(length);
            if (bytes == nullptr)
                break;
            mask.assign(bytes, bytes + length);
        }
    }
    // One test covers all the reads above, as the error sticks. Bitmap textures may exist by now,
    // so they are freed before the items that hold their handles are cleared.
    if (!r.Ok()) {
        *error = r.Error();
        out->FreeTextures();
        out->items.clear();
        out->frames.clear();
        return false;
    }
    // Left until the whole block has been read, so a damaged one makes no gradient textures.
    for (VectorItem& item : out->items)
        for (VectorGroup& g : item.groups)
            for (VectorFill& f : g.fills)
                if (f.type == 2)
                    BuildGradientTexture(&f);
    return true;
}

// ---- drawing ----

namespace {

// x' = x a + y b + c, y' = x d + y e + f.
struct Affine
{
    float a, b, c, d, e, f;

    void Apply(float x, float y, float* ox, float* oy) const
    {
        *ox = x * a + y * b + c;
        *oy = x * d + y * e + f;
    }
    // For directions and offsets, which must turn and scale but not shift.
    void ApplyLinear(float x, float y, float* ox, float* oy) const
    {
        *ox = x * a + y * b;
        *oy = x * d + y * e;
    }
    // First this, then `next`.
    Affine Then(const Affine& n) const
    {
        // A scale by 2 and then a shift by 3 gives c = 0 + 0 + 3, so x' = 2x + 3. In the other
        // order c = 3 * 2 and x' = 2x + 6.
        return Affine{a * n.a + d * n.b, b * n.a + e * n.b, c * n.a + f * n.b + n.c,
                      a * n.d + d * n.e, b * n.d + e * n.e, c * n.d + f * n.e + n.f};
    }
};

Affine FromWords(const float m[6]) { return Affine{m[0], m[1], m[2], m[3], m[4], m[5]}; }

// Both vertex structs are written straight into the memory from GR_AllocVerts, so their sizes, 16
// and 24 bytes, have to match the format passed to it.
struct V16
{
    float x, y, z;
    uint32_t colour;
};
struct V24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The colour terms of one placed item with the draw colour.
struct ColourTerms
{
    // One term per colour byte, lowest byte first. A multiply term of 256 means unscaled; add
    // terms are in byte units.
    int32_t multiply[4], add[4];
    // `fringe` is the draw colour with its alpha at 0, used for the outer points of a fringe.
    int32_t draw[4], fringe[4];

    // The vertex colour of a plain fill or a line. The divisions are by 256: byte 255, draw 255,
    // multiply 256 and add 0 give 255 * 255 / 256 = 254, which the second step leaves at 254.
    uint32_t Solid(uint32_t c, bool outer) const
    {
        const int32_t* d = outer ? fringe : draw;
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k) {
            const int64_t ck = int64_t((c >> (8 * k)) & 0xFF);
            // Terms come from the file: any 32-bit value, so the sums are taken in 64 bits.
            const int64_t v = add[k] + (int64_t(multiply[k]) * ((ck * d[k]) / 256)) / 256;
            out |= uint32_t(std::clamp<int64_t>(v, 0, 255)) << (8 * k);
        }
        return out;
    }
    // The vertex colour of a textured fill, whose own colour comes from the texture, so only the
    // draw colour and the terms go in. Draw 255 with multiply 256 and add 0 stays 255.
    uint32_t Textured(bool outer) const
    {
        const int32_t* d = outer ? fringe : draw;
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k)
            out |= uint32_t(std::clamp<int64_t>(add[k] + (int64_t(multiply[k]) * d[k]) / 256, 0, 255)) << (8 * k);
        return out;
    }
};

// Where a fill's texture coordinates come from.
struct FillSource
{
    GRTexture* texture = nullptr; // null: untextured
    // A solid source may still have a texture; then its vertices all use solidU and solidV.
    bool solid = true;
    uint32_t colour = 0;
    Affine toTexture{}; // shape point -> texture coordinate (textured fills)
    float solidU = 0.0f, solidV = 0.0f;
};

// Scratch for transformed points, kept between draws.
std::vector<float> s_points, s_outer;

// Positions come from s_points and, with a fringe, s_outer, so the caller has to have filled both
// for this very part. `shapePoints` are the untransformed points, which the texture matrix needs.
void WriteTriangles(const FillSource& src, const ColourTerms& terms, const std::vector<float>& shapePoints,
                    const std::vector<uint32_t>& triangles, const std::vector<uint32_t>& fringeEdges, bool withFringe,
                    float z)
{
    // (index, outer) pairs: the fringe's two triangles per edge, then the fill's.
    const size_t fringeVerts = withFringe ? fringeEdges.size() / 2 * 6 : 0;
    const size_t total = fringeVerts + triangles.size();
    // Rounded down to a multiple of 3, so that no triangle is split between two batches.
    const uint32_t maxPerBatch = kGRMaxBatchVerts / 3 * 3;
    const uint32_t format = src.texture != nullptr ? 24 : 16;
    auto vertexAt = [&](size_t n, uint32_t* index, bool* outer) {
        // Edge (i, j) becomes the triangles i, j, i' and i', j, j', where ' marks the outer point.
        // With 2 edges there are 12 fringe vertices: n = 7 is corner 1 of edge 1, its inner j, and
        // n = 12 is the first vertex of the plain triangles.
        if (n < fringeVerts) {
            const size_t edge = n / 6, corner = n % 6;
            const uint32_t i = fringeEdges[2 * edge], j = fringeEdges[2 * edge + 1];
            static constexpr int kWhich[6] = {0, 1, 0, 0, 1, 1};
            static constexpr bool kOuter[6] = {false, false, true, true, false, true};
            *index = kWhich[corner] == 0 ? i : j;
            *outer = kOuter[corner];
        } else {
            *index = triangles[n - fringeVerts];
            *outer = false;
        }
    };
    const uint32_t solidInner = src.solid ? terms.Solid(src.colour, false) : terms.Textured(false);
    const uint32_t solidOuter = src.solid ? terms.Solid(src.colour, true) : terms.Textured(true);
    for (size_t first = 0; first < total; first += maxPerBatch) {
        const uint32_t count = uint32_t(std::min<size_t>(maxPerBatch, total - first));
        void* out = GR_AllocVerts(pr_trianglelist, src.texture, format, count);
        // Without room the rest of this part is not drawn; batches already written remain.
        if (out == nullptr)
            return;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t index;
            bool outer;
            vertexAt(first + k, &index, &outer);
            const float x = outer ? s_outer[2 * index] : s_points[2 * index];
            const float y = outer ? s_outer[2 * index + 1] : s_points[2 * index + 1];
            const uint32_t colour = outer ? solidOuter : solidInner;
            if (format == 16) {
                static_cast<V16*>(out)[k] = V16{x, y, z, colour};
            } else {
                float u = src.solidU, v = src.solidV;
                // An outer vertex takes the texture coordinate of its inner point, so the fringe
                // carries the edge's texture outwards while the vertex colour fades.
                if (!src.solid)
                    src.toTexture.Apply(shapePoints[2 * index], shapePoints[2 * index + 1], &u, &v);
                static_cast<V24*>(out)[k] = V24{u, v, colour, x, y, z};
            }
        }
    }
}

} // namespace

namespace {

// A bound from the file as a whole number of pixels, held in a range every later sum fits.
int32_t BoundToInt(double v)
{
    // Written as a negation so that NaN, for which the comparison is false, also comes here and
    // becomes 0. Within range the fraction is cut off: 19.95 becomes 19 and -0.5 becomes 0.
    if (!(v > -1.0e8))
        return v != v ? 0 : -100000000;
    return v < 1.0e8 ? int32_t(v) : 100000000;
}

} // namespace

void CSprite::FreeVectorData()
{
    // The pointer is cleared because DrawVector takes null as nothing to draw.
    delete m_vector;
    m_vector = nullptr;
}

// The old data goes before the new is read, so after a failure the sprite has none. With
// `fromDataFile` the precision stays as the caller set it, and box and origin stay too unless the
// sprite is precise.
bool CSprite::LoadVectorData(const uint8_t* block, size_t size, int32_t originX, int32_t originY, bool fromDataFile)
{
    FreeVectorData();
    auto* data = new VectorData;
    std::string error;
    if (!VectorData_Read(block, size, data, &error)) {
        g_DebugConsole->Output("Vector sprite %s is damaged: %s\n", m_name != nullptr ? m_name : "", error.c_str());
        delete data;
        return false;
    }
    m_vector = data;
    // With masks the size is the block's own width and height; without them the right and bottom
    // bounds serve as the size.
    if (!data->masks.empty()) {
        m_width = std::max(0, data->width);
        m_height = std::max(0, data->height);
        if (!fromDataFile)
            m_precise = true;
    } else {
        m_width = BoundToInt(data->bounds[1]);
        m_height = BoundToInt(data->bounds[3]);
        if (!fromDataFile)
            m_precise = false;
    }
    if (!fromDataFile || m_precise) {
        if (!fromDataFile) {
            m_bboxMode = SpriteBBox_Automatic;
            m_preload = true;
        }
        m_bboxLeft = BoundToInt(data->bounds[0]);
        m_bboxRight = BoundToInt(data->bounds[1]);
        m_bboxTop = BoundToInt(data->bounds[2]);
        m_bboxBottom = BoundToInt(data->bounds[3]);
        m_originX = originX;
        m_originY = originY;
    }
    m_frameCount = data->frameCount;
    m_transparent = true;
    const double ox = m_originX, oy = m_originY;
    const double l = m_bboxLeft, t = m_bboxTop, r = m_bboxRight, b = m_bboxBottom;
    // The distance from the origin to the farthest corner of the box, so an unscaled sprite stays
    // within this circle at any angle. Origin (0, 0) with a box reaching (30, 40) gives 50.
    const double radius = std::max(
        {std::sqrt((ox - l) * (ox - l) + (oy - t) * (oy - t)), std::sqrt((r - ox) * (r - ox) + (oy - t) * (oy - t)),
         std::sqrt((b - oy) * (b - oy) + (ox - l) * (ox - l)), std::sqrt((b - oy) * (b - oy) + (r - ox) * (r - ox))});
    m_cullRadius = BoundToInt(radius);
    UnpackVectorMasks(data->masks);
    SyncCollisionData();
    return true;
}

bool CSprite::LoadVectorFile(const uint8_t* bytes, size_t size, int32_t originX, int32_t originY)
{
    ClearKeepingName();
    if (!LoadVectorData(bytes, size, originX, originY, false)) {
        ClearKeepingName();
        return false;
    }
    // Set only once the data is in place, so a failed load does not end as a vector sprite.
    m_kind = SpriteKind_Vector;
    return true;
}

// `placed` must not be of kind 0, whose shape index is not checked on reading. The texture address
// states changed here are put back by DrawVector, not by this method.
void CSprite::DrawVectorShape(const VectorPlacedItem& placed, const float spriteMatrix[6], uint32_t colour, float alpha,
                              bool antiAlias)
{
    const VectorItem& shape = m_vector->items[size_t(placed.shape)];
    // The placement works in shape units, so it has to come before the sprite matrix, which turns
    // them into pixels.
    const Affine m = FromWords(placed.matrix).Then(FromWords(spriteMatrix));
    ColourTerms terms{};
    const uint32_t drawColour = Colour_WithAlpha(colour, alpha);
    for (int k = 0; k < 4; ++k) {
        terms.multiply[k] = placed.multiply[k];
        terms.add[k] = placed.add[k];
        terms.draw[k] = int32_t((drawColour >> (8 * k)) & 0xFF);
        // Byte 3 is the alpha: outer points keep the colour and fade out.
        terms.fringe[k] = k < 3 ? terms.draw[k] : 0;
    }
    // The fringe width in shape units: the level over half the larger screen length of the
    // shape's unit vectors.
    float fringeWidth = 0.0f;
    if (antiAlias) {
        float wvp[16];
        int32_t vx, vy, vw, vh;
        GR_GetMatrix(GRMatrix_WorldViewProjection, wvp);
        GR_GetViewport(&vx, &vy, &vw, &vh);
        auto screenLength = [&](float dx, float dy) {
            // The viewport is 2 units across in clip space, so half its size turns them into
            // pixels. The matrix's translation has no part in a length.
            const float sx = (dx * wvp[0] + dy * wvp[4]) * float(vw) * 0.5f;
            const float sy = (dx * wvp[1] + dy * wvp[5]) * float(vh) * 0.5f;
            return std::sqrt(sx * sx + sy * sy);
        };
        float ux, uy, wx, wy;
        m.ApplyLinear(1.0f, 0.0f, &ux, &uy);
        m.ApplyLinear(0.0f, 1.0f, &wx, &wy);
        // If a shape unit covers 0.05 pixel, this is 0.025, and level 1 gives a width of 40 units:
        // an offset of length 1 then reaches 40 * 0.05 = 2 pixels. A shape scaled to nothing gets
        // width 0 and no fringe.
        const float longest = std::max(screenLength(ux, uy), screenLength(wx, wy)) * 0.5f;
        fringeWidth = longest > 0.0f ? g_VectorAntiAliasLevel / longest : 0.0f;
    }
    const float z = GR_GetDrawDepth();
    for (const VectorGroup& group : shape.groups)
        for (const VectorSubshape& sub : group.subshapes) {
            // The fill goes before the line, so that an outline is drawn after its own fill and
            // before the next subshape.
            for (int part = 0; part < 2; ++part) {
                const bool fill = part == 0;
                const std::vector<float>& points = fill ? sub.fillPoints : sub.linePoints;
                const std::vector<uint32_t>& tris = fill ? sub.fillTriangles : sub.lineTriangles;
                const std::vector<uint32_t>& edges = fill ? sub.fillFringeEdges : sub.lineFringeEdges;
                const std::vector<float>& offsets = fill ? sub.fillFringeOffsets : sub.lineFringeOffsets;
                const int32_t style = fill ? sub.fill : sub.line;
                if (style < 0 || tris.empty())
                    continue;
                const size_t count = points.size() / 2;
                // Only this fill or line is left out; the rest of the shape is still drawn.
                if (count > kMaxShapePoints) {
                    g_DebugConsole->Output("SWF subshape has too many verts!!\n");
                    continue;
                }
                if (offsets.size() / 2 > kMaxShapePoints) {
                    g_DebugConsole->Output("SWF subshape has too many aa verts!!\n");
                    continue;
                }
                FillSource src;
                if (fill) {
                    const VectorFill& f = group.fills[size_t(style)];
                    if (f.type == 1) {
                        src.colour = f.colour;
                    } else if (f.type == 2 || f.type == 3) {
                        src.solid = false;
                        const Affine fm = FromWords(f.matrix);
                        if (f.type == 2) {
                            // Gradient space -32768..32768 onto the texture's 0..1.
                            const Affine toUnit{1.0f / 32768.0f, 0, 0.5f, 0, 1.0f / 32768.0f, 0.5f};
                            src.toTexture = fm.Then(toUnit);
                            // The page entry goes first; the texture built from the stops is used
                            // only where there is no entry.
                            if (f.page >= 0 && size_t(f.page) < m_pageEntries.size() && m_pageEntries[size_t(f.page)]) {
                                const TPageEntry* e = m_pageEntries[size_t(f.page)];
                                if (Texture_Exists(e->texture)) {
                                    const TextureEntry* t = Texture_FindEntry(e->texture);
                                    src.texture = t->texture;
                                    // Maps 0..1 onto the entry: one 256 wide at x = 100 in a
                                    // texture 1024 wide runs from 100 / 1024 to 355 / 1024.
                                    src.toTexture = src.toTexture.Then(Affine{
                                        float(e->width - 1) * t->invTextureWidth, 0, float(e->x) * t->invTextureWidth,
                                        0, float(e->height - 1) * t->invTextureHeight,
                                        float(e->y) * t->invTextureHeight});
                                }
                            } else if (f.texture >= 0) {
                                src.texture = Texture_GetGPUTexture(f.texture);
                            }
                            g_GPUState.SetSamplerState(0, eGPUSS_AddressU, 1);
                            g_GPUState.SetSamplerState(0, eGPUSS_AddressV, 1);
                        } else if (f.bitmapItem >= 0) {
                            const VectorItem& bitmap = m_vector->items[size_t(f.bitmapItem)];
                            // The fill's matrix leads to bitmap pixels, so dividing by the size
                            // gives 0..1: pixel 32 of 64 becomes 0.5.
                            if (bitmap.texture >= 0 && bitmap.width > 0 && bitmap.height > 0) {
                                src.texture = Texture_GetGPUTexture(bitmap.texture);
                                src.toTexture = fm.Then(
                                    Affine{1.0f / float(bitmap.width), 0, 0, 0, 1.0f / float(bitmap.height), 0});
                            } else if (bitmap.page >= 0 && size_t(bitmap.page) < m_pageEntries.size() &&
                                       m_pageEntries[size_t(bitmap.page)] != nullptr) {
                                const TPageEntry* e = m_pageEntries[size_t(bitmap.page)];
                                if (Texture_Exists(e->texture) && e->originalWidth > 0 && e->originalHeight > 0) {
                                    const TextureEntry* t = Texture_FindEntry(e->texture);
                                    src.texture = t->texture;
                                    // The entry may be stored at another size than the bitmap.
                                    // With 64 pixels stored as 32 at x = 100 in a texture 1024
                                    // wide, bitmap pixel 64 becomes (64 * 32 / 64 + 100) / 1024 =
                                    // 132 / 1024.
                                    src.toTexture = fm.Then(
                                        Affine{float(e->width) / float(e->originalWidth) * t->invTextureWidth, 0,
                                               float(e->x) * t->invTextureWidth, 0,
                                               float(e->height) / float(e->originalHeight) * t->invTextureHeight,
                                               float(e->y) * t->invTextureHeight});
                                }
                            }
                            const int32_t repeat = f.kind == 0 || f.kind == 2 ? 0 : 1;
                            g_GPUState.SetSamplerState(0, eGPUSS_AddressU, repeat);
                            g_GPUState.SetSamplerState(0, eGPUSS_AddressV, repeat);
                        }
                        if (src.texture == nullptr)
                            continue; // a fill whose texture is missing draws nothing
                    } else {
                        continue;
                    }
                } else {
                    src.colour = group.lineColours[size_t(style)];
                }
                // Without such an entry a solid part goes untextured, in the 16-byte format.
                if (src.solid && !m_pageEntries.empty() && m_pageEntries[0] != nullptr &&
                    Texture_Exists(m_pageEntries[0]->texture)) {
                    // Solid colours sample the first page entry's top-left texel.
                    const TPageEntry* e = m_pageEntries[0];
                    const TextureEntry* t = Texture_FindEntry(e->texture);
                    src.texture = t->texture;
                    // The half moves from the texel's corner to its centre, where linear filtering
                    // takes in no neighbour.
                    src.solidU = (float(e->x) + 0.5f) * t->invTextureWidth;
                    src.solidV = (float(e->y) + 0.5f) * t->invTextureHeight;
                }
                // Overwritten for each part. The capacity remains, so repeated draws need few new
                // allocations.
                s_points.resize(points.size());
                for (size_t i = 0; i < count; ++i)
                    m.Apply(points[2 * i], points[2 * i + 1], &s_points[2 * i], &s_points[2 * i + 1]);
                const bool withFringe = antiAlias && fringeWidth > 0.0f && !edges.empty();
                if (withFringe) {
                    s_outer.resize(points.size());
                    for (size_t i = 0; i < count; ++i) {
                        float dx, dy;
                        // The offset turns and scales with the shape; the translation is already
                        // in s_points.
                        m.ApplyLinear(offsets[2 * i] * fringeWidth, offsets[2 * i + 1] * fringeWidth, &dx, &dy);
                        s_outer[2 * i] = s_points[2 * i] + dx;
                        s_outer[2 * i + 1] = s_points[2 * i + 1] + dy;
                    }
                }
                WriteTriangles(src, terms, points, tris, edges, withFringe, z);
            }
        }
}

// The origin is in pixels and lands on (x, y). States are saved first and set back at the end, so
// a return added between would leave them changed.
void CSprite::DrawVector(int32_t frame, float originX, float originY, float x, float y, float xScale, float yScale,
                         float angle, uint32_t colour, float alpha)
{
    if (m_vector == nullptr || m_vector->frames.empty())
        return;
    CGPUState& gpu = g_GPUState;
    const int32_t savedAddressU = gpu.GetSamplerState(0, eGPUSS_AddressU);
    const int32_t savedAddressV = gpu.GetSamplerState(0, eGPUSS_AddressV);
    const int32_t savedRef = gpu.GetRenderState(eGPURS_StencilRef);
    const int32_t savedStencil = gpu.GetRenderState(eGPURS_StencilEnable);
    const int32_t savedFunc = gpu.GetRenderState(eGPURS_StencilFunc);
    const int32_t savedPass = gpu.GetRenderState(eGPURS_StencilPass);
    const int32_t savedColourWrite = gpu.GetRenderState(eGPURS_ColourWriteEnable);
    const int32_t savedDepthWrite = gpu.GetRenderState(eGPURS_ZWriteEnable);

    const VectorFrame& f = m_vector->frames[size_t(Sprite_WrapFrame(frame, int32_t(m_vector->frames.size())))];
    // translate(-origin / 0.05), scale(0.05 x scale), rotate, translate(x, y).
    const float radians = angle * 3.1415927f / 180.0f;
    // At 90 degrees (1, 0) goes to (0, -1), a counterclockwise turn where y points down.
    const float c = angle != 0.0f ? std::cos(radians) : 1.0f, s = angle != 0.0f ? std::sin(radians) : 0.0f;
    const float sx = kTwip * xScale, sy = kTwip * yScale;
    // The origin is subtracted before the scale, so it is first turned into shape units. With
    // origin 10, xScale 2, x 100 and no angle, shape x 400 gives (400 - 200) * 0.1 + 100 = 120.
    const float tx = -originX / kTwip, ty = -originY / kTwip;
    const Affine sprite = Affine{1, 0, tx, 0, 1, ty}
                              .Then(Affine{sx, 0, 0, 0, sy, 0})
                              .Then(Affine{c, s, 0, -s, c, 0})
                              .Then(Affine{1, 0, x, 0, 1, y});
    const float spriteMatrix[6] = {sprite.a, sprite.b, sprite.c, sprite.d, sprite.e, sprite.f};

    // Open clip layers (indices into the frame's items).
    int32_t open[64];
    int32_t openCount = 0;
    // Draws a clip shape into the stencil alone, with colour and depth writes off. Anti-aliasing
    // is off too, because a fringe would widen the clipped area.
    auto drawMaskOnly = [&](const VectorPlacedItem& layer, int32_t passOp) {
        gpu.SetRenderState(eGPURS_StencilEnable, 1);
        gpu.SetRenderState(eGPURS_StencilFunc, 8);
        gpu.SetRenderState(eGPURS_StencilPass, passOp);
        gpu.SetRenderState(eGPURS_ColourWriteEnable, 0);
        gpu.SetRenderState(eGPURS_ZWriteEnable, 0);
        DrawVectorShape(layer, spriteMatrix, colour, alpha, false);
    };
    // Goes back to visible drawing: the stencil reference is the number of open layers, and with
    // none open the stencil test is off.
    auto testAgainstOpen = [&]() {
        gpu.SetRenderState(eGPURS_StencilRef, openCount);
        gpu.SetRenderState(eGPURS_StencilFunc, 3);
        gpu.SetRenderState(eGPURS_StencilPass, 1);
        gpu.SetRenderState(eGPURS_ColourWriteEnable, savedColourWrite);
        gpu.SetRenderState(eGPURS_ZWriteEnable, savedDepthWrite);
        gpu.SetRenderState(eGPURS_StencilEnable, openCount > 0 ? 1 : 0);
    };
    auto closeLayer = [&](int32_t slot) {
        // Refers into the frame's items, not into `open`, so it stays valid when the later slots
        // move down.
        const VectorPlacedItem& layer = f.items[size_t(open[slot])];
        std::copy(open + slot + 1, open + openCount, open + slot);
        // Lowered before testAgainstOpen, which takes it as the new reference.
        --openCount;
        drawMaskOnly(layer, 8);
        testAgainstOpen();
    };
    for (size_t i = 0; i < f.items.size(); ++i) {
        const VectorPlacedItem& item = f.items[i];
        // A layer covers items up to its clipDepth: with 5, an item at depth 5 is still clipped
        // and one at depth 6 closes it. After a close, slot k holds the next layer, so k does not
        // advance.
        for (int32_t k = 0; k < openCount;)
            if (f.items[size_t(open[k])].clipDepth < item.depth)
                closeLayer(k);
            else
                ++k;
        // Tested after the closing loop, so an item that draws nothing still ends the layers its
        // depth has passed.
        if (item.kind == 0)
            continue;
        // Such an item is a clip shape: it goes to the stencil and is not drawn visibly.
        if (item.clipDepth > 0) {
            if (openCount >= int32_t(sizeof open / sizeof open[0]))
                continue; // deeper nesting than any stencil holds
            drawMaskOnly(item, 7);
            open[openCount++] = int32_t(i);
            testAgainstOpen();
            continue;
        }
        DrawVectorShape(item, spriteMatrix, colour, alpha, g_VectorAntiAlias);
    }
    // Layers that reach past the last item are closed as well, while the stencil states are still
    // this method's own.
    while (openCount > 0)
        closeLayer(openCount - 1);

    gpu.SetSamplerState(0, eGPUSS_AddressU, savedAddressU);
    gpu.SetSamplerState(0, eGPUSS_AddressV, savedAddressV);
    gpu.SetRenderState(eGPURS_StencilRef, savedRef);
    gpu.SetRenderState(eGPURS_StencilEnable, savedStencil);
    gpu.SetRenderState(eGPURS_StencilFunc, savedFunc);
    gpu.SetRenderState(eGPURS_StencilPass, savedPass);
    gpu.SetRenderState(eGPURS_ColourWriteEnable, savedColourWrite);
    gpu.SetRenderState(eGPURS_ZWriteEnable, savedDepthWrite);
}

// In a direction that is not tiled there is one copy, placed by x or y alone. Each copy is a full
// DrawVector call.
void CSprite::DrawVectorTiled(int32_t frame, float x, float y, float xScale, float yScale, bool tileHorizontal,
                              bool tileVertical, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                              uint32_t colour, float alpha)
{
    if (xScale == 0.0f || yScale == 0.0f || m_vector == nullptr)
        return;
    const float w = std::fabs(xScale) * float(m_width), h = std::fabs(yScale) * float(m_height);
    // The distance from a tile's left edge to its origin point. For width 32, origin 8 and scale
    // -1 it is -8 + 32 = 24: the mirrored tile reaches 24 to the left of its origin and 8 to the
    // right.
    const float ox = float(m_originX) * xScale + (xScale < 0.0f ? w : 0.0f);
    const float oy = float(m_originY) * yScale + (yScale < 0.0f ? h : 0.0f);
    if (!tileHorizontal)
        areaLeft = 0.0f;
    if (!tileVertical)
        areaTop = 0.0f;
    float sx = x - areaLeft - ox, sy = y - areaTop - oy;
    if (tileHorizontal && w > 0.0f) {
        // The second fmod brings negative values into range too, and the step below leaves the
        // start in (-w, 0], at or just before the area's edge. With w = 32, 40 becomes 8 and then
        // -24, and -40 becomes 24 and then -8.
        sx = std::fmod(std::fmod(sx, w) + w, w);
        if (sx > 0.0f)
            sx -= w;
    }
    if (tileVertical && h > 0.0f) {
        sy = std::fmod(std::fmod(sy, h) + h, h);
        if (sy > 0.0f)
            sy -= h;
    }
    // One column more than the area needs, for the tile cut by its left edge: 100 wide with tiles
    // of 32 takes 4 + 1 = 5, which reach at least 128 even from a start close to -32.
    const double columns = tileHorizontal && w > 0.0f ? std::ceil(areaWidth / w) + 1.0 : 1.0;
    const double rows = tileVertical && h > 0.0f ? std::ceil(areaHeight / h) + 1.0 : 1.0;
    // Fewer than one column or row draws nothing; checked first, since a negative count far past
    // the int range times a positive one would pass the product check.
    if (!(columns >= 1.0 && rows >= 1.0 && columns * rows <= double(kGRMaxTiles)))
        return;
    for (int32_t r = 0; r < int32_t(rows); ++r)
        for (int32_t c = 0; c < int32_t(columns); ++c)
            DrawVector(frame, float(m_originX), float(m_originY), float(c) * w + ox + areaLeft + sx,
                       float(r) * h + oy + areaTop + sy, xScale, yScale, 0.0f, colour, alpha);
}
