/*
 * Opens, runs and closes the devices that pull blocks out of the mixer. RunSteps takes a device
 * through its start sequence, and failures come back through the error slot that alGetError reads
 * and clears. Once started, a platform callback or the null device's own thread mixes a block and
 * then advances the sources by the same number of frames. If the platform device fails to start,
 * or is lost later, a null device takes its place, so the sources keep moving.
 */
#include "Sound/ZVOpenAL/ALCdevice.h"

#include <cstring>

#include "Backend/SDL/SDL_Audio.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Sound/ZVOpenAL/ALu.h"
#include "Support/Support_Clock.h"

const char* ALC_MakeCaptureList();

namespace {

// The platform's output device run by the mixer: its callback mixes and advances the frames the
// device asks for.
struct ALCdevice_platform : ALCdevice_struct
{
    explicit ALCdevice_platform(AudioOutputDevice* device) : output(device) {}
    // The device owns the output object it was given.
    ~ALCdevice_platform() override { delete output; }

    static void Mix(void* user, uint8_t* buffer, int32_t bytes)
    {
        ALCdevice_platform* device = static_cast<ALCdevice_platform*>(user);
        const int frameBytes = AL_FormatBytesPerSample(device->format) * device->channelCount;
        // A format that is not in the table has 0 bytes per sample; the test avoids dividing by
        // it. For 16-bit stereo a frame is 4 bytes, so 4096 bytes are 1024 frames.
        const int32_t frames = frameBytes > 0 ? bytes / frameBytes : 0;
        if (frames <= 0)
            return;
        ALu_Mix(device, buffer, frames);
        ALu_AdvanceSources(device, frames);
    }

    void OpenPlayback(const char* name) override
    {
        (void)name;
        AudioOutputFormat have{};
        if (!output->Open(Mix, this, &have)) {
            // There is no return value to carry the failure; RunSteps finds it with alGetError.
            AL_SetError(AL_INVALID_VALUE);
            return;
        }
        // The sample format is fixed here; only the rate and block size come from the opened
        // device.
        format = AL_FORMAT_STEREO16;
        frequency = have.frequency;
        updateSize = have.blockFrames;
    }

    void StartPlayback() override
    {
        if (!output->Start())
            AL_SetError(AL_INVALID_VALUE);
    }

    void StopPlayback() override { output->Stop(); }
    void ClosePlayback() override { output->Close(); }
    bool IsLost() override { return output->IsLost(); }

    AudioOutputDevice* output;
};

ALCdevice_struct* MakePlatformDevice()
{
    AudioOutputDevice* output = SDLAudio_CreateOutputDevice();
    return output != nullptr ? new ALCdevice_platform(output) : nullptr;
}

OutputDeviceFactory s_factory = MakePlatformDevice;

int NullDeviceThread(CThread* thread)
{
    ALCdevice_null* device = static_cast<ALCdevice_null*>(thread->GetUserData());
    const int32_t update = device->updateSize > 0 ? device->updateSize : 1600;
    const int64_t frequency = device->frequency > 0 ? device->frequency : 48000;
    int64_t t0 = Clock_GetMicroseconds();
    while (!thread->IsStopRequested()) {
        // Frames that have fallen due since t0. At 48,000 Hz, 33,334 microseconds make 1600
        // frames, one default block.
        int64_t due = (Clock_GetMicroseconds() - t0) * frequency / 1000000;
        if (due < update) {
            Thread_SleepMs(1);
            continue;
        }
        // The stop request is tested per block too, so a long backlog does not delay the end of
        // the thread.
        while (due >= update && !thread->IsStopRequested()) {
            ALu_Mix(device, device->blockBuffer, update);
            ALu_AdvanceSources(device, update);
            device->blocksMixed.fetch_add(1, std::memory_order_relaxed);
            due -= update;
            // t0 moves by the length of the block and not to the present, so time beyond a whole
            // block counts towards the next one: 1600 frames at 48,000 Hz move it 33,333
            // microseconds.
            t0 += static_cast<int64_t>(static_cast<uint64_t>(update) * 1000000u / static_cast<uint64_t>(frequency));
        }
    }
    return 0;
}

// The order matters: opening may change the rate and block size, and the panning table is built
// before blocks are asked for. With check false, errors are left in the slot and the sequence runs
// to its end.
void RunSteps(ALCdevice_struct* device, bool check, bool* failed)
{
    device->OpenPlayback("null");
    if (check && alGetError() != AL_NO_ERROR) {
        *failed = true;
        return;
    }
    ALu_BuildPanningTable(device);
    device->ResetPlayback();
    if (check && alGetError() != AL_NO_ERROR) {
        *failed = true;
        return;
    }
    device->StartPlayback();
    if (check && alGetError() != AL_NO_ERROR)
        *failed = true;
}

} // namespace

