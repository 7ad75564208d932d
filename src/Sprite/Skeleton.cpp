// Posed skeletons: the setup pose, world transforms, constraints, attachment vertices,
// bounding polygons and clipping.
#include "Sprite/Skeleton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Sprite/Skeleton_Math.h"

using namespace skeleton_detail;

// ---- skeleton ----

SkSkeleton::SkSkeleton(const SkSkeletonData* skeletonData) : data(skeletonData)
{
    // These lists run parallel to the lists in data: index i here is index i there, and the rest
    // of the class relies on that. They are sized and the skin is chosen before SetToSetupPose,
    // because looking up the setup attachments reads both.
    bones.resize(data->bones.size());
    slots.resize(data->slots.size());
    ikConstraints.resize(data->ikConstraints.size());
    transformConstraints.resize(data->transformConstraints.size());
    pathConstraints.resize(data->pathConstraints.size());
    skin = data->skins.empty() ? -1 : 0;
    SetToSetupPose();
}

// Resets the pose alone. The chosen skin and the skeleton's own x, y, scaleX and scaleY stay as
// they are, and world values are stale until UpdateWorldTransform runs.
void SkSkeleton::SetToSetupPose()
{
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

// Writes the local pose of the bones and the mixes of the three constraint kinds. The applied and
// world values of the bones are not touched here; UpdateWorldTransform derives them from what is
// set.
void SkSkeleton::SetBonesToSetupPose()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        const SkBoneData& d = data->bones[i];
        SkBone& b = bones[i];
        b.x = d.x;
        b.y = d.y;
        b.rotation = d.rotation;
        b.scaleX = d.scaleX;
        b.scaleY = d.scaleY;
        b.shearX = d.shearX;
        b.shearY = d.shearY;
    }
    for (size_t i = 0; i < ikConstraints.size(); ++i) {
        ikConstraints[i].mix = data->ikConstraints[i].mix;
        ikConstraints[i].bendPositive = data->ikConstraints[i].bendPositive;
    }
    for (size_t i = 0; i < transformConstraints.size(); ++i) {
        const SkTransformConstraintData& d = data->transformConstraints[i];
        transformConstraints[i] = SkTransformConstraint{d.rotateMix, d.translateMix, d.scaleMix, d.shearMix};
    }
    for (size_t i = 0; i < pathConstraints.size(); ++i) {
        const SkPathConstraintData& d = data->pathConstraints[i];
        pathConstraints[i] = SkPathConstraint{d.position, d.spacing, d.rotateMix, d.translateMix};
    }
}

void SkSkeleton::SetSlotsToSetupPose()
{
    // Draw order goes back to slot order, so any reordering of the slots is lost along with their
    // colours, deforms and attachments.
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        drawOrder[i] = int32_t(i);
        slots[i].colour = data->slots[i].colour;
        slots[i].dark = data->slots[i].dark;
        // Deform offsets count for one particular attachment, so the owner pointer and the offsets
        // are cleared together. A slot whose setup attachment name is empty, or is not found in
        // the skins, shows nothing.
        slots[i].deformed = nullptr;
        slots[i].deform.clear();
        slots[i].attachment = data->slots[i].attachment.empty() ? nullptr
                                                                : FindAttachment(int32_t(i), data->slots[i].attachment);
    }
}

// An index out of range falls back to skin 0, or to -1 when the data has no skins. The slots then
// return to their setup state, because their attachment pointers were looked up through the
// previous skin; this also resets draw order, colours and deforms.
void SkSkeleton::SetSkin(int32_t index)
{
    skin = index >= 0 && size_t(index) < data->skins.size() ? index : (data->skins.empty() ? -1 : 0);
    SetSlotsToSetupPose();
}

// Searches the chosen skin first. The fallback is skin 0, and just when it is named "default", so
// a name missing from both gives nullptr rather than a match from some unrelated skin.
const SkAttachment* SkSkeleton::FindAttachment(int32_t slot, const std::string& name) const
{
    if (skin >= 0)
        if (const SkAttachment* a = data->skins[size_t(skin)].Find(slot, name))
            return a;
    if (!data->skins.empty() && data->skins[0].name == "default")
        return data->skins[0].Find(slot, name);
    return nullptr;
}

namespace {

// The angle of a vector, counter-clockwise on screen (y down), in degrees.
float AngleOf(float x, float y) { return std::atan2(-y, x) / kDegrees; }

// A bone's local axes (x axis a, c; y axis b, d) from its turn, shear and scale.
struct LocalAxes
{
    // The axes are columns: a local point (px, py) lands at (a*px + b*py, c*px + d*py). With a
    // rotation of 90, no shear and scale 1, the x axis becomes (0, -1), up the screen, and the y
    // axis becomes (1, 0).
    float a, b, c, d;
    LocalAxes(float rotation, float shearX, float shearY, float scaleX, float scaleY)
    {
        // Shear is a separate extra turn for each axis, so equal shears on both act exactly like
        // more rotation. UpdateAppliedFromWorld uses this to fold the x shear into the rotation.
        const float rx = (rotation + shearX) * kDegrees, ry = (rotation + shearY) * kDegrees;
        a = std::cos(rx) * scaleX;
        c = -std::sin(rx) * scaleX;
        b = std::sin(ry) * scaleY;
        d = std::cos(ry) * scaleY;
    }
};

} // namespace

// Gives the matrix that a bone's local axes are multiplied by, according to how it inherits from
// its parent. UpdateBoneWorld multiplies by it, while UpdateAppliedFromWorld and ApplyIk invert
// it, so a change here reaches them together. It covers the axes alone: a bone's position goes
// through the parent's full matrix in every mode. The parent's world values must already be
// current.
SkSkeleton::Frame SkSkeleton::AxesFrame(int32_t index) const
{
    const int32_t p = data->bones[size_t(index)].parent;
    if (p < 0)
        return Frame{scaleX, 0, 0, scaleY};
    const SkBone& parent = bones[size_t(p)];
    const Frame whole{parent.a, parent.b, parent.c, parent.d};
    // The sign of the determinant tells whether the parent mirrors its children; its size is the
    // area spanned by the two axes.
    const float det = whole.a * whole.d - whole.b * whole.c;
    const float xLength = std::sqrt(whole.a * whole.a + whole.c * whole.c);
    switch (data->bones[size_t(index)].inherit) {
    case SkInherit_OnlyTranslation: return Frame{scaleX, 0, 0, scaleY};
    // For a parent with x axis (2, 0) and y axis (4, 3), the area is 6 and the x length 2, so the
    // y length used is 3 and not the sheared axis's own 5.
    case SkInherit_NoRotationOrReflection: {
        // The parent's axis lengths (its y length as the area over its x length, so shear
        // goes), under the skeleton's mirroring.
        const float yLength = xLength > 1e-5f ? std::fabs(det) / xLength
                                              : std::sqrt(whole.b * whole.b + whole.d * whole.d);
        return Frame{scaleX * xLength, 0, 0, scaleY * yLength};
    }
    // A parent turned by 90 with scale 2 has the x axis (0, -2). That gives ux = 0 and uy = -1,
    // and with side = 1 the frame 0, 1, -1, 0, which is the same turn at scale 1.
    case SkInherit_NoScale:
    case SkInherit_NoScaleOrReflection: {
        // The parent's x axis direction, its y axis a quarter turn on (reflected as the parent
        // is, or only as the skeleton is).
        float ux = 1, uy = 0;
        // A parent scaled to nothing along x has no direction to take, so the frame keeps the
        // unturned axis instead of dividing by zero.
        if (xLength > 1e-5f) {
            ux = whole.a / xLength;
            uy = whole.c / xLength;
        }
        const float side = data->bones[size_t(index)].inherit == SkInherit_NoScale
                               ? (det < 0.0f ? -1.0f : 1.0f)
                               : (scaleX * scaleY < 0.0f ? -1.0f : 1.0f);
        return Frame{ux, -uy * side, uy, ux * side};
    }
    default: return whole;
    }
}

