/*
 * Drives the voice layer through the Audio_* calls and checks each effect twice where it can: in
 * what the query calls report and in the state of the OpenAL source behind the voice. The calls
 * take either a sound number or a voice id, and many tests compare the two. Time comes from a
 * clock moved by hand, so a fade needs Advance and then Audio_Tick before its new gain can be
 * read. The second half reaches the same engine through the script built-ins, found by name in the
 * function table.
 */
#include "AudioFixture.h"

#include <cmath>

#include "Code/Code_Function.h"
#include "Function/BuiltinCall.h"
#include "Debug/Debug_Overlay.h"
#include "Base/Options.h"
#include "Support/Support_Clock.h"

namespace {

using namespace audio_test;

// A clock the test moves by hand.
class ManualClock : public CClockSource
{
public:
    int64_t NowMicroseconds() override { return now; }
    // Moves the time on instead of blocking, so code that sleeps returns at once and still sees
    // the time it asked to pass.
    void SleepMicroseconds(int64_t microseconds) override { now += microseconds; }
    // A start above zero keeps times read from this clock distinct from 0, the value fadeEndTime
    // holds once a fade is over.
    int64_t now = 1000000;
};

// Owns the clock the engine reads through a raw pointer, so the pointer has to be installed and
// dropped within the fixture's lifetime.
class VoiceTest : public AudioEngineTest
{
protected:
    void SetUp() override
    {
        // Installed before the engine starts, so a time read during start-up already comes from
        // the manual clock and not from a different time base.
        Clock_SetSource(&m_clock);
        AudioEngineTest::SetUp();
        // 0: a long sound; 1: a short one (10 ms); 2: a constant level for the mix checks.
        ASSERT_TRUE(LoadWavSounds({ConstantWav(0, 48000 * 10), ConstantWav(0, 480), ConstantWav(16384, 48000)}));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the engine shuts down while its clock still exists, then the
        // pointer is cleared before m_clock dies with the fixture.
        AudioEngineTest::TearDown();
        Clock_SetSource(nullptr);
    }
    // Changes the time and nothing else; a fade is brought up to date by the Audio_Tick that
    // follows.
    void Advance(int64_t microseconds) { m_clock.now += microseconds; }
    ManualClock m_clock;
};

TEST_F(VoiceTest, PlayPauseResumeAndImmediateStop)
{
    EXPECT_EQ(Audio_GetChannelCount(), 128);
    EXPECT_EQ(Audio_GetVoiceLimit(), 128);
    const int32_t a = Audio_PlaySoundSimple(0, 1.0, 1);
    const int32_t b = Audio_PlaySoundSimple(0, 1.0, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(Audio_IsPlaying(a));
    // A sound number answers for the voices playing it, so 0 is playing through a and b while 1
    // has no voice.
    EXPECT_TRUE(Audio_IsPlaying(0));
    EXPECT_FALSE(Audio_IsPlaying(1));
    EXPECT_EQ(SourceState(SourceOfVoice(a)), AL_PLAYING);
    ALint looping = 0;
    alGetSourcei(SourceOfVoice(a), AL_LOOPING, &looping);
    EXPECT_EQ(looping, 1);

    Audio_PauseSound(a);
    EXPECT_TRUE(Audio_IsSoundPaused(a));
    EXPECT_TRUE(Audio_IsSoundPaused(0));
    // Both voices play sound 0, but pausing by voice id touches just that one.
    EXPECT_FALSE(Audio_IsSoundPaused(b));
    EXPECT_TRUE(Audio_IsPlaying(a)); // paused counts as playing
    Audio_ResumeSound(a);
    EXPECT_EQ(SourceState(SourceOfVoice(a)), AL_PLAYING);

    Audio_PauseAll();
    EXPECT_EQ(SourceState(SourceOfVoice(b)), AL_PAUSED);
    Audio_ResumeAll();
    EXPECT_EQ(SourceState(SourceOfVoice(b)), AL_PLAYING);

    // Taken before the stop, because afterwards the voice id may no longer lead to a source.
    const ALuint source = SourceOfVoice(a);
    // The argument true asks for the immediate stop: the source is stopped and its buffer detached
    // without a tick in between.
    Audio_StopAll(true);
    EXPECT_FALSE(Audio_IsPlaying(a));
    EXPECT_FALSE(Audio_IsPlaying(0));
    EXPECT_EQ(SourceState(source), AL_STOPPED);
    // Starts at 1 so that a query that writes nothing cannot pass for a detached buffer.
    ALint hasBuffer = 1;
    alGetSourcei(source, AL_BUFFER, &hasBuffer);
    EXPECT_EQ(hasBuffer, 0);
}

TEST_F(VoiceTest, SoftStopsGoSilentAtOnceAndStopOnTheSecondTick)
{
    const int32_t v = Audio_PlaySoundSimple(0, 1.0, 1);
    const ALuint source = SourceOfVoice(v);
    // The pointer is kept because the id stops resolving as soon as the soft stop begins, while
    // the voice object stays in the pool until its countdown has run out.
    CAudioVoice* voice = Audio_FindVoice(v);
    Audio_StopSound(v);
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_EQ(Audio_FindVoice(v), nullptr);
    // With the countdown at 1, the first tick leaves the source playing at gain 0 and the second
    // one stops it and frees the voice.
    EXPECT_EQ(voice->softStopCountdown, 1);
    EXPECT_EQ(SourceState(source), AL_PLAYING);
    EXPECT_FLOAT_EQ(alcGetCurrentContext()->FindSource(source)->gain, 0.0f);
    Audio_Tick();
    EXPECT_EQ(SourceState(source), AL_PLAYING);
    Audio_Tick();
    EXPECT_EQ(SourceState(source), AL_STOPPED);
    EXPECT_FALSE(voice->active);
    // Stopping a sound number leaves voices whose immediate stop is pending alone.
    const int32_t w = Audio_PlaySoundSimple(0, 1.0, 1);
    CAudioVoice* other = Audio_FindVoice(w);
    other->stopRequested = true;
    Audio_StopSound(0);
    // A countdown of 0 means that no soft stop was started on this voice.
    EXPECT_EQ(other->softStopCountdown, 0);
}

TEST_F(VoiceTest, FinishedVoicesAreReusedAndTheFullPoolStealsByPriority)
{
    // A short sound plays to its end on the device; its voice is then free for the next play.
    const int32_t shortVoice = Audio_PlaySoundSimple(1, 1.0, 0);
    // The sound has 480 samples, so 1600 mixed frames run well past its end.
    Mix(1600);
    EXPECT_FALSE(Audio_IsPlaying(shortVoice));
    const int32_t next = Audio_PlaySoundSimple(0, 1.0, 1);
    EXPECT_EQ(Audio_FindVoice(next)->sourceIndex, 0);

    // Starts at 1 because the voice in next already holds one place: 1 + 127 fills the pool of
    // 128.
    for (int i = 1; i < 128; ++i)
        ASSERT_GT(Audio_PlaySoundSimple(0, 1.0, 1), 0) << i;
    EXPECT_EQ(Audio_VoiceCount(), 128);
    // All 128 busy at priority 1: the same priority steals nothing.
    EXPECT_EQ(Audio_PlaySoundSimple(0, 1.0, 1), -1);
    // A higher one steals the first voice of the lowest priority.
    const int32_t stolen = next;
    const int32_t winner = Audio_PlaySoundSimple(0, 2.0, 1);
    EXPECT_GT(winner, 0);
    // The voice in next was the first one made and sits at index 0, so it is the one that loses
    // its place, and the winner gets its source.
    EXPECT_FALSE(Audio_IsPlaying(stolen));
    EXPECT_EQ(Audio_FindVoice(winner)->sourceIndex, 0);
    // A soft-stopped voice is stolen first.
    CAudioVoice* victim = Audio_VoiceAt(77);
    const int32_t victimId = victim->voiceId;
    Audio_StopSound(victimId);
    // Priority 1 got -1 from the full pool above; it succeeds here because voice 77 is already on
    // its way out.
    const int32_t third = Audio_PlaySoundSimple(0, 1.0, 1);
    EXPECT_EQ(Audio_FindVoice(third), victim);
}

TEST_F(VoiceTest, ChannelCountRoundsUpToMultiplesOfFour)
{
    // The count asked for is rounded up to the next multiple of four, with 4 as the least: 13
    // gives 16, 8 stays 8, and -5 gives 4.
    struct Case
    {
        int32_t asked, channels;
    } cases[] = {{3, 4}, {1, 4}, {13, 16}, {8, 8}, {-5, 4}, {6, 8}};
    Audio_PlaySoundSimple(0, 1.0, 1);
    for (const Case& c : cases) {
        Audio_SetChannelCount(c.asked);
        EXPECT_EQ(Audio_GetChannelCount(), c.channels) << c.asked;
        EXPECT_EQ(Audio_GetVoiceLimit(), c.channels) << c.asked;
        // Changing the count drops the voices that were playing, such as the one started before
        // the loop.
        EXPECT_EQ(Audio_VoiceCount(), 0) << c.asked;
    }
    Audio_SetChannelCount(128);
    const int32_t v = Audio_PlaySoundSimple(0, 1.0, 1);
    COutputCapture capture(STDOUT_FILENO);
    // Asking for the count already in force must do nothing: no output, and v plays on.
    Audio_SetChannelCount(128);
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_TRUE(Audio_IsPlaying(v));
}

TEST_F(VoiceTest, GainFadesAdvanceWithTheTick)
{
    const int32_t v = Audio_PlaySoundSimple(2, 1.0, 1);
    const ALuint source = SourceOfVoice(v);
    Audio_SetSoundGain(2, 0.5f, 1000);
    // The fade has been set up but no time has passed, so the old gain is still reported.
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(2), 1.0f);
    Advance(500000);
    Audio_Tick();
    // Half of the 1000 ms has passed: 1 + (0.5 - 1) * 0.5 = 0.75.
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(2), 0.75f);
    EXPECT_FLOAT_EQ(alcGetCurrentContext()->FindSource(source)->gain, 0.75f);
    // A call with time 0 and the same gain still cancels the running fade.
    Audio_SetSoundGain(2, 0.75f, 0);
    // Now 900 ms after the fade began; had it not been cancelled, the gain would be 1 - 0.5 * 0.9
    // = 0.55.
    Advance(400000);
    Audio_Tick();
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(2), 0.75f);
    // A fade of the voice's own gain, and its end.
    Audio_SetSoundGain(v, 0.0f, 100);
    // Twice the fade's 100 ms, so the gain has to stop at its target and not run past it.
    Advance(200000);
    Audio_Tick();
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(v), 0.0f);
    EXPECT_EQ(Audio_FindVoice(v)->fadeEndTime, 0u);
    // Gains below 0 become 0.
    Audio_SetSoundGain(2, -3.0f, 0);
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(2), 0.0f);
}

