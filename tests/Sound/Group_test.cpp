/*
 * Loads and unloads groups of sounds kept in files of their own, and checks what can be played at
 * each stage. SetUp builds the data file, one good group file and one damaged one. A load is
 * prepared on a thread while the test keeps calling Audio_Tick, and an unload takes several ticks
 * because the voices have to stop before their samples are freed. Printed output is captured and
 * events are recorded, so that both messages and announcements can be compared.
 */
#include "AudioFixture.h"
#include "MapRecorder.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "support/FileAreas.h"

namespace {

using namespace audio_test;

// Sound 0 in group 0 (in the data file); sounds 1 to 3 in group 1 ("audiogroup1.dat"); sound 4 in
// group 2, whose file is damaged; sound 5 in group 3, which has no file.
class GroupTest : public AudioEngineTest
{
protected:
    void SetUp() override
    {
        Clock_SetSource(&m_clock);
        AudioEngineTest::SetUp();
        MapRecorder::Install();
        CDataFileWriter writer;
        std::vector<TestSound> sounds;
        const int32_t groups[6] = {0, 1, 1, 1, 2, 3};
        for (int32_t i = 0; i < 6; ++i) {
            TestSound s;
            s.name = "snd" + std::to_string(i);
            s.fileName = s.name + ".wav";
            s.group = groups[i];
            // The index runs on across the groups, and a sound's entry has that same position in
            // its group's file: sound 2 is entry 2 of audiogroup1.dat, where entry 0 is left
            // empty.
            s.audioIndex = i;
            sounds.push_back(s);
        }
        writer.Sounds(sounds);
        writer.AudioGroups({"audiogroup_default", "music", "broken", "absent"});
        writer.AudioData({ConstantWav(100, 4800)});
        ASSERT_TRUE(LoadSounds(writer));
        // The group file: entries 1 to 3 hold the group's sounds.
        CDataFileWriter group;
        group.AudioData({{}, ConstantWav(4000, 48000), ConstantWav(8000, 480), ConstantWav(-2000, 480)}, {true});
        const std::vector<uint8_t> file = group.Build();
        m_areas.Write("game/audiogroup1.dat", std::string(file.begin(), file.end()));
        // Group 2: sound 4's entry offset lies past the end of the file.
        CDataFileWriter damaged;
        damaged.AudioData({{}, {}, {}, {}, ConstantWav(1, 48)}, {true, true, true, true});
        std::vector<uint8_t> broken = damaged.Build();
        // The offset of entry 4 starts at byte 36: 16 bytes of FORM and AUDO headers, 4 for the
        // entry count and 4 for each of the four offsets before it. The loop turns it into
        // 0xFFFFFFFF.
        for (int i = 0; i < 4; ++i)
            broken[16 + 4 + 4 * 4 + i] = 0xFF;
        m_areas.Write("game/audiogroup2.dat", std::string(broken.begin(), broken.end()));
    }
    void TearDown() override
    {
        AudioEngineTest::TearDown();
        // Comes after the engine's own teardown, so the clock does not change under a running
        // engine, and before m_clock is destroyed with the fixture.
        Clock_SetSource(nullptr);
        MapRecorder::Remove();
    }
    // Ticks until the group is loaded (the load thread runs on its own, and a busy machine may
    // keep it waiting for a while).
    static bool WaitLoaded(int32_t group)
    {
        // The deadline comes from the system's steady clock, not from m_clock, so a load that does
        // not finish ends in a failed test instead of a hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!AudioGroup_IsLoaded(group) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Audio_Tick();
        }
        return AudioGroup_IsLoaded(group);
    }
    TestFileAreas m_areas;
    StillClock m_clock;
};

TEST_F(GroupTest, GroupZeroIsAlwaysLoadedAndOthersWaitForTheirFile)
{
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetProgress(0), 100.0f);
    EXPECT_FALSE(AudioGroup_StartLoad(0));
    EXPECT_EQ(std::string(AudioGroup_GetName(1)), "music");
    EXPECT_EQ(std::string(AudioGroup_GetName(9)), "<undefined>");
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_FALSE(AudioGroup_IsLoaded(-1));
    COutputCapture capture(STDOUT_FILENO);
    // The two calls refuse the same sound with different results, -1 and 0, but print the same
    // message.
    EXPECT_EQ(Audio_PlaySoundSimple(1, 1.0, 0), -1);
    EXPECT_EQ(Audio_PlaySoundAt(1, 0, 0, 0, 1, 1, 1, 0, 1.0), 0);
    EXPECT_EQ(capture.Finish(), "snd1: Audio Group 1 is not loaded\nsnd1: Audio Group 1 is not loaded\n");
    EXPECT_GT(Audio_PlaySoundSimple(0, 1.0, 0), kVoiceIdBase);
}

