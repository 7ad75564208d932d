// Sounds as the data file holds them: a WAV file kept in memory, an Ogg stream decoded at load
// and an Ogg stream played compressed, each in the audio chunk of a small data file, through
// the runner's start-up (which prepares every sound); then, in the started game, the sound is
// played, its streamed decoding run pass by pass on this thread, sought and stopped. The first
// byte picks the kind; Ogg page checksums are repaired first, so that mutated streams reach the
// decoder.
#include "AudioFuzzGame.h"
#include "FuzzHarness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Sound/Audio_Main.h"
#include "Sound/Audio_OggStream.h"
#include "support/DataFileWriter.h"

namespace {

constexpr int32_t kKinds[] = {101, 103, 102};

std::vector<uint8_t> SoundFile(int32_t kind, const std::string& bytes)
{
    CDataFileWriter writer = fuzz::AudioGameWriter();
    TestSound sound;
    sound.kind = kind;
    sound.fileName = kind == 101 ? "snd.wav" : "snd.ogg";
    writer.Sounds({sound});
    writer.AudioData({std::vector<uint8_t>(bytes.begin(), bytes.end())});
    return writer.Build();
}

// Inside the started game: the sound plays; a streamed one is decoded by worker passes run here
// (no decoding thread), before and after a seek.
void PlayTheSound()
{
    const int32_t voice = Audio_PlaySoundSimple(0, 1.0, 0);
    if (voice < 0)
        return;
    for (int pass = 0; pass < 6; ++pass) {
        OggAudio_RunPasses();
        Audio_Tick();
        if (pass == 2)
            fuzz::CallVoid("audio_sound_set_track_position", {fuzz::Real(voice), fuzz::Real(0.01)});
    }
    fuzz::CallVoid("audio_sound_get_track_position", {fuzz::Real(voice)});
    Audio_StopAll(true);
    OggAudio_RunPasses();
    Audio_Tick();
}

int Run(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const int32_t kind = kKinds[input.Byte() % 3];
    std::string bytes(input.Rest());
    if (kind != 101)
        fuzz::RepairOggChecksums(bytes);
    const std::vector<uint8_t> file = SoundFile(kind, bytes);
    OggAudio_SetManualPasses(true);
    fuzz::RunRunner(file.data(), file.size(), 0, true, PlayTheSound);
    return 0;
}

void Seeds()
{
    const std::vector<uint8_t> mono = TestWavImage(1, 22050, 16, {0, 3000, -3000, 32767, -32768, 12});
    const std::vector<uint8_t> stereo8 = TestWavImage(2, 8000, 8, {0, 100, -100, 127, -128, 5});
    fuzz::Seed(std::string(1, '\0') + std::string(mono.begin(), mono.end()));
    fuzz::Seed(std::string(1, '\0') + std::string(stereo8.begin(), stereo8.end()));
    // Ogg streams from the reference encoder, run as its own process.
    const std::string path = fuzz::ScratchFolder() + "/seed.ogg";
    for (const char* shape : {"1 22050 600", "2 44100 300"}) {
        const std::string command = std::string("'") + OGG_ENCODE_TOOL + "' '" + path + "' " + shape;
        if (std::system(command.c_str()) != 0)
            continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream ogg;
        ogg << in.rdbuf();
        fuzz::Seed(std::string(1, '\1') + ogg.str());
        fuzz::Seed(std::string(1, '\2') + ogg.str());
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"sound", false, Run, Seeds};
