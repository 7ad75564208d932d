// The camera_* and view_* built-ins. A camera argument is a camera id read as a 32-bit integer;
// an id naming no camera makes the built-in do nothing and answer its default (-1).

#include <cstring>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/Variable_BuiltIn.h"
#include "Graphics/Graphics_View.h"
#include "Room/Room_Camera.h"

namespace {

// The result every built-in starts from.
void SetDefault(RValue* result)
{
    // Whatever result held is released before the new value goes over it; the kind becomes real
    // here, so later code can answer by writing result->real alone.
    RValue_Free(result);
    *result = RValue_MakeReal(-1);
}

// The camera named by argument 0 after the count check; null when either fails.
CCamera* CameraArg(int32_t argc, RValue* args, int32_t expected, const char* name)
{
    // The count is checked before args is read, so a call with too few arguments never reaches the
    // id conversion. Callers get one null for both failures and just return, leaving their default
    // in place.
    if (!Library_CheckCount(argc, expected, name))
        return nullptr;
    return g_CameraManager.FindCamera(Arg_ToInt32(args, 0));
}

// Hands a matrix to the script as a new 16-entry array. The entries keep the order of the float
// array, so entry 4 is the first one of the second group of four.
void SetArrayResult(RValue* result, const float matrix[16])
{
    RefDynamicArrayOfRValue* array = Array_New();
    // Without an array, result is left as it was, which is the -1 of SetDefault for the callers
    // here.
    if (array == nullptr)
        return;
    if (Array_Resize(array, 16)) {
        for (int32_t i = 0; i < 16; ++i) {
            // Array_Resize has already put values in the entries, so each is released before it is
            // overwritten.
            RValue_Free(&array->elements[i]);
            array->elements[i] = RValue_MakeReal(matrix[i]);
        }
    }
    // The default goes only now, once there is something to replace it. From here on result holds
    // the array.
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// The 16 entries of an array argument; false after reporting a missing array or a wrong count.
bool ReadMatrix(const RValue* value, float out[16], const char* name)
{
    // The kind is tested before arr is read, as arr means nothing for a value of another kind.
    if (value->Kind() != VALUE_ARRAY || value->arr == nullptr) {
        Runtime_ReportError("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    if (value->arr->length != 16) {
        Runtime_ReportError("%s() - must be 16 entries in array", name);
        return false;
    }
    // Both checks come before this loop, so a false return leaves out untouched. Script numbers
    // are doubles and lose precision in the narrowing to float.
    for (int32_t i = 0; i < 16; ++i)
        out[i] = static_cast<float>(RValue_ToReal(&value->arr->elements[i]));
    return true;
}

LIBRARY_BUILTIN(F_CameraCreate)
{
    SetDefault(result);
    // A surplus argument is an error that creates nothing, and the script then sees -1 in place of
    // an id.
    if (argc != 0) {
        Runtime_ReportError("camera_create() - doesn't take any arguments");
        return;
    }
    result->real = g_CameraManager.CreateCamera()->GetId();
}

LIBRARY_BUILTIN(F_CameraCreateView)
{
    SetDefault(result);
    // Checked before CreateCamera, so a call that is too short leaves no half-set camera behind in
    // the manager.
    if (argc < 4) {
        Runtime_ReportError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->m_viewX = Arg_ToFloat(args, 0);
    camera->m_viewY = Arg_ToFloat(args, 1);
    camera->m_viewWidth = Arg_ToFloat(args, 2);
    camera->m_viewHeight = Arg_ToFloat(args, 3);
    // From here on the arguments are optional, each with its own default. A call with just 0, 0,
    // 640, 480 gets angle 0, target -1, both speeds -1 and both borders 0; a call with six
    // arguments also sets the angle and the target.
    camera->m_angle = argc > 4 ? Arg_ToFloat(args, 4) : 0.0f;
    camera->m_target = argc > 5 ? Arg_ToInt32(args, 5) : -1;
    camera->m_speedX = argc > 6 ? Arg_ToFloat(args, 6) : -1.0f;
    camera->m_speedY = argc > 7 ? Arg_ToFloat(args, 7) : -1.0f;
    camera->m_borderX = argc > 8 ? Arg_ToFloat(args, 8) : 0.0f;
    camera->m_borderY = argc > 9 ? Arg_ToFloat(args, 9) : 0.0f;
    // Has to follow the assignments above, since the view is rebuilt from the fields as they stand
    // at this moment.
    camera->RebuildView();
    result->real = camera->GetId();
}

LIBRARY_BUILTIN(F_CameraDestroy)
{
    SetDefault(result);
    // The answer stays -1 even when the camera was found and destroyed, so a script can't tell
    // success from an unknown id by the result.
    if (CCamera* camera = CameraArg(argc, args, 1, "camera_destroy"))
        g_CameraManager.DestroyCamera(camera->GetId());
}

LIBRARY_BUILTIN(F_CameraApply)
{
    SetDefault(result);
    if (CCamera* camera = CameraArg(argc, args, 1, "camera_apply"))
        camera->Apply();
}

LIBRARY_BUILTIN(F_CameraGetActive)
{
    SetDefault(result);
    if (const CCamera* camera = g_CameraManager.GetActiveCamera())
        result->real = camera->GetId();
}

LIBRARY_BUILTIN(F_CameraGetDefault)
{
    SetDefault(result);
    // The stored id may name a camera that has been destroyed since, so it is looked up again and
    // -1 is answered when it is gone.
    if (g_CameraManager.FindCamera(g_DefaultCameraId) != nullptr)
        result->real = g_DefaultCameraId;
}

LIBRARY_BUILTIN(F_CameraSetDefault)
{
    // Answers undefined, unlike the neighbours that start from -1.
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (argc < 1)
        return;
    const int32_t id = Arg_ToInt32(args, 0);
    // An id that names no camera is ignored and the previous default stays in force.
    if (g_CameraManager.FindCamera(id) != nullptr)
        g_DefaultCameraId = id;
}

LIBRARY_BUILTIN(F_CameraSetViewMat)
{
    SetDefault(result);
    CCamera* camera = CameraArg(argc, args, 2, "camera_set_view_mat");
    float matrix[16];
    // The camera is tested first, so a bad id ends the call before the array is looked at and
    // gives no array message.
    if (camera == nullptr || !ReadMatrix(&args[1], matrix, "camera_set_view_mat"))
        return;
    // A pending rebuild is done before the matrix is stored. Left pending, it could run later, for
    // instance in F_CameraGetViewMat, and replace the script's matrix with one made from the
    // position and size fields.
    if (camera->IsViewDirty())
        camera->RebuildView();
    camera->SetViewMat(matrix);
}

LIBRARY_BUILTIN(F_CameraSetProjMat)
{
    SetDefault(result);
    CCamera* camera = CameraArg(argc, args, 2, "camera_set_proj_mat");
    float matrix[16];
    if (camera == nullptr || !ReadMatrix(&args[1], matrix, "camera_set_proj_mat"))
        return;
    camera->SetProjMat(matrix);
}

// One body for the update, begin and end scripts. The setter and the name are template arguments,
// not captured state, so each instance is still a plain function that Function_Add can take.
template <void (CCamera::*Setter)(const RValue*), const char* Name>
LIBRARY_BUILTIN(F_CameraSetScript)
{
    SetDefault(result);
    if (CCamera* camera = CameraArg(argc, args, 2, Name))
        (camera->*Setter)(&args[1]);
}

template <RValue CCamera::*Slot, const char* Name>
LIBRARY_BUILTIN(F_CameraGetScript)
{
    SetDefault(result);
    if (CCamera* camera = CameraArg(argc, args, 1, Name)) {
        // The default is dropped first, and the stored script value is then copied out, so the
        // camera keeps its own.
        RValue_Free(result);
        RValue_Copy(result, &(camera->*Slot));
    }
}

// Setters of two fields (or one): marks the view dirty when asked.
template <float CCamera::*First, float CCamera::*Second, bool Dirty, const char* Name>
LIBRARY_BUILTIN(F_CameraSetPair)
{
    SetDefault(result);
    // A null Second means a one-field setter and lowers the expected count: camera_set_view_angle
    // wants 2 arguments (id, angle), camera_set_view_pos wants 3 (id, x, y).
    CCamera* camera = CameraArg(argc, args, Second != nullptr ? 3 : 2, Name);
    if (camera == nullptr)
        return;
    camera->*First = Arg_ToFloat(args, 1);
    if (Second != nullptr)
        camera->*Second = Arg_ToFloat(args, 2);
    // Position, size and angle ask for this; speed and border do not. The matrices are not rebuilt
    // here but by the next reader that finds the view dirty, so several setters in a row cost one
    // rebuild.
    if (Dirty)
        camera->m_viewDirty = true;
}

LIBRARY_BUILTIN(F_CameraSetViewTarget)
{
    SetDefault(result);
    if (CCamera* camera = CameraArg(argc, args, 2, "camera_set_view_target"))
        camera->m_target = Arg_ToInt32(args, 1);
}

LIBRARY_BUILTIN(F_CameraGetViewMat)
{
    SetDefault(result);
    CCamera* camera = CameraArg(argc, args, 1, "camera_get_view_mat");
    if (camera == nullptr)
        return;
    // Setters only mark the view dirty, so m_view may lag behind the fields until this rebuild.
    if (camera->IsViewDirty())
        camera->RebuildView();
    SetArrayResult(result, camera->m_view);
}

LIBRARY_BUILTIN(F_CameraGetProjMat)
{
    SetDefault(result);
    CCamera* camera = CameraArg(argc, args, 1, "camera_get_proj_mat");
    if (camera == nullptr)
        return;
    // The dirty flag covers the projection too: without this rebuild, a size changed by
    // camera_set_view_size could be missing from the matrix handed out.
    if (camera->IsViewDirty())
        camera->RebuildView();
    float matrix[16];
    // The sign change below works on a copy, so the camera's own projection stays as it is,
    // however often a script asks.
    std::memcpy(matrix, camera->m_projection, sizeof matrix);
    // Unless the vertical direction is -1, entries 1, 5, 9 and 13 change sign, which flips the y
    // output of the projection.
    if (GR_GetViewState().verticalDirection != -1) {
        for (int32_t row = 0; row < 4; ++row)
            matrix[row * 4 + 1] = -matrix[row * 4 + 1];
    }
    SetArrayResult(result, matrix);
}

// Reads a float field straight from the camera. No rebuild is needed, because the fields are the
// source and the matrices are what is derived from them.
template <float CCamera::*Field, const char* Name>
LIBRARY_BUILTIN(F_CameraGetField)
{
    SetDefault(result);
    if (CCamera* camera = CameraArg(argc, args, 1, Name))
        result->real = camera->*Field;
}

LIBRARY_BUILTIN(F_CameraGetViewTarget)
{
    SetDefault(result);
    if (CCamera* camera = CameraArg(argc, args, 1, "camera_get_view_target"))
        result->real = camera->m_target;
}

// The view_* built-ins read and write the current room's view through the built-in variable of
// the same meaning; an index outside 0-7 means view 0.
int32_t ViewIndex(int32_t argc, RValue* args)
{
    // A missing index counts as 0. Indices 0 to 7 pass unchanged, while -1 and 8 both become 0, so
    // a bad index reads or writes view 0 and reports nothing.
    const int32_t index = argc > 0 ? Arg_ToInt32(args, 0) : 0;
    return index >= 0 && index < 8 ? index : 0;
}

// The variable is found by name on each call, so one body serves every view_get_* built-in. An
// unknown name or a failed read leaves the answer at -1.
template <const char* Variable>
LIBRARY_BUILTIN(F_ViewGet)
{
    SetDefault(result);
    const int32_t slot = BuiltinVar_FindByName(Variable);
    RValue value;
    if (slot < 0 || !Variable_GetBuiltin(self, slot, ViewIndex(argc, args), &value))
        return;
    RValue_Free(result);
    *result = value;
}

template <const char* Variable>
LIBRARY_BUILTIN(F_ViewSet)
{
    SetDefault(result);
    const int32_t slot = BuiltinVar_FindByName(Variable);
    if (slot < 0)
        return;
    // The new value is passed as a real for every variable, view_visible and view_camera included;
    // a missing one counts as 0. The built-in still answers -1 after a successful write.
    RValue value = RValue_MakeReal(argc > 1 ? Arg_ToReal(args, 1) : 0.0);
    BuiltinVar_SetBySlot(self, slot, ViewIndex(argc, args), &value);
}

#define NAME(id, text) constexpr char id[] = text;
// These have to be named arrays, because a string literal can't be a template argument. The same
// constant serves as the registered name and as the name in the count error, which keeps the two
// from drifting apart.
NAME(kSetUpdateScript, "camera_set_update_script")
NAME(kSetBeginScript, "camera_set_begin_script")
NAME(kSetEndScript, "camera_set_end_script")
NAME(kGetUpdateScript, "camera_get_update_script")
NAME(kGetBeginScript, "camera_get_begin_script")
NAME(kGetEndScript, "camera_get_end_script")
NAME(kSetViewPos, "camera_set_view_pos")
NAME(kSetViewSize, "camera_set_view_size")
NAME(kSetViewSpeed, "camera_set_view_speed")
NAME(kSetViewBorder, "camera_set_view_border")
NAME(kSetViewAngle, "camera_set_view_angle")
NAME(kGetViewX, "camera_get_view_x")
NAME(kGetViewY, "camera_get_view_y")
NAME(kGetViewWidth, "camera_get_view_width")
NAME(kGetViewHeight, "camera_get_view_height")
NAME(kGetViewSpeedX, "camera_get_view_speed_x")
NAME(kGetViewSpeedY, "camera_get_view_speed_y")
NAME(kGetViewBorderX, "camera_get_view_border_x")
NAME(kGetViewBorderY, "camera_get_view_border_y")
NAME(kGetViewAngle, "camera_get_view_angle")
NAME(kViewCamera, "view_camera")
NAME(kViewVisible, "view_visible")
NAME(kViewXPort, "view_xport")
NAME(kViewYPort, "view_yport")
NAME(kViewWPort, "view_wport")
NAME(kViewHPort, "view_hport")
NAME(kViewSurfaceId, "view_surface_id")
#undef NAME

constexpr float CCamera::*kNone = nullptr;

} // namespace

// Ties the script names to the functions above. The templates are instantiated here, so a new
// field getter or setter needs only a NAME constant and a line in this list.
void Camera_RegisterBuiltins()
{
    Function_Add("camera_create", F_CameraCreate, 0, 1);
    // The count is -1 because it varies: four arguments are required and up to ten are read, and
    // the built-in checks the lower bound itself.
    Function_Add("camera_create_view", F_CameraCreateView, -1, 1);
    Function_Add("camera_destroy", F_CameraDestroy, 1, 1);
    Function_Add("camera_apply", F_CameraApply, 1, 1);
    Function_Add("camera_get_active", F_CameraGetActive, 0, 1);
    Function_Add("camera_get_default", F_CameraGetDefault, 0, 1);
    Function_Add("camera_set_default", F_CameraSetDefault, 1, 1);
    Function_Add("camera_set_view_mat", F_CameraSetViewMat, 2, 1);
    Function_Add("camera_set_proj_mat", F_CameraSetProjMat, 2, 1);
    Function_Add(kSetUpdateScript, F_CameraSetScript<&CCamera::SetUpdateScript, kSetUpdateScript>, 2, 1);
    Function_Add(kSetBeginScript, F_CameraSetScript<&CCamera::SetBeginScript, kSetBeginScript>, 2, 1);
    Function_Add(kSetEndScript, F_CameraSetScript<&CCamera::SetEndScript, kSetEndScript>, 2, 1);
    Function_Add(kSetViewPos, F_CameraSetPair<&CCamera::m_viewX, &CCamera::m_viewY, true, kSetViewPos>, 3, 1);
    Function_Add(kSetViewSize, F_CameraSetPair<&CCamera::m_viewWidth, &CCamera::m_viewHeight, true, kSetViewSize>, 3,
                 1);
    Function_Add(kSetViewSpeed, F_CameraSetPair<&CCamera::m_speedX, &CCamera::m_speedY, false, kSetViewSpeed>, 3, 1);
    Function_Add(kSetViewBorder, F_CameraSetPair<&CCamera::m_borderX, &CCamera::m_borderY, false, kSetViewBorder>, 3,
                 1);
    // kNone makes this the one-field form of the pair setter, so its count is 2 where the other
    // pairs have 3.
    Function_Add(kSetViewAngle, F_CameraSetPair<&CCamera::m_angle, kNone, true, kSetViewAngle>, 2, 1);
    Function_Add("camera_set_view_target", F_CameraSetViewTarget, 2, 1);
    Function_Add("camera_get_view_mat", F_CameraGetViewMat, 1, 1);
    Function_Add("camera_get_proj_mat", F_CameraGetProjMat, 1, 1);
    Function_Add(kGetUpdateScript, F_CameraGetScript<&CCamera::m_updateScript, kGetUpdateScript>, 1, 1);
    Function_Add(kGetBeginScript, F_CameraGetScript<&CCamera::m_beginScript, kGetBeginScript>, 1, 1);
    Function_Add(kGetEndScript, F_CameraGetScript<&CCamera::m_endScript, kGetEndScript>, 1, 1);
    Function_Add(kGetViewX, F_CameraGetField<&CCamera::m_viewX, kGetViewX>, 1, 1);
    Function_Add(kGetViewY, F_CameraGetField<&CCamera::m_viewY, kGetViewY>, 1, 1);
    Function_Add(kGetViewWidth, F_CameraGetField<&CCamera::m_viewWidth, kGetViewWidth>, 1, 1);
    Function_Add(kGetViewHeight, F_CameraGetField<&CCamera::m_viewHeight, kGetViewHeight>, 1, 1);
    Function_Add(kGetViewSpeedX, F_CameraGetField<&CCamera::m_speedX, kGetViewSpeedX>, 1, 1);
    Function_Add(kGetViewSpeedY, F_CameraGetField<&CCamera::m_speedY, kGetViewSpeedY>, 1, 1);
    Function_Add(kGetViewBorderX, F_CameraGetField<&CCamera::m_borderX, kGetViewBorderX>, 1, 1);
    Function_Add(kGetViewBorderY, F_CameraGetField<&CCamera::m_borderY, kGetViewBorderY>, 1, 1);
    Function_Add(kGetViewAngle, F_CameraGetField<&CCamera::m_angle, kGetViewAngle>, 1, 1);
    Function_Add("camera_get_view_target", F_CameraGetViewTarget, 1, 1);
    Function_Add("view_get_camera", F_ViewGet<kViewCamera>, 1, 1);
    Function_Add("view_get_visible", F_ViewGet<kViewVisible>, 1, 1);
    Function_Add("view_get_xport", F_ViewGet<kViewXPort>, 1, 1);
    Function_Add("view_get_yport", F_ViewGet<kViewYPort>, 1, 1);
    Function_Add("view_get_wport", F_ViewGet<kViewWPort>, 1, 1);
    Function_Add("view_get_hport", F_ViewGet<kViewHPort>, 1, 1);
    Function_Add("view_get_surface_id", F_ViewGet<kViewSurfaceId>, 1, 1);
    Function_Add("view_set_camera", F_ViewSet<kViewCamera>, 2, 1);
    Function_Add("view_set_visible", F_ViewSet<kViewVisible>, 2, 1);
    Function_Add("view_set_xport", F_ViewSet<kViewXPort>, 2, 1);
    Function_Add("view_set_yport", F_ViewSet<kViewYPort>, 2, 1);
    Function_Add("view_set_wport", F_ViewSet<kViewWPort>, 2, 1);
    Function_Add("view_set_hport", F_ViewSet<kViewHPort>, 2, 1);
    Function_Add("view_set_surface_id", F_ViewSet<kViewSurfaceId>, 2, 1);
}

void Function_Camera_Register() { Camera_RegisterBuiltins(); }
