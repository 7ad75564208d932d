#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Sound/ZVOpenAL/ALCdevice.h"
#include "Sound/ZVOpenAL/ALu.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"

namespace {

// One mixed block (1,600 frames, 16-bit stereo at 48,000 Hz, as the null device mixes) with N
// looping voices playing 16-bit sounds: resampling (44,100 Hz sounds, pitches around 1), panning
// of positioned voices, gain ramps and the output conversion. Argument 0: voices; argument 1:
// 1 for stereo sounds, 0 for mono. The scratch buffers grow on the first block only: the timed
// blocks allocate nothing.
void BM_Mixer_Block(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const bool stereo = state.range(1) != 0;
    ALCdevice_struct device;
    ALu_BuildPanningTable(&device);
    MixerContext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);

    const int channels = stereo ? 2 : 1;
    std::vector<int16_t> samples(44100u * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(0.0627 * static_cast<double>(i)));
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, samples.data(),
                 static_cast<ALsizei>(samples.size() * 2), 44100);
    std::vector<ALuint> sources(static_cast<size_t>(voices));
    alGenSources(voices, sources.data());
    for (int i = 0; i < voices; ++i) {
        const ALuint s = sources[static_cast<size_t>(i)];
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_LOOPING, 1);
        alSourcef(s, AL_PITCH, 0.9f + 0.002f * static_cast<float>(i));
        alSource3f(s, AL_POSITION, static_cast<float>(i % 7) - 3.0f, 0.0f, -2.0f);
        alSourcePlay(s);
    }
    std::vector<int16_t> out(1600u * 2);
    ALu_Mix(&device, out.data(), 1600);
    ALu_AdvanceSources(&device, 1600);
    int block = 0;
    for (auto _ : state) {
        // Every fourth block a gain changes, so the ramps are part of the cost.
        if ((++block & 3) == 0)
            alSourcef(sources[0], AL_GAIN, (block & 4) != 0 ? 0.5f : 1.0f);
        ALu_Mix(&device, out.data(), 1600);
        ALu_AdvanceSources(&device, 1600);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1600);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}
BENCHMARK(BM_Mixer_Block)->ArgsProduct({{1, 16, 64, 128}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
