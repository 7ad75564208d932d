// Ogg streaming: sounds kept as Ogg Vorbis (in memory or in a file beside the game) are decoded
// piece by piece on worker threads and fed to mixer sources as a queue of two buffers.
//
// A stream worker ("OggThread") serves a fixed set of channels, each bound to one voice's mixer
// source: the voice with source index i streams on worker i mod 4 as its channel i div 4. The
// main thread only posts one-byte commands (play, loop, seek, stop); the worker takes them about
// every 16 ms and opens, decodes, refills and closes on its own. A sync group ("Ogg Sync
// Thread") decodes several sounds at the same position, mixes them with their own gains into
// one 16-bit stream and plays that through a source of its own.
//
// Each worker has its own lock ("OggMutex"), held by the main thread only to post commands and
// read a channel's active flag, and by the worker only to take them and clear the flag.
// Decoding and the mixer calls run outside it; the mixer calls take the mixer's own lock.

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Graphics/Graphics_Overlay.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_OggStream.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Number.h"

namespace {

// When set, no threads are started and OggAudio_RunPasses does their work on the caller's thread.
// It has to be settled before workers start, because Shutdown uses it to choose between closing
// channels itself and waiting for a thread.
bool s_manualPasses = false;

const char* NameOf(const CSound* s) { return s != nullptr && s->fileName != nullptr ? s->fileName : "NULL"; }

// One stream channel or sync-group member.
struct SOggChannel
{
    OggVorbis_File decoder{};
    // The decoder of an in-memory sound keeps a pointer to this member, so a channel must not move
    // in memory while it is open.
    OggMemorySource memory{};
    int32_t channels = 0;
    int32_t rate = 0;
    uint8_t* halves = nullptr; // two halves of kOggHalfBytes
    // The half the next decode writes to, 0 or 1. It flips after a decode.
    int32_t half = 0;
    ALuint buffers[2] = {0, 0};
    ALuint source = 0;
    int32_t voiceIndex = -1;
    // The sound the worker is using. It is replaced from pending when a command is taken, under
    // the lock.
    CSound* sound = nullptr;
    int32_t state = 0; // 0 closed, 1 open, 2 open and looping, 3 end of data
    // Set by the main thread when it posts a play and cleared by the worker once the channel is
    // done. The tick releases a voice when it finds this false.
    bool active = false;
    // Bits posted by the main thread, where 0 means nothing to do. Commands that arrive between
    // two passes share this one byte, so a later one either replaces or adds to it.
    uint8_t command = 0;
    CSound* pending = nullptr;
    uint32_t mask = 1;
    int32_t buffersPlayed = 0;
    float seekSeconds = 0.0f;
    int32_t seekMs = 0;
    // For sync-group members: the gain at which the last mixed piece ended, where the next ramp
    // begins.
    float previousGain = 1.0f;
    int64_t lengthFrames = std::numeric_limits<int64_t>::max();
};

// What stream workers and sync groups share: the error text, the lock, the thread and the
// channels.
struct OggWorker
{
    char errors[2048] = {};
    bool errorPending = false;
    bool quit = false;
    // Tells whether a worker is serving its channels. It is stored with release and read with
    // acquire, so whoever sees it change also sees the work done before.
    std::atomic<bool> running{false};
    std::vector<SOggChannel> channels;
    // The commands taken in this pass, one per channel, so that they can be carried out after the
    // lock is released.
    std::vector<uint8_t> snapshot;
    CMutex lock{"OggMutex"};
    CThread thread;
    int32_t index = 0;

