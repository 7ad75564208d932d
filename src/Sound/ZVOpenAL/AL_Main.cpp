/*
 * Holds the state that the mixer plays from, namely contexts, sources, buffers and the listener,
 * behind calls that refer to records by number. Source, buffer and listener calls lock the current
 * context, look up the record and change or read it, so they take effect between mixed blocks.
 * Deleted sources are kept for reuse under their old names, while buffers are freed for good once
 * no source refers to them. A buffer can sit in one source's queue at most, and it refers to the
 * caller's sample memory. Errors go to one slot, where a later one overwrites an earlier one until
 * alGetError clears it.
 */
#include "Sound/ZVOpenAL/ZVOpenAL.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Base/Common.h"

// alSourcePlay stamps a source with this value.
std::atomic<int64_t> AudioTickTime{0};
std::atomic<int64_t> LastMixTime{0};

namespace {

// Shared by all threads and contexts.
std::atomic<ALenum> s_lastError{AL_NO_ERROR};
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// context as it was set up before.
std::atomic<MixerContext*> s_current{nullptr};

void SetError(ALenum error) { s_lastError.store(error, std::memory_order_relaxed); }

struct FormatInfo
{
    ALenum format;
    // Bytes for one sample of one channel, not for a frame: AL_FORMAT_STEREO16 has 2 here, but its
    // frame takes 4.
    int32_t bytes;
    int32_t channels;
};
// The order counts: alBufferData searches only the first kBufferDataFormats entries. A new format
// for buffers has to go before the device-only ones, and that count has to grow with it.
constexpr FormatInfo kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1},
    {AL_FORMAT_MONO16, 2, 1},
    {AL_FORMAT_STEREO8, 1, 2},
    {AL_FORMAT_STEREO16, 2, 2},
    {AL_FORMAT_MONO_FLOAT32, 4, 1},
    {AL_FORMAT_STEREO_FLOAT32, 4, 2},
    {AL_FORMAT_MONO_DOUBLE_EXT, 8, 1},
    {AL_FORMAT_STEREO_DOUBLE_EXT, 8, 2},
    // The rest exist for devices only.
    {AL_FORMAT_QUAD8_LOKI, 1, 4},
    {AL_FORMAT_QUAD16_LOKI, 2, 4},
    {AL_FORMAT_QUAD8, 1, 4},
    {AL_FORMAT_QUAD16, 2, 4},
    {AL_FORMAT_QUAD32, 4, 4},
    {AL_FORMAT_51CHN8, 1, 6},
    {AL_FORMAT_51CHN16, 2, 6},
    {AL_FORMAT_51CHN32, 4, 6},
    {AL_FORMAT_61CHN8, 1, 7},
    {AL_FORMAT_61CHN16, 2, 7},
    {AL_FORMAT_61CHN32, 4, 7},
    {AL_FORMAT_71CHN8, 1, 8},
    {AL_FORMAT_71CHN16, 2, 8},
    {AL_FORMAT_71CHN32, 4, 8},
};
constexpr int kBufferDataFormats = 8;

const FormatInfo* FindFormat(ALenum format, int limit)
{
    for (int i = 0; i < limit; ++i)
        if (kFormats[i].format == format)
            return &kFormats[i];
    return nullptr;
}

// The current context locked for the scope; `context` is null when there is none.
struct ContextLock
{
    // Loaded once, so the destructor unlocks the same context that was locked, even if another has
    // become current in between.
    MixerContext* context;
    ContextLock() : context(s_current.load(std::memory_order_acquire))
    {
        if (context != nullptr)
            context->lock.Lock();
    }
    ~ContextLock()
    {
        if (context != nullptr)
            context->lock.Unlock();
    }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;
};

void UnlinkSource(MixerContext* c, MixerSource* s)
{
    // Unlinking twice would otherwise overwrite the head and tail of the list, since a source that
    // is not in it has no neighbours.
    if (!s->inList)
        return;
    (s->listPrev != nullptr ? s->listPrev->listNext : c->sourceHead) = s->listNext;
    (s->listNext != nullptr ? s->listNext->listPrev : c->sourceTail) = s->listPrev;
    s->listPrev = s->listNext = nullptr;
    s->inList = false;
}

