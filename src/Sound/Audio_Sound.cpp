// The sound table: sound assets from the SOND chunk with their data from AUDO, the lookup from a
// sound number to its record, preparation of stored audio into mixer buffers, and the small
// queries on a sound (existence, name, kind, length).

#include <cstring>
#include <vector>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_OggStream.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"

namespace {

constexpr uint32_t kSondEntrySize = 36;

// The index is the sound number scripts use for an asset. Empty slots are kept so that later
// sounds keep their numbers.
std::vector<CSound*> s_sounds;   // SOND order; null for an empty slot
std::vector<char*> s_soundNames; // parallel to s_sounds
// These three tables are filled through the accessors below. Audio_LookupSound reaches them by
// subtracting the base of their number range.
std::vector<CSound*> s_bufferSounds;
std::vector<CSound*> s_queues;
std::vector<CSound*> s_streams;

// True for sounds whose length must come from the Ogg decoder, because they have no mixer buffer
// to ask.
bool PlaysThroughStreamer(const CSound* s) { return s->streamedFromFile || s->compressed; }

// Turns the stored kind into three flags. A streamed file is also marked compressed, while
// decodeAtLoad stands alone, and code that tests the flags relies on these combinations.
void SetFlagsFromKind(CSound* s, int32_t kind)
{
    s->streamedFromFile = s->compressed = s->decodeAtLoad = false;
    // Kinds below 100 tell just two cases apart: 0 or less is uncompressed, and 1 to 99 is
    // streamed from a file.
    if (kind < 100) {
        s->streamedFromFile = s->compressed = kind > 0;
        return;
    }
    switch (kind) {
    case SoundKind_StreamedFile: s->streamedFromFile = s->compressed = true; break;
    case SoundKind_CompressedStreamed: s->compressed = true; break;
    case SoundKind_DecodeAtLoad: s->decodeAtLoad = true; break;
    default: break; // 101 and anything from 104: uncompressed
    }
}

void FreeSound(CSound* s) { Audio_FreeSoundRecord(s); }

} // namespace

// The tables are handed out by reference, so callers add, clear and reuse slots in place.
std::vector<CSound*>& Audio_BufferSoundTable() { return s_bufferSounds; }
std::vector<CSound*>& Audio_QueueTable() { return s_queues; }
std::vector<CSound*>& Audio_StreamTable() { return s_streams; }

// Frees the record with its strings and its mixer buffer. The audio bytes are left alone: for SOND
// sounds they point into the loaded file image, which the record does not own.
void Audio_FreeSoundRecord(CSound* s)
{
    if (s == nullptr)
        return;
    if (s->audioBuffer > 0) {
        const ALuint name = static_cast<ALuint>(s->audioBuffer);
        alDeleteBuffers(1, &name);
        // Takes a possible error from the deletion off the mixer, so that a later Audio_CheckError
        // does not report it under another label.
        alGetError();
    }
    MM_FREE(s->fileName);
    MM_FREE(s->resolvedPath);
    delete s;
}

namespace {

const char* NameOf(const CSound* s) { return s->fileName != nullptr ? s->fileName : "<unnamed>"; }

// The byte length of an AUDO entry's data (the u32 before the bytes).
uint32_t EntryLength(const CSound* s) { return s->data != nullptr ? DataFile_U32(s->data) : 0; }

// Slots outside the table give null, so callers can pass a number minus its base without checking
// the table size first.
CSound* FromTable(const std::vector<CSound*>& table, int64_t slot)
{
    return slot >= 0 && slot < static_cast<int64_t>(table.size()) ? table[static_cast<size_t>(slot)] : nullptr;
}

// The sound a voice id plays, -1 when no active voice has that id.
int32_t VoiceSoundNumber(int32_t voiceId)
{
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        const CAudioVoice* v = Audio_VoiceAt(i);
        if (v != nullptr && v->active && v->voiceId == voiceId)
            return v->soundId;
    }
    return -1;
}

} // namespace

// Voices are stopped first, then the streaming threads, and only then are the records freed, since
// both may still point at a sound. The chunk reader also registers it as its clean-up call.
void Audio_FreeSounds()
{
    Audio_StopAll(true);
    // No streaming worker is left reading a sound (or its data) about to be freed.
    OggAudio_StopWorkers();
    AudioGroup_ForgetSounds();
    for (CSound* s : s_sounds)
        FreeSound(s);
    for (char* name : s_soundNames)
        MM_FREE(name);
    s_sounds.clear();
    s_soundNames.clear();
}

