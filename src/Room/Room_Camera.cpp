/*
 * Keeps the game's cameras and turns them into the rectangle and matrices the renderer draws with.
 * CCameraManager owns cameras in an array whose index is the camera id, while a small view table
 * points at the default camera and those of the current room's views. CCamera::Update moves a
 * camera by its script or by following an instance, and Apply hands the result to the renderer;
 * both first rebuild matrices marked dirty. Every matrix change goes through UpdateProducts or a
 * whole-state copy, so the inverses stay in step. Camera_SetupView places a camera directly and
 * reuses recent orthographic results from a cache.
 */
#include "Room/Room_Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/RValue_Compare.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Support/Support_Matrix.h"
#include "Support/Support_Stream.h"

CCameraManager g_CameraManager;
// Stays -1 until Camera_CreateDefault runs; FindCamera returns null for it until then.
int32_t g_DefaultCameraId = -1;

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// Twice the 16000 units BuildOrthoView puts between the eye and the z = 0 plane, so depths from
// -16000 to 16000 fit in the view.
constexpr float kFarPlane = 32000.0f;
// Splits the meaning of m_target in Update: from this value up it is an instance id, below it an
// object index, and a negative value follows nothing.
constexpr int32_t kInstanceIdBase = 100000;

// Method values held by camera script slots stay reachable through the collector's roots; one
// root per method however many slots hold it.
std::unordered_map<ZVObjectBase*, int32_t> s_methodRoots;

bool IsMethod(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
}

// The kind is tested before the map is touched, so plain script numbers never create an entry.
// Only the step from 0 to 1 adds a root.
void HoldMethod(const RValue* value)
{
    if (IsMethod(value) && ++s_methodRoots[value->obj] == 1)
        GC_AddRoot(value->obj);
}

// Undoes one HoldMethod and leaves the value itself as it is. It must run before the slot is freed
// or overwritten, because it reads the object pointer from the slot.
void DropMethod(const RValue* value)
{
    if (!IsMethod(value))
        return;
    auto found = s_methodRoots.find(value->obj);
    if (found != s_methodRoots.end() && --found->second == 0) {
        GC_RemoveRoot(value->obj);
        s_methodRoots.erase(found);
    }
}

// The point (x, y, z) through m, divided by w.
void Transform(const float m[16], float x, float y, float z, float out[2])
{
    const float w = x * m[3] + y * m[7] + z * m[11] + m[15];
    // A zero w leaves the point undivided instead of producing infinities.
    const float scale = w != 0.0f ? 1.0f / w : 1.0f;
    out[0] = (x * m[0] + y * m[4] + z * m[8] + m[12]) * scale;
    out[1] = (x * m[1] + y * m[5] + z * m[9] + m[13]) * scale;
}

// Written as a negated equality so that NaN counts as nonzero; -0 counts as zero.
bool NonZero(float x) { return !(x == 0.0f); }

// The projection drawing uses: the vertical flip on the right unless the renderer's vertical
// direction is already -1.
void ProjectionForDrawing(const float projection[16], float out[16])
{
    std::memcpy(out, projection, sizeof(float) * 16);
    if (GR_GetViewState().verticalDirection != -1) {
        // Negates the second column, which feeds clip y when row vectors are multiplied by the
        // matrix. The camera's own projection stays unflipped, so its inverse still matches it.
        for (int32_t row = 0; row < 4; ++row)
            out[row * 4 + 1] = -out[row * 4 + 1];
    }
}

void WriteFloat(CByteStream* buffer, float value) { buffer->WriteBytes(&value, 4); }

bool ReadFloat(CByteStream* buffer, float* value) { return buffer->ReadBytes(value, 4) == 4; }

bool ReadInt(CByteStream* buffer, int32_t* value) { return buffer->ReadBytes(value, 4) == 4; }

// A method is an object that has no number to store, so it is saved as -1 and the camera comes
// back without that script.
int32_t ScriptValueForSave(const RValue& value) { return IsMethod(&value) ? -1 : RValue_ToInt32(&value); }

// event_object holds the camera's id while its script runs.
class EventObjectScope
{
public:
    explicit EventObjectScope(int32_t id) : m_saved(g_EventObject) { g_EventObject = id; }
    // Restoring in the destructor also covers a script that throws through RunScript.
    ~EventObjectScope() { g_EventObject = m_saved; }
    EventObjectScope(const EventObjectScope&) = delete;
    EventObjectScope& operator=(const EventObjectScope&) = delete;

private:
    int32_t m_saved;
};

} // namespace

// ---- CCamera -----------------------------------------------------------------------------------

CCamera::CCamera()
{
    Matrix_SetIdentity(m_projection);
    Matrix_SetIdentity(m_view);
    Matrix_SetIdentity(m_inverseProjection);
    Matrix_SetIdentity(m_inverseView);
    Matrix_SetIdentity(m_viewProjection);
    Matrix_SetIdentity(m_inverseViewProjection);
    // -1 means no script; RunScript tests for exactly this number.
    m_beginScript = RValue_MakeReal(-1);
    m_endScript = RValue_MakeReal(-1);
    m_updateScript = RValue_MakeReal(-1);
}

