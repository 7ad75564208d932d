// Drawing particle systems through the primitive batch, the queries by depth of rooms drawn
// without layers, and the 14 shape textures: white 64 x 64 images drawn here at start-up (a data
// file's embedded image named after a shape's constant takes its place).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Particle/Particle_Main.h"
#include "Platform/MemoryManager.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {

constexpr int kSide = 64;
constexpr float kNoDepth = -1e9f;
constexpr const char* kShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

GRTexture* s_shapeTextures[kParticleShapeCount] = {};
GRTexture* s_whiteTexture = nullptr;

// One vertex of the 2D quad layout: texture coordinate, colour 0xAABBGGRR, position.
struct QuadVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(QuadVertex) == 24, "the 2D quad layout is 24 bytes");

// ---- shape images ----

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A repeatable value in [0, 1) for a lattice point.
float Hash(int x, int y, int salt)
{
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(salt) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65536.0f;
}

// Smooth value noise over a lattice of `cell` pixels.
float Noise(float x, float y, float cell, int salt)
{
    const float fx = x / cell, fy = y / cell;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    const float tx = fx - float(ix), ty = fy - float(iy);
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = Hash(ix, iy, salt), b = Hash(ix + 1, iy, salt);
    const float c = Hash(ix, iy + 1, salt), d = Hash(ix + 1, iy + 1, salt);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Distance of (x, y) from the segment from the centre along angle `a` (radians) of length `len`.
float ArmDistance(float x, float y, float a, float len)
{
    const float dx = std::cos(a), dy = std::sin(a);
    const float t = std::clamp(x * dx + y * dy, -len, len);
    return std::hypot(x - t * dx, y - t * dy);
}

bool InsideStar(float x, float y)
{
    // A five-pointed star: the point is inside when it lies within the polygon of ten corners.
    constexpr int kCorners = 10;
    float px[kCorners], py[kCorners];
    for (int i = 0; i < kCorners; ++i) {
        const float r = (i % 2 == 0) ? 30.0f : 12.0f;
        const float a = float(i) * 3.14159265f / 5.0f - 3.14159265f / 2.0f;
        px[i] = r * std::cos(a);
        py[i] = r * std::sin(a);
    }
    bool inside = false;
    for (int i = 0, j = kCorners - 1; i < kCorners; j = i++) {
        if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i])
            inside = !inside;
    }
    return inside;
}

// The coverage (0 .. 1) of a shape at a texel centre relative to the image's centre.
float ShapeAlpha(int shape, float x, float y, int tx, int ty)
{
    const float r = std::hypot(x, y) / 32.0f; // 1 at the middle of each edge
    switch (shape) {
    case 0: // pixel: a 2 x 2 dot on the centre
        return (tx == 31 || tx == 32) && (ty == 31 || ty == 32) ? 1.0f : 0.0f;
    case 1: // disk
        return Clamp01((0.95f - r) * 16.0f);
    case 2: // square: the whole image
        return 1.0f;
    case 3: // line: a horizontal bar across the image
        return std::fabs(y) < 2.0f ? 1.0f : 0.0f;
    case 4: // star
        return InsideStar(x, y) ? 1.0f : 0.0f;
    case 5: // circle: a thin outline
        return Clamp01(1.0f - std::fabs(r - 0.85f) * 20.0f);
    case 6: // ring: a soft band
        return Clamp01(1.0f - std::fabs(r - 0.7f) * 5.0f);
    case 7: // sphere: bright in the middle, fading to the edge
        return Clamp01(1.0f - r);
    case 8: { // flare: a glowing core with two faint rays
        const float core = std::pow(Clamp01(1.0f - r), 3.0f);
        const float rays = Clamp01(1.0f - std::min(std::fabs(x), std::fabs(y)) / 1.5f) * Clamp01(1.0f - r) * 0.6f;
        return Clamp01(core + rays);
    }
    case 9: { // spark: four thin rays
        float a = 0;
        for (int k = 0; k < 4; ++k)
            a = std::max(a, Clamp01(1.0f - ArmDistance(x, y, float(k) * 0.7853982f, 30.0f) / 1.5f) * Clamp01(1.0f - r));
        return a;
    }
    case 10: // explosion: a ragged blob
        return Clamp01((1.0f - r) * 1.6f * (0.45f + 0.8f * Noise(float(tx), float(ty), 8.0f, 10)));
    case 11: // cloud: a soft, lumpy blob
        return Clamp01(std::pow(Clamp01(1.0f - r), 1.2f) * (0.5f + 0.7f * Noise(float(tx), float(ty), 12.0f, 11)));
    case 12: // smoke: a thinner, wispier blob
        return Clamp01(Clamp01(1.0f - r * 1.15f) * (0.2f + 0.9f * Noise(float(tx), float(ty), 6.0f, 12)));
    case 13: { // snow: a six-armed flake
        float a = 0;
        for (int k = 0; k < 3; ++k)
            a = std::max(a, Clamp01(1.0f - ArmDistance(x, y, float(k) * 1.0471976f, 28.0f) / 2.0f));
        return a;
    }
    default: return 0.0f;
    }
}

