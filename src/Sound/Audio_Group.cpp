// Audio groups: sound assets are divided into groups. Group 0's audio lives in the data file and
// is prepared at start-up; every other group's audio lives in "audiogroup<n>.dat" beside it and
// is loaded on demand, prepared on a thread of its own ("Audio group load thread"), announced
// by asynchronous event 72 and can be unloaded again.
//
// The group's file stays in memory while it is loaded (uncompressed sounds play from it in
// place); it is freed only once no voice and no sync group uses a sound of the group any more.

#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Support/Posix/LoadSave.h"
#include "Option/Option_Chunk.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Code/Async_Queue.h"
#include "Runner/Runner_Form.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_OggStream.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"

namespace {

void FreeGroups();

// The states form a cycle. AudioGroup_StartLoad moves a group from not loaded to loading,
// AudioGroup_Tick to loaded once the thread has ended, AudioGroup_Unload to unloading, and the
// tick back to not loaded when nothing uses the audio. The loading thread never writes the state;
// its exit is the signal.
enum AudioGroupState : int32_t
{
    Group_NotLoaded = 0,
    Group_Loading = 1,
    Group_Loaded = 2,
    Group_Unloading = 3,
};

// Owns its name, file data and thread object. The sounds are borrowed from the sound table and
// must be dropped through AudioGroup_ForgetSounds before those records go away.
struct CAudioGroup
{
    int32_t state = Group_NotLoaded;
    int32_t index = 0;
    // Set by AudioGroup_BuildSoundLists; the divisor of the progress figure. A group with 0 sounds
    // can't be loaded.
    int32_t soundCount = 0;
    int32_t listedCount = 0;
    // The worker's own counter, set back to 0 before it starts. Other threads read progress, which
    // is derived from it.
    int32_t preparedCount = 0;
    int32_t progress = 0; // under the lock
    uint8_t* fileData = nullptr;
    size_t fileSize = 0;
    char* name = nullptr;
    // Made at the first load and kept for later ones; FreeGroups deletes it.
    CThread* thread = nullptr;
    std::vector<CSound*> sounds;
    CMutex lock{"AudioGroup"};
};

std::vector<CAudioGroup*> s_groups;

const char* StateName(int32_t state)
{
    switch (state) {
    case Group_Loading: return "Loading...";
    case Group_Loaded: return "Loaded";
    case Group_Unloading: return "Unloading...";
    default: return "Unloaded";
    }
}

void SetState(CAudioGroup* g, int32_t state)
{
    g->state = state;
    g_DebugConsole->Output("Audio group %d -> %s\n", g->index, StateName(state));
}

// Gives null both for a number out of range and for an empty entry of the table, so callers need a
// single check.
CAudioGroup* Group(int32_t group)
{
    return group >= 0 && group < static_cast<int32_t>(s_groups.size()) ? s_groups[static_cast<size_t>(group)] : nullptr;
}

void FreeGroups()
{
    for (CAudioGroup* g : s_groups) {
        if (g == nullptr)
            continue;
        // The worker walks the group's sounds and takes its lock, so it must have ended before any
        // of the group is freed.
        if (g->thread != nullptr) {
            g->thread->WaitForExit();
            delete g->thread;
        }
        MM_FREE(g->name);
        MM_FREE(g->fileData);
        delete g;
    }
    s_groups.clear();
}

// Runs on the group's thread, or directly inside AudioGroup_StartLoad when no thread could be
// started. It finds the group through the thread's user data in both cases.
int PrepareGroupSounds(CThread* thread)
{
    CAudioGroup* g = static_cast<CAudioGroup*>(thread->GetUserData());
    for (CSound* s : g->sounds) {
        Audio_PrepareSound(s, g->index);
        ++g->preparedCount;
        // Taken after the sound is prepared, so a caller asking for the progress waits for one
        // store and not for a whole sound.
        CMutexLock hold(g->lock);
        // A percentage in whole numbers: with three sounds it reads 33, 66 and then 100.
        g->progress = g->soundCount > 0 ? g->preparedCount * 100 / g->soundCount : 100;
    }
    return 0;
}

// A voice or sync group still reads a sound of the group; voices that ended are let go.
bool GroupInUse(const CAudioGroup* g)
{
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        if (!v->active)
            continue;
        const CSound* s = Audio_LookupSound(v->soundId);
        // Matches the same id range that AudioGroup_BuildSoundLists goes through, so other ids
        // never hold a group back.
        if (s == nullptr || v->soundId < 0 || v->soundId >= Audio_SoundCount() || s->group != g->index)
            continue;
        // A voice in its soft stop or a streamed one counts as a user without asking whether it is
        // playing.
        if (v->softStopCountdown != 0 || v->streamed || Audio_IsVoicePlaying(v))
            return true;
        Audio_ReleaseVoice(v); // ended: its source lets go of the buffer
    }
    for (const CSound* s : g->sounds)
        if (OggAudio_SoundInUse(s))
            return true;
    return false;
}

