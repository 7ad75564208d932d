/*
 * Turns a room rectangle and an angle into look-at and projection matrices, and derives the
 * culling bounds from the same rectangle. All functions share the static s_view. Setting a view
 * stores it, computes its culling rectangle and marks the world culling rectangle stale;
 * GR_UpdateCullRect later carries it through the inverse world matrix when a caller asks. The
 * viewport functions work apart from this: they record the requested rectangle and pass it to the
 * device context.
 */
#include "Graphics/Graphics_View.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Graphics/GR_State.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Support_Matrix.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

// viewsDirty starts true, so the first GR_UpdateCullRect does its work.
GRViewState s_view{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true, 1.0f, 32000.0f, 1, 0, 0, 0, 0, {}, {}, true, false, false};

// Truncation toward zero, held inside the 32-bit range (NaN gives 0).
int32_t Truncate(double value)
{
    // NaN is the one value unequal to itself; std::clamp would let it through, and casting it to
    // an integer is undefined.
    if (!(value == value))
        return 0;
    return static_cast<int32_t>(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

} // namespace

const GRViewState& GR_GetViewState() { return s_view; }

void GR_ComputeCullRect(float x, float y, float width, float height, float angle)
{
    GRRect& rect = s_view.viewCull;
    // Near zero the box needs no trigonometry. With x 10 and width 100 the columns run from 9
    // (9.001) to 110 (110.999).
    if (std::fabs(angle) < 0.001f) {
        rect.left = Truncate(x - 0.999f);
        rect.top = Truncate(y - 0.999f);
        rect.right = Truncate(x + width + 0.999f);
        rect.bottom = Truncate(y + height + 0.999f);
    } else {
        // Absolute sine and cosine give the rotated box's size in any quadrant. A 200 x 100 view
        // at x 0, y 0 turned by 90 degrees spans roughly 50 to 150 across and -50 to 150 down.
        const float radians = angle * kDegreesToRadians;
        const float c = std::fabs(std::cos(radians));
        const float s = std::fabs(std::sin(radians));
        const float rotatedWidth = c * width + s * height;
        const float rotatedHeight = s * width + c * height;
        rect.left = Truncate(x + (width - rotatedWidth) / 2.0f);
        rect.right = Truncate(x + (width + rotatedWidth) / 2.0f);
        rect.top = Truncate(y + (height - rotatedHeight) / 2.0f);
        rect.bottom = Truncate(y + (height + rotatedHeight) / 2.0f);
    }
    s_view.viewsDirty = true;
}

void GR_SetView(float x, float y, float width, float height, float angle)
{
    s_view.x = x;
    s_view.y = y;
    s_view.width = width;
    s_view.height = height;
    s_view.angle = angle;
    GR_ComputeCullRect(x, y, width, height, angle);

    const float centre[3] = {x + width * 0.5f, y + height * 0.5f, 0.0f};
    const float a = angle * -kDegreesToRadians;
    // The view turns by rolling the camera: up is (0, 1, 0) at angle 0 and about (-1, 0, 0) at 90.
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    const bool mode3D = GR_Get3DMode();
    const float direction = float(s_view.verticalDirection);

    float view[16];
    float projection[16];
    if (mode3D && GR_GetPerspective()) {
        // The plane z = 0 shows exactly width x height.
        const float eye[3] = {centre[0], centre[1], -width};
        Matrix_BuildLookAt(view, eye, centre, up);
        // The window is 1 wide at depth 1 and grows to the full view at the eye's distance, which
        // is width: 640 x 480 gives 1 x 0.75, times 640. The test keeps a zero width out of the
        // division.
        Matrix_BuildPerspective(projection, 1.0f, width != 0.0f ? height / width * direction : 0.0f, 1.0f, 32000.0f);
        s_view.orthographic = false;
    } else {
        // Room y grows downward: the projection's y is negated so that the view's top is the
        // target's top row.
        const float eye[3] = {centre[0], centre[1], -16000.0f};
        Matrix_BuildLookAt(view, eye, centre, up);
        Matrix_BuildOrtho(projection, width, height * direction * (mode3D ? 1.0f : -1.0f), 1.0f, 32000.0f);
        s_view.orthographic = true;
    }
    s_view.plain2D = false;
    s_view.zNear = 1.0f;
    s_view.zFar = 32000.0f;
    GR_SetMatrices(nullptr, view, projection);
    GR_SetViewsDirty();
}

// Builds the matrices GR_SetView gives with 3D mode off, without reading that mode; plain2D tells
// the two apart afterwards.
void GR_SetView2D(float x, float y, float width, float height, float angle)
{
    s_view.x = x;
    s_view.y = y;
    s_view.width = width;
    s_view.height = height;
    s_view.angle = angle;
    GR_ComputeCullRect(x, y, width, height, angle);
    const float centre[3] = {x + width * 0.5f, y + height * 0.5f, 0.0f};
    const float a = angle * -kDegreesToRadians;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    const float eye[3] = {centre[0], centre[1], -16000.0f};
    float view[16];
    float projection[16];
    Matrix_BuildLookAt(view, eye, centre, up);
    Matrix_BuildOrtho(projection, width, -height * float(s_view.verticalDirection), 1.0f, 32000.0f);
    s_view.orthographic = true;
    s_view.plain2D = true;
    s_view.zNear = 1.0f;
    s_view.zFar = 32000.0f;
    GR_SetMatrices(nullptr, view, projection);
    GR_SetViewsDirty();
}

void GR_SetViewRect(float x, float y, float width, float height, float angle, bool orthographic)
{
    s_view.x = x;
    s_view.y = y;
    s_view.width = width;
    s_view.height = height;
    s_view.angle = angle;
    s_view.orthographic = orthographic;
    GR_ComputeCullRect(x, y, width, height, angle);
}

void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (GR_GetDevice() == nullptr)
        return;
    // Primitives already batched belong to the old viewport and must be drawn before it changes.
    GR_FlushBatch();
    GR_D3DSetViewport(x, y, width, height);
}

