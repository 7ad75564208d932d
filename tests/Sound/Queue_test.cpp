/*
 * Checks sounds made from script buffers and the play queues that string them together. The same
 * levels are also loaded as WAV assets, and Reference mixes those to give the samples that buffer
 * playback must match. A queued buffer is locked through m_users, played by Mix and released by
 * Audio_Tick, which posts an event map that MapRecorder turns into text. Freeing a queue or
 * changing the channel count releases the buffers at once, without a tick.
 */
#include "AudioFixture.h"
#include "MapRecorder.h"

#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Sound/Audio_Internal.h"
#include "Code/Code_Function.h"
#include "Function/BuiltinCall.h"

void Function_Sound_Register();
void Function_Buffer_Register();

namespace {

using namespace audio_test;
using builtin_call::CallReal;
using builtin_call::Real;

// A grow buffer holding `frames` mono 16-bit samples of one level.
int32_t LevelBuffer(int16_t level, int32_t frames)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames), level);
    const int32_t index = Buffer_Create(frames * 2, BUFFER_GROW, 1);
    Buffer_WriteArrayByIndex(index, reinterpret_cast<const uint8_t*>(samples.data()), frames * 2);
    return index;
}

class QueueTest : public AudioEngineTest
{
protected:
    void SetUp() override
    {
        // The still clock is in place before the engine starts, so engine time can't drift with
        // the real clock during a test.
        Clock_SetSource(&m_clock);
        AudioEngineTest::SetUp();
        MapRecorder::Install();
        // The builtin table outlives a single test, so the functions are registered only when the
        // lookup doesn't find them.
        if (Function_FindBuiltin("audio_queue_sound") < 0)
            Function_Sound_Register();
        if (Function_FindBuiltin("buffer_delete") < 0)
            Function_Buffer_Register();
        // The same levels as WAV assets, to compare the mixes with.
        ASSERT_TRUE(LoadWavSounds({ConstantWav(1000, 100), ConstantWav(2000, 100), ConstantWav(-3000, 100)}));
    }
    void TearDown() override
    {
        // The engine shuts down first, while the clock, the map services and the buffers it may
        // still use exist. MapRecorder::Remove frees the pending requests before it takes the
        // services away.
        AudioEngineTest::TearDown();
        Clock_SetSource(nullptr);
        MapRecorder::Remove();
        Buffer_FreeAll();
    }
    // The mix of one 100-frame block of asset `sound` played plainly.
    std::vector<int16_t> Reference(int32_t sound)
    {
        // Each asset is 100 frames long, so this one block holds the whole sound. Stopping
        // everything afterwards keeps it out of the next mix.
        const int32_t v = Audio_PlaySoundSimple(sound, 1.0, 0);
        std::vector<int16_t> out = Mix(100);
        Audio_StopSound(v);
        Audio_StopAll(true);
        return out;
    }
    StillClock m_clock;
};

TEST_F(QueueTest, BufferSoundsPlayTheBufferBytesAsTheSameWavWould)
{
    const std::vector<int16_t> expected = Reference(1);
    const int32_t buffer = LevelBuffer(2000, 100);
    // An offset and length of 0 take the whole buffer: 200 bytes in 16-bit mono are 100 frames at
    // 48000 Hz.
    const int32_t sound = Audio_CreateBufferSound(buffer, 4, 48000, 0, 0, 0);
    ASSERT_EQ(sound, kSoundBufferBase);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(sound), 100.0f / 48000.0f);
    Audio_PlaySoundSimple(sound, 1.0, 0);
    EXPECT_EQ(Mix(100), expected);
    // The buffer can be neither deleted nor resized while the sound exists.
    IBuffer* b = Buffer_GetByIndex(buffer);
    // The storage address is kept to show later that neither the resize nor the write moved the
    // bytes the sound plays from.
    const uint8_t* bytes = b->m_data;
    EXPECT_NE(builtin_call::ErrorOf("buffer_delete", {Real(buffer)}), "");
    {
        COutputCapture quiet(STDOUT_FILENO);
        b->Resize(1 << 20);
        const int32_t more[4] = {1, 2, 3, 4};
        EXPECT_EQ(Buffer_GetByIndex(buffer), b);
        // The write starts at the end, byte 200, and 16 more bytes don't fit without growing.
        // Growing is refused while the buffer is in use, so size and address stay as they were.
        b->Seek(BUFFER_SEEK_END, 0);
        b->WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(more), 16); // would have to grow
    }
    EXPECT_EQ(b->m_data, bytes);
    EXPECT_EQ(b->m_size, 200);
    EXPECT_EQ(Audio_FreeBufferSound(sound), 1);
    EXPECT_EQ(Audio_FreeBufferSound(sound), 0);
    // The second free returned 0 and did not lower the count again, so the buffer is unlocked
    // exactly once and can be resized and deleted.
    EXPECT_EQ(b->m_users, 0);
    b->Resize(400);
    EXPECT_EQ(b->m_size, 400);
    EXPECT_EQ(builtin_call::ErrorOf("buffer_delete", {Real(buffer)}), "");
}