TEST_F(VoiceTest, TheMixHearsSoundAndVoiceGains)
{
    const int32_t v = Audio_PlaySoundSimple(2, 1.0, 1);
    std::vector<int16_t> out = Mix(256);
    // 16384 / 32768 at the listener on two slots: 0.5 / sqrt(2) of full scale.
    const int expected = static_cast<int>(0.5f / std::sqrt(2.0f) * 32768.0f);
    // 11585 after truncation. Index 0 is the first frame's left sample and 511 the last frame's
    // right one, as 256 frames hold 512 samples.
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(out[511], expected);
    Audio_SetSoundGain(2, 0.5f, 0);
    Audio_SetSoundGain(v, 0.5f, 0);
    // A gain change is spread over the block being mixed, so this block is thrown away and the
    // next one has the settled level.
    Mix(256); // the ramp
    out = Mix(256);
    // Sound and voice gains multiply: 0.5 * 0.5 = 0.25 of the first level, or 2896.
    EXPECT_EQ(out[0], static_cast<int>(0.25f * 0.5f / std::sqrt(2.0f) * 32768.0f));
    Audio_SetMasterGain(0.0f);
    Mix(256);
    out = Mix(256);
    EXPECT_EQ(out[0], 0);
}

TEST_F(VoiceTest, PitchIsClampedAndReachesTheSources)
{
    const int32_t v = Audio_PlaySoundSimple(0, 1.0, 1);
    const ALuint source = SourceOfVoice(v);
    Audio_SetSoundPitch(0, 0.0f);
    // Pitch is held between 0.0039 and 256, so a request for 0 still leaves the sound moving.
    EXPECT_FLOAT_EQ(Audio_GetSoundPitch(0), 0.0039f);
    Audio_SetSoundPitch(0, 1000.0f);
    EXPECT_FLOAT_EQ(Audio_GetSoundPitch(0), 256.0f);
    EXPECT_FLOAT_EQ(alcGetCurrentContext()->FindSource(source)->pitch, 256.0f);
    Audio_SetSoundPitch(v, 2.0f);
    EXPECT_FLOAT_EQ(Audio_GetSoundPitch(v), 2.0f);
    // The voice's pitch replaces the one pushed down from the sound; multiplying them would give
    // 512.
    EXPECT_FLOAT_EQ(alcGetCurrentContext()->FindSource(source)->pitch, 2.0f);
    // An id that matches nothing reports the neutral pitch 1.
    EXPECT_FLOAT_EQ(Audio_GetSoundPitch(424242), 1.0f);
    // A new voice takes the sound's pitch.
    const int32_t w = Audio_PlaySoundSimple(0, 1.0, 1);
    EXPECT_FLOAT_EQ(alcGetCurrentContext()->FindSource(SourceOfVoice(w))->pitch, 256.0f);
}

