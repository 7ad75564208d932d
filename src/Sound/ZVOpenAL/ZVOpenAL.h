#pragma once
// The engine's own OpenAL-style interface: one context with its listener, sources and buffers,
// the entry points the audio engine calls, the engine's extensions and the single last-error
// value. Only the subset listed here exists. The mixer (ALu.cpp) reads these records on the
// device's thread under the context lock "ALC"; the devices (ALCdevice.h) drive it.
//
// Names are unsigned 32-bit; 0 never names a source or a buffer. Every source, buffer, listener
// and distance-model entry point takes the context lock for its whole run.

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Platform/Mutex.h"

using ALuint = uint32_t;
using ALint = int32_t;
using ALenum = int32_t;
using ALfloat = float;
using ALboolean = bool;
using ALsizei = int32_t;

// Errors.
constexpr ALenum AL_NO_ERROR = 0;
constexpr ALenum AL_INVALID_NAME = 0xA001;
constexpr ALenum AL_INVALID_ENUM = 0xA002;
constexpr ALenum AL_INVALID_VALUE = 0xA003;

// Source parameters.
constexpr ALenum AL_SOURCE_RELATIVE = 0x202;
constexpr ALenum AL_CONE_INNER_ANGLE = 0x1001;
constexpr ALenum AL_CONE_OUTER_ANGLE = 0x1002;
constexpr ALenum AL_PITCH = 0x1003;
constexpr ALenum AL_POSITION = 0x1004;
constexpr ALenum AL_DIRECTION = 0x1005;
constexpr ALenum AL_VELOCITY = 0x1006;
constexpr ALenum AL_LOOPING = 0x1007;
constexpr ALenum AL_BUFFER = 0x1009;
constexpr ALenum AL_GAIN = 0x100A;
constexpr ALenum AL_MIN_GAIN = 0x100D;
constexpr ALenum AL_MAX_GAIN = 0x100E;
constexpr ALenum AL_ORIENTATION = 0x100F;
constexpr ALenum AL_SOURCE_STATE = 0x1010;
constexpr ALenum AL_INITIAL = 0x1011;
constexpr ALenum AL_PLAYING = 0x1012;
constexpr ALenum AL_PAUSED = 0x1013;
constexpr ALenum AL_STOPPED = 0x1014;
constexpr ALenum AL_BUFFERS_QUEUED = 0x1015;
constexpr ALenum AL_BUFFERS_PROCESSED = 0x1016;
constexpr ALenum AL_REFERENCE_DISTANCE = 0x1020;
constexpr ALenum AL_ROLLOFF_FACTOR = 0x1021;
constexpr ALenum AL_CONE_OUTER_GAIN = 0x1022;
constexpr ALenum AL_MAX_DISTANCE = 0x1023;
constexpr ALenum AL_SEC_OFFSET = 0x1024;
constexpr ALenum AL_SAMPLE_OFFSET = 0x1025;
constexpr ALenum AL_BYTE_OFFSET = 0x1026;
constexpr ALenum AL_SOURCE_TYPE = 0x1027;
constexpr ALenum AL_UNDETERMINED = 0x1030;
constexpr ALenum AL_DOPPLER_FACTOR = 0xC000;
constexpr ALenum AL_DISTANCE_MODEL = 0xD000;
constexpr ALenum AL_SOURCE_NO_PANNING = 0xE000;

// Buffer parameters.
constexpr ALenum AL_FREQUENCY = 0x2001;
constexpr ALenum AL_BITS = 0x2002;
constexpr ALenum AL_CHANNELS = 0x2003;
constexpr ALenum AL_SIZE = 0x2004;

// Distance models.
constexpr ALenum AL_NONE = 0;
constexpr ALenum AL_INVERSE_DISTANCE = 0xD001;
constexpr ALenum AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr ALenum AL_LINEAR_DISTANCE = 0xD003;
constexpr ALenum AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr ALenum AL_EXPONENT_DISTANCE = 0xD005;
constexpr ALenum AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;