// Must follow every change to the view or projection matrix. Row vectors are used, so the view
// comes first in the product. A product that cannot be inverted gets an identity inverse.
void CCamera::UpdateProducts()
{
    Matrix_Multiply(m_viewProjection, m_view, m_projection);
    std::memcpy(m_inverseViewProjection, m_viewProjection, sizeof m_viewProjection);
    if (!Matrix_Invert(m_inverseViewProjection))
        Matrix_SetIdentity(m_inverseViewProjection);
    const float* p = m_projection;
    // Orthographic here means more than having no perspective divide: clip x and y must not mix
    // with each other or with depth, and view depth must not depend on room x or y. A parallel
    // projection seen from a tilted view therefore fails the test, though m_projection[11] is 0.
    m_orthographic = !(NonZero(p[11]) || NonZero(p[4]) || NonZero(p[8]) || NonZero(p[1]) || NonZero(p[9]) ||
                       NonZero(p[2]) || NonZero(p[6]) || NonZero(m_view[2]) || NonZero(m_view[6]));
}

void CCamera::SetViewMat(const float m[16])
{
    std::memcpy(m_view, m, sizeof m_view);
    std::memcpy(m_inverseView, m, sizeof m_inverseView);
    if (!Matrix_Invert(m_inverseView))
        Matrix_SetIdentity(m_inverseView);
    UpdateProducts();
}

void CCamera::SetProjMat(const float m[16])
{
    std::memcpy(m_projection, m, sizeof m_projection);
    std::memcpy(m_inverseProjection, m, sizeof m_inverseProjection);
    if (!Matrix_Invert(m_inverseProjection))
        Matrix_SetIdentity(m_inverseProjection);
    UpdateProducts();
}

// Centres the view on (cx, cy), taking size and angle from the fields, so those must be set first.
// The angle is negated for the up vector: 0 degrees gives (0, 1), and 90 degrees gives (-1, 0).
void CCamera::BuildOrthoView(float cx, float cy)
{
    const float a = -m_angle * kDegreesToRadians;
    const float eye[3] = {cx, cy, -16000.0f};
    const float target[3] = {cx, cy, 0.0f};
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    float view[16];
    float projection[16];
    Matrix_BuildLookAt(view, eye, target, up);
    Matrix_BuildOrtho(projection, m_viewWidth, m_viewHeight, 0.0f, kFarPlane);
    SetViewMat(view);
    SetProjMat(projection);
    m_viewDirty = false;
}

// The eye stands m_viewWidth away from the z = 0 plane, and the projection is 1 wide at distance
// 1, so the view spans exactly its width on that plane. For 640 by 360 the height passed is
// -0.5625, which grows to 360 at distance 640; the minus sign flips y.
void CCamera::BuildPerspectiveView(float cx, float cy)
{
    const float a = -m_angle * kDegreesToRadians;
    const float eye[3] = {cx, cy, -m_viewWidth};
    const float target[3] = {cx, cy, 0.0f};
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    float view[16];
    float projection[16];
    Matrix_BuildLookAt(view, eye, target, up);
    // A zero width would otherwise divide by zero.
    const float height = m_viewWidth != 0.0f ? -(m_viewHeight / m_viewWidth) : 0.0f;
    Matrix_BuildPerspective(projection, 1.0f, height, 1.0f, kFarPlane);
    SetViewMat(view);
    SetProjMat(projection);
    m_viewDirty = false;
}

void CCamera::BuildAt(float cx, float cy)
{
    // The current projection decides the kind of the new one, so a rebuild keeps a perspective
    // camera in perspective. Element 11 is the share of depth in w, which is zero without
    // perspective.
    if (m_projection[11] != 0.0f)
        BuildPerspectiveView(cx, cy);
    else
        BuildOrthoView(cx, cy);
}

void CCamera::RebuildView() { BuildAt(m_viewX + m_viewWidth / 2.0f, m_viewY + m_viewHeight / 2.0f); }