TEST_F(QueueTest, CreationRefusalsAndClamps)
{
    const int32_t small = Buffer_Create(4, BUFFER_FIXED, 1);
    const uint8_t four[4] = {1, 2, 3, 4};
    Buffer_WriteArrayByIndex(small, four, 4);
    COutputCapture capture(STDOUT_FILENO);
    // Offset 2 plus length 4 needs 6 bytes, but the buffer holds 4.
    EXPECT_EQ(Audio_CreateBufferSound(small, 1, 48000, 2, 4, 0), -1);
    // Length 0 means the rest of the buffer, here 2 bytes or two 8-bit frames. The rate is clamped
    // to 48000, and the rate of 10 below is raised to 1000.
    const int32_t two = Audio_CreateBufferSound(small, 1, 100000, 2, 0, 0);
    ASSERT_GE(two, kSoundBufferBase);
    EXPECT_EQ(Audio_LookupSound(two)->sampleRate, 48000);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(two), 2.0f / 48000.0f);
    const int32_t slow = Audio_CreateBufferSound(small, 1, 10, 0, 0, 0);
    EXPECT_EQ(Audio_LookupSound(slow)->sampleRate, 1000);
    EXPECT_EQ(Audio_CreateBufferSound(99, 1, 48000, 0, 0, 0), -1);
    // The buffer has room for 16 bytes, but none were written, and it is the written size that
    // counts.
    const int32_t empty = Buffer_Create(16, BUFFER_GROW, 1);
    EXPECT_EQ(Audio_CreateBufferSound(empty, 1, 48000, 0, 0, 0), -1);
    EXPECT_EQ(Audio_CreateBufferSound(small, 4, 48000, 0, 3, 1), -1); // not whole stereo frames
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("not enough data in buffer to create sound with offset 2 length 4\n"), std::string::npos) << log;
    EXPECT_NE(log.find("audio_create_buffer_sound: Invalid buffer id: 99\n"), std::string::npos);
    EXPECT_NE(log.find("buffer " + std::to_string(empty) + " is empty\n"), std::string::npos);
    EXPECT_NE(log.find("can't create buffer from this data"), std::string::npos);
    // Bad formats and channel kinds are script errors.
    EXPECT_NE(builtin_call::ErrorOf("audio_create_buffer_sound",
                                    {Real(small), Real(2), Real(48000), Real(0), Real(0), Real(0)}),
              "");
    // This differs from an accepted call in the last argument, the channel kind, where 3 is out of
    // range.
    EXPECT_NE(builtin_call::ErrorOf("audio_create_buffer_sound",
                                    {Real(small), Real(1), Real(48000), Real(0), Real(0), Real(3)}),
              "");
    EXPECT_NE(builtin_call::ErrorOf("audio_create_play_queue", {Real(1), Real(48000), Real(5)}), "");
    // A stereo s16 sound of 176,400 bytes at 44,100 Hz lasts one second.
    const int32_t big = Buffer_Create(176400, BUFFER_FIXED, 1);
    std::vector<uint8_t> zeros(176400, 0);
    Buffer_WriteArrayByIndex(big, zeros.data(), 176400);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(Audio_CreateBufferSound(big, 4, 44100, 0, 0, 1)), 1.0f);
}

