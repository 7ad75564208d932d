#pragma once
// Nine-slice data of a bitmap sprite: four borders cut each frame into a 3 x 3 grid whose corners
// keep their size while the edges and the centre stretch, repeat, mirror, show one tile or hide
// when the sprite is drawn at another size. The data is a script-visible struct of class
// "NineSlice" with the accessors left, top, right, bottom, enabled and tilemode.
//
// While the collector runs the struct belongs to the script world: a sprite that holds one keeps
// a rooted Sprite_GCProxy that marks it. Without the collector the sprite owns the struct.
// Main thread only.

#include <cstdint>
#include <vector>

#include "Code/Object.h"

class CSprite;

enum NineSliceTileMode : int32_t
{
    NineSlice_Stretch = 0,
    NineSlice_Repeat = 1,
    NineSlice_Mirror = 2,
    NineSlice_SingleTile = 3,
    NineSlice_Hidden = 4,
};

class CNineSliceData : public ZVObjectBase
{
public:
    CNineSliceData();
    ~CNineSliceData() override;

    // Borders, enabled flag and tile modes of another struct; the cache is rebuilt on next use.
    void CopySettingsFrom(const CNineSliceData& source);
    void MarkDirty() { dirty = true; }

    // Draws one frame of the sprite as nine slices filling width x height at (x, y) (negative
    // sizes mirror), rotated by `angle` degrees about the drawing position. False when there is
    // nothing to draw (no such frame, no texture).
    bool Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int32_t frame,
              CSprite* sprite);
    // The path of any tile mode other than stretch: triangles cached per size, frame and sprite.
    bool DrawTiled(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                   int32_t frame, CSprite* sprite);
    void BuildTiles(float width, float height, int32_t frame, CSprite* sprite);
    bool DrawTiles(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite);

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileModes[5] = {}; // left edge, top edge, right edge, bottom edge, centre
    bool dirty = true;

    // The tile cache: three positions per triangle (already mirrored) with their texture
    // coordinates, for the size, sprite and frame it was built for.
    float cachedWidth = 0.0f, cachedHeight = 0.0f;
    int32_t cachedSprite = -1, cachedFrame = -1;
    float originOffsetX = 0.0f, originOffsetY = 0.0f;
    std::vector<float> positions; // x, y pairs
    std::vector<float> texCoords; // u, v pairs
};

// A new struct holding the settings of a data file's nine-slice block (ten little-endian
// words: left, top, right, bottom, enabled and the five tile modes).
CNineSliceData* NineSlice_FromBlock(const uint8_t* block);

// Keeps a sprite's nine-slice struct alive under the collector: a root while the sprite holds it.
class Sprite_GCProxy : public ZVObjectBase
{
public:
    explicit Sprite_GCProxy(CSprite* sprite);
    bool GCMark(uint32_t* bits, int32_t bitCount) override;

    CSprite* m_sprite; // null once the sprite let go of it
};

// The struct behind a value, or null when the value holds something else.
CNineSliceData* NineSlice_FromValue(const RValue* value);
// Stores the struct in a value (an object value).
void NineSlice_ToValue(RValue* out, CNineSliceData* data);