    // Appends one formatted line to the error text (at most 255 characters of it, and the text
    // never past 2,047).
    void Error(const char* format, ...)
    {
        char line[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // Takes the lock itself, so the callers here report errors after they have let go of it.
        CMutexLock hold(lock);
        const size_t used = std::strlen(errors);
        std::snprintf(errors + used, sizeof errors - used, "%s", line);
        errorPending = true;
    }
    // Called from the main thread, so that console output stays off the worker threads. The text
    // is emptied afterwards and can fill up again.
    void PrintErrors()
    {
        CMutexLock hold(lock);
        if (!errorPending)
            return;
        g_DebugConsole->Output("ThreadIndex:(%d): %s", index, errors);
        errors[0] = '\0';
        errorPending = false;
    }
};

// ---- Channel operations (the worker's side) -------------------------------------------------------

bool OpenDecoder(OggWorker& w, SOggChannel& c)
{
    CSound* s = c.sound;
    if (s == nullptr)
        return false;
    if (s->streamedFromFile) {
        if (s->resolvedPath == nullptr) {
            w.Error("Could not open Ogg file %s\n", NameOf(s));
            return false;
        }
        FILE* file = std::fopen(s->resolvedPath, "rb");
        if (file == nullptr) {
            w.Error("Could not open Ogg file %s\n", s->resolvedPath);
            return false;
        }
        std::memset(&c.decoder, 0, sizeof c.decoder);
        // Once ov_open succeeds, the decoder owns the file and ov_clear closes it. After a failure
        // the file still belongs to this function.
        const int result = ov_open(file, &c.decoder, nullptr, 0);
        if (result != 0) {
            std::fclose(file);
            w.Error("ov_open error %d\n", result);
            return false;
        }
    } else {
        c.memory = OggMemorySource{s->compressedData, s->compressedSize, 0};
        // A sound without bytes counts as a read error, so it takes the same way out as a stream
        // that cannot be opened.
        const int result = s->compressedData != nullptr ? Ogg_OpenMemory(&c.memory, &c.decoder) : OV_EREAD;
        if (result != 0) {
            w.Error("ov_open_callbacks error %d\n", result);
            return false;
        }
    }
    const vorbis_info* info = ov_info(&c.decoder, -1);
    c.channels = info != nullptr ? info->channels : 1;
    c.rate = info != nullptr ? static_cast<int32_t>(info->rate) : 0;
    return true;
}

ALenum FormatOf(const SOggChannel& c) { return c.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }
// Bytes of one frame of 16-bit samples: 2 for mono, 4 otherwise, matching the format chosen above.
int32_t FrameBytes(const SOggChannel& c) { return c.channels == 1 ? 2 : 4; }

// Fills the channel's current half; the bytes read (0 at the end or on an error). A stream that
// gives nothing even from its start ends the filling instead of looping for ever.
int32_t FillHalf(OggWorker& w, SOggChannel& c, bool loop)
{
    char* half = reinterpret_cast<char*>(c.halves + c.half * kOggHalfBytes);
    int32_t filled = 0;
    bool readSinceRewind = true;
    while (filled < kOggHalfBytes) {
        int link = 0;
        // One call may give far less than was asked for, so the loop goes on until the half is
        // full, the data ends or an error comes.
        const long got = ov_read(&c.decoder, half + filled, kOggHalfBytes - filled, &link);
        if (got < 0) {
            w.Error("ov_read error: %d\n", static_cast<int>(got));
            // The half flips here on an error, because DecodeInto returns early on a negative
            // result and does not flip it itself.
            c.half ^= 1;
            return -1;
        }
        if (got == 0) {
            // At the end of a looping stream the decoder goes back to the start and keeps filling
            // the same half, so there is no gap at the loop point. A second end with nothing read
            // in between stops it.
            if (!loop || !readSinceRewind)
                break;
            const int seek = ov_raw_seek(&c.decoder, 0);
            if (seek != 0) {
                w.Error("ov_raw_seek error %d\n", seek);
                break;
            }
            readSinceRewind = false;
            continue;
        }
        readSinceRewind = true;
        filled += static_cast<int32_t>(got);
    }
    return filled;
}

// Decodes into the current half and hands it to `buffer`; the bytes read.
int32_t DecodeInto(OggWorker& w, SOggChannel& c, ALuint buffer, bool loop)
{
    const int32_t filled = FillHalf(w, c, loop);
    if (filled < 0)
        return 0;
    // A partial frame at the end is left out: 10 bytes of stereo data become 8, which is two whole
    // frames.
    const int32_t whole = filled - filled % FrameBytes(c);
    if (whole > 0)
        alBufferData(buffer, FormatOf(c), c.halves + c.half * kOggHalfBytes, whole, c.rate);
    c.half ^= 1;
    return whole;
}

// Takes the queued buffers off a source. The callers stop the source first, because OpenAL lets go
// of just those buffers it has finished with, and stopping marks the queue as finished.
void UnqueueAll(ALuint source)
{
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
        ALuint name = 0;
        alSourceUnqueueBuffers(source, 1, &name);
    }
    // An unqueue that fails must not show up as an error of the next mixer call.
    alGetError();
}

// Stops the source, empties its queue and closes the decoder. The active flag is left alone, so
// callers decide whether the voice is over or is about to start again.
void CloseChannel(SOggChannel& c)
{
    if (c.state == 0)
        return;
    if (c.source != 0) {
        alSourceStop(c.source);
        UnqueueAll(c.source);
    }
    ov_clear(&c.decoder);
    c.state = 0;
    c.buffersPlayed = 0;
}

void SetInactive(OggWorker& w, SOggChannel& c)
{
    CMutexLock hold(w.lock);
    c.active = false;
}

// Decodes both buffers and queues what came; false (channel closed) when nothing did.
bool PrimeAndPlay(OggWorker& w, SOggChannel& c)
{
    const bool loop = c.state == 2;
    c.half = 0;
    const int32_t first = DecodeInto(w, c, c.buffers[0], loop);
    if (first == 0) {
        CloseChannel(c);
        SetInactive(w, c);
        return false;
    }
    const int32_t second = DecodeInto(w, c, c.buffers[1], loop);
    // A short sound may fit in one buffer, in which case the second holds nothing new and stays
    // out of the queue.
    alSourceQueueBuffers(c.source, second > 0 ? 2 : 1, c.buffers);
    alSetPlayMask(c.mask);
    alSourcePlay(c.source);
    return true;
}

// Opens the sound and starts it from the given position. If it cannot be opened the channel goes
// inactive, so the tick releases its voice.
void StartChannel(OggWorker& w, SOggChannel& c, bool loop, int32_t seekMs)
{
    if (!OpenDecoder(w, c)) {
        SetInactive(w, c);
        return;
    }
    c.state = loop ? 2 : 1;
    c.buffersPlayed = 0;
    // The source may have played an ordinary sound before. A source with a buffer attached does
    // not accept a queue, so it is detached first.
    alSourcei(c.source, AL_BUFFER, 0);
    if (const ALenum error = alGetError())
        w.Error("AL Error %x detaching buffer", error);
    // Looping on the source would repeat the two queued buffers. The loop of the sound is made by
    // the decoder in FillHalf.
    alSourcei(c.source, AL_LOOPING, 0);
    if (const ALenum error = alGetError())
        w.Error("AL Error %x set looping to false", error);
    if (seekMs > 0)
        ov_time_seek(&c.decoder, seekMs);
    PrimeAndPlay(w, c);
}

// Jumps within an open channel: the queue is thrown away, the decoder moved and both buffers
// filled anew. A closed channel is left closed.
void SeekChannel(OggWorker& w, SOggChannel& c)
{
    if (c.state == 0)
        return;
    ALint state = 0;
    // Read before the stop below, which would hide that the source was paused.
    alGetSourcei(c.source, AL_SOURCE_STATE, &state);
    alSourceStop(c.source);
    UnqueueAll(c.source);
    c.buffersPlayed = 0;
    ov_time_seek(&c.decoder, c.seekMs);
    if (!PrimeAndPlay(w, c))
        return;
    alSourcef(c.source, AL_SAMPLE_OFFSET, 0.0f);
    // PrimeAndPlay starts the source, so a voice that was paused before the seek is paused again.
    if (state == AL_PAUSED)
        alSourcePause(c.source);
}

// Takes back the buffers the source has finished, fills them with the next piece and queues them
// again. When the data has ended it waits for the source to play out before closing the channel.
void RefillChannel(OggWorker& w, SOggChannel& c)
{
    ALint processed = 0;
    alGetSourcei(c.source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint name = 0;
        alSourceUnqueueBuffers(c.source, 1, &name);
        if (alGetError() != AL_NO_ERROR)
            break;
        // Counted for OggAudio_ChannelPosition, which passes the count on together with the
        // starting position.
        ++c.buffersPlayed;
        // State 3 means the decoder has no more data. The buffer then stays off the queue, while
        // one still queued plays to its end.
        if (c.state == 3 || DecodeInto(w, c, name, c.state == 2) == 0)
            c.state = 3;
        else
            alSourceQueueBuffers(c.source, 1, &name);
    }
    ALint state = 0;
    alGetSourcei(c.source, AL_SOURCE_STATE, &state);
    // A paused source leaves here too, so it keeps its channel and its queue however long the
    // pause lasts.
    if (state != AL_STOPPED)
        return;
    if (c.state == 3) {
        CloseChannel(c);
        SetInactive(w, c);
    } else {
        // Ran dry before the worker came round: start again from what is queued.
        alSetPlayMask(c.mask);
        alSourcePlay(c.source);
    }
}

void MakeChannelMemory(SOggChannel& c) { c.halves = static_cast<uint8_t*>(MM_ALLOC(2 * kOggHalfBytes, true)); }

// Releases what Start gave the channel. It runs after the worker has ended, or when its thread
// could not be started, so nothing else uses the channel then.
void FreeChannel(SOggChannel& c)
{
    if (c.state != 0) {
        ov_clear(&c.decoder);
        c.state = 0;
    }
    if (c.buffers[0] != 0) {
        alDeleteBuffers(2, c.buffers);
        alGetError();
    }
    c.buffers[0] = c.buffers[1] = 0;
    MM_FREE(c.halves);
    c.halves = nullptr;
}

// Takes the commands under the lock; false on a quit request.
bool TakeCommands(OggWorker& w)
{
    CMutexLock hold(w.lock);
    // Commands still waiting are left behind on a quit, because the worker's channels are closed
    // right afterwards.
    if (w.quit)
        return false;
    for (size_t i = 0; i < w.channels.size(); ++i) {
        SOggChannel& c = w.channels[i];
        w.snapshot[i] = c.command;
        if (c.command != 0) {
            // The sound changes hands under the lock, since the tick compares both pointers to
            // find out whether a stream can be freed.
            c.sound = c.pending;
            c.command = 0;
            // A script's position beyond the int range of milliseconds, or NaN, gives INT32_MIN
            // and is then treated like any negative one.
            c.seekMs = Double_ToInt32Trunc(static_cast<double>(c.seekSeconds * 1000.0f));
        }
    }
    return true;
}

// ---- Stream workers ----------------------------------------------------------------------------------

// Calls the worker's Pass about every 16 milliseconds until it answers false.
template <typename Worker>
void RunPaced(Worker* self)
{
    for (;;) {
        const int64_t start = Clock_GetMicroseconds();
        if (!self->Pass())
            break;
        // The time the pass took comes off the wait. A pass of 5 ms sleeps 11, and one of 16 ms or
        // more goes straight on.
        const int64_t spent = (Clock_GetMicroseconds() - start) / 1000;
        if (16 - spent > 0)
            Clock_SleepMicroseconds((16 - spent) * 1000, false);
    }
}

// Serves voices through the mixer sources that were made for them. Pass does the work, and a
// thread or the manual mode calls it in turn. The channels vector keeps its size while the worker
// runs, because pointers into it are held.
struct OggThreadGroup : OggWorker
{
    // One pass of the worker; false once quit was asked for.
    bool Pass()
    {
        if (!TakeCommands(*this))
            return false;
        for (size_t i = 0; i < channels.size(); ++i) {
            SOggChannel& c = channels[i];
            const uint8_t command = snapshot[i];
            // An idle channel costs just this check. An open one goes on without a command,
            // because it has to be refilled.
            if (command == 0 && c.state == 0)
                continue;
            // Play closes the channel as well, so a voice that gets a new sound starts from a
            // clean queue. Its active flag stays set in that case, since the voice goes on.
            if ((command & (kOggPlay | kOggStop)) != 0) {
                CloseChannel(c);
                if ((command & kOggPlay) == 0)
                    SetInactive(*this, c);
            }
            // Play and seek in one byte mean a start from that position. A seek by itself moves
            // the channel that is already open.
            if ((command & kOggPlay) != 0)
                StartChannel(*this, c, (command & kOggLoop) != 0, (command & kOggSeek) != 0 ? c.seekMs : 0);
            else if ((command & kOggSeek) != 0)
                SeekChannel(*this, c);
            if (c.state != 0)
                RefillChannel(*this, c);
        }
        return true;
    }

