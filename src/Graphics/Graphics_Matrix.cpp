/*
 * Implements the script functions that read, set, build and combine 4x4 matrices. Arguments are
 * checked first, then copied from script arrays into local float arrays by ReadMatrix, and the
 * outcome goes back as a new array through ReturnMatrix or ReturnNumbers. Failures are reported
 * and followed by a return, because the error routine can come back to its caller. The push, pop,
 * set, clear, top and is-empty functions share g_MatrixStack, whose level 0 always exists, so top
 * is never negative.
 */
#include "Graphics/Graphics_Matrix.h"

#include <cmath>
#include <cstring>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Support_Matrix.h"

// Level 0 is the identity from the start, so the stack can be read before anything has been
// pushed. The other levels start as zeros, and a push fills a level before it is used.
MatrixStack g_MatrixStack = {
    {{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}}, 0};

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// The highest index top may reach is 50. Level 0 is the base, so 50 pushes fit above it.
constexpr int32_t kMatrixStackTopMax = kMatrixStackSize - 1;

// The call paths do not check argument counts: every reader below stays inside argc.
bool HaveArguments(const char* name, int32_t argc, int32_t needed)
{
    // Surplus arguments are accepted and ignored; only a shortage is an error. On false the caller
    // must return at once, since reading on would go past args.
    if (argc >= needed)
        return true;
    Runtime_ReportError("%s() - expects %d arguments, got %d", name, needed, argc);
    return false;
}

// The two failures are kept apart because callers word their errors differently for a value that
// is no array and for an array of the wrong length.
enum class MatrixRead
{
    Ok,
    NotArray,
    WrongLength,
};

// Reads the first 16 elements of an array value as numbers narrowed to floats. The array must
// hold exactly 16 elements, or at least 16 when longer arrays are allowed; on failure out is
// untouched.
MatrixRead ReadMatrix(const RValue* value, float out[16], bool allowLonger = false)
{
    // The kind is tested before arr is looked at, since arr has a meaning only for an array value.
    if (value->Kind() != VALUE_ARRAY || value->arr == nullptr)
        return MatrixRead::NotArray;
    const RefDynamicArrayOfRValue* array = value->arr;
    if (array->length < 16 || (!allowLonger && array->length != 16) || array->elements == nullptr)
        return MatrixRead::WrongLength;
    // The numbers are gathered here and copied in one go, because F_MatrixStackSet passes the live
    // top of the stack as out.
    float m[16];
    for (int32_t i = 0; i < 16; ++i)
        m[i] = static_cast<float>(RValue_ToReal(&array->elements[i]));
    std::memcpy(out, m, sizeof m);
    return MatrixRead::Ok;
}

// The result becomes a new array of the given numbers (undefined when no memory is left).
void ReturnNumbers(RValue* result, const float* values, int32_t count)
{
    Array_SetRealResult(result, count, [values](int32_t i) { return double(values[i]); });
}

void ReturnMatrix(RValue* result, const float m[16]) { ReturnNumbers(result, m, 16); }

void ReturnReal(RValue* result, double x)
{
    // The old value is released before it is overwritten, otherwise whatever it held would leak.
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// The range test relies on the view, projection and world slots being numbered consecutively.
// Every other slot number is refused to scripts.
bool IsScriptSlot(int32_t slot) { return slot >= GRMatrix_View && slot <= GRMatrix_World; }

} // namespace

void MatrixStack_Clear()
{
    // Only level 0 is rewritten. Higher levels keep their old numbers, which a later push
    // overwrites.
    g_MatrixStack.top = 0;
    Matrix_SetIdentity(g_MatrixStack.matrices[0]);
}

// ---- The renderer's matrices -------------------------------------------------------------------

LIBRARY_BUILTIN(F_MatrixGet)
{
    if (!HaveArguments("matrix_get", argc, 1))
        return;
    const int32_t slot = Arg_ToInt32(args, 0);
    float m[16];
    // The range test comes first, so GR_GetMatrix is not called with a slot outside the script
    // range. m is returned only when that call succeeds.
    if (!IsScriptSlot(slot) || !GR_GetMatrix(slot, m)) {
        Runtime_ReportError("Illegal matrix type");
        return;
    }
    ReturnMatrix(result, m);
}