// Reads the sound table into local lists and swaps them in at the end. A damaged file therefore
// leaves the sounds loaded before untouched.
bool Audio_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    g_VerboseConsole->Output("Audio_Load()\n");
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("SOND", body, length, &count, &table))
        return false;
    std::vector<CSound*> sounds(count, nullptr);
    std::vector<char*> names(count, nullptr);
    // Frees what has been built so far. The lists start out full of nulls, so it can run after any
    // entry.
    auto fail = [&]() {
        for (CSound* s : sounds)
            FreeSound(s);
        for (char* n : names)
            MM_FREE(n);
        return false;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = DataFile_U32(table + 4ull * i);
        // An offset of 0 marks an unused number, and its slot stays null.
        if (at == 0)
            continue;
        // Written as a subtraction so that a huge offset cannot wrap round. In an image of 1,000
        // bytes an entry at 964 just fits its 36 bytes, and one at 965 is refused.
        if (at >= imageSize || imageSize - at < kSondEntrySize) {
            g_DebugConsole->Output("Data file is damaged: sound %u at offset %u lies outside the file\n", i, at);
            return fail();
        }
        const uint8_t* e = image + at;
        const char* name = nullptr;
        const char* file = nullptr;
        if (!DataFile_ReadString(image, imageSize, DataFile_U32(e), &name, "sound name") ||
            !DataFile_ReadString(image, imageSize, DataFile_U32(e + 12), &file, "sound file name"))
            return fail();
        CSound* s = new CSound();
        s->fileName = file != nullptr ? String_Duplicate(file) : nullptr;
        float volume;
        std::memcpy(&volume, e + 20, sizeof volume);
        s->gain = volume;
        s->pitch = 1.0f;
        s->audioIndex = DataFile_I32(e + 32);
        s->audioBuffer = 0;
        // A negative length means not yet known; Audio_GetSoundLength works it out on first
        // request.
        s->length = -1.0f;
        s->group = DataFile_I32(e + 28);
        SetFlagsFromKind(s, DataFile_I32(e + 4));
        sounds[i] = s;
        names[i] = name != nullptr ? String_Duplicate(name) : nullptr;
    }
    // The old sounds go just before the new ones move in, after the whole chunk has been accepted.
    Audio_FreeSounds();
    s_sounds = std::move(sounds);
    s_soundNames = std::move(names);
    return true;
}

// Joins sounds of one audio group to their bytes in an AUDO chunk. A first pass checks the entries
// and a second sets the pointers, so a damaged chunk changes no sound.
bool Audio_WAVs(const uint8_t* body, uint32_t length, const uint8_t* base, uint32_t baseSize, int32_t group)
{
    g_VerboseConsole->Output("Audio_WAVs()\n");
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("AUDO", body, length, &count, &table))
        return false;
    // Every entry a sound names must lie whole inside the file, whatever the sound's group: with
    // no audio groups every sound takes its data from the data file's own chunk.
    for (CSound* s : s_sounds) {
        if (s == nullptr)
            continue;
        if (s->audioIndex < 0 || static_cast<uint32_t>(s->audioIndex) >= count)
            continue;
        const uint32_t at = DataFile_U32(table + 4ull * static_cast<uint32_t>(s->audioIndex));
        if (at == 0)
            continue;
        // An entry is a 4-byte length followed by that many bytes. With a file of 1,000 bytes and
        // an entry at 900, 96 bytes are left after the length, so a length of 97 is refused.
        if (at >= baseSize || baseSize - at < 4 || DataFile_U32(base + at) > baseSize - at - 4) {
            g_DebugConsole->Output("Data file is damaged: audio entry %d of sound %s lies outside the file\n",
                                   s->audioIndex, NameOf(s));
            return false;
        }
    }
    for (CSound* s : s_sounds) {
        if (s == nullptr)
            continue;
        // Without audio groups, sounds are moved to group 0, so the call for the data file's own
        // chunk picks them up.
        if (!AudioGroup_AnyExists())
            s->group = 0;
        if (s->group != group)
            continue;
        // Cleared first, so a sound with no valid entry in this chunk ends up without data instead
        // of keeping an old pointer.
        s->data = nullptr;
        if (s->audioIndex < 0 || static_cast<uint32_t>(s->audioIndex) >= count)
            continue;
        const uint32_t at = DataFile_U32(table + 4ull * static_cast<uint32_t>(s->audioIndex));
        // The pointer goes straight into the file's memory, so base has to stay loaded as long as
        // the sounds are used.
        if (at != 0)
            s->data = base + at;
    }
    return true;
}

