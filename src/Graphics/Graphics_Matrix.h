#pragma once
// The scripts' matrix built-ins: reading and writing the renderer's view, projection and world
// matrices, building transforms and projections, multiplying, transforming a point, and a
// small stack of matrices for hierarchical transforms.
//
// Scripts see a matrix as an array of 16 numbers, row-major, points as row vectors on the
// left ((x, y, z, 1) x M): the translation is in elements 12, 13 and 14, and a x b applies a
// first. Arrays from scripts are read element by element as numbers and narrowed to floats.

#include <cstdint>

#include "Code/Object.h"

// The script matrix stack: kMatrixStackSize matrices and the index of the top one.
constexpr int32_t kMatrixStackSize = 51;

struct MatrixStack
{
    float matrices[kMatrixStackSize][16];
    int32_t top;
};
extern MatrixStack g_MatrixStack;

// Index 0, matrix 0 the identity.
void MatrixStack_Clear();

// Adds the matrix built-ins to the function table and clears the script stack.
void Matrix_RegisterMatrixBuiltins();

void F_MatrixGet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixSet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixBuildIdentity(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixBuild(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixBuildLookAt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixBuildProjectionOrtho(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixBuildProjectionPerspective(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixBuildProjectionPerspectiveFov(RValue* result, CInstance* self, CInstance* other, int32_t argc,
                                           RValue* args);
void F_MatrixMultiply(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixTransformVertex(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixStackPush(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixStackPop(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixStackSet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixStackClear(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixStackTop(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MatrixStackIsEmpty(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
