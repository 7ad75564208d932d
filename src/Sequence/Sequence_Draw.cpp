// Drawing a sequence element: the instance's evaluation nodes walked with the sequence's tracks,
// graphic tracks drawn as sprite frames, instance tracks as the instances they drive, sequence
// tracks as their nested sequences, each under its node's transform.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/GR_State.h"
#include "Graphics_API/VertexBuilder.h"
#include "Instance/Instance.h"
#include "Instance/Instance_Sprite.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Matrix.h"

namespace {

// The sequences being drawn, outermost first: one met again inside itself is not drawn.
std::vector<const CSequence*> s_drawing;

// Counts real replacements of the world matrix: only Replace raises it, so placements skipped as
// identity or already in force do not show. It runs on across elements and is read through
// Sequence_WorldMatrixSets.
int64_t s_worldMatrixSets = 0;

// Replacing the world matrix draws the pending batch and recomputes the products, so a scope
// replaces it only for a placement other than the identity, and puts the saved one back only
// when the matrix in force differs from it.
class WorldScope
{
public:
    // The matrix is copied, not pointed to, so the destructor can put it back even after a draw
    // event has removed the node it came from. Scopes nest as locals and unwind in reverse order.
    WorldScope() { GR_GetMatrix(GRMatrix_World, m_saved); }
    ~WorldScope()
    {
        if (!IsCurrent(m_saved))
            Replace(m_saved);
    }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;
    // world := m x saved
    void Apply(const float m[16])
    {
        // The product is taken with the saved matrix, not the one in force, so a second Apply in
        // the same scope would replace the first placement instead of adding to it. The comparison
        // is by bytes: a -0.0 counts as different from 0 and costs one needless replacement,
        // nothing more.
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        if (std::memcmp(m, kIdentity, sizeof kIdentity) == 0)
            return;
        float world[16];
        Matrix_Multiply(world, m, m_saved);
        Set(world);
    }
    void Set(const float m[16])
    {
        if (!IsCurrent(m))
            Replace(m);
    }

private:
    static bool IsCurrent(const float m[16])
    {
        // With no current matrix to compare, the answer is false and the matrix is set.
        const float* current = GR_GetMatrixPointer(GRMatrix_World);
        return current != nullptr && std::memcmp(current, m, 16 * sizeof(float)) == 0;
    }
    static void Replace(const float m[16])
    {
        ++s_worldMatrixSets;
        GR_SetMatrix(GRMatrix_World, m);
    }