// Formats.
constexpr ALenum AL_FORMAT_MONO8 = 0x1100;
constexpr ALenum AL_FORMAT_MONO16 = 0x1101;
constexpr ALenum AL_FORMAT_STEREO8 = 0x1102;
constexpr ALenum AL_FORMAT_STEREO16 = 0x1103;
constexpr ALenum AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr ALenum AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr ALenum AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr ALenum AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;
constexpr ALenum AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr ALenum AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr ALenum AL_FORMAT_QUAD8 = 0x1204;
constexpr ALenum AL_FORMAT_QUAD16 = 0x1205;
constexpr ALenum AL_FORMAT_QUAD32 = 0x1206;
constexpr ALenum AL_FORMAT_51CHN8 = 0x120A;
constexpr ALenum AL_FORMAT_51CHN16 = 0x120B;
constexpr ALenum AL_FORMAT_51CHN32 = 0x120C;
constexpr ALenum AL_FORMAT_61CHN8 = 0x120D;
constexpr ALenum AL_FORMAT_61CHN16 = 0x120E;
constexpr ALenum AL_FORMAT_61CHN32 = 0x120F;
constexpr ALenum AL_FORMAT_71CHN8 = 0x1210;
constexpr ALenum AL_FORMAT_71CHN16 = 0x1211;
constexpr ALenum AL_FORMAT_71CHN32 = 0x1212;

// Bytes per sample and channel count of a format; 0 and 0 for an unknown value.
int32_t AL_FormatBytesPerSample(ALenum format);
int32_t AL_FormatChannels(ALenum format);

// Fixed-point read positions: 14 fractional bits.
constexpr uint32_t kMixFractionBits = 14;
constexpr uint32_t kMixFractionOne = 1u << kMixFractionBits;
constexpr uint32_t kMixFractionMask = kMixFractionOne - 1;

// Output channel kinds (nine).
enum MixChannelKind : int32_t
{
    MixChannel_FrontLeft = 0,
    MixChannel_FrontRight = 1,
    MixChannel_FrontCentre = 2,
    MixChannel_LowFrequency = 3,
    MixChannel_BackLeft = 4,
    MixChannel_BackRight = 5,
    MixChannel_BackCentre = 6,
    MixChannel_SideLeft = 7,
    MixChannel_SideRight = 8,
    MixChannel_Count = 9
};

struct ALCdevice_struct;
struct MixerSource;

struct MixerBuffer
{
    MixerBuffer* listPrev = nullptr;
    MixerBuffer* listNext = nullptr;
    MixerBuffer* queuePrev = nullptr;
    MixerBuffer* queueNext = nullptr;
    MixerSource* queuedOn = nullptr;
    const uint8_t* data = nullptr;
    bool ownsData = false;
    int32_t size = 0;
    ALenum format = 0;
    int32_t frequency = 0;
    int32_t frameSize = 0;
    uint32_t loopStart = 0;
    uint32_t frameCount = 0;
    ALuint name = 0;
    char* label = nullptr;
};

struct MixerListener
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    float up[3] = {0.0f, 1.0f, 0.0f};
    float forward[3] = {0.0f, 0.0f, -1.0f};
    float gain = 1.0f;
};

struct MixerSource
{
    MixerSource* listPrev = nullptr;
    MixerSource* listNext = nullptr;
    bool inList = false;
    MixerBuffer* queueHead = nullptr;
    MixerBuffer* queueTail = nullptr;
    int32_t buffersQueued = 0;
    int32_t buffersProcessed = 0;
    MixerBuffer* current = nullptr;
    ALuint name = 0;
    ALenum state = AL_INITIAL;
    uint32_t mask = 1;
    int64_t playStamp = 0;
    int32_t delayedStartFrames = 0;
    bool firstMix = false;
    bool noPanning = false;
    float pitch = 1.0f;
    float gain = 1.0f;
    float appliedGain = 1.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneOuterGain = 0.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.40282347e+38f;
    float rolloffFactor = 1.0f;
    float dopplerFactor = 1.0f;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    float direction[3] = {0.0f, 0.0f, 0.0f};
    bool relative = false;
    bool looping = false;
    ALenum distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t readFrame = 0;
    uint32_t readFraction = 0;
    bool offsetPending = false;
    ALenum sourceType = AL_UNDETERMINED;
    // Written by the mixer after each block.
    float appliedGains[MixChannel_Count] = {};
    float appliedPitchFactor = 1.0f;
    float blockPitchFactor = 1.0f;
};