TEST_F(VoiceTest, TrackPositions)
{
    Audio_SetTrackPos(0, 2.5f);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(0), 2.5f);
    Audio_SetTrackPos(0, 60.0f); // past the sound's length: unchanged
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(0), 2.5f);
    const int32_t v = Audio_PlaySoundSimple(0, 1.0, 0);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(v), 2.5f); // new voices start at the sound's offset
    Audio_SetTrackPos(v, 4.0f);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(v), 4.0f);
    COutputCapture capture(STDOUT_FILENO);
    // This id belongs to the range used for sound queues, which refuse the call with a message.
    Audio_SetTrackPos(200003, 1.0f);
    EXPECT_EQ(capture.Finish(), "Error: audio_sound_set_track_position not supported on sound queues.\n");
}

TEST_F(VoiceTest, PlayingAtAPositionSetsTheFalloff)
{
    Audio_SetFalloffModel(3);
    // After the position come the reference distance 5, the maximum distance 50 and the rolloff 2,
    // then the loop flag and the priority.
    const int32_t v = Audio_PlaySoundAt(0, 10.0, 0.0, 0.0, 5.0, 50.0, 2.0, 0, 1.0);
    ASSERT_GT(v, 0);
    const MixerSource* s = alcGetCurrentContext()->FindSource(SourceOfVoice(v));
    // The position is a place in the world, not an offset from the listener.
    EXPECT_FALSE(s->relative);
    EXPECT_EQ(s->distanceModel, AL_LINEAR_DISTANCE);
    EXPECT_FLOAT_EQ(s->referenceDistance, 5.0f);
    EXPECT_FLOAT_EQ(s->maxDistance, 50.0f);
    EXPECT_FLOAT_EQ(s->rolloffFactor, 2.0f);
    EXPECT_FLOAT_EQ(s->position[0], 10.0f);
    COutputCapture capture(STDOUT_FILENO);
    Audio_SetFalloffModel(9);
    // A missing sound gives 0, unlike the -1 of a full pool.
    EXPECT_EQ(Audio_PlaySoundAt(77, 0, 0, 0, 1, 2, 1, 0, 1), 0);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("Attempting to set audio falloff to unknown model\n"), std::string::npos);
    EXPECT_NE(log.find("Error: no sound exists for soundid 77\n"), std::string::npos);
}

