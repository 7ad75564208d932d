// Sprites that play through a sequence of their own: the sequence block of the sprite's entry is
// read (before the sequences chunk, or at the game's preparation without one; else on first use)
// into a sequence kept with the sprite's block; its sprite-frames track maps
// positions to frames, and instances showing such a sprite move a play head instead of their
// image index.

#include "Sequence/Sequence_Sprite.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Code/GC.h"
#include "Code/RValue_Compare.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"
#include "Sequence/Sequence_Cursor.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Number.h"

namespace {

// Sequence blocks read so far, by their place in the loaded file (null: damaged, none).
std::unordered_map<const uint8_t*, CSequence*> s_spriteSequences;

// The sprite-frames track a sprite sequence shows frames by: its first track, when it is one.
SequenceTrack* FramesTrack(const CSequence* sequence)
{
    if (sequence == nullptr || sequence->tracks.empty() || sequence->tracks[0]->type != SEQ_TRACK_SPRITE_FRAMES)
        return nullptr;
    return sequence->tracks[0].get();
}

} // namespace

CSequence* Sequence_ForSprite(const CSprite* sprite)
{
    if (sprite == nullptr || sprite->m_sequenceData == nullptr)
        return nullptr;
    const uint8_t* block = sprite->m_sequenceData;
    const auto found = s_spriteSequences.find(block);
    if (found != s_spriteSequences.end())
        return found->second;
    CSequence* sequence = nullptr;
    const uint8_t* image = g_DataFile.image;
    if (image != nullptr && block > image && block < image + g_DataFile.size) {
        sequence = new CSequence();
        SequenceCursor cursor{image, g_DataFile.size, static_cast<uint32_t>(block - image)};
        if (!Sequence_LoadFromData(sequence, &cursor)) {
            delete sequence;
            sequence = nullptr;
        } else {
            sequence->index = -1;
            // Nothing the collector sees holds it: it stays a root while the sprite keeps it.
            if (g_GCEnabled)
                GC_AddRoot(sequence);
            // The sprite is placed by its sequence's origin (truncated toward zero), and its
            // culling radius follows. The origin is a file integer held as a float: the largest
            // ones round up to 2^31, which is held at the int range's end.
            if (CSprite* owner = Sprite_FindByIndex(sprite->m_index); owner == sprite)
                owner->SetOrigin(Double_ToInt32Saturate(sequence->originX), Double_ToInt32Saturate(sequence->originY));
        }
    }
    s_spriteSequences[block] = sequence;
    return sequence;
}

void Sequence_ReadSpriteSequences()
{
    const int32_t count = Sprite_GetCount();
    for (int32_t i = 0; i < count; ++i)
        Sequence_ForSprite(Sprite_FindByIndex(i));
}

void Sequence_FreeSpriteSequences()
{
    for (auto& [block, sequence] : s_spriteSequences) {
        if (sequence == nullptr)
            continue;
        sequence->tracks.clear();
        if (g_GCEnabled)
            GC_RemoveRoot(sequence);
        else
            delete sequence;
    }
    s_spriteSequences.clear();
}

float Sequence_SpriteFramesAt(const SequenceTrack& track, float position)
{
    const SequenceKeyframeStore* store = const_cast<SequenceTrack&>(track).LinkedStore();
    if (store == nullptr || store->Count() == 0)
        return -1.0f;
    int32_t k = -1;
    for (int32_t i = 0; i < store->Count(); ++i) {
        const SequenceKeyframe& key = *store->At(i);
        const float end = key.stretch ? (i + 1 < store->Count() ? store->At(i + 1)->frame : 3.0e38f)
                                      : key.frame + key.length;
        if (position >= key.frame && position < end) {
            k = i;
            break;
        }
    }
    if (k < 0)
        return -1.0f;
    const SequenceKeyframe& key = *store->At(k);
    const SequenceKeyframe* next = store->At(k + 1);
    const SequenceKey* data = key.First();
    const SequenceKey* nextData = next != nullptr ? next->First() : nullptr;
    if (data == nullptr)
        return nextData != nullptr ? static_cast<float>(nextData->index) : -1.0f;
    if (nextData != nullptr && next->frame > key.frame)
        return static_cast<float>(data->index) +
               (position - key.frame) / (next->frame - key.frame) * static_cast<float>(nextData->index - data->index);
    const float end = key.length != 0.0f ? key.frame + key.length : key.frame + 1.0f;
    return static_cast<float>(data->index) + (position - key.frame) / (end - key.frame);
}