// Rebuilds one bone's world matrix from its applied values, not from its pose. The parent must be
// current beforehand, and bones below are not refreshed; UpdateBelowMarked does that.
void SkSkeleton::UpdateBoneWorld(int32_t index)
{
    SkBone& b = bones[size_t(index)];
    const LocalAxes local(b.appliedRotation, b.appliedShearX, b.appliedShearY, b.appliedScaleX, b.appliedScaleY);
    const float la = local.a, lb = local.b, lc = local.c, ld = local.d;
    const int32_t p = data->bones[size_t(index)].parent;
    // A bone without a parent hangs from the skeleton itself, whose scale and position stand in
    // for a parent matrix.
    if (p < 0) {
        b.worldX = scaleX * b.appliedX + x;
        b.worldY = scaleY * b.appliedY + y;
    } else {
        const SkBone& parent = bones[size_t(p)];
        b.worldX = parent.a * b.appliedX + parent.b * b.appliedY + parent.worldX;
        b.worldY = parent.c * b.appliedX + parent.d * b.appliedY + parent.worldY;
    }
    // World axes are the frame times the local axes, column by column: a and c are the x axis, b
    // and d the y axis.
    const Frame f = AxesFrame(index);
    b.a = f.a * la + f.b * lc;
    b.b = f.a * lb + f.b * ld;
    b.c = f.c * la + f.d * lc;
    b.d = f.c * lb + f.d * ld;
}

// The inverse of UpdateBoneWorld, for constraints that edit the world matrix directly. Without it,
// the next UpdateBoneWorld on this bone would rebuild the old placement, and later constraints
// that read applied values would see the bone where it used to be.
void SkSkeleton::UpdateAppliedFromWorld(int32_t index)
{
    SkBone& b = bones[size_t(index)];
    const int32_t p = data->bones[size_t(index)].parent;
    // The position in the parent's space.
    float pa = scaleX, pb = 0, pc = 0, pd = scaleY, px = x, py = y;
    if (p >= 0) {
        const SkBone& parent = bones[size_t(p)];
        pa = parent.a, pb = parent.b, pc = parent.c, pd = parent.d, px = parent.worldX, py = parent.worldY;
    }
    const float pdet = pa * pd - pb * pc;
    // A parent flattened to a line or a point cannot be inverted. The applied position then keeps
    // its earlier value, and the axes below are treated the same way.
    if (std::fabs(pdet) > 1e-12f) {
        const float dx = b.worldX - px, dy = b.worldY - py;
        b.appliedX = (pd * dx - pb * dy) / pdet;
        b.appliedY = (pa * dy - pc * dx) / pdet;
    }
    // The local axes: the axes frame undone.
    const Frame f = AxesFrame(index);
    const float fdet = f.a * f.d - f.b * f.c;
    if (std::fabs(fdet) <= 1e-12f)
        return;
    const float la = (f.d * b.a - f.b * b.c) / fdet, lc = (f.a * b.c - f.c * b.a) / fdet;
    const float lb = (f.d * b.b - f.b * b.d) / fdet, ld = (f.a * b.d - f.c * b.b) / fdet;
    const float sx = std::sqrt(la * la + lc * lc);
    float sy = std::sqrt(lb * lb + ld * ld);
    const float rotation = AngleOf(la, lc);
    // The y axis's turn: a reflected pose keeps its axis and takes a negative y scale.
    float yTurn = std::atan2(lb, ld) / kDegrees;
    // A negative determinant means the local axes are mirrored. For x axis (1, 0) and y axis (0,
    // -1), this stores a y scale of -1 with no shear, where the plain reading would give scale 1
    // and a shear of 180.
    if (la * ld - lb * lc < 0.0f) {
        sy = -sy;
        yTurn = std::atan2(-lb, -ld) / kDegrees;
    }
    // The x axis defines the rotation, so the x shear becomes 0 and the y shear takes up the
    // difference. Rotation 30 with x shear 10 and y shear 0 comes back as rotation 40 and y shear
    // -10, which describes the same axes.
    b.appliedRotation = rotation;
    b.appliedShearX = 0;
    b.appliedScaleX = sx;
    b.appliedScaleY = sy;
    b.appliedShearY = WrapDegrees(yTurn - rotation);
}

// Refreshes the bones that hang below marked ones in a single forward pass, which needs parents to
// come before their children in the bone list. With bone 3 marked, its child 5 is rebuilt and
// marked, and then 7 below 5 follows in the same pass.
void SkSkeleton::UpdateBelowMarked()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        const int32_t p = data->bones[i].parent;
        // Bones marked by the caller are skipped, since a constraint has just placed them. The new
        // mark on a rebuilt bone is what carries the update further down.
        if (m_marked[i] == 0 && p >= 0 && m_marked[size_t(p)] != 0) {
            m_marked[i] = 1;
            UpdateBoneWorld(int32_t(i));
        }
    }
}

// Copies the pose into the applied values, builds the world matrices from the root down, then runs
// the constraints in their listed order. Constraints change applied and world values and leave the
// pose alone, so calling this again starts afresh and nothing accumulates.
void SkSkeleton::UpdateWorldTransform()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        SkBone& b = bones[i];
        b.appliedX = b.x;
        b.appliedY = b.y;
        b.appliedRotation = b.rotation;
        b.appliedScaleX = b.scaleX;
        b.appliedScaleY = b.scaleY;
        b.appliedShearX = b.shearX;
        b.appliedShearY = b.shearY;
        UpdateBoneWorld(int32_t(i));
    }
    // A constraint may read bones that an earlier one moved, so the bones below are brought up to
    // date before the next one starts. The marks are cleared for each constraint, or bones marked
    // by the last one would be skipped.
    for (const SkConstraintRef& r : data->constraintOrder) {
        m_marked.assign(bones.size(), 0);
        if (r.kind == SkConstraintRef::Ik) {
            const SkIkConstraintData& d = data->ikConstraints[size_t(r.index)];
            ApplyIk(d, ikConstraints[size_t(r.index)]);
            for (int32_t bone : d.bones)
                m_marked[size_t(bone)] = 1;
        } else if (r.kind == SkConstraintRef::Transform) {
            const SkTransformConstraintData& d = data->transformConstraints[size_t(r.index)];
            ApplyTransform(d, transformConstraints[size_t(r.index)]);
            for (int32_t bone : d.bones)
                m_marked[size_t(bone)] = 1;
        } else {
            const SkPathConstraintData& d = data->pathConstraints[size_t(r.index)];
            ApplyPath(d, pathConstraints[size_t(r.index)]);
            for (int32_t bone : d.bones)
                m_marked[size_t(bone)] = 1;
        }
        UpdateBelowMarked();
    }
}