bool Audio_RegisterChunkReaders()
{
    const bool sond = DataFile_RegisterChunkReader("SOND", {Audio_Load, Audio_FreeSounds, Audio_FreeSounds});
    // The data file's own AUDO chunk is read as group 0. It needs no clean-up call here, because
    // it adds pointers to the sounds and allocates nothing.
    const bool audo = DataFile_RegisterChunkReader(
        "AUDO", {[](const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize) {
                     return Audio_WAVs(body, length, image, imageSize, 0);
                 },
                 nullptr, nullptr});
    const bool agrp = AudioGroup_RegisterChunkReader();
    return sond && audo && agrp;
}

int32_t Audio_SoundCount() { return static_cast<int32_t>(s_sounds.size()); }

bool Audio_IsGroupLoaded(int32_t group) { return AudioGroup_IsLoaded(group); }

void Audio_PrepareAllSounds()
{
    if (Audio_Off())
        return;
    AudioGroup_BuildSoundLists();
    // Prepares group 0. When audio groups exist, Audio_PrepareSound turns away sounds that belong
    // to another one.
    for (CSound* s : s_sounds)
        if (s != nullptr)
            Audio_PrepareSound(s, 0);
}

// Makes a sound playable according to its kind: streamed files wait for their path, compressed
// sounds keep a pointer to their Ogg bytes, and the rest get a mixer buffer. Sounds without data
// or of another group are left as they are.
void Audio_PrepareSound(CSound* sound, int32_t group)
{
    if (Audio_NoAudio() || sound == nullptr || sound->data == nullptr)
        return;
    if (!AudioGroup_AnyExists())
        sound->group = 0;
    if (sound->group != group)
        return;
    const uint32_t size = EntryLength(sound);
    const uint8_t* bytes = sound->data + 4;
    // Has to come before the compressed test, since a streamed file carries that flag as well.
    if (sound->streamedFromFile) {
        MM_FREE(sound->resolvedPath);
        // With the path null, OggAudio_ResolvePath looks the file up again the next time it is
        // asked.
        sound->resolvedPath = nullptr;
        return;
    }
    if (sound->decodeAtLoad) {
        // DecompressOgg is given just the sound, so the location and size of the Ogg bytes are set
        // before the call.
        sound->compressedData = bytes;
        sound->compressedSize = size;
        const uint32_t name = DecompressOgg(sound);
        if (name != 0) {
            sound->audioBuffer = static_cast<int32_t>(name);
            alBufferOwnData(name);
        }
        return;
    }
    if (sound->compressed) {
        // Kept compressed: voices play it through the Ogg streamer.
        sound->compressedData = bytes;
        sound->compressedSize = size;
        return;
    }
    const ALuint name = alCreateBufferFromWavImage(bytes, size);
    if (alGetError() == AL_NO_ERROR && name != 0) {
        sound->audioBuffer = static_cast<int32_t>(name);
    } else {
        g_DebugConsole->Output("Sound %s: its audio data is not a PCM RIFF/WAVE image of 8 or 16 bits, mono or "
                               "stereo; it will not play\n",
                               NameOf(sound));
    }
}

// One number space covers assets, buffer sounds, queues and streams. The ranges are tested from
// low to high, and a number from kVoiceIdBase up is a voice, for which this gives null.
CSound* Audio_LookupSound(int32_t number)
{
    // A number equal to the count gets through here, and FromTable then answers null for it.
    if (number >= 0 && number <= Audio_SoundCount())
        return FromTable(s_sounds, number);
    if (number >= kSoundBufferBase && number < kSoundQueueBase)
        return FromTable(s_bufferSounds, number - kSoundBufferBase);
    if (number >= kSoundQueueBase && number < kSoundStreamBase)
        return FromTable(s_queues, number - kSoundQueueBase);
    if (number >= kSoundStreamBase && number < kVoiceIdBase) {
        CSound* s = FromTable(s_streams, number - kSoundStreamBase);
        // A destroyed stream keeps its record until the tick finds it unused, but from the
        // script's view it is already gone.
        return s != nullptr && !s->destroyed ? s : nullptr;
    }
    return nullptr;
}