ALCdevice_struct::~ALCdevice_struct() = default;

ALCdevice_null::~ALCdevice_null()
{
    if (thread != nullptr) {
        // The thread mixes into blockBuffer, so it has to be gone before the buffer is freed.
        thread->Stop();
        delete thread;
        thread = nullptr;
    }
    MM_FREE(blockBuffer);
    blockBuffer = nullptr;
}

void ALCdevice_null::StartPlayback()
{
    // StopPlayback leaves the pointer set, so a null device that was stopped does not start again.
    if (thread != nullptr)
        return;
    // One block: 2 bytes, 2 channels and 1600 frames make 6400 bytes.
    const size_t bytes = static_cast<size_t>(AL_FormatBytesPerSample(format)) * channelCount * updateSize;
    blockBuffer = static_cast<uint8_t*>(MM_ALLOC(bytes > 0 ? bytes : 1, true));
    thread = new CThread();
    thread->Start(NullDeviceThread, this, "ALCdevice_null thread", ThreadPriority_Normal);
}

void ALCdevice_null::StopPlayback()
{
    // Only asks the thread to end; the destructor stops and deletes it.
    if (thread != nullptr)
        thread->RequestStop();
}

// A null factory sends alcOpenDevice straight to the null device.
void ALC_SetOutputDeviceFactory(OutputDeviceFactory factory) { s_factory = factory; }
OutputDeviceFactory ALC_GetOutputDeviceFactory() { return s_factory; }

ALCdevice_struct* alcOpenDevice(const char* name)
{
    (void)name;
    alGetError(); // the checks below must see only this device's failures
    ALCdevice_struct* device = s_factory != nullptr ? s_factory() : nullptr;
    if (device != nullptr) {
        bool failed = false;
        RunSteps(device, true, &failed);
        if (!failed)
            return device;
        device->StopPlayback();
        device->ClosePlayback();
        delete device;
    }
    g_OutputConsole->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
    device = new ALCdevice_null();
    bool ignored = false;
    RunSteps(device, false, &ignored);
    return device;
}

bool alcCloseDevice(ALCdevice_struct* device)
{
    if (device == nullptr)
        return false;
    device->StopPlayback();
    device->ClosePlayback();
    delete device;
    return true;
}

const char* alcGetString(ALCdevice_struct* device, ALenum parameter)
{
    if (parameter == ALC_DEVICE_SPECIFIER)
        return device != nullptr ? "VERodoVA Ruzuzo" : nullptr;
    if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER) {
        if (device != nullptr) {
            g_DebugConsole->Output("ZVOpenAl alcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        return ALC_MakeCaptureList();
    }
    g_DebugConsole->Output("ZVOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
    return nullptr;
}

bool ALC_ReplaceLostDevice(MixerContext* context)
{
    if (context == nullptr || context->device == nullptr || !context->device->IsLost())
        return false;
    ALCdevice_struct* lost = context->device;
    g_OutputConsole->Output("Audio output device lost.  Falling back to use dummy output.\n");
    ALCdevice_struct* replacement = new ALCdevice_null();
    bool ignored = false;
    // The replacement is already running before the context points to it.
    RunSteps(replacement, false, &ignored);
    {
        // The swap is made under the context's lock, so the device does not change in the middle
        // of a block.
        CMutexLock lock(context->lock);
        context->device = replacement;
    }
    // Closed after the lock is released, so that a block of the lost device still waiting for that
    // lock can finish.
    alcCloseDevice(lost);
    return true;
}