// Expects a source that is not in the list; this is not checked.
void AppendSource(MixerContext* c, MixerSource* s)
{
    s->listPrev = c->sourceTail;
    s->listNext = nullptr;
    (c->sourceTail != nullptr ? c->sourceTail->listNext : c->sourceHead) = s;
    c->sourceTail = s;
    s->inList = true;
}

// Unlike a source, a buffer has no flag for being in the list, so it must be in it: for a stray
// one, the null neighbours would clear the head and tail.
void UnlinkBuffer(MixerContext* c, MixerBuffer* b)
{
    (b->listPrev != nullptr ? b->listPrev->listNext : c->bufferHead) = b->listNext;
    (b->listNext != nullptr ? b->listNext->listPrev : c->bufferTail) = b->listPrev;
    b->listPrev = b->listNext = nullptr;
}

// Only frees the record; the caller has to take it out of the list, the name map and the queue
// first.
void FreeBuffer(MixerBuffer* b)
{
    // The sample memory belongs to the caller unless alBufferOwnData handed it over.
    if (b->ownsData)
        MM_FREE(const_cast<uint8_t*>(b->data));
    MM_FREE(b->label);
    delete b;
}

bool BufferInUse(const MixerContext* c, const MixerBuffer* b)
{
    if (b->queuedOn != nullptr)
        return true;
    for (const MixerSource* s = c->sourceHead; s != nullptr; s = s->listNext)
        if (s->current == b)
            return true;
    // A deleted source keeps its current pointer while it waits for reuse, so these have to be
    // searched as well.
    for (const MixerSource* s : c->freeSources)
        if (s->current == b)
            return true;
    return false;
}

// Offsets set while a source is not playing wait for alSourcePlay; on a playing source they take
// effect at the next block (the mixer reads the frame under the same lock).
void SetReadFrame(MixerSource* s, uint32_t frame)
{
    s->readFrame = frame;
    if (s->state != AL_PLAYING)
        s->offsetPending = true;
}

uint32_t TruncateFrame(double frames)
{
    // True for negative values and also for a NaN, for which the comparison is false.
    if (!(frames > 0.0))
        return 0;
    // Converting a double beyond the range of uint32_t is undefined, so larger offsets are held at
    // the maximum.
    if (frames >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(frames);
}

} // namespace

int32_t AL_FormatBytesPerSample(ALenum format)
{
    const FormatInfo* f = FindFormat(format, static_cast<int>(std::size(kFormats)));
    return f != nullptr ? f->bytes : 0;
}

int32_t AL_FormatChannels(ALenum format)
{
    const FormatInfo* f = FindFormat(format, static_cast<int>(std::size(kFormats)));
    return f != nullptr ? f->channels : 0;
}

MixerSource* MixerContext::FindSource(ALuint name) const
{
    // The name is the index into the table. Name 0 stands for no source.
    if (name == 0 || name >= sourcesByName.size())
        return nullptr;
    MixerSource* s = sourcesByName[name];
    // A deleted source stays in the table, so inList is what makes its name invalid until it is
    // handed out again.
    return s != nullptr && s->inList ? s : nullptr;
}

MixerBuffer* MixerContext::FindBuffer(ALuint name) const
{
    if (name == 0)
        return nullptr;
    auto it = buffersByName.find(name);
    return it != buffersByName.end() ? it->second : nullptr;
}

// ---- Contexts ---------------------------------------------------------------------------------------

MixerContext* alcCreateContext(ALCdevice_struct* device, const ALint* attributes)
{
    (void)attributes;
    MixerContext* c = new MixerContext();
    c->device = device;
    return c;
}

void alcDestroyContext(MixerContext* context)
{
    if (context == nullptr)
        return;
    // Clears the current context only if it is this one; destroying another leaves the current one
    // in place.
    MixerContext* expected = context;
    s_current.compare_exchange_strong(expected, nullptr);
    // A block being mixed holds the lock: wait for it before the records go.
    context->lock.Lock();
    context->lock.Unlock();
    // The table holds the deleted sources too, so freeSources needs no pass of its own. Empty
    // slots are null, which delete accepts.
    for (MixerSource* s : context->sourcesByName)
        delete s;
    for (MixerBuffer* b = context->bufferHead; b != nullptr;) {
        // Read before the record that holds it is freed.
        MixerBuffer* next = b->listNext;
        FreeBuffer(b);
        b = next;
    }
    delete context;
}

