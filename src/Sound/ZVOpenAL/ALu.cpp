/*
 * Mixes the current context's playing sources into one block of device output.
 * ALu_BuildPanningTable must first set the device's channel count, slot kinds and panning table.
 * For each source, ALu_Mix then turns position, cone and velocity into slot gains and a pitch
 * factor, resamples the data into a scratch buffer, adds it to a float mix and converts the sum to
 * the device format. ALu_Mix leaves read positions alone; ALu_AdvanceSources moves them
 * afterwards, using the pitch factor and delayed start stored on each source, so it must follow
 * each mix with the same frame count. Both work under the context lock.
 */
#include "Sound/ZVOpenAL/ALu.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Clock.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 2.0f * kPi;
// Gain change per frame at or below which MixChannels uses a constant gain instead of a ramp.
constexpr float kRampEpsilon = 1.1920929e-7f;
// A constant gain no larger than this adds nothing to the mix, so its loop is skipped.
constexpr float kSilentGain = 0.001f;

// Scratch memory shared by every device: only one block is mixed at a time, under the lock.
float* s_mixBuffer = nullptr;
size_t s_mixCapacity = 0;
float* s_sourceBuffer = nullptr;
size_t s_sourceCapacity = 0;

// Enlarges a scratch buffer and never shrinks it. The old block is freed before the new one is
// allocated, so its contents are lost and callers must refill it.
void Grow(float** buffer, size_t* capacity, size_t needed)
{
    if (needed <= *capacity)
        return;
    MM_FREE(*buffer);
    *buffer = static_cast<float*>(MM_ALLOC(needed * sizeof(float), false));
    *capacity = needed;
}

// A direction the panner can aim at. Angles are degrees from straight ahead, negative to the left
// and positive to the right.
struct Speaker
{
    int32_t kind;
    float degrees;
};

// Output arrangement for one channel count. `slots` gives the interleaving order of the output,
// while `speakers` lists the channels that take part in panning.
struct Layout
{
    int32_t channels;
    int32_t slots[8];
    // One less than `channels` where there is a low-frequency slot, which has no direction.
    int32_t speakerCount;
    Speaker speakers[8]; // ascending angle
};

// The pair search in ALu_BuildPanningTable relies on the speakers being sorted by angle; an
// unsorted row would leave directions without a matching pair.
constexpr Layout kLayouts[] = {
    {1, {MixChannel_FrontCentre}, 1, {{MixChannel_FrontCentre, 0.0f}}},
    {2,
     {MixChannel_FrontLeft, MixChannel_FrontRight},
     2,
     {{MixChannel_FrontLeft, -90.0f}, {MixChannel_FrontRight, 90.0f}}},
    {4,
     {MixChannel_FrontLeft, MixChannel_FrontRight, MixChannel_BackLeft, MixChannel_BackRight},
     4,
     {{MixChannel_BackLeft, -135.0f},
      {MixChannel_FrontLeft, -45.0f},
      {MixChannel_FrontRight, 45.0f},
      {MixChannel_BackRight, 135.0f}}},
    {6,
     {MixChannel_FrontLeft, MixChannel_FrontRight, MixChannel_FrontCentre, MixChannel_LowFrequency, MixChannel_BackLeft,
      MixChannel_BackRight},
     5,
     {{MixChannel_BackLeft, -110.0f},
      {MixChannel_FrontLeft, -30.0f},
      {MixChannel_FrontCentre, 0.0f},
      {MixChannel_FrontRight, 30.0f},
      {MixChannel_BackRight, 110.0f}}},
    {7,
     {MixChannel_FrontLeft, MixChannel_FrontRight, MixChannel_FrontCentre, MixChannel_LowFrequency, MixChannel_SideLeft,
      MixChannel_SideRight, MixChannel_BackCentre},
     6,
     {{MixChannel_SideLeft, -90.0f},
      {MixChannel_FrontLeft, -30.0f},
      {MixChannel_FrontCentre, 0.0f},
      {MixChannel_FrontRight, 30.0f},
      {MixChannel_SideRight, 90.0f},
      {MixChannel_BackCentre, 180.0f}}},
    {8,
     {MixChannel_FrontLeft, MixChannel_FrontRight, MixChannel_FrontCentre, MixChannel_LowFrequency, MixChannel_SideLeft,
      MixChannel_SideRight, MixChannel_BackLeft, MixChannel_BackRight},
     7,
     {{MixChannel_BackLeft, -150.0f},
      {MixChannel_SideLeft, -90.0f},
      {MixChannel_FrontLeft, -30.0f},
      {MixChannel_FrontCentre, 0.0f},
      {MixChannel_FrontRight, 30.0f},
      {MixChannel_SideRight, 90.0f},
      {MixChannel_BackRight, 150.0f}}},
};

