#pragma once
// The OpenGL back-end of the device layer (Backend/Device/Device.h).

#include "Backend/Device/Device.h"

// Device, context and swap chain over the window's OpenGL context (made current here).
bool GLDevice_Create(CSDLWindow* window, int width, int height, DeviceSet* set);