void CCamera::Apply()
{
    // The rectangle below is read from the matrices, so position changes still waiting in the
    // fields must reach them first.
    if (m_viewDirty)
        RebuildView();
    float x;
    float y;
    float width;
    float height;
    float angle = 0.0f;
    // Works the rectangle back from the inverse matrix instead of using m_viewX and its
    // neighbours, so it also holds for matrices given through SetViewMat and SetProjMat. The clip
    // edges at -1 and 1 are mapped into the room, and the distances between them are the width and
    // height.
    if (m_projection[11] == 0.0f) {
        const float* m = m_inverseViewProjection;
        float left[2], right[2], bottom[2], top[2], centre[2];
        Transform(m, -1.0f, 0.0f, 0.0f, left);
        Transform(m, 1.0f, 0.0f, 0.0f, right);
        Transform(m, 0.0f, -1.0f, 0.0f, bottom);
        Transform(m, 0.0f, 1.0f, 0.0f, top);
        Transform(m, 0.0f, 0.0f, 0.0f, centre);
        width = std::hypot(right[0] - left[0], right[1] - left[1]);
        height = std::hypot(top[0] - bottom[0], top[1] - bottom[1]);
        // The corner is that of the unrotated rectangle around the centre; the rotation is passed
        // on separately as the angle.
        x = centre[0] - width / 2.0f;
        y = centre[1] - height / 2.0f;
        // The direction of the clip y axis in the room; a view turned counter-clockwise on
        // screen sees that axis lean toward -x.
        const float dx = top[0] - centre[0];
        const float dy = top[1] - centre[1];
        const float length = std::hypot(dx, dy);
        // A view of no height has no direction, so its angle stays 0.
        if (length > 0.0f) {
            // The clamp keeps rounding from pushing the ratio past 1, where acos gives NaN. acos
            // covers only 0 to 180 degrees, so the sign of dx picks the half: an axis along (-1,
            // 0) gives 90, and one along (1, 0) gives 360 - 90 = 270.
            angle = std::acos(std::clamp(dy / length, -1.0f, 1.0f)) / kDegreesToRadians;
            if (dx > 0.0f)
                angle = 360.0f - angle;
        }
    } else {
        // With perspective the four clip points do not describe a flat rectangle, so the whole
        // room is reported, or 1 by 1 without a room. Camera_SetupView replaces this rectangle
        // afterwards with the one it was asked for.
        x = 0.0f;
        y = 0.0f;
        width = g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_width) : 1.0f;
        height = g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_height) : 1.0f;
    }
    GR_SetViewRect(x, y, width, height, angle, m_orthographic);
    float projection[16];
    ProjectionForDrawing(m_projection, projection);
    GR_SetMatrices(nullptr, m_view, projection);
}

