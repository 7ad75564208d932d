#pragma once
// The scripts' shader, texture-stage, vertex format, vertex buffer, GPU state and light built-ins.

#include <cstdint>

struct RValue;

// A script's texture argument resolved to a texture id (-1: no texture). Only texture ids in use
// and page-entry handles the engine handed out resolve.
int Shader_ResolveTextureArg(const RValue* args, int index);

void Shader_RegisterBuiltins();
void GPU_RegisterBuiltins();
