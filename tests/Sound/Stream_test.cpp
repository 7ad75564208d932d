#include "AudioFixture.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "Sound/Audio_Internal.h"
#include "Sound/Audio_OggStream.h"
#include "support/FileAreas.h"

namespace audio_test {
std::vector<uint8_t> EncodeOgg(int channels, int rate, long frames, double frequency = 440.0);
}

namespace {

using namespace audio_test;

// Streams are decoded by passes the test runs between mixed blocks, so every run is the same.
class StreamTest : public AudioEngineTest
{
protected:
    void SetUp() override
    {
        OggAudio_SetManualPasses(true);
        AudioEngineTest::SetUp();
    }
    void TearDown() override
    {
        AudioEngineTest::TearDown();
        OggAudio_SetManualPasses(false);
    }
    // Sounds of the given kinds, each over its own Ogg stream.
    bool LoadOggKinds(const std::vector<std::pair<std::vector<uint8_t>, int32_t>>& sounds)
    {
        CDataFileWriter writer;
        std::vector<TestSound> entries;
        std::vector<std::vector<uint8_t>> data;
        for (size_t i = 0; i < sounds.size(); ++i) {
            TestSound s;
            s.name = "ogg" + std::to_string(i);
            s.fileName = s.name + ".ogg";
            s.kind = sounds[i].second;
            s.audioIndex = static_cast<int32_t>(i);
            entries.push_back(s);
            data.push_back(sounds[i].first);
        }
        writer.Sounds(entries);
        writer.AudioData(data);
        return LoadSounds(writer);
    }
    // `blocks` blocks of `frames` frames, a streaming pass before each; all samples in order.
    static std::vector<int16_t> Play(int32_t frames, int blocks)
    {
        std::vector<int16_t> all;
        for (int i = 0; i < blocks; ++i) {
            OggAudio_RunPasses();
            const std::vector<int16_t> block = Mix(frames);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }
};

TEST_F(StreamTest, AStreamedSoundPlaysTheSamplesOfTheWholeDecodedOne)
{
    const std::vector<uint8_t> ogg = EncodeOgg(1, 48000, 30000);
    ASSERT_FALSE(ogg.empty());
    ASSERT_TRUE(LoadOggKinds({{ogg, SoundKind_DecodeAtLoad}, {ogg, SoundKind_CompressedStreamed}}));
    const CSound* streamed = Audio_LookupSound(1);
    EXPECT_LE(streamed->audioBuffer, 0); // kept compressed
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(1), 30000.0f / 48000.0f);
    EXPECT_EQ(streamed->sampleRate, 48000);