void GR_D3DSetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Stored as requested, before the clamping below and even without a context, so GR_GetViewport
    // can return a negative size.
    s_view.viewportX = x;
    s_view.viewportY = y;
    s_view.viewportWidth = width;
    s_view.viewportHeight = height;
    CDeviceContext* context = GR_GetContext();
    if (context == nullptr)
        return;
    // A negative size is no area at all.
    width = std::max(width, 0);
    height = std::max(height, 0);
    context->SetViewport(DevViewport{float(x), float(y), float(width), float(height), 0.0f, 1.0f});
    // Summed in 64 bits: x 2147483000 plus width 1000 would overflow an int, and is held at
    // 2147483647.
    const auto right = std::clamp(int64_t(x) + width, int64_t(INT32_MIN), int64_t(INT32_MAX));
    const auto bottom = std::clamp(int64_t(y) + height, int64_t(INT32_MIN), int64_t(INT32_MAX));
    context->SetScissorRect(DevRect{x, y, int(right), int(bottom)});
}

void GR_GetViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    *x = s_view.viewportX;
    *y = s_view.viewportY;
    *width = s_view.viewportWidth;
    *height = s_view.viewportHeight;
}

void GR_SetCullingOff(bool off) { s_view.cullingOff = off; }

bool GR_GetCullingOff() { return s_view.cullingOff; }

void GR_SetViewsDirty() { s_view.viewsDirty = true; }

void GR_UpdateCullRect()
{
    // A changed world matrix is not noticed here; whoever changes it must have marked the views
    // dirty.
    if (!s_view.viewsDirty)
        return;
    float inverse[16];
    GR_GetMatrix(GRMatrix_World, inverse);
    Matrix_Invert(inverse); // a singular world matrix is used as it is

    const GRRect& view = s_view.viewCull;
    // All four corners are needed, since under a rotated world matrix any of them can become an
    // extreme.
    const float corners[4][2] = {{float(view.left), float(view.top)},
                                 {float(view.right), float(view.top)},
                                 {float(view.right), float(view.bottom)},
                                 {float(view.left), float(view.bottom)}};
    GRRect world{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& corner : corners) {
        // Row-vector product with z taken as 0. If the world scales by 2 and moves x by 100, the
        // inverse has 0.5 and -50, so view columns 0 to 400 become -50 to 150.
        const int32_t x = Truncate(corner[0] * inverse[0] + corner[1] * inverse[4] + inverse[12]);
        const int32_t y = Truncate(corner[0] * inverse[1] + corner[1] * inverse[5] + inverse[13]);
        world.left = std::min(world.left, x);
        world.top = std::min(world.top, y);
        world.right = std::max(world.right, x);
        world.bottom = std::max(world.bottom, y);
    }
    s_view.worldCull = world;
    s_view.viewsDirty = false;
}
