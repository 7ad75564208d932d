#pragma once
// The OpenGL back-end of the device layer (Backend/Device/Device.h).

#include "Backend/Device/Device.h"

// Device, context and swap chain over the window's OpenGL context (made current here).
// `clipControl` false runs as on a context without glClipControl (GL's default clip conventions
// and the vertex-shader epilogue), for testing that path where the driver has clip control.
bool GLDevice_Create(CSDLWindow* window, int width, int height, DeviceSet* set, bool clipControl = true);
