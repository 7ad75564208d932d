// Animations applied to posed skeletons, and the animation state of tracks, mixes and events.
#include "Sprite/Skeleton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Sprite/Skeleton_Math.h"

using namespace skeleton_detail;

// ---- animation ----

namespace {

// Slot colour and constraint timelines: their values eased at `time`, mixed in by `alpha`.
void ApplyValueTimeline(const SkTimeline& t, SkSkeleton* skeleton, float time, float alpha)
{
    // Room for the widest key, TwoColour with four channels for slot.colour and three for
    // slot.dark.
    float v[7];
    // Values per key. It has to match how t.values is laid out, because ValueAt uses it to find
    // channel i of a key.
    const int stride = t.kind == SkTimeline::Colour                                   ? 4
                       : t.kind == SkTimeline::TwoColour                              ? 7
                       : t.kind == SkTimeline::TransformMix                           ? 4
                       : t.kind == SkTimeline::IkMix || t.kind == SkTimeline::PathMix ? 2
                                                                                      : 1;
    for (int i = 0; i < stride; ++i)
        v[i] = ValueAt(t, time, stride, i);
    // Moves a value the fraction alpha of the way from what the skeleton holds now: 0.2 towards
    // 1.0 at alpha 0.25 gives 0.4, and alpha 1 replaces it.
    auto mix = [alpha](float* into, float value) { *into += (value - *into) * alpha; };
    const size_t target = size_t(t.target);
    switch (t.kind) {
    case SkTimeline::Colour:
    case SkTimeline::TwoColour: {
        SkSlot& slot = skeleton->slots[target];
        float now[7];
        // Unpacks bytes from the lowest up, scaled to 0..1. Indices 0 to 3 come from slot.colour;
        // 4 to 6 restart at shift 0 through i % 4 and read the low three bytes of slot.dark.
        for (int i = 0; i < 7; ++i)
            now[i] = float(((i < 4 ? slot.colour : slot.dark) >> (8 * (i % 4))) & 0xFF) / 255.0f;
        for (int i = 0; i < stride; ++i)
            mix(&now[i], v[i]);
        slot.colour = PackChannels(now, 4, slot.colour);
        if (t.kind == SkTimeline::TwoColour)
            slot.dark = PackChannels(now + 4, 3, slot.dark);
        break;
    }
    case SkTimeline::IkMix: {
        SkIkConstraint& c = skeleton->ikConstraints[target];
        mix(&c.mix, v[0]);
        // The second value of each key is a sign, read straight from the key in force instead of
        // eased. KeyAt is negative before the first key, so max makes the first key count there
        // too.
        if (alpha >= 0.5f) // the bend direction steps with its keys
            c.bendPositive = t.values[size_t(std::max(0, KeyAt(t.times, time))) * 2 + 1] > 0.0f;
        break;
    }
    case SkTimeline::TransformMix: {
        SkTransformConstraint& c = skeleton->transformConstraints[target];
        mix(&c.rotateMix, v[0]);
        mix(&c.translateMix, v[1]);
        mix(&c.scaleMix, v[2]);
        mix(&c.shearMix, v[3]);
        break;
    }
    case SkTimeline::PathPosition: mix(&skeleton->pathConstraints[target].position, v[0]); break;
    case SkTimeline::PathSpacing: mix(&skeleton->pathConstraints[target].spacing, v[0]); break;
    case SkTimeline::PathMix:
        mix(&skeleton->pathConstraints[target].rotateMix, v[0]);
        mix(&skeleton->pathConstraints[target].translateMix, v[1]);
        break;
    default: break;
    }
}

// Vertex offsets: the keys' offsets eased at `time`, mixed in by `alpha`, while the slot shows an
// attachment of the timeline's name with as many coordinates.
void ApplyDeformTimeline(const SkTimeline& t, SkSkeleton* skeleton, float time, float alpha)
{
    SkSlot& slot = skeleton->slots[size_t(t.target)];
    const SkAttachment* a = slot.attachment;
    // Every key holds the same number of coordinates, so 3 keys with 24 values give 8 each. An
    // empty timeline gives 0 and leaves below before any key is read.
    const size_t count = t.times.empty() ? 0 : t.values.size() / t.times.size();
    if (a == nullptr || a->name != t.names[0] || SkAttachment_DeformCount(*a) != count || count == 0)
        return;
    // The offsets belong to one attachment. When the slot shows another one, or the size differs,
    // they restart from zero so that the blend below doesn't begin from another shape's offsets.
    if (slot.deformed != a || slot.deform.size() != count) {
        slot.deformed = a;
        slot.deform.assign(count, 0.0f);
    }
    const int32_t k = std::max(0, KeyAt(t.times, time));
    const float* from = &t.values[size_t(k) * count];
    // With to equal to from and p at 0 the key's offsets are held as they are; that is the result
    // before the first key and from the last key on.
    const float* to = from;
    float p = 0.0f;
    if (size_t(k) + 1 < t.times.size() && time >= t.times[0]) {
        to = from + count;
        const float span = t.times[size_t(k) + 1] - t.times[size_t(k)];
        // The fraction of the way to the next key goes through this key's curve: keys at 1 and 3
        // with time 1.5 give 0.25. Two keys at the same time would divide by zero, so a zero span
        // counts as finished.
        p = t.curves[size_t(k)].Apply(std::clamp(span > 0.0f ? (time - t.times[size_t(k)]) / span : 1.0f, 0.0f, 1.0f));
    }
    for (size_t i = 0; i < count; ++i) {
        const float value = from[i] + (to[i] - from[i]) * p;
        slot.deform[i] += (value - slot.deform[i]) * alpha;
    }
}

} // namespace

