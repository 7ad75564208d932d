#include "Backend/GL/GL_Device.h"

#include "Backend/Backend_Error.h"

bool GLDevice_Create(CSDLWindow*, int, int, DeviceSet* set)
{
    *set = DeviceSet{};
    Backend_SetError("%s", "OpenGL device: not available in this build");
    return false;
}