// ---- Built-ins ----------------------------------------------------------------------------------------

class SoundBuiltinTest : public VoiceTest
{
protected:
    void SetUp() override
    {
        VoiceTest::SetUp();
        // The function table outlasts a single test, so the sound built-ins are added just when an
        // earlier test has not done so.
        if (Function_FindBuiltin("audio_play_sound") < 0)
            Function_Sound_Register();
    }
};

using builtin_call::CallReal;

// A built-in without a result.
void CallVoid(const char* name, std::vector<RValue> args = {})
{
    RValue r = builtin_call::Call(name, std::move(args));
    // The caller owns the returned value and has to free it even when the result is of no
    // interest.
    RValue_Free(&r);
}

using builtin_call::CallText;
using builtin_call::Real;
using builtin_call::Str;

TEST_F(SoundBuiltinTest, RegisteredWithTheirArgumentCounts)
{
    builtin_call::ExpectRegisteredInOrder({{"audio_play_sound", 3},          {"audio_play_sound_at", 9},
                                           {"audio_stop_sound", 1},          {"audio_stop_all", 0},
                                           {"audio_is_playing", 1},          {"audio_sound_gain", 3},
                                           {"audio_sound_pitch", 2},         {"audio_channel_num", 1},
                                           {"audio_master_gain", 1},         {"audio_play_sound_on", 4},
                                           {"audio_listener_get_data", 1},   {"audio_emitter_create", 0},
                                           {"audio_emitter_falloff", 4},     {"audio_emitter_set_listener_mask", 2},
                                           {"audio_create_buffer_sound", 6}, {"audio_queue_sound", 4},
                                           {"audio_start_recording", 1},     {"audio_get_recorder_count", 0},
                                           {"audio_group_set_gain", 3},      {"audio_create_stream", 1},
                                           {"audio_play_in_sync_group", 4},  {"audio_sync_group_get_track_pos", 1},
                                           {"audio_music_gain", 2},          {"MCI_command", 1}});
}