// Turns one bone, or a bone and its child, so that the chain reaches for the target's world
// position. Just the applied rotations and world matrices of those bones change. The target is
// read once at the start, and a mix of 0 or less leaves everything as it was.
void SkSkeleton::ApplyIk(const SkIkConstraintData& d, const SkIkConstraint& pose)
{
    const float mix = std::clamp(pose.mix, 0.0f, 1.0f);
    if (mix <= 0.0f)
        return;
    const SkBone& target = bones[size_t(d.target)];
    const float tx = target.worldX, ty = target.worldY;
    // The applied rotation that points a bone's x axis at (px, py); false when it cannot.
    auto pointAt = [&](int32_t index, float px, float py, float* rotation) {
        // The offset to the point is carried back through the axes frame, giving the local
        // direction the x axis must take. A flattened frame, or a point right on the bone's
        // origin, gives no direction.
        const SkBone& b = bones[size_t(index)];
        const Frame f = AxesFrame(index);
        const float det = f.a * f.d - f.b * f.c;
        const float dx = px - b.worldX, dy = py - b.worldY;
        if (std::fabs(det) <= 1e-12f || (dx == 0.0f && dy == 0.0f))
            return false;
        const float lx = (f.d * dx - f.b * dy) / det, ly = (f.a * dy - f.c * dx) / det;
        // The x axis stands at rotation plus x shear, so the shear comes off to leave the
        // rotation. A negative x scale makes the axis point backwards, which half a turn makes up
        // for.
        float want = AngleOf(lx, ly) - b.appliedShearX;
        if (b.appliedScaleX < 0.0f)
            want += 180.0f;
        *rotation = b.appliedRotation + WrapDegrees(want - b.appliedRotation);
        return true;
    };
    SkBone& first = bones[size_t(d.bones[0])];
    if (d.bones.size() == 1) {
        float want;
        if (pointAt(d.bones[0], tx, ty, &want)) {
            // The mix blends from the present rotation to the wanted one: from 10 toward 50 at a
            // mix of 0.5 gives 30.
            first.appliedRotation += (want - first.appliedRotation) * mix;
            UpdateBoneWorld(d.bones[0]);
        }
        return;
    }
    // Two bones, solved in the first bone's axes frame, where turning the first bone turns the
    // second bone and its tip rigidly about the first one's origin. Unturned, the first bone maps
    // the second's tip, as the second turns by r, to v(r); the second bone's turn is a root of
    // |v(r)| = the target's distance (on the asked side of the line to the target), and the
    // first bone's turn brings v(r) onto that line. Out of reach, the turn that comes closest.
    SkBone& second = bones[size_t(d.bones[1])];
    // The starting rotations are kept because the search below may overwrite the applied rotations
    // of both bones while it tries out turns. The final blend has to start from these.
    const float startFirst = first.appliedRotation, startSecond = second.appliedRotation;
    float wantFirst = startFirst, wantSecond = startSecond;
    // The turns where `fn` changes sign, looked for in `kSteps` steps over the whole circle,
    // each narrowed down (false position, the Illinois way) and handed to `take` until it says
    // enough.
    auto roots = [](int kSteps, const auto& fn, const auto& take) {
        // The value at the end of one step is reused as the start of the next, so the scan costs
        // kSteps + 1 calls before any narrowing. Two roots inside the same step leave the sign
        // unchanged and go unseen; 36 steps are 10 degrees wide, 18 steps are 20.
        float next = fn(-180.0f);
        for (int i = 0; i < kSteps; ++i) {
            float lo = -180.0f + 360.0f * float(i) / kSteps, hi = lo + 360.0f / kSteps;
            float fl = next, fh = fn(hi);
            next = fh;
            if ((fl < 0.0f) == (fh < 0.0f))
                continue;
            // False position can keep replacing the same end and creep toward the root. When one
            // end has stayed put twice running, its stored value is halved, which pulls the next
            // guess toward that end. The loop stops after 40 rounds or at a width of 1e-5 degrees.
            int kept = 0; // which end stayed last time: -1 low, 1 high
            for (int k = 0; k < 40 && hi - lo > 1e-5f; ++k) {
                float at = fl != fh ? hi - fh * (hi - lo) / (fh - fl) : (lo + hi) * 0.5f;
                // The negated test also catches a NaN, and falls back to halving the interval.
                if (!(at > lo && at < hi))
                    at = (lo + hi) * 0.5f;
                const float fa = fn(at);
                // Closing the interval on an exact hit makes the midpoint handed to take equal to
                // that turn.
                if (fa == 0.0f) {
                    lo = hi = at;
                    break;
                }
                if ((fa < 0.0f) == (fl < 0.0f)) {
                    lo = at;
                    fl = fa;
                    if (kept == 1)
                        fh *= 0.5f;
                    kept = 1;
                } else {
                    hi = at;
                    fh = fa;
                    if (kept == -1)
                        fl *= 0.5f;
                    kept = -1;
                }
            }
            if (take((lo + hi) * 0.5f))
                return;
        }
    };
    // The first root on the bend side, else the first root at all; false when there is none.
    auto rootOnBendSide = [&](int kSteps, const auto& fn, const auto& side, float* want) {
        // The first root found is stored in case no other suits. A later one replaces it if it
        // lies on the asked side, and the search ends as soon as that holds.
        bool reached = false, onSide = false;
        roots(kSteps, fn, [&](float root) {
            if (!reached || side(root) == pose.bendPositive) {
                *want = root;
                reached = true;
                onSide = side(root) == pose.bendPositive;
            }
            return onSide;
        });
        return reached;
    };
    // The tip that should meet the target lies this far along the second bone's x axis. It is the
    // length from the bone data, before any scale.
    const float length = data->bones[size_t(d.bones[1])].length;
    const Frame f = AxesFrame(d.bones[0]);
    const float det = f.a * f.d - f.b * f.c;
    // The target relative to the first bone's origin, in its axes frame. With a flattened frame it
    // stays at zero, so reach is zero, both branches below are skipped and the rotations end up as
    // they started.
    float gx = 0.0f, gy = 0.0f;
    if (std::fabs(det) > 1e-12f) {
        gx = (f.d * (tx - first.worldX) - f.b * (ty - first.worldY)) / det;
        gy = (f.a * (ty - first.worldY) - f.c * (tx - first.worldX)) / det;
    }
    const float reach = std::sqrt(gx * gx + gy * gy);
    if (reach > 1e-5f && std::isfinite(reach) && data->bones[size_t(d.bones[1])].inherit != SkInherit_Normal) {
        // The second bone's axes do not turn with the first: for each turn of the first, the
        // second points at the target (exactly, whatever its axes), and the first's turn is a
        // root of how far the tip then falls short of the target.
        auto shortfall = [&](float turn) {
            // This has side effects: it leaves both bones posed for the given turn, and the code
            // around it reads them afterwards. The result is the distance from joint to target
            // less the second bone's world length, so a joint 5 away with a bone of length 3 gives
            // 2, and 0 means the tip is on the target.
            first.appliedRotation = turn;
            UpdateBoneWorld(d.bones[0]);
            UpdateBoneWorld(d.bones[1]);
            float pointing = second.appliedRotation;
            if (pointAt(d.bones[1], tx, ty, &pointing)) {
                second.appliedRotation = pointing;
                UpdateBoneWorld(d.bones[1]);
            }
            const float jx = tx - second.worldX, jy = ty - second.worldY;
            const float kx = second.a * length, ky = second.c * length;
            return std::sqrt(jx * jx + jy * jy) - std::sqrt(kx * kx + ky * ky);
        };
        // The joint's side of the line to the target, in the axes frame (a reflecting frame
        // turns the world's sides round).
        auto side = [&](float turn) {
            // Called for the pose it leaves behind, not for its result; the joint's position is
            // read from the second bone next.
            shortfall(turn);
            const float cross = (tx - first.worldX) * (second.worldY - first.worldY) -
                                (ty - first.worldY) * (second.worldX - first.worldX);
            return (det < 0.0f ? -cross : cross) < 0.0f;
        };
        if (!rootOnBendSide(18, shortfall, side, &wantFirst)) {
            // Out of reach: the joint turned onto the line to the target.
            shortfall(startFirst);
            // The search left the first bone at the last turn it tried, so the pose was put back
            // to the start first. The angle between the joint's direction and the target's is then
            // the turn to add to the starting rotation.
            const float jx = second.worldX - first.worldX, jy = second.worldY - first.worldY;
            const float vx = (f.d * jx - f.b * jy) / det, vy = (f.a * jy - f.c * jx) / det;
            if (vx != 0.0f || vy != 0.0f)
                wantFirst = startFirst + WrapDegrees(AngleOf(gx, gy) - AngleOf(vx, vy));
        }
        // Poses both bones at the chosen turn once more, because the last turn tried need not be
        // the chosen one. The second bone's applied rotation then holds the answer read two lines
        // below.
        shortfall(wantFirst);
        wantFirst = startFirst + WrapDegrees(wantFirst - startFirst);
        wantSecond = startSecond + WrapDegrees(second.appliedRotation - startSecond);
    } else if (reach > 1e-5f && std::isfinite(reach)) {
        const LocalAxes unturned(0.0f, first.appliedShearX, first.appliedShearY, first.appliedScaleX,
                                 first.appliedScaleY);
        // The second bone's applied position is used as a point in the first bone's space, so it
        // has to be the first bone's direct child. Its place does not depend on its own turn.
        const float jx = second.appliedX, jy = second.appliedY;
        auto tip = [&](float turn, float* vx, float* vy) {
            const LocalAxes l(turn, second.appliedShearX, second.appliedShearY, second.appliedScaleX,
                              second.appliedScaleY);
            const float qx = jx + l.a * length, qy = jy + l.c * length;
            *vx = unturned.a * qx + unturned.b * qy;
            *vy = unturned.c * qx + unturned.d * qy;
        };
        // How |v| changes with the turn: v . dv/dr (zero where |v| is longest or shortest).
        auto slope = [&](float turn) {
            // The tip's direction is (cos r, -sin r), whose derivative is (-sin r, -cos r). This
            // is per radian, while the turn is in degrees; that does not matter, since just the
            // sign and the zeros are used.
            float vx, vy;
            tip(turn, &vx, &vy);
            const float r = (turn + second.appliedShearX) * kDegrees;
            const float dx = -std::sin(r) * second.appliedScaleX * length,
                        dy = -std::cos(r) * second.appliedScaleX * length;
            return vx * (unturned.a * dx + unturned.b * dy) + vy * (unturned.c * dx + unturned.d * dy);
        };
        auto miss = [&](float turn) {
            float vx, vy;
            tip(turn, &vx, &vy);
            return std::sqrt(vx * vx + vy * vy) - reach;
        };
        // The joint's side of the tip's line: counter-clockwise on screen is a negative cross.
        const float wx = unturned.a * jx + unturned.b * jy, wy = unturned.c * jx + unturned.d * jy;
        auto side = [&](float turn) {
            float vx, vy;
            tip(turn, &vx, &vy);
            return vx * wy - vy * wx < 0.0f;
        };
        if (!rootOnBendSide(36, miss, side, &wantSecond)) {
            // Out of reach: the longest or shortest tip, whichever comes closer.
            float closest = 1e30f;
            // With unscaled bones of length 3 and 2 in line and a target 6 away, the tip's
            // distance runs from 1 to 5 and never meets 6. The slope's roots miss by 5 and by 1,
            // so the stretched pose at 5 wins; for a target 0.5 away the folded pose at 1 wins.
            // Returning false makes the scan visit every root it finds.
            roots(36, slope, [&](float root) {
                if (std::fabs(miss(root)) < closest) {
                    closest = std::fabs(miss(root));
                    wantSecond = root;
                }
                return false;
            });
        }
        // The tip was worked out with the first bone at rotation 0, so the angle between tip and
        // target is the first bone's full rotation and not an amount to add. That is why the
        // starting rotation is subtracted inside the wrap here, unlike in the other branch.
        float vx, vy;
        tip(wantSecond, &vx, &vy);
        if (vx != 0.0f || vy != 0.0f)
            wantFirst = startFirst + WrapDegrees(AngleOf(gx, gy) - AngleOf(vx, vy) - startFirst);
        wantSecond = startSecond + WrapDegrees(wantSecond - startSecond);
    }
    // Both rotations are blended from where they started. The first bone is rebuilt before the
    // second, whose world matrix depends on it.
    first.appliedRotation = startFirst + (wantFirst - startFirst) * mix;
    second.appliedRotation = startSecond + (wantSecond - startSecond) * mix;
    UpdateBoneWorld(d.bones[0]);
    UpdateBoneWorld(d.bones[1]);
}

