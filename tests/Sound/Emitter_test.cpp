#include "AudioFixture.h"
#include "MapRecorder.h"

#include <cmath>

#include "Code/Code_Function.h"
#include "Function/BuiltinCall.h"

void Function_Sound_Register();

namespace {

using namespace audio_test;
using builtin_call::CallReal;
using builtin_call::Real;

class EmitterTest : public AudioEngineTest
{
protected:
    void SetUp() override
    {
        Clock_SetSource(&m_clock);
        AudioEngineTest::SetUp();
        MapRecorder::Install();
        if (Function_FindBuiltin("audio_emitter_create") < 0)
            Function_Sound_Register();
        // 0: a constant half-scale mono level, long; 1: a short one (10 ms).
        ASSERT_TRUE(LoadWavSounds({ConstantWav(16384, 48000 * 4), ConstantWav(16384, 480)}));
        Audio_Tick(); // the listener's orientation reaches the mixer
    }
    void TearDown() override
    {
        MapRecorder::Remove();
        AudioEngineTest::TearDown();
        Clock_SetSource(nullptr);
    }
    static void Call(const char* name, std::vector<RValue> args)
    {
        RValue r = builtin_call::Call(name, std::move(args));
        RValue_Free(&r);
    }
    StillClock m_clock;
};

TEST_F(EmitterTest, TableGrowsByEightAndReusesFreedSlots)
{
    EXPECT_EQ(Audio_CreateEmitter(), 0);
    EXPECT_EQ(Audio_CountEmitters(), 1);
    EXPECT_EQ(Audio_CountEmitterSlots(), 8);
    EXPECT_FALSE(Audio_EmitterExists(1));
    EXPECT_EQ(Audio_CreateEmitter(), 1);
    EXPECT_EQ(Audio_CreateEmitter(), 2);
    Audio_SetEmitterGain(1, 0.25f);
    Audio_FreeEmitter(1);
    EXPECT_FALSE(Audio_EmitterExists(1));
    EXPECT_EQ(Audio_CountEmitters(), 3); // freed records stay
    EXPECT_EQ(Audio_CreateEmitter(), 1);
    EXPECT_FLOAT_EQ(Audio_GetEmitter(1)->gain, 1.0f); // reset on reuse
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(Audio_CreateEmitter(), i);
    EXPECT_EQ(Audio_CreateEmitter(), 8);
    EXPECT_EQ(Audio_CountEmitterSlots(), 16);
    EXPECT_FALSE(Audio_EmitterExists(-1));
    EXPECT_FALSE(Audio_EmitterExists(99));
}

TEST_F(EmitterTest, SettersKeepTheirGuardsAndGettersTheirDefaults)
{
    const double e = CallReal("audio_emitter_create", {});
    Call("audio_emitter_position", {Real(e), Real(1), Real(2), Real(3)});
    Call("audio_emitter_velocity", {Real(e), Real(4), Real(5), Real(6)});
    Call("audio_emitter_gain", {Real(e), Real(-1)}); // refused
    Call("audio_emitter_pitch", {Real(e), Real(2)});
    Call("audio_emitter_set_listener_mask", {Real(e), Real(6)});
    const char* names[] = {"audio_emitter_get_x",  "audio_emitter_get_y",  "audio_emitter_get_z",
                           "audio_emitter_get_vx", "audio_emitter_get_vy", "audio_emitter_get_vz"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(CallReal(names[i], {Real(e)}), i + 1.0) << names[i];
    EXPECT_EQ(CallReal("audio_emitter_get_gain", {Real(e)}), 1.0);
    EXPECT_EQ(CallReal("audio_emitter_get_pitch", {Real(e)}), 2.0);
    EXPECT_EQ(CallReal("audio_emitter_get_listener_mask", {Real(e)}), 6.0);
    // Not found: gain 0, pitch 1, mask 1, positions 0.
    EXPECT_EQ(CallReal("audio_emitter_get_gain", {Real(5)}), 0.0);
    EXPECT_EQ(CallReal("audio_emitter_get_pitch", {Real(5)}), 1.0);
    EXPECT_EQ(CallReal("audio_emitter_get_listener_mask", {Real(5)}), 1.0);
    EXPECT_EQ(CallReal("audio_emitter_get_x", {Real(-3)}), 0.0);
    EXPECT_EQ(CallReal("audio_emitter_exists", {Real(e)}), 1.0);
    // With the engine off the emitter is not found and none can be made.
    g_GameOptions.audioEngineOn = false;
    EXPECT_EQ(CallReal("audio_emitter_get_pitch", {Real(e)}), 1.0);
    EXPECT_EQ(CallReal("audio_emitter_create", {}), -1.0);
    g_GameOptions.audioEngineOn = true;
}

TEST_F(EmitterTest, ListenerDataAndInfoMapsAndTheirRefusals)
{
    Call("audio_listener_set_position", {Real(0), Real(7), Real(8), Real(9)});
    Call("audio_listener_set_position", {Real(1), Real(70), Real(80), Real(90)}); // no such listener
    const double data = CallReal("audio_listener_get_data", {Real(0)});
    EXPECT_EQ(MapRecorder::Text(static_cast<int32_t>(data)),
              "x=7,y=8,z=9,vx=0,vy=0,vz=0,lookat_x=0,lookat_y=0,lookat_z=1,up_x=0,up_y=1,up_z=0");
    const double info = CallReal("audio_get_listener_info", {Real(0)});
    EXPECT_EQ(MapRecorder::Text(static_cast<int32_t>(info)), "name=default,mask=1,index=0");
    EXPECT_EQ(CallReal("audio_listener_get_data", {Real(1)}), -1.0);
    EXPECT_EQ(CallReal("audio_get_listener_info", {Real(1)}), -1.0);
}

// The level a constant half-scale mono sound reaches in each output slot, attenuated by `a` and
// panned with `g`, as the 16-bit output writes it.
int16_t Level(float a, float g) { return static_cast<int16_t>(0.5f * (a * g) * 32768.0f); }

TEST_F(EmitterTest, FalloffAndPanReachTheMixSampleForSample)
{
    Audio_SetFalloffModel(2); // inverse distance, clamped
    const int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterFalloff(e, 100.0f, 1000.0f, 1.0f);
    // The listener looks along +z with +y up, so the world's +x lies on its left.
    const float diagonal = std::cos(0.78539816f);
    struct Case
    {
        float x, z;
        int16_t left, right;
    } cases[] = {
        {0.0f, 50.0f, Level(1.0f, diagonal), Level(1.0f, diagonal)},    // inside the reference distance
        {0.0f, 200.0f, Level(0.5f, diagonal), Level(0.5f, diagonal)},   // r / (r + (d - r)) = 0.5
        {0.0f, 400.0f, Level(0.25f, diagonal), Level(0.25f, diagonal)}, // 0.25
        {0.0f, 5000.0f, Level(0.1f, diagonal), Level(0.1f, diagonal)},  // clamped at the maximum
        {200.0f, 0.0f, Level(0.5f, 1.0f), 0},                           // hard left
        {-400.0f, 0.0f, 0, Level(0.25f, 1.0f)},                         // hard right
    };
    for (const Case& c : cases) {
        Audio_SetEmitterPosition(e, c.x, 0.0f, c.z);
        const int32_t voice = Audio_PlaySound(e, 0, 1, 1.0);
        ASSERT_GT(voice, kVoiceIdBase);
        const std::vector<int16_t> out = Mix(64);
        for (int f = 0; f < 64; f += 21) {
            EXPECT_EQ(out[2 * f], c.left) << c.x << "," << c.z;
            EXPECT_EQ(out[2 * f + 1], c.right) << c.x << "," << c.z;
        }
        // The same play at a position with the same falloff gives the same samples.
        Audio_StopAll(true);
        const int32_t at = Audio_PlaySoundAt(0, c.x, 0.0, c.z, 100.0, 1000.0, 1.0, 1, 1.0);
        EXPECT_EQ(Mix(64), out);
        (void)at;
        Audio_StopAll(true);
    }
}

TEST_F(EmitterTest, MovesGainAndPitchReachPlayingVoices)
{
    Audio_SetFalloffModel(2);
    const int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterPosition(e, 0.0f, 0.0f, 50.0f);
    const int32_t voice = Audio_PlaySound(e, 0, 1, 1.0);
    const float diagonal = std::cos(0.78539816f);
    EXPECT_EQ(Mix(64)[0], Level(1.0f, diagonal));
    // Position and gain reach the source at the next tick.
    Audio_SetEmitterPosition(e, 0.0f, 0.0f, 200.0f);
    Audio_SetEmitterGain(e, 0.5f);
    EXPECT_EQ(Mix(64)[0], Level(1.0f, diagonal));
    Audio_Tick();
    const std::vector<int16_t> out = Mix(64, 2); // the first block ramps to the new gains
    EXPECT_EQ(out[0], static_cast<int16_t>(0.5f * ((0.5f * 0.5f) * diagonal) * 32768.0f));
    // Pitch: the emitter's pitch times the sound's, at once.
    Audio_SetSoundPitch(0, 0.5f);
    Audio_SetEmitterPitch(e, 2.0f);
    ALfloat pitch = 0.0f;
    alGetSourcef(SourceOfVoice(voice), AL_PITCH, &pitch);
    EXPECT_FLOAT_EQ(pitch, 1.0f);
    // Freeing the emitter soft-stops its voices.
    Audio_FreeEmitter(e);
    EXPECT_FALSE(Audio_IsPlaying(voice));
}

TEST_F(EmitterTest, EndedVoicesLeaveTheirEmitterAtTheTick)
{
    const int32_t e = Audio_CreateEmitter();
    const int32_t voice = Audio_PlaySound(e, 1, 0, 1.0);
    CAudioVoice* v = Audio_FindVoice(voice);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->emitter, Audio_GetEmitter(e));
    Mix(480, 2); // the sound runs out
    Audio_Tick();
    EXPECT_FALSE(v->active);
    EXPECT_EQ(v->emitter, nullptr);
    EXPECT_EQ(Audio_GetEmitter(e)->voices[0], nullptr);
    // The slot is reused by the next voice.
    Audio_PlaySound(e, 0, 0, 1.0);
    EXPECT_EQ(Audio_GetEmitter(e)->voiceCount, 1);
}

TEST_F(EmitterTest, PlayRefusalsAndTheChannelCountLeaveNoDanglingVoice)
{
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(Audio_PlaySound(3, 0, 0, 1.0), -1); // outside the table: silent
    const int32_t e = Audio_CreateEmitter();
    EXPECT_EQ(Audio_PlaySound(5, 0, 0, 1.0), -1); // empty slot
    EXPECT_EQ(Audio_PlaySound(e, 77, 0, 1.0), 0); // no such sound
    Audio_FreeEmitter(e);
    EXPECT_EQ(Audio_PlaySound(e, 0, 0, 1.0), -1); // inactive
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("Audio_PlaySound Attempting to play sound on inactive emitter 5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: no sound exists for soundid 77\n"), std::string::npos) << log;
    EXPECT_NE(log.find("inactive emitter 0\n"), std::string::npos) << log;

    const int32_t f = Audio_CreateEmitter();
    Audio_PlaySound(f, 0, 1, 1.0);
    Audio_PlaySound(f, 0, 1, 1.0);
    {
        COutputCapture quiet(STDOUT_FILENO);
        Audio_SetChannelCount(8); // every voice record is freed
    }
    const CAudioEmitter* emitter = Audio_GetEmitter(f);
    for (int32_t i = 0; i < emitter->voiceCount; ++i)
        EXPECT_EQ(emitter->voices[i], nullptr);
    Audio_SetEmitterPitch(f, 3.0f); // walks the list: nothing to reach
    Audio_Tick();
    EXPECT_GT(Audio_PlaySound(f, 0, 1, 1.0), kVoiceIdBase);
}

} // namespace
