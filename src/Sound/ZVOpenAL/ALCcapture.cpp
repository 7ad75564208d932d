// Capture devices: a device on one of the platform's capture endpoints converts what the
// endpoint delivers to 16-bit mono at 16,000 Hz and keeps it in a ring buffer that the audio
// engine reads on the main thread. The endpoint's packets arrive on the back-end's own thread.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "Backend/SDL/SDL_Audio.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Sound/ZVOpenAL/ALCdevice.h"

// ALCdevice.cpp repeats this declaration for alcGetString, so a change of signature has to be made
// in both places.
const char* ALC_MakeCaptureList();

namespace {

// Used for listing and for the next open; an open device keeps its own copy of the pointer, so
// replacing the back-end leaves that device on the old one.
const CaptureBackend* s_backend = SDLAudio_CaptureBackend();
constexpr size_t kListBytes = 1024;
// One byte longer than the list, so that the last two bytes can both be zero: the first ends a
// name that was cut short, the second is the empty name that ends the list.
char s_list[kListBytes + 1] = {};

struct ALCdevice_capture : ALCdevice_struct
{
    void* handle = nullptr;
    const CaptureBackend* backend = nullptr;
    char name[kListBytes] = {};
    CaptureFormat have{16000, 1, 32};
    // A gate and nothing more: no other data is published through it, so relaxed order is enough.
    std::atomic<bool> capturing{false};
    std::atomic<bool> warned{false};
    RingBuffer* ring = nullptr;
    int16_t staging[kCaptureStagingSamples] = {};

    ~ALCdevice_capture() override
    {
        // The back-end is closed before the ring is deleted, because OnPacket writes to that ring.
        CloseCapture();
        delete ring;
    }

    // The back-end's thread: converts a packet into the ring, a staging area at a time.
    static void OnPacket(void* user, const void* frames, int32_t frameCount, bool silent)
    {
        auto* self = static_cast<ALCdevice_capture*>(user);
        if (self->ring == nullptr || frames == nullptr || frameCount <= 0)
            return;
        // While capture is stopped, packets still go into the ring, but as zeros.
        const bool zero = silent || !self->capturing.load(std::memory_order_relaxed);
        const CaptureFormat f = self->have;
        int32_t used = 0;
        auto flush = [&]() {
            // Two bytes per sample. When the ring is full, Write drops the excess, so the newest
            // samples are the ones lost.
            self->ring->Write(self->staging, used * 2);
            used = 0;
        };
        // This path copies sample for sample and does not look at f.rate.
        if (f.channels == 1 && f.bits == 16) {
            const int16_t* in = static_cast<const int16_t*>(frames);
            for (int32_t i = 0; i < frameCount; ++i) {
                self->staging[used++] = zero ? 0 : in[i];
                if (used == kCaptureStagingSamples)
                    flush();
            }
            flush();
            return;
        }
        if (f.bits != 32 || (f.channels != 1 && f.channels != 2)) {
            // The exchange returns the old value, so the message appears once per device and not
            // with every packet.
            if (!self->warned.exchange(true))
                g_DebugConsole->Output("Unhandled input format : %d channels, %d bits per sample\n", f.channels,
                                       f.bits);
            return;
        }
        const float* in = static_cast<const float*>(frames);
        // Devices may deliver values past full scale (and a broken one anything at all): those
        // are held at full scale, and a NaN is silence.
        auto clamp = [](float v) {
            // The negated test also catches a NaN, for which each comparison is false; v != v then
            // tells it from a value below -1.
            if (!(v >= -1.0f))
                return v != v ? 0.0f : -1.0f;
            return v > 1.0f ? 1.0f : v;
        };
        // Input frames per output sample, in fixed point with 14 fraction bits. 48,000 Hz gives
        // 49152, exactly 3 frames; 44,100 Hz gives 45158, about 2.756.
        const uint32_t step = static_cast<uint32_t>(static_cast<float>(f.rate) / 16000.0f * 16384.0f);
        // A zero step would leave position where it is and the loop below would not end.
        if (step == 0)
            return;
        uint64_t position = 0;
        uint32_t fraction = 0;
        while (position < static_cast<uint64_t>(frameCount)) {
            int16_t sample = 0;
            if (!zero) {
                if (f.channels == 1) {
                    sample = static_cast<int16_t>(clamp(in[position]) * 32767.0f);
                } else {
                    const float l = clamp(in[2 * position]), r = clamp(in[2 * position + 1]);
                    // The average of both channels: two at full scale give 32767, which still
                    // fits, and one alone gives 16383.
                    sample = static_cast<int16_t>((l * 32767.0f + r * 32767.0f) * 0.5f);
                }
            }
            self->staging[used++] = sample;
            if (used == kCaptureStagingSamples)
                flush();
            // The whole part moves position and the low 14 bits are kept. With a step of 45158 the
            // first move is 2 frames with 12390 left, the second 3 frames with 8396 left. Frames
            // in between are skipped, not averaged.
            fraction += step;
            position += fraction >> 14;
            fraction &= 0x3FFF;
        }
        flush();
    }

    void OpenCapture(int32_t frequency, int32_t bufferSamples) override
    {
        if (backend == nullptr || backend->open == nullptr)
            return;
        // The ring is replaced without a lock, so this must not run while the back-end is
        // delivering packets.
        delete ring;
        ring = new RingBuffer(bufferSamples * 2);
        const CaptureFormat want{frequency, 1, 32};
        // Preset to the request, so a back-end that leaves the format alone is taken to deliver
        // what was asked.
        have = want;
        handle = backend->open(name, want, &have, OnPacket, this);
    }

