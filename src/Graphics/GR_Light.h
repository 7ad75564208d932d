#pragma once
// The light table the built-in shaders read: an ambient colour and eight lights, directional or
// point. The operations store into the state manager's inputs (GR_StateManager.h) and mark the
// light constants dirty so that the next draw uploads them. Colours are 0xBBGGRR; each byte
// becomes a float 0..1 and alpha is 1. Indices are 0..7; any other index (negative ones too)
// changes nothing. Defining a light does not enable it. Main thread only.

#include <cstdint>

void Light_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour);
void Light_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
void Light_Enable(int32_t index, bool enabled);
void Light_SetAmbient(uint32_t colour);
// The ambient colour as 0xBBGGRR.
uint32_t Light_GetAmbient();
// Light i (0..7): false for another index.
struct LightInfo
{
    int32_t kind;  // 0 directional, 1 point
    float x, y, z, range;
    uint32_t colour;  // 0xBBGGRR
    bool enabled;
};
bool Light_Get(int32_t index, LightInfo* out);
// Ambient (0, 0, 0, 1), every light directional along (0, 0, 0), black and off.
void Light_Reset();