    float m_saved[16];
};

// What stays the same for the whole walk of one element. Pointers are kept beside the ids they
// came from, so StillValid can look each id up again and compare the result with the pointer
// without reading through it.
struct DrawState
{
    CRoom* room;
    int32_t elementId;
    CLayer* layer;
    CLayerSequenceElement* element;
    CSequenceInstance* instance;
    int32_t instanceIndex;
    const CSequence* sequence;
    int32_t sequenceIndex;
};

// Set when an instance's draw event removed the element, its layer, its instance or its
// sequence: the walk then stops without touching any of them again.
bool s_drawAborted = false;

// Everything the walk holds, found again by id and compared by identity only.
bool StillValid(const DrawState& state)
{
    CLayer* layer = nullptr;
    // Comparing with the old pointer also catches an id or index that now leads to a different
    // object. The layer is checked apart from the element, as the graphic tracks read its x and y.
    return Room_FindElementById(state.room, state.elementId, &layer) == state.element && layer == state.layer &&
           SequenceInstance_Get(state.instanceIndex) == state.instance &&
           Sequence_Get(state.sequenceIndex) == state.sequence;
}

// Declared ahead because the walk is recursive: DrawTracks calls DrawClipMask and
// DrawSequenceTrack, and both lead back to it.
void DrawTracks(const DrawState& state, const std::vector<std::unique_ptr<TrackNode>>& nodes,
                const std::vector<std::unique_ptr<SequenceTrack>>& tracks, float head, float previousHead,
                const CSequence& sequence, int32_t depth);

// Wraps a frame number into 0..count-1, negatives counting back from the end: with count 4, 5
// gives 1, -1 gives 3 and -4 gives 0. The count must not be 0; the caller comes here only with 2
// or more, and keeps n below 1e9 in size so that -n cannot overflow.
int32_t WrapFrame(int32_t n, int32_t count)
{
    if (n < 0) {
        const int32_t m = (-n) % count;
        return m > 0 ? count - m : 0;
    }
    return n % count;
}

// Draws the sprite named by the first key of the keyframe under the head. The node's matrix is
// already in the world matrix when this runs, so only frame, colour, alpha and size are worked out
// here.
void DrawGraphicTrack(const DrawState& state, const TrackNode& node, SequenceTrack& track, float head,
                      float previousHead, const CSequence& sequence)
{
    const SequenceKeyframeStore* store = track.LinkedStore();
    const int32_t k = store != nullptr ? store->FindAt(head, sequence.length) : -1;
    const SequenceKey* key = k >= 0 ? store->At(k)->First() : nullptr;
    CSprite* sprite = key != nullptr ? Sprite_FindByIndex(key->index) : nullptr;
    if (sprite == nullptr)
        return;
    int32_t frame = 0;
    const int32_t count = sprite->m_frameCount;
    // A sprite with fewer than two frames needs no timing and draws frame 0, even when the node
    // sets an image index.
    if (count >= 2) {
        const SequenceKeyframe& keyframe = *store->At(k);
        float length = keyframe.length;
        // A stretched key holds until the next key, or the end of the sequence after the last one.
        // With keys at 10 and 30 the length is 30 - 10 - 1 = 19, so p below runs from 0 to 19.
        if (keyframe.stretch)
            length = (k + 1 < store->Count() ? store->At(k + 1)->frame : sequence.length) - keyframe.frame - 1.0f;
        // Frames passed since the key began, held inside the key: for a key at 10 with length 19,
        // head 15 gives 5 and head 40 gives 19.
        const float p = std::min(std::max(head, keyframe.frame), keyframe.frame + length) - keyframe.frame;
        float rate = 1.0f;
        // The rate is sprite frames per frame of the sequence. A sprite with its own sequence
        // takes its speed from that: with type 0, a speed of 30 inside a sequence at 60 gives 0.5.
        // For the other type the speed is first multiplied by the frame rate, so 1 at a frame rate
        // of 60 inside a sequence at 30 gives 2. A sequence speed of 0 is not divided by and
        // leaves the rate at 1.
        const CSequence* own = Sequence_ForSprite(sprite);
        if (own != nullptr) {
            if (sequence.playbackSpeed != 0.0f)
                rate = own->playbackSpeedType == 0
                           ? own->playbackSpeed / sequence.playbackSpeed
                           : own->playbackSpeed * static_cast<float>(Sequence_FrameRate()) / sequence.playbackSpeed;
        } else if (sprite->m_playbackSpeed != 0.0f) {
            // Type 1 is already a rate and is used as it stands; otherwise the two speeds are
            // divided. A sprite speed of 0 does not get here and keeps the rate of 1.
            if (sprite->m_playbackSpeedType == 1)
                rate = sprite->m_playbackSpeed;
            else
                rate = sequence.playbackSpeed != 0.0f ? sprite->m_playbackSpeed / sequence.playbackSpeed : 1.0f;
        }
        const float f = rate * p;
        // An image index set on the node wins over the timing. It is limited as a float before the
        // cast, since converting a float too large for an int is undefined: with 4 frames, 2.7
        // gives 2, and 9.5 becomes 4 and then 3.
        if ((node.explicitBits & 8) != 0) {
            const float index = std::isfinite(node.imageIndex) ? node.imageIndex : 0.0f;
            frame = std::clamp(static_cast<int32_t>(std::max(0.0f, std::min(index, static_cast<float>(count)))), 0,
                               count - 1);
        } else if (own != nullptr) {
            float position = std::isfinite(f) ? f : 0.0f;
            // A head that moved back since the last step plays the sprite's own sequence backwards
            // too. The finished and wrapped answers are required by the call but not used here.
            float direction = previousHead > head ? -1.0f : 1.0f;
            bool finished = false, wrapped = false;
            Sequence_WrapHeadPosition(own, &position, &direction, &finished, &wrapped);
            const SequenceTrack* frames = !own->tracks.empty() && own->tracks[0]->type == SEQ_TRACK_SPRITE_FRAMES
                                              ? own->tracks[0].get()
                                              : nullptr;
            const SequenceKeyframeStore* store = frames != nullptr ? const_cast<SequenceTrack*>(frames)->LinkedStore()
                                                                   : nullptr;
            // -2 marks a sprite sequence without a frames track or key store, which shows frame 0.
            // It is kept apart from the -1 of FindAt, which draws nothing.
            const int32_t key = store != nullptr ? store->FindAt(position, own->length) : -2;
            if (key == -1)
                return; // no key covers the position: the sprite shows nothing
            frame = key >= 0 && store->At(key)->First() != nullptr ? store->At(key)->First()->index : 0;
        } else {
            // A frame that is not a number (a speed of 0 divided out) shows the first frame.
            frame = std::isfinite(f) ? WrapFrame(static_cast<int32_t>(std::fmod(std::trunc(f), 1e9f)), count) : 0;
        }
    }
    // The blend holds one channel per byte, lowest first, and each is scaled on its own: a byte of
    // 200 with multiply 0.5 and add 0.25 gives 0.75 * 200 = 150. The added part is scaled by the
    // blend as well.
    const uint32_t blend = state.element->blend;
    uint32_t colour = 0;
    for (int32_t c = 0; c < 3; ++c) {
        const float byte = static_cast<float>((blend >> (8 * c)) & 0xFF);
        const float value = (node.multiply[c] + node.add[c]) * byte;
        // A NaN channel (from a damaged key) gives 0, like any value below range.
        colour |= (value > 0.0f ? static_cast<uint32_t>(std::min(value, 255.0f)) : 0u) << (8 * c);
    }
    // The fourth channel goes with the element's alpha and is held to 0..1. The order of the
    // arguments matters for a NaN: std::min keeps its first one, so the result is 1.
    const float alpha = std::max(0.0f, std::min(1.0f, (node.multiply[3] + node.add[3]) * state.element->alpha));
    float xscale = 1.0f, yscale = 1.0f;
    // A nine-slice sprite is laid out at the drawn size: the node's scale leaves the world matrix
    // and becomes the sprite's own. A zero (or broken) scale has no size to lay out: nothing.
    WorldScope nineSliceWorld;
    if (sprite->NineSliceOn()) {
        // The lengths of the matrix's first two rows are the node's scale whatever its rotation: a
        // row of (0, 2) gives 2. Only this node's matrix is measured, so scales from the element
        // or from outer tracks stay in the world matrix.
        const float sx = std::sqrt(node.matrix[0] * node.matrix[0] + node.matrix[1] * node.matrix[1]);
        const float sy = std::sqrt(node.matrix[4] * node.matrix[4] + node.matrix[5] * node.matrix[5]);
        if (!(sx > 0.0f) || !(sy > 0.0f) || !std::isfinite(sx) || !std::isfinite(sy))
            return;
        // A scale within 0.001 of 1 is taken as 1, which spares a replacement of the world matrix.
        if (sx < 0.999f || sx > 1.001f || sy < 0.999f || sy > 1.001f) {
            float world[16];
            GR_GetMatrix(GRMatrix_World, world);
            // The world is the node's matrix times the outer one, so dividing these rows takes out
            // the node's scale and keeps rotation and position. The scope holds the new matrix
            // until the sprite has been drawn.
            world[0] /= sx;
            world[1] /= sx;
            world[4] /= sy;
            world[5] /= sy;
            nineSliceWorld.Set(world);
            xscale = sx;
            yscale = sy;
        }
    }
    // A width or height set on the node replaces the scale of its axis, the nine-slice one
    // included: a width of 200 on a sprite 50 wide gives 4. A sprite size of 0 or less counts as
    // 1, so nothing is divided by zero.
    if ((node.explicitBits & 0x10) != 0)
        xscale = node.width / static_cast<float>(sprite->m_width > 0 ? sprite->m_width : 1);
    if ((node.explicitBits & 0x20) != 0)
        yscale = node.height / static_cast<float>(sprite->m_height > 0 ? sprite->m_height : 1);
    const float layerX = state.layer != nullptr ? state.layer->x : 0.0f;
    const float layerY = state.layer != nullptr ? state.layer->y : 0.0f;
    // The origin is added at the scale being drawn: an origin of 16 with an xscale of 2 moves x by
    // 32. It must therefore be worked out after every change to xscale and yscale.
    sprite->Draw(static_cast<float>(frame), layerX + static_cast<float>(sprite->m_originX) * xscale,
                 layerY + static_cast<float>(sprite->m_originY) * yscale, xscale, yscale, 0.0f, colour, alpha);
}

// Draws the instances driven by the keyframe under the head, one for each key. Other code runs in
// the middle of this walk through their draw events, which is why it can end early.
void DrawInstanceTrack(const DrawState& state, SequenceTrack& track, float head, const CSequence& sequence)
{
    const SequenceKeyframeStore* store = track.LinkedStore();
    const int32_t k = store != nullptr ? store->FindAt(head, sequence.length) : -1;
    if (k < 0)
        return;
    const SequenceKeyframe* keyframe = store->At(k);
    // The keyframe and then the key go on the stack before DrivenInstanceAtStack is asked, because
    // that call takes no argument and finds its place from the stack.
    SeqEvalStack_Push(keyframe);
    WorldScope world;
    float identity[16];
    Matrix_SetIdentity(identity);
    // Instances draw under the identity, not under the node's or the element's transform. The
    // scope puts the track's matrix back at the end, also after an abort.
    world.Set(identity);
    for (const SequenceKey& key : keyframe->channels) {
        SeqEvalStack_Push(&key);
        // The instance is named by id: a draw event may have destroyed it, its element or its
        // layer, so nothing found earlier is trusted afterwards.
        const int32_t id = state.instance->DrivenInstanceAtStack();
        CInstance* driven = id >= 0 ? Instance_Lookup(id) : nullptr;
        // Of the bits in 0x13 the visible one must be set and the others clear; bits outside the
        // mask do not matter.
        if (driven != nullptr && (driven->m_instanceFlags & 0x13u) == INSTANCE_VISIBLE &&
            driven->GetObjectDef() != nullptr) {
            // A draw event takes the place of the default drawing: the sprite is drawn here only
            // for an object without one.
            if (driven->GetObjectDef()->HasEvent(EVENT_DRAW, 0)) {
                CInstance* saved = g_CurrentDrawInstance;
                g_CurrentDrawInstance = driven;
                Event_PerformForInstance(driven, driven, EVENT_DRAW, 0);
                g_CurrentDrawInstance = saved;
                if (!StillValid(state)) {
                    // The break leaves the loop after the key is popped, and the keyframe is
                    // popped below, so pushes and pops still match. The flag then stops each
                    // DrawTracks loop further out.
                    s_drawAborted = true;
                    SeqEvalStack_Pop();
                    break;
                }
            } else if (CSprite* sprite = Sprite_FindByIndex(driven->m_spriteIndex)) {
                Instance_DrawSprite(sprite, driven);
            }
        }
        SeqEvalStack_Pop();
    }
    SeqEvalStack_Pop();
}

// ---- Clip masks ----------------------------------------------------------------------------------

// The render states a clip mask changes: stencil reference, stencil enable, stencil comparison,
// stencil pass operation, colour write mask, depth write, alpha test enable, alpha reference and
// the alpha comparison.
constexpr int kClipStates[9] = {eGPURS_StencilRef,      eGPURS_StencilEnable,     eGPURS_StencilFunc,
                                eGPURS_StencilPass,     eGPURS_ColourWriteEnable, eGPURS_ZWriteEnable,
                                eGPURS_AlphaTestEnable, eGPURS_AlphaRef,          11};
// A captured value equal to this is skipped when the states are put back.
constexpr int32_t kUnchanged = static_cast<int32_t>(0xCAFEBABEu);

// values[i] belongs to kClipStates[i]. DrawClipMask also reads entries 4 to 8 by number, so a
// change to the order of kClipStates must be made there too.
struct ClipStates
{
    int32_t values[9];
    void Capture()
    {
        for (int i = 0; i < 9; ++i)
            values[i] = g_GPUState.GetRenderState(kClipStates[i]);
    }
    void Apply() const
    {
        for (int i = 0; i < 9; ++i)
            if (values[i] != kUnchanged)
                g_GPUState.SetRenderState(kClipStates[i], values[i]);
    }
};

// The states in force when each clip mask in progress began, innermost last: each is put back
// when its own mask ends, so nested masks unwind last in, first out.
std::vector<ClipStates> s_clipStack;

// Draws in three passes: the mask into the stencil, the subject against it, then the mask again to
// clear its marks. The mask's tracks are thus walked twice, and an instance in the mask performs
// its draw event twice.
void DrawClipMask(const DrawState& state, const TrackNode& node, SequenceTrack& track, float head, float previousHead,
                  const CSequence& sequence, int32_t depth)
{
    const SequenceTrack* mask = nullptr;
    const SequenceTrack* subject = nullptr;
    const TrackNode* maskNode = nullptr;
    const TrackNode* subjectNode = nullptr;
    size_t position = 0;
    for (size_t i = 0; i < track.children.size() && (mask == nullptr || subject == nullptr); ++i) {
        const SequenceTrack& child = *track.children[i];
        // These children have no evaluation node, so position moves only past the others and has
        // to skip exactly what DrawTracks skips. With children value, mask, subject the nodes are
        // mask, subject, and the mask takes node 0. Only the first mask and the first subject
        // count.
        if ((child.type >= SEQ_TRACK_REAL && child.type <= SEQ_TRACK_STRING) || child.disabled)
            continue;
        const TrackNode* childNode = position < node.children.size() ? node.children[position].get() : nullptr;
        ++position;
        if (child.type == SEQ_TRACK_CLIPMASK_MASK && mask == nullptr) {
            mask = &child;
            maskNode = childNode;
        } else if (child.type == SEQ_TRACK_CLIPMASK_SUBJECT && subject == nullptr) {
            subject = &child;
            subjectNode = childNode;
        }
    }
    ClipStates before;
    before.Capture();
    const bool outermost = s_clipStack.empty();
    const ClipStates& saved = outermost ? before : s_clipStack.front();
    s_clipStack.push_back(before);
    // The number of masks in progress, this one included: 1 for the outermost, 2 for a mask inside
    // it. It is the stencil reference for all three passes.
    const int32_t level = static_cast<int32_t>(s_clipStack.size());
    const bool alphaTestWasOff = saved.values[6] == 0;
    g_GPUState.SetRenderState(eGPURS_StencilEnable, 1);
    g_GPUState.SetRenderState(eGPURS_StencilRef, level);
    g_GPUState.SetRenderState(eGPURS_StencilFunc, 5);
    g_GPUState.SetRenderState(eGPURS_StencilPass, 3);
    g_GPUState.SetRenderState(eGPURS_ColourWriteEnable, 0);
    g_GPUState.SetRenderState(eGPURS_ZWriteEnable, 0);
    // A pixel that fails the alpha test does not reach the stencil, so the test shapes the mask.
    // It is needed for both mask passes, which must cover the same pixels, and is taken off again
    // for the subject.
    auto alphaTestOn = [&] {
        if (alphaTestWasOff) {
            g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 1);
            g_GPUState.SetRenderState(eGPURS_AlphaRef, 0);
            g_GPUState.SetRenderState(11, 5);
        }
    };
    // Only the part's children are drawn, under the clip mask's own transform; the matrix of the
    // part's node is not applied. A missing part, or an abort in an earlier pass, draws nothing,
    // while the states around it are still set and put back.
    auto drawPart = [&](const SequenceTrack* part, const TrackNode* partNode) {
        if (part == nullptr || partNode == nullptr || s_drawAborted)
            return;
        SeqEvalStack_Push(part);
        DrawTracks(state, partNode->children, part->children, head, previousHead, sequence, depth + 1);
        SeqEvalStack_Pop();
    };
    alphaTestOn();
    drawPart(mask, maskNode); // the mask writes the level into the stencil only
    g_GPUState.SetRenderState(eGPURS_StencilPass, 7);
    g_GPUState.SetRenderState(eGPURS_StencilFunc, level < 2 ? 4 : 3);
    // Colour and depth writes come back only for the outermost mask's subject. From level 2 on
    // they stay off, so a nested subject reaches neither buffer.
    g_GPUState.SetRenderState(eGPURS_ColourWriteEnable, level < 2 ? saved.values[4] : 0);
    g_GPUState.SetRenderState(eGPURS_ZWriteEnable, level < 2 ? saved.values[5] : 0);
    if (alphaTestWasOff) {
        g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 0);
        g_GPUState.SetRenderState(eGPURS_AlphaRef, saved.values[7]);
        g_GPUState.SetRenderState(11, saved.values[8]);
    }
    drawPart(subject, subjectNode); // the subject draws where the mask wrote
    alphaTestOn();
    g_GPUState.SetRenderState(eGPURS_StencilPass, 2);
    g_GPUState.SetRenderState(eGPURS_StencilFunc, 3);
    g_GPUState.SetRenderState(eGPURS_ColourWriteEnable, 0);
    g_GPUState.SetRenderState(eGPURS_ZWriteEnable, 0);
    drawPart(mask, maskNode); // the mask's stencil values go back to 0
    // Masks met inside this one have popped their own entries by now, so the last entry is this
    // mask's. This runs after an abort too, as the function has no early return.
    s_clipStack.back().Apply();
    s_clipStack.pop_back();
}