// Applies the timelines in list order over the skeleton's present state, so a deform timeline
// tests the attachment left by the ones before it. Bone keys are relative to the setup pose, while
// colours and constraint values are absolute. What can't be interpolated, such as attachments and
// draw order, switches once alpha reaches 0.5.
void SkAnimation_Apply(const SkAnimation& animation, SkSkeleton* skeleton, float time, bool loop, float alpha)
{
    // Time 2.5 in an animation of duration 1 becomes 0.5, and an exact multiple becomes 0. The
    // duration test keeps fmod from dividing by zero.
    if (loop && animation.duration > 0.0f)
        time = std::fmod(time, animation.duration);
    for (const SkTimeline& t : animation.timelines) {
        if (t.times.empty())
            continue;
        if (t.kind == SkTimeline::Attachment) {
            if (alpha < 0.5f)
                continue;
            const int32_t k = std::max(0, KeyAt(t.times, time));
            // An empty name is a key that hides the slot's attachment.
            const std::string& name = t.names[size_t(k)];
            skeleton->slots[size_t(t.target)].attachment = name.empty() ? nullptr
                                                                        : skeleton->FindAttachment(t.target, name);
            continue;
        }
        if (t.kind == SkTimeline::DrawOrder) {
            // Before the first key, the slots' own order.
            if (alpha >= 0.5f) {
                const int32_t k = KeyAt(t.times, time);
                const size_t n = skeleton->slots.size();
                // Each key stores one slot index per draw position, n in a row: with 3 slots, key
                // 1 occupies values 3 to 5.
                for (size_t i = 0; i < n; ++i)
                    skeleton->drawOrder[i] = k < 0 ? int32_t(i) : int32_t(t.values[size_t(k) * n + i]);
            }
            continue;
        }
        if (t.kind == SkTimeline::Deform) {
            ApplyDeformTimeline(t, skeleton, time, alpha);
            continue;
        }
        // Relies on the order of the enum: the bone kinds must come before Colour, or their target
        // would be taken for a slot or constraint index here.
        if (t.kind >= SkTimeline::Colour) {
            ApplyValueTimeline(t, skeleton, time, alpha);
            continue;
        }
        SkBone& bone = skeleton->bones[size_t(t.target)];
        const SkBoneData& setup = skeleton->data->bones[size_t(t.target)];
        switch (t.kind) {
        case SkTimeline::Rotate: {
            const float target = setup.rotation + ValueAt(t, time, 1, 0);
            // Turns the short way round: from 170 towards -170 the difference of -340 wraps to 20,
            // so alpha 0.5 gives 180 and not 0.
            bone.rotation += WrapDegrees(target - bone.rotation) * alpha;
            break;
        }
        case SkTimeline::Translate:
            bone.x += (setup.x + ValueAt(t, time, 2, 0) - bone.x) * alpha;
            bone.y += (setup.y + ValueAt(t, time, 2, 1) - bone.y) * alpha;
            break;
        case SkTimeline::Scale:
            // Scale keys multiply the setup scale, so a key of 1 means unchanged and a key of 1.5
            // on a setup scale of 2 gives 3.
            bone.scaleX += (setup.scaleX * ValueAt(t, time, 2, 0) - bone.scaleX) * alpha;
            bone.scaleY += (setup.scaleY * ValueAt(t, time, 2, 1) - bone.scaleY) * alpha;
            break;
        case SkTimeline::Shear:
            bone.shearX += WrapDegrees(setup.shearX + ValueAt(t, time, 2, 0) - bone.shearX) * alpha;
            bone.shearY += WrapDegrees(setup.shearY + ValueAt(t, time, 2, 1) - bone.shearY) * alpha;
            break;
        default: break;
        }
    }
}