LIBRARY_BUILTIN(F_MatrixSet)
{
    if (!HaveArguments("matrix_set", argc, 2))
        return;
    const int32_t slot = Arg_ToInt32(args, 0);
    // The slot is judged before the matrix, so a call with both wrong reports the matrix type.
    if (!IsScriptSlot(slot)) {
        Runtime_ReportError("Illegal matrix type");
        return;
    }
    float m[16];
    if (ReadMatrix(&args[1], m) != MatrixRead::Ok) {
        Runtime_ReportError("Illegal matrix");
        return;
    }
    GR_SetMatrix(slot, m);
    // A new world matrix also marks the views dirty; setting the view or projection does not do so
    // here.
    if (slot == GRMatrix_World)
        GR_SetViewsDirty();
}

// ---- Building matrices -------------------------------------------------------------------------

LIBRARY_BUILTIN(F_MatrixBuildIdentity)
{
    float m[16];
    Matrix_SetIdentity(m);
    ReturnMatrix(result, m);
}

LIBRARY_BUILTIN(F_MatrixBuild)
{
    // Unlike the functions that use HaveArguments, this one wants exactly nine: three for
    // position, three for angles in degrees and three for scale.
    if (argc != 9) {
        Runtime_ReportError("Illegal argument count or type");
        return;
    }
    const float x = Arg_ToFloat(args, 0);
    const float y = Arg_ToFloat(args, 1);
    const float z = Arg_ToFloat(args, 2);
    // The angles are negated, which sets the turning direction. With 90 for the z angle, c is -90
    // degrees, Sz is -1 and Cz is 0, so the point (1, 0, 0) lands on (0, -1, 0).
    const float a = -Arg_ToFloat(args, 3) * kDegreesToRadians;
    const float b = -Arg_ToFloat(args, 4) * kDegreesToRadians;
    const float c = -Arg_ToFloat(args, 5) * kDegreesToRadians;
    const float sx = Arg_ToFloat(args, 6);
    const float sy = Arg_ToFloat(args, 7);
    const float sz = Arg_ToFloat(args, 8);
    // The products below turn a point about y first, then x, then z. Scale follows the rotation,
    // so it stretches along the fixed axes: with a z angle of 90 and scales 2, 1, 1, the point (0,
    // 1, 0) becomes (2, 0, 0), while (1, 0, 0) becomes (0, -1, 0) and keeps its length.
    const float Sx = std::sin(a), Cx = std::cos(a);
    const float Sy = std::sin(b), Cy = std::cos(b);
    const float Sz = std::sin(c), Cz = std::cos(c);
    // Rotation, then each scale multiplies its column, the translation last.
    const float m[16] = {
        (Cz * Cy - Sz * Sx * Sy) * sx,
        (Sz * Cy + Cz * Sx * Sy) * sy,
        -(Sy * Cx) * sz,
        0.0f,
        -(Sz * Cx) * sx,
        Cz * Cx * sy,
        Sx * sz,
        0.0f,
        (Sz * Sx * Cy + Cz * Sy) * sx,
        (Sz * Sy - Cz * Sx * Cy) * sy,
        Cy * Cx * sz,
        0.0f,
        x,
        y,
        z,
        1.0f,
    };
    ReturnMatrix(result, m);
}

LIBRARY_BUILTIN(F_MatrixBuildLookAt)
{
    if (!HaveArguments("matrix_build_lookat", argc, 9))
        return;
    const float from[3] = {Arg_ToFloat(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2)};
    const float to[3] = {Arg_ToFloat(args, 3), Arg_ToFloat(args, 4), Arg_ToFloat(args, 5)};
    const float up[3] = {Arg_ToFloat(args, 6), Arg_ToFloat(args, 7), Arg_ToFloat(args, 8)};
    float m[16];
    Matrix_BuildLookAt(m, from, to, up);
    ReturnMatrix(result, m);
}

LIBRARY_BUILTIN(F_MatrixBuildProjectionOrtho)
{
    if (!HaveArguments("matrix_build_projection_ortho", argc, 4))
        return;
    float m[16];
    Matrix_BuildOrtho(m, Arg_ToFloat(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3));
    ReturnMatrix(result, m);
}