// Draws one sequence's tracks at the given head, for the element itself and for each nested
// sequence.
void DrawSequence(const DrawState& state, const std::vector<std::unique_ptr<TrackNode>>& nodes, float head,
                  float previousHead, const CSequence& sequence, bool skipOrigin, int32_t depth)
{
    // The depth also grows with each level of child tracks, not only with nested sequences, but it
    // is tested only here.
    if (depth >= kSequenceMaxDepth || std::find(s_drawing.begin(), s_drawing.end(), &sequence) != s_drawing.end())
        return;
    s_drawing.push_back(&sequence);
    WorldScope world;
    if (!skipOrigin && (sequence.originX != 0.0f || sequence.originY != 0.0f)) {
        float t[16];
        Matrix_SetIdentity(t);
        // Moves the sequence's origin onto the placement point: an origin of (32, 16) shifts
        // everything by (-32, -16). Nested sequences are drawn with skipOrigin set and get no such
        // shift.
        t[12] = -sequence.originX;
        t[13] = -sequence.originY;
        world.Apply(t);
    }
    DrawTracks(state, nodes, sequence.tracks, head, previousHead, sequence, depth);
    s_drawing.pop_back();
}

// Turns the outer head into a head for the nested sequence and draws that sequence with this
// node's children. All the returns come before the first push, so the three pops at the end always
// match.
void DrawSequenceTrack(const DrawState& state, const TrackNode& node, SequenceTrack& track, float head,
                       float previousHead, const CSequence& sequence, int32_t depth)
{
    const SequenceKeyframeStore* store = track.LinkedStore();
    const int32_t k = store != nullptr ? store->FindAt(std::trunc(head), sequence.length) : -1;
    if (k < 0)
        return;
    const SequenceKeyframe& keyframe = *store->At(k);
    const SequenceKey* key = keyframe.First();
    const CSequence* nested = key != nullptr ? Sequence_Get(key->index) : nullptr;
    if (nested == nullptr)
        return;
    float span = keyframe.length;
    // Unlike the graphic track's length this is the full distance, with the 1 taken off later in
    // last: keys at 10 and 30 give a span of 20, a last frame of 29 and an h from 0 to 19.
    if (keyframe.stretch)
        span = (k + 1 < store->Count() ? store->At(k + 1)->frame : sequence.length) - keyframe.frame;
    // Written as a negated test so that a head that is NaN returns as well.
    if (!(std::trunc(head) >= keyframe.frame && std::trunc(head) < keyframe.frame + span))
        return;
    SeqEvalStack_Push(&keyframe);
    SeqEvalStack_Push(key);
    SeqEvalStack_Push(nested);
    const float last = keyframe.frame + span - 1.0f;
    const float h = std::min(std::max(head, keyframe.frame), last) - keyframe.frame;
    const float q = std::min(std::max(previousHead, keyframe.frame), last) - keyframe.frame;
    // Nested frames per outer frame: with type 0, a nested speed of 30 inside 60 gives 0.5, so h =
    // 19 becomes a nested head of 9.5. For the other type the nested speed is itself the rate. An
    // image speed set on the node multiplies either one.
    float rate = 1.0f;
    if (sequence.playbackSpeed != 0.0f)
        rate = sequence.playbackSpeedType == 0 ? nested->playbackSpeed / sequence.playbackSpeed : nested->playbackSpeed;
    if ((node.explicitBits & 4) != 0)
        rate *= node.imageSpeed;
    float direction = previousHead > head ? -1.0f : 1.0f;
    float nestedHead = rate * h;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(nested, &nestedHead, &direction, &finished, &wrapped);
    DrawSequence(state, node.children, nestedHead, rate * q, *nested, true, depth + 1);
    SeqEvalStack_Pop();
    SeqEvalStack_Pop();
    SeqEvalStack_Pop();
}

