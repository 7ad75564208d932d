/*
 * Keeps the ambient colour and the light table in the state manager's inputs, with no copy of its
 * own. Setters turn packed colours into floats, write them there and raise the lights dirty bit;
 * getters pack the floats again. An index outside the table changes nothing.
 */
#include "Graphics/GR_Light.h"

#include <cmath>

#include "Graphics/GR_StateManager.h"

namespace {

constexpr uint32_t kLightCount = 8;

void ColourToFloats(uint32_t colour, float out[4])
{
    // Red sits in the low byte. The top byte is ignored and alpha is always 1, so 0xFF0080FF gives
    // 1.0, 0.502, 0.0, 1.0.
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

uint32_t FloatsToColour(const float in[4])
{
    uint32_t colour = 0;
    for (int i = 0; i < 3; ++i) {
        // Rounding, not truncating, brings every byte back unchanged: 128 / 255 * 255 gives 128
        // again. The result's top byte stays 0.
        const float c = std::lround(in[i] * 255.0f);
        colour |= uint32_t(c < 0.0f ? 0.0f : c > 255.0f ? 255.0f : c) << (8 * i);
    }
    return colour;
}

SMLight* Slot(int32_t index)
{
    // The unsigned cast turns a negative index into a huge one, so one comparison rejects both
    // ends.
    return uint32_t(index) < kLightCount ? &g_StateManager.inputs.lights[index] : nullptr;
}

void Define(SMLight* light, int32_t kind, float x, float y, float z, float range, uint32_t colour)
{
    light->kind = kind;
    light->x = x;
    light->y = y;
    light->z = z;
    light->range = range;
    // The enabled flag is left alone, so redefining a lit light keeps it lit.
    ColourToFloats(colour, light->colour);
    g_StateManager.dirty |= kSMDirty_Lights;
}

// The table starts with an opaque black ambient colour.
const bool s_initialised = (Light_Reset(), true);

} // namespace

void Light_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour)
{
    if (SMLight* light = Slot(index))
        Define(light, 0, dx, dy, dz, light->range, colour);
}

void Light_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour)
{
    if (SMLight* light = Slot(index))
        Define(light, 1, x, y, z, range, colour);
}

void Light_Enable(int32_t index, bool enabled)
{
    if (SMLight* light = Slot(index)) {
        light->enabled = enabled;
        g_StateManager.dirty |= kSMDirty_Lights;
    }
}

void Light_SetAmbient(uint32_t colour)
{
    ColourToFloats(colour, g_StateManager.inputs.ambient);
    g_StateManager.dirty |= kSMDirty_Lights;
}

uint32_t Light_GetAmbient() { return FloatsToColour(g_StateManager.inputs.ambient); }

bool Light_Get(int32_t index, LightInfo* out)
{
    const SMLight* light = Slot(index);
    if (light == nullptr)
        return false;
    *out = LightInfo{light->kind, light->x, light->y, light->z, light->range, FloatsToColour(light->colour),
                     light->enabled};
    return true;
}

void Light_Reset()
{
    StateManagerInputs& in = g_StateManager.inputs;
    in.ambient[0] = in.ambient[1] = in.ambient[2] = 0.0f;
    in.ambient[3] = 1.0f;
    for (SMLight& light : in.lights)
        light = SMLight{false, 0, 0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 1.0f}};
    g_StateManager.dirty |= kSMDirty_Lights;
}
