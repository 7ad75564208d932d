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

// ---- The whole audio engine: one second of audio --------------------------------------------------

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Option/Option_Chunk.h"
#include "Base/CommandLine.h"
#include "Runner/Runner_Form.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_OggStream.h"
#include "support/DataFileWriter.h"

namespace {

// A device with no thread: the benchmark mixes the blocks itself.
struct BenchDevice : ALCdevice_struct
{
};
ALCdevice_struct* MakeBenchDevice() { return new BenchDevice(); }

std::vector<uint8_t> EncodeOgg(int channels, int rate, long frames)
{
#ifdef OGG_ENCODE_TOOL
    char path[] = "/tmp/zv_bench_ogg_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    const std::string command = std::string("'") + OGG_ENCODE_TOOL + "' '" + path + "' " + std::to_string(channels) +
                                " " + std::to_string(rate) + " " + std::to_string(frames);
    std::vector<uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path);
    return bytes;
#else
    (void)channels;
    (void)rate;
    (void)frames;
    return {};
#endif
}

// One second of audio through the whole engine as a running game makes it: 30 frames, each an
// audio tick (emitters moved, gains and positions sent, queues drained, finished streams freed),
// a pass of the streaming workers (decoding Ogg Vorbis into their queued buffers) and the mixed
// 1,600-frame block of the device at 48,000 Hz. 64 voices: argument 0 of them stream a stereo
// Ogg sound kept in memory, the rest play 44,100 Hz WAV sounds on eight moving emitters.
// The time per iteration is the engine's cost per second of audio.
void BM_Audio_EngineSecond(benchmark::State& state)
{
    const int streamed = static_cast<int>(state.range(0));
    const std::vector<uint8_t> ogg = EncodeOgg(2, 48000, 48000 * 4);
    if (streamed > 0 && ogg.empty()) {
        state.SkipWithError("no Ogg encoder");
        return;
    }
    OutputDeviceFactory saved = ALC_GetOutputDeviceFactory();
    ALC_SetOutputDeviceFactory(MakeBenchDevice);
    OggAudio_SetManualPasses(true);
    g_CommandLine.audioOn = true;
    g_GameOptions.audioEngineOn = true;
    Audio_Init();

    CDataFileWriter writer;
    TestSound wav;
    wav.name = "wav";
    wav.fileName = "wav.wav";
    TestSound stream;
    stream.name = "ogg";
    stream.fileName = "ogg.ogg";
    stream.kind = SoundKind_CompressedStreamed;
    stream.audioIndex = 1;
    writer.Sounds({wav, stream});
    std::vector<int16_t> samples(44100u * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(0.0627 * static_cast<double>(i)));
    writer.AudioData({TestWavImage(1, 44100, 16, samples), ogg.empty() ? std::vector<uint8_t>{0} : ogg});
    const std::vector<uint8_t> file = writer.Build();
    const uint32_t size = static_cast<uint32_t>(file.size());
    uint32_t offset = 8;
    DataFileChunk chunk;
    while (DataFile_NextChunk(file.data(), size, &offset, &chunk) == DataFileStep::Chunk) {
        if (chunk.tag == DataFile_MakeTag("SOND"))
            Audio_Load(chunk.body, chunk.length, file.data(), size);
        else if (chunk.tag == DataFile_MakeTag("AUDO"))
            Audio_WAVs(chunk.body, chunk.length, file.data(), size, 0);
    }
    Audio_PrepareAllSounds();
    Audio_SetFalloffModel(2);

    int32_t emitters[8];
    for (int32_t& e : emitters) {
        e = Audio_CreateEmitter();
        Audio_SetEmitterFalloff(e, 50.0f, 2000.0f, 1.0f);
    }
    for (int i = 0; i < 64; ++i) {
        if (i < streamed)
            Audio_PlaySoundSimple(1, 1.0, 1);
        else
            Audio_PlaySound(emitters[i % 8], 0, 1, 1.0);
    }
    ALCdevice_struct* device = alcGetCurrentContext()->device;
    std::vector<int16_t> out(1600u * 2);
    int64_t frame = 0;
    auto oneFrame = [&]() {
        ++frame;
        for (int e = 0; e < 8; ++e)
            Audio_SetEmitterPosition(emitters[e], 300.0f * std::sin(0.05f * static_cast<float>(frame + 10 * e)), 0.0f,
                                     300.0f * std::cos(0.05f * static_cast<float>(frame + 10 * e)));
        Audio_Tick();
        OggAudio_RunPasses();
        ALu_Mix(device, out.data(), 1600);
        ALu_AdvanceSources(device, 1600);
    };
    for (int i = 0; i < 30; ++i)
        oneFrame(); // the streams are primed and the scratch buffers grown
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i)
            oneFrame();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["audio_seconds"] = benchmark::Counter(static_cast<double>(state.iterations()));
    state.counters["share_of_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    Audio_FreeSounds();
    Audio_Shutdown();
    Audio_CloseOutput();
    OggAudio_SetManualPasses(false);
    ALC_SetOutputDeviceFactory(saved);
    g_GameOptions.audioEngineOn = false;
}
BENCHMARK(BM_Audio_EngineSecond)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace
