/*
 * Holds animation curves as a tree of curve, channels and points, loads them from the data file,
 * evaluates a channel at a position and exposes all three kinds to scripts. Evaluation
 * interpolates in a cached list of samples. Change stamps on the points tell a channel when that
 * cache is stale, while setters that alter the channel's own shape clear it directly. Curves can
 * sit in a shared table whose slots give them their index. Lifetime depends on g_GCEnabled
 * throughout: with the collector objects are rooted, marked and collected, without it each owner
 * deletes its members.
 */
#include "Sequence/AnimCurve.h"

#include <algorithm>
#include <cmath>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Runner/Runner_Form.h"
#include "Sequence/Sequence_Cursor.h"

namespace {

// live counts the occupied slots and may be smaller than slots.size(), because removing a curve
// leaves a hole and the other curves keep their index.
struct CurveTable
{
    std::vector<CAnimCurve*> slots;
    int32_t live = 0;
    int32_t fromDataFile = 0;
};
CurveTable s_table;

// More channels or points than this in one record is damage, not data.
constexpr uint32_t kMaxChannels = 1u << 16;

// With the collector on, the members are its own objects and a destructor must not delete them;
// without it, deleting the owner has to take the whole subtree along.
void DeleteUnlessCollected(ZVObjectBase* object)
{
    if (object != nullptr && !g_GCEnabled)
        delete object;
}

} // namespace

// ---- Objects -----------------------------------------------------------------------------------

CCurvePoint::CCurvePoint() : CSequenceBaseClass(SEQ_KIND_POINT) { AnimCurve_SetupScriptClass(this); }

CAnimCurveChannel::CAnimCurveChannel() : CSequenceBaseClass(SEQ_KIND_CHANNEL) { AnimCurve_SetupScriptClass(this); }

CAnimCurveChannel::~CAnimCurveChannel()
{
    for (CCurvePoint* point : points)
        DeleteUnlessCollected(point);
}

bool CAnimCurveChannel::GCMark(uint32_t* bits, int32_t bitCount)
{
    // When the base class answers false, the points are not visited.
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    // The points sit in a C++ vector that the base class does not know, so they must be marked
    // here or the collector could free points still in use.
    for (CCurvePoint* point : points)
        Sequence_MarkChild(point);
    return true;
}

void CAnimCurveChannel::AddPoint(CCurvePoint* point)
{
    points.push_back(point);
    // The barrier reports the new reference to the collector, as this channel may already have
    // been marked when the point is added.
    GC_WriteBarrier(this, point);
}

void CAnimCurveChannel::RefreshChangeStamp()
{
    // The new stamp is gathered in a local, so each point is compared with the same old stamp.
    // With a channel at 5 and points at 3, 7 and 6, the channel ends at 7.
    int32_t newest = m_changeStamp;
    bool changed = false;
    for (CCurvePoint* point : points) {
        if (point->HasChangedSince(m_changeStamp)) {
            changed = true;
            newest = std::max(newest, point->m_changeStamp);
        }
    }
    if (changed) {
        RebuildSamples();
        m_changeStamp = std::max(m_changeStamp, newest);
    }
}

bool CAnimCurveChannel::NeedsResample()
{
    // An empty cache means "never built" or "cleared". A channel whose points yield no samples
    // therefore rebuilds at each evaluation.
    if (samples.empty())
        return true;
    const int32_t counter = Sequence_ChangeCounter();
    // As long as the global change counter has not moved, no point can be newer than at the last
    // scan, so the walk over the points is skipped.
    if (m_refreshStamp >= counter)
        return false;
    // Recorded before the scan, so a true answer due to a changed point is given only once per
    // counter value. The caller has to rebuild at once, or the change is missed until the counter
    // moves again.
    m_refreshStamp = counter;
    for (CCurvePoint* point : points)
        if (point->HasChangedSince(m_changeStamp))
            return true;
    return false;
}