// Returns null for a channel count that has no row; the caller must choose a fallback.
const Layout* FindLayout(int32_t channels)
{
    for (const Layout& l : kLayouts)
        if (l.channels == channels)
            return &l;
    return nullptr;
}

// Stereo routing: the factor of (source channel, output slot) by the output channel count. The
// seven-channel row is this engine's own (left to front and side left, right to front and side
// right, both halves to the centre and the low-frequency slot).
struct Routing
{
    int32_t channels;
    // Indexed by source channel (0 left, 1 right), then by output slot in the order of the
    // matching layout.
    float factor[2][8];
};
constexpr Routing kRoutings[] = {
    {1, {{0.5f}, {0.5f}}},
    {2, {{1.0f, 0.0f}, {0.0f, 1.0f}}},
    {4, {{1.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 1.0f}}},
    {6, {{1.0f, 0.0f, 0.5f, 0.5f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f}}},
    {7, {{1.0f, 0.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f}}},
    {8, {{1.0f, 0.0f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f}}},
};
// All zero, so a stereo source would be silent on a channel count without a row. The rows above
// cover the same counts as kLayouts.
constexpr float kNoRouting[2][8] = {};

const float (*StereoRouting(int32_t channels))[8]
{
    for (const Routing& r : kRoutings)
        if (r.channels == channels)
            return r.factor;
    return kNoRouting;
}

inline float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Scales to unit length. A zero vector stays zero, which avoids a division by zero.
inline void Normalise(float* v)
{
    const float length = std::sqrt(Dot(v, v));
    if (length > 0.0f) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

inline void Cross(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Projects v on the listener's axes, which must be unit length. Forward becomes negative z, so a
// point 5 units ahead gets z = -5 and one behind gets a positive z.
inline void ToListener(const float* v, const float* r, const float* u, const float* f, float* out)
{
    const float x = Dot(v, r), y = Dot(v, u), z = -Dot(v, f);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// ---- Sample readers ------------------------------------------------------------------------------------

struct SampleU8
{
    // Unsigned 8-bit data is centred on 128: 0 reads as -1, 128 as 0 and 255 as about 0.992.
    static float Read(const uint8_t* p) { return (static_cast<float>(*p) - 128.0f) / 128.0f; }
};
struct SampleS16
{
    static float Read(const uint8_t* p)
    {
        // Built from single bytes, low byte first, so p needs no alignment. Bytes 00 80 give
        // -32768, which reads as -1.
        return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)))) / 32768.0f;
    }
};
struct SampleF32
{
    static float Read(const uint8_t* p)
    {
        float x;
        // Copied instead of read through a float pointer, because p may be unaligned.
        std::memcpy(&x, p, sizeof x);
        return x;
    }
};

// Moves (buffer, frame) past the end of its buffer the way playback does: a looping source wraps
// to its loop start, another continues in the next queued buffer. False when the data ends.
inline bool Carry(const MixerBuffer** buffer, uint64_t* p, bool looping)
{
    // A loop, because one large step can pass several short queued buffers.
    while (*p >= (*buffer)->frameCount) {
        const MixerBuffer* b = *buffer;
        if (looping) {
            // A loop start at or past the end leaves nothing to wrap into, and the modulo below
            // needs a length above zero. With 100 frames and a loop start of 20, position 105
            // becomes 20 + 5 % 80 = 25.
            if (b->frameCount <= b->loopStart)
                return false;
            *p = b->loopStart + (*p - b->frameCount) % (b->frameCount - b->loopStart);
            return true;
        }
        // The reader was chosen for one sample format, so a buffer in another format cannot be
        // read in the same pass.
        if (b->queueNext == nullptr || b->queueNext->format != b->format)
            return false;
        *p -= b->frameCount;
        *buffer = b->queueNext;
    }
    return true;
}

