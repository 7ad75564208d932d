#pragma once
// Playing sequences. A sequence instance plays one sequence for one sequence element of a room
// layer: once per game step its head advances by the sequence's speed and playback mode, its
// tracks are evaluated at the head into a tree of evaluation nodes (one per enabled track, by
// position among its siblings), the moment and message keys the head passed are queued and
// delivered, and its graphic, audio and instance tracks act on the world. The room draws the
// node tree through Sequence_DrawElement.
//
// Every object that leads to a key (sequence, track, keyframe, key, nested sequence) is pushed on
// the evaluation stack while it is visited; a copy of the stack (a path) names the audio voice
// and the driven game instance of one key, so the same key reached through two nested sequence
// keys gets two of each. Nesting through sequence tracks and links stops at kSequenceMaxDepth.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Sequence/Sequence_Base.h"

class CSequence;
class CRoom;
struct CLayer;
struct CLayerSequenceElement;
struct SequenceTrack;
class SequenceKeyframeStore;

// The evaluated state of one track of a playing sequence.
struct TrackNode
{
    const SequenceTrack* track = nullptr;
    float evaluatedAt = -1.0f;
    uint8_t explicitBits = 0; // 1 origin x, 2 origin y set by a script; 4 image speed, 8 image index,
                              // 0x10 width, 0x20 height evaluated
    uint32_t appliedOnce = 0;
    uint32_t setMask = 0;
    float x = 0.0f, y = 0.0f, rotation = 0.0f, scaleX = 1.0f, scaleY = 1.0f;
    float multiply[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // red, green, blue, alpha
    float add[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float originX = 0.0f, originY = 0.0f;
    float gain = 1.0f, pitch = 1.0f, falloff = 0.0f;
    float width = 0.0f, height = 0.0f;
    float imageIndex = 0.0f, imageSpeed = 1.0f;
    float keyPosition = -1.0f;
    int32_t resource = -1;       // sprite, emitter, instance id (-4 none)
    int32_t secondResource = -1; // voice, nested sequence index
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TrackNode* parent = nullptr;
    std::vector<std::unique_ptr<TrackNode>> children;
};

// Rebuilds the node's local matrix from its origin, scale, rotation and position.
void TrackNode_BuildMatrix(TrackNode* node);

using SequencePath = std::vector<const void*>;

struct SequenceAudioEntry
{
    int32_t voice = -1;
    int32_t direction = 1;
    int32_t emitter = -1;
};

struct SequenceDrivenEntry
{
    int32_t overrideObject = -1;
    int32_t instanceId = -1;
    bool owned = false;
    bool createRun = false; // its pre-create and create events ran
};

class CSequenceInstance : public CSequenceBaseClass
{
public:
    CSequenceInstance();
    ~CSequenceInstance() override;

    // Stops the voices and frees the emitters before the collector frees the instance.
    void PrepareFree() override;

    void ReleaseDrivenInstances();
    void ReleaseAudio();
    // Mode 0 takes the driven instances out of sequence control, 1 links them to this instance.
    void SetDrivenInstancesControl(int32_t mode);
    void Pause();
    void Resume();
    // The id of the driven instance of the key whose path is on the evaluation stack, or -1.
    int32_t DrivenInstanceAtStack() const;

    int32_t instanceIndex = -1;
    int32_t sequenceIndex = -1;
    float head = 0.0f;
    float previousHead = 0.0f;
    float headDirection = 1.0f;
    float speedScale = 1.0f;
    float volume = 1.0f;
    bool paused = false;
    bool finished = false;
    bool started = false;
    bool wrapped = false;
    int32_t elementId = -1;
    std::vector<std::unique_ptr<TrackNode>> nodes;
    std::map<SequencePath, SequenceAudioEntry> audio;
    std::map<SequencePath, SequenceDrivenEntry> driven;
};

// Replaces the instances of the instance tracks whose object is `object` (-3: every one) by an
// instance of `replacement` (an object index; made at the first step) or by the existing
// instance `replacement` (an id above 9999, attached without being owned).
void SequenceInstance_OverrideObject(CSequenceInstance* instance, int32_t object, int32_t replacement);

// ---- The instance table ------------------------------------------------------------------------

CSequenceInstance* SequenceInstance_Create();
CSequenceInstance* SequenceInstance_Get(int32_t index);
// Drops the evaluation nodes of every instance (a list of tracks changed, and nodes of nested
// sequences point at tracks too); they are made again at the next evaluation.
void SequenceInstance_ForgetNodes();
// Releases its driven instances and voices and takes it out of the table.
void SequenceInstance_Destroy(CSequenceInstance* instance);
void SequenceInstance_DestroyAll();

// ---- Playback ----------------------------------------------------------------------------------

// Applies the sequence's playback mode to a head that moved: one-shot clamps (finished when it
// reached an end moving outward), loop wraps, ping-pong reflects and turns the direction.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);
// The keys of a store that a head passed going from `previous` to `head` (playback mode, step
// size, sequence length, direction, inclusive end, wrapped this step): up to two index ranges in
// travel order (a second one when the head wrapped or bounced); unfilled entries are -1.
bool Sequence_FindPassedKeys(const SequenceKeyframeStore& store, int32_t mode, float step, float length, float previous,
                             float head, float direction, int32_t first[2], int32_t last[2], bool inclusive,
                             bool wrapped);
// Queues the message keys of a sprite's own sequence passed between two positions, for the
// element that shows the sprite; delivered after the step events as "sprite event" messages.
void Sequence_QueueSpriteMessages(const CSequence& sequence, int32_t elementId, float speedScale, float direction,
                                  float previous, float position);
void Sequence_DeliverSpriteMessages();
// One playback step of every sequence element of the room.
void Sequence_UpdateRoom(CRoom* room);
// The sequence event methods named by (type, sub-number) of the room's playing instances: step
// (3, 0 / 1 / 2), asynchronous system (7, 75) and broadcast message (7, 76).
void Sequence_BroadcastEvent(CRoom* room, int32_t type, int32_t subNumber);
// One instance's create (0), destroy (1), clean-up (12) or step (3, n) method, paused or not.
void Sequence_CallInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subNumber);
// Sets up and tears down a sequence element's instance (room start and end, element creation
// and removal).
bool Sequence_SetUpElement(CRoom* room, CLayer* layer, CLayerSequenceElement* element);
void Sequence_TearDownElement(CRoom* room, CLayerSequenceElement* element);
// A room record's own sequence list (u32 count, then sequence indices, at a file offset): a layer
// "Sequence" at depth 0 gets one element per existing sequence. False when the list is damaged.
bool Sequence_AddRoomSequences(CRoom* room, const uint8_t* image, uint32_t size, uint32_t offset);
// Draws a sequence element's instance at its evaluated state.
void Sequence_DrawElement(CLayer* layer, CLayerSequenceElement* element);
// How often drawing sequences has replaced the world matrix since start-up.
int64_t Sequence_WorldMatrixSets();

// The evaluation stack (paths of the keys being visited).
void SeqEvalStack_Push(const void* object);
void SeqEvalStack_Pop();
int32_t SeqEvalStack_Depth();

// The frame rate that "frames per second" speeds are divided by (30 without a measure).
double Sequence_FrameRate();