namespace {

// Centripetal Catmull-Rom: the curve passes through each point, and the knots are spaced by the
// square root of the distance between points. Each segment gives `iterations` samples without its
// end, and the last point is added once, so 3 points with 4 iterations give 2 * 4 + 1 = 9 samples.
void SampleCatmullRom(const std::vector<CCurvePoint*>& points, int32_t iterations,
                      std::vector<CAnimCurveChannel::Sample>* out)
{
    const size_t n = points.size();
    if (n < 2) {
        g_DebugConsole->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    float low = points[0]->value, high = points[0]->value;
    for (const CCurvePoint* p : points) {
        low = std::min(low, p->value);
        high = std::max(high, p->value);
    }
    // Values are scaled towards the 0 to 1 span of x, so that large values do not dominate the
    // distances: between 0 and 200, the value 50 becomes 0.25. The floor of 1.0 also prevents a
    // division by zero when all values are equal.
    const double range = std::max(1.0, static_cast<double>(high) - low);
    struct P
    {
        double x, y;
    };
    // One extra point at each end, because a segment needs a neighbour on both sides. The ends are
    // repeated, so the points 1 to n of q are the real ones.
    std::vector<P> q(n + 2);
    for (size_t i = 0; i < n; ++i)
        q[i + 1] = {points[i]->x, (points[i]->value - low) / range};
    q[0] = q[1];
    q[n + 1] = q[n];
    auto knot = [](const P& a, const P& b) {
        // The double root turns the squared distance into the square root of the distance.
        // Coinciding points, such as the repeated ends, would give equal knots and a division by
        // zero in lerp, so they are set 0.1 apart.
        double squared = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        if (squared == 0.0)
            squared = 0.0001;
        return std::sqrt(std::sqrt(squared));
    };
    // Interpolates between a at ta and b at tb. For a t outside that span it extrapolates, which
    // the pyramid below relies on.
    auto lerp = [](const P& a, const P& b, double ta, double tb, double t) {
        const double span = tb - ta;
        return P{((tb - t) * a.x + (t - ta) * b.x) / span, ((tb - t) * a.y + (t - ta) * b.y) / span};
    };
    // The segment drawn runs from b to c; a and d only shape it.
    for (size_t i = 0; i + 1 < n; ++i) {
        const P& a = q[i];
        const P& b = q[i + 1];
        const P& c = q[i + 2];
        const P& d = q[i + 3];
        const double t0 = 0.0;
        const double t1 = t0 + knot(a, b);
        const double t2 = t1 + knot(b, c);
        const double t3 = t2 + knot(c, d);
        double previousX = b.x;
        for (int32_t j = 0; j < iterations; ++j) {
            // j = 0 gives t1 and thus point b itself. t2 is not reached, because the next segment
            // begins there.
            const double t = t1 + j * (t2 - t1) / iterations;
            const P a1 = lerp(a, b, t0, t1, t);
            const P a2 = lerp(b, c, t1, t2, t);
            const P a3 = lerp(c, d, t2, t3, t);
            const P b1 = lerp(a1, a2, t0, t2, t);
            const P b2 = lerp(a2, a3, t1, t3, t);
            const P result = lerp(b1, b2, t1, t2, t);
            // The spline can swing back in x, but the search in Evaluate needs samples in
            // ascending order. For points in ascending order, x is therefore held between the
            // previous sample and the segment's end.
            double x = std::max(result.x, previousX);
            x = std::min(x, c.x);
            previousX = x;
            // The scaling of the value is undone here; x was never scaled.
            out->push_back({static_cast<float>(x), static_cast<float>(result.y * range + low)});
        }
    }
    out->push_back({points[n - 1]->x, points[n - 1]->value});
}

void SampleBezier(const std::vector<CCurvePoint*>& points, int32_t iterations,
                  std::vector<CAnimCurveChannel::Sample>* out)
{
    const size_t n = points.size();
    if (n < 2) {
        g_DebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Twice the iteration count per segment: 3 points with 4 iterations give 2 * 8 + 1 = 17
    // samples. With zero or fewer iterations only the last point is stored.
    const int32_t steps = iterations > 0 ? 2 * iterations : 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const CCurvePoint& p = *points[i];
        const CCurvePoint& r = *points[i + 1];
        const float c0x = p.x, c0y = p.value;
        // The handles are offsets from their own point: a point at x 0.2 with outX 0.1 puts the
        // control point at 0.3. A segment uses the out handle of its first point and the in handle
        // of its second.
        const float c1x = p.x + p.outX, c1y = p.value + p.outY;
        const float c2x = r.x + r.inX, c2y = r.value + r.inY;
        const float c3x = r.x, c3y = r.value;
        for (int32_t j = 0; j < steps; ++j) {
            const float t = static_cast<float>(j) / static_cast<float>(steps);
            const float u = 1.0f - t;
            // Cubic Bernstein weights, which add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375
            // and 0.125. Equal steps in t are not equal steps in x, which is why each sample
            // stores both.
            const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
            out->push_back({w0 * c0x + w1 * c1x + w2 * c2x + w3 * c3x, w0 * c0y + w1 * c1y + w2 * c2y + w3 * c3y});
        }
    }
    out->push_back({points[n - 1]->x, points[n - 1]->value});
}

} // namespace

void CAnimCurveChannel::RebuildSamples()
{
    samples.clear();
    if (type == ANIMCURVE_CATMULL_ROM) {
        SampleCatmullRom(points, iterations, &samples);
    } else if (type == ANIMCURVE_BEZIER) {
        SampleBezier(points, iterations, &samples);
    } else {
        // Any type other than the two above is linear: the points themselves are the samples.
        samples.reserve(points.size());
        for (const CCurvePoint* point : points)
            samples.push_back({point->x, point->value});
    }
    // The stamp only ever rises, and a point that is no newer than it counts as already sampled.
    for (const CCurvePoint* point : points)
        m_changeStamp = std::max(m_changeStamp, point->m_changeStamp);
}

float CAnimCurveChannel::Evaluate(float x)
{
    // The rebuild leaves the channel stamped with its newest point's stamp, not with the counter:
    // a point changed right after would carry the counter's value and go unseen.
    if (NeedsResample())
        RebuildSamples();
    const int32_t n = static_cast<int32_t>(samples.size());
    // No samples evaluate to 0, and a single sample makes the channel constant.
    if (n == 0)
        return 0.0f;
    if (n == 1)
        return samples[0].value;
    // NaN is handled first because clamp would let it through, and the comparisons of the search
    // would then mean nothing.
    x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    // Binary search for the segment that holds x, leaving its left sample in mid. With 5 samples
    // and x in the first segment, the probes are 2 and then 1, and the loop stops at mid = 0. It
    // ends when probe and upper are neighbours, so mid + 1 is a valid index even for an x at or
    // beyond the last sample.
    int32_t upper = n - 1;
    int32_t mid = upper / 2;
    if (mid != 0) {
        int32_t probe = mid;
        int32_t lower = 0;
        for (;;) {
            if (x < samples[static_cast<size_t>(probe)].x) {
                upper = probe;
                probe = lower;
            }
            mid = (probe + upper) / 2;
            if (probe == mid)
                break;
            lower = probe;
            probe = mid;
        }
    }
    const Sample& a = samples[static_cast<size_t>(mid)];
    const Sample& b = samples[static_cast<size_t>(mid) + 1];
    // Two samples at the same x would divide by zero, so the left one's value is taken.
    if (a.x == b.x)
        return a.value;
    // The fraction is not limited, so an x outside the span of the samples continues the line of
    // the end segment.
    return a.value + (x - a.x) / (b.x - a.x) * (b.value - a.value);
}

CAnimCurve::CAnimCurve() : CSequenceBaseClass(SEQ_KIND_CURVE) { AnimCurve_SetupScriptClass(this); }

CAnimCurve::~CAnimCurve()
{
    for (CAnimCurveChannel* channel : channels)
        DeleteUnlessCollected(channel);
}

bool CAnimCurve::GCMark(uint32_t* bits, int32_t bitCount)
{
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    // Same need as with the points of a channel: only this walk reaches the channels held in the
    // vector.
    for (CAnimCurveChannel* channel : channels)
        Sequence_MarkChild(channel);
    return true;
}

void CAnimCurve::PrepareFree()
{
    // A curve freed while still in the table must leave its slot, or the table would keep a
    // dangling pointer. After AnimCurve_Remove the index is -1, so this test fails and live is not
    // lowered twice.
    if (AnimCurve_Contains(this)) {
        s_table.slots[static_cast<size_t>(index)] = nullptr;
        --s_table.live;
    }
    ZVObjectBase::PrepareFree();
}

// Lifts the curve's stamp to the newest of the channels that report a change; it never moves back.
void CAnimCurve::RefreshChangeStamp()
{
    for (CAnimCurveChannel* channel : channels)
        if (channel->HasChangedSince(m_changeStamp))
            m_changeStamp = std::max(m_changeStamp, channel->m_changeStamp);
}

void CAnimCurve::AddChannel(CAnimCurveChannel* channel)
{
    channels.push_back(channel);
    GC_WriteBarrier(this, channel);
}

// ---- The table ---------------------------------------------------------------------------------

CAnimCurve* AnimCurve_Create()
{
    auto* curve = new CAnimCurve();
    // The stored index must match the slot, since AnimCurve_Contains and AnimCurve_Remove find the
    // curve through it.
    curve->index = Sequence_EnterIntoTable(&s_table.slots, curve);
    ++s_table.live;
    return curve;
}

CAnimCurve* AnimCurve_Get(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_table.slots.size())
        return nullptr;
    return s_table.slots[static_cast<size_t>(index)];
}

