#pragma once
// The mixer: turns the playing sources of the current context into blocks of interleaved samples
// in the device's format. Each playing source's buffer is read and resampled with linear
// interpolation (positions in 14-bit fixed point), panned through the device's panning table,
// ramped from the previous block's gains to this block's and added into a float mix buffer, which
// is then converted to the output format. The scratch buffers only grow; a block allocates nothing
// once they are large enough.

#include <cstdint>

#include "Sound/ZVOpenAL/ALCdevice.h"

// Sets the output channel count, the slot kinds and the panning table from the device's format.
void ALu_BuildPanningTable(ALCdevice_struct* device);
// Mixes one block of `frames` frames into `output` (device format); nothing without a current
// context. Takes the context lock for the whole block.
void ALu_Mix(ALCdevice_struct* device, void* output, int32_t frames);
// Moves every playing source on by one block (the same frame count as the mix before it).
void ALu_AdvanceSources(ALCdevice_struct* device, int32_t frames);

// Per-channel gains and the pitch factor of a source with requested gain `gain` (exposed for
// tests; the caller holds the context lock).
struct MixGains
{
    float gains[MixChannel_Count];
    float pitchFactor;
};
void ALu_ComputeSourceGains(const MixerSource* source, const MixerContext* context, const ALCdevice_struct* device,
                            float gain, MixGains* result);
// The resampling step of a source on a device: int(pitchFactor x pitch x buffer rate / device
// rate x 16384), computed in float.
uint32_t ALu_Step(float pitchFactor, float pitch, int32_t bufferFrequency, int32_t deviceFrequency);
