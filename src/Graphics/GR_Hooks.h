#pragma once
// Where the renderer calls out to subsystems that live outside it: the drawing state of the
// draw_* built-ins (draw alpha, corner ids), version-2 cameras, room drawing's GUI pass, script
// vertex formats and user shaders, the frame loop's wait, the run-time error routine and the
// game's message box. The owners fill their entries at start-up; an entry left null falls back
// to a harmless default (no camera, no GUI pass, no user shader, the debug console for errors),
// so the renderer also runs on its own, as the tests do. Main thread only.

#include <cstdint>

struct GRUserFormatInfo;
struct GRUserShaderBinding;

// A view rectangle and its angle (cameras, the surface stack).
struct GRViewRect
{
    float x, y, width, height, angle;
};

struct GRHooks
{
    // ---- drawing state ----
    // The draw alpha (0..1) of untinted drawing; null: 1.
    float (*getDrawAlpha)();
    // The corner-id mode of the quad colours; null: off.
    bool (*getCornerIdMode)();

    // ---- version-2 cameras ----
    bool (*hasActiveCamera)();
    bool (*isActiveCameraOrthographic)();
    void (*getCameraView)(GRViewRect* view, float viewMatrix[16], float projMatrix[16]);
    void (*setCameraView)(const GRViewRect& view, const float viewMatrix[16], const float projMatrix[16]);
    // The default view of a rectangle (a version-2 runtime); null: GR_SetView of the rectangle.
    void (*setupDefaultView)(const GRViewRect& view);

    // ---- room drawing's GUI pass ----
    bool (*inGUIPass)();
    void (*beginGUI)();

    // ---- script vertex formats and user shaders ----
    // Looks up a script-made vertex format by its format value; false when the id is unknown.
    bool (*findUserFormat)(uint32_t format, GRUserFormatInfo* info);
    // True when a user shader is current; fills its shaders and its layout for `format` and
    // uploads its dirty constant buffers.
    bool (*userShader)(uint32_t format, GRUserShaderBinding* binding);
    // Hands the five matrices to the current user shader, if any.
    void (*uploadUserMatrices)(const float matrices[5][16]);
    // The base-texture stage of the current user shader; null: stage 0.
    int (*baseTextureStage)();
    void (*recreateShaders)(); // the data file's shaders on a new device
    void (*releaseShaders)();
    // Frees every script vertex buffer (graphics shutdown).
    void (*freeVertexBuffers)();

    // ---- the run time ----
    // The debug overlay's end of a frame (its markers closed, what it shows drawn); null: the
    // markers closed and the frame counted only (DebugOverlay_CloseFrame).
    void (*overlayFrameEnd)();
    // Raises a script error with the whole message; returns only while error capture is on.
    // Null: the debug console.
    void (*reportError)(const char* message);
    // The game's message box; null: the debug console only.
    void (*showMessage)(const char* text);
    // The frame loop's wait: spends part of the budget freeing objects, sleeps the rest.
    void (*frameWait)(int64_t microseconds);
};

extern GRHooks g_GRHooks;

// Grows whenever renderer code outside the batch binds shaders, an input layout or constant
// buffers of its own on the device (the partial clear): the batch binds its own again when the
// value differs from the one it last saw.
extern uint32_t g_GRShaderBindingSerial;

// Callers use these rather than the table where a null entry has a default.
void GRHook_ReportError(const char* message);
float GRHook_GetDrawAlpha();
bool GRHook_GetCornerIdMode();
