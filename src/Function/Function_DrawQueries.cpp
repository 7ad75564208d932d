// The drawing built-ins that read back or switch drawing: draw_getpixel, draw_getpixel_ext,
// draw_path, draw_enable_drawevent and the vector sprites' anti-aliasing switch and level.

#include "Code/Code_Library.h"
#include "Function/Function_Graphics.h"

#include <cmath>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Path/Path_Class.h"
#include "Platform/MemoryManager.h"
#include "Path/Path_Main.h"
#include "Room/Room_State.h"
#include "Sprite/Sprite_Vector.h"

namespace {

// The target pixel a room point lands on through the current view (the world, view and
// projection matrices and the viewport), nearest integer. False when the point has no place
// on the screen (behind the camera, not a finite number).
bool RoomPointToWindow(float x, float y, int* outX, int* outY)
{
    // The matrix turns a room point into clip space. The call can fail, and the point then counts
    // as having no place on the screen.
    float m[16];
    if (!GR_GetMatrix(GRMatrix_WorldViewProjection, m))
        return false;
    // The point is taken at z = 0, so m[8] to m[11] drop out. x weighs the first four entries, y
    // the next four, and the last four are the translation. Clip z is not needed for a pixel
    // position.
    const double cx = double(x) * m[0] + double(y) * m[4] + m[12];
    const double cy = double(x) * m[1] + double(y) * m[5] + m[13];
    const double w = double(x) * m[3] + double(y) * m[7] + m[15];
    // Written as a negated test so that a NaN w is refused along with zero and negative ones,
    // before the divisions below.
    if (!(w > 0.0))
        return false;
    int32_t vx = 0, vy = 0, vw = 0, vh = 0;
    GR_GetViewport(&vx, &vy, &vw, &vh);
    // Maps the range -1 to 1 onto the viewport: with vx 0 and vw 640, cx / w of 0 gives 320. The y
    // axis is turned over, so cy / w of 1 lands on vy, the top edge.
    const double px = vx + (cx / w + 1.0) * 0.5 * vw;
    const double py = vy + (1.0 - cy / w) * 0.5 * vh;
    // The 1e9 bound keeps the later conversions to int within range; a double too large for an int
    // has no defined result there.
    if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9 || std::fabs(py) > 1e9)
        return false;
    *outX = int(std::nearbyint(px));
    *outY = int(std::nearbyint(py));
    return true;
}

// Gives 0 for a point without a place on the screen and for a target read that yields nothing, so
// callers cannot tell these from a pixel that holds 0.
uint32_t PixelAt(const RValue* args)
{
    int px = 0, py = 0;
    if (!RoomPointToWindow(Arg_ToFloat(args, 0), Arg_ToFloat(args, 1), &px, &py))
        return 0;
    // The target being drawn on (a surface, the application surface among them), else the screen.
    if (GRTexture* target = GR_GetRenderTarget(0)) {
        // Drawing still held in the batch has to reach the target before the read, or the pixel
        // would lack it.
        GR_FlushBatch();
        uint32_t* pixel = GR_Texture_ReadPixels(target, px, py, 1, 1);
        const uint32_t value = pixel != nullptr ? pixel[0] : 0;
        MM_FREE(pixel);
        return value;
    }
    return GR_GetPixel(px, py);
}

// Returns all 32 bits. The unsigned value goes through double exactly, so a set top bit does not
// make it negative.
LIBRARY_BUILTIN(F_DrawGetPixelExt)
{
    *result = RValue_MakeReal(0.0);
    if (argc < 2)
        return Builtin_ReportArgumentCount();
    *result = RValue_MakeReal(double(PixelAt(args)));
}

// The same read as F_DrawGetPixelExt with the top byte masked off: 0xFF112233 becomes 0x112233.
LIBRARY_BUILTIN(F_DrawGetPixel)
{
    *result = RValue_MakeReal(0.0);
    if (argc < 2)
        return Builtin_ReportArgumentCount();
    *result = RValue_MakeReal(double(PixelAt(args) & 0xFFFFFFu));
}

LIBRARY_BUILTIN(F_DrawPath)
{
    *result = RValue_MakeReal(0.0);
    if (argc < 4)
        return Builtin_ReportArgumentCount();
    const CPath* path = Path_FindByIndex(Arg_ToInt32(args, 0));
    if (path == nullptr) {
        Runtime_ReportErrorText("Trying to drawn non-existing path.");
        return;
    }
    path->Draw(Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToBool(args, 3), GR_GetDrawDepth(),
               Draw_GetColourWithAlpha());
}

LIBRARY_BUILTIN(F_DrawEnableDrawEvent)
{
    *result = RValue_MakeReal(0.0);
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    g_DrawEnabled = Arg_ToBool(args, 0);
}

LIBRARY_BUILTIN(F_DrawEnableSwfAA)
{
    *result = RValue_MakeReal(0.0);
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    g_VectorAntiAlias = Arg_ToBool(args, 0);
}

LIBRARY_BUILTIN(F_DrawSetSwfAALevel)
{
    *result = RValue_MakeReal(0.0);
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    const float level = Arg_ToFloat(args, 0);
    // Holds the level within 0 to 1: 1.5 gives 1 and -2 gives 0. NaN fails both comparisons and
    // ends as 0.
    g_VectorAntiAliasLevel = level > 1.0f ? 1.0f : level > 0.0f ? level : 0.0f;
}

LIBRARY_BUILTIN(F_DrawGetSwfAALevel) { *result = RValue_MakeReal(double(g_VectorAntiAliasLevel)); }

} // namespace

void Graphics_RegisterDrawQueryBuiltins()
{
    Function_Add("draw_getpixel", F_DrawGetPixel, 2, 1);
    Function_Add("draw_getpixel_ext", F_DrawGetPixelExt, 2, 1);
    Function_Add("draw_path", F_DrawPath, 4, 1);
    Function_Add("draw_enable_drawevent", F_DrawEnableDrawEvent, 1, 1);
    Function_Add("draw_enable_swf_aa", F_DrawEnableSwfAA, 1, 1);
    Function_Add("draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1, 1);
    Function_Add("draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0, 1);
}