bool AnimCurve_IsValid(int32_t index) { return AnimCurve_Get(index) != nullptr; }

bool AnimCurve_Contains(const CAnimCurve* curve)
{
    // The slot must point back to this very curve, so a curve outside the table fails even if its
    // index happens to be in range. The curve is read to get its index, so the pointer must still
    // refer to a live object.
    return curve != nullptr && curve->index >= 0 && static_cast<size_t>(curve->index) < s_table.slots.size() &&
           s_table.slots[static_cast<size_t>(curve->index)] == curve;
}

int32_t AnimCurve_FindIndexByName(const char* name)
{
    if (name == nullptr)
        return -1;
    // The lowest slot wins when several curves share a name.
    for (const CAnimCurve* curve : s_table.slots)
        if (curve != nullptr && curve->name == name)
            return curve->index;
    return -1;
}

const char* AnimCurve_GetName(int32_t index)
{
    const CAnimCurve* curve = AnimCurve_Get(index);
    // The text belongs to the curve and becomes invalid when the curve is renamed or freed.
    return curve != nullptr ? curve->name.c_str() : nullptr;
}

int32_t AnimCurve_Count() { return s_table.live; }
int32_t AnimCurve_SlotCount() { return static_cast<int32_t>(s_table.slots.size()); }
int32_t AnimCurve_DataFileCount() { return s_table.fromDataFile; }