bool alcMakeContextCurrent(MixerContext* context)
{
    s_current.store(context, std::memory_order_release);
    return true;
}

MixerContext* alcGetCurrentContext() { return s_current.load(std::memory_order_acquire); }

// ---- Sources ------------------------------------------------------------------------------------------

ALsizei alGenSources(ALsizei count, ALuint* names)
{
    ContextLock l;
    MixerContext* c = l.context;
    if (c == nullptr || names == nullptr)
        return 0;
    for (ALsizei i = 0; i < count; ++i) {
        MixerSource* s = nullptr;
        // The source deleted last is reused first, under the name it already has, so the name
        // table grows only when no source is free.
        if (!c->freeSources.empty()) {
            s = c->freeSources.back();
            c->freeSources.pop_back();
        } else {
            s = new MixerSource();
            s->name = c->nextSourceName++;
            // The name is an index, so name 5 needs 6 slots; the slots in between start as null.
            if (c->sourcesByName.size() <= s->name)
                c->sourcesByName.resize(s->name + 1, nullptr);
            c->sourcesByName[s->name] = s;
        }
        AppendSource(c, s);
        names[i] = s->name;
    }
    // A negative count creates nothing and is reported as 0.
    return count > 0 ? count : 0;
}

void alDeleteSources(ALsizei count, const ALuint* names)
{
    ContextLock l;
    MixerContext* c = l.context;
    if (c == nullptr || names == nullptr)
        return;
    for (ALsizei i = 0; i < count; ++i) {
        // Unknown names are passed over without an error. A name given twice in one call is also
        // skipped the second time, since the first pass took it out of the list.
        MixerSource* s = c->FindSource(names[i]);
        if (s == nullptr)
            continue;
        UnlinkSource(c, s);
        // The record is kept, not freed: sourcesByName still points to it.
        c->freeSources.push_back(s);
    }
}

namespace {

// What a getter checks before it reads: a current context, somewhere to write the answer
// (else AL_INVALID_VALUE) and the named source or buffer (else AL_INVALID_NAME). Null when
// any is missing.
template <typename Record, Record* (MixerContext::*Find)(ALuint) const>
Record* RecordToRead(const ContextLock& l, ALuint name, const void* value)
{
    // Without a context nothing is recorded as an error. The caller's lock must stay alive for as
    // long as the returned record is used.
    if (l.context == nullptr)
        return nullptr;
    if (value == nullptr) {
        SetError(AL_INVALID_VALUE);
        return nullptr;
    }
    Record* record = (l.context->*Find)(name);
    if (record == nullptr)
        SetError(AL_INVALID_NAME);
    return record;
}
constexpr auto SourceToRead = RecordToRead<MixerSource, &MixerContext::FindSource>;
constexpr auto BufferToRead = RecordToRead<MixerBuffer, &MixerContext::FindBuffer>;

} // namespace

// Declares `l` and `s` in the calling function and may return from it, so it fits only functions
// that return void. The context stays locked until that function ends.
#define WITH_SOURCE(name)                                                                                              \
    ContextLock l;                                                                                                     \
    MixerSource* s = l.context != nullptr ? l.context->FindSource(name) : nullptr;                                     \
    if (s == nullptr) {                                                                                                \
        if (l.context != nullptr)                                                                                      \
            SetError(AL_INVALID_NAME);                                                                                 \
        return;                                                                                                        \
    }

void alSourcePlay(ALuint name)
{
    WITH_SOURCE(name)
    const ALenum old = s->state;
    s->state = AL_PLAYING;
    // Overwrites a mask set earlier, so alSourceSetMask has to come after the play call to have an
    // effect.
    s->mask = l.context->playMask;
    s->playStamp = AudioTickTime.load(std::memory_order_relaxed);
    s->firstMix = true;
    // A source paused at frame 4800 resumes there, and an offset set beforehand is honoured. In
    // the other cases play begins at frame 0, which also restarts a source that is already
    // playing.
    if (old != AL_PAUSED && !s->offsetPending) {
        s->readFrame = 0;
        s->readFraction = 0;
    }
    s->offsetPending = false;
    s->delayedStartFrames = 0;
}

void alSourcePause(ALuint name)
{
    WITH_SOURCE(name)
    s->state = AL_PAUSED;
}

