// Recording: scripts list the capture devices, start recording from one and stop again. While a
// device records, the audio tick takes what it captured (16-bit mono at 16,000 Hz) once more than
// a tenth of a second waits, and hands it to the scripts as a new buffer in event 73.

#include <cstring>
#include <vector>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Platform/MemoryManager.h"
#include "Code/Async_Queue.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_Main.h"
#include "Sound/ZVOpenAL/ALCdevice.h"

namespace {

// One constant serves as the rate asked of the device, the rate each recorder divides by in the
// tick and the rate told to scripts, so the three stay equal when it changes.
constexpr int32_t kCaptureRate = 16000;
constexpr int32_t kCaptureSamples = 32000; // two seconds

// One opened capture device. The slot in s_recorders owns it, and FreeRecorder closes the device
// and frees the record.
struct CAudioRecorder
{
    int32_t sampleRate = kCaptureRate;
    int32_t sampleFormat = AL_FORMAT_MONO16;
    // An own copy, because Audio_GetRecorderCount frees the strings in s_deviceNames while a
    // recorder may still be running.
    char* deviceName = nullptr;
    bool recording = false;
    ALCdevice_struct* device = nullptr;
};

// The device numbers scripts pass are indexes into this list, which stays empty until
// Audio_GetRecorderCount fills it.
std::vector<char*> s_deviceNames;
// The index here is the recorder number scripts hold. A stopped recorder leaves a null slot, so
// the other numbers do not move.
std::vector<CAudioRecorder*> s_recorders;

void FreeRecorder(CAudioRecorder* r)
{
    if (r == nullptr)
        return;
    if (r->device != nullptr) {
        alcCaptureCloseDevice(r->device);
        delete r->device;
    }
    MM_FREE(r->deviceName);
    delete r;
}

// The device name of a number: null with the message for a number out of range or not there.
const char* DeviceName(int32_t device, const char* outOfRange, const char* missing)
{
    // The number one past the end passes this test and gets the other message below: with two
    // devices, 2 is reported as missing and 3 as out of range.
    if (device < 0 || device > static_cast<int32_t>(s_deviceNames.size())) {
        g_DebugConsole->Output(outOfRange, device);
        return nullptr;
    }
    if (device == static_cast<int32_t>(s_deviceNames.size()) || s_deviceNames[static_cast<size_t>(device)] == nullptr) {
        g_DebugConsole->Output(missing, device);
        return nullptr;
    }
    return s_deviceNames[static_cast<size_t>(device)];
}

} // namespace

// Rebuilds the name list from scratch, so device numbers from an earlier call may mean something
// else afterwards. The other calls here check against this list and do not refresh it.
int32_t Audio_GetRecorderCount()
{
    for (char* name : s_deviceNames)
        MM_FREE(name);
    s_deviceNames.clear();
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // OpenAL gives the names one after another, each ended by a zero byte, with an empty name
    // closing the list. After "Mic" the next entry starts 3 + 1 = 4 bytes on.
    for (const char* entry = list; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1)
        s_deviceNames.push_back(String_Duplicate(entry));
    return static_cast<int32_t>(s_deviceNames.size());
}

int32_t Audio_GetRecorderInfo(int32_t device)
{
    const char* name = DeviceName(device, "audio_get_recorder_info: device %d not available\n",
                                  "audio_get_recorder_info: device %d no longer attached\n");
    if (name == nullptr)
        return -1;
    // The map functions are checked before a map is created, so a failure here leaves no
    // half-filled map behind.
    const AsyncMapServices* services = Async_GetMapServices();
    if (services == nullptr || services->create == nullptr || services->addText == nullptr ||
        services->addReal == nullptr)
        return -1;
    const int32_t map = services->create();
    if (map < 0)
        return -1;
    services->addText(map, "name", name);
    services->addReal(map, "index", device);
    services->addReal(map, "data_format", 4);
    services->addReal(map, "sample_rate", kCaptureRate);
    services->addReal(map, "channels", 0);
    return map;
}

