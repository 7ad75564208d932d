/*
 * Forwards renderer calls through one shared table of function pointers. Each wrapper tests its
 * own entry at every call, so entries may be filled at different times, and a null one yields no
 * vertices, depth 0, corner ids off or alpha 1.
 */
#include "Graphics/Graphics_Hooks.h"

#include "Base/Console.h"

GRRendererHooks g_GRHooks = {};

GRVertex24* GRHook_AllocVerts(int primitive, GRTexture* texture, int count)
{
    return g_GRHooks.allocVerts != nullptr ? g_GRHooks.allocVerts(primitive, texture, count) : nullptr;
}

void GRHook_FlushBatch()
{
    if (g_GRHooks.flushBatch != nullptr)
        g_GRHooks.flushBatch();
}

float GRHook_GetDrawDepth()
{
    return g_GRHooks.getDrawDepth != nullptr ? g_GRHooks.getDrawDepth() : 0.0f;
}

bool GRHook_GetCornerIdMode()
{
    return g_GRHooks.getCornerIdMode != nullptr && g_GRHooks.getCornerIdMode();
}

float GRHook_GetDrawAlpha()
{
    return g_GRHooks.getDrawAlpha != nullptr ? g_GRHooks.getDrawAlpha() : 1.0f;
}

void GRHook_ReportError(const char* message)
{
    if (g_GRHooks.reportError != nullptr)
        g_GRHooks.reportError(message);
    else
        g_DebugConsole->Output("%s", message);
}