void alSourceStop(ALuint name)
{
    WITH_SOURCE(name)
    s->state = AL_STOPPED;
    // Counts the whole queue as processed, which lets alSourceUnqueueBuffers take back every
    // buffer.
    s->buffersProcessed = s->buffersQueued;
}

void alSourceQueueBuffers(ALuint name, ALsizei count, const ALuint* buffers)
{
    WITH_SOURCE(name)
    if (buffers == nullptr)
        return;
    for (ALsizei i = 0; i < count; ++i) {
        MixerBuffer* b = l.context->FindBuffer(buffers[i]);
        // Such entries are skipped without an error, so a name that appears twice in the array is
        // queued once.
        if (b == nullptr || b->queuedOn != nullptr) // a buffer sits in at most one queue
            continue;
        b->queuePrev = s->queueTail;
        b->queueNext = nullptr;
        (s->queueTail != nullptr ? s->queueTail->queueNext : s->queueHead) = b;
        s->queueTail = b;
        b->queuedOn = s;
        ++s->buffersQueued;
    }
    // A source that already has a current buffer keeps it; otherwise it begins with the head of
    // the queue.
    if (s->current == nullptr)
        s->current = s->queueHead;
}

void alSourceUnqueueBuffers(ALuint name, ALsizei count, ALuint* buffers)
{
    WITH_SOURCE(name)
    if (count <= 0)
        return;
    // Only processed buffers can be taken back. Asking for 3 when 2 are processed fails as a
    // whole, and no buffer is moved.
    if (count > s->buffersProcessed || buffers == nullptr) {
        SetError(AL_INVALID_VALUE);
        return;
    }
    for (ALsizei i = 0; i < count && s->queueHead != nullptr; ++i) {
        MixerBuffer* b = s->queueHead;
        // Buffers leave from the head, in the order they were queued. When the last one goes, the
        // tail is cleared instead of a neighbour's link.
        s->queueHead = b->queueNext;
        (s->queueHead != nullptr ? s->queueHead->queuePrev : s->queueTail) = nullptr;
        b->queueNext = b->queuePrev = nullptr;
        b->queuedOn = nullptr;
        // The buffer may be deleted once it is out of the queue, so the source must not keep
        // pointing to it.
        if (s->current == b)
            s->current = nullptr;
        buffers[i] = b->name;
        --s->buffersQueued;
        --s->buffersProcessed;
    }
}

void alSourcef(ALuint name, ALenum parameter, ALfloat value)
{
    ContextLock l;
    MixerSource* s = l.context != nullptr ? l.context->FindSource(name) : nullptr;
    // A NaN fails both comparisons and is refused like a value out of range.
    auto inRange = [](float v, float lo, float hi) { return v >= lo && v <= hi; };
    bool ok = true;
    // The parameter and value are checked before the source is, so a bad one is recorded even when
    // the name is unknown. An unknown name by itself records nothing here.
    switch (parameter) {
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE: ok = inRange(value, 0.0f, 360.0f); break;
    case AL_MIN_GAIN:
    case AL_MAX_GAIN:
    case AL_CONE_OUTER_GAIN:
    case AL_DOPPLER_FACTOR: ok = inRange(value, 0.0f, 1.0f); break;
    case AL_PITCH:
    case AL_GAIN:
    case AL_REFERENCE_DISTANCE:
    case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET: ok = value >= 0.0f; break;
    default: SetError(AL_INVALID_ENUM); return;
    }
    if (!ok) {
        SetError(AL_INVALID_VALUE);
        return;
    }
    if (s == nullptr)
        return;
    switch (parameter) {
    case AL_CONE_INNER_ANGLE: s->coneInnerAngle = value; break;
    case AL_CONE_OUTER_ANGLE: s->coneOuterAngle = value; break;
    case AL_MIN_GAIN: s->minGain = value; break;
    case AL_MAX_GAIN: s->maxGain = value; break;
    case AL_CONE_OUTER_GAIN: s->coneOuterGain = value; break;
    case AL_DOPPLER_FACTOR: s->dopplerFactor = value; break;
    // A pitch of 0 passes the check above but is stored as 0.001.
    case AL_PITCH: s->pitch = value < 0.001f ? 0.001f : value; break;
    case AL_GAIN: s->gain = value; break;
    case AL_REFERENCE_DISTANCE: s->referenceDistance = value; break;
    case AL_ROLLOFF_FACTOR: s->rolloffFactor = value; break;
    case AL_MAX_DISTANCE: s->maxDistance = value; break;
    // Seconds become frames at the current buffer's rate: 0.5 at 44,100 Hz is frame 22050. The
    // buffer therefore has to be attached before the offset is set.
    case AL_SEC_OFFSET:
        // Without a current buffer there is no rate to convert with: the offset is ignored.
        if (s->current != nullptr)
            SetReadFrame(s, TruncateFrame(static_cast<double>(value) * s->current->frequency));
        break;
    // One sample here means one frame, whatever the number of channels.
    case AL_SAMPLE_OFFSET: SetReadFrame(s, TruncateFrame(value)); break;
    default: break; // AL_BYTE_OFFSET is accepted and ignored
    }
}