// Turns a bone's world axes counter-clockwise on screen, leaving its position and lengths alone:
// 90 degrees takes (1, 0) to (0, -1). The applied values go stale, so callers run
// UpdateAppliedFromWorld once they have finished with the bone.
void SkSkeleton::TurnWorld(int32_t index, float degrees)
{
    if (degrees == 0.0f)
        return;
    SkBone& b = bones[size_t(index)];
    const float cs = std::cos(degrees * kDegrees), sn = std::sin(degrees * kDegrees);
    // The old axes are copied first because b.a and b.b are overwritten before the lines for b.c
    // and b.d need them.
    const float a = b.a, c = b.c, bb = b.b, dd = b.d;
    b.a = cs * a + sn * c;
    b.c = -sn * a + cs * c;
    b.b = cs * bb + sn * dd;
    b.d = -sn * bb + cs * dd;
}

// Strings bones along the path attached to the target slot. The path is flattened into a polyline
// with running lengths, a spacing is fixed for each bone, and the bones are then placed one after
// the other, each followed at once by the bones below it. Nothing happens when the slot holds no
// path or when neither mix is above zero.
void SkSkeleton::ApplyPath(const SkPathConstraintData& d, const SkPathConstraint& pose)
{
    const SkAttachment* path = slots[size_t(d.targetSlot)].attachment;
    if (path == nullptr || path->type != SkAttachment_Path || (pose.rotateMix <= 0.0f && pose.translateMix <= 0.0f))
        return;
    // The curves sampled into short straight pieces, with the length along the path to each.
    std::vector<float>& points = m_pathVertices;
    ComputeWorldVertices(d.targetSlot, &points);
    const size_t count = points.size() / 2;
    // Points come as anchor, handle, handle, anchor, with neighbouring curves sharing an anchor.
    // Seven points make two open curves; six make two closed ones, the last of which ends on point
    // 0 through the modulo below.
    const size_t curves = path->closed ? count / 3 : (count - 1) / 3;
    constexpr int kSamples = 24;
    m_pathPoints.clear();
    m_pathLengths.clear();
    for (size_t k = 0; k < curves; ++k) {
        const float* p0 = &points[6 * k];
        const float* p1 = &points[6 * k + 2];
        const float* p2 = &points[6 * k + 4];
        const float* p3 = &points[(6 * k + 6) % points.size()];
        // Later curves skip their first sample, which is the previous curve's last one. Two curves
        // therefore give 49 points.
        for (int i = k == 0 ? 0 : 1; i <= kSamples; ++i) {
            const float t = float(i) / kSamples, u = 1.0f - t;
            // The four weights of a cubic Bezier curve; they sum to 1 for any t.
            const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            const float x = w0 * p0[0] + w1 * p1[0] + w2 * p2[0] + w3 * p3[0];
            const float y = w0 * p0[1] + w1 * p1[1] + w2 * p2[1] + w3 * p3[1];
            // Length is summed over the straight pieces, so m_pathLengths never decreases, which
            // the binary search below needs.
            float length = 0.0f;
            if (!m_pathPoints.empty()) {
                const float dx = x - m_pathPoints[m_pathPoints.size() - 2], dy = y - m_pathPoints.back();
                length = m_pathLengths.back() + std::sqrt(dx * dx + dy * dy);
            }
            m_pathPoints.insert(m_pathPoints.end(), {x, y});
            m_pathLengths.push_back(length);
        }
    }
    const float total = m_pathLengths.empty() ? 0.0f : m_pathLengths.back();
    // Written as a negation so that a NaN length is refused too. A path without length would
    // otherwise mean a division by zero in the wrapping.
    if (!(total > 1e-5f) || !std::isfinite(total))
        return;
    // The place and direction at a distance along the path.
    auto at = [&](float distance, float* x, float* y, float* turn) {
        // On a closed path the distance wraps both ways: with a total of 100, -30 becomes 70 and
        // 130 becomes 30. On an open path it stops at the ends, so bones past the end gather on
        // the last point.
        if (path->closed)
            distance = std::fmod(std::fmod(distance, total) + total, total);
        else
            distance = std::clamp(distance, 0.0f, total);
        // Finds the piece that holds the distance, the clamp making sure that it has a start and
        // an end. With lengths 0, 4, 9 and distance 5 it picks index 2 and a fraction of (5 - 4) /
        // 5 = 0.2; a distance equal to the total would point past the list and is brought back to
        // the last piece.
        const size_t i = std::clamp(
            size_t(std::upper_bound(m_pathLengths.begin(), m_pathLengths.end(), distance) - m_pathLengths.begin()),
            size_t(1), m_pathLengths.size() - 1);
        const float* a = &m_pathPoints[2 * (i - 1)];
        const float* b = &m_pathPoints[2 * i];
        const float span = m_pathLengths[i] - m_pathLengths[i - 1];
        const float f = span > 0.0f ? (distance - m_pathLengths[i - 1]) / span : 0.0f;
        *x = a[0] + (b[0] - a[0]) * f;
        *y = a[1] + (b[1] - a[1]) * f;
        *turn = AngleOf(b[0] - a[0], b[1] - a[1]);
    };
    // The spacings from the bones as they were before any of them moved (so that a bone
    // stretched to reach the next does not move the ones after it).
    m_pathSpacings.clear();
    for (int32_t index : d.bones) {
        const SkBone& b = bones[size_t(index)];
        // The bone's length as it stands in the world, its x scale included. In the default mode a
        // length of 40 and a spacing of 5 give 45; in mode 2 a spacing of 0.25 on a path of 200
        // gives 50.
        const float boneLength = data->bones[size_t(index)].length * std::sqrt(b.a * b.a + b.c * b.c);
        m_pathSpacings.push_back(d.spacingMode == 1   ? pose.spacing
                                 : d.spacingMode == 2 ? pose.spacing * total
                                                      : boneLength + pose.spacing);
    }
    float distance = d.positionMode == 0 ? pose.position : pose.position * total;
    for (size_t j = 0; j < d.bones.size(); ++j) {
        const int32_t index = d.bones[j];
        SkBone& b = bones[size_t(index)];
        const float spacing = m_pathSpacings[j];
        float x, y, turn, nx, ny, nextTurn;
        // One lookup gives the bone's own place and the path's direction there, the second the
        // place one spacing ahead. Mode 0 turns the bone along the path; the other modes aim it at
        // the place ahead.
        at(distance, &x, &y, &turn);
        at(distance + spacing, &nx, &ny, &nextTurn);
        b.worldX += (x - b.worldX) * pose.translateMix;
        b.worldY += (y - b.worldY) * pose.translateMix;
        if (d.rotateMode != 0) {
            // Toward the next bone's place, from where this one now is.
            const float dx = nx - b.worldX, dy = ny - b.worldY;
            // With no direction to aim in, turn is chosen so that the offset added below cancels
            // out and the bone keeps its present angle.
            if (dx == 0.0f && dy == 0.0f)
                turn = AngleOf(b.a, b.c) - d.offsetRotation;
            else
                turn = AngleOf(dx, dy);
            const float length = data->bones[size_t(index)].length, scale = std::sqrt(b.a * b.a + b.c * b.c);
            // Mode 2 also stretches the x axis until the bone spans the gap. A bone of length 50
            // at scale 1 with a gap of 75 goes to 1.5 at full mix; the y axis keeps its length.
            if (d.rotateMode == 2 && length > 1e-5f && scale > 1e-5f) {
                const float want = scale + (std::sqrt(dx * dx + dy * dy) / length - scale) * pose.rotateMix;
                b.a *= want / scale;
                b.c *= want / scale;
            }
        }
        TurnWorld(index, WrapDegrees(turn + d.offsetRotation - AngleOf(b.a, b.c)) * pose.rotateMix);
        // The applied values must match the new world matrix before the bones below are rebuilt
        // and before a later constraint reads them.
        UpdateAppliedFromWorld(index);
        // The bones below (the next ones of a chain among them) follow before they are placed.
        m_marked.assign(bones.size(), 0);
        // If the next bone of the chain is a child of this one, it is carried along here first, so
        // its own mixes blend from where its parent has taken it.
        m_marked[size_t(index)] = 1;
        UpdateBelowMarked();
        distance += spacing;
    }
}