// Returns the slot number of the recorder, which Audio_StopRecording takes and which the event
// carries as channel_index.
int32_t Audio_StartRecording(int32_t device)
{
    const char* name = DeviceName(device, "audio_start_recording: device %d out of range\n",
                                  "audio_start_recording: device %d not available\n");
    if (name == nullptr)
        return -1;
    CAudioRecorder* recorder = nullptr;
    // Recorders are matched by name, not by device number, since the numbers can shift when the
    // list is rebuilt.
    for (CAudioRecorder* r : s_recorders) {
        if (r != nullptr && r->deviceName != nullptr && std::strcmp(r->deviceName, name) == 0) {
            if (r->recording) {
                g_DebugConsole->Output("audio_start_recording: device %d already recording\n", device);
                return -1;
            }
            recorder = r;
            break;
        }
    }
    if (recorder == nullptr) {
        size_t slot = 0;
        // The first empty slot is reused before the table grows. If opening then fails, the slot
        // simply stays null for the next attempt.
        while (slot < s_recorders.size() && s_recorders[slot] != nullptr)
            ++slot;
        if (slot == s_recorders.size())
            s_recorders.push_back(nullptr);
        ALCdevice_struct* captureDevice = alcCaptureOpenDevice(name, kCaptureRate, AL_FORMAT_MONO16, kCaptureSamples);
        Audio_CheckError("alcCaptureOpenDevice");
        if (captureDevice == nullptr) {
            g_DebugConsole->Output("audio_start_recording : Unable to open recording device '%s'\n", name);
            return -1;
        }
        recorder = new CAudioRecorder();
        recorder->device = captureDevice;
        recorder->deviceName = String_Duplicate(name);
        s_recorders[slot] = recorder;
    }
    alcCaptureStart(recorder->device);
    Audio_CheckError("alcCaptureStart");
    recorder->recording = true;
    for (size_t i = 0; i < s_recorders.size(); ++i)
        if (s_recorders[i] == recorder)
            return static_cast<int32_t>(i);
    g_DebugConsole->Output("audio_start_recording: error finding recording device\n");
    return -1;
}

int32_t Audio_StopRecording(int32_t recorder)
{
    // A number outside the table becomes a null recorder, so it ends in the same message as an
    // empty slot.
    CAudioRecorder* r = recorder >= 0 && recorder < static_cast<int32_t>(s_recorders.size())
                            ? s_recorders[static_cast<size_t>(recorder)]
                            : nullptr;
    if (r == nullptr || !r->recording) {
        g_DebugConsole->Output("audio_stop_recording : recorder %d is not currently recording\n", recorder);
        return -1;
    }
    FreeRecorder(r);
    // The slot is cleared rather than erased, because erasing would renumber the recorders behind
    // it.
    s_recorders[static_cast<size_t>(recorder)] = nullptr;
    return 0;
}

void Audio_TickRecorders()
{
    for (size_t i = 0; i < s_recorders.size(); ++i) {
        CAudioRecorder* r = s_recorders[i];
        if (r == nullptr || !r->recording)
            continue;
        // Stays -1 if the query writes nothing, and a negative count fails the test below.
        int32_t available = -1;
        alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &available);
        // The comparison is strict: 1,600 samples at 16,000 Hz are exactly a tenth and keep
        // waiting, while 1,601 are taken.
        if (!(static_cast<float>(available) / static_cast<float>(r->sampleRate) > 0.1f))
            continue;
        const int32_t buffer = Buffer_Create(available * 2, BUFFER_FAST, 0);
        IBuffer* b = Buffer_GetByIndex(buffer);
        // Nothing has been read from the device yet, so the samples stay queued for a later tick.
        if (b == nullptr || b->m_data == nullptr)
            continue;
        // Two bytes make one sample, and the count is held to what the buffer can take so that the
        // capture cannot write past its end.
        const int32_t samples = b->m_size / 2 < available ? b->m_size / 2 : available;
        alcCaptureSamples(r->device, b->m_data, samples);
        b->m_usedSize = samples * 2;
        const AsyncMapServices* services = Async_GetMapServices();
        const int32_t map = services != nullptr && services->create != nullptr ? services->create() : -1;
        // Without a map there is no event to carry the buffer, so it is deleted here and the
        // samples already read are dropped.
        if (map < 0) {
            Buffer_DeleteByIndex(buffer);
            continue;
        }
        services->addReal(map, "buffer_id", buffer);
        services->addReal(map, "channel_index", static_cast<double>(i));
        services->addReal(map, "data_len", available * 2);
        AsyncPostEventWithBuffer(map, buffer, 73);
    }
}

// Closes running devices too. Both tables end up empty, so device and recorder numbers given out
// before no longer resolve.
void Audio_FreeRecorders()
{
    for (CAudioRecorder*& r : s_recorders) {
        FreeRecorder(r);
        r = nullptr;
    }
    s_recorders.clear();
    for (char* name : s_deviceNames)
        MM_FREE(name);
    s_deviceNames.clear();
}