// Fills up to `frames` frames of `out` (interleaved) from the source's read position without
// moving the source; returns the frames written.
template <int Channels, typename Sample>
int32_t ReadSource(const MixerSource* s, uint32_t step, float* out, int32_t frames)
{
    // Works on local copies of the position, because ALu_AdvanceSources moves the source later.
    const MixerBuffer* b = s->current;
    uint64_t p = s->readFrame;
    uint32_t u = s->readFraction;
    const bool looping = s->looping;
    if (b->data == nullptr || b->frameCount == 0 || !Carry(&b, &p, looping))
        return 0;
    constexpr int32_t bytes = std::is_same_v<Sample, SampleU8> ? 1 : std::is_same_v<Sample, SampleS16> ? 2 : 4;
    constexpr int32_t frameBytes = bytes * Channels;
    int32_t written = 0;
    while (written < frames) {
        // Second frame for the interpolation. At the end of the buffer a looping source takes it
        // from the loop start, so the seam is smooth; otherwise the last frame is used twice.
        uint64_t next = p + 1;
        if (next >= b->frameCount)
            next = looping && b->frameCount > b->loopStart
                       ? b->loopStart + (next - b->frameCount) % (b->frameCount - b->loopStart)
                       : p;
        // The fraction counts 16384ths of a frame: 4096 weighs the current frame by 0.75 and the
        // next by 0.25.
        const float frac = static_cast<float>(u) * (1.0f / 16384.0f);
        const uint8_t* cur = b->data + p * frameBytes;
        const uint8_t* nxt = b->data + next * frameBytes;
        for (int c = 0; c < Channels; ++c) {
            const float a = Sample::Read(cur + c * bytes);
            const float z = Sample::Read(nxt + c * bytes);
            out[written * Channels + c] = a * (1.0f - frac) + z * frac;
        }
        ++written;
        // The whole part of the sum moves the frame and the rest stays as the fraction. A step of
        // zero repeats the same frame.
        u += step;
        p += u >> kMixFractionBits;
        u &= kMixFractionMask;
        // When the data ends, the count written so far tells the caller how much of the block is
        // filled.
        if (p >= b->frameCount && !Carry(&b, &p, looping))
            break;
    }
    return written;
}

using Reader = int32_t (*)(const MixerSource*, uint32_t, float*, int32_t);

// Picks the reader for a sample layout. Null means it is unsupported, and ALu_Mix then skips the
// source.
Reader FindReader(int32_t channels, int32_t bytes)
{
    if (channels == 1) {
        if (bytes == 1)
            return ReadSource<1, SampleU8>;
        if (bytes == 2)
            return ReadSource<1, SampleS16>;
        if (bytes == 4)
            return ReadSource<1, SampleF32>;
    } else if (channels == 2) {
        if (bytes == 1)
            return ReadSource<2, SampleU8>;
        if (bytes == 2)
            return ReadSource<2, SampleS16>;
        if (bytes == 4)
            return ReadSource<2, SampleF32>;
    }
    return nullptr;
}