LIBRARY_BUILTIN(F_MatrixBuildProjectionPerspective)
{
    if (!HaveArguments("matrix_build_projection_perspective", argc, 4))
        return;
    const float width = Arg_ToFloat(args, 0);
    const float height = Arg_ToFloat(args, 1);
    // A view volume without width or height has no projection, so zero is refused before the
    // matrix is built. Negative sizes pass this test.
    if (width == 0.0f || height == 0.0f) {
        Runtime_ReportError("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspective(m, width, height, Arg_ToFloat(args, 2), Arg_ToFloat(args, 3));
    ReturnMatrix(result, m);
}

LIBRARY_BUILTIN(F_MatrixBuildProjectionPerspectiveFov)
{
    if (!HaveArguments("matrix_build_projection_perspective_fov", argc, 4))
        return;
    const float fov = Arg_ToFloat(args, 0);
    const float aspect = Arg_ToFloat(args, 1);
    if (fov == 0.0f || aspect == 0.0f) {
        Runtime_ReportError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    float m[16];
    // Scripts give the field of view in degrees and it is converted here: 60 becomes about 1.047.
    // The aspect and the two plane distances are passed on unchanged.
    Matrix_BuildPerspectiveFov(m, fov * kDegreesToRadians, aspect, Arg_ToFloat(args, 2), Arg_ToFloat(args, 3));
    ReturnMatrix(result, m);
}

// ---- Arithmetic --------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_MatrixMultiply)
{
    if (argc != 2) {
        Runtime_ReportError("Illegal argument count expected 2 got %d", argc);
        return;
    }
    // Both are read completely before the product, so one array may be given twice.
    float a[16];
    float b[16];
    for (int32_t i = 0; i < 2; ++i) {
        // The first argument that fails ends the call, so one error is reported even when both are
        // bad, and result is not written.
        switch (ReadMatrix(&args[i], i == 0 ? a : b)) {
        case MatrixRead::Ok: break;
        case MatrixRead::NotArray: Runtime_ReportError("Illegal argument type expected array"); return;
        case MatrixRead::WrongLength: Runtime_ReportError("Illegal matrix expected array with 16 elements"); return;
        }
    }
    float m[16];
    Matrix_Multiply(m, a, b);
    ReturnMatrix(result, m);
}

LIBRARY_BUILTIN(F_MatrixTransformVertex)
{
    if (!HaveArguments("matrix_transform_vertex", argc, 4))
        return;
    float m[16];
    // This is the only reader that allows longer arrays: one of 20 elements works here with its
    // first 16, while matrix_multiply refuses it.
    switch (ReadMatrix(&args[0], m, true)) {
    case MatrixRead::Ok: break;
    case MatrixRead::NotArray: Runtime_ReportError("Illegal argument type"); return;
    case MatrixRead::WrongLength: Runtime_ReportError("Illegal matrix expected array with 16 elements"); return;
    }
    const float x = Arg_ToFloat(args, 1);
    const float y = Arg_ToFloat(args, 2);
    const float z = Arg_ToFloat(args, 3);
    // (x, y, z, 1) x m, without the division by w.
    const float out[3] = {
        x * m[0] + y * m[4] + z * m[8] + m[12],
        x * m[1] + y * m[5] + z * m[9] + m[13],
        x * m[2] + y * m[6] + z * m[10] + m[14],
    };
    // The result has three elements and w is dropped. With a matrix that only moves by (10, 20,
    // 30), the point (1, 2, 3) gives (11, 22, 33).
    ReturnNumbers(result, out, 3);
}

// ---- The script matrix stack -------------------------------------------------------------------

LIBRARY_BUILTIN(F_MatrixStackPush)
{
    // A full stack refuses the push and stays as it was, since top at 50 already names the last
    // matrix.
    if (g_MatrixStack.top >= kMatrixStackTopMax) {
        Runtime_ReportError("matrix_stack_push() - stack is full");
        return;
    }
    // The new level starts as a copy of its parent, so that a refused argument still leaves a
    // level that a matching pop removes and that holds no stale matrix.
    const int32_t parent = g_MatrixStack.top++;
    float* top = g_MatrixStack.matrices[g_MatrixStack.top];
    std::memcpy(top, g_MatrixStack.matrices[parent], sizeof g_MatrixStack.matrices[0]);
    // Without an argument the copy is the whole job: the script can change the new level and get
    // the old one back with a pop.
    if (argc < 1)
        return;
    // Read into a separate array because top is the output of the product. If the parent doubles
    // all sizes and the given matrix moves by 5, a point is moved first and doubled afterwards, so
    // the move counts as 10.
    float given[16];
    switch (ReadMatrix(&args[0], given)) {
    case MatrixRead::Ok:
        // The given transform is applied before its parent's.
        Matrix_Multiply(top, given, g_MatrixStack.matrices[parent]);
        break;
    case MatrixRead::NotArray: Runtime_ReportError("matrix_stack_push() - argument must be matrix"); break;
    case MatrixRead::WrongLength: Runtime_ReportError("matrix_stack_push() - matrix not valid"); break;
    }
}

LIBRARY_BUILTIN(F_MatrixStackPop)
{
    // Popping at the base does not go below 0. It resets level 0 to the identity, which also
    // discards a matrix that matrix_stack_set had put there.
    if (g_MatrixStack.top > 0)
        --g_MatrixStack.top;
    else
        MatrixStack_Clear();
}

LIBRARY_BUILTIN(F_MatrixStackSet)
{
    // The kind is tested here to give its own message; ReadMatrix then catches an array of the
    // wrong length.
    if (argc != 1 || args[0].Kind() != VALUE_ARRAY) {
        Runtime_ReportError("matrix_stack_set() - expects matrix");
        return;
    }
    // The top is replaced as it is, without being multiplied by its parent as a push would do.
    // After a failure it keeps its former matrix.
    if (ReadMatrix(&args[0], g_MatrixStack.matrices[g_MatrixStack.top]) != MatrixRead::Ok)
        Runtime_ReportError("matrix_stack_set() - Illegal matrix");
}

LIBRARY_BUILTIN(F_MatrixStackClear) { MatrixStack_Clear(); }

// The script receives a new array, so changing its elements does not alter the stack.
LIBRARY_BUILTIN(F_MatrixStackTop) { ReturnMatrix(result, g_MatrixStack.matrices[g_MatrixStack.top]); }

// Empty means that no level lies above the base, even when level 0 has been set to something other
// than the identity.
LIBRARY_BUILTIN(F_MatrixStackIsEmpty) { ReturnReal(result, g_MatrixStack.top == 0 ? 1.0 : 0.0); }

// ---- Registration ------------------------------------------------------------------------------

void Matrix_RegisterMatrixBuiltins()
{
    Function_Add("matrix_get", F_MatrixGet, 1, 1);
    Function_Add("matrix_set", F_MatrixSet, 2, 1);
    Function_Add("matrix_build_identity", F_MatrixBuildIdentity, 0, 1);
    Function_Add("matrix_build", F_MatrixBuild, 9, 1);
    Function_Add("matrix_build_lookat", F_MatrixBuildLookAt, 9, 1);
    Function_Add("matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, 4, 1);
    Function_Add("matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, 4, 1);
    Function_Add("matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, 4, 1);
    Function_Add("matrix_multiply", F_MatrixMultiply, 2, 1);
    Function_Add("matrix_transform_vertex", F_MatrixTransformVertex, 4, 1);
    // The count is -1 where the others give a number, because F_MatrixStackPush itself handles a
    // call with or without an argument.
    Function_Add("matrix_stack_push", F_MatrixStackPush, -1, 1);
    Function_Add("matrix_stack_pop", F_MatrixStackPop, 0, 1);
    Function_Add("matrix_stack_set", F_MatrixStackSet, 1, 1);
    Function_Add("matrix_stack_clear", F_MatrixStackClear, 0, 1);
    Function_Add("matrix_stack_top", F_MatrixStackTop, 0, 1);
    Function_Add("matrix_stack_is_empty", F_MatrixStackIsEmpty, 0, 1);
    MatrixStack_Clear();
}
