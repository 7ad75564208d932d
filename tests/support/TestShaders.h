#pragma once
// Shaders for tests that draw through a written game's SHDR chunk: the vertex stage every test
// shader shares (the world-view-projection matrix from the VSConstants buffer, plus an offset
// uniform "u_Offset" added to the position) and an entry around a pixel stage.

#include <string>

#include "support/DataFileWriter.h"

extern const char kTestVertexGLSL[];

// The vertex stage's blob: VSConstants {kz_Matrices[5], u_Offset}, position, colour and uv in.
TestShaderBlob TestVertexBlob();
// A pixel stage's GLSL: `constants` (declarations) as the PSConstants block "ps" (none when
// empty), the base texture sampler, the colour and uv in, "o_Colour" out, and `body` as main's.
std::string TestPixelGLSL(const std::string& constants, const std::string& body);
// A SHDR entry named `name` with the shared vertex stage and `pixel`.
TestShader TestShaderWithPixel(const std::string& name, const TestShaderBlob& pixel);