// Adds `count` frames of a source (interleaved, `channels` wide) into the mix from frame
// `offset`, ramping each slot's gain from `start` to `target` over `rampLength` frames.
void MixChannels(float* mix, int32_t outChannels, const float* src, int32_t channels, int32_t offset, int32_t count,
                 const float* start, const float* target, int32_t rampLength)
{
    // Mono data goes to each slot with the slot's gain alone; stereo data is also weighted by the
    // routing table.
    const float(*routing)[8] = channels == 2 ? StereoRouting(outChannels) : nullptr;
    for (int32_t c = 0; c < channels; ++c) {
        for (int32_t j = 0; j < outChannels; ++j) {
            const float w = routing != nullptr ? (j < 8 ? routing[c][j] : 0.0f) : 1.0f;
            const float s = start[j] * w;
            const float t = target[j] * w;
            float* out = mix + static_cast<size_t>(offset) * outChannels + j;
            const float* in = src + c;
            // The length test comes first so that a ramp length of zero never divides.
            if (rampLength > 0 && std::fabs((t - s) / static_cast<float>(rampLength)) > kRampEpsilon) {
                const float delta = (t - s) / static_cast<float>(rampLength);
                // The ramp stops one step short of the target, which is where the next block
                // starts: 0 to 1 over 4 frames gives 0, 0.25, 0.5, 0.75. If the data ends early,
                // the slope still follows the full ramp length.
                float g = s;
                for (int32_t f = 0; f < count; ++f) {
                    out[static_cast<size_t>(f) * outChannels] += in[static_cast<size_t>(f) * channels] * g;
                    g += delta;
                }
            } else {
                if (std::fabs(s) <= kSilentGain)
                    continue;
                for (int32_t f = 0; f < count; ++f)
                    out[static_cast<size_t>(f) * outChannels] += in[static_cast<size_t>(f) * channels] * s;
            }
        }
    }
}

// A source is heard on a device when their masks share at least one bit.
inline bool Mixable(const MixerSource* s, const ALCdevice_struct* device)
{
    return s->state == AL_PLAYING && s->current != nullptr && (s->mask & device->mask) != 0;
}

} // namespace

// Source frames to move per output frame, in 16384ths. Data at 22050 Hz on a 44100 Hz device with
// both pitch values at 1 gives 8192, half a frame.
uint32_t ALu_Step(float pitchFactor, float pitch, int32_t bufferFrequency, int32_t deviceFrequency)
{
    if (deviceFrequency <= 0)
        return 0;
    const float x = pitchFactor * pitch * static_cast<float>(bufferFrequency) / static_cast<float>(deviceFrequency) *
                    16384.0f;
    // Written as a negated test so that NaN also gives zero.
    if (!(x > 0.0f))
        return 0;
    // A float of 2^32 or more cannot be converted to uint32_t. This limit is the largest float
    // below that, equal to 0xFFFFFF00.
    if (x >= 4294967040.0f)
        return 0xFFFFFF00u;
    return static_cast<uint32_t>(x);
}

// Fills the device's panning table with a gain per channel kind for each direction index.
// ALu_ComputeSourceGains reads it, so it must be rebuilt when the device format changes.
void ALu_BuildPanningTable(ALCdevice_struct* device)
{
    int32_t channels = AL_FormatChannels(device->format);
    const Layout* layout = FindLayout(channels);
    if (layout == nullptr) // a format the mixer has no layout for is mixed as stereo
        layout = FindLayout(2);
    device->channelCount = layout->channels;
    // Entries past the layout are filler; the gain loop stops at channelCount and does not read
    // them.
    for (int i = 0; i < MixChannel_Count; ++i)
        device->slotKinds[i] = i < layout->channels ? layout->slots[i] : MixChannel_FrontLeft;
    float angles[8];
    for (int i = 0; i < layout->speakerCount; ++i)
        angles[i] = layout->speakers[i].degrees * (kPi / 180.0f);
    const int S = layout->speakerCount;
    for (int p = 0; p < kPanningPositions; ++p) {
        float* gains = device->panning[p];
        for (int k = 0; k < MixChannel_Count; ++k)
            gains[k] = 0.0f;
        // A single speaker has no neighbour to share with, so it takes the full gain from each
        // direction.
        if (S == 1) {
            gains[layout->speakers[0].kind] = 1.0f;
            continue;
        }
        float theta;
        const float fp = static_cast<float>(p);
        // The index splits the circle into quarters of 128: 0 is front, 128 right, 256 back and
        // 384 left. Within a quarter it is the share |x| / (|x| + |z|), not an even angle, so atan
        // recovers the angle: index 64 gives atan(64 / 64), or 45 degrees. The back-left and
        // front-left quarters come out negative, to match the speaker angles.
        if (p < 128)
            theta = std::atan(fp / (128.0f - fp));
        else if (p < 256)
            theta = kHalfPi + std::atan((fp - 128.0f) / (256.0f - fp));
        else if (p < 384)
            theta = std::atan((fp - 256.0f) / (384.0f - fp)) - kPi;
        else
            theta = std::atan((fp - 384.0f) / (512.0f - fp)) - kHalfPi;
        bool placed = false;
        for (int i = 0; i < S - 1; ++i) {
            if (angles[i] <= theta && theta < angles[i + 1]) {
                // Constant-power pan: the squares of the two gains add up to 1. In stereo,
                // straight ahead lies midway between -90 and 90, so alpha is 45 degrees and both
                // sides get about 0.707.
                const float alpha = kHalfPi * (theta - angles[i]) / (angles[i + 1] - angles[i]);
                gains[layout->speakers[i].kind] = std::cos(alpha);
                gains[layout->speakers[i + 1].kind] = std::sin(alpha);
                placed = true;
                break;
            }
        }
        // The direction lies in the arc behind the listener, between the last speaker and the
        // first. Adding a full turn makes that arc continuous: with four speakers, -180 becomes
        // 180, midway between 135 and 225, so both back speakers get about 0.707.
        if (!placed) {
            const float t = theta < angles[0] ? theta + kTwoPi : theta;
            const float alpha = kHalfPi * (t - angles[S - 1]) / (angles[0] + kTwoPi - angles[S - 1]);
            gains[layout->speakers[S - 1].kind] = std::cos(alpha);
            gains[layout->speakers[0].kind] = std::sin(alpha);
        }
    }
}