    static int Body(CThread* thread)
    {
        auto* self = static_cast<OggThreadGroup*>(thread->GetUserData());
        RunPaced(self);
        for (SOggChannel& c : self->channels)
            CloseChannel(c);
        // Set after the channels are closed, so that anyone who sees it false finds no decoder
        // open.
        self->running.store(false, std::memory_order_release);
        return 0;
    }

    // Sets up count channels for the voices first, first + stride and so on, each with two mixer
    // buffers and its decode memory. On failure the channels are freed again, and the worker
    // counts as not running.
    bool Start(int32_t first, int32_t stride, int32_t count, int32_t voiceCount)
    {
        // The last voice served must exist. With 128 voices on 4 workers, worker 3 has 32 channels
        // and ends at 3 + 4 * 31 = 127.
        if (count <= 0 || first + stride * (count - 1) >= voiceCount)
            return false;
        Audio_CheckError("SOggChannel before alGenBuffers");
        channels.assign(static_cast<size_t>(count), SOggChannel{});
        for (int32_t j = 0; j < count; ++j) {
            SOggChannel& c = channels[static_cast<size_t>(j)];
            c.voiceIndex = first + stride * j;
            c.source = Audio_SourceName(c.voiceIndex);
            alGenBuffers(2, c.buffers);
            MakeChannelMemory(c);
        }
        Audio_CheckError("SOggChannel alGenBuffers");
        snapshot.assign(static_cast<size_t>(count), 0);
        // Left true by the last Shutdown, and a restarted worker would end at once with it.
        quit = false;
        // Set before the thread starts, because the thread itself sets it to false when it ends.
        running.store(true, std::memory_order_release);
        if (!s_manualPasses && !thread.Start(Body, this, "OggThread", ThreadPriority_TimeCritical)) {
            g_DebugConsole->Output("Error %d creating ogg thread\n", thread.GetLastError());
            running.store(false, std::memory_order_release);
            for (SOggChannel& c : channels)
                FreeChannel(c);
            channels.clear();
            return false;
        }
        return true;
    }

    // Ends the worker and frees its channels. It can also be called on a worker that is not
    // running, where just the freeing is left to do, and Start may follow.
    void Shutdown()
    {
        if (running.load(std::memory_order_acquire)) {
            {
                CMutexLock hold(lock);
                quit = true;
            }
            if (s_manualPasses) {
                for (SOggChannel& c : channels)
                    CloseChannel(c);
                running.store(false, std::memory_order_release);
            } else {
                thread.WaitForExit();
            }
        }
        // Decoders and memory are released after the worker has finished with them, so no lock is
        // needed here.
        for (SOggChannel& c : channels)
            FreeChannel(c);
        channels.clear();
        snapshot.clear();
    }
};

// ---- Sync groups -----------------------------------------------------------------------------------

struct OggSyncGroup : OggWorker
{
    // How many sounds have been added. Members take the channels in order, so the next sound goes
    // into the channel with this number.
    int32_t added = 0;
    bool counting = true;
    bool looping = false;
    // Requests from the main thread, set under the lock. Pass copies and clears them together, so
    // one request is acted on once.
    bool requestPlay = false, requestStop = false, requestPause = false, requestResume = false;
    // What the script last asked for. Start and stop requests set it straight away, before the
    // worker has acted on them.
    std::atomic<bool> playing{false};
    std::atomic<bool> finished{false};
    // Set when a member cannot be opened. The next look at it makes Pass answer false, which ends
    // the group.
    bool failed = false;
    uint8_t* mix = nullptr; // two halves
    int32_t mixHalf = 0;
    ALuint buffers[2] = {0, 0};
    ALuint source = 0;
    // The position the next mixed half begins at. Members are aligned to it, which is what keeps
    // them in step.
    int64_t position = 0;                 // frames handed to the source
    std::atomic<int64_t> playedFrames{0}; // frames of buffers the source has finished
    int32_t inUse = 0;                    // members up to the last with a sound
    int32_t underruns = 0;
    std::atomic<int32_t> failedRefills{0};
    int32_t channelsOut = 2;
    int32_t rateOut = 44100;

    // Frames in one half, from two bytes per sample and channel. A mono group gets twice as many
    // frames into a half as a stereo one.
    int32_t HalfFrames() const { return kOggHalfBytes / (2 * channelsOut); }