// Releases the sounds' mixer buffers and data; false (nothing freed) while the mixer still
// holds one of the buffers.
bool ReleaseGroupAudio(CAudioGroup* g)
{
    for (CSound* s : g->sounds) {
        // Values of 0 and below mean that the sound has no mixer buffer.
        if (s->audioBuffer > 0 && alIsBuffer(static_cast<ALuint>(s->audioBuffer))) {
            const ALuint name = static_cast<ALuint>(s->audioBuffer);
            alDeleteBuffers(1, &name);
            // Deleting a buffer that a source still holds raises an error. It is expected here, so
            // it is cleared before a later check reports it; alIsBuffer then tells whether the
            // deletion worked.
            alGetError();
            // The file data stays and the group remains in its unloading state, so the next tick
            // tries again. Sounds handled before this one already have -1 as their buffer and skip
            // the deletion then.
            if (alIsBuffer(name))
                return false;
        }
        s->audioBuffer = -1;
        s->data = nullptr;
        s->compressedData = nullptr;
        s->compressedSize = 0;
        s->length = -1.0f;
    }
    // Freed last, once no sound of the group points into it any more.
    MM_FREE(g->fileData);
    g->fileData = nullptr;
    g->fileSize = 0;
    return true;
}

// Without the map services the load is complete all the same; just the event is left out.
void PostLoaded(int32_t group)
{
    const AsyncMapServices* services = Async_GetMapServices();
    if (services == nullptr || services->create == nullptr || services->addReal == nullptr ||
        services->addText == nullptr)
        return;
    const int32_t map = services->create();
    if (map < 0)
        return;
    services->addText(map, "type", "audiogroup_load");
    services->addReal(map, "group_id", group);
    AsyncPostEvent(map, 72);
}

} // namespace

// Reads the group table of the data file. The old table goes first, and the new one is built aside
// and put in place only when every entry was read, so after a damaged chunk the table is empty and
// not half filled. With the audio engine off the chunk is accepted and no groups are made.
bool AudioGroup_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    g_VerboseConsole->Output("AudioGroup_Load()\n");
    FreeGroups();
    if (!g_GameOptions.audioEngineOn)
        return true;
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("AGRP", body, length, &count, &table))
        return false;
    std::vector<CAudioGroup*> groups(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        // The 64-bit factor keeps the offset from wrapping for a large index.
        const uint32_t at = DataFile_U32(table + 4ull * i);
        const char* name = nullptr;
        // An offset of 0 marks an unused entry. It stays null in the table so that later groups
        // keep their numbers.
        if (at == 0)
            continue;
        // The first test keeps the subtraction from wrapping. With an image of 100 bytes, offset
        // 98 passes it but leaves 2 bytes, too few for the name's offset, and is refused by the
        // second.
        if (at >= imageSize || imageSize - at < 4 ||
            !DataFile_ReadString(image, imageSize, DataFile_U32(image + at), &name, "audio group name")) {
            g_DebugConsole->Output("Data file is damaged: audio group %u at offset %u lies outside the file\n", i, at);
            for (CAudioGroup* g : groups)
                delete g;
            return false;
        }
        CAudioGroup* g = new CAudioGroup();
        g->index = static_cast<int32_t>(i);
        g->name = name != nullptr ? String_Duplicate(name) : nullptr;
        groups[i] = g;
    }
    s_groups = std::move(groups);
    return true;
}