// Makes bones follow a target bone, either in local applied values or in world space. In the
// relative form the target's values are added on top of the bone's own; otherwise the bone is
// blended toward them. A mix of 0 leaves its part of the bone unchanged.
void SkSkeleton::ApplyTransform(const SkTransformConstraintData& d, const SkTransformConstraint& pose)
{
    const SkBone& t = bones[size_t(d.target)];
    if (d.local) {
        for (int32_t index : d.bones) {
            SkBone& b = bones[size_t(index)];
            if (d.relative) {
                b.appliedRotation += (t.appliedRotation + d.offsetRotation) * pose.rotateMix;
                b.appliedX += (t.appliedX + d.offsetX) * pose.translateMix;
                b.appliedY += (t.appliedY + d.offsetY) * pose.translateMix;
                // Relative scale multiplies, measured from 1: a target scale of 1.5 without offset
                // at a mix of 0.5 gives a factor of 1.25, and a target scale of 1 changes nothing.
                b.appliedScaleX *= 1.0f + (t.appliedScaleX - 1.0f + d.offsetScaleX) * pose.scaleMix;
                b.appliedScaleY *= 1.0f + (t.appliedScaleY - 1.0f + d.offsetScaleY) * pose.scaleMix;
                b.appliedShearY += (t.appliedShearY + d.offsetShearY) * pose.shearMix;
            } else {
                b.appliedRotation += WrapDegrees(t.appliedRotation + d.offsetRotation - b.appliedRotation) *
                                     pose.rotateMix;
                b.appliedX += (t.appliedX + d.offsetX - b.appliedX) * pose.translateMix;
                b.appliedY += (t.appliedY + d.offsetY - b.appliedY) * pose.translateMix;
                b.appliedScaleX += (t.appliedScaleX + d.offsetScaleX - b.appliedScaleX) * pose.scaleMix;
                b.appliedScaleY += (t.appliedScaleY + d.offsetScaleY - b.appliedScaleY) * pose.scaleMix;
                b.appliedShearY += (t.appliedShearY + d.offsetShearY - b.appliedShearY) * pose.shearMix;
            }
            // The local branch edits applied values, so the world matrix is rebuilt from them. The
            // world branch below goes the opposite way and ends with UpdateAppliedFromWorld.
            UpdateBoneWorld(index);
        }
        return;
    }
    // World space: the target's x axis turn and length, y axis length, the angle from its x
    // axis to its y axis, and the point at the offset in its space.
    const float targetTurn = AngleOf(t.a, t.c) + d.offsetRotation;
    const float targetX = t.a * d.offsetX + t.b * d.offsetY + t.worldX;
    const float targetY = t.c * d.offsetX + t.d * d.offsetY + t.worldY;
    const float targetScaleX = std::sqrt(t.a * t.a + t.c * t.c) + d.offsetScaleX;
    const float targetScaleY = std::sqrt(t.b * t.b + t.d * t.d) + d.offsetScaleY;
    const float targetSkew = WrapDegrees(AngleOf(t.b, t.d) - AngleOf(t.a, t.c)) + d.offsetShearY;
    for (int32_t index : d.bones) {
        // The order matters: the axes are turned first, then resized, and the skew comes last
        // because it measures the y axis against the x axis's final direction.
        SkBone& b = bones[size_t(index)];
        // Turn both axes.
        TurnWorld(index, (d.relative ? targetTurn : WrapDegrees(targetTurn - AngleOf(b.a, b.c))) * pose.rotateMix);
        if (d.relative) {
            b.worldX += targetX * pose.translateMix;
            b.worldY += targetY * pose.translateMix;
        } else {
            b.worldX += (targetX - b.worldX) * pose.translateMix;
            b.worldY += (targetY - b.worldY) * pose.translateMix;
        }
        // Axis lengths.
        const float sx = std::sqrt(b.a * b.a + b.c * b.c), sy = std::sqrt(b.b * b.b + b.d * b.d);
        const float wantX = d.relative ? sx * (1.0f + (targetScaleX - 1.0f) * pose.scaleMix)
                                       : sx + (targetScaleX - sx) * pose.scaleMix;
        const float wantY = d.relative ? sy * (1.0f + (targetScaleY - 1.0f) * pose.scaleMix)
                                       : sy + (targetScaleY - sy) * pose.scaleMix;
        // An axis of almost no length has no direction to stretch, so it is left alone rather than
        // divided by its length.
        if (sx > 1e-5f) {
            b.a *= wantX / sx;
            b.c *= wantX / sx;
        }
        if (sy > 1e-5f) {
            b.b *= wantY / sy;
            b.d *= wantY / sy;
        }
        // The y axis's angle from the x axis.
        if (pose.shearMix > 0.0f) {
            // An unsheared bone measures a skew of -90 here, as its y axis points down the screen
            // when its x axis points right. The relative form therefore adds 90 to the target's
            // skew, so that an unsheared target adds nothing.
            const float xTurn = AngleOf(b.a, b.c), skew = WrapDegrees(AngleOf(b.b, b.d) - xTurn);
            const float want = d.relative ? skew + (targetSkew + 90.0f) * pose.shearMix
                                          : skew + WrapDegrees(targetSkew - skew) * pose.shearMix;
            // The y axis is rebuilt at its new angle with the length the scaling step gave it.
            const float length = std::sqrt(b.b * b.b + b.d * b.d), r = (xTurn + want) * kDegrees;
            b.b = std::cos(r) * length;
            b.d = -std::sin(r) * length;
        }
        UpdateAppliedFromWorld(index);
    }
}

