/*
 * Exercises sound recording from device listing to the event that hands samples over. Most of the
 * tests replace the capture back-end with a scripted one, so packets arrive on the test's own
 * thread exactly when it delivers them; the last one goes through SDL's disk driver and has to
 * wait for a device thread. In both cases packets collect until Audio_Tick finds enough waiting,
 * which raises an event whose text MapRecorder keeps. The test reads the buffer number from that
 * text and checks the converted samples in the buffer itself.
 */
#include "AudioFixture.h"
#include "MapRecorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"

namespace {

using namespace audio_test;

// A scripted capture back-end: two microphones; the test delivers the packets.
struct ScriptedCapture
{
    // The state is static because the back-end is a table of plain functions with no object behind
    // them. Open fills in the packet function and its user pointer, and the test calls them later.
    static inline CapturePacketFn onPacket = nullptr;
    static inline void* user = nullptr;
    static inline CaptureFormat format{48000, 2, 32};
    static inline bool refuse = false;
    static inline int opened = 0;

    static int32_t List(char* out, size_t size)
    {
        // The literal is 13 bytes: two names of six with their terminators, then the implicit
        // zero, which ends the list as an empty name. The copy is cut to the caller's size, but
        // the returned count stays 2.
        const char names[] = "Mic A\0Mic B\0";
        std::memcpy(out, names, std::min(size, sizeof names));
        return 2;
    }
    static void* Open(const char* name, const CaptureFormat& want, CaptureFormat* have, CapturePacketFn fn, void* u)
    {
        (void)name;
        // The engine must ask for its own rate whatever the device runs at. The format written to
        // `have` is what the packets really hold, so converting them is left to the engine.
        EXPECT_EQ(want.rate, 16000);
        if (refuse)
            return nullptr;
        *have = format;
        onPacket = fn;
        user = u;
        ++opened;
        // Any non-null pointer serves as the handle, since null means refusal and Close ignores
        // the value.
        return &opened;
    }
    static void Close(void* handle)
    {
        (void)handle;
        onPacket = nullptr;
    }
    // A stereo float packet whose left and right channels hold `left` and `right`.
    static void Deliver(int32_t frames, float left, float right)
    {
        std::vector<float> data(static_cast<size_t>(frames) * 2);
        for (int32_t i = 0; i < frames; ++i) {
            data[2 * i] = left;
            data[2 * i + 1] = right;
        }
        ASSERT_NE(onPacket, nullptr);
        onPacket(user, data.data(), frames, false);
    }
};

const CaptureBackend kScripted = {ScriptedCapture::List, ScriptedCapture::Open, ScriptedCapture::Close};

class RecordTest : public AudioEngineTest
{
protected:
    void SetUp() override
    {
        AudioEngineTest::SetUp();
        MapRecorder::Install();
        m_saved = ALC_GetCaptureBackend();
        ALC_SetCaptureBackend(&kScripted);
        // These statics outlive a test, and the refusal test leaves `refuse` set, so each test
        // starts by putting them back.
        ScriptedCapture::refuse = false;
        ScriptedCapture::format = CaptureFormat{48000, 2, 32};
    }
    void TearDown() override
    {
        // The recorders are freed while the back-end that opened them is still installed; only
        // then does the saved one return.
        Audio_FreeRecorders();
        ALC_SetCaptureBackend(m_saved);
        AudioEngineTest::TearDown();
        MapRecorder::Remove();
        Buffer_FreeAll();
    }
    const CaptureBackend* m_saved = nullptr;
};

TEST(RingBuffer, HoldsOneByteLessThanItsSizeAndWraps)
{
    RingBuffer ring(64000);
    std::vector<uint8_t> bytes(70000, 7);
    // One byte stays free so that a full ring differs from an empty one: 64,000 gives room for
    // 63,999. Write reports how much it took, so after 10 bytes are read a write of 20 takes only
    // 10.
    EXPECT_EQ(ring.Write(bytes.data(), 70000), 63999);
    EXPECT_EQ(ring.Available(), 63999);
    uint8_t out[10];
    EXPECT_EQ(ring.Read(out, 10), 10);
    EXPECT_EQ(ring.Write(bytes.data(), 20), 10); // wraps round the end
    std::vector<uint8_t> all(70000);
    EXPECT_EQ(ring.Read(all.data(), 70000), 63999);
    EXPECT_EQ(ring.Available(), 0);
}

TEST_F(RecordTest, DevicesRecordersAndTheirRefusals)
{
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(Audio_GetRecorderCount(), 2);
    EXPECT_EQ(MapRecorder::Text(Audio_GetRecorderInfo(1)),
              "name=Mic B,index=1,data_format=4,sample_rate=16000,channels=0");
    EXPECT_EQ(Audio_GetRecorderInfo(2), -1);
    EXPECT_EQ(Audio_GetRecorderInfo(3), -1);
    EXPECT_EQ(Audio_StartRecording(-1), -1);
    EXPECT_EQ(Audio_StopRecording(0), -1);
    // The result is a recorder number, not the device number: device 1 gets recorder 0, and device
    // 0 then gets recorder 1.
    EXPECT_EQ(Audio_StartRecording(1), 0);
    EXPECT_EQ(Audio_StartRecording(1), -1);
    EXPECT_EQ(Audio_StartRecording(0), 1);
    // Stopping takes the recorder number, so this releases device 1. That is why the later start
    // of device 1 reaches Open and fails there instead of being reported as already recording.
    EXPECT_EQ(Audio_StopRecording(0), 0);
    EXPECT_EQ(Audio_StopRecording(0), -1);
    ScriptedCapture::refuse = true;
    EXPECT_EQ(Audio_StartRecording(1), -1);
    const std::string log = capture.Finish();
    for (const char* line :
         {"audio_get_recorder_info: device 2 no longer attached\n", "audio_get_recorder_info: device 3 not available\n",
          "audio_start_recording: device -1 out of range\n",
          "audio_stop_recording : recorder 0 is not currently recording\n",
          "audio_start_recording: device 1 already recording\n",
          "audio_start_recording : Unable to open recording device 'Mic B'\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(alcCaptureOpenDevice("Mic C", 16000, AL_FORMAT_MONO16, 32000), nullptr);
}

TEST_F(RecordTest, CapturedSamplesAreConvertedAndDeliveredThroughEvent73)
{
    {
        COutputCapture quiet(STDOUT_FILENO);
        Audio_GetRecorderCount();
        ASSERT_EQ(Audio_StartRecording(0), 0);
    }
    // 48 kHz stereo floats: every third frame, left and right averaged.
    ScriptedCapture::Deliver(3000, 0.5f, 0.25f); // 1,000 samples: a sixteenth of a second
    // 1,000 samples are 2,000 bytes, too few for the tick to send. They stay queued and lead the
    // next event.
    Audio_Tick();
    EXPECT_TRUE(MapRecorder::Texts().empty());
    // A packet whose samples overflow one staging area is converted in pieces, none lost.
    ScriptedCapture::Deliver(2100 * 3, -1.0f, -1.0f);
    Audio_Tick();
    ASSERT_EQ(MapRecorder::Texts().size(), 1u);
    const std::string text = MapRecorder::Texts()[0];
    // The 6,300 frames give 2,100 samples, which with the 1,000 waiting make 3,100, or 6,200
    // bytes.
    EXPECT_NE(text.find(",channel_index=0,data_len=6200"), std::string::npos) << text;
    // The buffer number is the value of the first pair in the text; stoi stops at the comma after
    // it.
    const int32_t buffer = std::stoi(text.substr(text.find('=') + 1));
    IBuffer* b = Buffer_GetByIndex(buffer);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_usedSize, 6200);
    const int16_t* samples = reinterpret_cast<const int16_t*>(b->m_data);
    // 16383.5 and 8191.75 average to 12287.625, which the cast truncates to 12287.
    EXPECT_EQ(samples[0], static_cast<int16_t>((0.5f * 32767.0f + 0.25f * 32767.0f) * 0.5f));
    EXPECT_EQ(samples[999], samples[0]);
    // Sample 1000 is the first of the second packet. Full negative scale is -32767, as the factor
    // is 32767 both ways.
    EXPECT_EQ(samples[1000], -32767);
    EXPECT_EQ(samples[3099], -32767);
    // Nothing left waiting.
    Audio_Tick();
    EXPECT_EQ(MapRecorder::Texts().size(), 1u);
    // Mono 16-bit packets go in as they are; an unhandled format is reported once.
    Audio_FreeRecorders();
    // Open copies the format only when a device is opened, so the recorders are freed first and
    // the device is started again.
    ScriptedCapture::format = CaptureFormat{16000, 3, 16};
    COutputCapture capture(STDOUT_FILENO);
    Audio_GetRecorderCount();
    ASSERT_EQ(Audio_StartRecording(1), 0);
    std::vector<int16_t> odd(300, 5);
    ScriptedCapture::onPacket(ScriptedCapture::user, odd.data(), 100, false);
    ScriptedCapture::onPacket(ScriptedCapture::user, odd.data(), 100, false);
    // The whole output is compared, so two packets must give one line and the calls before them
    // must print nothing.
    EXPECT_EQ(capture.Finish(), "Unhandled input format : 3 channels, 16 bits per sample\n");
}

} // namespace

namespace {

using namespace audio_test;

// SDL's own capture path: the disk driver reads captured floats from a file.
class SdlRecordTest : public AudioEngineTest
{
protected:
    void SetUp() override
    {
        AudioEngineTest::SetUp();
        MapRecorder::Install();
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        m_driver = driver != nullptr ? driver : "";
        // mkstemp writes the chosen name over the X's, so this has to be a writable array.
        char path[] = "/tmp/zv_capture_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const std::vector<float> samples(16000, 0.25f); // one second at 16 kHz
        // The file is bare floats with no header: 16,000 of four bytes, 64,000 in all.
        ASSERT_EQ(write(fd, samples.data(), samples.size() * 4), static_cast<ssize_t>(samples.size() * 4));
        close(fd);
        m_path = path;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", m_path.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
    }
    void TearDown() override
    {
        Audio_FreeRecorders();
        setenv("SDL_AUDIODRIVER", m_driver.c_str(), 1);
        unsetenv("SDL_DISKAUDIOFILEIN");
        unsetenv("SDL_DISKAUDIODELAY");
        std::remove(m_path.c_str());
        AudioEngineTest::TearDown();
        MapRecorder::Remove();
        Buffer_FreeAll();
    }
    std::string m_driver, m_path;
};

TEST_F(SdlRecordTest, SdlCaptureDevicesDeliverTheirSamples)
{
    COutputCapture quiet(STDOUT_FILENO);
    ASSERT_GE(Audio_GetRecorderCount(), 1);
    ASSERT_EQ(Audio_StartRecording(0), 0);
    // The device's thread delivers at its own pace, later on a busy machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MapRecorder::Texts().empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Audio_Tick();
    }
    // A wait that ran out of time fails here, before the first text is read.
    ASSERT_FALSE(MapRecorder::Texts().empty());
    const std::string text = MapRecorder::Texts()[0];
    const IBuffer* b = Buffer_GetByIndex(std::stoi(text.substr(text.find('=') + 1)));
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->m_usedSize, 3200); // more than a tenth of a second
    const int16_t* samples = reinterpret_cast<const int16_t*>(b->m_data);
    // 0.25 scales to 8191.75 and truncates to 8191.
    EXPECT_EQ(samples[0], static_cast<int16_t>(0.25f * 32767.0f));
    EXPECT_EQ(Audio_StopRecording(0), 0);
}

} // namespace