bool AudioGroup_AnyExists() { return !s_groups.empty(); }
int32_t AudioGroup_Count() { return static_cast<int32_t>(s_groups.size()); }

bool AudioGroup_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("AGRP", {AudioGroup_Load, FreeGroups, FreeGroups});
}

// Needs both the group table and the sound table. The first pass counts each group's sounds and
// the second lists them; a sound whose group number has no record is left out of both.
void AudioGroup_BuildSoundLists()
{
    if (s_groups.empty())
        return;
    for (CAudioGroup* g : s_groups) {
        if (g != nullptr) {
            g->soundCount = 0;
            g->listedCount = 0;
            g->sounds.clear();
        }
    }
    for (int32_t i = 0; i < Audio_SoundCount(); ++i) {
        const CSound* s = Audio_LookupSound(i);
        if (CAudioGroup* g = s != nullptr ? Group(s->group) : nullptr)
            ++g->soundCount;
    }
    for (int32_t i = 0; i < Audio_SoundCount(); ++i) {
        CSound* s = Audio_LookupSound(i);
        CAudioGroup* g = s != nullptr ? Group(s->group) : nullptr;
        if (g != nullptr && g->listedCount < g->soundCount) {
            g->sounds.push_back(s);
            ++g->listedCount;
        }
    }
}

bool AudioGroup_IsLoaded(int32_t group)
{
    // Group 0 counts as loaded even when the table is empty.
    if (group == 0)
        return true;
    const CAudioGroup* g = Group(group);
    return g != nullptr && g->state == Group_Loaded;
}

// Reads and checks the file on the calling thread, then leaves the slow preparation to the worker.
// True means that the load has begun: the group counts as loaded only after a later
// AudioGroup_Tick. On a failure the data is freed and the state is unchanged, so the load can be
// tried again.
bool AudioGroup_StartLoad(int32_t group)
{
    CAudioGroup* g = Group(group);
    if (group == 0 || g == nullptr || g->soundCount == 0 || g->state != Group_NotLoaded)
        return false;
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, "audiogroup%d.dat", group);
    size_t size = 0;
    uint8_t* data = LoadSave_LoadFromProgramDir(fileName, &size);
    if (data == nullptr) {
        g_DebugConsole->Output("Failed to load %s\n", fileName);
        return false;
    }
    // The whole AUDO chunk must lie inside the file; its entries are checked as they are read.
    const uint32_t chunkLength = size >= 16 ? DataFile_U32(data + 12) : 0;
    // The size is tested first, so the tag is compared and 16 subtracted only when the 16 header
    // bytes exist. A file of 116 bytes may declare a chunk of at most 100.
    if (size < 16 || chunkLength == 0 || std::memcmp(data + 8, "AUDO", 4) != 0 || chunkLength > size - 16) {
        g_DebugConsole->Output("Format error loading %s\n", fileName);
        MM_FREE(data);
        return false;
    }
    if (!Audio_WAVs(data + 16, chunkLength, data, static_cast<uint32_t>(size), group)) {
        g_DebugConsole->Output("Format error loading %s\n", fileName);
        MM_FREE(data);
        return false;
    }
    // From here on the group owns the data; ReleaseGroupAudio, FreeGroups or
    // AudioGroup_ForgetSounds frees it.
    g->fileData = data;
    g->fileSize = size;
    if (g->state != Group_Loading)
        SetState(g, Group_Loading);
    g->preparedCount = 0;
    {
        CMutexLock hold(g->lock);
        g->progress = 0;
    }
    if (g->thread == nullptr)
        g->thread = new CThread();
    // The thread object is reused, so an earlier run must be over before it starts again.
    g->thread->WaitForExit();
    if (!g->thread->Start(PrepareGroupSounds, g, "Audio group load thread", ThreadPriority_Normal)) {
        // No thread: the sounds are prepared here and the next tick announces the load.
        PrepareGroupSounds(g->thread);
    }
    return true;
}