float Sequence_ImageIndexToPosition(CInstance* instance, float imageIndex)
{
    const CSequence* sequence = Sequence_ForSprite(Sprite_FindByIndex(instance->m_spriteIndex));
    const SequenceTrack* frames = FramesTrack(sequence);
    const SequenceKeyframeStore* store = frames != nullptr ? const_cast<SequenceTrack*>(frames)->LinkedStore()
                                                           : nullptr;
    const int32_t n = instance->GetImageNumber();
    if (store == nullptr || store->Count() == 0 || n <= 0)
        return imageIndex;
    const int32_t k = store->Count();
    const SequenceKeyframe& lastKey = *store->At(k - 1);
    const float lastEnd = std::trunc(lastKey.frame + lastKey.length);
    const float q = imageIndex / static_cast<float>(n);
    const float cycles = std::floor(q);
    const float g = q - cycles;
    float whole = std::trunc(static_cast<float>(k) * g);
    float t = static_cast<float>(k) * g - whole;
    if (t + static_cast<float>(g_MathEpsilon) >= 1.0f) {
        whole += 1.0f;
        t = 0.0f;
    }
    const int32_t j = std::clamp(Double_ToInt32Saturate(whole), 0, k - 1); // NaN and infinities too
    const SequenceKeyframe& key = *store->At(j);
    return key.frame + key.length * t + lastEnd * cycles;
}

void Sequence_MoveSpriteHead(CInstance* instance, float position, bool jump)
{
    const CSequence* sequence = Sequence_ForSprite(Sprite_FindByIndex(instance->m_spriteIndex));
    if (sequence == nullptr)
        return;
    instance->m_sequencePositionPrevious = instance->m_sequencePosition;
    float direction = instance->m_imageSpeed * instance->m_sequenceSpeed;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &position, &direction, &finished, &wrapped);
    instance->m_sequencePosition = position;
    if (const SequenceTrack* frames = FramesTrack(sequence))
        instance->m_imageIndex = Sequence_SpriteFramesAt(*frames, position);
    // The messages passed go to the instance's layer element (none without one).
    if (!jump && sequence->playbackSpeed != 0.0f && sequence->messages.Count() > 0 && g_CurrentRoom != nullptr)
        if (CLayerInstanceElement** element = g_CurrentRoom->m_instanceElementMap.Find(instance->m_id))
            Sequence_QueueSpriteMessages(*sequence, (*element)->id, 1.0f, direction,
                                         instance->m_sequencePositionPrevious, position);
    if (wrapped && !jump)
        Event_PerformForInstance(instance, instance, EVENT_OTHER, 7);
}

bool Sequence_AdvanceSpriteInstance(CInstance* instance)
{
    const CSequence* sequence = Sequence_ForSprite(Sprite_FindByIndex(instance->m_spriteIndex));
    if (sequence == nullptr)
        return false;
    if (const SequenceTrack* frames = FramesTrack(sequence)) {
        const SequenceKeyframeStore* store = const_cast<SequenceTrack*>(frames)->LinkedStore();
        const float shown = Sequence_SpriteFramesAt(*frames, instance->m_sequencePosition);
        // A script that set image_index moves the head to that frame first.
        if (store != nullptr && store->Count() > 0 &&
            std::fabs(instance->m_imageIndex - shown) > static_cast<float>(g_MathEpsilon))
            Sequence_MoveSpriteHead(instance, Sequence_ImageIndexToPosition(instance, instance->m_imageIndex), true);
    }
    double rate = sequence->playbackSpeed;
    if (sequence->playbackSpeedType != 1)
        rate /= Sequence_FrameRate();
    Sequence_MoveSpriteHead(instance,
                            instance->m_sequencePosition +
                                instance->m_imageSpeed * instance->m_sequenceSpeed * static_cast<float>(rate),
                            false);
    return true;
}
