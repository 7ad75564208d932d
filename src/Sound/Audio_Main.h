#pragma once
// The script side of the audio engine: the sound table (SOND and AUDO chunks), the voice pool
// with playback control, the listener and falloff model, start-up, the channel count and the
// per-frame tick. It reaches the mixer only through the OpenAL-style interface
// (Sound/ZVOpenAL/ZVOpenAL.h).
//
// Sound numbers: one integer space for every audio built-in that takes a sound:
//   0 .. count - 1       sound asset (SOND order)
//   100000 + slot        buffer sound
//   200000 + slot        play queue (up to 299999)
//   300000 + slot        stream (up to 399999)
//   400001 and above     voice id: one playing instance of a sound
//
// Two switches gate everything: -noaudio (g_CommandLine.audioOn) turns the engine off, and the
// options chunk's audio flag (g_GameOptions.audioEngineOn, "AudioOption") must be set for it to
// run. Problems are reported as lines on the debug console only; nothing here raises a script
// error. Main thread only, except where said.

#include <cstddef>
#include <cstdint>

constexpr int32_t kSoundBufferBase = 100000;
constexpr int32_t kSoundQueueBase = 200000;
constexpr int32_t kSoundStreamBase = 300000;
constexpr int32_t kVoiceIdBase = 400000;

// SOND entry kinds.
enum SoundKind : int32_t
{
    SoundKind_StreamedFile = 100,
    SoundKind_Uncompressed = 101,
    SoundKind_CompressedStreamed = 102,
    SoundKind_DecodeAtLoad = 103,
};

struct CAudioEmitter;
struct CAudioVoice;

struct CSound
{
    char* fileName = nullptr;
    float gain = 1.0f;
    float pitch = 1.0f;
    const uint8_t* data = nullptr; // the AUDO entry: u32 byte length, then the bytes
    int32_t sourceBuffer = -1;
    int32_t audioIndex = 0;
    int32_t audioBuffer = -1; // mixer buffer name; 0 or -1: none
    float fadeStartGain = 0.0f;
    float fadeTargetGain = 0.0f;
    uint64_t fadeStartTime = 0;
    uint64_t fadeEndTime = 0; // 0: no fade running
    bool streamedFromFile = false;
    bool compressed = false;
    bool decodeAtLoad = false;
    bool destroyed = false;
    const uint8_t* compressedData = nullptr;
    uint32_t compressedSize = 0;
    char* resolvedPath = nullptr;
    float length = 0.0f;
    int32_t sampleRate = 0;
    int32_t channels = 1;
    float startOffset = 0.0f;
    int32_t group = 0;
    int32_t queueSampleType = 0;  // buffer_u8 1 or buffer_s16 4
    int32_t queueChannelKind = 0; // audio_mono 0, audio_stereo 1, audio_3d 2
    CAudioVoice* queueVoice = nullptr;
    bool isQueue = false;
};

struct CAudioVoice
{
    bool loop = false;
    bool active = false;
    int32_t softStopCountdown = 0;
    bool streamed = false;
    bool stopRequested = false;
    int32_t sourceIndex = -1;
    int32_t voiceId = 0;
    int32_t soundId = 0;
    float priority = 1.0f;
    float pitch = 1.0f;
    float gain = 1.0f;
    int32_t syncGroup = -1;
    uint32_t listenerMask = 1;
    float fadeStartGain = 0.0f;
    float fadeTargetGain = 0.0f;
    uint64_t fadeStartTime = 0;
    uint64_t fadeEndTime = 0;
    CAudioEmitter* emitter = nullptr;
};

// A point in space that sounds play on, with its falloff settings, gain, pitch and listener mask.
struct CAudioEmitter
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    bool active = false;
    float falloffReference = 100.0f;
    float falloffMaximum = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    CAudioVoice** voices = nullptr; // slots; empty ones are null
    int32_t voiceCount = 0;
    int32_t voiceCapacity = 0;

    // Links the voice (and gives it this emitter's mask) in the first empty slot or one whose
    // voice is no longer in use, else at the end.
    void AddVoice(CAudioVoice* voice);
    // Empties the first slot holding the voice and clears the voice's link.
    void RemoveVoice(CAudioVoice* voice);
    // Defaults, an empty voice list and the global listener mask.
    void Reset();
};

