#pragma once
// 4x4 matrix builders in the row-vector, left-handed convention: 16 floats, row-major
// (m[0..3] is the first row); a point is a row vector multiplied on the left (p' = p x M), so a
// translation sits in m[12], m[13], m[14]. Projections map depth to 0..1.
// Every function writes the whole output matrix.

void Matrix_SetIdentity(float out[16]);
// out = a x b. Any of out, a and b may be the same matrix.
void Matrix_Multiply(float out[16], const float a[16], const float b[16]);
// The same product; kept for callers that multiply in place (out == a).
void Matrix_MultiplyAliasSafe(float out[16], const float a[16], const float b[16]);
// View matrix looking from eye at target; a zero-length direction normalises to zero.
void Matrix_BuildLookAt(float out[16], const float eye[3], const float target[3], const float up[3]);
// The projections give the identity when width (or the field of view) is 0, height (or the
// aspect) is 0, or near equals far.
void Matrix_BuildOrtho(float out[16], float width, float height, float zNear, float zFar);
void Matrix_BuildPerspectiveFov(float out[16], float fovY, float aspect, float zNear, float zFar);
void Matrix_BuildPerspective(float out[16], float width, float height, float zNear, float zFar);
// Rotation about Z by degrees (converted with degrees x 0.017453292 in single precision).
void Matrix_BuildRotationZ(float out[16], float degrees);
// Inverts m in place; false (m unchanged) when its determinant is 0.
bool Matrix_Invert(float m[16]);
