/*
 * Exercises room cameras mostly as a game script would, calling the camera and view built-ins
 * through the function table and comparing the results with what g_CameraManager holds. The
 * fixture resets the global state the tests share (function table, camera manager, matrix cache,
 * default camera, current room) and supplies a 1000 x 800 room. Its helpers build on Call, which
 * runs one built-in; the others turn the outcome into a number, an error text or a vector.
 * Matrices are flat arrays of 16 floats with the translation in elements 12 to 14.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Backend/SDL/SDL_WindowOps.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/ObjectTestSupport.h"
#include "Code/Variable_BuiltIn.h"
#include "Variable/Variable_Registrars.h"
#include "Graphics/Graphics_View.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Main.h"
#include "Support/Support_Matrix.h"
#include "Support/Support_Stream.h"

namespace {

// The tolerance grows with the expected value: 1e-5 up to a magnitude of 1, but 0.16 for the 16000
// in a view matrix, where a float cannot hold a fixed 1e-5. The actual pointer carries no length,
// so the caller must know that 16 floats lie behind it.
void ExpectMatrix(const float* actual, const std::vector<float>& expected, const char* what)
{
    // A fatal failure here leaves this helper, not the test that called it; it keeps the loop from
    // reading past a short expected list.
    ASSERT_EQ(expected.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f * std::max(1.0f, std::fabs(expected[i]))) << what << " [" << i << "]";
}

// Owns the room and puts the camera globals into a known state around each test. The helpers are
// static because the built-ins work on globals, not on the fixture.
class Cameras : public ObjectTest
{
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        Function_FreeAll();
        Function_Camera_Register();
        BuiltinVar_RegisterGlobals();
        g_CameraManager.DestroyAll();
        Camera_ClearCache();
        // -1 stands for no default camera; camera_get_default reports this value until
        // Camera_CreateDefault runs.
        g_DefaultCameraId = -1;
        m_room = new CRoom();
        m_room->m_width = 1000;
        m_room->m_height = 800;
        g_CurrentRoom = m_room;
        g_ErrorCapture = false;
    }
    void TearDown() override
    {
        // Runs roughly in reverse of SetUp: the cameras go while the room still exists, and the
        // base fixture is torn down last.
        g_CameraManager.DestroyAll();
        Camera_ClearCache();
        g_DefaultCameraId = -1;
        // Cleared before the delete so that the global never points at a freed room.
        g_CurrentRoom = nullptr;
        delete m_room;
        BuiltinVar_Clear();
        Function_FreeAll();
        Object_FreeAll();
        ObjectTest::TearDown();
    }

    // Calls a built-in through the function table with the running name set; the caller frees
    // the result.
    static RValue Call(const char* name, std::vector<RValue> args)
    {
        // A name that is not found is recorded as a failure without ending the test; a null entry
        // then yields an undefined result instead of a call through a null pointer.
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        const BuiltinFunctionEntry* entry = Function_EntryAt(id);
        RValue result = RValue_MakeUndefined();
        if (entry == nullptr)
            return result;
        const char* saved = g_CurrentBuiltinName;
        g_CurrentBuiltinName = entry->name;
        // A guard, because a built-in may leave by throwing, as Error expects. Its destructor runs
        // on both ways out, puts back the previous running name and frees the arguments. Callers
        // therefore hand over any array or string they pass and must not free or reuse it.
        struct Restore
        {
            const char* saved;
            std::vector<RValue>& args;
            ~Restore()
            {
                g_CurrentBuiltinName = saved;
                for (RValue& arg : args)
                    RValue_Free(&arg);
            }
        } restore{saved, args};
        entry->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        return result;
    }
    // The kind check also applies to setters called through here, so they too must give back a
    // real. A wrong kind is recorded but the field is still read, so the number means nothing
    // after such a failure.
    static double Real(const char* name, std::vector<RValue> args)
    {
        RValue result = Call(name, std::move(args));
        EXPECT_EQ(result.Kind(), VALUE_REAL) << name;
        const double value = result.real;
        RValue_Free(&result);
        return value;
    }
    // The message of the run-time error the call raises ("" when none).
    static std::string Error(const char* name, std::vector<RValue> args)
    {
        // Call's guard has already freed the arguments and restored the running name by the time
        // the handler runs. Exceptions of other types are not caught and fail the test.
        try {
            RValue result = Call(name, std::move(args));
            RValue_Free(&result);
        } catch (const ZVKZLException& error) {
            return error.Message();
        }
        return "";
    }
    static std::vector<float> Matrix(const char* name, int32_t camera)
    {
        // Copies the elements out so that the script array can be freed here. The vector stays
        // empty when the built-in returns something other than an array, such as the -1 given for
        // an unknown camera, so check the size before indexing.
        RValue result = Call(name, {RValue_MakeReal(camera)});
        std::vector<float> out;
        if (result.Kind() == VALUE_ARRAY && result.arr != nullptr) {
            for (int32_t i = 0; i < result.arr->length; ++i)
                out.push_back(static_cast<float>(result.arr->elements[i].real));
        }
        RValue_Free(&result);
        return out;
    }
    // The length comes from the values, not from the name: the argument test passes three entries
    // to provoke the error about a wrong array size.
    static RValue Array16(const std::vector<double>& values)
    {
        RValue value = RValue_MakeUndefined();
        Array_SetRealResult(&value, static_cast<int32_t>(values.size()),
                            [&values](int32_t i) { return values[static_cast<size_t>(i)]; });
        return value;
    }
    static RValue R(double x) { return RValue_MakeReal(x); }

    CRoom* m_room = nullptr;
};

// ---- Matrices ----------------------------------------------------------------------------------

TEST_F(Cameras, ACreatedViewLooksFromItsCentreThroughAnOrthographicProjection)
{
    const int32_t id = static_cast<int32_t>(Real("camera_create_view", {R(0), R(0), R(320), R(240)}));
    ASSERT_GE(id, 0);
    EXPECT_EQ(Real("camera_get_view_x", {R(id)}), 0.0);
    EXPECT_EQ(Real("camera_get_view_width", {R(id)}), 320.0);
    // With four arguments the rest take defaults: a speed of -1 means no limit, and a target of -1
    // means nothing is followed.
    EXPECT_EQ(Real("camera_get_view_speed_x", {R(id)}), -1.0);
    EXPECT_EQ(Real("camera_get_view_target", {R(id)}), -1.0);

    // Look-at from (160, 120, -16000) towards +z with y up: a plain translation.
    const std::vector<float> view = Matrix("camera_get_view_mat", id);
    ASSERT_EQ(view.size(), 16u);
    ExpectMatrix(view.data(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -160, -120, 16000, 1}, "view");
    // Orthographic 320 x 240, depth 0 to 32000; the built-in gives it flipped vertically.
    const std::vector<float> projection = Matrix("camera_get_proj_mat", id);
    ASSERT_EQ(projection.size(), 16u);
    ExpectMatrix(projection.data(), {2.0f / 320, 0, 0, 0, 0, -2.0f / 240, 0, 0, 0, 0, 1.0f / 32000, 0, 0, 0, 0, 1},
                 "projection");

    const CCamera* camera = g_CameraManager.FindCamera(id);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->IsOrthographic());
    // The products and inverses agree: view-projection x its inverse is the identity, and the
    // room's corner (0, 0) lands on clip (-1, -1).
    float product[16];
    Matrix_Multiply(product, camera->m_viewProjection, camera->m_inverseViewProjection);
    ExpectMatrix(product, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "vp x inverse");
    const float* vp = camera->m_viewProjection;
    // Transforms the point (0, 0) by hand as a row vector, so the translation elements decide:
    // -160 * 2/320 = -1 and -120 * 2/240 = -1. The y result also shows that the stored projection
    // is not flipped; with the flip that camera_get_proj_mat applies it would be +1.
    EXPECT_NEAR(0 * vp[0] + 0 * vp[4] + vp[12], -1.0f, 1e-5f);
    EXPECT_NEAR(0 * vp[1] + 0 * vp[5] + vp[13], -1.0f, 1e-5f);
    Matrix_Multiply(product, camera->m_view, camera->m_inverseView);
    ExpectMatrix(product, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "view x inverse");
}

TEST_F(Cameras, SettingThePositionMarksTheViewDirtyAndTheNextReadRebuildsIt)
{
    const int32_t id = static_cast<int32_t>(Real("camera_create_view", {R(0), R(0), R(320), R(240)}));
    Real("camera_set_view_pos", {R(id), R(100), R(50)});
    // The setter stores the position without touching the matrices. Code that reads m_view
    // directly at this point would still see the old view; the matrix getter below rebuilds it and
    // clears the mark.
    EXPECT_TRUE(g_CameraManager.FindCamera(id)->IsViewDirty());
    const std::vector<float> view = Matrix("camera_get_view_mat", id);
    ASSERT_EQ(view.size(), 16u);
    // The translation is minus the centre of the view: 100 + 320/2 = 260 and 50 + 240/2 = 170.
    EXPECT_FLOAT_EQ(view[12], -260.0f);
    EXPECT_FLOAT_EQ(view[13], -170.0f);
    EXPECT_FALSE(g_CameraManager.FindCamera(id)->IsViewDirty());

    // An angle of 90 turns the up vector to (-1, 0): the room's x axis becomes the view's y.
    Real("camera_set_view_angle", {R(id), R(90)});
    const std::vector<float> turned = Matrix("camera_get_view_mat", id);
    EXPECT_NEAR(turned[0], 0.0f, 1e-6f);
    // Only the size of the element is checked; the direction of the turn is left open.
    EXPECT_NEAR(std::fabs(turned[1]), 1.0f, 1e-6f);
}

TEST_F(Cameras, AProjectionSetByScriptComesBackVerticallyFlipped)
{
    const int32_t id = static_cast<int32_t>(Real("camera_create", {}));
    // Element 11 is 0 here, as in an orthographic matrix, yet the 2 in row 0, column 1 is enough
    // for the camera not to count as orthographic. Distinct values in the y column make a flip of
    // the wrong row or column show up.
    const std::vector<double> m = {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
    Real("camera_set_proj_mat", {R(id), Array16(m)});
    const std::vector<float> back = Matrix("camera_get_proj_mat", id);
    // The flip multiplies on the right: the y column of every row changes sign.
    ExpectMatrix(back.data(), {1, -2, 0, 0, 3, -4, 0, 0, 0, 0, 1, 0, 5, -6, 0, 1}, "flipped");
    EXPECT_FALSE(g_CameraManager.FindCamera(id)->IsOrthographic()); // (0, 1) is not 0

    // A perspective projection: the orthographic flag goes, and a rebuild stays perspective.
    const std::vector<double> view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Real("camera_set_view_mat", {R(id), Array16(view)});
    float perspective[16];
    Matrix_BuildPerspective(perspective, 1.0f, -0.75f, 1.0f, 32000.0f);
    CCamera* camera = g_CameraManager.FindCamera(id);
    camera->SetProjMat(perspective);
    // The width sets the eye distance of a perspective camera: the eye sits at z = -320, so the
    // view's z translation becomes 320. An orthographic camera uses the fixed 16000 instead.
    camera->m_viewWidth = 320;
    camera->m_viewHeight = 240;
    camera->RebuildView();
    EXPECT_NE(camera->m_projection[11], 0.0f);
    EXPECT_FALSE(camera->IsOrthographic());
    EXPECT_FLOAT_EQ(camera->m_view[14], 320.0f); // eye at z = -width
}

TEST_F(Cameras, ApplyingACameraSetsTheRenderersViewFromItsMatrices)
{
    for (float angle : {0.0f, 30.0f, 300.0f}) {
        const int32_t id = static_cast<int32_t>(Real("camera_create_view", {R(10), R(20), R(320), R(240), R(angle)}));
        Real("camera_apply", {R(id)});
        const GRViewState& state = GR_GetViewState();
        EXPECT_NEAR(state.x, 10.0f, 1e-2f) << angle;
        EXPECT_NEAR(state.y, 20.0f, 1e-2f) << angle;
        EXPECT_NEAR(state.width, 320.0f, 1e-2f) << angle;
        EXPECT_NEAR(state.height, 240.0f, 1e-2f) << angle;
        // Wraps the angle into 0 to 360 before comparing, since the renderer may hold an
        // equivalent negative one: -60 + 360 gives the expected 300.
        EXPECT_NEAR(std::fmod(state.angle + 360.0f, 360.0f), angle, 1e-2f);
        EXPECT_TRUE(state.orthographic);
    }
    // A perspective camera shows the whole room.
    CCamera* camera = g_CameraManager.CreateCamera();
    float perspective[16];
    Matrix_BuildPerspective(perspective, 1.0f, -0.75f, 1.0f, 32000.0f);
    camera->SetProjMat(perspective);
    camera->Apply();
    EXPECT_EQ(GR_GetViewState().width, 1000.0f);
    EXPECT_EQ(GR_GetViewState().height, 800.0f);
}

// ---- Following ---------------------------------------------------------------------------------

struct FollowCase
{
    // One row describes one axis; the test feeds the same numbers to x and y, with a square room,
    // so both axes must give the same answer.
    const char* name;
    float instance; // the followed coordinate
    float view;     // view x before
    float size;     // view width
    float border;
    // Largest step per update in room units; -1 lifts the limit.
    float speed;
    int32_t room; // room width
    float expected;
};

TEST_F(Cameras, FollowingKeepsTheBorderClampsToTheRoomAndLimitsTheSpeed)
{
    // The right border case: a view of 0 to 320 with border 32 lets the instance reach 288, so 300
    // pushes it by 12, or by 5 when the speed is 5. On the left, 210 lies 22 short of 200 + 32,
    // giving 178. At the room's edge 990 + 32 - 320 = 702 is cut to 1000 - 320 = 680. A 320 wide
    // view in a 200 wide room ends at 200 - 320 = -120, so the right edge wins over the left one.
    const FollowCase cases[] = {
        {"border at least half the view centres", 100, 0, 200, 150, -1, 1000, 0},
        {"centred further in", 350, 0, 200, 150, -1, 1000, 250},
        {"inside the borders stays", 150, 0, 320, 32, -1, 1000, 0},
        {"past the right border", 300, 0, 320, 32, -1, 1000, 12},
        {"past the right border, speed 5", 300, 0, 320, 32, 5, 1000, 5},
        {"past the left border", 210, 200, 320, 32, -1, 1000, 178},
        {"past the left border, speed 10", 210, 200, 320, 32, 10, 1000, 190},
        {"clamped at the room's right edge", 990, 600, 320, 32, -1, 1000, 680},
        {"a view wider than the room", 50, 0, 320, 0, -1, 200, -120},
        {"fractional positions are floored", 300.9f, 0, 320, 32, -1, 1000, 12},
    };
    Object_Add(0, "player", -1);
    auto* player = new CInstance(0, 0, 100001, 0);
    for (const FollowCase& c : cases) {
        m_room->m_width = c.room;
        m_room->m_height = c.room;
        player->SetPosition(c.instance, c.instance);
        for (int32_t target : {100001, 0}) { // by instance id and by object index
            const int32_t id = static_cast<int32_t>(
                Real("camera_create_view", {R(c.view), R(c.view), R(c.size), R(c.size), R(0), R(target), R(c.speed),
                                            R(c.speed), R(c.border), R(c.border)}));
            CCamera* camera = g_CameraManager.FindCamera(id);
            camera->Update();
            EXPECT_FLOAT_EQ(camera->m_viewX, c.expected) << c.name << " target " << target;
            EXPECT_FLOAT_EQ(camera->m_viewY, c.expected) << c.name << " target " << target;
            // The matrices follow the new position.
            EXPECT_FLOAT_EQ(camera->m_view[12], -(c.expected + c.size / 2)) << c.name;
            g_CameraManager.DestroyCamera(id);
        }
    }
}

TEST_F(Cameras, OnlyALiveInstanceIsFollowed)
{
    Object_Add(0, "player", -1);
    // The deactivated instance stands at 900 so that following it by mistake would give 700, a
    // value the 1000 wide room allows and which cannot be confused with the expected 300.
    auto* hidden = new CInstance(900, 0, 100001, 0);
    auto* shown = new CInstance(500, 0, 100002, 0);
    hidden->SetFlag(INSTANCE_DEACTIVATED, true);
    const int32_t byObject = static_cast<int32_t>(
        Real("camera_create_view", {R(0), R(0), R(200), R(200), R(0), R(0), R(-1), R(-1), R(0), R(0)}));
    g_CameraManager.FindCamera(byObject)->Update();
    EXPECT_FLOAT_EQ(g_CameraManager.FindCamera(byObject)->m_viewX, 300.0f); // 500 - 200: the live one
    const int32_t byId = static_cast<int32_t>(
        Real("camera_create_view", {R(0), R(0), R(200), R(200), R(0), R(100001), R(-1), R(-1), R(0), R(0)}));
    g_CameraManager.FindCamera(byId)->Update();
    // Naming the deactivated instance by its id finds no target, and the view stays where it was
    // instead of moving to another instance of the same object.
    EXPECT_FLOAT_EQ(g_CameraManager.FindCamera(byId)->m_viewX, 0.0f);
    (void)shown;
}

// ---- The built-ins -----------------------------------------------------------------------------

TEST_F(Cameras, BuiltInsReportWrongArgumentsAndIgnoreUnknownCameras)
{
    EXPECT_EQ(Error("camera_create", {R(1)}), "camera_create() - doesn't take any arguments");
    EXPECT_EQ(Error("camera_create_view", {R(0), R(0), R(1)}), "camera_create_view() - must have at least 4 arguments");
    EXPECT_EQ(Error("camera_get_view_x", {}), "camera_get_view_x() - wrong number of arguments");
    EXPECT_EQ(Error("camera_set_view_pos", {R(0), R(1)}), "camera_set_view_pos() - wrong number of arguments");
    const int32_t id = static_cast<int32_t>(Real("camera_create", {}));
    EXPECT_EQ(Error("camera_set_view_mat", {R(id), R(3)}),
              "camera_set_view_mat() - array invalid (has it been created properly?)");
    EXPECT_EQ(Error("camera_set_proj_mat", {R(id), Array16({1, 2, 3})}),
              "camera_set_proj_mat() - must be 16 entries in array");
    RValue text;
    RValue_InitString(&text, "not a script");
    text.flags = 0;
    EXPECT_EQ(Error("camera_set_update_script", {R(id), text}), "camera_set_update_script :: invalid script reference");

    // Unknown ids: the default result and no change.
    for (const char* name : {"camera_get_view_x", "camera_get_view_angle", "camera_get_view_target", "camera_apply",
                             "camera_destroy", "camera_get_view_mat"})
        EXPECT_EQ(Real(name, {R(id + 7)}), -1.0) << name;
    // Still the one camera made above: the refused create calls added none, and destroying an
    // unknown id removed none.
    EXPECT_EQ(g_CameraManager.Count(), 1);
}

TEST_F(Cameras, FieldsScriptsDefaultAndActiveCameraThroughTheTable)
{
    const int32_t id = static_cast<int32_t>(Real("camera_create", {}));
    Real("camera_set_view_size", {R(id), R(640), R(480)});
    Real("camera_set_view_speed", {R(id), R(4), R(5)});
    Real("camera_set_view_border", {R(id), R(6), R(7)});
    Real("camera_set_view_target", {R(id), R(100005)});
    Real("camera_set_begin_script", {R(id), R(3)});
    EXPECT_EQ(Real("camera_get_view_height", {R(id)}), 480.0);
    EXPECT_EQ(Real("camera_get_view_speed_y", {R(id)}), 5.0);
    EXPECT_EQ(Real("camera_get_view_border_x", {R(id)}), 6.0);
    EXPECT_EQ(Real("camera_get_view_target", {R(id)}), 100005.0);
    EXPECT_EQ(Real("camera_get_begin_script", {R(id)}), 3.0);
    EXPECT_EQ(Real("camera_get_end_script", {R(id)}), -1.0);
    // Speed and border do not mark the view dirty; size does.
    EXPECT_TRUE(g_CameraManager.FindCamera(id)->IsViewDirty());

    EXPECT_EQ(Real("camera_get_default", {}), -1.0);
    Camera_CreateDefault();
    EXPECT_EQ(Real("camera_get_default", {}), double(g_DefaultCameraId));
    Call("camera_set_default", {R(id)});
    EXPECT_EQ(Real("camera_get_default", {}), double(id));
    Call("camera_set_default", {R(99)});
    // No camera 99 exists, so the request is ignored and the earlier default stays.
    EXPECT_EQ(g_DefaultCameraId, id);

    EXPECT_EQ(Real("camera_get_active", {}), -1.0);
    Real("camera_apply", {R(id)});
    g_CameraManager.SetActiveCamera(id);
    EXPECT_EQ(Real("camera_get_active", {}), double(id));
    // Destroying the active camera must also clear the active id. The slot is handed out again
    // below, so an id kept after camera_destroy can come to name a different camera.
    Real("camera_destroy", {R(id)});
    EXPECT_EQ(Real("camera_get_active", {}), -1.0);
    // The slot is reused.
    EXPECT_EQ(Real("camera_create", {}), double(id));
}

TEST_F(Cameras, ViewBuiltInsReachTheCurrentRoomsViews)
{
    // No camera 5 exists in this test: the view stores the id as given, without looking the camera
    // up.
    Real("view_set_camera", {R(2), R(5)});
    Real("view_set_wport", {R(2), R(640)});
    Real("view_set_visible", {R(9), R(1)}); // outside 0-7: view 0
    EXPECT_EQ(m_room->m_views[2].cameraId, 5);
    EXPECT_EQ(m_room->m_views[2].portWidth, 640);
    EXPECT_TRUE(m_room->m_views[0].visible);
    EXPECT_EQ(Real("view_get_camera", {R(2)}), 5.0);
    EXPECT_EQ(Real("view_get_wport", {R(2)}), 640.0);
    EXPECT_EQ(Real("view_get_camera", {R(-3)}), -1.0);
}

TEST_F(Cameras, TheViewTableFollowsTheRoomAndNeverKeepsADestroyedCamera)
{
    Camera_CreateDefault();
    CCamera* a = g_CameraManager.CreateCamera();
    m_room->m_views[0].cameraId = a->GetId();
    g_CameraManager.RoomStart();
    EXPECT_NE(g_CameraManager.GetScriptInstance(), nullptr);
    // Entry 0 belongs to the default camera, and view n sits at entry n + 1; view 1 has no camera,
    // so entry 2 is null.
    EXPECT_EQ(g_CameraManager.ViewTableEntry(0), g_CameraManager.FindCamera(g_DefaultCameraId));
    EXPECT_EQ(g_CameraManager.ViewTableEntry(1), a);
    EXPECT_EQ(g_CameraManager.ViewTableEntry(2), nullptr);
    // Without a current room the table is not refreshed, but the destroyed camera still leaves it.
    g_CurrentRoom = nullptr;
    g_CameraManager.DestroyCamera(a->GetId());
    EXPECT_EQ(g_CameraManager.ViewTableEntry(1), nullptr);
    g_CurrentRoom = m_room;
    g_CameraManager.RoomEnd();
}

// ---- Room end and saved games ------------------------------------------------------------------

TEST_F(Cameras, RoomEndDestroysTheRoomsClonesOnly)
{
    Camera_CreateDefault();
    CCamera* asset = g_CameraManager.CreateCamera(); // a data-file room's camera
    asset->m_viewWidth = 320;
    g_CameraManager.SetSearchStart(asset->GetId() + 1);

    // Three clones of one camera that differ in a single respect: a plain one, one marked as kept,
    // and one made with false as the second argument. Of these, RoomEnd destroys just the plain
    // one.
    CCamera* clone = g_CameraManager.CloneCamera(asset->GetId());
    CCamera* kept = g_CameraManager.CloneCamera(asset->GetId());
    kept->m_keptWithRoom = true;
    CCamera* duplicate = g_CameraManager.CloneCamera(asset->GetId(), false); // held by a duplicated room
    const int32_t scripted = static_cast<int32_t>(Real("camera_create", {}));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->m_viewWidth, 320.0f);
    EXPECT_EQ(g_CameraManager.CloneCamera(77), nullptr);
    // The ids are taken now because RoomEnd destroys the clone, after which its pointer must not
    // be used.
    const int32_t cloneId = clone->GetId();
    const int32_t keptId = kept->GetId();
    const int32_t duplicateId = duplicate->GetId();

    g_CameraManager.RoomStart();
    g_CameraManager.RoomEnd();
    EXPECT_EQ(g_CameraManager.FindCamera(cloneId), nullptr);
    EXPECT_NE(g_CameraManager.FindCamera(keptId), nullptr);
    EXPECT_NE(g_CameraManager.FindCamera(duplicateId), nullptr);
    EXPECT_NE(g_CameraManager.FindCamera(scripted), nullptr);
    EXPECT_NE(g_CameraManager.FindCamera(asset->GetId()), nullptr);
    EXPECT_NE(g_CameraManager.FindCamera(g_DefaultCameraId), nullptr);
    EXPECT_EQ(g_CameraManager.GetScriptInstance(), nullptr);
}

TEST_F(Cameras, CamerasRoundTripThroughASavedGameAndRoomClonesReadFromItGoAtRoomEnd)
{
    Camera_CreateDefault();
    g_CameraManager.SetSearchStart(1);
    const int32_t clone = static_cast<int32_t>(Real("camera_create_view", {R(5), R(6), R(320), R(240), R(15)}));
    const int32_t scripted = static_cast<int32_t>(Real("camera_create_view", {R(1), R(2), R(30), R(40)}));
    Real("camera_set_update_script", {R(clone), R(12)});
    // The empty slot is written as a flag with no camera behind it, which is why the size below
    // counts three cameras (default, clone and scripted) but one flag for the whole capacity.
    Real("camera_destroy", {R(Real("camera_create", {}))}); // leaves an empty slot
    CCamera before;
    // A copy of the values, so that the comparison after loading does not depend on a camera the
    // manager replaces.
    before.CopyViewState(*g_CameraManager.FindCamera(clone));

    CByteStream stream;
    g_CameraManager.WriteToBuffer(&stream);
    const int32_t size = stream.GetPosition();
    // s32 capacity, one flag per slot, each camera 4 + 96 * 4 + 9 * 4 + 4 + 12 + 8 bytes.
    EXPECT_EQ(size, 4 + 4 * g_CameraManager.GetCapacity() + 3 * 448);

    // A section cut short is refused without harm.
    CByteStream cut(stream.GetBuffer(), size - 10);
    EXPECT_FALSE(g_CameraManager.ReadFromBuffer(&cut));

    // Writing left the position at the end, which is what gave the size; reading has to begin at
    // the start.
    stream.Seek(0, 0);
    ASSERT_TRUE(g_CameraManager.ReadFromBuffer(&stream));
    EXPECT_EQ(g_CameraManager.Count(), 3);
    const CCamera* read = g_CameraManager.FindCamera(clone);
    ASSERT_NE(read, nullptr);
    ExpectMatrix(read->m_view, std::vector<float>(before.m_view, before.m_view + 16), "view");
    ExpectMatrix(read->m_inverseViewProjection,
                 std::vector<float>(before.m_inverseViewProjection, before.m_inverseViewProjection + 16), "inverse vp");
    EXPECT_EQ(read->m_angle, 15.0f);
    EXPECT_EQ(Real("camera_get_update_script", {R(clone)}), 12.0);
    EXPECT_EQ(Real("camera_get_view_x", {R(scripted)}), 1.0);

    // The restored room names its clone: the room's end destroys it, the script's camera stays.
    m_room->m_views[0].cameraId = clone;
    g_CameraManager.AdoptRoomCameras(m_room);
    g_CameraManager.RoomEnd();
    EXPECT_EQ(g_CameraManager.FindCamera(clone), nullptr);
    EXPECT_NE(g_CameraManager.FindCamera(scripted), nullptr);
    EXPECT_NE(g_CameraManager.FindCamera(g_DefaultCameraId), nullptr);
}

TEST_F(Cameras, TheCameraCacheReusesMatricesForARectangleSeenRecently)
{
    Camera_CreateDefault();
    CCamera* camera = g_CameraManager.FindCamera(g_DefaultCameraId);
    Camera_SetupDefaultView(0, 0, 640, 480, 0);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), camera);
    Camera_SetupDefaultView(10, 10, 100, 100, 0);
    // Going back to the first rectangle must bring back its fields and its matrices together. If
    // the matrices were left over from the second one, the translation would be -(10 + 50) = -60
    // instead of -320.
    Camera_SetupDefaultView(0, 0, 640, 480, 0);
    EXPECT_FLOAT_EQ(camera->m_viewWidth, 640.0f);
    EXPECT_FLOAT_EQ(camera->m_view[12], -320.0f);
    // More rectangles than the cache holds still give the right matrices.
    for (int i = 0; i < 40; ++i) {
        Camera_SetupDefaultView(float(i), 0, 100, 100, 0);
        EXPECT_FLOAT_EQ(camera->m_view[12], -(i + 50.0f)) << i;
    }
}

TEST(CameraHelpers, ColourLerpAndAlphaByte)
{
    // Half of 0xFF is 127.5 and comes out as 0x80, so channels are rounded, not cut. The next
    // check shows that the top byte of the inputs is dropped from the result.
    EXPECT_EQ(Colour_Lerp(0x000000, 0xFF8040, 0.5f), 0x804020u);
    EXPECT_EQ(Colour_Lerp(0xFF102030, 0x00405060, 0.0f), 0x102030u);
    EXPECT_EQ(Colour_Lerp(0x102030, 0x405060, 1.0f), 0x405060u);
    EXPECT_EQ(Colour_SetAlphaByte(0x7F123456, 0x80), 0x80123456u);
}

} // namespace

TEST_F(Cameras, WindowPointsMapThroughTheViewsCameraInVersionTwoGames)
{
    const int32_t id = static_cast<int32_t>(Real("camera_create_view", {R(100), R(50), R(320), R(240)}));
    ASSERT_GE(id, 0);
    Camera_InstallWindowMapping();
    const bool wasVersion2 = g_Version2Runtime;
    g_Version2Runtime = true;
    // The port is 640 x 480 and the camera shows 320 x 240, so two window pixels make one room
    // unit: window (320, 240) lies at 100 + 160 = 260 and 50 + 120 = 170.
    ViewPort_Register(0, ViewPortFields{0, 0, 1, 1, 0, 0, 640, 480, 0, -1, id});

    int roomX = 0, roomY = 0;
    Window_ToViewRoom(0, 320, 240, &roomX, &roomY);
    EXPECT_EQ(roomX, 260);
    EXPECT_EQ(roomY, 170);
    Window_ToViewRoom(0, 0, 0, &roomX, &roomY);
    EXPECT_EQ(roomX, 100);
    EXPECT_EQ(roomY, 50);

    int windowX = -1, windowY = -1;
    // The inverse at the far corner: (420 - 100) * 2 = 640 and (290 - 50) * 2 = 480. Mind the
    // argument order: the view index comes last here but first in Window_ToViewRoom.
    Window_FromViewRoom(420, 290, 0, &windowX, &windowY);
    EXPECT_EQ(windowX, 640);
    EXPECT_EQ(windowY, 480);

    // The port, the mapping and the version flag are not among the things the fixture's TearDown
    // resets itself, so they are undone here. The fatal check above comes before these changes, so
    // an early exit there leaves nothing behind.
    ViewPort_Clear(0);
    Window_SetCameraMapping(nullptr);
    g_Version2Runtime = wasVersion2;
}
