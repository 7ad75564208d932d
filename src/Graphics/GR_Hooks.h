#pragma once
// Where the device and state code calls into the renderer's other modules: the primitive batch,
// textures, surfaces, shaders and views. Each module installs its entry points when it starts;
// an entry left null does nothing (tests, or a module not started), so the calls below are safe
// at any time. Main thread only.

#include <cstdint>

struct GRHooks
{
    void (*flushBatch)();            // draws what the primitive batch holds (GR_FlushBatch)
    void (*endBatchFrame)();         // the batch's end-of-frame bookkeeping (GR_EndBatchFrame)
    void (*freeAllSurfaces)();       // Surface_FreeAll
    void (*createBuiltinShaders)();  // GR_CreateBuiltinShaders
    void (*recreateShaders)();       // GR_RecreateShaders: the data file's shaders on a new device
    void (*releaseShaders)();        // GR_ReleaseShaders
    void (*releaseTextures)();       // drops the GPU copies of all textures (images stay)
    void (*createDeviceTextures)();  // the white texture and other device textures
    void (*releaseDeviceTextures)(); // and their release
    void (*bindWhiteTexture)();      // Start_Frame: every stage to the white texture
    void (*setView)(int x, int y, int width, int height, float angle);  // GR_SetView
    // Copies the screen render target onto the back buffer when the sizes differ (a scaled
    // full-screen quad through the batch). Null: the device copies the overlapping part.
    void (*drawScreenToBackBuffer)();
    // The game's message box (Win32_ShowMessage); null: the debug console only.
    void (*showMessage)(const char* text);
    // The frame loop's wait: spends part of the budget freeing objects, sleeps the rest.
    void (*frameWait)(int64_t microseconds);
};

extern GRHooks g_GRHooks;

// Grows whenever renderer code outside the batch binds shaders, an input layout or constant
// buffers of its own on the device (the partial clear): the batch binds its own again when the
// value differs from the one it last saw.
extern uint32_t g_GRShaderBindingSerial;

inline void GRHook_FlushBatch()
{
    if (g_GRHooks.flushBatch != nullptr)
        g_GRHooks.flushBatch();
}
