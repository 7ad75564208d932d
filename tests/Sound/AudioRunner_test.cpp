// The runner itself (build/runner, headless, in a child process, on the SDL dummy audio driver)
// plays audio: a data file with the audio flag, sounds, an audio group and its file, and an Ogg
// file beside it, driven by bytecode that calls the audio built-ins and prints what it sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "VM/VMRunnerSupport.h"
#include "support/Bytecode.h"
#include "support/DataFileWriter.h"

namespace audio_test {
std::vector<uint8_t> EncodeOgg(int channels, int rate, long frames, double frequency = 440.0);
}

namespace {

using namespace bc;

// An argument of a call: a number, a text or a global variable.
struct Arg
{
    enum Kind
    {
        Number,
        Text,
        Global
    } kind;
    double number = 0;
    std::string text;
};
Arg N(double v) { return Arg{Arg::Number, v, {}}; }
Arg S_(const std::string& t) { return Arg{Arg::Text, 0, t}; }
Arg G(const std::string& name) { return Arg{Arg::Global, 0, name}; }

// Calls a function with the arguments (pushed last first); leaves its result on the stack.
void CallF(CBytecode& c, const std::string& name, const std::vector<Arg>& args)
{
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (it->kind == Arg::Number)
            c.PushD(it->number).Convert(D, V);
        else if (it->kind == Arg::Text)
            c.PushS(it->text).Convert(S, V);
        else
            c.PushVar(kGlobal, it->text);
    }
    c.Call(name, static_cast<int32_t>(args.size()));
}

// Prints "OUT:<label>=<value>" for the call's result.
void Show(CBytecode& c, const std::string& label, const std::string& name, const std::vector<Arg>& args)
{
    c.PushS("OUT:" + label + "=").Convert(S, V);
    CallF(c, name, args);
    c.Call("string", 1);
    c.Binary(Add, V, V);
    c.Call("show_debug_message", 1).Popz(V);
}

void Store(CBytecode& c, const std::string& global, const std::string& name, const std::vector<Arg>& args)
{
    CallF(c, name, args);
    c.PopVar(kGlobal, global, V);
}

void Do(CBytecode& c, const std::string& name, const std::vector<Arg>& args)
{
    CallF(c, name, args);
    c.Popz(V);
}

// A game whose room (creation code 0) holds one instance of the object `name` with `events`.
BytecodeGame OneInstanceGame(const std::string& name, decltype(TestObject::events) events)
{
    BytecodeGame game;
    TestObject object;
    object.name = name;
    object.events = std::move(events);
    game.objects.push_back(object);
    TestRoom room;
    room.creationCode = 0;
    TestRoomInstance instance;
    instance.object = 0;
    instance.id = 100001;
    room.instances.push_back(instance);
    game.rooms.push_back(room);
    return game;
}