// Writes the slot's attachment as x, y pairs in world space, replacing what out held; a slot
// without an attachment leaves it empty. The world matrices are used as they stand, so
// UpdateWorldTransform has to come first.
void SkSkeleton::ComputeWorldVertices(int32_t slot, std::vector<float>* out) const
{
    out->clear();
    const SkAttachment* a = slots[size_t(slot)].attachment;
    if (a == nullptr)
        return;
    const SkBone& bone = bones[size_t(data->slots[size_t(slot)].bone)];
    auto toWorld = [&](float lx, float ly) {
        out->push_back(bone.a * lx + bone.b * ly + bone.worldX);
        out->push_back(bone.c * lx + bone.d * ly + bone.worldY);
    };
    if (a->type == SkAttachment_Region) {
        const float r = a->rotation * kDegrees, cs = std::cos(r), sn = std::sin(r);
        // The corners go round the rectangle in order. They are scaled, turned by the attachment's
        // own rotation and shifted in the bone's space before the bone places them.
        const float hw = a->width * 0.5f * a->scaleX, hh = a->height * 0.5f * a->scaleY;
        const float corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
        for (const auto& c : corners)
            toWorld(a->x + c[0] * cs + c[1] * sn, a->y - c[0] * sn + c[1] * cs);
        return;
    }
    // Deform offsets, when they belong to this attachment.
    const SkSlot& s = slots[size_t(slot)];
    // The size check keeps the reads below within the offsets. Offsets made for a different
    // attachment, or of the wrong count, are ignored and the plain shape is used.
    const float* deform = s.deformed == a && s.deform.size() == SkAttachment_DeformCount(*a) ? s.deform.data()
                                                                                             : nullptr;
    if (!a->boneIndices.empty()) {
        // Weighted: each vertex is the weighted sum of its point placed by each of its bones.
        size_t w = 0;
        // boneIndices holds a count followed by that many bones, vertex after vertex, and weights
        // holds x, y, weight for each of those bones. So 2, 4, 7, 1, 4 means one vertex on bones 4
        // and 7 and one on bone 4, with nine weights. The slot's own bone plays no part.
        for (size_t i = 0; i < a->boneIndices.size();) {
            const int32_t count = a->boneIndices[i++];
            float x = 0, y = 0;
            for (int32_t k = 0; k < count; ++k, ++i, w += 3) {
                const SkBone& b = bones[size_t(a->boneIndices[i])];
                float lx = a->weights[w], ly = a->weights[w + 1];
                const float weight = a->weights[w + 2];
                if (deform != nullptr) {
                    // Offsets go with each bone's copy of the point, not with the finished vertex.
                    // At w = 6, the third copy, they are deform[4] and deform[5].
                    lx += deform[w / 3 * 2];
                    ly += deform[w / 3 * 2 + 1];
                }
                x += (b.a * lx + b.b * ly + b.worldX) * weight;
                y += (b.c * lx + b.d * ly + b.worldY) * weight;
            }
            out->push_back(x);
            out->push_back(y);
        }
        return;
    }
    for (size_t i = 0; i + 1 < a->vertices.size(); i += 2)
        toWorld(a->vertices[i] + (deform != nullptr ? deform[i] : 0.0f),
                a->vertices[i + 1] + (deform != nullptr ? deform[i + 1] : 0.0f));
}