struct CAudioListener
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    float lookAtX = 0.0f, lookAtY = 0.0f, lookAtZ = -1.0f;
    float upX = 0.0f, upY = 0.0f, upZ = 1.0f;
    float gain = 1.0f;
};

// ---- Switches ---------------------------------------------------------------------------------------
// -noaudio was given.
bool Audio_NoAudio();
// The engine is off: -noaudio, or the options chunk's audio flag is clear.
bool Audio_Off();

// ---- Sound table --------------------------------------------------------------------------------------
// SOND and AUDO readers (chunk bodies, with the image that holds them). A damaged chunk is
// refused with a message naming the fault.
bool Audio_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool Audio_WAVs(const uint8_t* body, uint32_t length, const uint8_t* base, uint32_t baseSize, int32_t group);
// Registers SOND and AUDO in the data file's tag table.
bool Audio_RegisterChunkReaders();
// Empties the sound table (before the chunk pass and at shutdown).
void Audio_FreeSounds();

void Audio_PrepareAllSounds();
void Audio_PrepareSound(CSound* sound, int32_t group);
CSound* Audio_LookupSound(int32_t number);
int32_t Audio_SoundCount();
bool Audio_SoundExists(int32_t number);
const char* Audio_GetSoundName(int32_t number);
int32_t Audio_FindSoundByName(const char* name);
int32_t Audio_GetSoundType(int32_t number);
float Audio_GetSoundLength(int32_t number);
// Reads and clears the mixer's error; logs a non-zero code with the label.
int32_t Audio_CheckError(const char* label);
// True when the sound's group is loaded (group 0 always is).
bool Audio_IsGroupLoaded(int32_t group);

// Whole-sound Ogg decoding: the name of a new mixer buffer holding the decoded sound, or 0.
uint32_t DecompressOgg(CSound* sound);

// ---- Voices ---------------------------------------------------------------------------------------------
int32_t Audio_PlaySoundSimple(int32_t sound, double priority, int32_t loop);
int32_t Audio_PlaySoundAt(int32_t sound, double x, double y, double z, double falloffReference, double falloffMaximum,
                          double falloffFactor, int32_t loop, double priority);
CAudioVoice* Audio_AllocateVoice(int32_t soundId, double priority);
bool Audio_StartVoice(CSound* sound, CAudioVoice* voice);
void Audio_StopVoice(CAudioVoice* voice, bool immediate);
void Audio_ReleaseVoice(CAudioVoice* voice);
CAudioVoice* Audio_FindVoice(int32_t voiceId);
CAudioVoice* Audio_FindVoiceForSound(int32_t soundId);
bool Audio_IsVoicePlaying(CAudioVoice* voice);
bool Audio_IsVoicePaused(CAudioVoice* voice);
void Audio_PauseVoice(CAudioVoice* voice);
void Audio_ResumeVoice(CAudioVoice* voice);

void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPlaying(int32_t id);
bool Audio_IsSoundPaused(int32_t id);
void Audio_SetSoundGain(int32_t id, float gain, int32_t milliseconds);
float Audio_GetSoundGain(int32_t id);
void Audio_SetSoundPitch(int32_t id, float pitch);
float Audio_GetSoundPitch(int32_t id);
void Audio_SetTrackPos(int32_t id, float seconds);
float Audio_GetTrackPos(int32_t id);
void Audio_SetVoiceListenerMask(int32_t voiceId, uint32_t mask);
uint32_t Audio_GetVoiceListenerMask(int32_t voiceId);

