// Ogg files streamed from disk: the input (its page checksums repaired, so that mutated streams
// reach the decoder) as a file of the save area, opened by audio_create_stream and played,
// alone or in a sync group (the first byte picks), its decoding run pass by pass on this thread,
// sought, measured and stopped; the stream is destroyed and the engine ticked until it has let
// the file go, so every input starts with no stream.
#include "AudioFuzzGame.h"
#include "FuzzHarness.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Sound/Audio_Main.h"
#include "Sound/Audio_OggStream.h"

using namespace fuzz;

namespace {

void Passes(int count)
{
    for (int pass = 0; pass < count; ++pass) {
        OggAudio_RunPasses();
        Audio_Tick();
    }
}

int Run(const uint8_t* data, size_t size)
{
    OggAudio_SetManualPasses(true);
    Input input(data, size);
    const uint8_t choice = input.Byte();
    std::string bytes(input.Rest());
    RepairOggChecksums(bytes);
    SaveFile("stream.ogg", bytes);
    const double stream = CallReal("audio_create_stream", {Text("stream.ogg")});
    if (stream < 0)
        return 0;
    CallVoid("audio_sound_length", {Real(stream)});
    double group = -1, voice = -1;
    if (choice & 1) {
        group = CallReal("audio_create_sync_group", {Real(choice & 2)});
        CallVoid("audio_play_in_sync_group", {Real(group), Real(stream)});
        CallVoid("audio_start_sync_group", {Real(group)});
        Passes(3);
        CallVoid("audio_sync_group_get_track_pos", {Real(group)});
        CallVoid("audio_sync_group_debug", {Real(group)});
        Passes(3);
        CallVoid("audio_stop_sync_group", {Real(group)});
    } else {
        voice = CallReal("audio_play_sound", {Real(stream), Real(1), Real(choice & 2)});
        Passes(3);
        if (voice >= 0) {
            CallVoid("audio_sound_set_track_position", {Real(voice), Real((choice >> 2) * 0.05)});
            Passes(3);
            CallVoid("audio_sound_get_track_position", {Real(voice)});
        }
    }
    Audio_StopAll(true);
    CallVoid("audio_destroy_stream", {Real(stream)});
    if (group >= 0)
        CallVoid("audio_destroy_sync_group", {Real(group)});
    Passes(4);
    return 0;
}

void Seeds()
{
    const std::string path = ScratchFolder() + "/seed.ogg";
    for (const char* shape : {"1 22050 600", "2 44100 300"}) {
        const std::string command = std::string("'") + OGG_ENCODE_TOOL + "' '" + path + "' " + shape;
        if (std::system(command.c_str()) != 0)
            continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream ogg;
        ogg << in.rdbuf();
        Seed(std::string(1, '\0') + ogg.str());
        Seed(std::string(1, '\1') + ogg.str());
        Seed(std::string(1, '\x0E') + ogg.str());
    }
}

} // namespace

std::vector<uint8_t> FuzzHarnessGame() { return fuzz::AudioGameWriter().Build(); }

const FuzzTarget g_FuzzTarget = {"audio_stream", true, Run, Seeds};