// The number of floats a deform must hold: two for each plain vertex, or two for each bone entry
// of a weighted one, so nine weights need six. Regions take no deform.
size_t SkAttachment_DeformCount(const SkAttachment& a)
{
    if (a.type == SkAttachment_Region)
        return 0;
    return a.boneIndices.empty() ? a.vertices.size() : a.weights.size() / 3 * 2;
}

// ---- bounds ----

void SkBounds::Update(const SkSkeleton& skeleton)
{
    // Rebuilt from the skeleton's current world matrices. The two lists stay in step: slots[k] is
    // the slot that polygons[k] came from.
    polygons.clear();
    slots.clear();
    // Starting values turned inside out, so that the first vertex sets all four limits. Without a
    // bounding polygon they would stay that way, hence the zero box at the end.
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    std::vector<float> v;
    for (size_t i = 0; i < skeleton.slots.size(); ++i) {
        const SkAttachment* a = skeleton.slots[i].attachment;
        if (a == nullptr || a->type != SkAttachment_BoundingBox)
            continue;
        skeleton.ComputeWorldVertices(int32_t(i), &v);
        for (size_t k = 0; k + 1 < v.size(); k += 2) {
            minX = std::min(minX, v[k]);
            maxX = std::max(maxX, v[k]);
            minY = std::min(minY, v[k + 1]);
            maxY = std::max(maxY, v[k + 1]);
        }
        polygons.push_back(v);
        slots.push_back(int32_t(i));
    }
    if (polygons.empty())
        minX = minY = maxX = maxY = 0;
}

// Counts how many edges a line running from the point toward larger x crosses; an odd count means
// inside. For a square from 0 to 10 and the point (5, 5), just the edge at x = 10 counts. One
// polygon containing the point is enough.
bool SkBounds::ContainsPoint(float px, float py) const
{
    for (const std::vector<float>& p : polygons) {
        bool inside = false;
        const size_t n = p.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const float xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
            // An end exactly at py counts as not beyond it, so a corner shared by two edges is not
            // counted twice. Level edges fail the first test, which also keeps yj - yi from being
            // zero in the division.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                inside = !inside;
        }
        if (inside)
            return true;
    }
    return false;
}

// ---- clipping ----

