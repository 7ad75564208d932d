// Buffer sounds and play queues: sounds made from raw PCM bytes held in a script buffer. A buffer
// sound plays a range of a buffer as one sound, its mixer buffer reading the bytes in place; a
// play queue plays buffer ranges one after another as the script queues them, and hands each
// played range back through asynchronous event 74.
//
// While a buffer sound exists its script buffer's users count is one higher (so it cannot be
// deleted) and its in-place reader count too (so it cannot be resized: the mixer reads the
// block on its own thread).

#include <vector>

#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Code/Async_Queue.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_Main.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"

namespace {

constexpr int32_t kSampleU8 = 1;  // buffer_u8
constexpr int32_t kSampleS16 = 4; // buffer_s16
constexpr int32_t kStereo = 1;    // audio_stereo

// Only kind 1 gives a two-channel format; kinds 0 and 2 both give one channel. Sample types other
// than kSampleU8 come out as 16-bit, so callers check the type first: kSampleU8 with kind 2 gives
// AL_FORMAT_MONO8.
ALenum FormatOf(int32_t sampleType, int32_t channelKind)
{
    const bool stereo = channelKind == kStereo;
    if (sampleType == kSampleU8)
        return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// Null means either a slot outside the table or an empty one. Callers subtract the number base in
// 64 bits, so a hugely negative script number cannot wrap round into a valid slot: 200003 looks up
// queue slot 3, 199999 gives -1 and so null.
CSound* FromTable(std::vector<CSound*>& table, int64_t slot)
{
    return slot >= 0 && slot < static_cast<int64_t>(table.size()) ? table[static_cast<size_t>(slot)] : nullptr;
}

// The script buffer's users and in-place readers go back down.
void Unpin(int32_t bufferIndex)
{
    // The index is looked up afresh because the sound record keeps only the buffer's number, not a
    // pointer. Both counts stop at zero, so an unmatched call cannot leave them negative.
    IBuffer* buffer = Buffer_GetByIndex(bufferIndex);
    if (buffer == nullptr)
        return;
    if (buffer->m_inPlaceReaders > 0)
        --buffer->m_inPlaceReaders;
    if (--buffer->m_users < 0) {
        g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
        buffer->m_users = 0;
    }
}

// Builds the map for event 74 through the async services. Without the services, or when no map can
// be made, the event is dropped silently. A bufferIndex of -1 means the played mixer buffer
// matched no buffer sound.
void PostPlayed(int32_t queue, int32_t bufferIndex, bool shutdown)
{
    const AsyncMapServices* services = Async_GetMapServices();
    if (services == nullptr || services->create == nullptr || services->addReal == nullptr)
        return;
    const int32_t map = services->create();
    if (map < 0)
        return;
    services->addReal(map, "queue_id", queue);
    services->addReal(map, "buffer_id", bufferIndex);
    services->addReal(map, "queue_shutdown", shutdown ? 1.0 : 0.0);
    AsyncPostEvent(map, 74);
}

} // namespace

// Checks the request, takes a table slot, then makes the mixer buffer over the script buffer's own
// bytes. The script buffer is pinned only at the very end, so the failure returns have no count to
// undo, but those after the slot is taken must empty it again.
int32_t Audio_CreateBufferSound(int32_t bufferIndex, int32_t sampleType, int32_t rate, int32_t offset, int32_t length,
                                int32_t channelKind)
{
    if (sampleType != kSampleU8 && sampleType != kSampleS16) {
        Runtime_ReportError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* buffer = Buffer_GetByIndex(bufferIndex);
    if (buffer == nullptr) {
        g_DebugConsole->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferIndex);
        return -1;
    }
    if (buffer->m_usedSize <= 0 || buffer->m_data == nullptr) {
        g_DebugConsole->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferIndex);
        return -1;
    }
    // Rates outside the range are clamped rather than refused: 500 becomes 1000 and 96000 becomes
    // 48000.
    rate = rate < 1000 ? 1000 : (rate > 48000 ? 48000 : rate);
    if (channelKind < 0 || channelKind > 2) {
        Runtime_ReportError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (offset < 0)
        offset = 0;
    // The sum is taken in 64 bits so that a large offset plus length cannot overflow and pass.
    // With 1000 bytes used, offset 800 and length 300 reach 1100 and are refused.
    if (length < 0 || static_cast<int64_t>(offset) + length > buffer->m_usedSize) {
        g_DebugConsole->Output(
            "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n", offset,
            length);
        return -1;
    }
    // Length 0 asks for everything from the offset on: 1000 bytes used and offset 400 give 600.
    if (length == 0)
        length = buffer->m_usedSize - offset;

    std::vector<CSound*>& table = Audio_BufferSoundTable();
    size_t slot = 0;
    // The first empty slot is taken, so the number of a freed sound is given out again. A full
    // table grows by 16: with slots 0 to 15 taken, the next sound gets slot 16 and number 100016.
    while (slot < table.size() && table[slot] != nullptr)
        ++slot;
    if (slot == table.size())
        table.resize(table.size() + 16, nullptr);
    CSound* sound = new CSound();
    table[slot] = sound;

    ALuint name = 0;
    alGenBuffers(1, &name);
    if (Audio_CheckError("Audio_CreateBufferSound(1)") != AL_NO_ERROR || name == 0) {
        Audio_FreeSoundRecord(sound);
        table[slot] = nullptr;
        return -1;
    }
    // The size and rate passed here are the adjusted ones. The pointer leads straight into the
    // script buffer's block, which is why that block may not move or go away while the sound
    // exists.
    alBufferData(name, FormatOf(sampleType, channelKind), buffer->m_data + offset, length, rate);
    if (Audio_CheckError("Audio_CreateBufferSound(2)") != AL_NO_ERROR) {
        // The name goes into the record first, so that Audio_FreeSoundRecord gets a record that
        // knows its mixer buffer.
        sound->audioBuffer = static_cast<int32_t>(name);
        Audio_FreeSoundRecord(sound);
        table[slot] = nullptr;
        g_DebugConsole->Output(
            "audio_create_buffer_sound: can't create buffer from this data - please check the parameters\n");
        return -1;
    }
    const int32_t channels = channelKind == kStereo ? 2 : 1;
    const int32_t bytesPerSample = sampleType == kSampleU8 ? 1 : 2;
    sound->audioBuffer = static_cast<int32_t>(name);
    sound->channels = channels;
    sound->sampleRate = rate;
    // The integer division counts whole frames and drops a partial one. 88200 bytes of 16-bit
    // stereo at 44100 are 88200 / 4 = 22050 frames, or 0.5 seconds.
    sound->length = static_cast<float>(length / (channels * bytesPerSample)) / static_cast<float>(rate);
    sound->sourceBuffer = bufferIndex;
    // These two counts are what Unpin takes back, once for each buffer sound. Several sounds over
    // one buffer each add their own.
    ++buffer->m_users;
    ++buffer->m_inPlaceReaders;
    return kSoundBufferBase + static_cast<int32_t>(slot);
}

int32_t Audio_FreeBufferSound(int32_t number)
{
    std::vector<CSound*>& table = Audio_BufferSoundTable();
    CSound* sound = FromTable(table, static_cast<int64_t>(number) - kSoundBufferBase);
    if (sound == nullptr)
        return 0;
    // Only voices playing this sound directly are stopped. A queue's voice carries the queue's
    // number as its soundId, so it is passed over and goes on playing.
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        if (v->soundId == number && v->active)
            Audio_StopVoice(v, true);
    }
    if (sound->audioBuffer > 0) {
        const ALuint name = static_cast<ALuint>(sound->audioBuffer);
        if (alIsBuffer(name)) {
            // OpenAL refuses to delete a buffer that is still attached to a source. The error is
            // cleared here and the refusal is detected by asking again whether the name is a
            // buffer.
            alDeleteBuffers(1, &name);
            alGetError();
            // Still queued on a queue's voice: the mixer may read it, so the bytes stay pinned.
            if (alIsBuffer(name)) {
                g_DebugConsole->Output("audio_free_buffer_sound: sound %d is still queued for playing\n", number);
                return 0;
            }
        }
        sound->audioBuffer = -1;
    }
    // Unpinned only after the mixer buffer is gone, since the mixer reads the script buffer's
    // bytes in place until then.
    Unpin(sound->sourceBuffer);
    Audio_FreeSoundRecord(sound);
    table[static_cast<size_t>(number - kSoundBufferBase)] = nullptr;
    return 1;
}