void alSourcei(ALuint name, ALenum parameter, ALint value)
{
    ContextLock l;
    MixerSource* s = l.context != nullptr ? l.context->FindSource(name) : nullptr;
    switch (parameter) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        // Checked before the source, so a value other than 0 or 1 is an error even for an unknown
        // name.
        if (value != 0 && value != 1) {
            SetError(AL_INVALID_VALUE);
            return;
        }
        if (s != nullptr)
            (parameter == AL_LOOPING ? s->looping : s->relative) = value == 1;
        return;
    case AL_BUFFER: {
        if (s == nullptr)
            return;
        // A playing or paused source keeps its buffer; stop it before giving it another.
        if (s->state != AL_STOPPED && s->state != AL_INITIAL) {
            SetError(AL_INVALID_VALUE);
            return;
        }
        // Name 0 and an unknown name both give null here, which detaches the current buffer
        // without an error.
        MixerBuffer* b = l.context->FindBuffer(static_cast<ALuint>(value));
        s->current = b;
        if (b == nullptr)
            s->buffersProcessed = 0;
        s->readFrame = b != nullptr ? b->loopStart : 0;
        s->readFraction = 0;
        return;
    }
    case AL_DISTANCE_MODEL:
        if (s != nullptr)
            s->distanceModel = value;
        return;
    case AL_SOURCE_NO_PANNING:
        // Any nonzero value counts as true, unlike AL_LOOPING above, which takes only 0 and 1.
        if (s != nullptr)
            s->noPanning = value != 0;
        return;
    default: SetError(AL_INVALID_ENUM); return;
    }
}