namespace {

// Twice the signed area of the triangle a, b, c. It is positive when the corners run clockwise on
// screen: (0, 0), (1, 0), (1, 1) gives 1. The ear cutting, the merging and the clipping share this
// sign.
float Cross(float ax, float ay, float bx, float by, float cx, float cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether (px, py) lies inside or on the triangle (a, b, c) of positive area.
bool InTriangle(const float* a, const float* b, const float* c, float px, float py)
{
    return Cross(a[0], a[1], b[0], b[1], px, py) >= 0.0f && Cross(b[0], b[1], c[0], c[1], px, py) >= 0.0f &&
           Cross(c[0], c[1], a[0], a[1], px, py) >= 0.0f;
}

} // namespace

// Splits a polygon of count corners into convex parts: it tidies the corners, cuts the shape into
// triangles and merges those where the result stays convex. The parts come out with positive area,
// which ClipTriangles needs to tell inside from outside. A corner that is not finite, fewer than
// three distinct corners or almost no area leaves out empty.
void SkPolygon_ConvexParts(const float* polygon, size_t count, std::vector<std::vector<float>>* out)
{
    out->clear();
    // Corners without repeats (the closing one included) and of positive area.
    std::vector<float> p;
    for (size_t i = 0; i < count; ++i) {
        const float x = polygon[2 * i], y = polygon[2 * i + 1];
        if (!std::isfinite(x) || !std::isfinite(y))
            return;
        if (!p.empty() && std::fabs(p[p.size() - 2] - x) < 1e-4f && std::fabs(p.back() - y) < 1e-4f)
            continue;
        p.push_back(x);
        p.push_back(y);
    }
    while (p.size() >= 4 && std::fabs(p[0] - p[p.size() - 2]) < 1e-4f && std::fabs(p[1] - p.back()) < 1e-4f)
        p.resize(p.size() - 2);
    const size_t n = p.size() / 2;
    if (n < 3)
        return;
    // Twice the signed area, with the same sign as Cross: a unit square listed clockwise on screen
    // gives 2. A negative value means the other direction, and the corners are then reversed in
    // place.
    double area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        area += double(p[2 * j]) * p[2 * i + 1] - double(p[2 * i]) * p[2 * j + 1];
    if (std::fabs(area) < 1e-6)
        return;
    if (area < 0)
        for (size_t i = 0; i < n / 2; ++i) {
            std::swap(p[2 * i], p[2 * (n - 1 - i)]);
            std::swap(p[2 * i + 1], p[2 * (n - 1 - i) + 1]);
        }

    // Ear clipping: a corner whose triangle turns the right way and holds no other corner.
    std::vector<size_t> left(n);
    for (size_t i = 0; i < n; ++i)
        left[i] = i;
    std::vector<std::array<size_t, 3>> triangles;
    // left holds the indices of the corners still uncut. Each round removes exactly one, so the
    // loop ends after n - 3 rounds whatever the shape.
    while (left.size() > 3) {
        const size_t m = left.size();
        size_t ear = m;
        for (size_t k = 0; k < m && ear == m; ++k) {
            const float* a = &p[2 * left[(k + m - 1) % m]];
            const float* b = &p[2 * left[k]];
            const float* c = &p[2 * left[(k + 1) % m]];
            const float turn = Cross(a[0], a[1], b[0], b[1], c[0], c[1]);
            // A corner that turns inward cannot be cut off, as its triangle would lie outside the
            // polygon.
            if (turn < 0.0f)
                continue;
            if (turn == 0.0f) { // a straight corner goes without a triangle
                ear = k;
                break;
            }
            bool empty = true;
            for (size_t q = 0; q < m && empty; ++q) {
                if (q == k || q == (k + m - 1) % m || q == (k + 1) % m)
                    continue;
                const float* o = &p[2 * left[q]];
                // A corner lying exactly on a or c is passed over; where the outline touches
                // itself at a point, that twin would otherwise block a valid ear.
                if ((o[0] != a[0] || o[1] != a[1]) && (o[0] != c[0] || o[1] != c[1]) && InTriangle(a, b, c, o[0], o[1]))
                    empty = false;
            }
            if (empty)
                ear = k;
        }
        if (ear == m)
            ear = 0; // a polygon that crosses itself: cut on, the result stays bounded
        const size_t prev = left[(ear + m - 1) % m], at = left[ear], next = left[(ear + 1) % m];
        // A straight corner, or one cut by force, may have no positive area. It is dropped without
        // a triangle, so no part with reversed corners gets out.
        if (Cross(p[2 * prev], p[2 * prev + 1], p[2 * at], p[2 * at + 1], p[2 * next], p[2 * next + 1]) > 0.0f)
            triangles.push_back({prev, at, next});
        left.erase(left.begin() + std::ptrdiff_t(ear));
    }
    if (Cross(p[2 * left[0]], p[2 * left[0] + 1], p[2 * left[1]], p[2 * left[1] + 1], p[2 * left[2]],
              p[2 * left[2] + 1]) > 0.0f)
        triangles.push_back({left[0], left[1], left[2]});

    // The triangles merged into convex parts across shared edges.
    std::vector<std::vector<size_t>> parts;
    auto convexAt = [&](const std::vector<size_t>& part, size_t k) {
        const size_t m = part.size();
        const float* a = &p[2 * part[(k + m - 1) % m]];
        const float* b = &p[2 * part[k]];
        const float* c = &p[2 * part[(k + 1) % m]];
        return Cross(a[0], a[1], b[0], b[1], c[0], c[1]) >= 0.0f;
    };
    // Each triangle joins the first part that can take it across a shared edge and stay convex, or
    // else starts a part of its own. Fewer parts mean fewer clipping passes per drawn triangle.
    for (const auto& t : triangles) {
        bool merged = false;
        for (std::vector<size_t>& part : parts) {
            const size_t m = part.size();
            for (size_t k = 0; k < m && !merged; ++k) {
                const size_t from = part[k], to = part[(k + 1) % m];
                for (int e = 0; e < 3 && !merged; ++e) {
                    // The triangle runs the shared edge the other way; its third corner goes
                    // between the two.
                    if (t[size_t(e)] != to || t[size_t((e + 1) % 3)] != from)
                        continue;
                    std::vector<size_t> grown = part;
                    grown.insert(grown.begin() + std::ptrdiff_t(k + 1), t[size_t((e + 2) % 3)]);
                    // Adding a corner changes the angles at that corner and its two neighbours, so
                    // checking these three is enough. In a part of four corners with k = 3, the
                    // grown part has five and corners 3, 4 and 0 are checked.
                    if (convexAt(grown, k) && convexAt(grown, k + 1) && convexAt(grown, (k + 2) % grown.size())) {
                        part = std::move(grown);
                        merged = true;
                    }
                }
            }
            if (merged)
                break;
        }
        if (!merged)
            parts.push_back({t[0], t[1], t[2]});
    }
    for (const std::vector<size_t>& part : parts) {
        std::vector<float> corners;
        for (size_t index : part) {
            corners.push_back(p[2 * index]);
            corners.push_back(p[2 * index + 1]);
        }
        out->push_back(std::move(corners));
    }
}

void SkClipper::Start(const float* polygon, size_t count, int32_t endSlot)
{
    if (m_active)
        return; // one clipping polygon at a time: a second one inside the first is ignored
    SkPolygon_ConvexParts(polygon, count, &m_parts);
    // Clipping becomes active even when the polygon gave no parts. ClipTriangles then has nothing
    // to cut against and returns empty lists, so a degenerate polygon hides what it clips.
    m_active = true;
    m_endSlot = endSlot;
}

// Ends the clipping when slot is the one named at the start; a negative slot ends it whatever that
// was. Until then, further calls to Start are ignored.
void SkClipper::EndAfter(int32_t slot)
{
    if (m_active && (slot < 0 || slot == m_endSlot)) {
        m_active = false;
        m_parts.clear();
    }
}

void SkClipper::ClipTriangles(const float* vertices, const float* uvs, const uint16_t* triangles, size_t indexCount,
                              std::vector<float>* outVertices, std::vector<float>* outUvs,
                              std::vector<uint16_t>* outTriangles)
{
    // The output replaces what the lists held and must not share storage with the input. Corners
    // are not shared between pieces: a triangle that spans two parts yields a separate piece for
    // each.
    outVertices->clear();
    outUvs->clear();
    outTriangles->clear();
    // Each triangle (x, y, u, v per corner) cut by each edge of each convex part, the pieces
    // fanned into triangles.
    for (size_t t = 0; t + 2 < indexCount; t += 3) {
        float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
        for (size_t k = 0; k < 3; ++k) {
            const size_t i = triangles[t + k];
            minX = std::min(minX, vertices[2 * i]);
            maxX = std::max(maxX, vertices[2 * i]);
            minY = std::min(minY, vertices[2 * i + 1]);
            maxY = std::max(maxY, vertices[2 * i + 1]);
        }
        for (const std::vector<float>& part : m_parts) {
            float pMinX = 1e30f, pMinY = 1e30f, pMaxX = -1e30f, pMaxY = -1e30f;
            for (size_t k = 0; k + 1 < part.size(); k += 2) {
                pMinX = std::min(pMinX, part[k]);
                pMaxX = std::max(pMaxX, part[k]);
                pMinY = std::min(pMinY, part[k + 1]);
                pMaxY = std::max(pMaxY, part[k + 1]);
            }
            // Boxes that do not overlap cannot meet, which spares the edge-by-edge cutting.
            if (maxX < pMinX || minX > pMaxX || maxY < pMinY || minY > pMaxY)
                continue;
            m_polygon.clear();
            for (size_t k = 0; k < 3; ++k) {
                const size_t i = triangles[t + k];
                m_polygon.insert(m_polygon.end(), {vertices[2 * i], vertices[2 * i + 1], uvs[2 * i], uvs[2 * i + 1]});
            }
            const size_t corners = part.size() / 2;
            // Each edge cuts away what lies on its outer side, and the next edge works on what is
            // left. This is right because the part is convex: its inside is the common inner side
            // of its edges.
            for (size_t e = 0; e < corners && !m_polygon.empty(); ++e) {
                const float ax = part[2 * e], ay = part[2 * e + 1];
                const float bx = part[2 * ((e + 1) % corners)], by = part[2 * ((e + 1) % corners) + 1];
                m_scratch.clear();
                const size_t n = m_polygon.size() / 4;
                for (size_t i = 0; i < n; ++i) {
                    const float* cur = &m_polygon[4 * i];
                    const float* nxt = &m_polygon[4 * ((i + 1) % n)];
                    const float dc = Cross(ax, ay, bx, by, cur[0], cur[1]);
                    const float dn = Cross(ax, ay, bx, by, nxt[0], nxt[1]);
                    if (dc >= 0.0f)
                        m_scratch.insert(m_scratch.end(), cur, cur + 4);
                    // The edge is crossed between these two corners, and position and texture
                    // coordinates are blended alike at that point. With dc = 3 and dn = -1 the
                    // fraction is 3 / 4.
                    if ((dc >= 0.0f) != (dn >= 0.0f) && dc != dn) {
                        const float f = dc / (dc - dn);
                        for (int c = 0; c < 4; ++c)
                            m_scratch.push_back(cur[c] + (nxt[c] - cur[c]) * f);
                    }
                }
                m_polygon.swap(m_scratch);
            }
            const size_t n = m_polygon.size() / 4;
            const size_t base = outVertices->size() / 2;
            // Indices are 16 bits wide, so a piece that would take the vertex count past 65535 is
            // left out. Fewer than three corners means that nothing of the triangle remained
            // inside this part.
            if (n < 3 || base + n > 65535)
                continue;
            for (size_t i = 0; i < n; ++i) {
                outVertices->insert(outVertices->end(), {m_polygon[4 * i], m_polygon[4 * i + 1]});
                outUvs->insert(outUvs->end(), {m_polygon[4 * i + 2], m_polygon[4 * i + 3]});
            }
            // A triangle cut by a convex part stays convex, so a fan from its first corner covers
            // it: five corners give 0 1 2, 0 2 3 and 0 3 4, each offset by base.
            for (size_t i = 1; i + 1 < n; ++i)
                outTriangles->insert(outTriangles->end(), {uint16_t(base), uint16_t(base + i), uint16_t(base + i + 1)});
        }
    }
}
