// An audio group's file ("audiogroup1.dat" beside the data file) through audio_group_load in a
// game whose sounds 1 to 3 belong to group 1: a WAV kept in memory, an Ogg stream decoded when
// prepared and one played compressed. The group's preparation thread runs, each sound of the
// group plays (its streamed decoding run pass by pass on this thread) and the group is
// unloaded again, so every input starts from an unloaded group.
#include "AudioFuzzGame.h"
#include "FuzzHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Code/Async_Queue.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_OggStream.h"
#include "support/DataFileWriter.h"

namespace {

using namespace fuzz;

// Ticks the audio engine (and the asynchronous pump the load posts into) until `done` holds or
// the time has passed.
template <typename Done>
void TickUntil(Done done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        OggAudio_RunPasses();
        Audio_Tick();
        AsyncProcessRequests();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int Run(const uint8_t* data, size_t size)
{
    OggAudio_SetManualPasses(true);
    {
        std::ofstream out(ScratchFolder() + "/audiogroup1.dat", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (CallReal("audio_group_load", {Real(1)}) != 1)
        return 0;
    // The preparation thread decodes the group's Ogg sounds; it always ends.
    TickUntil([] { return Audio_IsGroupLoaded(1); }, 50);
    CallVoid("audio_group_load_progress", {Real(1)});
    for (int32_t sound = 1; sound <= 3; ++sound) {
        CallVoid("audio_sound_length", {Real(sound)});
        const int32_t voice = Audio_PlaySoundSimple(sound, 1.0, 0);
        for (int pass = 0; pass < 3 && voice >= 0; ++pass) {
            OggAudio_RunPasses();
            Audio_Tick();
        }
    }
    Audio_StopAll(true);
    CallVoid("audio_group_unload", {Real(1)});
    // With every voice stopped the first tick releases the group's audio.
    int ticks = 0;
    TickUntil([&ticks] { return ++ticks > 4; }, 5);
    return 0;
}

TestSound Sound(const char* name, int32_t kind, int32_t group, int32_t index)
{
    TestSound s;
    s.name = name;
    s.kind = kind;
    s.fileName = kind == 101 ? std::string(name) + ".wav" : std::string(name) + ".ogg";
    s.group = group;
    s.audioIndex = index;
    return s;
}

std::string Ogg(const char* shape)
{
    const std::string path = ScratchFolder() + "/seed.ogg";
    const std::string command = std::string("'") + OGG_ENCODE_TOOL + "' '" + path + "' " + shape;
    if (std::system(command.c_str()) != 0)
        return "";
    std::ifstream in(path, std::ios::binary);
    std::stringstream ogg;
    ogg << in.rdbuf();
    return ogg.str();
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void Seeds()
{
    const std::vector<uint8_t> wav = TestWavImage(1, 22050, 16, {0, 3000, -3000, 32767, -32768, 12});
    const std::string ogg = Ogg("1 22050 600");
    // The group file as the build tools lay it out: an AUDO chunk alone, its entries numbered as
    // the sounds' audio indices (entry 0 unused by group 1).
    CDataFileWriter group;
    group.AudioData({{}, wav, Bytes(ogg), Bytes(ogg)}, {true});
    Seed(group.Build());
    CDataFileWriter wavOnly;
    wavOnly.AudioData({{}, TestWavImage(2, 8000, 8, {0, 100, -100, 127, -128, 5})}, {true});
    Seed(wavOnly.Build());
}

} // namespace

std::vector<uint8_t> FuzzHarnessGame()
{
    CDataFileWriter writer = fuzz::AudioGameWriter();
    writer.Sounds({Sound("snd_click", 101, 0, 0), Sound("snd_wav", 101, 1, 1), Sound("snd_decoded", 103, 1, 2),
                   Sound("snd_streamed", 102, 1, 3)});
    writer.AudioGroups({"audiogroup_default", "music"});
    writer.AudioData({TestWavImage(1, 8000, 16, {0, 1, 2, 3})});
    return writer.Build();
}

const FuzzTarget g_FuzzTarget = {"audiogroup", true, Run, Seeds};