    // Decodes one piece of a member and adds it into the current mix half with the member's gain
    // ramp; the bytes read.
    int32_t MixPiece(SOggChannel& m)
    {
        const int32_t got = FillHalf(*this, m, looping);
        if (got <= 0) {
            m.half ^= 1;
            return 0;
        }
        // Read once per piece. The ramp below runs from the old gain to this one, so a change of
        // volume is spread over the piece and does not click.
        const float target = m.sound != nullptr ? m.sound->gain : 0.0f;
        const int16_t* in = reinterpret_cast<const int16_t*>(m.halves + m.half * kOggHalfBytes);
        int16_t* out = reinterpret_cast<int16_t*>(mix + mixHalf * kOggHalfBytes);
        const int32_t n = got / 2;
        for (int32_t k = 0; k < n; ++k) {
            // From gain 0 to 1 over four samples the factors are 0, 0.25, 0.5 and 0.75. The next
            // piece begins at 1, because previousGain takes the target afterwards.
            const float g = m.previousGain + (target - m.previousGain) * static_cast<float>(k) / static_cast<float>(n);
            // Any product past 2 x full scale saturates below, so it is held there before the
            // conversion (gains come unbounded from the file and scripts); NaN adds nothing.
            const float scaled = static_cast<float>(in[k]) * g;
            const int32_t part = scaled >= 65536.0f    ? 65536
                                 : scaled <= -65536.0f ? -65536
                                 : scaled == scaled    ? static_cast<int32_t>(scaled)
                                                       : 0;
            int32_t sum = out[k] + part;
            // A held product is large enough to reach the limit from the other side too: -32767 +
            // 65536 = 32769, which is cut to 32767.
            sum = sum > 32767 ? 32767 : (sum < -32767 ? -32767 : sum);
            out[k] = static_cast<int16_t>(sum);
        }
        m.previousGain = target;
        m.half ^= 1;
        return got;
    }

    // Closes the decoder if one is open and takes the member out of the mix. MixAll skips it until
    // it is added and opened again.
    void CloseMember(SOggChannel& m)
    {
        if (m.state != 0) {
            ov_clear(&m.decoder);
            m.state = 0;
        }
        m.active = false;
    }

    // Opens a member and mixes its first piece into the current half, so StartPlaying has half 0
    // filled once the members are open. It returns false just when the decoder cannot be opened.
    bool OpenMember(SOggChannel& m)
    {
        if (!OpenDecoder(*this, m))
            return false;
        m.state = 2;
        m.buffersPlayed = 0;
        const ogg_int64_t total = ov_pcm_total(&m.decoder, -1);
        {
            CMutexLock hold(lock); // the debug display reads it
            m.lengthFrames = total > 0 ? total : 0;
        }
        m.previousGain = m.sound != nullptr ? m.sound->gain : 0.0f;
        // A member that starts out silent is not decoded yet. MixAll moves its decoder to the
        // right place when its gain rises.
        if (m.previousGain >= 0.01f && MixPiece(m) == 0)
            CloseMember(m);
        return true;
    }

    void MixAll()
    {
        for (int32_t i = 0; i < inUse; ++i) {
            SOggChannel& m = channels[static_cast<size_t>(i)];
            if (m.state == 0 || !m.active || m.lengthFrames <= 0)
                continue;
            const float gain = m.sound != nullptr ? m.sound->gain : 0.0f;
            // Silent members are not decoded, which saves the work. The gain before is tested as
            // well, so a member that was just turned down still gets its ramp to silence.
            if (m.previousGain < 0.01f && gain < 0.01f)
                continue;
            // Shorter members repeat within the group. At position 100,000 a member of 44,100
            // frames has to be at 100,000 - 2 * 44,100 = 11,800.
            const int64_t p = position % m.lengthFrames;
            // Seeking is costly, so it is done when the decoder is not already there, as after a
            // silent stretch.
            if (ov_pcm_tell(&m.decoder) != p)
                ov_pcm_seek(&m.decoder, p);
            if (MixPiece(m) == 0)
                m.state = 3;
            if (m.state == 3)
                CloseMember(m);
        }
    }

    // MixPiece adds to what is in the half, so old samples must be removed before a new mix.
    void ClearHalf(int32_t h) { std::memset(mix + h * kOggHalfBytes, 0, kOggHalfBytes); }

    void HandOver(ALuint buffer, int32_t h)
    {
        alBufferData(buffer, channelsOut == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, mix + h * kOggHalfBytes,
                     kOggHalfBytes, rateOut);
        // Moves on by a full half even when members gave less, because the whole half is handed to
        // the source, silence included.
        position += HalfFrames();
    }

    // Starts the group from the beginning: opens the members, mixes the two halves, then queues
    // and plays them. Half 0 has to be handed over before half 1 is mixed, since that moves the
    // position on.
    void StartPlaying()
    {
        ClearHalf(0);
        ClearHalf(1);
        position = 0;
        playedFrames.store(0);
        inUse = 0;
        for (int32_t i = 0; i < static_cast<int32_t>(channels.size()); ++i)
            if (channels[static_cast<size_t>(i)].sound != nullptr)
                inUse = i + 1;
        mixHalf = 0;
        bool formatTaken = false;
        for (int32_t i = 0; i < inUse; ++i) {
            SOggChannel& m = channels[static_cast<size_t>(i)];
            if (m.sound == nullptr)
                continue;
            if (!OpenMember(m)) {
                Error("failed to open stream file!");
                failed = true;
                return;
            }
            // The first member with a sound sets the format of the whole mix. The samples of the
            // others are added as they come, without conversion.
            if (!formatTaken) {
                channelsOut = m.channels == 1 ? 1 : 2;
                rateOut = m.rate > 0 ? m.rate : 44100;
                formatTaken = true;
            }
        }
        HandOver(buffers[0], 0);
        mixHalf = 1;
        MixAll();
        HandOver(buffers[1], 1);
        alSourceQueueBuffers(source, 2, buffers);
        alSourcePlay(source);
        alSourcef(source, AL_GAIN, 1.0f);
        // Buffer 0 finishes first, so its half is the first one to be used again.
        mixHalf = 0;
    }

    void Refill(bool underrun)
    {
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i) {
            ALuint name = 0;
            alSourceUnqueueBuffers(source, 1, &name);
            if (alGetError() != AL_NO_ERROR)
                break;
            // A finished buffer held one full half, so the count gives the frames already played,
            // to which the source's own offset is added for the track position.
            playedFrames.fetch_add(HalfFrames());
            ClearHalf(mixHalf);
            // The mix uses the position before HandOver moves it on, so these two calls have to
            // stay in this order.
            MixAll();
            HandOver(name, mixHalf);
            mixHalf ^= 1;
            alSourceQueueBuffers(source, 1, &name);
        }
        // The source ran out of buffers and stopped. It does not go on by itself after new ones
        // are queued, so it is started again and the failure counted for the debug display.
        if (underrun) {
            alSourcePlay(source);
            ++underruns;
            failedRefills.fetch_add(1);
        }
    }

    // One turn of the group: takes the requests under the lock, then carries them out on the
    // source and refills it. False ends the group after a quit request or a failed start.
    bool Pass()
    {
        bool play, stop, pause, resume;
        {
            CMutexLock hold(lock);
            if (quit || failed)
                return false;
            play = requestPlay;
            stop = requestStop;
            pause = requestPause;
            resume = requestResume;
            requestPlay = requestStop = requestPause = requestResume = false;
            for (size_t i = 0; i < channels.size(); ++i) {
                SOggChannel& c = channels[i];
                if (c.command != 0) {
                    // Taking the sound does not open it. Members are opened in StartPlaying, so a
                    // sound added while the group plays is not heard before the next start.
                    c.sound = c.pending;
                    c.command = 0;
                }
            }
        }
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (play) {
            if (state == AL_PLAYING) {
                Error("OggSyncThread already playing, ignoring new play request\n");
                return true;
            }
            StartPlaying();
            if (failed)
                return false;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
        }
        if (stop) {
            alSourceStop(source);
            UnqueueAll(source);
            for (int32_t i = 0; i < inUse; ++i)
                CloseMember(channels[static_cast<size_t>(i)]);
            inUse = 0;
            // Read again, because the tests below must see the state after the stop and not the
            // one before.
            alGetSourcei(source, AL_SOURCE_STATE, &state);
        }
        // A stopped source with members in use has run dry and needs a restart. After a stop
        // request inUse is 0, so the source stays silent.
        if (state == AL_PLAYING || (inUse > 0 && state == AL_STOPPED))
            Refill(state == AL_STOPPED);
        if (pause && state == AL_PLAYING)
            alSourcePause(source);
        if (resume && state == AL_PAUSED)
            alSourcePlay(source);
        return true;
    }