void DrawTracks(const DrawState& state, const std::vector<std::unique_ptr<TrackNode>>& nodes,
                const std::vector<std::unique_ptr<SequenceTrack>>& tracks, float head, float previousHead,
                const CSequence& sequence, int32_t depth)
{
    size_t position = 0;
    // Indexed, with the abort tested first: after an aborted draw event the lists may be gone.
    for (size_t i = 0; !s_drawAborted && i < tracks.size(); ++i) {
        SequenceTrack& track = *tracks[i];
        // Value tracks and disabled tracks have no node, so they must be skipped before position
        // moves. An invisible track does have one and is skipped only after, or each later track
        // would be paired with its neighbour's node.
        if ((track.type >= SEQ_TRACK_REAL && track.type <= SEQ_TRACK_STRING) || track.disabled)
            continue;
        const TrackNode* node = position < nodes.size() ? nodes[position].get() : nullptr;
        ++position;
        // A node made for another track is not used: the track is left out rather than drawn with
        // the wrong transform.
        if (track.invisible || node == nullptr || node->track != &track)
            continue;
        // These are drawn only by DrawClipMask, which sets up the stencil around them.
        if (track.type == SEQ_TRACK_CLIPMASK_MASK || track.type == SEQ_TRACK_CLIPMASK_SUBJECT)
            continue;
        SeqEvalStack_Push(&track);
        {
            // The scope covers the track and its children, so children draw after their parent and
            // under its transform. It ends before the next sibling, which starts again from the
            // outer matrix.
            WorldScope world;
            world.Apply(node->matrix);
            switch (track.type) {
            case SEQ_TRACK_GRAPHIC: DrawGraphicTrack(state, *node, track, head, previousHead, sequence); break;
            case SEQ_TRACK_SEQUENCE: DrawSequenceTrack(state, *node, track, head, previousHead, sequence, depth); break;
            case SEQ_TRACK_INSTANCE: DrawInstanceTrack(state, track, head, sequence); break;
            case SEQ_TRACK_CLIPMASK: DrawClipMask(state, *node, track, head, previousHead, sequence, depth); break;
            default: break;
            }
            // The abort is tested first because the track may be gone. Sequence and clip mask
            // tracks have already used their node's children themselves, so walking them here
            // would draw them twice or against the wrong tracks.
            if (!s_drawAborted && !track.children.empty() && track.type != SEQ_TRACK_SEQUENCE &&
                track.type != SEQ_TRACK_CLIPMASK)
                DrawTracks(state, node->children, track.children, head, previousHead, sequence, depth + 1);
        }
        SeqEvalStack_Pop();
    }
}

} // namespace