// Computes the gain of each output slot and the Doppler pitch factor from the source and listener
// state. It changes neither, so ALu_Mix can call it twice for one source.
void ALu_ComputeSourceGains(const MixerSource* source, const MixerContext* context, const ALCdevice_struct* device,
                            float gain, MixGains* result)
{
    const MixerListener& listener = context->listener;
    float P[3] = {source->position[0], source->position[1], source->position[2]};
    float D[3] = {source->direction[0], source->direction[1], source->direction[2]};
    float Vs[3] = {source->velocity[0], source->velocity[1], source->velocity[2]};
    float Vl[3] = {0.0f, 0.0f, 0.0f};
    // A relative source is already in listener space. It skips the transform, and the listener's
    // velocity stays zero for it.
    if (!source->relative) {
        float F[3] = {listener.forward[0], listener.forward[1], listener.forward[2]};
        float U[3] = {listener.up[0], listener.up[1], listener.up[2]};
        Normalise(F);
        Normalise(U);
        float R[3];
        Cross(F, U, R);
        // The cross product is shorter than 1 when forward and up are not perpendicular, so it is
        // scaled again.
        Normalise(R);
        const float rel[3] = {P[0] - listener.position[0], P[1] - listener.position[1], P[2] - listener.position[2]};
        const float d[3] = {D[0], D[1], D[2]};
        const float vs[3] = {Vs[0], Vs[1], Vs[2]};
        ToListener(rel, R, U, F, P);
        ToListener(d, R, U, F, D);
        ToListener(vs, R, U, F, Vs);
        ToListener(listener.velocity, R, U, F, Vl);
    }
    const float dist = std::sqrt(Dot(P, P));
    // Points from the source to the listener, and is zero when they coincide.
    float L[3] = {-P[0], -P[1], -P[2]};
    Normalise(L);
    Normalise(D);

    // Distance attenuation.
    const float r = source->referenceDistance, m = source->maxDistance, k = source->rolloffFactor;
    float A = 1.0f;
    float d = dist;
    // Each clamped model becomes its plain form plus a distance limited to the reference and
    // maximum distances.
    ALenum model = source->distanceModel;
    bool clamped = false;
    switch (model) {
    case AL_INVERSE_DISTANCE_CLAMPED:
        model = AL_INVERSE_DISTANCE;
        clamped = true;
        break;
    case AL_LINEAR_DISTANCE_CLAMPED:
        model = AL_LINEAR_DISTANCE;
        clamped = true;
        break;
    case AL_EXPONENT_DISTANCE_CLAMPED:
        model = AL_EXPONENT_DISTANCE;
        clamped = true;
        break;
    default: break;
    }
    // With the reference beyond the maximum there is no valid range, so distance has no effect.
    if (clamped && r > m) {
        model = AL_NONE;
    } else if (clamped) {
        d = std::fmin(std::fmax(dist, r), m);
    }
    switch (model) {
    case AL_INVERSE_DISTANCE: {
        const float denominator = r + k * (d - r);
        // With reference 1 and rolloff 1, distance 4 gives 1 / (1 + 3) = 0.25. A reference or
        // denominator that is not positive gives 1.
        A = r > 0.0f && denominator > 0.0f ? r / denominator : 1.0f;
        break;
    }
    // Equal distances would divide by zero. With reference 1, maximum 11 and rolloff 1, distance 6
    // gives 0.5.
    case AL_LINEAR_DISTANCE: A = m == r ? 1.0f : 1.0f - k * (std::fmin(d, m) - r) / (m - r); break;
    case AL_EXPONENT_DISTANCE: A = d > 0.0f && r > 0.0f ? std::pow(d / r, -k) : 1.0f; break;
    default: A = 1.0f; break;
    }

    // Cone.
    float C = 1.0f;
    {
        float cosine = Dot(L, D);
        // Rounding can push the product of two unit vectors just past 1, where acos returns NaN.
        cosine = cosine > 1.0f ? 1.0f : cosine < -1.0f ? -1.0f : cosine;
        const float phi = std::acos(cosine) * (180.0f / kPi);
        const float inner = source->coneInnerAngle, outer = source->coneOuterAngle;
        if (inner <= phi && phi <= outer)
            C = outer > inner ? 1.0f + (source->coneOuterGain - 1.0f) * (phi - inner) / (outer - inner) : 1.0f;
        else if (phi > outer)
            C = source->coneOuterGain;
    }

    // The minimum is applied after the maximum, so it wins if the two conflict. The listener gain
    // comes last and can take the result outside both limits.
    float G = std::fmin(A * gain * C, source->maxGain);
    G = std::fmax(G, source->minGain) * listener.gain;

    for (int i = 0; i < MixChannel_Count; ++i)
        result->gains[i] = 0.0f;
    const int32_t N = device->channelCount;
    // Unpanned sources keep distance and cone attenuation, but get the same gain in each slot and
    // no Doppler shift.
    if (source->noPanning) {
        for (int i = 0; i < N && i < MixChannel_Count; ++i)
            result->gains[i] = G;
        result->pitchFactor = 1.0f;
        return;
    }

    // Doppler.
    const float f = source->dopplerFactor * context->dopplerFactor;
    if (f == 0.0f) {
        result->pitchFactor = 1.0f;
    } else {
        const float c = context->speedOfSound * context->dopplerVelocity;
        // Speed at which the Doppler denominator reaches zero. Both speeds are held 1 unit inside
        // it. For example, c = 340, factor 1, a still listener and a source approaching at 170
        // give 340 / 170, twice the pitch.
        const float v = c / f;
        float vs = Dot(Vs, L), vl = Dot(Vl, L);
        if (vs >= v)
            vs = v - 1.0f;
        else if (vs <= -v)
            vs = 1.0f - v;
        if (vl >= v)
            vl = v - 1.0f;
        else if (vl <= -v)
            vl = 1.0f - v;
        result->pitchFactor = (c - f * vl) / (c - f * vs);
    }

    // Panning.
    float x = P[0], z = P[2];
    // Dividing by at least the reference distance shortens the vector for close sources, which
    // spreads them over the slots below.
    const float M = std::fmax(dist, r);
    if (M > 0.0f) {
        x /= M;
        z /= M;
    }
    const float s = std::fabs(x) + std::fabs(z);
    // An emitter at infinity gives NaN shares: such a sound is centred.
    const float share = s > 0.0f ? 128.0f * std::fabs(x) / s + 0.5f : 0.0f;
    int32_t q = share >= 0.0f && share <= 129.0f ? static_cast<int32_t>(share) : 0;
    // Mirrors the first-quarter index into the right quarter. For x = -1, z = 1 the share is 64,
    // which becomes 192 for behind and then 320 for left.
    if (z > 0.0f)
        q = 256 - q;
    if (x < 0.0f)
        q = 512 - q;
    // A tiny share on the left gives 512, which must wrap to 0 to stay inside the table.
    q = ((q % kPanningPositions) + kPanningPositions) % kPanningPositions;
    // Blends the panned gain with an equal spread of 1 / sqrt(N) per slot. A distant source level
    // with the listener has h = 1 and is fully panned; one directly overhead has h = 0 and is
    // spread evenly. The low-frequency slot has no direction and takes the plain gain.
    const float h = std::sqrt(x * x + z * z);
    const float e = 1.0f / std::sqrt(static_cast<float>(N));
    for (int i = 0; i < N && i < MixChannel_Count; ++i) {
        const int32_t kind = device->slotKinds[i];
        result->gains[i] = kind == MixChannel_LowFrequency ? G : (device->panning[q][kind] * h + e * (1.0f - h)) * G;
    }
}