// The voice list (source index = position) and its limit.
int32_t Audio_VoiceCount();
CAudioVoice* Audio_VoiceAt(int32_t index);
int32_t Audio_GetVoiceLimit();
// The mixer source of a voice's source index; 0 when there is none.
uint32_t Audio_SourceName(int32_t sourceIndex);

// ---- Listener and falloff ------------------------------------------------------------------------------
CAudioListener* Audio_GetListener();
uint32_t Audio_GetGlobalListenerMask();
void Audio_SetGlobalListenerMask(uint32_t mask);
void Audio_SetMasterGain(float gain);
void Audio_SetFalloffModel(int32_t model);
int32_t Audio_GetFalloffModel();
// The mixer's distance model for the stored falloff model; -1 (logged) for an unknown value.
int32_t Audio_GetFalloffModelAL();

// ---- Emitters --------------------------------------------------------------------------------------------
// The slot of a new or reused emitter; -1 when the engine is off.
int32_t Audio_CreateEmitter();
void Audio_FreeEmitter(int32_t emitter);
// A valid, active emitter (false with -noaudio).
bool Audio_EmitterExists(int32_t emitter);
// The record of a valid emitter (null with the engine off, outside the table or an empty slot).
CAudioEmitter* Audio_GetEmitter(int32_t emitter);
void Audio_SetEmitterPosition(int32_t emitter, float x, float y, float z);
void Audio_SetEmitterVelocity(int32_t emitter, float vx, float vy, float vz);
void Audio_SetEmitterFalloff(int32_t emitter, float reference, float maximum, float factor);
void Audio_SetEmitterGain(int32_t emitter, float gain);
void Audio_SetEmitterPitch(int32_t emitter, float pitch);
void Audio_SetEmitterListenerMask(int32_t emitter, uint32_t mask);
// Slots holding a record, active or not.
int32_t Audio_CountEmitters();
// The length of the emitter table (empty slots included).
int32_t Audio_CountEmitterSlots();
// Plays a sound on an emitter: the voice id, 0 for a missing sound or an unloaded group, -1
// when nothing plays.
int32_t Audio_PlaySound(int32_t emitter, int32_t sound, int32_t loop, double priority);
// The tick's emitter pass: positions and velocities reach the voices' sources; voices that
// stopped leave their emitter.
void Audio_TickEmitters();
// Frees every emitter record (shutdown).
void Audio_FreeEmitters();

// ---- Buffer sounds and play queues -------------------------------------------------------------------
// A sound over a range of a script buffer's bytes (no copy): the sound number or -1. While it
// exists the buffer can be neither deleted nor resized.
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t sampleType, int32_t rate, int32_t offset, int32_t length,
                                int32_t channelKind);
// 1, or 0 when there is no such buffer sound (or its data is still queued on a voice).
int32_t Audio_FreeBufferSound(int32_t sound);
int32_t Audio_CreatePlayQueue(int32_t sampleType, int32_t rate, int32_t channelKind);
int32_t Audio_FreePlayQueue(int32_t queue);
// Appends a range of a buffer to the queue: the queue voice's id or -1.
int32_t Audio_QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
// Unqueues the voice's played buffers, frees their buffer sounds and posts event 74 for each.
void Audio_DrainQueueVoice(CAudioVoice* voice, int32_t queue, bool shutdown);
// The tick's queue pass.
void Audio_TickQueues();
// Frees every buffer sound, queue and stream (shutdown).
void Audio_FreeScriptSounds();

// ---- Recording ---------------------------------------------------------------------------------------
// Remakes the capture device list; its length.
int32_t Audio_GetRecorderCount();
// A ds_map describing a listed device, or -1.
int32_t Audio_GetRecorderInfo(int32_t device);
// The recorder's number, or -1.
int32_t Audio_StartRecording(int32_t device);
// 0, or -1 for a recorder that is not recording.
int32_t Audio_StopRecording(int32_t recorder);
// The tick's recording pass: more than a tenth of a second waiting goes out in event 73.
void Audio_TickRecorders();
// Stops every recorder (shutdown).
void Audio_FreeRecorders();