// Only begins the unloading: it stops the group's voices, and AudioGroup_Tick frees the audio once
// GroupInUse finds no user. Until then AudioGroup_StartLoad refuses the group, because it accepts
// only the not loaded state.
bool AudioGroup_Unload(int32_t group)
{
    CAudioGroup* g = Group(group);
    if (group == 0 || g == nullptr || g->state != Group_Loaded)
        return false;
    SetState(g, Group_Unloading);
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        const CSound* s = v->active && v->soundId >= 0 && v->soundId < Audio_SoundCount()
                              ? Audio_LookupSound(v->soundId)
                              : nullptr;
        if (s != nullptr && s->group == group)
            Audio_StopVoice(v, false);
    }
    return true;
}

float AudioGroup_GetProgress(int32_t group)
{
    if (group == 0)
        return 100.0f;
    CAudioGroup* g = Group(group);
    if (g == nullptr)
        return 0.0f;
    if (g->state == Group_Loaded)
        return 100.0f;
    if (g->state == Group_Loading) {
        if (g->thread == nullptr)
            return 0.0f;
        CMutexLock hold(g->lock);
        // May already read 100 while AudioGroup_IsLoaded still says false, since the state changes
        // at the next tick.
        return static_cast<float>(g->progress);
    }
    return 0.0f;
}

const char* AudioGroup_GetName(int32_t group)
{
    const CAudioGroup* g = Group(group);
    return g != nullptr && g->name != nullptr ? g->name : "<undefined>";
}

// Leaves the group's state and data alone and works for group 0 too, unlike AudioGroup_Unload.
void AudioGroup_StopAll(int32_t group)
{
    if (Audio_Off())
        return;
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        if (!v->active || v->soundId < 0 || v->soundId >= Audio_SoundCount())
            continue;
        const CSound* s = Audio_LookupSound(v->soundId);
        if (s != nullptr && s->group == group)
            Audio_StopVoice(v, false);
    }
}

// Goes through the sound table and not the group's list, so it also reaches sounds of a group that
// isn't loaded.
void AudioGroup_SetGain(int32_t group, float gain, int32_t milliseconds)
{
    for (int32_t i = 0; i < Audio_SoundCount(); ++i) {
        const CSound* s = Audio_LookupSound(i);
        if (s != nullptr && s->group == group)
            Audio_SetSoundGain(i, gain, milliseconds);
    }
}

void AudioGroup_Tick()
{
    // Group 0 is skipped because it is neither loaded nor unloaded through these states.
    for (size_t i = 1; i < s_groups.size(); ++i) {
        CAudioGroup* g = s_groups[i];
        if (g == nullptr)
            continue;
        if (g->state == Group_Unloading) {
            // The order matters: buffers and file data may go only when no voice or sync group
            // reads them. If either step says no, the group stays as it is until the next tick.
            if (!GroupInUse(g) && ReleaseGroupAudio(g))
                SetState(g, Group_NotLoaded);
        } else if (g->state == Group_Loading && g->thread != nullptr && !g->thread->IsRunning()) {
            // The state changes before the event is posted, so whoever handles the event finds the
            // group loaded.
            SetState(g, Group_Loaded);
            g->thread->WaitForExit();
            PostLoaded(g->index);
        }
    }
}

void AudioGroup_Shutdown() { FreeGroups(); }

// Drops the links to the sound records but keeps the groups and their names. The worker must end
// first, as it walks the list that is cleared here.
void AudioGroup_ForgetSounds()
{
    for (CAudioGroup* g : s_groups) {
        if (g == nullptr)
            continue;
        if (g->thread != nullptr)
            g->thread->WaitForExit();
        g->sounds.clear();
        g->soundCount = g->listedCount = 0;
        MM_FREE(g->fileData);
        g->fileData = nullptr;
        g->fileSize = 0;
        g->state = Group_NotLoaded;
    }
}