    // Runs once Pass has asked for the end, on the group's thread or in manual mode. It sets
    // finished after the source and the members are done with, because the tick destroys the group
    // when it sees it.
    void Leave()
    {
        alSourceStop(source);
        UnqueueAll(source);
        for (SOggChannel& m : channels)
            CloseMember(m);
        finished.store(true, std::memory_order_release);
        running.store(false, std::memory_order_release);
    }

    static int Body(CThread* thread)
    {
        auto* self = static_cast<OggSyncGroup*>(thread->GetUserData());
        RunPaced(self);
        self->Leave();
        return 0;
    }

    // Makes the group's own source, its buffers and its members' memory, then starts the thread.
    // On failure the caller has to call Shutdown, which releases what was made here.
    bool Start(int32_t groupIndex, int32_t capacity)
    {
        index = groupIndex;
        mix = static_cast<uint8_t*>(MM_ALLOC(2 * kOggHalfBytes, true));
        alGenSources(1, &source);
        // Silent until StartPlaying raises the gain.
        alSourcef(source, AL_GAIN, 0.0f);
        // The mix is played as it is, so distance and panning are turned off for this source.
        alSourcei(source, AL_DISTANCE_MODEL, AL_NONE);
        alSourcei(source, AL_SOURCE_NO_PANNING, 1);
        alGenBuffers(2, buffers);
        channels.assign(static_cast<size_t>(capacity > 0 ? capacity : 1), SOggChannel{});
        for (SOggChannel& m : channels)
            MakeChannelMemory(m);
        snapshot.assign(channels.size(), 0);
        alGetError();
        running.store(true, std::memory_order_release);
        if (!s_manualPasses && !thread.Start(Body, this, "Ogg Sync Thread", ThreadPriority_BelowNormal)) {
            g_DebugConsole->Output("Error %d creating ogg thread\n", thread.GetLastError());
            running.store(false, std::memory_order_release);
            return false;
        }
        return true;
    }

    // A manual pass, leaving as the thread would.
    void ManualPass()
    {
        if (running.load(std::memory_order_acquire) && !Pass())
            Leave();
    }

    // The member's channel, or -1 when the group is full (no channel was given).
    int32_t Add(CSound* sound, uint32_t mask)
    {
        CMutexLock hold(lock);
        const int32_t member = added;
        if (member >= static_cast<int32_t>(channels.size())) {
            g_DebugConsole->Output("Too many sounds added to sync group, not adding this one.\n");
            return -1;
        }
        ++added;
        SOggChannel& m = channels[static_cast<size_t>(member)];
        // The command makes the next pass take the sound over; the group itself starts on
        // requestPlay.
        m.command = kOggPlay | (looping ? kOggLoop : 0);
        m.pending = sound;
        m.mask = mask;
        m.active = true;
        m.buffersPlayed = 0;
        return member;
    }

    // Ends the thread first and then releases what it used, in the order source, buffers, members,
    // mix memory. It is also the clean-up after a Start that failed.
    void Shutdown()
    {
        if (running.load(std::memory_order_acquire)) {
            {
                CMutexLock hold(lock);
                quit = true;
            }
            if (s_manualPasses)
                Leave();
            else
                thread.WaitForExit();
        }
        // The last chance to show errors the thread left, since the group is deleted afterwards.
        PrintErrors();
        if (source != 0) {
            alSourceStop(source);
            UnqueueAll(source);
            // Buffers still attached to a source cannot be deleted, so they are detached before
            // alDeleteBuffers.
            alSourcei(source, AL_BUFFER, 0);
            alDeleteSources(1, &source);
        }
        alDeleteBuffers(2, buffers);
        alGetError();
        for (SOggChannel& m : channels) {
            CloseMember(m);
            MM_FREE(m.halves);
            m.halves = nullptr;
        }
        channels.clear();
        MM_FREE(mix);
        mix = nullptr;
        source = 0;
    }
};

// ---- The facade's state ------------------------------------------------------------------------------

int32_t s_threadCount = 4;
// Kept a multiple of s_threadCount by OggAudio_Init, so the workers get equal shares.
int32_t s_channelCount = 128;
std::vector<OggThreadGroup*> s_threads;
std::vector<OggSyncGroup*> s_syncGroups;

// Null for an unknown number as well as for a destroyed group, so callers need one test.
OggSyncGroup* SyncGroup(int32_t group)
{
    return group >= 0 && group < static_cast<int32_t>(s_syncGroups.size()) ? s_syncGroups[static_cast<size_t>(group)]
                                                                           : nullptr;
}

// The worker of a voice's source index, started when it is not running; null when it cannot be.
OggThreadGroup* WorkerFor(int32_t sourceIndex)
{
    if (sourceIndex < 0 || s_threads.empty())
        return nullptr;
    OggThreadGroup* t = s_threads[static_cast<size_t>(sourceIndex % s_threadCount)];
    if (!t->running.load(std::memory_order_acquire)) {
        const int32_t perThread = s_channelCount / s_threadCount;
        // Clears away what an earlier run left behind before the channels are made anew.
        t->Shutdown();
        if (!t->Start(sourceIndex % s_threadCount, s_threadCount, perThread, s_channelCount))
            return nullptr;
    }
    return t;
}

SOggChannel* ChannelOf(OggThreadGroup* t, int32_t sourceIndex)
{
    // With 4 workers, source index 9 is served by worker 9 % 4 = 1 as its channel 9 / 4 = 2.
    const size_t j = static_cast<size_t>(sourceIndex / s_threadCount);
    return t != nullptr && j < t->channels.size() ? &t->channels[j] : nullptr;
}

} // namespace

// Finds the file of a streamed sound and keeps the path in the record. Sounds in memory need none
// and count as resolved. After a failure the path stays null, which OggAudio_PlaySound reports.
bool OggAudio_ResolvePath(CSound* sound)
{
    if (sound == nullptr || !sound->streamedFromFile)
        return true;
    if (sound->resolvedPath != nullptr)
        return true;
    char path[1024];
    if (sound->fileName == nullptr || LoadSave_MapToProgramDir(path, sizeof path, sound->fileName) != 0 ||
        path[0] == '\0' || !LoadSave_BundleFileExists(sound->fileName))
        return false;
    sound->resolvedPath = String_Duplicate(path);
    return true;
}

// Makes the workers without starting them; WorkerFor does that on first use. Earlier workers and
// groups are shut down first.
void OggAudio_Init(int32_t threads, int32_t channels)
{
    OggAudio_Shutdown();
    s_threadCount = threads > 0 ? threads : 1;
    // Rounded down to a multiple of the thread count: 130 channels on 4 threads become 128, which
    // is 32 for each worker.
    s_channelCount = channels - channels % s_threadCount;
    for (int32_t i = 0; i < s_threadCount; ++i) {
        s_threads.push_back(new OggThreadGroup());
        s_threads.back()->index = i;
    }
}