SkAnimationState::SkAnimationState(const SkSkeletonData* data) : m_data(data) {}

// Mixes are directed: the pair 1 to 2 is separate from 2 to 1. Setting a pair again overwrites its
// entry, so each pair has one.
void SkAnimationState::SetMix(int32_t from, int32_t to, float duration)
{
    for (Mix& m : m_mixes)
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    m_mixes.push_back(Mix{from, to, duration});
}

float SkAnimationState::GetMix(int32_t from, int32_t to) const
{
    for (const Mix& m : m_mixes)
        if (m.from == from && m.to == to)
            return m.duration;
    // A pair without an entry has no cross-fade; SetAnimation then cuts straight to the new
    // animation.
    return 0.0f;
}

// Starts an animation on a track and returns the length of the cross-fade into it. Zero means
// either a plain cut or a rejected track or animation index. Tracks 0 to 64 are accepted, and the
// list grows to reach the one asked for.
float SkAnimationState::SetAnimation(int32_t track, int32_t animation, bool loop)
{
    if (track < 0 || track > 64 || animation < 0 || size_t(animation) >= m_data->animations.size())
        return 0.0f;
    if (size_t(track) >= tracks.size())
        tracks.resize(size_t(track) + 1);
    SkTrack& t = tracks[size_t(track)];
    // The outgoing animation and its time must be read before they are overwritten below. A track
    // holds one outgoing animation, so a mix still running is dropped and the fade starts from the
    // animation that was coming in.
    const float mix = t.animation >= 0 ? GetMix(t.animation, animation) : 0.0f;
    t.mixFrom = mix > 0.0f ? t.animation : -1;
    t.mixFromTime = t.time;
    t.mixTime = 0.0f;
    t.mixDuration = mix;
    t.animation = animation;
    t.time = 0.0f;
    // A negative value marks a track that hasn't been updated yet, which lets Update fire events
    // at time 0.
    t.lastTime = -1.0f;
    t.loop = loop;
    return mix;
}

void SkAnimationState::ClearTrack(int32_t track)
{
    // The entry is reset in place and not erased, so the other tracks keep their indices.
    if (track >= 0 && size_t(track) < tracks.size())
        tracks[size_t(track)] = SkTrack{};
}

void SkAnimationState::Update(float delta, const std::function<void(int32_t, const SkEvent&)>& onEvent)
{
    // The negated comparison also turns away NaN, which would otherwise stay in the track times
    // for good.
    if (!(delta >= 0.0f) || !std::isfinite(delta))
        return;
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        SkTrack& t = tracks[ti];
        if (t.animation < 0)
            continue;
        const SkAnimation& a = m_data->animations[size_t(t.animation)];
        // Events fire in the interval after start up to and including end, so one on the border of
        // two updates fires once. On the first update start lies just below 0, otherwise an event
        // at time 0 would be missed.
        const float start = t.lastTime < 0.0f ? -1e-6f : t.time;
        t.lastTime = t.time;
        // Time keeps growing past the duration even when looping. SkAnimation_Apply wraps it, and
        // the event code below needs the unwrapped value to count loops.
        t.time += delta;
        if (t.mixFrom >= 0) {
            t.mixFromTime += delta;
            t.mixTime += delta;
            if (t.mixTime >= t.mixDuration)
                t.mixFrom = -1;
        }
        if (!onEvent || a.events.empty())
            continue;
        // From here on the track is not read again, since onEvent may call SetAnimation and resize
        // tracks, which would leave the reference t dangling.
        const float end = t.time;
        if (!t.loop || a.duration <= 0.0f) {
            for (const SkEvent& e : a.events)
                if (e.time > start && e.time <= end)
                    onEvent(int32_t(ti), e);
            continue;
        }
        const double d = a.duration;
        // Loops touched by this step: with duration 2, a step from 3.5 to 4.5 covers loops 1 and
        // 2. The max keeps the slightly negative first start in loop 0.
        const double firstLoop = std::floor(std::max(0.0, double(start)) / d);
        const double lastLoop = std::floor(double(end) / d);
        // Past 2^53 loops (a duration of a few ulps, a position near infinity) loop numbers are no
        // longer whole numbers a double tells apart: no pass is counted there.
        if (!(firstLoop < 9007199254740992.0 && std::fabs(lastLoop) < 9007199254740992.0))
            continue;
        int64_t first = int64_t(firstLoop);
        const int64_t last = int64_t(lastLoop);
        // The latest passes are kept: with last at 5000, counting starts at 4000.
        if (last - first > 1000) // a huge step fires each event once per loop up to a limit
            first = last - 1000;
        for (int64_t k = first; k <= last; ++k)
            for (const SkEvent& e : a.events) {
                // The event's time in this pass on the unwrapped track time: an event at 0.5 with
                // duration 2 falls at 4.5 in loop 2.
                const double at = double(k) * d + e.time;
                if (at > start && at <= end && (e.time < a.duration || k == first))
                    onEvent(int32_t(ti), e);
            }
    }
}