TEST_F(SoundBuiltinTest, PlayQueryAndStopThroughTheFunctionTable)
{
    // Ids travel through scripts as reals; a voice id lies above kVoiceIdBase, which keeps it
    // apart from sound numbers.
    const double v = CallReal("audio_play_sound", {Real(0), Real(10), Real(1)});
    EXPECT_GT(v, kVoiceIdBase);
    EXPECT_EQ(CallReal("audio_is_playing", {Real(v)}), 1.0);
    EXPECT_EQ(CallReal("audio_exists", {Real(0)}), 1.0);
    EXPECT_EQ(CallText("audio_get_name", {Real(0)}), "snd0");
    EXPECT_EQ(CallReal("audio_get_type", {Real(0)}), 0.0);
    // 480 samples at 48000 a second last 0.01 s.
    EXPECT_FLOAT_EQ(static_cast<float>(CallReal("audio_sound_length", {Real(1)})), 0.01f);
    CallVoid("audio_sound_gain", {Real(0), Real(0.25), Real(0)});
    EXPECT_FLOAT_EQ(static_cast<float>(CallReal("audio_sound_get_gain", {Real(0)})), 0.25f);
    CallVoid("audio_pause_sound", {Real(v)});
    EXPECT_EQ(CallReal("audio_is_paused", {Real(v)}), 1.0);
    CallVoid("audio_resume_sound", {Real(v)});
    EXPECT_EQ(CallReal("audio_is_paused", {Real(v)}), 0.0);
    CallVoid("audio_stop_all");
    EXPECT_EQ(CallReal("audio_is_playing", {Real(v)}), 0.0); // soft stop: at once
    EXPECT_EQ(CallReal("audio_system"), 1.0);
    {
        COutputCapture mci(STDOUT_FILENO);
        EXPECT_EQ(CallText("MCI_command", {Str("status cdaudio mode")}), "");
        // The second command prints nothing, since the notice is given for the first call alone.
        EXPECT_EQ(CallText("MCI_command", {Str("play cdaudio")}), "");
        const std::string said = mci.Finish();
        EXPECT_NE(said.find("\"status cdaudio mode\""), std::string::npos) << said;
        EXPECT_EQ(said.find("play cdaudio"), std::string::npos) << said; // once
    }
    CallVoid("audio_master_gain", {Real(-0.5)});
    // A negative master gain is raised to 0.
    EXPECT_EQ(CallReal("audio_get_master_gain", {Real(0)}), 0.0);
    EXPECT_EQ(CallReal("audio_get_listener_count"), 1.0);
}

TEST_F(SoundBuiltinTest, DebugFlagAndDeprecatedMusic)
{
    g_DebugOverlayOptions = 2; // the frame-rate overlay
    CallVoid("audio_debug", {Real(1)});
    // The flag replaces the whole option set: adding it to the 2 already there would give 0x12.
    EXPECT_EQ(g_DebugOverlayOptions, 0x10u);
    CallVoid("audio_debug", {Real(0.5)});
    // An argument of 0.5 counts as off.
    EXPECT_EQ(g_DebugOverlayOptions, 0u);
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(CallReal("audio_music_is_playing"), 0.0);
    CallVoid("audio_play_music", {Real(0), Real(1)});
    EXPECT_EQ(capture.Finish(),
              "audio_music_is_playing :: deprecated function\naudio_play_music :: deprecated function\n");
}

TEST_F(SoundBuiltinTest, NoAudioLeavesResultsAsTheCallerSetThem)
{
    g_CommandLine.audioOn = false;
    RValue r = builtin_call::Call("audio_play_sound", {Real(0), Real(1), Real(0)});
    // With audio off the built-in returns without writing a result, so the value keeps the
    // undefined kind it had before the call.
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(CallReal("audio_system_is_available"), 1.0);
    EXPECT_EQ(CallReal("audio_sound_is_playable", {Real(0)}), 0.0);
    EXPECT_EQ(Audio_VoiceCount(), 0);
    // Too few arguments is a script error, not a read past the arguments.
    g_CommandLine.audioOn = true;
    EXPECT_NE(builtin_call::ErrorOf("audio_play_sound", {Real(0)}), "");
}

} // namespace