void AnimCurve_Release(CAnimCurve* curve)
{
    if (curve == nullptr)
        return;
    // With the collector, only the root is dropped and the curve lives on while something still
    // refers to it; without it, the curve goes at once, together with its channels and points.
    if (g_GCEnabled)
        GC_RemoveRoot(curve);
    else
        delete curve;
}

void AnimCurve_Remove(CAnimCurve* curve)
{
    if (!AnimCurve_Contains(curve))
        return;
    // The slot is emptied and the index reset before the release, because the pointer may be gone
    // afterwards.
    s_table.slots[static_cast<size_t>(curve->index)] = nullptr;
    --s_table.live;
    curve->index = -1;
    AnimCurve_Release(curve);
}

void AnimCurve_Clear()
{
    // Removing sets slots to null without resizing the vector, so the loop stays valid. The holes
    // vanish only with the reset below, which also sets the data file count back to 0.
    for (CAnimCurve* curve : s_table.slots)
        AnimCurve_Remove(curve);
    s_table = CurveTable{};
}

// ---- Data file ---------------------------------------------------------------------------------

namespace {

// The channel records of a curve at the cursor, added to the curve.
bool ReadChannels(SequenceCursor* cursor, CAnimCurve* curve)
{
    // 16 bytes are the fixed part of a channel record: name, type, iterations and point count, 4
    // bytes each. The points that follow take 24 bytes each, six floats.
    const uint32_t count = cursor->Count(16, "the channel count runs past the file");
    if (count > kMaxChannels)
        cursor->Fail("too many channels");
    for (uint32_t c = 0; c < count && cursor->Ok(); ++c) {
        const char* name = cursor->String("a channel name lies outside the file");
        const int32_t type = cursor->I32("a channel record runs past the file");
        const int32_t iterations = cursor->I32("a channel record runs past the file");
        const uint32_t pointCount = cursor->Count(24, "the points run past the file");
        // Tested before anything is allocated, so a damaged header neither creates a channel nor
        // reserves room for its points.
        if (!cursor->Ok())
            break;
        auto* channel = new CAnimCurveChannel();
        channel->SetName(name);
        channel->type = type;
        channel->iterations = iterations;
        channel->points.reserve(pointCount);
        channel->MarkChanged();
        for (uint32_t p = 0; p < pointCount; ++p) {
            auto* point = new CCurvePoint();
            point->x = cursor->F32("a point");
            point->value = cursor->F32("a point");
            point->inX = cursor->F32("a point");
            point->inY = cursor->F32("a point");
            point->outX = cursor->F32("a point");
            point->outY = cursor->F32("a point");
            point->MarkChanged();
            channel->AddPoint(point);
        }
        // Added only once its points are read. If a later record fails, the channels read so far
        // stay in the curve and the caller disposes of it as a whole.
        curve->AddChannel(channel);
    }
    if (cursor->Ok())
        curve->MarkChanged();
    return cursor->Ok();
}

// Offsets are reported next to the record number, so the damaged place can be found in the file.
void ReportDamage(const char* tag, const char* what, uint32_t record, uint32_t at)
{
    g_DebugConsole->Output("Data file is damaged: %s chunk: %s (record %u, offset %u)\n", tag, what, record, at);
}

} // namespace

