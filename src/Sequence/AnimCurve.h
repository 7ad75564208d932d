#pragma once
// Animation curves: a curve maps a position 0..1 to a value once per channel. A channel is drawn
// through its points as straight segments (type 0), a centripetal Catmull-Rom spline (1) or
// cubic Bezier segments (2); the spline kinds are sampled into a cache of (x, value) pairs and
// every kind is evaluated by linear interpolation in its samples (a linear channel's samples are
// its points).
//
// Curves, channels and points are script structs ("AnimationCurve", "AnimationCurveChannel",
// "CurvePoint") whose properties are native accessors. The curve table holds the curves of the
// data file ("ACRV") and those made by scripts and by sequence tracks; a curve in the table is
// a collector root until it is removed. Channels and points belong to their curve and channel.
//
// ACRV body (little-endian; string fields are file offsets of NUL-terminated text, 0 none):
//   u32 (not read), u32 count n, n x u32 curve record offset
// curve: u32 name, u32 graph type (not read), u32 channel count, the channel records
// channel: u32 name, i32 type, i32 iterations, u32 point count p, p x 6 f32
//          (x, value, in-handle x, in-handle y, out-handle x, out-handle y)
// An embedded curve (inside sequence records) is: u32 graph type, u32 channel count, channels.

#include <cstdint>
#include <string>
#include <vector>

#include "Sequence/Sequence_Base.h"

struct SequenceCursor;

enum AnimCurveType : int32_t
{
    ANIMCURVE_LINEAR = 0,
    ANIMCURVE_CATMULL_ROM = 1,
    ANIMCURVE_BEZIER = 2,
};

class CCurvePoint : public CSequenceBaseClass
{
public:
    CCurvePoint();

    float x = 0.0f;
    float value = 0.0f;
    float inX = 0.0f, inY = 0.0f;   // control offset of the segment ending here
    float outX = 0.0f, outY = 0.0f; // control offset of the segment starting here
};

class CAnimCurveChannel : public CSequenceBaseClass
{
public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;

    bool GCMark(uint32_t* bits, int32_t bitCount) override;
    void RefreshChangeStamp() override;

    // The value at x (clamped to 0..1). A channel with fewer than two samples answers the value
    // of its only sample, or 0 without samples.
    float Evaluate(float x);
    bool NeedsResample();
    void RebuildSamples();
    void ClearSamples() { samples.clear(); }

    // Takes the point (attached to this channel).
    void AddPoint(CCurvePoint* point);
    void SetName(const char* text) { name = text != nullptr ? text : ""; }

    std::string name;
    int32_t type = ANIMCURVE_LINEAR;
    int32_t iterations = 16;
    std::vector<CCurvePoint*> points;
    struct Sample
    {
        float x, value;
    };
    std::vector<Sample> samples;
};

class CAnimCurve : public CSequenceBaseClass
{
public:
    CAnimCurve();
    ~CAnimCurve() override;

    bool GCMark(uint32_t* bits, int32_t bitCount) override;
    void PrepareFree() override;
    void RefreshChangeStamp() override;

    void AddChannel(CAnimCurveChannel* channel);

    int32_t index = -1; // slot in the curve table, -1 outside it
    std::string name;
    std::vector<CAnimCurveChannel*> channels;
    bool fromDataFile = false;
};

// ---- The curve table ---------------------------------------------------------------------------

// A new curve in the first empty slot (rooted while the collector runs).
CAnimCurve* AnimCurve_Create();
CAnimCurve* AnimCurve_Get(int32_t index);
bool AnimCurve_IsValid(int32_t index);
bool AnimCurve_Contains(const CAnimCurve* curve);
int32_t AnimCurve_FindIndexByName(const char* name);
// The name, or null.
const char* AnimCurve_GetName(int32_t index);
int32_t AnimCurve_Count();
// The number of slots (live or empty): indices run below it.
int32_t AnimCurve_SlotCount();
int32_t AnimCurve_DataFileCount();
// Takes the curve out of the table and hands it to the collector (deleted without one).
void AnimCurve_Remove(CAnimCurve* curve);
// Removes every curve and frees the table.
void AnimCurve_Clear();

// A curve object that no table or owner holds any more: deleted without the collector, left to
// the collector (unrooted) with it.
void AnimCurve_Release(CAnimCurve* curve);

// ---- Data file ---------------------------------------------------------------------------------

// The ACRV reader: every count and offset is checked; a damaged chunk is reported on the debug
// console, leaves the table empty and answers false. The curves take the first free slots
// (0..n-1 in a table emptied before the chunks are read).
bool AnimCurve_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Reads an embedded curve at the cursor: into the table with `inTable`, else a standalone curve
// (index -1). Null when the cursor failed (nothing is left behind).
CAnimCurve* AnimCurve_LoadEmbedded(SequenceCursor* cursor, bool inTable);

// ---- Script classes ----------------------------------------------------------------------------

// The script class of each object (set by the constructors).
void AnimCurve_SetupScriptClass(CSequenceBaseClass* object);