bool Audio_SoundExists(int32_t number)
{
    if (Audio_NoAudio())
        return false;
    if (number >= kVoiceIdBase)
        return Audio_IsVoicePlaying(Audio_FindVoice(number));
    if (number >= kSoundQueueBase && number < kVoiceIdBase)
        return true;
    return number >= 0 && number < Audio_SoundCount() && s_sounds[static_cast<size_t>(number)] != nullptr;
}

const char* Audio_GetSoundName(int32_t number)
{
    if (Audio_Off())
        return "<undefined>";
    // A voice id is replaced by the number of the sound it plays. An id no active voice has
    // becomes -1 and ends as undefined.
    if (number >= kVoiceIdBase)
        number = VoiceSoundNumber(number);
    if (number >= 0 && number < Audio_SoundCount() && s_soundNames[static_cast<size_t>(number)] != nullptr)
        return s_soundNames[static_cast<size_t>(number)];
    return "<undefined>";
}

int32_t Audio_FindSoundByName(const char* name)
{
    if (name == nullptr)
        return -1;
    // Searches from the end, so among sounds with the same name the one with the highest number is
    // found.
    for (int32_t i = Audio_SoundCount() - 1; i >= 0; --i)
        if (s_soundNames[static_cast<size_t>(i)] != nullptr &&
            std::strcmp(s_soundNames[static_cast<size_t>(i)], name) == 0)
            return i;
    return -1;
}

// Gives 1 for a sound streamed from a file and 0 for one held in memory, compressed or not; -1
// means no such sound.
int32_t Audio_GetSoundType(int32_t number)
{
    if (Audio_NoAudio())
        return -1;
    const CSound* s = Audio_LookupSound(number);
    if (s == nullptr)
        return -1;
    return s->streamedFromFile ? 1 : 0;
}

// Length in seconds, or -1 when it cannot be told. The result is stored in the record, so the
// decoder or the mixer is asked again just while the stored value is not above zero.
float Audio_GetSoundLength(int32_t number)
{
    if (Audio_Off())
        return -1.0f;
    if (number >= kVoiceIdBase) {
        number = VoiceSoundNumber(number);
        if (number < 0)
            return -1.0f;
    }
    CSound* s = Audio_LookupSound(number);
    if (s == nullptr)
        return -1.0f;
    if (s->length > 0.0f)
        return s->length;
    if (PlaysThroughStreamer(s)) {
        // The probe writes the length into the record. When the sound cannot be opened the old
        // value stays and is returned.
        OggAudio_ProbeSound(s);
        return s->length;
    }
    if (s->audioBuffer > 0) {
        const ALuint name = static_cast<ALuint>(s->audioBuffer);
        ALint size = 0, bits = 0, channels = 0, frequency = 0;
        alGetBufferi(name, AL_SIZE, &size);
        alGetBufferi(name, AL_BITS, &bits);
        alGetBufferi(name, AL_CHANNELS, &channels);
        alGetBufferi(name, AL_FREQUENCY, &frequency);
        if (alGetError() != AL_NO_ERROR)
            return -1.0f;
        // A buffer without data has no channels, width or rate: its length is unknown.
        if (channels <= 0 || bits < 8 || frequency <= 0)
            return s->length;
        // Bytes divided by channels and by bytes per sample give frames. 176,400 bytes of 16-bit
        // stereo are 176,400 / 2 / 2 = 44,100 frames, which is one second at 44,100 Hz.
        const uint32_t samples = static_cast<uint32_t>(size) / static_cast<uint32_t>(channels) /
                                 static_cast<uint32_t>(bits / 8);
        s->length = static_cast<float>(samples) / static_cast<float>(frequency);
        return s->length;
    }
    return s->length;
}

// Reading the error also clears it in OpenAL, so a call reports what went wrong since the last
// check. The code is returned after printing.
int32_t Audio_CheckError(const char* label)
{
    const ALenum code = alGetError();
    if (code != AL_NO_ERROR) {
        if (label != nullptr)
            g_DebugConsole->Output("OpenAL error: %d (%s)\n", code, label);
        else
            g_DebugConsole->Output("OpenAL error: %d\n", code);
    }
    return code;
}

// Moves running gain fades on to the time given. It writes the sound's own gain, which sync groups
// read as the target of their ramp.
void Audio_TickSoundFades(uint64_t now)
{
    for (std::vector<CSound*>* table : {&s_sounds, &s_bufferSounds, &s_queues})
        for (CSound* s : *table)
            if (s != nullptr)
                Audio_AdvanceFade(&s->gain, s->fadeStartGain, s->fadeTargetGain, s->fadeStartTime, &s->fadeEndTime,
                                  now);
}