CAnimCurve* AnimCurve_LoadEmbedded(SequenceCursor* cursor, bool inTable)
{
    cursor->U32("an embedded curve runs past the file"); // graph type, not used
    if (!cursor->Ok())
        return nullptr;
    // Two forms of ownership: a curve in the table has an index and counts as live, while one
    // outside it belongs to the caller.
    CAnimCurve* curve = inTable ? AnimCurve_Create() : new CAnimCurve();
    if (!inTable && g_GCEnabled)
        GC_AddRoot(curve); // its owner is not a collected object; released with AnimCurve_Release
    // A failed read is undone by the route that matches how the curve was made.
    if (!ReadChannels(cursor, curve)) {
        if (inTable)
            AnimCurve_Remove(curve);
        else
            AnimCurve_Release(curve);
        return nullptr;
    }
    return curve;
}

bool AnimCurve_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // An empty chunk, or one holding only its version word, has no curves.
    if (length == 0 || length == 4)
        return true;
    // The body starts with the version word, then the count at byte 4 and the curve offsets from
    // byte 8 on.
    if (body == nullptr || image == nullptr || length < 8) {
        ReportDamage("ACRV", "the chunk is too short for its count", 0, 0);
        return false;
    }
    const uint32_t count = DataFile_U32(body + 4);
    // Dividing the remaining length avoids overflow in count * 4; a chunk of 20 bytes has room for
    // 3 offsets.
    if (count > (length - 8) / 4) {
        ReportDamage("ACRV", "the count runs past the chunk", count, 0);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The offsets in the chunk count from the start of the file image, not from the chunk.
        SequenceCursor cursor{image, imageSize, DataFile_U32(body + 8 + i * 4)};
        if (cursor.at == 0)
            cursor.Fail("a curve record is missing");
        const char* name = cursor.String("a curve name lies outside the file");
        cursor.U32("a curve record runs past the file"); // graph type, not used
        // The curve is created only after its header was read, so a bad header leaves no empty
        // curve in the table.
        CAnimCurve* curve = cursor.Ok() ? AnimCurve_Create() : nullptr;
        if (curve != nullptr) {
            curve->name = name != nullptr ? name : "";
            ReadChannels(&cursor, curve);
        }
        // One damaged record discards the whole table, including curves that were in it before
        // this call.
        if (!cursor.Ok()) {
            ReportDamage("ACRV", cursor.failure, i, cursor.failedAt);
            AnimCurve_Clear();
            return false;
        }
        // curve cannot be null here: a cursor that is still Ok means the header was read and the
        // curve created.
        curve->fromDataFile = true;
    }
    s_table.fromDataFile = static_cast<int32_t>(count);
    return true;
}