void alSource3f(ALuint name, ALenum parameter, ALfloat x, ALfloat y, ALfloat z)
{
    ContextLock l;
    MixerSource* s = l.context != nullptr ? l.context->FindSource(name) : nullptr;
    float* target = nullptr;
    // Tested before the source, so a wrong parameter is recorded even when the name is unknown.
    if (parameter != AL_POSITION && parameter != AL_DIRECTION && parameter != AL_VELOCITY) {
        SetError(AL_INVALID_ENUM);
        return;
    }
    if (s == nullptr)
        return;
    // All three components are written under one lock, so the mixer cannot see a half-changed
    // vector.
    target = parameter == AL_POSITION ? s->position : parameter == AL_DIRECTION ? s->direction : s->velocity;
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

namespace {

// The read position as frames while playing or paused; 0 otherwise.
uint32_t OffsetFrames(const MixerSource* s)
{
    return s->state == AL_PLAYING || s->state == AL_PAUSED ? s->readFrame : 0;
}

// A float property of a source; false for a parameter that is not readable as a float.
bool SourceFloat(const MixerSource* s, ALenum parameter, float* out)
{
    switch (parameter) {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return true;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return true;
    case AL_PITCH: *out = s->pitch; return true;
    // Not the field that alSourcef sets: the answer is appliedGain and may differ from the gain
    // last asked for.
    case AL_GAIN: *out = s->appliedGain; return true;
    case AL_MIN_GAIN: *out = s->minGain; return true;
    case AL_MAX_GAIN: *out = s->maxGain; return true;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return true;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return true;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return true;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return true;
    // The reverse of setting it: frame 22050 at 44,100 Hz reads as 0.5. Without a current buffer,
    // or with one that has no rate yet, the answer is 0.
    case AL_SEC_OFFSET:
        *out = s->current != nullptr && s->current->frequency > 0
                   ? static_cast<float>(static_cast<double>(OffsetFrames(s)) / s->current->frequency)
                   : 0.0f;
        return true;
    case AL_SAMPLE_OFFSET: *out = static_cast<float>(OffsetFrames(s)); return true;
    // Setting a byte offset has no effect, so it reads as 0.
    case AL_BYTE_OFFSET: *out = 0.0f; return true;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return true;
    default: return false;
    }
}

int32_t FloatToInt(float x)
{
    // The negated test takes in a NaN as well as values at or below the lowest integer; the NaN
    // becomes 0.
    if (!(x > -2147483648.0f))
        return x != x ? 0 : INT32_MIN;
    // A float cannot hold 2147483647 exactly, so the test is against the next power of two, the
    // first value that does not fit.
    if (x >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(x);
}

} // namespace

void alGetSourcef(ALuint name, ALenum parameter, ALfloat* value)
{
    ContextLock l;
    MixerSource* s = SourceToRead(l, name, value);
    if (s == nullptr)
        return;
    // A local takes the answer, so the caller's variable stays untouched when the parameter is
    // refused.
    float x = 0.0f;
    if (!SourceFloat(s, parameter, &x)) {
        SetError(AL_INVALID_ENUM);
        return;
    }
    *value = x;
}

void alGetSourcei(ALuint name, ALenum parameter, ALint* value)
{
    ContextLock l;
    MixerSource* s = SourceToRead(l, name, value);
    if (s == nullptr)
        return;
    switch (parameter) {
    case AL_SOURCE_RELATIVE: *value = s->relative ? 1 : 0; return;
    case AL_LOOPING: *value = s->looping ? 1 : 0; return;
    // Tells only whether a current buffer exists, as 1 or 0; it is not the buffer's name.
    case AL_BUFFER: *value = s->current != nullptr ? 1 : 0; return;
    case AL_SOURCE_STATE: *value = s->state; return;
    case AL_BUFFERS_QUEUED: *value = s->buffersQueued; return;
    case AL_BUFFERS_PROCESSED: *value = s->buffersProcessed; return;
    case AL_SOURCE_TYPE: *value = AL_UNDETERMINED; return;
    case AL_DISTANCE_MODEL: *value = s->distanceModel; return;
    // Goes straight from the integer, because a float would lose exact frames above 16,777,216.
    case AL_SAMPLE_OFFSET: *value = static_cast<ALint>(OffsetFrames(s)); return;
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE:
    case AL_REFERENCE_DISTANCE:
    case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET:
    case AL_BYTE_OFFSET:
    case AL_DOPPLER_FACTOR: {
        float x = 0.0f;
        // The result needs no check, since SourceFloat knows each parameter listed here. The
        // fraction is cut off, so 1.9 seconds reads as 1.
        SourceFloat(s, parameter, &x);
        *value = FloatToInt(x);
        return;
    }
    default: SetError(AL_INVALID_ENUM); return;
    }
}

void alSourceSetMask(ALuint name, uint32_t mask)
{
    WITH_SOURCE(name)
    s->mask = mask;
}

void alSetPlayMask(uint32_t mask)
{
    MixerContext* c = alcGetCurrentContext();
    // Taken up by later alSourcePlay calls; sources already playing keep the mask they have.
    if (c != nullptr)
        c->playMask = mask;
}

// ---- Buffers ------------------------------------------------------------------------------------------

void alGenBuffers(ALsizei count, ALuint* names)
{
    ContextLock l;
    MixerContext* c = l.context;
    if (c == nullptr || names == nullptr)
        return;
    for (ALsizei i = 0; i < count; ++i) {
        MixerBuffer* b = new MixerBuffer();
        b->name = c->nextBufferName++;
        // Name 0 means no buffer, so it is passed over when the counter wraps.
        if (c->nextBufferName == 0)
            c->nextBufferName = 1;
        b->listPrev = c->bufferTail;
        (c->bufferTail != nullptr ? c->bufferTail->listNext : c->bufferHead) = b;
        c->bufferTail = b;
        c->buffersByName[b->name] = b;
        names[i] = b->name;
    }
}

void alDeleteBuffers(ALsizei count, const ALuint* names)
{
    ContextLock l;
    MixerContext* c = l.context;
    if (c == nullptr || names == nullptr)
        return;
    for (ALsizei i = 0; i < count; ++i) {
        MixerBuffer* b = c->FindBuffer(names[i]);
        if (b == nullptr)
            continue;
        // A buffer the mixer may still read is kept: freeing it would leave a dangling pointer
        // on the mixing thread.
        if (BufferInUse(c, b)) {
            // Only this name is refused; the others in the call are still handled.
            SetError(AL_INVALID_VALUE);
            continue;
        }
        UnlinkBuffer(c, b);
        c->buffersByName.erase(b->name);
        FreeBuffer(b);
    }
}

void alBufferData(ALuint name, ALenum format, const void* data, ALsizei size, ALsizei frequency)
{
    ContextLock l;
    if (l.context == nullptr)
        return;
    MixerBuffer* b = l.context->FindBuffer(name);
    if (b == nullptr) {
        SetError(AL_INVALID_NAME);
        return;
    }
    if (size <= 0) {
        SetError(AL_INVALID_VALUE);
        return;
    }
    // The limit shuts out the formats that exist for devices only.
    const FormatInfo* f = FindFormat(format, kBufferDataFormats);
    if (f == nullptr) {
        SetError(AL_INVALID_ENUM);
        return;
    }
    const int32_t frameSize = f->bytes * f->channels;
    // The data must consist of whole frames: 10 bytes of 16-bit stereo, at 4 bytes a frame, leave
    // 2 over and are refused.
    if (size % frameSize != 0 || data == nullptr || frequency <= 0) {
        SetError(AL_INVALID_VALUE);
        return;
    }
    // Only the pointer is stored, so the memory must stay valid for as long as the buffer uses it.
    b->data = static_cast<const uint8_t*>(data);
    b->size = size;
    b->format = format;
    b->frequency = frequency;
    b->frameSize = frameSize;
    b->frameCount = static_cast<uint32_t>(size / frameSize);
    b->loopStart = 0;
}

void alGetBufferi(ALuint name, ALenum parameter, ALint* value)
{
    ContextLock l;
    MixerBuffer* b = BufferToRead(l, name, value);
    if (b == nullptr)
        return;
    switch (parameter) {
    case AL_FREQUENCY: *value = b->frequency; return;
    // Bits of one sample, so 16 for AL_FORMAT_STEREO16 and not 32.
    case AL_BITS: *value = 8 * AL_FormatBytesPerSample(b->format); return;
    case AL_CHANNELS: *value = AL_FormatChannels(b->format); return;
    case AL_SIZE: *value = b->size; return;
    default: SetError(AL_INVALID_ENUM); return;
    }
}

bool alIsBuffer(ALuint name)
{
    ContextLock l;
    return l.context != nullptr && l.context->FindBuffer(name) != nullptr;
}

void alBufferOwnData(ALuint name)
{
    ContextLock l;
    MixerBuffer* b = l.context != nullptr ? l.context->FindBuffer(name) : nullptr;
    // From now on FreeBuffer releases the samples with MM_FREE, so they must come from the
    // matching allocator and the pointer must be the start of the allocation.
    if (b != nullptr)
        b->ownsData = true;
}

void alBufferSetLabel(ALuint name, const char* label)
{
    ContextLock l;
    MixerBuffer* b = l.context != nullptr ? l.context->FindBuffer(name) : nullptr;
    if (b == nullptr)
        return;
    MM_FREE(b->label);
    // Stored as a copy, so the caller's string may go away; FreeBuffer releases the copy.
    b->label = label != nullptr ? String_Duplicate(label) : nullptr;
}

namespace {

// Built byte by byte, so neither the alignment of the data nor the byte order of the machine
// matters: 0x44, 0xAC gives 44100.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Walks the chunks of a WAV image in memory and makes a buffer of the first data chunk. The buffer
// points into the image, so the image must outlive it, and alBufferOwnData must not be used on it,
// because the samples are not the start of an allocation. Returns 0 when the image is refused.
ALuint alCreateBufferFromWavImage(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return 0;
    size_t at = 12;
    bool haveFormat = false;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    // The checks below keep `at` from passing `size`, so this unsigned difference cannot wrap.
    while (size - at >= 4) {
        if (size - at < 8)
            return 0;
        const uint8_t* id = data + at;
        const uint32_t length = Le32(data + at + 4);
        at += 8;
        // Compared with what remains; adding the length to `at` instead could overflow where
        // size_t has 32 bits.
        if (length > size - at)
            return 0;
        const uint8_t* body = data + at;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            // The last field read, the bit depth, ends at byte 16.
            if (length < 16)
                return 0;
            // Format tag 1 is plain PCM; other encodings are refused.
            if (Le16(body) != 1)
                return 0;
            channels = Le16(body + 2);
            rate = Le32(body + 4);
            bits = Le16(body + 14);
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            // The samples cannot be interpreted without the format, so the fmt chunk has to come
            // first.
            if (!haveFormat)
                return 0;
            ALuint name = 0;
            alGenBuffers(1, &name);
            if (alGetError() != AL_NO_ERROR || name == 0)
                return 0;
            ALenum format = 0;
            if (channels == 1 && bits == 16)
                format = AL_FORMAT_MONO16;
            else if (channels == 2 && bits == 16)
                format = AL_FORMAT_STEREO16;
            else if (channels == 1 && bits == 8)
                format = AL_FORMAT_MONO8;
            else if (channels == 2 && bits == 8)
                format = AL_FORMAT_STEREO8;
            else
                return 0;
            // ALsizei is signed, and larger values would turn negative in the casts below.
            if (length > 0x7FFFFFFFu || rate > 0x7FFFFFFFu)
                return 0;
            alBufferData(name, format, body, static_cast<ALsizei>(length), static_cast<ALsizei>(rate));
            return alGetError() == AL_NO_ERROR ? name : 0;
        }
        at += length;
        // Chunks are padded to an even length, so one of 5 bytes takes 6. The bound allows for a
        // last chunk without its pad byte.
        if ((length & 1) != 0 && at < size)
            ++at;
    }
    return 0;
}

// ---- Listener and others --------------------------------------------------------------------------------

void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z)
{
    ContextLock l;
    if (l.context == nullptr)
        return;
    // Orientation needs two vectors and goes through alListenerfv.
    float* target = parameter == AL_POSITION   ? l.context->listener.position
                    : parameter == AL_VELOCITY ? l.context->listener.velocity
                                               : nullptr;
    if (target == nullptr) {
        SetError(AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alListenerf(ALenum parameter, ALfloat value)
{
    ContextLock l;
    if (l.context == nullptr)
        return;
    if (parameter != AL_GAIN) {
        SetError(AL_INVALID_ENUM);
        return;
    }
    // Negated so that a NaN is refused along with negative values.
    if (!(value >= 0.0f)) {
        SetError(AL_INVALID_VALUE);
        return;
    }
    l.context->listener.gain = value;
}

void alListenerfv(ALenum parameter, const ALfloat* values)
{
    // How many floats are read depends on the parameter: one for the gain, three for position and
    // velocity, six for the orientation. The caller must supply that many.
    if (values == nullptr) {
        SetError(AL_INVALID_VALUE);
        return;
    }
    switch (parameter) {
    case AL_POSITION:
    // The lock is not taken here, since alListener3f and alListenerf each take it themselves.
    case AL_VELOCITY: alListener3f(parameter, values[0], values[1], values[2]); return;
    case AL_GAIN: alListenerf(parameter, values[0]); return;
    case AL_ORIENTATION: {
        ContextLock l;
        if (l.context == nullptr)
            return;
        MixerListener& li = l.context->listener;
        // The forward vector comes first and the up vector second, in values 0 to 2 and 3 to 5.
        for (int i = 0; i < 3; ++i) {
            li.forward[i] = values[i];
            li.up[i] = values[3 + i];
        }
        return;
    }
    default: SetError(AL_INVALID_ENUM); return;
    }
}

void alDistanceModel(ALenum model)
{
    ContextLock l;
    if (l.context == nullptr)
        return;
    // The range test relies on the model constants being numbered without gaps between these two;
    // AL_NONE is allowed separately.
    if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_CLAMPED)) {
        SetError(AL_INVALID_VALUE);
        return;
    }
    l.context->distanceModel = model;
}

// Reading and clearing are one atomic step, so two threads cannot both receive the same error.
ALenum alGetError() { return s_lastError.exchange(AL_NO_ERROR, std::memory_order_relaxed); }

// Gives other files access to the slot; ALCdevice.cpp reports a device that fails to open or start
// this way.
void AL_SetError(ALenum error) { SetError(error); }