// ---- drawing ----

// Shape images embedded in the data file, looked up once per drawn system (the data file may
// change between games; nothing outlives one draw).
struct ShapeImages
{
    const EmbeddedImage* images[kParticleShapeCount] = {};
    bool looked[kParticleShapeCount] = {};
    const EmbeddedImage* Get(int32_t shape)
    {
        if (!looked[shape]) {
            looked[shape] = true;
            images[shape] = EmbeddedImages_GetCount() > 0 ? EmbeddedImages_Find(kShapeNames[shape], true) : nullptr;
        }
        return images[shape];
    }
};

void DrawQuad(GRTexture* texture, float px, float py, float xScale, float yScale, float angle, uint32_t colour,
              float alpha)
{
    QuadVertex* v = static_cast<QuadVertex*>(GR_AllocVerts(pr_trianglelist, texture, 24, 6));
    if (v == nullptr)
        return;
    const float cx = std::trunc(px), cy = std::trunc(py);
    const float dx = 32.0f * xScale, dy = 32.0f * yScale;
    float corners[8];
    const float lx[4] = {-dx, dx, dx, -dx}, ly[4] = {-dy, -dy, dy, dy};
    if (std::fabs(angle) < 0.0001f) {
        for (int k = 0; k < 4; ++k) {
            corners[2 * k] = cx + lx[k];
            corners[2 * k + 1] = cy + ly[k];
        }
    } else {
        const float u = angle * 0.017453292f, c = std::cos(u), s = std::sin(u);
        for (int k = 0; k < 4; ++k) {
            corners[2 * k] = cx + lx[k] * c + ly[k] * s;
            corners[2 * k + 1] = cy - lx[k] * s + ly[k] * c;
        }
    }
    const uint32_t word = GR_AlphaByteTruncated(alpha) << 24 | (colour & 0xFFFFFF);
    const float z = GR_GetDrawDepth();
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        v[i] = QuadVertex{kU[k], kV[k], word, corners[2 * k], corners[2 * k + 1], z};
    }
}

void DrawOne(const CParticleSystem& ps, const CParticle& p, const CParticleType& t, ShapeImages& images, bool* additive)
{
    CSprite* sprite = t.sprite >= 0 && Sprite_Exists(t.sprite) ? Sprite_FindByIndex(t.sprite) : nullptr;
    int64_t frame = 0;
    const EmbeddedImage* image = nullptr;
    GRTexture* texture = nullptr;
    if (sprite != nullptr) {
        // A sprite without frames, like an unknown shape, leaves only this particle undrawn.
        if (sprite->m_frameCount <= 0)
            return;
        if (!t.animate)
            frame = p.imageOffset;
        else if (t.stretch)
            frame = int64_t(sprite->m_frameCount) * p.age / p.life + p.imageOffset;
        else
            frame = int64_t(p.imageOffset) + p.age;
    } else {
        if (t.shape < 0 || t.shape >= kParticleShapeCount)
            return;
        image = images.Get(t.shape);
        if (image == nullptr || image->entry == nullptr) {
            image = nullptr;
            texture = s_shapeTextures[t.shape];
            if (texture == nullptr)
                return;
        }
    }
    const int64_t age = p.age, seed = p.seed;
    float angle = t.orientation.wiggle *
                      [](float q) { return (q > 2 ? 4 - q : q) - 1; }(float((age + 2 * seed) % 16) * 0.25f) +
                  p.angle;
    if (t.orientationRelative)
        angle += p.direction;
    const float q = float((age + seed) % 16) * 0.25f;
    const float factor = t.size.wiggle * ((q > 2 ? 4 - q : q) - 1) + p.size;
    const float xScale = t.xScale * factor, yScale = t.yScale * factor;
    if (t.additive != *additive) {
        *additive = t.additive;
        GR_SetBlendMode(t.additive ? bm_add : bm_normal);
    }
    const float x = p.x + ps.x, y = p.y + ps.y;
    if (sprite != nullptr)
        sprite->Draw(float(frame), x, y, xScale, yScale, angle, p.colour, p.alpha);
    else if (image != nullptr)
        TPageEntry_Draw(image->entry, 32, 32, x, y, xScale, yScale, angle * 0.017453292f, p.colour, p.alpha);
    else
        DrawQuad(texture, x, y, xScale, yScale, angle, p.colour, p.alpha);
}

} // namespace