    Audio_PlaySoundSimple(0, 1.0, 0);
    const std::vector<int16_t> whole = Play(1000, 34);
    Audio_StopAll(true);
    const int32_t voice = Audio_PlaySoundSimple(1, 1.0, 0);
    ASSERT_GT(voice, kVoiceIdBase);
    EXPECT_TRUE(Audio_IsPlaying(voice));
    const std::vector<int16_t> stream = Play(1000, 34);
    ASSERT_EQ(stream.size(), whole.size());
    size_t differ = 0;
    for (size_t i = 0; i < whole.size() && differ == 0; ++i)
        differ = stream[i] != whole[i] ? i + 1 : 0;
    EXPECT_EQ(differ, 0u) << "first difference at sample " << differ - 1;
    // The last 4,000 frames are silence past the end; the channel closes and the tick frees
    // the voice.
    EXPECT_EQ(stream[2 * 33500], 0);
    OggAudio_RunPasses();
    Audio_Tick();
    EXPECT_FALSE(Audio_IsPlaying(voice));
    EXPECT_FALSE(Audio_FindVoice(voice) != nullptr && Audio_FindVoice(voice)->active);
}

TEST_F(StreamTest, LoopingSeekingPausingAndStoppingAStream)
{
    const std::vector<uint8_t> ogg = EncodeOgg(2, 48000, 6000);
    ASSERT_TRUE(LoadOggKinds({{ogg, SoundKind_DecodeAtLoad}, {ogg, SoundKind_CompressedStreamed}}));
    // A looping stream shorter than one decode wraps inside the decode, as the looping whole
    // sound wraps in the mixer.
    Audio_PlaySoundSimple(0, 1.0, 1);
    const std::vector<int16_t> whole = Play(1000, 20);
    Audio_StopAll(true);
    const int32_t voice = Audio_PlaySoundSimple(1, 1.0, 1);
    EXPECT_EQ(Play(1000, 20), whole);
    // Position: 20,000 frames played of a 6,000-frame loop.
    EXPECT_NEAR(Audio_GetTrackPos(voice), 2000.0f / 48000.0f, 1e-4f);
    Audio_PauseSound(voice);
    EXPECT_TRUE(Audio_IsSoundPaused(voice));
    // A seek on a paused stream leaves it paused at the new place.
    Audio_SetTrackPos(voice, 0.0625f);
    OggAudio_RunPasses();
    EXPECT_TRUE(Audio_IsSoundPaused(voice));
    EXPECT_NEAR(Audio_GetTrackPos(voice), 0.062f, 1e-6f); // the worker seeks in whole milliseconds
    Audio_ResumeSound(voice);
    EXPECT_FALSE(Audio_IsSoundPaused(voice));
    // An immediate stop completes on the worker; the tick then frees the voice.
    CAudioVoice* v = Audio_FindVoice(voice);
    Audio_StopVoice(v, true);
    EXPECT_TRUE(v->active);
    OggAudio_RunPasses();
    Audio_Tick();
    EXPECT_FALSE(v->active);
    EXPECT_EQ(Audio_GetTrackPos(voice), 0.0f);
}

TEST_F(StreamTest, SyncGroupMembersStartOnTheSameSample)
{
    const std::vector<uint8_t> a = EncodeOgg(1, 48000, 20000, 440.0);
    const std::vector<uint8_t> b = EncodeOgg(1, 48000, 20000, 1000.0);
    ASSERT_TRUE(LoadOggKinds({{a, SoundKind_DecodeAtLoad},
                              {b, SoundKind_DecodeAtLoad},
                              {a, SoundKind_CompressedStreamed},
                              {b, SoundKind_CompressedStreamed},
                              {ConstantWav(0, 100), SoundKind_Uncompressed}}));
    // The decoded samples of both sounds.
    auto samples = [](int32_t sound) {
        const MixerBuffer* buffer = alcGetCurrentContext()->FindBuffer(
            static_cast<ALuint>(Audio_LookupSound(sound)->audioBuffer));
        const int16_t* p = reinterpret_cast<const int16_t*>(buffer->data);
        return std::vector<int16_t>(p, p + buffer->frameCount);
    };
    const std::vector<int16_t> sa = samples(0), sb = samples(1);

    const int32_t group = Audio_CreateSyncGroup(false);
    ASSERT_EQ(group, 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, 2), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, 3), 1);
    {
        COutputCapture capture(STDOUT_FILENO);
        EXPECT_EQ(Audio_PlayInSyncGroup(group, 4), -1);
        EXPECT_EQ(Audio_PlayInSyncGroup(group, 99), -1);
        EXPECT_EQ(capture.Finish(), "Error: cannot play uncompressed sounds in a sync group\n"
                                    "Error: no sound exists for soundid 99\n");
    }
    EXPECT_FALSE(OggAudio_SyncGroupIsPlaying(group));
    OggAudio_StartSyncGroup(group);
    EXPECT_TRUE(OggAudio_SyncGroupIsPlaying(group));
    const std::vector<int16_t> out = Play(1000, 12);
    // Each output slot carries the clamped sum of both members, sample for sample from the start.
    for (size_t k = 0; k < 12000; ++k) {
        int32_t sum = sa[k] + sb[k];
        sum = sum > 32767 ? 32767 : (sum < -32767 ? -32767 : sum);
        ASSERT_EQ(out[2 * k], sum) << k;
        ASSERT_EQ(out[2 * k + 1], sum) << k;
    }
    EXPECT_NEAR(OggAudio_SyncGroupTrackPos(group), 12000.0f / 48000.0f, 1e-4f);
    OggAudio_StopSyncGroup(group);
    EXPECT_FALSE(OggAudio_SyncGroupIsPlaying(group));
    OggAudio_DestroySyncGroup(group);
    EXPECT_EQ(OggAudio_SyncGroupTrackPos(group), -1.0f);
}

TEST_F(StreamTest, AFullSyncGroupGivesNoChannelAndAnEmptyOneDoesNotStart)
{
    const std::vector<uint8_t> a = EncodeOgg(1, 48000, 2000);
    ASSERT_TRUE(LoadOggKinds({{a, SoundKind_CompressedStreamed}}));
    {
        COutputCapture quiet(STDOUT_FILENO);
        Audio_SetChannelCount(8); // two channels per worker: groups of two
    }
    const int32_t empty = Audio_CreateSyncGroup(true);
    OggAudio_StartSyncGroup(empty);
    EXPECT_FALSE(OggAudio_SyncGroupIsPlaying(empty));
    const int32_t group = Audio_CreateSyncGroup(true);
    EXPECT_EQ(group, empty + 1);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, 0), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, 0), 1);
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, 0), -1);
    EXPECT_EQ(capture.Finish(), "Too many sounds added to sync group, not adding this one.\n");
}