// Ends the threads so that sounds can be freed. The workers stay in their table, but sync groups
// are destroyed and their numbers stop being valid.
void OggAudio_StopWorkers()
{
    for (OggThreadGroup* t : s_threads)
        t->Shutdown(); // started again on first use
    for (OggSyncGroup*& g : s_syncGroups) {
        if (g == nullptr)
            continue;
        g->Shutdown();
        delete g;
        g = nullptr;
    }
}

void OggAudio_Shutdown()
{
    for (OggThreadGroup* t : s_threads) {
        t->Shutdown();
        delete t;
    }
    s_threads.clear();
    for (OggSyncGroup*& g : s_syncGroups) {
        if (g == nullptr)
            continue;
        g->Shutdown();
        delete g;
        g = nullptr;
    }
    s_syncGroups.clear();
}

// Posts a play command for a voice's channel when syncGroup is -1, and otherwise adds the sound to
// that group. Nothing is decoded here, so errors in the stream turn up later through the tick.
int32_t OggAudio_PlaySound(int32_t sourceIndex, CSound* sound, bool loop, float offset, uint32_t mask,
                           int32_t syncGroup)
{
    if (sound == nullptr)
        return -1;
    if (sound->streamedFromFile && sound->resolvedPath == nullptr) {
        g_DebugConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n", NameOf(sound));
        return -1;
    }
    if (syncGroup == -1) {
        if (sourceIndex < 0 || s_threads.empty())
            return -1;
        const int32_t channel = sourceIndex / s_threadCount;
        OggThreadGroup* t = WorkerFor(sourceIndex);
        SOggChannel* c = ChannelOf(t, sourceIndex);
        if (c == nullptr)
            return channel;
        {
            CMutexLock hold(t->lock);
            // Assigned and not added, so the new play replaces a stop or seek the worker has not
            // taken yet.
            c->command = kOggPlay | (loop ? kOggLoop : 0) | (offset > 0.0f ? kOggSeek : 0);
            c->seekSeconds = offset > 0.0f ? offset : 0.0f;
            c->pending = sound;
            c->mask = mask;
            // Set together with the command. Otherwise the tick could see the channel as ended
            // before the worker has opened it, and release the voice.
            c->active = true;
            c->buffersPlayed = 0;
        }
        alBufferSetLabel(c->buffers[0], sound->fileName);
        alBufferSetLabel(c->buffers[1], sound->fileName);
        return channel;
    }
    if (OggSyncGroup* g = SyncGroup(syncGroup))
        return g->Add(sound, mask);
    return 0;
}

// Works on the source directly, without the worker, which leaves a paused source and its queue as
// they are.
void OggAudio_PauseVoice(int32_t sourceIndex)
{
    const ALuint source = Audio_SourceName(sourceIndex);
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING)
        alSourcePause(source);
}

void OggAudio_ResumeVoice(int32_t sourceIndex, const CAudioVoice* voice)
{
    const ALuint source = Audio_SourceName(sourceIndex);
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // Tested so that a stopped source is not started here; restarting one that ran dry is the
    // worker's task.
    if (state == AL_PAUSED) {
        alSetPlayMask(voice != nullptr ? voice->listenerMask : 1);
        alSourcePlay(source);
    }
}

void OggAudio_SeekVoice(int32_t sourceIndex, float seconds)
{
    OggThreadGroup* t = WorkerFor(sourceIndex);
    SOggChannel* c = ChannelOf(t, sourceIndex);
    if (c == nullptr)
        return;
    CMutexLock hold(t->lock);
    // Added to the byte, so a play still waiting is kept and starts at this position. After a
    // waiting stop the seek finds a closed channel and does nothing.
    c->command |= kOggSeek;
    c->seekSeconds = seconds;
}

void OggAudio_StopVoice(int32_t sourceIndex)
{
    OggThreadGroup* t = WorkerFor(sourceIndex);
    SOggChannel* c = ChannelOf(t, sourceIndex);
    if (c == nullptr)
        return;
    CMutexLock hold(t->lock);
    // Replaces whatever was waiting, so a play that has not begun yet does not start after all.
    c->command = kOggStop;
}

// Gives the parts a playing position is made of: buffers finished since the start or the last
// seek, and the second it started from. It does not start a worker that is not running.
bool OggAudio_ChannelPosition(int32_t sourceIndex, int32_t* buffersPlayed, float* startSeconds)
{
    if (sourceIndex < 0 || s_threads.empty())
        return false;
    OggThreadGroup* t = s_threads[static_cast<size_t>(sourceIndex % s_threadCount)];
    if (!t->running.load(std::memory_order_acquire))
        return false;
    SOggChannel* c = ChannelOf(t, sourceIndex);
    if (c == nullptr)
        return false;
    CMutexLock hold(t->lock);
    *buffersPlayed = c->buffersPlayed;
    *startSeconds = static_cast<float>(c->seekMs) / 1000.0f;
    return true;
}

// The main thread's share of the work: prints the workers' errors, releases voices whose channels
// have ended, frees destroyed streams that are out of use and removes sync groups whose thread has
// finished.
void OggAudio_Tick()
{
    for (OggThreadGroup* t : s_threads) {
        if (!t->running.load(std::memory_order_acquire))
            continue;
        t->PrintErrors();
        for (SOggChannel& c : t->channels) {
            // The voice indexes of a worker's channels rise, so the rest lie beyond the voices as
            // well.
            if (c.voiceIndex >= Audio_VoiceCount())
                break;
            CAudioVoice* v = Audio_VoiceAt(c.voiceIndex);
            if (v == nullptr || !v->active || !v->streamed)
                continue;
            bool playing;
            {
                CMutexLock hold(t->lock);
                // Copied under the lock, so that the voice is released after the lock has been let
                // go.
                playing = c.active;
            }
            if (!playing)
                Audio_ReleaseVoice(v);
        }
    }
    std::vector<CSound*>& streams = Audio_StreamTable();
    for (size_t i = streams.size(); i-- > 0;) {
        CSound* s = streams[i];
        if (s == nullptr || !s->destroyed)
            continue;
        bool inUse = false;
        for (OggThreadGroup* t : s_threads) {
            if (!t->running.load(std::memory_order_acquire))
                continue;
            CMutexLock hold(t->lock);
            // Both pointers count: pending covers a play the worker has not taken yet, sound the
            // one it is streaming.
            for (const SOggChannel& c : t->channels)
                inUse = inUse || ((c.sound == s || c.pending == s) && c.active);
        }
        for (OggSyncGroup* g : s_syncGroups) {
            if (g == nullptr)
                continue;
            CMutexLock hold(g->lock);
            // For a group, membership is enough to keep a stream alive, because a later start can
            // open it again.
            for (const SOggChannel& c : g->channels)
                inUse = inUse || c.sound == s || c.pending == s;
        }
        if (!inUse) {
            Audio_FreeSoundRecord(s);
            // The empty slot can now be given to a new stream by Audio_CreateStream.
            streams[i] = nullptr;
        }
    }
    for (OggSyncGroup*& g : s_syncGroups) {
        if (g == nullptr)
            continue;
        g->PrintErrors();
        if (g->finished.load(std::memory_order_acquire)) {
            g->Shutdown();
            delete g;
            g = nullptr;
        }
    }
}