void Particles_DrawShapeImage(int32_t shape, uint32_t* pixels)
{
    for (int ty = 0; ty < kSide; ++ty) {
        for (int tx = 0; tx < kSide; ++tx) {
            const float a = ShapeAlpha(shape, float(tx) + 0.5f - 32.0f, float(ty) + 0.5f - 32.0f, tx, ty);
            const uint32_t byte = uint32_t(std::lround(Clamp01(a) * 255.0f));
            pixels[ty * kSide + tx] = byte << 24 | 0xFFFFFFu;
        }
    }
}

bool Particles_CreateTextures()
{
    Particles_ReleaseTextures();
    uint32_t pixels[kSide * kSide];
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) {
        Particles_DrawShapeImage(shape, pixels);
        GRTextureInfo info{};
        s_shapeTextures[shape] = GR_CreateTextureFromPixels(pixels, kSide, kSide, &info);
    }
    // The white texture: a "RAW " block of 64 x 64 opaque white pixels.
    constexpr uint32_t kRawSize = 16 + kSide * kSide * 4;
    auto* raw = static_cast<uint8_t*>(MM_ALLOC(kRawSize, false));
    if (raw != nullptr) {
        const uint32_t header[4] = {0x20574152u, uint32_t(kSide), uint32_t(kSide), 0}; // "RAW "
        std::memcpy(raw, header, sizeof header);
        std::memset(raw + 16, 0xFF, kRawSize - 16);
        GRTextureInfo info{};
        s_whiteTexture = GR_CreateTextureFromImageData(raw, kRawSize, &info, false, true);
        if (s_whiteTexture == nullptr)
            MM_FREE(raw);
    }
    return true;
}

void Particles_ReleaseTextures()
{
    for (GRTexture*& texture : s_shapeTextures) {
        if (texture != nullptr)
            GR_FreeTexture(texture);
        texture = nullptr;
    }
    if (s_whiteTexture != nullptr)
        GR_FreeTexture(s_whiteTexture);
    s_whiteTexture = nullptr;
}

GRTexture* Particles_GetShapeTexture(int32_t shape)
{
    return shape >= 0 && shape < kParticleShapeCount ? s_shapeTextures[shape] : nullptr;
}

void ParticleSystem_DrawIt(int32_t system)
{
    const CParticleSystem* ps = ParticleSystem_Find(system);
    if (ps == nullptr || ps->particles.empty())
        return;
    ShapeImages images;
    bool additive = false;
    const size_t count = ps->particles.size();
    for (size_t k = 0; k < count; ++k) {
        const CParticle& p = ps->particles[ps->oldToNew ? k : count - 1 - k];
        // A particle made with a life of 0 or less is not drawn; the others still are.
        if (p.life <= 0)
            continue;
        if (const CParticleType* t = ParticleType_Find(p.type))
            DrawOne(*ps, p, *t, images, &additive);
    }
    GR_SetBlendMode(bm_normal);
}

void ParticleSystem_DrawIfAutomatic(int32_t system)
{
    const CParticleSystem* ps = ParticleSystem_Find(system);
    if (ps != nullptr && ps->automaticDraw)
        ParticleSystem_DrawIt(system);
}

void ParticleSystem_DrawAtDepth(float depth)
{
    for (int32_t i = 0; i < ParticleSystem_SlotCount(); ++i) {
        const CParticleSystem* ps = ParticleSystem_Find(i);
        if (ps != nullptr && ps->automaticDraw && std::fabs(ps->depth - depth) < 0.01f)
            ParticleSystem_DrawIt(i);
    }
}

float ParticleSystem_GetMaxDepth()
{
    float best = kNoDepth;
    for (int32_t i = 0; i < ParticleSystem_SlotCount(); ++i) {
        const CParticleSystem* ps = ParticleSystem_Find(i);
        if (ps != nullptr && ps->automaticDraw && ps->depth > best)
            best = ps->depth;
    }
    return best;
}

float ParticleSystem_GetNextDepthBelow(float depth)
{
    float best = kNoDepth;
    for (int32_t i = 0; i < ParticleSystem_SlotCount(); ++i) {
        const CParticleSystem* ps = ParticleSystem_Find(i);
        if (ps != nullptr && ps->automaticDraw && ps->depth < depth && ps->depth > best)
            best = ps->depth;
    }
    return best;
}