// Mixes one block. If there is no current context, or an argument is null or not positive, it
// returns without touching the output.
void ALu_Mix(ALCdevice_struct* device, void* output, int32_t frames)
{
    MixerContext* context = alcGetCurrentContext();
    if (context == nullptr || device == nullptr || output == nullptr || frames <= 0)
        return;
    CMutexLock lock(context->lock);
    const int32_t N = device->channelCount;
    Grow(&s_mixBuffer, &s_mixCapacity, static_cast<size_t>(frames) * N);
    // Two floats per frame, because stereo is the widest data a reader produces.
    Grow(&s_sourceBuffer, &s_sourceCapacity, static_cast<size_t>(frames) * 2);
    // Sources are added to the mix, so it must start at silence.
    std::memset(s_mixBuffer, 0, static_cast<size_t>(frames) * N * sizeof(float));
    const int64_t lastMix = LastMixTime.load(std::memory_order_relaxed);

    for (MixerSource* s = context->sourceHead; s != nullptr; s = s->listNext) {
        if (!Mixable(s, device))
            continue;
        const MixerBuffer* buffer = s->current;
        int32_t n = frames;
        int32_t offset = 0;
        // Cleared each block, because ALu_AdvanceSources takes a positive value as the number of
        // frames played.
        s->delayedStartFrames = 0;
        if (s->readFrame == 0 && lastMix > 0) {
            // The delay counts frames of the block, which run at the device's rate.
            const int64_t o = (s->playStamp - lastMix) * device->frequency / 1000000;
            // A source started after the last mix begins the same distance into this block. At
            // 48000 Hz, 5000 microseconds give an offset of 240 frames, so a block of 1024 holds
            // 784 of them. Delays of a full block or more start at frame 0.
            if (o > 0 && o < frames) {
                offset = static_cast<int32_t>(o);
                n = frames - offset;
                s->delayedStartFrames = n;
            }
        }
        int32_t rampLength = n;
        // There are no earlier gains to ramp from, so the first block starts at its own gains with
        // no ramp.
        if (s->firstMix) {
            MixGains first;
            ALu_ComputeSourceGains(s, context, device, s->gain, &first);
            std::memcpy(s->appliedGains, first.gains, sizeof s->appliedGains);
            s->appliedPitchFactor = first.pitchFactor;
            s->appliedGain = s->gain;
            s->firstMix = false;
            rampLength = 0;
        }
        MixGains target;
        ALu_ComputeSourceGains(s, context, device, s->gain, &target);
        const int32_t channels = AL_FormatChannels(buffer->format);
        const int32_t bytes = AL_FormatBytesPerSample(buffer->format);
        const Reader reader = FindReader(channels, bytes);
        if (reader == nullptr) {
            g_DebugConsole->Output("no mixing function for %d source channels %d source bytes\n", channels, bytes);
            continue;
        }
        // Kept so that ALu_AdvanceSources uses the factor heard in this block, even if the source
        // has moved since.
        s->blockPitchFactor = target.pitchFactor;
        const uint32_t step = ALu_Step(target.pitchFactor, s->pitch, buffer->frequency, device->frequency);
        const int32_t produced = reader(s, step, s_sourceBuffer, n);
        MixChannels(s_mixBuffer, N, s_sourceBuffer, channels, offset, produced < n ? produced : n, s->appliedGains,
                    target.gains, rampLength);
        // The next block ramps from these gains, which avoids a jump in level at the boundary.
        std::memcpy(s->appliedGains, target.gains, sizeof s->appliedGains);
        s->appliedPitchFactor = target.pitchFactor;
        s->appliedGain = s->gain;
    }

    const size_t samples = static_cast<size_t>(frames) * N;
    const int32_t bytes = AL_FormatBytesPerSample(device->format);
    if (bytes == 2) {
        int16_t* out = static_cast<int16_t*>(output);
        for (size_t i = 0; i < samples; ++i) {
            float x = s_mixBuffer[i] * 32768.0f;
            // Full scale 1.0 becomes 32768, one more than int16_t can hold, so both ends are
            // clamped. NaN fails both comparisons and is caught by x != x, since converting it to
            // an integer is undefined.
            if (x > 32767.0f)
                x = 32767.0f;
            else if (x < -32768.0f)
                x = -32768.0f;
            else if (x != x)
                x = 0.0f;
            out[i] = static_cast<int16_t>(x);
        }
    } else if (bytes == 4) {
        // Float output is copied as it is, so sums beyond 1 are not clamped here.
        std::memcpy(output, s_mixBuffer, samples * sizeof(float));
    }
    // The next block measures start delays from this time.
    LastMixTime.store(Clock_GetMicroseconds(), std::memory_order_relaxed);
}