int64_t Sequence_WorldMatrixSets() { return s_worldMatrixSets; }

// The entry to the walk: finds the element's instance and sequence, places the world by the
// element and draws from the instance's heads. An instance without evaluation nodes draws nothing.
void Sequence_DrawElement(CLayer* layer, CLayerSequenceElement* element)
{
    CSequenceInstance* instance = element != nullptr ? SequenceInstance_Get(element->instanceIndex) : nullptr;
    if (instance == nullptr || instance->nodes.empty())
        return;
    const CSequence* sequence = Sequence_Get(instance->sequenceIndex);
    if (sequence == nullptr)
        return;
    WorldScope world;
    const auto differs = [](float value, float expected) { return !(value == expected); };
    if (differs(element->x, 0.0f) || differs(element->y, 0.0f) || differs(element->angle, 0.0f) ||
        differs(element->xscale, 1.0f) || differs(element->yscale, 1.0f)) {
        float e[16], s[16];
        Matrix_SetIdentity(s);
        s[0] = element->xscale;
        s[5] = element->yscale;
        Matrix_BuildRotationZ(e, element->angle);
        // Scale comes first, then rotation, and the position is written in last so that neither
        // changes it: with both scales 2 and a position of (100, 50), a point 10 from the origin
        // lands 20 from (100, 50) at any angle.
        Matrix_Multiply(e, s, e);
        e[12] = element->x;
        e[13] = element->y;
        world.Apply(e);
    }
    // Taken before the sequence is pushed, so the loop at the end removes that entry as well.
    const int32_t depth = SeqEvalStack_Depth();
    SeqEvalStack_Push(sequence);
    const DrawState state{
        g_CurrentRoom,          element->id, layer, element, instance, element->instanceIndex, sequence,
        instance->sequenceIndex};
    // The flag and the list are shared by the whole file, so each element starts with both
    // cleared.
    s_drawAborted = false;
    s_drawing.clear();
    DrawSequence(state, instance->nodes, instance->head, instance->previousHead, *sequence, false, 0);
    s_drawAborted = false;
    // An aborted walk leaves the stack as it found it.
    while (SeqEvalStack_Depth() > depth)
        SeqEvalStack_Pop();
}