// Only records the format that later queued ranges will use. No voice or mixer buffer is taken
// until Audio_QueueSound is first called on the queue.
int32_t Audio_CreatePlayQueue(int32_t sampleType, int32_t rate, int32_t channelKind)
{
    if (channelKind < 0 || channelKind > 2) {
        Runtime_ReportError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (rate < 1000)
        rate = 1000;
    if (sampleType != kSampleU8 && sampleType != kSampleS16) {
        Runtime_ReportError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    std::vector<CSound*>& table = Audio_QueueTable();
    size_t slot = 0;
    while (slot < table.size() && table[slot] != nullptr)
        ++slot;
    if (slot == table.size()) {
        // At most 100000 slots (300000 - 200000), so that a queue's number cannot run into the
        // stream range.
        if (slot >= static_cast<size_t>(kSoundStreamBase - kSoundQueueBase))
            return -1;
        table.push_back(nullptr);
    }
    CSound* queue = new CSound();
    queue->isQueue = true;
    queue->audioBuffer = -1;
    queue->sampleRate = rate > 48000 ? 48000 : rate;
    queue->queueSampleType = sampleType;
    queue->queueChannelKind = channelKind;
    table[slot] = queue;
    const int32_t number = kSoundQueueBase + static_cast<int32_t>(slot);
    g_DebugConsole->Output("create queue %d\n", number);
    return number;
}

// Takes finished buffers off the source one at a time, finds each one's buffer sound by its mixer
// name and frees it. The played count is read once, so a buffer that finishes during the loop
// waits for the next call. A null voice or one without a source is ignored, which lets the tick
// pass on a failed lookup.
void Audio_DrainQueueVoice(CAudioVoice* voice, int32_t queue, bool shutdown)
{
    if (voice == nullptr)
        return;
    const ALuint source = Audio_SourceName(voice->sourceIndex);
    if (source == 0)
        return;
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    std::vector<CSound*>& table = Audio_BufferSoundTable();
    for (ALint i = 0; i < processed; ++i) {
        ALuint name = 0;
        // Unqueuing has to come before Audio_FreeBufferSound: while the buffer is attached to the
        // source its deletion is refused and the script buffer stays pinned.
        alSourceUnqueueBuffers(source, 1, &name);
        if (alGetError() != AL_NO_ERROR)
            break;
        int32_t bufferIndex = -1;
        for (size_t slot = 0; slot < table.size(); ++slot) {
            CSound* s = table[slot];
            if (s != nullptr && s->audioBuffer == static_cast<int32_t>(name)) {
                // Read before the free, which destroys the record. The script buffer is unpinned
                // by the time the event is posted.
                bufferIndex = s->sourceBuffer;
                Audio_FreeBufferSound(kSoundBufferBase + static_cast<int32_t>(slot));
                break;
            }
        }
        if (voice->soundId >= kSoundQueueBase && voice->soundId < kSoundStreamBase)
            PostPlayed(queue, bufferIndex, shutdown);
    }
}

int32_t Audio_FreePlayQueue(int32_t number)
{
    std::vector<CSound*>& table = Audio_QueueTable();
    const int64_t slot = static_cast<int64_t>(number) - kSoundQueueBase;
    CSound* queue = FromTable(table, slot);
    if (queue == nullptr)
        return 0;
    // A queue that never received data has no voice, and only its record is freed. OpenAL ignores
    // a stop on a source that has never played, so the source is played first to make the stop
    // mark its buffers as processed. The drain then hands them all back with queue_shutdown set,
    // and must run before the voice is given up because it uses the voice's source and soundId.
    if (CAudioVoice* voice = queue->queueVoice) {
        const ALuint source = Audio_SourceName(voice->sourceIndex);
        if (source != 0) {
            // Played and stopped at once: every queued buffer counts as played.
            alSourcePlay(source);
            alSourceStop(source);
        }
        Audio_DrainQueueVoice(voice, number, true);
        Audio_StopVoice(voice, true);
        voice->active = false;
    }
    Audio_FreeSoundRecord(queue);
    table[static_cast<size_t>(slot)] = nullptr;
    return 1;
}

// Wraps the range in a buffer sound of the queue's format and appends its mixer buffer to the
// queue's voice, taking a voice if the queue has none. The buffer sound's number is not returned;
// the record lives until a drain finds its buffer played.
int32_t Audio_QueueSound(int32_t number, int32_t bufferIndex, int32_t offset, int32_t length)
{
    if (Audio_Off())
        return -1;
    CSound* queue = FromTable(Audio_QueueTable(), static_cast<int64_t>(number) - kSoundQueueBase);
    if (queue == nullptr) {
        g_DebugConsole->Output("audio_queue_buffer_sound : Invalid queue id: %d\n", number);
        return -1;
    }
    const int32_t made = Audio_CreateBufferSound(bufferIndex, queue->queueSampleType, queue->sampleRate, offset, length,
                                                 queue->queueChannelKind);
    CSound* sound = made >= 0 ? FromTable(Audio_BufferSoundTable(), made - kSoundBufferBase) : nullptr;
    if (sound == nullptr) {
        g_DebugConsole->Output("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", made);
        return -1;
    }
    // A voice the pool has since given to another sound is no longer the queue's.
    if (queue->queueVoice != nullptr && queue->queueVoice->soundId != number)
        queue->queueVoice = nullptr;
    if (queue->queueVoice == nullptr) {
        CAudioVoice* voice = Audio_AllocateVoice(number, 10.0);
        if (voice == nullptr) {
            // With no voice to play it, the new buffer sound is freed at once, which also unpins
            // the script buffer.
            Audio_FreeBufferSound(made);
            return -1;
        }
        Audio_ConfigureVoice(voice, number, 0, 10.0);
        voice->listenerMask = Audio_GetGlobalListenerMask();
        if (const ALuint source = Audio_SourceName(voice->sourceIndex)) {
            alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
            alSourcef(source, AL_GAIN, queue->gain);
            alSourcef(source, AL_PITCH, queue->pitch);
            // Relative to the listener, at position zero and with no distance model, the queue
            // sounds the same wherever the listener is. This holds for every channel kind.
            alSourcei(source, AL_SOURCE_RELATIVE, 1);
            alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
            alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
            alSourcei(source, AL_DISTANCE_MODEL, AL_NONE);
        }
        queue->queueVoice = voice;
    }
    CAudioVoice* voice = queue->queueVoice;
    const ALuint source = Audio_SourceName(voice->sourceIndex);
    if (sound->audioBuffer > 0 && source != 0) {
        const ALuint name = static_cast<ALuint>(sound->audioBuffer);
        alSourceQueueBuffers(source, 1, &name);
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("audio_queue_buffer_sound : OpenAL Error queueing buffer %d\n", error);
        // A looping source reports no processed buffers in OpenAL, so with looping on the drain
        // would never hand anything back.
        alSourcei(source, AL_LOOPING, 0);
    }
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("audio_queue_buffer_sound : OpenAL Error playing queued sound %d\n", error);
    return voice->voiceId;
}

void Audio_TickQueues()
{
    std::vector<CSound*>& table = Audio_QueueTable();
    for (size_t slot = 0; slot < table.size(); ++slot) {
        if (table[slot] == nullptr)
            continue;
        const int32_t number = kSoundQueueBase + static_cast<int32_t>(slot);
        // The voice is looked up by the queue's number rather than taken from queueVoice, so a
        // voice since given to another sound is not drained here. A queue without a voice yields
        // null, which the drain ignores.
        Audio_DrainQueueVoice(Audio_FindVoiceForSound(number), number, false);
    }
}

// Queues go first: freeing them drains their sources, which frees the buffer sounds they held, so
// the second loop mostly meets sounds made directly by the script.
void Audio_FreeScriptSounds()
{
    for (size_t slot = 0; slot < Audio_QueueTable().size(); ++slot)
        if (Audio_QueueTable()[slot] != nullptr)
            Audio_FreePlayQueue(kSoundQueueBase + static_cast<int32_t>(slot));
    Audio_QueueTable().clear();
    std::vector<CSound*>& buffers = Audio_BufferSoundTable();
    for (size_t slot = 0; slot < buffers.size(); ++slot) {
        if (buffers[slot] == nullptr)
            continue;
        if (Audio_FreeBufferSound(kSoundBufferBase + static_cast<int32_t>(slot)) == 0) {
            // Queued on a source that is being shut down: unpin and drop the record anyway.
            Unpin(buffers[slot]->sourceBuffer);
            // The mixer still holds this buffer, so its name is cleared to keep
            // Audio_FreeSoundRecord from seeing it. The slot is known to be filled, so the 0
            // returned above can only mean that the deletion was refused.
            buffers[slot]->audioBuffer = -1;
            Audio_FreeSoundRecord(buffers[slot]);
            buffers[slot] = nullptr;
        }
    }
    buffers.clear();
    for (CSound*& stream : Audio_StreamTable()) {
        Audio_FreeSoundRecord(stream);
        stream = nullptr;
    }
    Audio_StreamTable().clear();
}