struct MixerContext
{
    CMutex lock{"ALC"};
    MixerListener listener;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    ALenum distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t playMask = 1;
    MixerSource* sourceHead = nullptr;
    MixerSource* sourceTail = nullptr;
    ALuint nextSourceName = 1;
    std::vector<MixerSource*> freeSources;
    std::vector<MixerSource*> sourcesByName; // index = name; records live for the context
    MixerBuffer* bufferHead = nullptr;
    MixerBuffer* bufferTail = nullptr;
    ALuint nextBufferName = 1;
    std::unordered_map<ALuint, MixerBuffer*> buffersByName;
    ALCdevice_struct* device = nullptr;

    MixerSource* FindSource(ALuint name) const;
    MixerBuffer* FindBuffer(ALuint name) const;
};

// Playback clock stamps (microseconds of Clock_GetMicroseconds): AudioTickTime is written by the
// audio engine at the start of each tick, LastMixTime by the mixer after each block.
extern std::atomic<int64_t> AudioTickTime;
extern std::atomic<int64_t> LastMixTime;

// ---- Contexts (no lock of their own) -------------------------------------------------------------
MixerContext* alcCreateContext(ALCdevice_struct* device, const ALint* attributes);
void alcDestroyContext(MixerContext* context);
bool alcMakeContextCurrent(MixerContext* context);
MixerContext* alcGetCurrentContext();

// ---- Sources ---------------------------------------------------------------------------------------
// Returns the number of names written (0 without a current context).
ALsizei alGenSources(ALsizei count, ALuint* names);
void alDeleteSources(ALsizei count, const ALuint* names);
void alSourcePlay(ALuint name);
void alSourcePause(ALuint name);
void alSourceStop(ALuint name);
void alSourceQueueBuffers(ALuint name, ALsizei count, const ALuint* buffers);
void alSourceUnqueueBuffers(ALuint name, ALsizei count, ALuint* buffers);
void alSourcef(ALuint name, ALenum parameter, ALfloat value);
void alSourcei(ALuint name, ALenum parameter, ALint value);
void alSource3f(ALuint name, ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alGetSourcef(ALuint name, ALenum parameter, ALfloat* value);
void alGetSourcei(ALuint name, ALenum parameter, ALint* value);
// Engine extensions.
void alSourceSetMask(ALuint name, uint32_t mask);
void alSetPlayMask(uint32_t mask);

// ---- Buffers -----------------------------------------------------------------------------------------
void alGenBuffers(ALsizei count, ALuint* names);
// A buffer that is current on a source or queued on one is not deleted (AL_INVALID_VALUE).
void alDeleteBuffers(ALsizei count, const ALuint* names);
void alBufferData(ALuint name, ALenum format, const void* data, ALsizei size, ALsizei frequency);
void alGetBufferi(ALuint name, ALenum parameter, ALint* value);
bool alIsBuffer(ALuint name);
void alBufferOwnData(ALuint name);
void alBufferSetLabel(ALuint name, const char* label);
// A buffer over the "data" chunk of a RIFF/WAVE image (in place, no copy); 0 when refused.
ALuint alCreateBufferFromWavImage(const uint8_t* data, size_t size);

// ---- Listener and others -----------------------------------------------------------------------------
void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alListenerf(ALenum parameter, ALfloat value);
void alListenerfv(ALenum parameter, const ALfloat* values);
void alDistanceModel(ALenum model);
ALenum alGetError();
// Writes the last error (the devices report their failures through it).
void AL_SetError(ALenum error);