// ---- Audio groups -----------------------------------------------------------------------------------
// AGRP reader (read only with the engine's audio flag set) and its registration.
bool AudioGroup_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool AudioGroup_RegisterChunkReader();
bool AudioGroup_AnyExists();
int32_t AudioGroup_Count();
// Every group's list of sounds (at preparation).
void AudioGroup_BuildSoundLists();
bool AudioGroup_IsLoaded(int32_t group);
// Reads "audiogroup<n>.dat" and prepares its sounds on the load thread; false when refused.
bool AudioGroup_StartLoad(int32_t group);
bool AudioGroup_Unload(int32_t group);
float AudioGroup_GetProgress(int32_t group);
const char* AudioGroup_GetName(int32_t group);
void AudioGroup_StopAll(int32_t group);
void AudioGroup_SetGain(int32_t group, float gain, int32_t milliseconds);
// The tick's group pass: finished loads become loaded (event 72), unloads complete.
void AudioGroup_Tick();
// Drops the groups' sound lists and files (the sound table is being freed).
void AudioGroup_ForgetSounds();
// Frees the group table.
void AudioGroup_Shutdown();

// ---- Streams and sync groups ----------------------------------------------------------------------------
// A stream of an Ogg file in the save area or among the game's files: its number or -1.
int32_t Audio_CreateStream(const char* fileName);
// 1, or -1 for a number that is no stream; the record goes once no channel plays it.
int32_t Audio_DestroyStream(int32_t stream);
int32_t Audio_CreateSyncGroup(bool looping);
// The member's channel, or -1.
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t sound);
// Sync groups by number (nothing for a number outside the table or an empty slot).
int32_t OggAudio_CreateSyncGroup(bool looping);
bool OggAudio_SyncGroupExists(int32_t group);
void OggAudio_DestroySyncGroup(int32_t group);
void OggAudio_StartSyncGroup(int32_t group);
void OggAudio_StopSyncGroup(int32_t group);
void OggAudio_PauseSyncGroup(int32_t group);
void OggAudio_ResumeSyncGroup(int32_t group);
bool OggAudio_SyncGroupIsPlaying(int32_t group);
float OggAudio_SyncGroupTrackPos(int32_t group);
// audio_sync_group_debug: the group the sync display shows (-1: none), with the debug flags word
// set to the sync display alone (0x20), or to 0 for -1.
void OggAudio_SetDebugGroup(int32_t group);
int32_t OggAudio_GetDebugGroup();
// Draws the sync display (bit 0x20 of the debug flags word).
void OggAudio_DrawSyncDebug();
// The sync group's own mixer source (tests and the debug display); 0 when none.
uint32_t OggAudio_SyncGroupSource(int32_t group);

// ---- Start-up, channels, tick ----------------------------------------------------------------------------
// Opens the output device and context (once per process), makes the listener and the sources.
bool Audio_Init();
bool Audio_OpenOutputContext(const char* deviceName, const int32_t* attributes);
void Audio_CreateSources(int32_t count);
void Audio_SetChannelCount(int32_t count);
int32_t Audio_GetChannelCount();
// Once per frame, before the game step.
void Audio_Tick();
// The audio displays switched on in the debug flags word (0x10 sources, 0x20 the sync group),
// drawn by the debug overlay's frame end inside its window-pixel drawing state.
void Audio_DrawDebug();
// The displays' outlined text and filled boxes (colours 0xBBGGRR, drawn opaque).
void Audio_DebugText(float x, float y, const char* text, uint32_t colour);
void Audio_DebugBox(float x, float y, float width, float height, uint32_t colour);
// Posts the "audio_system_status" asynchronous event (75) once the game is prepared.
void Audio_PostSystemStatus();
// Shutdown: voices stopped, sources and buffers deleted, device and context closed, the table
// freed. Start-up may run again afterwards.
void Audio_Shutdown();
// Closes the output device and destroys the context (process exit; tests).
void Audio_CloseOutput();
