// Whole-sound Ogg Vorbis decoding: a sound stored compressed for decoding at load becomes one
// mixer buffer of 16-bit PCM, decoded from its bytes in memory with Tremor's vorbisfile layer.

#include <tremor/ivorbisfile.h>

#include <cstdio>
#include <cstring>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Sound/Audio_Main.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"

#include "Sound/Audio_OggStream.h"

namespace {

size_t MemoryRead(void* ptr, size_t size, size_t count, void* source)
{
    OggMemorySource* m = static_cast<OggMemorySource*>(source);
    if (size == 0 || count == 0)
        return 0;
    const size_t left = m->size - m->position;
    size_t items = count;
    if (items > left / size)
        items = left / size;
    const size_t bytes = items * size;
    std::memcpy(ptr, m->data + m->position, bytes);
    m->position += bytes;
    return items;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence)
{
    OggMemorySource* m = static_cast<OggMemorySource*>(source);
    int64_t target = 0;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<int64_t>(m->position) + offset; break;
    case SEEK_END: target = static_cast<int64_t>(m->size) + offset; break;
    default: return -1;
    }
    if (target < 0)
        return -1;
    if (static_cast<uint64_t>(target) > m->size) {
        m->position = m->size; // refused: the position stays at the end
        return -1;
    }
    m->position = static_cast<size_t>(target);
    return 0;
}

int MemoryClose(void* source)
{
    (void)source;
    return 0;
}

long MemoryTell(void* source) { return static_cast<long>(static_cast<OggMemorySource*>(source)->position); }

const char* NameOf(const CSound* sound) { return sound->fileName != nullptr ? sound->fileName : "<unnamed>"; }

} // namespace

int Ogg_MemorySeek(OggMemorySource* source, int64_t offset, int whence) { return MemorySeek(source, offset, whence); }

int Ogg_OpenMemory(OggMemorySource* source, OggVorbis_File* decoder)
{
    std::memset(decoder, 0, sizeof *decoder);
    source->position = 0;
    const ov_callbacks callbacks{MemoryRead, MemorySeek, MemoryClose, MemoryTell};
    return ov_open_callbacks(source, decoder, nullptr, 0, callbacks);
}

uint32_t DecompressOgg(CSound* sound)
{
    if (sound == nullptr || sound->compressedData == nullptr || sound->compressedSize == 0)
        return 0;
    g_DebugConsole->Output("Decoding ogg %s ...\n", NameOf(sound));
    OggMemorySource source{sound->compressedData, sound->compressedSize, 0};
    OggVorbis_File decoder;
    const int opened = Ogg_OpenMemory(&source, &decoder);
    if (opened != 0) {
        g_DebugConsole->Output("Error %d opening ogg stream for %s\n", opened, NameOf(sound));
        return 0; // a failed open leaves nothing to clear
    }
    const vorbis_info* info = ov_info(&decoder, -1);
    const ogg_int64_t total = ov_pcm_total(&decoder, -1);
    if (info == nullptr || total <= 0 || info->rate <= 0) {
        g_DebugConsole->Output("Error %d opening ogg stream for %s\n", info == nullptr ? -1 : static_cast<int>(total),
                               NameOf(sound));
        ov_clear(&decoder);
        return 0;
    }
    const int channels = info->channels;
    const ALenum format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    const int64_t size = static_cast<int64_t>(total) * (channels == 1 ? 2 : 4);
    // The mixer takes sizes as 32-bit: a larger sound cannot become one buffer.
    uint8_t* block = size <= 0x7FFFFFFF ? static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(size), false)) : nullptr;
    if (block == nullptr) {
        g_DebugConsole->Output("ERROR: failed to allocate buffer of %lld bytes for sound %s\n",
                               static_cast<long long>(size), NameOf(sound));
        ov_clear(&decoder);
        return 0;
    }
    int64_t decoded = 0;
    int link = 0;
    while (decoded < size) {
        const int64_t left = size - decoded;
        const long got = ov_read(&decoder, reinterpret_cast<char*>(block + decoded),
                                 static_cast<int>(left > 0x40000000 ? 0x40000000 : left), &link);
        if (got == 0)
            break;
        if (got < 0) {
            g_DebugConsole->Output("ov_read error: %d\n", static_cast<int>(got));
            break;
        }
        decoded += got;
    }
    if (decoded != size)
        g_DebugConsole->Output("Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int>(decoded),
                               static_cast<int>(size));
    // Only whole frames can become a buffer: a short decode keeps its whole frames.
    const int64_t frameBytes = channels == 1 ? 2 : 4;
    const int64_t usable = decoded - decoded % frameBytes;
    ALuint name = 0;
    alGenBuffers(1, &name);
    if (usable > 0)
        alBufferData(name, format, block, static_cast<ALsizei>(usable), static_cast<ALsizei>(info->rate));
    else
        AL_SetError(AL_INVALID_VALUE);
    Audio_CheckError("DecompressOgg: alBufferData");
    ov_clear(&decoder);
    // The caller makes the buffer owner of the block (alBufferOwnData); a buffer that refused it
    // holds no data, and the block is freed here instead of being lost.
    ALint held = 0;
    if (name != 0)
        alGetBufferi(name, AL_SIZE, &held);
    alGetError();
    if (usable <= 0 || held != static_cast<ALint>(usable))
        MM_FREE(block);
    return name;
}
