#pragma once
// The scripts' shader, texture-stage, vertex format, vertex buffer, GPU state and light built-ins.

void Shader_RegisterBuiltins();
void GPU_RegisterBuiltins();