TEST_F(StreamTest, StreamsFromFilesTheSaveAreaFirstAndDestroyedOnceIdle)
{
    TestFileAreas areas;
    const std::vector<uint8_t> ogg = EncodeOgg(1, 48000, 4000);
    const std::string bytes(ogg.begin(), ogg.end());
    areas.Write("game/music.ogg", bytes);
    areas.Write("game/both.ogg", bytes);
    areas.Write("saves/Test Game/both.ogg", bytes);
    COutputCapture capture(STDOUT_FILENO);
    const int32_t music = Audio_CreateStream("music.ogg");
    EXPECT_EQ(music, kSoundStreamBase);
    const int32_t both = Audio_CreateStream("both.ogg");
    EXPECT_EQ(Audio_LookupSound(both)->fileName, areas.SaveArea() + "both.ogg");
    EXPECT_EQ(Audio_CreateStream("missing.ogg"), -1);
    EXPECT_TRUE(Audio_SoundExists(music));
    EXPECT_EQ(Audio_GetSoundType(music), 1);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(music), 4000.0f / 48000.0f);

    const int32_t voice = Audio_PlaySoundSimple(music, 1.0, 1);
    EXPECT_TRUE(Audio_IsPlaying(voice));
    Play(500, 2);
    EXPECT_EQ(Audio_DestroyStream(music), 1);
    EXPECT_EQ(Audio_DestroyStream(music), 1); // twice in one frame
    EXPECT_EQ(Audio_LookupSound(music), nullptr);
    OggAudio_RunPasses();
    Audio_Tick();
    EXPECT_EQ(Audio_DestroyStream(music), -1); // freed by the tick
    EXPECT_EQ(Audio_DestroyStream(12), -1);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("create stream 300000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("audio_create_stream : could not file file 'missing.ogg'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("audio_destroy_stream : Invalid stream id: 12\n"), std::string::npos) << log;
}

TEST_F(StreamTest, ASoundStreamedFromItsFileFindsItBesideTheGame)
{
    TestFileAreas areas;
    const std::vector<uint8_t> ogg = EncodeOgg(1, 48000, 4000);
    ASSERT_TRUE(
        LoadOggKinds({{ogg, SoundKind_DecodeAtLoad}, {{}, SoundKind_StreamedFile}, {{}, SoundKind_StreamedFile}}));
    areas.Write("game/ogg1.ogg", std::string(ogg.begin(), ogg.end()));
    EXPECT_EQ(Audio_GetSoundType(1), 1);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(1), 4000.0f / 48000.0f);
    Audio_PlaySoundSimple(0, 1.0, 0);
    const std::vector<int16_t> whole = Play(1000, 4);
    Audio_StopAll(true);
    const int32_t voice = Audio_PlaySoundSimple(1, 1.0, 0);
    EXPECT_TRUE(Audio_IsPlaying(voice));
    EXPECT_EQ(Play(1000, 4), whole);
    // Sound 2's file is missing: the play is refused.
    COutputCapture capture(STDOUT_FILENO);
    const int32_t missing = Audio_PlaySoundSimple(2, 1.0, 0);
    EXPECT_FALSE(Audio_IsPlaying(missing));
    EXPECT_NE(capture.Finish().find("COggAudio::PlaySound- could not find audio file for sound ogg2.ogg\n"),
              std::string::npos);
}

TEST_F(StreamTest, AStreamThatDecodesToNothingEndsAndReportsLengthZero)
{
    // An Ogg stream with headers and no audio: nothing to play, no division by a zero length.
    const std::vector<uint8_t> ogg = EncodeOgg(1, 48000, 0);
    ASSERT_FALSE(ogg.empty());
    ASSERT_TRUE(LoadOggKinds({{ogg, SoundKind_CompressedStreamed}}));
    EXPECT_EQ(Audio_GetSoundLength(0), 0.0f);
    const int32_t voice = Audio_PlaySoundSimple(0, 1.0, 1); // looping
    Play(100, 3);
    Audio_Tick();
    EXPECT_FALSE(Audio_IsPlaying(voice));
    EXPECT_EQ(Audio_GetTrackPos(voice), 0.0f);
}

} // namespace

namespace {

using namespace audio_test;

// The workers on threads of their own, refilling while the test mixes, as a running game does.
class StreamThreadTest : public AudioEngineTest
{
};

TEST_F(StreamThreadTest, WorkerThreadsKeepAStreamFedUntilItEnds)
{
    const std::vector<uint8_t> ogg = EncodeOgg(2, 48000, 24000);
    ASSERT_FALSE(ogg.empty());
    CDataFileWriter writer;
    TestSound s;
    s.name = "ogg0";
    s.fileName = "ogg0.ogg";
    s.kind = SoundKind_CompressedStreamed;
    writer.Sounds({s});
    writer.AudioData({ogg});
    ASSERT_TRUE(LoadSounds(writer));
    const int32_t voice = Audio_PlaySoundSimple(0, 1.0, 0);
    const int32_t group = Audio_CreateSyncGroup(false);
    Audio_PlayInSyncGroup(group, 0);
    OggAudio_StartSyncGroup(group);
    int loud = 0;
    bool ended = false;
    // Half a second of sound in blocks of 10 ms; the workers decode on their own threads, which a
    // busy machine may hold up, so the mixing goes on until the voice ends or 20 seconds pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int block = 0; !ended && std::chrono::steady_clock::now() < end; ++block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::vector<int16_t> out = Mix(480);
        for (int16_t x : out)
            loud += x > 1000 || x < -1000 ? 1 : 0;
        Audio_Tick();
        ended = !Audio_IsPlaying(voice) && block > 50;
    }
    EXPECT_GT(loud, 1000);
    EXPECT_TRUE(ended);
    OggAudio_StopSyncGroup(group);
    OggAudio_DestroySyncGroup(group);
}

} // namespace