// Moves each playing source past the block just mixed, crossing queued buffers, wrapping loops and
// stopping sources whose data has ended.
void ALu_AdvanceSources(ALCdevice_struct* device, int32_t frames)
{
    MixerContext* context = alcGetCurrentContext();
    if (context == nullptr || device == nullptr || frames <= 0)
        return;
    CMutexLock lock(context->lock);
    for (MixerSource* s = context->sourceHead; s != nullptr; s = s->listNext) {
        // The device mask is not tested, so a source this device does not play still moves on in
        // time.
        if (s->state != AL_PLAYING || s->current == nullptr)
            continue;
        const uint32_t step = ALu_Step(s->blockPitchFactor, s->pitch, s->current->frequency, device->frequency);
        // A source that started partway into the block played just the frames after its offset.
        const uint64_t k = s->delayedStartFrames > 0 ? static_cast<uint64_t>(s->delayedStartFrames)
                                                     : static_cast<uint64_t>(frames);
        // 64-bit: a high pitch over a long block overflows 32 bits.
        const uint64_t total = k * step + s->readFraction;
        // 1024 frames at a step of 8192 move the source 512 frames; the remainder is kept as the
        // fraction, so no drift builds up between blocks.
        uint64_t p = s->readFrame + (total >> kMixFractionBits);
        s->readFraction = static_cast<uint32_t>(total & kMixFractionMask);
        while (p >= s->current->frameCount) {
            MixerBuffer* b = s->current;
            if (s->looping && b->frameCount > b->loopStart) {
                p = b->loopStart + (p - b->frameCount) % (b->frameCount - b->loopStart);
                break;
            }
            // Each buffer passed counts as processed, and the loop runs again in case the next one
            // is also shorter than the distance left.
            if (!s->looping && s->queueHead != nullptr && b->queueNext != nullptr) {
                p -= b->frameCount;
                s->current = b->queueNext;
                ++s->buffersProcessed;
                continue;
            }
            // The data has ended: the source stops and rewinds. A queued source also drops its
            // current buffer and reports its whole queue as processed, while a source without a
            // queue keeps its buffer.
            p = 0;
            s->readFraction = 0;
            s->state = AL_STOPPED;
            if (s->queueHead != nullptr) {
                s->current = nullptr;
                s->buffersProcessed = s->buffersQueued;
            }
            break;
        }
        s->readFrame = static_cast<uint32_t>(p);
    }
}