// Rebuilds the pose from the setup bones, then lays the tracks over it in index order, so a later
// track wins where both key the same value. Though const, it writes the scratch members, so two
// threads must not call it on the same state at once.
void SkAnimationState::Apply(SkSkeleton* skeleton) const
{
    skeleton->SetBonesToSetupPose();
    for (const SkTrack& t : tracks) {
        if (t.animation < 0)
            continue;
        if (t.mixFrom < 0 || !(t.mixDuration > 0.0f)) {
            SkAnimation_Apply(m_data->animations[size_t(t.animation)], skeleton, t.time, t.loop, 1.0f);
            continue;
        }
        // A cross-fade: the pose of the animation mixed out of and that of the new one, each over
        // the pose so far, blended by the mix's progress.
        const float alpha = std::min(1.0f, t.mixTime / t.mixDuration);
        // Keeps the pose so far, so that both animations of the fade can start from it. Slots and
        // draw order are not copied: what the outgoing animation sets there stays unless the new
        // one overwrites it.
        m_scratch = skeleton->bones;
        m_scratchIk = skeleton->ikConstraints;
        m_scratchTransforms = skeleton->transformConstraints;
        m_scratchPaths = skeleton->pathConstraints;
        SkAnimation_Apply(m_data->animations[size_t(t.mixFrom)], skeleton, t.mixFromTime, true, 1.0f);
        // After the swaps the scratch members hold the outgoing pose and the skeleton is back at
        // the kept one, ready for the new animation.
        m_scratch.swap(skeleton->bones);
        m_scratchIk.swap(skeleton->ikConstraints);
        m_scratchTransforms.swap(skeleton->transformConstraints);
        m_scratchPaths.swap(skeleton->pathConstraints);
        SkAnimation_Apply(m_data->animations[size_t(t.animation)], skeleton, t.time, t.loop, 1.0f);
        // From the outgoing value at alpha 0 to the new one at alpha 1: 0.1 into a mix of 0.4
        // gives alpha 0.25, so scales 1 and 3 blend to 1.5.
        auto blend = [alpha](float from, float* to) { *to = from + (*to - from) * alpha; };
        for (size_t i = 0; i < m_scratchIk.size(); ++i) {
            blend(m_scratchIk[i].mix, &skeleton->ikConstraints[i].mix);
            // A bend direction has no halfway value, so the outgoing one holds for the first half
            // of the mix.
            if (alpha < 0.5f)
                skeleton->ikConstraints[i].bendPositive = m_scratchIk[i].bendPositive;
        }
        for (size_t i = 0; i < m_scratchTransforms.size(); ++i) {
            const SkTransformConstraint& from = m_scratchTransforms[i];
            SkTransformConstraint& to = skeleton->transformConstraints[i];
            blend(from.rotateMix, &to.rotateMix);
            blend(from.translateMix, &to.translateMix);
            blend(from.scaleMix, &to.scaleMix);
            blend(from.shearMix, &to.shearMix);
        }
        for (size_t i = 0; i < m_scratchPaths.size(); ++i) {
            const SkPathConstraint& from = m_scratchPaths[i];
            SkPathConstraint& to = skeleton->pathConstraints[i];
            blend(from.position, &to.position);
            blend(from.spacing, &to.spacing);
            blend(from.rotateMix, &to.rotateMix);
            blend(from.translateMix, &to.translateMix);
        }
        for (size_t i = 0; i < skeleton->bones.size(); ++i) {
            SkBone& to = skeleton->bones[i];
            const SkBone& from = m_scratch[i];
            // Angles blend along the shorter arc, as in SkAnimation_Apply: from 350 to 10 at alpha
            // 0.25 gives 355.
            to.rotation = from.rotation + WrapDegrees(to.rotation - from.rotation) * alpha;
            to.x = from.x + (to.x - from.x) * alpha;
            to.y = from.y + (to.y - from.y) * alpha;
            to.scaleX = from.scaleX + (to.scaleX - from.scaleX) * alpha;
            to.scaleY = from.scaleY + (to.scaleY - from.scaleY) * alpha;
            to.shearX = from.shearX + WrapDegrees(to.shearX - from.shearX) * alpha;
            to.shearY = from.shearY + WrapDegrees(to.shearY - from.shearY) * alpha;
        }
    }
}