void CCamera::Update()
{
    // An update script takes over completely: when one is set, RunScript returns true and the
    // target is not followed.
    if (!RunScript(m_updateScript) && m_target >= 0) {
        CInstance* followed = nullptr;
        if (m_target >= kInstanceIdBase) {
            followed = Instance_FindById(m_target);
        } else if (const CObjectDef* object = Object_GetByIndex(m_target)) {
            // An object index follows the first live instance in that object's own list; later
            // ones are ignored.
            for (const ObjectInstanceNode* node = object->m_instances; node != nullptr; node = node->next) {
                if (node->instance != nullptr && node->instance->IsLive()) {
                    followed = node->instance;
                    break;
                }
            }
        }
        if (followed != nullptr) {
            if ((followed->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
                followed->ComputeBoundingBox();
            const float px = std::floor(followed->m_x);
            const float py = std::floor(followed->m_y);
            // The new position along one axis: keep the point border units inside the view,
            // inside the room, and move at most speed units.
            auto follow = [](float p, float v, float size, float border, float speed, float roomSize, bool hasRoom) {
                float n;
                // Borders that meet or overlap leave no free zone, so the point is centred: p 500
                // with size 320 and border 160 gives 340.
                if (size <= 2.0f * border) {
                    n = p - size / 2.0f;
                } else {
                    n = p - border;
                    // The view stays put while the point is inside both borders. With p 500, v 0,
                    // size 320 and border 100, the low limit is 400 and v is not above it; 600 is
                    // past the far edge 320, so n becomes 280 and the point sits 100 units from
                    // that edge.
                    if (!(v > n))
                        n = p + border > v + size ? p + border - size : v;
                }
                // The far edge is checked after zero and so wins in a room smaller than the view:
                // a room of 200 and a view of 320 give -120.
                n = std::max(0.0f, n);
                if (hasRoom && n + size > roomSize)
                    n = roomSize - size;
                // A negative speed means no limit. The limit comes last and counts from the old
                // position, so a view that starts outside the room returns in steps: from -50
                // towards 0 at speed 4 it reaches -46.
                if (speed >= 0.0f) {
                    if (v > n && v - n > speed)
                        n = v - speed;
                    else if (v < n && n - v > speed)
                        n = v + speed;
                }
                return n;
            };
            const bool hasRoom = g_CurrentRoom != nullptr;
            const float roomWidth = hasRoom ? float(g_CurrentRoom->m_width) : 0.0f;
            const float roomHeight = hasRoom ? float(g_CurrentRoom->m_height) : 0.0f;
            m_viewX = follow(px, m_viewX, m_viewWidth, m_borderX, m_speedX, roomWidth, hasRoom);
            m_viewY = follow(py, m_viewY, m_viewHeight, m_borderY, m_speedY, roomHeight, hasRoom);
            RebuildView();
        }
    }
    // The follow path has already cleared the flag through RebuildView. This catches changes made
    // by the update script, or earlier ones when nothing was followed.
    if (m_viewDirty)
        RebuildView();
}

// Returns whether a script is set, not whether it ran: a missing self still gives true, which
// keeps Update from following the target. Exceptions pass through after the result value is freed.
bool CCamera::RunScript(const RValue& script)
{
    EventObjectScope scope(m_id);
    CInstance* instance = g_CameraManager.GetScriptInstance();
    RValue result = RValue_MakeUndefined();
    if (IsMethod(&script)) {
        try {
            VM_CallMethodValue(instance, instance, &result, 0, &script, nullptr);
        } catch (...) {
            RValue_Free(&result);
            throw;
        }
        RValue_Free(&result);
        return true;
    }
    const int32_t index = RValue_ToInt32(&script);
    if (index == -1)
        return false;
    CInstance* self = instance;
    // Under this header flag a numbered script runs with the global object as self instead of the
    // manager's script instance. Methods get the script instance either way.
    if ((g_GameHeader.flags & kHeaderFlagObjectModel) != 0)
        self = Object_AsInstance(g_GlobalVariables);
    if (self != nullptr) {
        try {
            Script_Execute(index, self, self, 0, &result, nullptr);
        } catch (...) {
            RValue_Free(&result);
            throw;
        }
        RValue_Free(&result);
    }
    return true;
}

void CCamera::SetScript(RValue* slot, const RValue* value, const char* name)
{
    if (!Script_CheckReference(value, name))
        return;
    // The new method is held before the old one is dropped. If the same method is set again, its
    // count goes 1, 2, 1 and its root is never removed in between. A rejected value returns
    // earlier and leaves the old script in place.
    HoldMethod(value);
    DropMethod(slot);
    RValue_Free(slot);
    RValue_Copy(slot, value);
}

void CCamera::SetBeginScript(const RValue* value) { SetScript(&m_beginScript, value, "camera_set_begin_script"); }

void CCamera::SetEndScript(const RValue* value) { SetScript(&m_endScript, value, "camera_set_end_script"); }

void CCamera::SetUpdateScript(const RValue* value) { SetScript(&m_updateScript, value, "camera_set_update_script"); }

// Gives back the collector roots, so it has to come before the camera is deleted. The slots end up
// undefined, and a second call drops nothing.
void CCamera::Release()
{
    for (RValue* slot : {&m_beginScript, &m_endScript, &m_updateScript}) {
        DropMethod(slot);
        RValue_Free(slot);
        *slot = RValue_MakeUndefined();
    }
}

// Leaves out speed, border, target, scripts, id and the two view flags. The target matters most:
// cache entries keep their use stamp in m_target, which a copy in either direction must not
// disturb.
void CCamera::CopyViewState(const CCamera& other)
{
    std::memcpy(m_projection, other.m_projection, sizeof m_projection);
    std::memcpy(m_view, other.m_view, sizeof m_view);
    std::memcpy(m_viewProjection, other.m_viewProjection, sizeof m_viewProjection);
    std::memcpy(m_inverseProjection, other.m_inverseProjection, sizeof m_inverseProjection);
    std::memcpy(m_inverseView, other.m_inverseView, sizeof m_inverseView);
    std::memcpy(m_inverseViewProjection, other.m_inverseViewProjection, sizeof m_inverseViewProjection);
    m_viewX = other.m_viewX;
    m_viewY = other.m_viewY;
    m_viewWidth = other.m_viewWidth;
    m_viewHeight = other.m_viewHeight;
    m_angle = other.m_angle;
}

// ReadFromBuffer reads the same fields in the same order, so a change here needs its match there.
// One camera takes 448 bytes: 384 for the six matrices and 64 for sixteen other values.
void CCamera::WriteToBuffer(CByteStream* buffer) const
{
    buffer->WriteInt32(m_id);
    for (const float* matrix :
         {m_projection, m_view, m_viewProjection, m_inverseProjection, m_inverseView, m_inverseViewProjection}) {
        for (int32_t i = 0; i < 16; ++i)
            WriteFloat(buffer, matrix[i]);
    }
    for (float value : {m_viewX, m_viewY, m_viewWidth, m_viewHeight, m_speedX, m_speedY, m_borderX, m_borderY, m_angle})
        WriteFloat(buffer, value);
    buffer->WriteInt32(m_target);
    buffer->WriteInt32(ScriptValueForSave(m_beginScript));
    buffer->WriteInt32(ScriptValueForSave(m_endScript));
    buffer->WriteInt32(ScriptValueForSave(m_updateScript));
    buffer->WriteInt32(m_orthographic ? 1 : 0);
    buffer->WriteInt32(m_viewDirty ? 1 : 0);
}

// After the first short read nothing more is taken from the stream, and false tells the caller to
// discard the camera, which is then only partly filled. The script slots are still replaced, with
// -1 where no number was read.
bool CCamera::ReadFromBuffer(CByteStream* buffer)
{
    bool ok = ReadInt(buffer, &m_id);
    for (float* matrix :
         {m_projection, m_view, m_viewProjection, m_inverseProjection, m_inverseView, m_inverseViewProjection}) {
        for (int32_t i = 0; i < 16; ++i)
            ok = ok && ReadFloat(buffer, &matrix[i]);
    }
    for (float* value :
         {&m_viewX, &m_viewY, &m_viewWidth, &m_viewHeight, &m_speedX, &m_speedY, &m_borderX, &m_borderY, &m_angle})
        ok = ok && ReadFloat(buffer, value);
    ok = ok && ReadInt(buffer, &m_target);
    for (RValue* slot : {&m_beginScript, &m_endScript, &m_updateScript}) {
        int32_t script = -1;
        ok = ok && ReadInt(buffer, &script);
        DropMethod(slot);
        RValue_Free(slot);
        *slot = RValue_MakeReal(script);
    }
    int32_t orthographic = 1;
    int32_t dirty = 0;
    ok = ok && ReadInt(buffer, &orthographic) && ReadInt(buffer, &dirty);
    m_orthographic = orthographic != 0;
    m_viewDirty = dirty != 0;
    // The room flags are not part of the saved data, so a loaded camera belongs to no room until
    // AdoptRoomCameras marks it.
    m_madeForRoom = false;
    m_keptWithRoom = false;
    return ok;
}

// ---- CCameraManager ----------------------------------------------------------------------------

bool CCameraManager::Grow(int32_t capacity)
{
    if (capacity <= m_capacity)
        return true;
    // The trailing parentheses set every new slot to null, which is how a free slot is recognised.
    // Only pointers move, so CCamera pointers held elsewhere stay valid.
    auto** cameras = new CCamera*[static_cast<size_t>(capacity)]();
    if (m_capacity > 0)
        std::copy(m_cameras, m_cameras + m_capacity, cameras);
    delete[] m_cameras;
    m_cameras = cameras;
    m_capacity = capacity;
    return true;
}

// Slots below m_searchStart are never handed out here. When the rest are taken the array grows:
// from 0 to 16 at first, then a full 16 gives slot 16 and capacity 32.
int32_t CCameraManager::FreeSlot()
{
    for (int32_t slot = m_searchStart; slot < m_capacity; ++slot) {
        if (m_cameras[slot] == nullptr)
            return slot;
    }
    const int32_t slot = std::max(m_capacity, m_searchStart);
    Grow(std::max({m_capacity * 2, slot + 1, 16}));
    return slot;
}

CCamera* CCameraManager::CreateCamera()
{
    const int32_t slot = FreeSlot();
    auto* camera = new CCamera();
    camera->m_id = slot;
    m_cameras[slot] = camera;
    m_lastFound = slot;
    return camera;
}

// BuildOrthoView comes last because it reads the size and angle set above it.
CCamera* CCameraManager::CreateFromView(const RoomView& view)
{
    CCamera* camera = CreateCamera();
    camera->m_viewX = float(view.viewX);
    camera->m_viewY = float(view.viewY);
    camera->m_viewWidth = float(view.viewWidth);
    camera->m_viewHeight = float(view.viewHeight);
    camera->m_speedX = float(view.speedX);
    camera->m_speedY = float(view.speedY);
    camera->m_borderX = float(view.borderX);
    camera->m_borderY = float(view.borderY);
    camera->m_target = view.followed;
    camera->m_angle = 0.0f;
    camera->BuildOrthoView(camera->m_viewX + camera->m_viewWidth / 2.0f, camera->m_viewY + camera->m_viewHeight / 2.0f);
    return camera;
}

// Returns null for an unknown id. The source pointer survives CreateCamera, since growing the
// array does not move the cameras themselves.
CCamera* CCameraManager::CloneCamera(int32_t id, bool forLiveRoom)
{
    const CCamera* source = FindCamera(id);
    if (source == nullptr)
        return nullptr;
    CCamera* camera = CreateCamera();
    camera->m_viewX = source->m_viewX;
    camera->m_viewY = source->m_viewY;
    camera->m_viewWidth = source->m_viewWidth;
    camera->m_viewHeight = source->m_viewHeight;
    camera->m_speedX = source->m_speedX;
    camera->m_speedY = source->m_speedY;
    camera->m_borderX = source->m_borderX;
    camera->m_borderY = source->m_borderY;
    camera->m_angle = source->m_angle;
    camera->m_target = source->m_target;
    for (auto [from, to] : {std::pair{&source->m_beginScript, &camera->m_beginScript},
                            std::pair{&source->m_endScript, &camera->m_endScript},
                            std::pair{&source->m_updateScript, &camera->m_updateScript}}) {
        // The copy is a further holder of the same method, so it needs its own count; otherwise
        // releasing one camera would remove the root the other relies on.
        HoldMethod(from);
        RValue_Free(to);
        RValue_Copy(to, from);
    }
    // Going through the setters computes the inverses, the products and the orthographic flag for
    // the copy.
    camera->SetViewMat(source->m_view);
    camera->SetProjMat(source->m_projection);
    camera->m_madeForRoom = forLiveRoom;
    camera->m_keptWithRoom = source->m_keptWithRoom;
    return camera;
}

CCamera* CCameraManager::FindCamera(int32_t id)
{
    // Tries the last camera found, then the view table, then the slot itself. The first two are
    // only safe to read because FreeCamera clears them whenever a camera goes.
    if (m_lastFound >= 0 && m_lastFound < m_capacity && m_cameras[m_lastFound] != nullptr &&
        m_cameras[m_lastFound]->m_id == id)
        return m_cameras[m_lastFound];
    for (CCamera* camera : m_viewTable) {
        if (camera != nullptr && camera->m_id == id)
            return camera;
    }
    // A camera's id is its slot.
    if (id < 0 || id >= m_capacity || m_cameras[id] == nullptr)
        return nullptr;
    m_lastFound = id;
    return m_cameras[id];
}

int32_t CCameraManager::FindIndex(int32_t id)
{
    CCamera* camera = FindCamera(id);
    return camera != nullptr ? camera->m_id : -1;
}

// On true the manager owns the camera; on false it stays with the caller. A slot of -1 takes any
// free one, and a camera already in the slot is destroyed. The upper limit stops a wild id from a
// saved stream from forcing a huge array.
bool CCameraManager::PlaceCamera(CCamera* camera, int32_t slot)
{
    constexpr int32_t kMaxSlot = 1 << 20;
    if (slot < -1 || slot >= kMaxSlot)
        return false;
    if (slot == -1)
        slot = FreeSlot();
    if (slot >= m_capacity) {
        // Doubles, or goes 16 past the slot when doubling is too little: capacity 16 and slot 40
        // give 56.
        int32_t capacity = m_capacity * 2;
        if (capacity <= slot)
            capacity = slot + 16;
        Grow(capacity);
    }
    if (m_cameras[slot] != nullptr)
        DestroyCamera(slot);
    camera->m_id = slot;
    m_cameras[slot] = camera;
    return true;
}

// Expects an occupied slot; callers check that. Every pointer to the camera is cleared before the
// delete. It does not refresh the view table, so loops can call it for many slots.
void CCameraManager::FreeCamera(int32_t slot)
{
    CCamera* camera = m_cameras[slot];
    m_cameras[slot] = nullptr;
    if (m_active == camera)
        m_active = nullptr;
    if (m_lastFound == slot)
        m_lastFound = -1;
    // The view table never keeps a freed camera, with or without a current room.
    for (CCamera*& entry : m_viewTable) {
        if (entry == camera)
            entry = nullptr;
    }
    camera->Release();
    delete camera;
}

void CCameraManager::DestroyCamera(int32_t id)
{
    if (id < 0 || id >= m_capacity || m_cameras[id] == nullptr)
        return;
    FreeCamera(id);
    // Brings the table back in line with the room's view ids after the removal.
    RefreshViewTable();
}

void CCameraManager::DestroyAll()
{
    for (int32_t slot = 0; slot < m_capacity; ++slot) {
        if (m_cameras[slot] != nullptr)
            FreeCamera(slot);
    }
    delete[] m_cameras;
    m_cameras = nullptr;
    m_capacity = 0;
    m_searchStart = 0;
    m_active = nullptr;
    m_lastFound = -1;
    if (m_scriptInstance != nullptr) {
        GC_RemoveRoot(m_scriptInstance);
        m_scriptInstance = nullptr;
    }
}

void CCameraManager::RefreshViewTable()
{
    if (g_CurrentRoom == nullptr)
        return;
    // Looks ids up directly in the slots, because FindCamera would search the very table being
    // rebuilt.
    auto slotCamera = [this](int32_t id) { return id >= 0 && id < m_capacity ? m_cameras[id] : nullptr; };
    // Entry 0 is the default camera, so room view n sits at entry n + 1. Without a current room
    // the table is left as it is.
    m_viewTable[0] = slotCamera(g_DefaultCameraId);
    for (int32_t view = 0; view < kRoomViewCount; ++view)
        m_viewTable[view + 1] = slotCamera(g_CurrentRoom->m_views[view].cameraId);
}

void CCameraManager::RoomStart()
{
    if (m_scriptInstance == nullptr) {
        m_scriptInstance = new CInstance(0.0f, 0.0f, 0, -1);
        // The root keeps the instance alive between RoomStart and RoomEnd, as camera scripts run
        // on it.
        GC_AddRoot(m_scriptInstance);
    }
    RefreshViewTable();
}

void CCameraManager::RoomEnd()
{
    if (m_scriptInstance != nullptr) {
        GC_RemoveRoot(m_scriptInstance);
        // With the collector running, removing the root is enough; without it nobody else would
        // free the instance.
        if (!g_GCEnabled)
            m_scriptInstance->Free();
        m_scriptInstance = nullptr;
    }
    for (int32_t slot = m_searchStart; slot < m_capacity; ++slot) {
        CCamera* camera = m_cameras[slot];
        // Only cameras marked for the room go, and those of a persistent room stay. Slots below
        // m_searchStart are not looked at.
        if (camera != nullptr && camera->m_madeForRoom && !camera->m_keptWithRoom)
            FreeCamera(slot);
    }
    // Also drops entries for cameras that survive; the next RoomStart fills the table again.
    std::fill(std::begin(m_viewTable), std::end(m_viewTable), nullptr);
}

// Marks the cameras used by the room's views so that RoomEnd can free them, unless the room is
// persistent. Ids below m_searchStart are skipped, as they are in RoomEnd.
void CCameraManager::AdoptRoomCameras(const CRoom* room)
{
    if (room == nullptr)
        return;
    for (const RoomView& view : room->m_views) {
        const int32_t id = view.cameraId;
        if (id >= m_searchStart && id < m_capacity && m_cameras[id] != nullptr) {
            m_cameras[id]->m_madeForRoom = true;
            m_cameras[id]->m_keptWithRoom = room->m_persistent;
        }
    }
}

CCamera* CCameraManager::SetActiveCamera(int32_t id)
{
    // An unknown id leaves no active camera rather than keeping the previous one.
    m_active = FindCamera(id);
    return m_active;
}

int32_t CCameraManager::Count() const
{
    int32_t count = 0;
    for (int32_t slot = 0; slot < m_capacity; ++slot)
        count += m_cameras[slot] != nullptr ? 1 : 0;
    return count;
}

// Writes the capacity, then a 0 or 1 for each slot, with the camera's data after each 1.
// ReadFromBuffer depends on this layout.
void CCameraManager::WriteToBuffer(CByteStream* buffer) const
{
    buffer->WriteInt32(m_capacity);
    for (int32_t slot = 0; slot < m_capacity; ++slot) {
        buffer->WriteInt32(m_cameras[slot] != nullptr ? 1 : 0);
        if (m_cameras[slot] != nullptr)
            m_cameras[slot]->WriteToBuffer(buffer);
    }
}

// The present cameras are freed before anything is read, so a failure does not bring them back;
// those already loaded remain.
bool CCameraManager::ReadFromBuffer(CByteStream* buffer)
{
    const int32_t searchStart = m_searchStart;
    for (int32_t slot = 0; slot < m_capacity; ++slot) {
        if (m_cameras[slot] != nullptr)
            FreeCamera(slot);
    }
    m_searchStart = searchStart;
    int32_t capacity = 0;
    if (!ReadInt(buffer, &capacity) || capacity < 0)
        return false;
    for (int32_t slot = 0; slot < capacity; ++slot) {
        int32_t present = 0;
        // Any other number means the stream is out of step, so reading stops.
        if (!ReadInt(buffer, &present) || (present != 0 && present != 1))
            return false;
        if (present == 0)
            continue;
        auto* camera = new CCamera();
        // Cameras go to the slot given by their saved id, not by the loop. A camera that failed to
        // load or to be placed is still owned here and must be released and deleted.
        if (!camera->ReadFromBuffer(buffer) || !PlaceCamera(camera, camera->m_id)) {
            camera->Release();
            delete camera;
            return false;
        }
    }
    RefreshViewTable();
    return true;
}

// ---- Drawing -----------------------------------------------------------------------------------

namespace {

constexpr int32_t kCameraCacheSize = 16;
// In these entries m_target is not something to follow but the stamp of the last use; a negative
// value marks an empty entry.
CCamera s_cache[kCameraCacheSize];
bool s_cacheReady = false;
int32_t s_cacheStamp = 0;

void PrepareCache()
{
    if (s_cacheReady)
        return;
    for (CCamera& entry : s_cache)
        entry.m_target = -1;
    s_cacheReady = true;
}

bool Near(float a, float b) { return std::fabs(double(a) - double(b)) <= g_MathEpsilon; }

} // namespace

// Nothing is wiped here. The next PrepareCache empties the entries, before the restarted stamps
// can be compared with old ones.
void Camera_ClearCache()
{
    s_cacheReady = false;
    s_cacheStamp = 0;
}

void Camera_CreateDefault() { g_DefaultCameraId = g_CameraManager.CreateCamera()->m_id; }

void Camera_SetupView(float x, float y, float width, float height, float angle, CCamera* camera)
{
    if (camera == nullptr)
        return;
    PrepareCache();
    const int32_t stamp = ++s_cacheStamp;
    // Only orthographic cameras use the cache; others are rebuilt on each call.
    if (camera->IsOrthographic()) {
        for (CCamera& entry : s_cache) {
            if (entry.m_target >= 0 && Near(entry.m_viewHeight, height) && Near(entry.m_viewWidth, width) &&
                Near(entry.m_viewX, x) && Near(entry.m_viewY, y) && Near(entry.m_angle, angle)) {
                entry.m_target = stamp;
                camera->CopyViewState(entry);
                camera->m_orthographic = true;
                // CopyViewState leaves the flags alone, and a dirty flag left set would make Apply
                // rebuild what was just copied.
                camera->m_viewDirty = false;
                camera->Apply();
                return;
            }
        }
        camera->m_viewX = x;
        camera->m_viewY = y;
        camera->m_viewWidth = width;
        camera->m_viewHeight = height;
        camera->m_angle = angle;
        camera->BuildOrthoView(x + width / 2.0f, y + height / 2.0f);
        camera->Apply();
        // Takes the first empty entry, or else the one with the lowest stamp, the least recently
        // used. After sixteen different views with stamps 1 to 16, a seventeenth replaces stamp 1,
        // unless that view was used again in the meantime.
        CCamera* slot = &s_cache[0];
        for (CCamera& entry : s_cache) {
            if (entry.m_target < 0) {
                slot = &entry;
                break;
            }
            if (entry.m_target < slot->m_target)
                slot = &entry;
        }
        slot->CopyViewState(*camera);
        slot->m_target = stamp;
        return;
    }
    camera->m_viewX = x;
    camera->m_viewY = y;
    camera->m_viewWidth = width;
    camera->m_viewHeight = height;
    camera->m_angle = angle;
    camera->BuildPerspectiveView(x + width / 2.0f, y + height / 2.0f);
    camera->Apply();
    // Apply has just reported the whole room for the perspective projection, so the requested
    // rectangle has to be set after it.
    GR_SetViewRect(x, y, width, height, angle, false);
}

void Camera_SetupDefaultView(float x, float y, float width, float height, float angle)
{
    Camera_SetupView(x, y, width, height, angle, g_CameraManager.FindCamera(g_DefaultCameraId));
    g_CameraManager.SetActiveCamera(g_DefaultCameraId);
}

// ---- Helpers shared with layers and drawing ----------------------------------------------------

bool Script_CheckReference(const RValue* value, const char* name)
{
    // Numbers pass without a check that such a script exists, so -1 is accepted and clears a
    // script.
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    default: break;
    }
    if (IsMethod(value))
        return true;
    Runtime_ReportError("%s :: invalid script reference", name);
    return false;
}

// Blends the three low bytes separately and leaves the top byte 0. Halves round away from zero, so
// 0 to 255 at t 0.5 gives 128. A t outside 0 to 1 is held in range: 100 to 200 at t 2 gives 300,
// stored as 255.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t)
{
    uint32_t result = 0;
    for (int32_t shift = 0; shift < 24; shift += 8) {
        const float from = float((a >> shift) & 0xFF);
        const float to = float((b >> shift) & 0xFF);
        const long channel = std::lround(from * (1.0f - t) + to * t);
        result |= (uint32_t(std::clamp(channel, 0L, 255L)) & 0xFF) << shift;
    }
    return result;
}

// Only the low 8 bits of alpha survive the shift: 0x112233 with alpha 0x80 gives 0x80112233.
uint32_t Colour_SetAlphaByte(uint32_t colour, uint32_t alpha) { return (alpha << 24) | (colour & 0xFFFFFF); }

// ---- Window mapping ------------------------------------------------------------------------------

namespace {

// (x, y, 0, 1) taken through a row-vector matrix: the four results.
void TransformPoint(const float m[16], float x, float y, float out[4])
{
    for (int column = 0; column < 4; ++column)
        out[column] = x * m[column] + y * m[4 + column] + m[12 + column];
}

bool CameraUnproject(int32_t cameraId, float ndcX, float ndcY, float* roomX, float* roomY)
{
    CCamera* camera = g_CameraManager.FindCamera(cameraId);
    if (camera == nullptr)
        return false;
    // Brings the matrices up to date, but it is a full update: a query can run the camera's script
    // or move it one follow step.
    camera->Update();
    float point[4];
    TransformPoint(camera->m_inverseViewProjection, ndcX, ndcY, point);
    // With w 0 the point has no place in the room, and the outputs are left unwritten.
    if (point[3] == 0.0f)
        return false;
    *roomX = point[0] / point[3];
    *roomY = point[1] / point[3];
    return true;
}

// Returns clip x, y and w without dividing, so the caller has to handle a w of zero or below.
bool CameraProject(int32_t cameraId, float roomX, float roomY, float* clipX, float* clipY, float* clipW)
{
    CCamera* camera = g_CameraManager.FindCamera(cameraId);
    if (camera == nullptr)
        return false;
    camera->Update();
    float point[4];
    TransformPoint(camera->m_viewProjection, roomX, roomY, point);
    *clipX = point[0];
    *clipY = point[1];
    *clipW = point[3];
    return true;
}

} // namespace

void Camera_InstallWindowMapping()
{
    // Static because its address is handed over, so the table has to outlive this call.
    static const WindowCameraMapping mapping = {CameraUnproject, CameraProject};
    Window_SetCameraMapping(&mapping);
}