TEST(AudioRunner, TheRunnerPlaysEmittersStreamsSyncGroupsAndLoadsAnAudioGroup)
{
    const std::vector<uint8_t> ogg = audio_test::EncodeOgg(2, 48000, 96000); // two seconds
    ASSERT_FALSE(ogg.empty());

    // Step: code 1; async audio group: code 2.
    BytecodeGame game = OneInstanceGame("obj_audio", {{3, 0, 1}, {7, 72, 2}});
    game.moreChunks = [](CDataFileWriter& w) {
        w.OptionsNew(0x4, 0, 0, 0, 0, {}); // the audio engine is on
        TestSound beep;
        beep.name = "snd_beep";
        beep.fileName = "beep.wav";
        TestSound music;
        music.name = "snd_music";
        music.fileName = "music.wav";
        music.group = 1;
        music.audioIndex = 1;
        w.Sounds({beep, music});
        w.AudioGroups({"audiogroup_default", "music"});
        w.AudioData({TestWavImage(1, 48000, 16, std::vector<int16_t>(48000 * 4, 3000))});
    };

    // Room creation: an emitter, a stream through the worker threads, a sync group, a group load.
    CBytecode create;
    Show(create, "system", "audio_system", {});
    Store(create, "e", "audio_emitter_create", {});
    Do(create, "audio_emitter_position", {G("e"), N(30), N(40), N(0)});
    Show(create, "emitter_x", "audio_emitter_get_x", {G("e")});
    Store(create, "v", "audio_play_sound_on", {G("e"), N(0), N(1), N(1)});
    Show(create, "on_emitter", "audio_is_playing", {G("v")});
    Store(create, "s", "audio_create_stream", {S_("music.ogg")});
    Show(create, "stream", "audio_get_type", {G("s")});
    Show(create, "length", "audio_sound_length", {G("s")});
    Store(create, "sv", "audio_play_sound", {G("s"), N(1), N(1)}); // looping: it plays however slow the run
    Store(create, "g", "audio_create_sync_group", {N(1)});
    Show(create, "member", "audio_play_in_sync_group", {G("g"), G("s"), N(0), N(0)});
    Do(create, "audio_start_sync_group", {G("g")});
    Show(create, "group_load", "audio_group_load", {N(1)});
    Show(create, "group_name", "audio_group_name", {N(1)});
    Do(create, "audio_debug", {N(1)}); // the frames draw the audio display
    create.PushD(0).Convert(D, V).PopVar(kGlobal, "frames", V);
    create.PushD(0).Convert(D, V).PopVar(kGlobal, "loaded", V);
    BytecodeEntry createEntry{"room_creation", create, 4};

    // Each step: after 20 frames, once the group's load has been announced and the stream and the
    // sync group have moved on (the load thread, the stream's workers and the device's mixer run
    // on threads that a busy machine may hold up), where they have got to; then the end. After
    // 900 frames the figures are shown whatever they are.
    CBytecode step;
    const int done = step.Label(), report = step.Label();
    step.PushVar(kGlobal, "frames").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "frames", V);
    step.PushVar(kGlobal, "frames").PushD(20).Compare(Lt, D, V).Bt(done);
    step.PushVar(kGlobal, "frames").PushD(900).Compare(Ge, D, V).Bt(report);
    step.PushVar(kGlobal, "loaded").PushD(0).Compare(Eq, D, V).Bt(done);
    CallF(step, "audio_sound_get_track_position", {G("sv")});
    step.PushD(0.0).Compare(Le, D, V).Bt(done);
    CallF(step, "audio_sync_group_get_track_pos", {G("g")});
    step.PushD(0.0).Compare(Le, D, V).Bt(done);
    step.Mark(report);
    Show(step, "stream_playing", "audio_is_playing", {G("sv")});
    step.PushS("OUT:stream_moved=").Convert(S, V);
    CallF(step, "audio_sound_get_track_position", {G("sv")});
    step.PushD(0.0)
        .Compare(Gt, D, V)
        .Convert(B, V)
        .Call("string", 1)
        .Binary(Add, V, V)
        .Call("show_debug_message", 1)
        .Popz(V);
    step.PushS("OUT:sync_moved=").Convert(S, V);
    CallF(step, "audio_sync_group_get_track_pos", {G("g")});
    step.PushD(0.0)
        .Compare(Gt, D, V)
        .Convert(B, V)
        .Call("string", 1)
        .Binary(Add, V, V)
        .Call("show_debug_message", 1)
        .Popz(V);
    Show(step, "sync_playing", "audio_sync_group_is_playing", {G("g")});
    Show(step, "emitters", "audio_emitter_exists", {G("e")});
    Do(step, "game_end", {});
    step.Mark(done);
    BytecodeEntry stepEntry{"obj_audio_step", step, 4};

    CBytecode loaded;
    Show(loaded, "loaded", "audio_group_is_loaded", {N(1)});
    Show(loaded, "music_length", "audio_sound_length", {N(1)});
    loaded.PushD(1).Convert(D, V).PopVar(kGlobal, "loaded", V);
    BytecodeEntry loadedEntry{"obj_audio_async", loaded, 4};
    game.code = {createEntry, stepEntry, loadedEntry};

    CDataFileWriter groupFile;
    groupFile.AudioData({{}, TestWavImage(1, 24000, 16, std::vector<int16_t>(12000, 500))}, {true});
    const RunnerRun r = RunBytecodeGame(game, {}, {{"music.ogg", ogg}, {"audiogroup1.dat", groupFile.Build()}}, false);
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << r.log;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"system=1", "emitter_x=30", "on_emitter=1", "stream=1", "length=2",
                                                   "member=0", "group_load=1", "group_name=music", "loaded=1",
                                                   "music_length=0.50", "stream_playing=1", "stream_moved=1",
                                                   "sync_moved=1", "sync_playing=1", "emitters=1"}))
        << r.out << r.err << r.log;
}

// An AUDO entry outside the file is damage whatever group its sound names: with no audio groups
// every sound takes its data from the data file's own chunk, and the start-up's preparation
// would read the entry.
TEST(AudioRunner, AnAudioEntryOutsideTheFileEndsTheStartWhateverTheSoundsGroup)
{
    for (const int32_t group : {0, 3}) {
        BytecodeGame game;
        game.rooms.push_back(TestRoom{});
        game.moreChunks = [group](CDataFileWriter& w) {
            w.OptionsNew(0x4, 0, 0, 0, 0, {}); // the audio engine is on
            TestSound sound;
            sound.group = group;
            w.Sounds({sound});
            w.Chunk("AUDO").U32(1).U32(0x7FFFFFF0u);
        };
        const RunnerRun r = RunBytecodeGame(game);
        if (!r.ran)
            GTEST_SKIP() << "no runner executable";
        EXPECT_EQ(r.exitCode, 1) << "group " << group << "\n" << r.out << r.err << r.log;
        EXPECT_NE(
            (r.log + r.err + r.out).find("Data file is damaged: audio entry 0 of sound snd.wav lies outside the file"),
            std::string::npos)
            << "group " << group << "\n"
            << r.log << r.err;
    }
}