TEST_F(QueueTest, AQueuePlaysItsBuffersInOrderAndHandsEachBackThroughEvent74)
{
    // The references are mixed before the queue exists, because Reference stops all sounds when it
    // is done.
    const std::vector<int16_t> expected[3] = {Reference(0), Reference(1), Reference(2)};
    const int32_t buffers[3] = {LevelBuffer(1000, 100), LevelBuffer(2000, 100), LevelBuffer(-3000, 100)};
    int32_t queue;
    {
        COutputCapture quiet(STDOUT_FILENO);
        queue = Audio_CreatePlayQueue(4, 48000, 0);
    }
    ASSERT_EQ(queue, kSoundQueueBase);
    int32_t voice = -1;
    for (int32_t b : buffers) {
        // Queueing already returns a voice id, before the queue is started, and it locks the
        // buffer until it is handed back.
        voice = Audio_QueueSound(queue, b, 0, 0);
        ASSERT_GT(voice, kVoiceIdBase);
    }
    EXPECT_EQ(Buffer_GetByIndex(buffers[0])->m_users, 1);
    voice = Audio_PlaySoundSimple(queue, 1.0, 0);
    EXPECT_GT(voice, kVoiceIdBase);
    EXPECT_EQ(Audio_PlaySoundSimple(queue, 1.0, 0), -1); // already playing
    for (int i = 0; i < 3; ++i) {
        // One block is exactly one buffer long, so each tick finds one more finished buffer. The
        // earlier events are still pending, which keeps their maps alive and makes index i the
        // newest one.
        EXPECT_EQ(Mix(100), expected[i]) << i;
        Audio_Tick();
        ASSERT_EQ(MapRecorder::Texts().size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(MapRecorder::Texts()[i],
                  "queue_id=200000,buffer_id=" + std::to_string(buffers[i]) + ",queue_shutdown=0");
        EXPECT_EQ(Buffer_GetByIndex(buffers[i])->m_users, 0) << i;
    }
    EXPECT_EQ(Async_RequestCount(), 3);
    // The queue ran dry: its buffer sounds are gone, and a new buffer restarts it.
    for (size_t i = 0; i < Audio_BufferSoundTable().size(); ++i)
        EXPECT_EQ(Audio_BufferSoundTable()[i], nullptr);
    // The queue keeps its voice after running dry, so the same id comes back. It has to be played
    // again before the new buffer is heard.
    EXPECT_EQ(Audio_QueueSound(queue, buffers[1], 0, 0), voice);
    EXPECT_GT(Audio_PlaySoundSimple(queue, 1.0, 0), kVoiceIdBase);
    EXPECT_EQ(Mix(100), expected[1]);
}

TEST_F(QueueTest, FreeingAQueueHandsBackUnplayedBuffersAsShutdown)
{
    const int32_t a = LevelBuffer(1000, 100), b = LevelBuffer(2000, 100);
    int32_t queue;
    {
        COutputCapture quiet(STDOUT_FILENO);
        queue = Audio_CreatePlayQueue(4, 48000, 0);
    }
    Audio_QueueSound(queue, a, 0, 0);
    Audio_QueueSound(queue, b, 0, 0);
    // Neither buffer was played, so both come back at once in queue order, with queue_shutdown=1
    // where a finished buffer reports 0.
    EXPECT_EQ(Audio_FreePlayQueue(queue), 1);
    EXPECT_EQ(MapRecorder::Texts(),
              (std::vector<std::string>{"queue_id=200000,buffer_id=" + std::to_string(a) + ",queue_shutdown=1",
                                        "queue_id=200000,buffer_id=" + std::to_string(b) + ",queue_shutdown=1"}));
    EXPECT_EQ(Audio_FreePlayQueue(queue), 0);
    EXPECT_EQ(Buffer_GetByIndex(a)->m_users, 0);
    EXPECT_EQ(Buffer_GetByIndex(b)->m_users, 0);
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(Audio_QueueSound(queue, a, 0, 0), -1);
    // The id is no longer valid once the queue is freed, so queueing on it is refused with a
    // message.
    EXPECT_EQ(capture.Finish(), "audio_queue_buffer_sound : Invalid queue id: 200000\n");
}

TEST_F(QueueTest, AChannelCountChangeHandsQueuedBuffersBackAndForgetsTheVoice)
{
    const int32_t a = LevelBuffer(1000, 100);
    int32_t queue;
    {
        COutputCapture quiet(STDOUT_FILENO);
        queue = Audio_CreatePlayQueue(4, 48000, 0);
        Audio_QueueSound(queue, a, 0, 0);
        // The change drops the queue's voice and releases the waiting buffer, but the queue itself
        // stays valid.
        Audio_SetChannelCount(8);
    }
    EXPECT_EQ(Audio_LookupSound(queue)->queueVoice, nullptr);
    EXPECT_EQ(Buffer_GetByIndex(a)->m_users, 0);
    ASSERT_EQ(MapRecorder::Texts().size(), 1u);
    // Queueing again gives the queue a new voice, so a script can go on with the same queue id
    // after the change.
    EXPECT_GT(Audio_QueueSound(queue, a, 0, 0), kVoiceIdBase);
    EXPECT_GT(Audio_PlaySoundSimple(queue, 1.0, 0), kVoiceIdBase);
}

} // namespace
