#pragma once
// Cameras: which part of the room is seen. A camera holds a view and a projection matrix (row
// vectors: a point is multiplied by view, then projection), their product and the inverses, a
// view rectangle (x, y, width, height, angle) from which the matrices are rebuilt, following
// rules (target, border, speed) and three optional scripts run around drawing. The one camera
// manager owns every camera by id (its slot), knows the active camera and keeps the cameras of
// the current room's views at hand. Main thread only.

#include <cstdint>

#include "Code/RValue.h"

class CByteStream;
class CInstance;
class CRoom;
struct RoomView;

class CCamera
{
public:
    CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // view = m, its inverse, the products and the orthographic flag.
    void SetViewMat(const float m[16]);
    // projection = m, likewise.
    void SetProjMat(const float m[16]);
    // Look-at from (cx, cy, -16000) to (cx, cy, 0), orthographic width x height, near 0, far
    // 32000. Clears the dirty flag.
    void BuildOrthoView(float cx, float cy);
    // Look-at from (cx, cy, -width), perspective of near-plane 1 x -(height / width), near 1,
    // far 32000. Clears the dirty flag.
    void BuildPerspectiveView(float cx, float cy);
    // Rebuilds at the view rectangle's centre, perspective when the projection has a
    // perspective divide.
    void RebuildView();
    // Makes the camera's matrices current for drawing and sets the renderer's view and culling
    // rectangle.
    void Apply();
    // The per-frame update: the update script, or else following; then a rebuild when dirty.
    void Update();
    bool RunBeginScript() { return RunScript(m_beginScript); }
    bool RunEndScript() { return RunScript(m_endScript); }
    // Runs a script value with event_object = the camera's id; false when the value is -1.
    bool RunScript(const RValue& script);
    // Store a copy of a script value (a number or a method); anything else reports
    // "<name> :: invalid script reference" and stores nothing.
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    void SetUpdateScript(const RValue* value);
    // Frees the three script values (leaving them undefined) and drops their collector roots.
    void Release();
    // Copies the six matrices and the view rectangle (the camera cache).
    void CopyViewState(const CCamera& other);
    // The saved-game record. Reading answers false for a record cut short.
    void WriteToBuffer(CByteStream* buffer) const;
    bool ReadFromBuffer(CByteStream* buffer);

    bool IsOrthographic() const { return m_orthographic; }
    bool IsViewDirty() const { return m_viewDirty; }
    int32_t GetId() const { return m_id; }

    float m_projection[16];
    float m_view[16];
    float m_viewProjection[16];
    float m_inverseProjection[16];
    float m_inverseView[16];
    float m_inverseViewProjection[16];
    float m_viewX = 0.0f;
    float m_viewY = 0.0f;
    float m_viewWidth = 0.0f;
    float m_viewHeight = 0.0f;
    float m_speedX = 0.0f;
    float m_speedY = 0.0f;
    float m_borderX = 0.0f;
    float m_borderY = 0.0f;
    float m_angle = 0.0f;
    int32_t m_target = -1;
    int32_t m_id = -1;
    RValue m_beginScript;
    RValue m_endScript;
    RValue m_updateScript;
    bool m_orthographic = true;
    bool m_viewDirty = false;
    bool m_madeForRoom = false;
    bool m_keptWithRoom = false;

private:
    void UpdateProducts();
    void SetScript(RValue* slot, const RValue* value, const char* name);
    void BuildAt(float cx, float cy);
};

class CCameraManager
{
public:
    static constexpr int32_t kViewTableSize = 9;

    CCamera* CreateCamera();
    // A camera for a data-file view record, built orthographic at the view's centre.
    CCamera* CreateFromView(const RoomView& view);
    // A copy of camera id. A copy for a live room's view (forLiveRoom) is made for that room and
    // goes when a non-persistent room ends; a copy held by a room asset (a duplicated room) is
    // not tied to the current room and stays until destroyed. Null for an unknown id.
    CCamera* CloneCamera(int32_t id, bool forLiveRoom = true);
    CCamera* FindCamera(int32_t id);
    int32_t FindIndex(int32_t id);
    // Puts a camera read from a saved game at its slot (-1: the first free slot); a camera
    // already there is destroyed first. False (camera not placed) for a slot out of range.
    bool PlaceCamera(CCamera* camera, int32_t slot);
    void DestroyCamera(int32_t id);
    void DestroyAll();
    void RefreshViewTable();
    void RoomStart();
    void RoomEnd();
    // After a saved game restored a live room: the cameras its views name (beyond the data
    // file's own) are its clones again, so the room's end treats them as any room's clones.
    void AdoptRoomCameras(const CRoom* room);
    CCamera* SetActiveCamera(int32_t id);
    CCamera* GetActiveCamera() const { return m_active; }
    void WriteToBuffer(CByteStream* buffer) const;
    // Destroys every camera, then reads the section. False (and the cameras read so far kept)
    // for a malformed section.
    bool ReadFromBuffer(CByteStream* buffer);

    // The slot search starts here: the data file's room cameras sit below.
    void SetSearchStart(int32_t slot) { m_searchStart = slot < 0 ? 0 : slot; }
    int32_t GetSearchStart() const { return m_searchStart; }
    int32_t GetCapacity() const { return m_capacity; }
    CCamera* ViewTableEntry(int32_t index) const
    {
        return index >= 0 && index < kViewTableSize ? m_viewTable[index] : nullptr;
    }
    CInstance* GetScriptInstance() const { return m_scriptInstance; }
    int32_t Count() const;

private:
    bool Grow(int32_t capacity);
    int32_t FreeSlot();
    void FreeCamera(int32_t slot);

    CCamera* m_active = nullptr;
    CInstance* m_scriptInstance = nullptr;
    CCamera** m_cameras = nullptr;
    CCamera* m_viewTable[kViewTableSize] = {};
    int32_t m_capacity = 0;
    int32_t m_searchStart = 0;
    int32_t m_lastFound = -1;
};

extern CCameraManager g_CameraManager;
// The camera drawing without views and into surfaces uses.
extern int32_t g_DefaultCameraId;

void Camera_CreateDefault();
// Shows that room rectangle through the camera, reusing recently built matrices.
void Camera_SetupView(float x, float y, float width, float height, float angle, CCamera* camera);
void Camera_SetupDefaultView(float x, float y, float width, float height, float angle);
// Forgets the camera cache (data loading, tests).
void Camera_ClearCache();

// A number (real, int32, int64, bool) or a method; anything else reports
// "<name> :: invalid script reference" and answers false.
bool Script_CheckReference(const RValue* value, const char* name);
// Each of the three low bytes a x (1 - t) + b x t, rounded; top byte 0.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t);
uint32_t Colour_SetAlphaByte(uint32_t colour, uint32_t alpha);

// Registers the camera_* and view_* built-ins.
void Camera_RegisterBuiltins();

// Maps window points to room points and back through the cameras' matrices (the window's
// mapping of version-2 games); installed at start-up.
void Camera_InstallWindowMapping();