// Tells whether a worker or group may still touch the sound. Unlike the tick's test, a channel
// counts here while its decoder is open, even when it is no longer active.
bool OggAudio_SoundInUse(const CSound* sound)
{
    for (OggThreadGroup* t : s_threads) {
        if (!t->running.load(std::memory_order_acquire))
            continue;
        CMutexLock hold(t->lock);
        for (const SOggChannel& c : t->channels)
            if ((c.sound == sound || c.pending == sound) && (c.active || c.state != 0))
                return true;
    }
    for (OggSyncGroup* g : s_syncGroups) {
        if (g == nullptr)
            continue;
        CMutexLock hold(g->lock);
        for (const SOggChannel& c : g->channels)
            if (c.sound == sound || c.pending == sound)
                return true;
    }
    return false;
}

// Opens the sound for a moment on the calling thread to fill in its rate, channels and length. If
// it cannot be opened, the record stays unchanged.
void OggAudio_ProbeSound(CSound* sound)
{
    if (sound == nullptr)
        return;
    if (sound->streamedFromFile && !OggAudio_ResolvePath(sound)) {
        char path[1024] = "";
        if (sound->fileName != nullptr)
            LoadSave_MapToProgramDir(path, sizeof path, sound->fileName);
        g_DebugConsole->Output("can't find file for %s at %s\n", NameOf(sound), path);
        return;
    }
    // A worker without a thread, used just to collect the error text OpenDecoder may write. It is
    // printed right away.
    OggWorker probe;
    SOggChannel c;
    c.sound = sound;
    if (!OpenDecoder(probe, c)) {
        probe.PrintErrors();
        return;
    }
    const ogg_int64_t frames = ov_pcm_total(&c.decoder, -1);
    sound->sampleRate = c.rate;
    sound->channels = c.channels;
    // A stream whose length or rate cannot be told has length 0.
    sound->length = frames > 0 && c.rate > 0 ? static_cast<float>(frames) / static_cast<float>(c.rate) : 0.0f;
    ov_clear(&c.decoder);
}

// Takes the first empty slot, growing the table by eight when it is full, and starts a group
// there. The group enters the table once it runs, so a failure leaves the slot empty.
int32_t OggAudio_CreateSyncGroup(bool looping)
{
    size_t slot = 0;
    while (slot < s_syncGroups.size() && s_syncGroups[slot] != nullptr)
        ++slot;
    if (slot == s_syncGroups.size())
        s_syncGroups.resize(s_syncGroups.size() + 8, nullptr);
    OggSyncGroup* g = new OggSyncGroup();
    g->looping = looping;
    const int32_t perThread = s_channelCount / (s_threadCount > 0 ? s_threadCount : 1);
    if (!g->Start(static_cast<int32_t>(slot), perThread)) {
        g->Shutdown();
        delete g;
        return -1;
    }
    s_syncGroups[slot] = g;
    return static_cast<int32_t>(slot);
}

bool OggAudio_SyncGroupExists(int32_t group) { return SyncGroup(group) != nullptr; }

void OggAudio_DestroySyncGroup(int32_t group)
{
    OggSyncGroup* g = SyncGroup(group);
    if (g == nullptr)
        return;
    g->Shutdown();
    delete g;
    s_syncGroups[static_cast<size_t>(group)] = nullptr;
}

void OggAudio_StartSyncGroup(int32_t group)
{
    OggSyncGroup* g = SyncGroup(group);
    // A group without sounds has nothing to play and is not started.
    if (g == nullptr || g->added == 0)
        return;
    CMutexLock hold(g->lock);
    g->requestPlay = true;
    g->playing.store(true);
}

void OggAudio_StopSyncGroup(int32_t group)
{
    if (OggSyncGroup* g = SyncGroup(group)) {
        CMutexLock hold(g->lock);
        g->requestStop = true;
        g->playing.store(false);
    }
}

void OggAudio_PauseSyncGroup(int32_t group)
{
    if (OggSyncGroup* g = SyncGroup(group)) {
        CMutexLock hold(g->lock);
        g->requestPause = true;
    }
}

void OggAudio_ResumeSyncGroup(int32_t group)
{
    if (OggSyncGroup* g = SyncGroup(group)) {
        CMutexLock hold(g->lock);
        g->requestResume = true;
    }
}

bool OggAudio_SyncGroupIsPlaying(int32_t group)
{
    const OggSyncGroup* g = SyncGroup(group);
    return g != nullptr && g->playing.load();
}

// Seconds played since the group started, or -1 for no such group: the frames of finished buffers
// plus the source's offset within its queue.
float OggAudio_SyncGroupTrackPos(int32_t group)
{
    OggSyncGroup* g = SyncGroup(group);
    if (g == nullptr)
        return -1.0f;
    ALint offset = 0;
    alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
    CSound* first = nullptr;
    {
        CMutexLock hold(g->lock);
        // Before the first pass the sound is still pending, and its rate is already wanted here.
        if (!g->channels.empty())
            first = g->channels[0].sound != nullptr ? g->channels[0].sound : g->channels[0].pending;
    }
    int32_t rate = 44100;
    if (first != nullptr) {
        if (first->sampleRate == 0)
            OggAudio_ProbeSound(first);
        if (first->sampleRate > 0)
            rate = first->sampleRate;
    }
    // With 44,100 finished frames and an offset of 22,050 at 44,100 Hz the position is 1.5
    // seconds. The division is done in double, so long playing times keep their precision.
    return static_cast<float>(static_cast<double>(offset + g->playedFrames.load()) / rate);
}

uint32_t OggAudio_SyncGroupSource(int32_t group)
{
    const OggSyncGroup* g = SyncGroup(group);
    return g != nullptr ? g->source : 0;
}

void OggAudio_SetManualPasses(bool manual) { s_manualPasses = manual; }

namespace {
int32_t s_debugGroup = -1;
}

void OggAudio_SetDebugGroup(int32_t group)
{
    // The value -1 means no group, and it also switches the overlay off.
    s_debugGroup = group;
    g_DebugOverlayOptions = group == -1 ? 0u : kDebugOverlaySyncGroup;
}

int32_t OggAudio_GetDebugGroup() { return s_debugGroup; }