TEST_F(GroupTest, LoadingPreparesOnTheThreadAndAnnouncesEvent72ThenUnloadingWaitsForTheVoices)
{
    COutputCapture capture(STDOUT_FILENO);
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    EXPECT_FALSE(AudioGroup_StartLoad(1)); // already under way
    ASSERT_TRUE(WaitLoaded(1));
    EXPECT_EQ(AudioGroup_GetProgress(1), 100.0f);
    // Exactly one event is expected: the refused second start must not add another.
    EXPECT_EQ(MapRecorder::Texts(), std::vector<std::string>{"type=audiogroup_load,group_id=1"});
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(1), 1.0f);

    // The group's sound plays the samples of its file.
    const int32_t voice = Audio_PlaySoundSimple(1, 1.0, 1);
    const std::vector<int16_t> out = Mix(64);
    // A centred mono sound reaches each side multiplied by the square root of 0.5, so 4000 becomes
    // 2828.4, cut to 2828.
    EXPECT_EQ(out[0], static_cast<int16_t>((4000.0f / 32768.0f) * std::sqrt(0.5f) * 32768.0f));
    AudioGroup_SetGain(1, 0.5f, 0);
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(2), 0.5f);
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(0), 1.0f);

    // Unloading soft-stops the voice: it stops on the second tick, the group unloads on the third.
    ASSERT_TRUE(AudioGroup_Unload(1));
    EXPECT_FALSE(AudioGroup_Unload(1));
    EXPECT_FALSE(Audio_IsPlaying(voice));
    Audio_Tick();
    Audio_Tick();
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    // After two ticks the group already counts as unloaded, yet its buffer still exists; it is
    // gone after the third, once the voice that used it has stopped.
    EXPECT_GT(Audio_LookupSound(1)->audioBuffer, 0);
    Audio_Tick();
    EXPECT_EQ(AudioGroup_GetProgress(1), 0.0f);
    for (int32_t s = 1; s <= 3; ++s) {
        EXPECT_LE(Audio_LookupSound(s)->audioBuffer, 0) << s;
        EXPECT_EQ(Audio_LookupSound(s)->data, nullptr) << s;
    }
    EXPECT_EQ(Mix(64)[0], 0); // nothing plays from the freed file
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("Audio group 1 -> Loading...\nAudio group 1 -> Loaded\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Audio group 1 -> Unloading...\nAudio group 1 -> Unloaded\n"), std::string::npos) << log;
    // And it loads again.
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    ASSERT_TRUE(WaitLoaded(1));
    EXPECT_GT(Audio_PlaySoundSimple(3, 1.0, 0), kVoiceIdBase);
}

TEST_F(GroupTest, DamagedAndMissingFilesLeaveTheGroupUnloaded)
{
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_FALSE(AudioGroup_StartLoad(2));
    EXPECT_FALSE(AudioGroup_StartLoad(3));
    // The length is passed because the text holds zero bytes. The file has a FORM header, but its
    // only chunk is LIST, not AUDO.
    m_areas.Write("game/audiogroup3.dat", std::string("FORM\x08\0\0\0LIST\0\0\0\0", 16));
    EXPECT_FALSE(AudioGroup_StartLoad(3));
    // Here the AUDO chunk claims 255 bytes, but only the 4 bytes of a zero entry count follow.
    m_areas.Write("game/audiogroup3.dat", std::string("FORM\x08\0\0\0AUDO\xFF\0\0\0\0\0\0\0", 20));
    EXPECT_FALSE(AudioGroup_StartLoad(3));
    // The tick gives a load that was started by mistake the chance to announce itself before the
    // final check that no event was recorded.
    Audio_Tick();
    EXPECT_FALSE(AudioGroup_IsLoaded(2));
    EXPECT_FALSE(AudioGroup_IsLoaded(3));
    EXPECT_EQ(Audio_LookupSound(4)->data, nullptr);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("Format error loading audiogroup2.dat\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load audiogroup3.dat\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Format error loading audiogroup3.dat\n"), std::string::npos) << log;
    EXPECT_TRUE(MapRecorder::Texts().empty());
}

} // namespace