    void CloseCapture() override
    {
        if (handle != nullptr && backend != nullptr && backend->close != nullptr)
            backend->close(handle);
        // Clearing the handle makes a second close harmless, as when the destructor follows
        // alcCaptureCloseDevice.
        handle = nullptr;
    }

    void StartCapture() override { capturing.store(true, std::memory_order_relaxed); }
    void StopCapture() override { capturing.store(false, std::memory_order_relaxed); }

    void CaptureSamples(void* destination, int32_t count) override
    {
        // The count read is not reported: on a shortage the end of the destination is left as it
        // was, so ask AvailableSamples first.
        if (ring != nullptr && destination != nullptr && count > 0)
            ring->Read(destination, count * 2);
    }

    int32_t AvailableSamples() override { return ring != nullptr ? ring->Available() / 2 : 0; }
};

} // namespace

RingBuffer::RingBuffer(int32_t size)
{
    // One byte stays unused, so 2 is the smallest size that can hold anything.
    m_size = size > 1 ? size : 2;
    m_store = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(m_size), true));
    // With size 1 both the free and the available count come out as 0, so Write and Read copy
    // nothing.
    if (m_store == nullptr)
        m_size = 1;
}

RingBuffer::~RingBuffer() { MM_FREE(m_store); }

int32_t RingBuffer::Available()
{
    CMutexLock hold(m_lock);
    // The size is added first to keep the difference from going negative: size 10, write 2, read 7
    // gives 5. Equal indices mean empty.
    return (m_write + m_size - m_read) % m_size;
}

// The lock covers only the indices, not the copy. That works with one writer and one reader: the
// reader can only add free space meanwhile, but a second writer would fill the same bytes.
int32_t RingBuffer::Write(const void* data, int32_t length)
{
    int32_t write, free;
    {
        CMutexLock hold(m_lock);
        write = m_write;
        free = (m_read + m_size - m_write - 1) % m_size;
    }
    const int32_t n = std::max(0, std::min(length, free));
    // Splits the copy at the end of the store: with size 10 and write at 8, 4 bytes go 2 to the
    // end and 2 to the start.
    const int32_t first = std::min(n, m_size - write);
    std::memcpy(m_store + write, data, static_cast<size_t>(first));
    std::memcpy(m_store, static_cast<const uint8_t*>(data) + first, static_cast<size_t>(n - first));
    // The index moves after the bytes are in place, so the reader does not see bytes not yet
    // written.
    CMutexLock hold(m_lock);
    m_write = (write + n) % m_size;
    return n;
}

int32_t RingBuffer::Read(void* destination, int32_t length)
{
    int32_t read, available;
    {
        CMutexLock hold(m_lock);
        read = m_read;
        available = (m_write + m_size - m_read) % m_size;
    }
    const int32_t n = std::max(0, std::min(length, available));
    const int32_t first = std::min(n, m_size - read);
    std::memcpy(destination, m_store + read, static_cast<size_t>(first));
    std::memcpy(static_cast<uint8_t*>(destination) + first, m_store, static_cast<size_t>(n - first));
    // Moved after the copy, so the writer cannot reuse these bytes while they are being read.
    CMutexLock hold(m_lock);
    m_read = (read + n) % m_size;
    return n;
}

void ALC_SetCaptureBackend(const CaptureBackend* backend) { s_backend = backend; }
const CaptureBackend* ALC_GetCaptureBackend() { return s_backend; }

// Returns the shared static list, which the next call overwrites.
const char* ALC_MakeCaptureList()
{
    std::memset(s_list, 0, sizeof s_list);
    if (s_backend != nullptr && s_backend->listDevices != nullptr)
        s_backend->listDevices(s_list, kListBytes - 1);
    s_list[kListBytes - 1] = '\0';
    s_list[kListBytes] = '\0';
    return s_list;
}

ALCdevice_struct* alcCaptureOpenDevice(const char* name, int32_t frequency, ALenum format, int32_t bufferSamples)
{
    (void)frequency;
    (void)format;
    (void)bufferSamples;
    bool found = false;
    // Searches the list as last made, without refreshing it; before the first list is made no name
    // matches.
    for (const char* entry = s_list; *entry != '\0' && !found; entry += std::strlen(entry) + 1)
        found = name != nullptr && std::strcmp(entry, name) == 0;
    if (!found) {
        g_DebugConsole->Output("could not find device %s\n", name != nullptr ? name : "");
        return nullptr;
    }
    auto* device = new ALCdevice_capture();
    device->backend = s_backend;
    std::snprintf(device->name, sizeof device->name, "%s", name);
    // Fixed at 16,000 Hz and 32,000 samples, two seconds' worth, whatever the caller passed.
    device->OpenCapture(16000, 32000);
    if (device->handle == nullptr) {
        delete device;
        return nullptr;
    }
    return device;
}

bool alcCaptureCloseDevice(ALCdevice_struct* device)
{
    if (device != nullptr) {
        device->StopCapture();
        device->CloseCapture();
    }
    return true;
}

void alcCaptureStart(ALCdevice_struct* device)
{
    if (device != nullptr)
        device->StartCapture();
}

void alcCaptureStop(ALCdevice_struct* device)
{
    if (device != nullptr)
        device->StopCapture();
}

void alcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t count)
{
    if (device != nullptr)
        device->CaptureSamples(destination, count);
}

void alcGetIntegerv(ALCdevice_struct* device, ALenum parameter, int32_t size, int32_t* out)
{
    if (parameter != ALC_CAPTURE_SAMPLES) {
        g_DebugConsole->Output("ZVOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
        return;
    }
    if (device != nullptr && out != nullptr && size > 0)
        *out = device->AvailableSamples();
}