// A capture device's floats past full scale (and a broken device's infinities and NaNs) become
// full-scale and silent samples: the runner records from SDL's disk driver, which reads the
// floats from a file, and the recording event's buffer is printed.
TEST(AudioRunner, CapturedFloatsPastFullScaleAreHeldAtFullScale)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> pattern = {0.5f, 2.0f, -3.0f, inf, -inf, std::nanf(""), -1.0f, 1.0f};
    char path[] = "/tmp/zv_capture_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream in(path, std::ios::binary);
        for (int i = 0; i < 6000; ++i) // three seconds at 16 kHz, read at the device's pace
            in.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size() * 4));
    }
    const std::string output = std::string(path) + ".out";

    // Step: code 1; async audio recording: code 2.
    BytecodeGame game = OneInstanceGame("obj_recorder", {{3, 0, 1}, {7, 73, 2}});
    game.moreChunks = [](CDataFileWriter& w) { w.OptionsNew(0x4, 0, 0, 0, 0, {}); };

    CBytecode create;
    Show(create, "recorders", "audio_get_recorder_count", {});
    Show(create, "recording", "audio_start_recording", {N(0)});
    create.PushD(0).Convert(D, V).PopVar(kGlobal, "frames", V);
    create.PushD(0).Convert(D, V).PopVar(kGlobal, "done", V);
    // Ends the game after 300 frames whatever happened.
    CBytecode step;
    const int wait = step.Label();
    step.PushVar(kGlobal, "frames").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "frames", V);
    step.PushVar(kGlobal, "frames").PushD(300).Compare(Lt, D, V).Bt(wait);
    Do(step, "game_end", {});
    step.Mark(wait);
    // Packets that arrive before the recording starts are silence: the first recording event
    // with a sample that is not 0 prints eight samples from there (as unsigned 16-bit values:
    // the event's buffer is read a byte at a time), then the game ends.
    CBytecode recorded;
    const auto pushSample = [](CBytecode& c) {
        c.PushVar(kGlobal, "at").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "at1", V);
        CallF(c, "buffer_peek", {G("b"), G("at"), N(1)}); // buffer_u8
        CallF(c, "buffer_peek", {G("b"), G("at1"), N(1)});
        c.PushD(256).Binary(Mul, D, V).Binary(Add, V, V);
    };
    const int skip = recorded.Label(), loop = recorded.Label(), found = recorded.Label();
    recorded.PushVar(kGlobal, "done").PushD(0).Compare(Ne, D, V).Bt(skip);
    recorded.PushS("buffer_id").Convert(S, V).PushBuiltin("async_load").Call("ds_map_find_value", 2);
    recorded.PopVar(kGlobal, "b", V);
    CallF(recorded, "buffer_get_size", {G("b")});
    recorded.PushD(16).Binary(Sub, D, V).PopVar(kGlobal, "last", V);
    recorded.PushD(0).Convert(D, V).PopVar(kGlobal, "at", V);
    recorded.Mark(loop);
    recorded.PushVar(kGlobal, "at").PushVar(kGlobal, "last").Compare(Lt, V, V).Bf(skip);
    pushSample(recorded);
    recorded.PushD(0).Compare(Ne, D, V).Bt(found);
    recorded.PushVar(kGlobal, "at").PushD(2).Binary(Add, D, V).PopVar(kGlobal, "at", V);
    recorded.B(loop);
    recorded.Mark(found);
    recorded.PushD(1).Convert(D, V).PopVar(kGlobal, "done", V);
    for (int i = 0; i < 8; ++i) {
        Show(recorded, [&](CBytecode& c) {
            c.PushS("s" + std::to_string(i) + "=").Convert(S, V);
            pushSample(c);
            c.Call("string", 1).Binary(Add, V, V);
        });
        recorded.PushVar(kGlobal, "at").PushD(2).Binary(Add, D, V).PopVar(kGlobal, "at", V);
    }
    Do(recorded, "game_end", {});
    recorded.Mark(skip);
    game.code = {{"room_creation", create, 4}, {"obj_recorder_step", step, 4}, {"obj_recorder_async", recorded, 4}};

    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", path, 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    const RunnerRun r = RunBytecodeGame(game, {}, {}, false);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILEIN");
    unsetenv("SDL_DISKAUDIOFILE");
    std::remove(path);
    std::remove(output.c_str());
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << r.log;
    // 0.5, then full scale for 2 and +infinity, -32767 (32769) for -3, -infinity and -1, 0 for NaN.
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"recorders=1", "recording=0", "s0=16383", "s1=32767", "s2=32769",
                                                   "s3=32767", "s4=32769", "s5=0", "s6=32769", "s7=32767"}))
        << r.out << r.err << r.log;
}

} // namespace
