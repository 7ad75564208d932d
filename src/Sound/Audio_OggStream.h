#pragma once
// Ogg streaming inside the audio engine (not for other areas): the memory data source shared by
// whole-sound decoding and the streaming channels, the streaming workers and the facade the
// rest of the engine drives them through.

#include <tremor/ivorbisfile.h>

#include <cstddef>
#include <cstdint>

#include "Sound/Audio_Main.h"

// The compressed bytes of one sound and a read position.
struct OggMemorySource
{
    const uint8_t* data;
    size_t size;
    size_t position;
};
// The decoder's seek on a memory source (SEEK_SET, SEEK_CUR, SEEK_END): 0, or -1 for a target
// before the start (the position stays) or past the end (the position goes to the end).
int Ogg_MemorySeek(OggMemorySource* source, int64_t offset, int whence);
// ov_open_callbacks over the bytes from position 0; the decoder's result code.
int Ogg_OpenMemory(OggMemorySource* source, OggVorbis_File* decoder);

// Channel commands (one byte per channel, written by the main thread, taken by the worker).
constexpr uint8_t kOggPlay = 0x01;
constexpr uint8_t kOggLoop = 0x02;
constexpr uint8_t kOggStop = 0x08;
constexpr uint8_t kOggSeek = 0x10;

// Bytes of one decode: each of a channel's two halves.
constexpr int32_t kOggHalfBytes = 16384;

// ---- The streaming facade (main thread) ---------------------------------------------------------
// Thread count and channels; the workers start on first use.
void OggAudio_Init(int32_t threads, int32_t channels);
// Stops every worker and frees every sync group.
void OggAudio_Shutdown();
// Stops every worker (they start again on first use) and frees every sync group.
void OggAudio_StopWorkers();
// Plays a streamed sound on a voice's channel (syncGroup -1) or adds it to a sync group: the
// channel number, or -1 when a file sound's file cannot be found.
int32_t OggAudio_PlaySound(int32_t sourceIndex, CSound* sound, bool loop, float offset, uint32_t mask,
                           int32_t syncGroup);
void OggAudio_PauseVoice(int32_t sourceIndex);
void OggAudio_ResumeVoice(int32_t sourceIndex, const CAudioVoice* voice);
void OggAudio_SeekVoice(int32_t sourceIndex, float seconds);
void OggAudio_StopVoice(int32_t sourceIndex);
// The tick's streaming pass: errors printed, idle streamed voices released, destroyed streams
// and finished sync groups freed.
void OggAudio_Tick();
// Fills a streamed sound's rate, channels and length.
void OggAudio_ProbeSound(CSound* sound);
// A voice's channel: whether it exists, its count of played buffers and its start offset.
bool OggAudio_ChannelPosition(int32_t sourceIndex, int32_t* buffersPlayed, float* startSeconds);
// True while a worker or sync group holds the sound.
bool OggAudio_SoundInUse(const CSound* sound);
// Resolves a file sound's path against the program folder; false when the file is missing.
bool OggAudio_ResolvePath(CSound* sound);

// Tests and benchmarks: with manual passes set, workers are not given threads of their own, and
// OggAudio_RunPasses runs one pass of every started worker on the calling thread.
void OggAudio_SetManualPasses(bool manual);
void OggAudio_RunPasses();