// ---- Script classes ----------------------------------------------------------------------------

namespace {

// position is where an index argument would stand: 0 for getters, 1 for setters, whose args[0]
// holds the new value.
int32_t IndexOf(int32_t argc, RValue** args, int32_t position) { return Sequence_AccessorIndex(argc, args, position); }

template <class T>
T* Self(CInstance* self, int32_t kind)
{
    // The kind is checked before the cast, so an accessor called on some other object gets null
    // and does nothing.
    ZVObjectBase* object = Object_FromInstance(self);
    return object != nullptr && object->m_kindIndex == kind ? static_cast<T*>(object) : nullptr;
}

bool NotIndexed(int32_t index) { return Sequence_NotIndexed(index); }

template <class T>
void ObjectArrayResult(RValue* result, const std::vector<T*>& objects)
{
    // The script receives a new array that refers to the same members. Editing a point through it
    // changes the curve, but adding or removing entries has no effect until the array is assigned
    // back.
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    const int32_t count = static_cast<int32_t>(objects.size());
    if (count > 0 && !Array_Resize(array, count))
        return;
    for (int32_t i = 0; i < array->length; ++i) {
        JS_SetObject(&array->elements[i], objects[static_cast<size_t>(i)]);
        GC_WriteBarrier(array, objects[static_cast<size_t>(i)]);
    }
    // The old result is released only once the array is complete, so a failed allocation leaves it
    // as it was.
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

template <class T>
void ReadObjectList(RValue* result, const std::vector<T*>& objects, int32_t index)
{
    // Read without an index, the property gives the whole list; with one it gives that member, and
    // an index outside the list is an error that leaves result unchanged.
    if (index == kNoArrayIndex) {
        ObjectArrayResult(result, objects);
        return;
    }
    const int32_t count = static_cast<int32_t>(objects.size());
    if (index < 0 || index >= count) {
        Runtime_ReportError("Trying to access entry %d in an array with %d elements", index, count);
        return;
    }
    JS_SetObject(result, objects[static_cast<size_t>(index)]);
}

// Writing "channels" or "points": true with the new list when the value is acceptable.
template <class T>
bool TakeObjectList(const RValue* value, int32_t index, int32_t kind, const char* property, const char* entryText,
                    std::vector<T*>* out)
{
    if (index != kNoArrayIndex) {
        Runtime_ReportError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    // Anything but an array is refused without an error message, and the property keeps its list.
    if (value->Kind() != VALUE_ARRAY || value->arr == nullptr)
        return false;
    const RefDynamicArrayOfRValue* array = value->arr;
    if (array->length > 0 && array->elements == nullptr) {
        Runtime_ReportError("Invalid array passed to %s property", property);
        return false;
    }
    // out may be partly filled when a later entry is refused: if entry 2 has the wrong kind,
    // entries 0 and 1 are already in it. Callers pass a local vector and use it only on true, so
    // the object never sees half a list.
    out->clear();
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue& element = array->elements[i];
        ZVObjectBase* object = element.Kind() == VALUE_OBJECT ? element.obj : nullptr;
        if (object == nullptr || object->m_kindIndex != kind) {
            Runtime_ReportError("Entry %d in array passed to %s property is not %s", i, property, entryText);
            return false;
        }
        out->push_back(static_cast<T*>(object));
    }
    return true;
}

// Without the collector, the old members that the new list drops are deleted.
template <class T>
void ReplaceList(ZVObjectBase* owner, std::vector<T*>* list, std::vector<T*>&& replacement)
{
    // A script usually assigns back a list that shares members with the old one, so only the
    // dropped ones may go: replacing A, B, C with A, C deletes B.
    if (!g_GCEnabled)
        for (T* old : *list)
            if (std::find(replacement.begin(), replacement.end(), old) == replacement.end())
                delete old;
    *list = std::move(replacement);
    // The whole list is reported to the collector, because the move above stored the references
    // without a barrier.
    for (T* member : *list)
        GC_WriteBarrier(owner, member);
}

RValue* CurveGetName(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (CAnimCurve* curve = Self<CAnimCurve>(self, SEQ_KIND_CURVE);
        curve != nullptr && NotIndexed(IndexOf(argc, args, 0)))
        RValue_SetString(result, curve->name.c_str());
    return result;
}
RValue* CurveSetName(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (CAnimCurve* curve = Self<CAnimCurve>(self, SEQ_KIND_CURVE);
        curve != nullptr && NotIndexed(IndexOf(argc, args, 1))) {
        curve->name = Arg_ToString(args[0], 0);
        curve->HasChangedSince(curve->m_changeStamp);
        curve->MarkChanged();
    }
    return result;
}
RValue* CurveGetChannels(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (CAnimCurve* curve = Self<CAnimCurve>(self, SEQ_KIND_CURVE))
        ReadObjectList(result, curve->channels, IndexOf(argc, args, 0));
    return result;
}
RValue* CurveSetChannels(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CAnimCurve* curve = Self<CAnimCurve>(self, SEQ_KIND_CURVE);
    std::vector<CAnimCurveChannel*> channels;
    if (curve != nullptr && TakeObjectList(args[0], IndexOf(argc, args, 1), SEQ_KIND_CHANNEL, "channels",
                                           "an animation curve channel", &channels)) {
        ReplaceList(curve, &curve->channels, std::move(channels));
        curve->HasChangedSince(curve->m_changeStamp);
        curve->MarkChanged();
    }
    return result;
}

RValue* ChannelGetName(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (auto* channel = Self<CAnimCurveChannel>(self, SEQ_KIND_CHANNEL);
        channel != nullptr && NotIndexed(IndexOf(argc, args, 0)))
        RValue_SetString(result, channel->name.c_str());
    return result;
}
RValue* ChannelSetName(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (auto* channel = Self<CAnimCurveChannel>(self, SEQ_KIND_CHANNEL);
        channel != nullptr && NotIndexed(IndexOf(argc, args, 1))) {
        channel->name = Arg_ToString(args[0], 0);
        // Pending point changes are sampled before the channel is marked. Marking raises the
        // channel's stamp, after which those points would no longer count as newer and the old
        // samples would stay.
        if (channel->NeedsResample())
            channel->RebuildSamples();
        channel->MarkChanged();
    }
    return result;
}
template <int32_t CAnimCurveChannel::*Field>
RValue* ChannelGetInt(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (auto* channel = Self<CAnimCurveChannel>(self, SEQ_KIND_CHANNEL);
        channel != nullptr && NotIndexed(IndexOf(argc, args, 0))) {
        // The old value is released before it is overwritten, since it may hold a reference.
        RValue_Free(result);
        *result = RValue_MakeReal(channel->*Field);
    }
    return result;
}
template <int32_t CAnimCurveChannel::*Field>
RValue* ChannelSetInt(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (auto* channel = Self<CAnimCurveChannel>(self, SEQ_KIND_CHANNEL);
        channel != nullptr && NotIndexed(IndexOf(argc, args, 1))) {
        channel->*Field = RValue_ToInt32(args[0]);
        // A new type or iteration count touches no point, so no stamp would reveal the stale
        // samples; emptying them forces the rebuild in NeedsResample. The number is not checked:
        // an unknown type is evaluated as linear.
        channel->ClearSamples();
        channel->MarkChanged();
    }
    return result;
}
RValue* ChannelGetPoints(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (auto* channel = Self<CAnimCurveChannel>(self, SEQ_KIND_CHANNEL))
        ReadObjectList(result, channel->points, IndexOf(argc, args, 0));
    return result;
}
RValue* ChannelSetPoints(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    auto* channel = Self<CAnimCurveChannel>(self, SEQ_KIND_CHANNEL);
    std::vector<CCurvePoint*> points;
    if (channel != nullptr &&
        TakeObjectList(args[0], IndexOf(argc, args, 1), SEQ_KIND_POINT, "points", "a point", &points)) {
        ReplaceList(channel, &channel->points, std::move(points));
        // The new points may carry stamps older than the channel's, so the samples are cleared
        // rather than left to the stamp test.
        channel->ClearSamples();
        channel->MarkChanged();
    }
    return result;
}

template <float CCurvePoint::*Field>
RValue* PointGet(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (auto* point = Self<CCurvePoint>(self, SEQ_KIND_POINT); point != nullptr && NotIndexed(IndexOf(argc, args, 0))) {
        RValue_Free(result);
        *result = RValue_MakeReal(point->*Field);
    }
    return result;
}
template <float CCurvePoint::*Field>
RValue* PointSet(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (auto* point = Self<CCurvePoint>(self, SEQ_KIND_POINT); point != nullptr && NotIndexed(IndexOf(argc, args, 1))) {
        // Scripts work with doubles, but points store floats, so reading the value back can give a
        // slightly different number.
        point->*Field = static_cast<float>(RValue_ToReal(args[0]));
        // Only the point is stamped, as it has no link to its channel; the channel notices at its
        // next evaluation.
        point->MarkChanged();
    }
    return result;
}

const BuiltinClassAccessor kCurveAccessors[] = {
    {"name", CurveGetName, CurveSetName},
    {"channels", CurveGetChannels, CurveSetChannels},
};
// The rows have to agree with the counts passed in AnimCurve_SetupScriptClass: 2 for curves, 4 for
// channels and 2 for points.
const BuiltinClassAccessor kChannelAccessors[] = {
    {"name", ChannelGetName, ChannelSetName},
    {"type", ChannelGetInt<&CAnimCurveChannel::type>, ChannelSetInt<&CAnimCurveChannel::type>},
    {"iterations", ChannelGetInt<&CAnimCurveChannel::iterations>, ChannelSetInt<&CAnimCurveChannel::iterations>},
    {"points", ChannelGetPoints, ChannelSetPoints},
};
// The Bezier handles have no entry here, so this table gives scripts no access to them.
const BuiltinClassAccessor kPointAccessors[] = {
    {"posx", PointGet<&CCurvePoint::x>, PointSet<&CCurvePoint::x>},
    {"value", PointGet<&CCurvePoint::value>, PointSet<&CCurvePoint::value>},
};

// One shared prototype for each kind: 0 for curves, 1 for channels, 2 for points.
SequencePrototype s_prototypes[3];

} // namespace

void AnimCurve_SetupScriptClass(CSequenceBaseClass* object)
{
    // Called from the constructors, so it relies on the base class having stored the kind already.
    // Objects of other kinds are left alone.
    switch (object->m_kindIndex) {
    case SEQ_KIND_CURVE:
        Sequence_InitScriptClass(object, &s_prototypes[0], "AnimationCurve", "AnimationCurvePrototype", kCurveAccessors,
                                 2);
        break;
    case SEQ_KIND_CHANNEL:
        Sequence_InitScriptClass(object, &s_prototypes[1], "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                                 kChannelAccessors, 4);
        break;
    case SEQ_KIND_POINT:
        Sequence_InitScriptClass(object, &s_prototypes[2], "CurvePoint", "CurvePointPrototype", kPointAccessors, 2);
        break;
    default: break;
    }
}