void OggAudio_DrawSyncDebug()
{
    if (s_debugGroup == -1)
        return;
    auto text = [](float x, float y, const char* t, uint32_t colour) { Audio_DebugText(x, y, t, colour); };
    const float lineHeight = static_cast<float>(DebugOverlay_LineHeight());
    char line[512];
    OggSyncGroup* g = SyncGroup(s_debugGroup);
    // Below the overlay's lines so far (the outline reaches a pixel above the text).
    float y = DebugOverlay_FreeTop() + 1.0f;
    if (g == nullptr) {
        std::snprintf(line, sizeof line, "Audio Sync Count %d", static_cast<int>(s_syncGroups.size()));
        text(10.0f, y, line, 0xFFFFFF);
    } else {
        std::snprintf(line, sizeof line, "Audio Sync Count %d Debug %d, %d channels, %d fails",
                      static_cast<int>(s_syncGroups.size()), s_debugGroup, g->added, g->failedRefills.load());
        text(10.0f, y, line, 0xFFFFFF);
        y += lineHeight;
        ALint state = 0, queued = 0, offset = 0;
        alGetSourcei(g->source, AL_SOURCE_STATE, &state);
        alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
        CSound* first = nullptr;
        // Filled under the lock, so that probing and drawing below can run without holding up the
        // group's thread.
        std::vector<std::pair<CSound*, int64_t>> members;
        {
            CMutexLock hold(g->lock);
            for (const SOggChannel& m : g->channels) {
                CSound* sound = m.sound != nullptr ? m.sound : m.pending;
                members.emplace_back(sound, m.state != 0 ? m.lengthFrames : 0);
            }
            // The group has room for more members than were added, and the empty ones are not
            // listed.
            members.resize(static_cast<size_t>(std::min<int32_t>(g->added, static_cast<int32_t>(members.size()))));
        }
        if (!members.empty())
            first = members[0].first;
        const int32_t firstChannels = first != nullptr && first->channels > 0 ? first->channels : 1;
        float x = 10.0f;
        for (ALint i = 0; i < queued; ++i) {
            Audio_DebugBox(x, y, 99.0f, lineHeight - 2.0f, 0x804000);
            if (i == 0) {
                // A queued buffer is drawn 100 pixels wide for 16,384 bytes. In stereo an offset
                // of 2,048 frames is 8,192 bytes, which puts the marker at 50 pixels.
                const float at = x + static_cast<float>(offset) * 100.0f * 2.0f * firstChannels / 16384.0f;
                Audio_DebugBox(at, y, 1.0f, lineHeight - 2.0f, 0x0000FF);
            }
            x += 100.0f;
        }
        std::snprintf(line, sizeof line, "%d buffers queued", static_cast<int>(queued));
        text(x + 4.0f, y, line, 0xFFFFFF);
        const bool sounding = state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED;
        const int64_t played = g->playedFrames.load();
        for (size_t i = 0; i < members.size(); ++i) {
            y += lineHeight;
            CSound* sound = members[i].first;
            int32_t rate = 44100;
            if (sound != nullptr) {
                // A rate of 0 means the sound has not been probed yet; a default of 44,100 stands
                // in when the probe finds none.
                if (sound->sampleRate == 0)
                    OggAudio_ProbeSound(sound);
                if (sound->sampleRate > 0)
                    rate = sound->sampleRate;
            }
            const int64_t syncLength = members[i].second;
            std::snprintf(line, sizeof line, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)",
                          static_cast<int>(i), NameOf(sound), static_cast<long long>(sounding ? syncLength : 0),
                          sound != nullptr ? sound->channels : 0, rate, static_cast<long long>(syncLength),
                          static_cast<long long>(syncLength > 0 ? played % syncLength : 0));
            const bool audible = sound != nullptr && sound->gain > 0.01f;
            // Playing members are green, bright when audible and dark when not. Other states give
            // all lines one colour.
            const uint32_t colour = state == AL_PLAYING ? (audible ? 0x00FF00 : 0x008000)
                                                        : (state == AL_PAUSED ? 0x00FFFF : 0x808080);
            text(10.0f, y, line, colour);
        }
    }
    DebugOverlay_ClaimRows(y + lineHeight);
}

// Gives running workers and groups one pass on the calling thread. With s_manualPasses set this
// takes the place of the threads, so nothing is refilled between calls.
void OggAudio_RunPasses()
{
    for (OggThreadGroup* t : s_threads)
        if (t->running.load(std::memory_order_acquire))
            t->Pass();
    for (OggSyncGroup* g : s_syncGroups)
        if (g != nullptr)
            g->ManualPass();
}

// ---- Streams and sync groups on the script side ---------------------------------------------------------

int32_t Audio_CreateStream(const char* fileName)
{
    if (fileName == nullptr)
        fileName = "";
    char path[2048] = "";
    // The save area is searched first, so a file there is used in place of one with the same name
    // that came with the game.
    if (LoadSave_ExistsInSaveArea(fileName)) {
        LoadSave_MapToSaveArea(path, sizeof path, fileName);
    } else if (LoadSave_BundleFileExists(fileName)) {
        LoadSave_MapToProgramDir(path, sizeof path, fileName);
    }
    if (path[0] == '\0') {
        g_DebugConsole->Output("audio_create_stream : could not file file '%s'\n", fileName);
        return -1;
    }
    std::vector<CSound*>& table = Audio_StreamTable();
    size_t slot = 0;
    while (slot < table.size() && table[slot] != nullptr)
        ++slot;
    if (slot == table.size()) {
        // The number range for streams ends where voice ids begin, so a table this long cannot
        // grow further.
        if (slot >= static_cast<size_t>(kVoiceIdBase - kSoundStreamBase))
            return -1;
        table.push_back(nullptr);
    }
    CSound* stream = new CSound();
    stream->fileName = String_Duplicate(path);
    // With the path already set, OggAudio_ResolvePath has nothing to look up, so a file in the
    // save area works as well.
    stream->resolvedPath = String_Duplicate(path);
    stream->streamedFromFile = true;
    stream->compressed = true;
    stream->audioBuffer = 0;
    table[slot] = stream;
    const int32_t number = kSoundStreamBase + static_cast<int32_t>(slot);
    g_DebugConsole->Output("create stream %d\n", number);
    return number;
}

// Stops the voices playing the stream and marks it as destroyed. The record is freed by
// OggAudio_Tick, because a worker may still be reading from it.
int32_t Audio_DestroyStream(int32_t number)
{
    if (number < kSoundStreamBase || number >= kVoiceIdBase) {
        g_DebugConsole->Output("audio_destroy_stream : Invalid stream id: %d\n", number);
        return -1;
    }
    std::vector<CSound*>& table = Audio_StreamTable();
    const size_t slot = static_cast<size_t>(number - kSoundStreamBase);
    if (slot >= table.size() || table[slot] == nullptr)
        return -1;
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        if (v->soundId == number && v->active)
            Audio_StopVoice(v, true);
    }
    // From here on Audio_LookupSound no longer finds the stream, so no new voice can start it by
    // its number.
    table[slot]->destroyed = true;
    return 1;
}

int32_t Audio_CreateSyncGroup(bool looping)
{
    const int32_t group = OggAudio_CreateSyncGroup(looping);
    Audio_CheckError("Audio_CreateSyncGroup");
    return group;
}

// Adds a sound to a group after checking that it exists, is Ogg data and belongs to a loaded audio
// group. Returns its member number, or -1 when it is turned away.
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId)
{
    if (Audio_Off())
        return -1;
    CSound* sound = Audio_LookupSound(soundId);
    if (sound == nullptr) {
        g_DebugConsole->Output("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    // The group mixes what the Ogg decoder gives, and an uncompressed sound has nothing for it to
    // decode.
    if (!sound->streamedFromFile && !sound->compressed) {
        g_DebugConsole->Output("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!Audio_IsGroupLoaded(sound->group)) {
        g_DebugConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetSoundName(soundId), sound->group);
        return -1;
    }
    // The result is not needed here: a missing path makes OggAudio_PlaySound print its message and
    // return -1.
    OggAudio_ResolvePath(sound);
    return OggAudio_PlaySound(-1, sound, false, 0.0f, 1, group);
}
