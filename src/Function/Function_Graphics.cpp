/*
 * Script built-ins for drawing shapes, primitives and text, mixing and splitting colours,
 * measuring strings, and querying, adding, replacing and deleting fonts. A built-in reads its
 * arguments out of an RValue array by position, passes them to the Draw, Text, Colour or Font
 * functions and, where it has something to return, writes it to the result cell. Drawing state
 * such as the current colour, font and alignment lives behind those functions; the one thing kept
 * here between calls is the buffer that holds a drawn value's text. Scripts can reach a built-in
 * only after the registration functions at the end have tied its name to its function. Font
 * built-ins are split between two of those functions, and Function_Graphic_Register runs only one
 * of them.
 */
#include "Function/Function_Graphics.h"

#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Font/Font_Class.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"
#include "Base/UTF8_Text.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Sprite/Sprite_Main.h"
#include "Function/Function_Display.h"
#include "Function/Function_Window.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Text.h"
#include "Graphics_API/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "Function/Function_Sprite.h"
#include "Support/Support_Colour.h"
#include "Support/Support_Number.h"

namespace {

// F, C and B shorten the argument reads below: argument i as a float, as a colour and as a flag.
// They do not check i against the number of arguments, so an index must stay below the count given
// to LIBRARY_NEED_REAL.
inline float F(const RValue* args, int i) { return Arg_ToFloat(args, i); }
// Goes through a signed 32-bit integer and then reinterprets the bits, so a script's -1 arrives as
// 0xFFFFFFFF.
inline uint32_t C(const RValue* args, int i) { return uint32_t(Arg_ToInt32(args, i)); }
inline bool B(const RValue* args, int i) { return Arg_ToBool(args, i); }

// Turns count numbers into a script array in result. The lambda holds only the pointer, so numbers
// must have at least count entries and stay alive during the call.
void SetRealArray(RValue* result, const double* numbers, int32_t count)
{
    Array_SetRealResult(result, count, [numbers](int32_t i) { return numbers[i]; });
}

// The text form of a drawn value, in a buffer kept between calls.
char* s_textBuffer = nullptr;
// Size of s_textBuffer in bytes. The two change together: RValue_AppendAsText is given the
// addresses of both, so it can swap in a larger block and record its size.
size_t s_textCapacity = 0;

// Writes the argument as text into the shared buffer, whatever kind of value it is. The pointer is
// good only until the next ArgText call, which overwrites or may move the text, so use it at once,
// never free it, and do not call this twice for one draw.
const char* ArgText(const RValue* args, int index)
{
    if (s_textBuffer == nullptr) {
        // The first block is made on first use. If the allocation fails the pointer stays null, so
        // this call yields an empty text and the next one tries again.
        s_textBuffer = static_cast<char*>(MM_ALLOC(1024, false));
        if (s_textBuffer == nullptr)
            return "";
        s_textCapacity = 1024;
    }
    // The append continues from the cursor, so the text of the previous call is cut off here and
    // the cursor set back to the start.
    s_textBuffer[0] = '\0';
    char* cursor = s_textBuffer;
    RValue_AppendAsText(&cursor, &s_textBuffer, &s_textCapacity, &args[index]);
    // Read the static again rather than a pointer saved before the append, because the append may
    // have replaced the block.
    return s_textBuffer;
}

// ---- draw state, primitives and colours ----

LIBRARY_BUILTIN(F_DrawSetColour)
{
    // The check stands before any argument is read, here and in the other built-ins. Its count
    // matches the one given at registration, so adding an argument means changing both places as
    // well as the indices in between.
    LIBRARY_NEED_REAL(1, 0.0);
    Draw_SetColour(C(args, 0));
}
LIBRARY_BUILTIN(F_DrawGetColour)
{
    LIBRARY_NEED_REAL(0, 0.0);
    *result = RValue_MakeReal(double(Draw_GetColour()));
}
LIBRARY_BUILTIN(F_DrawSetAlpha)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Draw_SetAlpha(F(args, 0));
}
LIBRARY_BUILTIN(F_DrawGetAlpha)
{
    LIBRARY_NEED_REAL(0, 0.0);
    *result = RValue_MakeReal(double(Draw_GetAlpha()));
}
LIBRARY_BUILTIN(F_DrawSetCirclePrecision)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Draw_SetCirclePrecision(Arg_ToInt32(args, 0));
}
LIBRARY_BUILTIN(F_DrawGetCirclePrecision)
{
    LIBRARY_NEED_REAL(0, 0.0);
    *result = RValue_MakeReal(double(Draw_GetCirclePrecision()));
}
LIBRARY_BUILTIN(F_DrawClear)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Draw_Clear(C(args, 0));
}
LIBRARY_BUILTIN(F_DrawClearAlpha)
{
    LIBRARY_NEED_REAL(2, 0.0);
    Draw_ClearAlpha(C(args, 0), F(args, 1));
}
LIBRARY_BUILTIN(F_DrawPoint)
{
    LIBRARY_NEED_REAL(2, 0.0);
    Draw_Point(F(args, 0), F(args, 1));
}
LIBRARY_BUILTIN(F_DrawPointColour)
{
    LIBRARY_NEED_REAL(3, 0.0);
    Draw_PointColour(F(args, 0), F(args, 1), C(args, 2));
}
LIBRARY_BUILTIN(F_DrawLine)
{
    LIBRARY_NEED_REAL(4, 0.0);
    Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
LIBRARY_BUILTIN(F_DrawLineColour)
{
    LIBRARY_NEED_REAL(6, 0.0);
    Draw_LineColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5));
}
LIBRARY_BUILTIN(F_DrawLineWidth)
{
    LIBRARY_NEED_REAL(5, 0.0);
    Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
LIBRARY_BUILTIN(F_DrawLineWidthColour)
{
    LIBRARY_NEED_REAL(7, 0.0);
    Draw_LineWidthColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), C(args, 6));
}
LIBRARY_BUILTIN(F_DrawArrow)
{
    LIBRARY_NEED_REAL(5, 0.0);
    Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
LIBRARY_BUILTIN(F_DrawButton)
{
    LIBRARY_NEED_REAL(5, 0.0);
    Draw_Button(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
// The plain form has no colour arguments: the current draw colour is read once and used for all
// four corners. F_DrawRectangleColour calls the same function with four colours from the script.
LIBRARY_BUILTIN(F_DrawRectangle)
{
    LIBRARY_NEED_REAL(5, 0.0);
    const uint32_t c = Draw_GetColour();
    Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), c, c, c, c, B(args, 4));
}
LIBRARY_BUILTIN(F_DrawRectangleColour)
{
    LIBRARY_NEED_REAL(9, 0.0);
    Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), C(args, 6), C(args, 7),
                   B(args, 8));
}
LIBRARY_BUILTIN(F_DrawRoundRect)
{
    LIBRARY_NEED_REAL(5, 0.0);
    // The two tens fill the corner size that the _ext form takes from arguments 4 and 5;
    // F_DrawRoundRectColour uses the same fixed size.
    Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, B(args, 4));
}
LIBRARY_BUILTIN(F_DrawRoundRectColour)
{
    LIBRARY_NEED_REAL(7, 0.0);
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, C(args, 4), C(args, 5), B(args, 6));
}
LIBRARY_BUILTIN(F_DrawRoundRectExt)
{
    LIBRARY_NEED_REAL(7, 0.0);
    // This flag is tested as a number above zero instead of through B, so 0.2 counts as true and
    // -1 as false. F_DrawTriangle does the same, while their colour forms use B.
    Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Arg_ToReal(args, 6) > 0.0);
}
LIBRARY_BUILTIN(F_DrawRoundRectColourExt)
{
    LIBRARY_NEED_REAL(9, 0.0);
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), C(args, 7),
                         B(args, 8));
}
LIBRARY_BUILTIN(F_DrawTriangle)
{
    LIBRARY_NEED_REAL(7, 0.0);
    Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Arg_ToReal(args, 6) > 0.0);
}
LIBRARY_BUILTIN(F_DrawTriangleColour)
{
    LIBRARY_NEED_REAL(10, 0.0);
    Draw_TriangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), C(args, 7),
                        C(args, 8), B(args, 9));
}
LIBRARY_BUILTIN(F_DrawCircle)
{
    LIBRARY_NEED_REAL(4, 0.0);
    Draw_Circle(F(args, 0), F(args, 1), F(args, 2), B(args, 3));
}
LIBRARY_BUILTIN(F_DrawCircleColour)
{
    LIBRARY_NEED_REAL(6, 0.0);
    Draw_CircleColour(F(args, 0), F(args, 1), F(args, 2), C(args, 3), C(args, 4), B(args, 5));
}
LIBRARY_BUILTIN(F_DrawEllipse)
{
    LIBRARY_NEED_REAL(5, 0.0);
    Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
LIBRARY_BUILTIN(F_DrawEllipseColour)
{
    LIBRARY_NEED_REAL(7, 0.0);
    Draw_EllipseColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), B(args, 6));
}
LIBRARY_BUILTIN(F_DrawHealthbar)
{
    LIBRARY_NEED_REAL(11, 0.0);
    // The script gives only the colours for the two ends of the bar. The middle colour that
    // Draw_Healthbar also wants is worked out here as an even mix of them.
    const uint32_t minimum = C(args, 6), maximum = C(args, 7);
    Draw_Healthbar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), minimum,
                   Colour_Merge(minimum, maximum, 0.5f), maximum, Arg_ToInt32(args, 8), B(args, 9), B(args, 10));
}
// Opens a primitive that the vertex built-ins add to and draw_primitive_end finishes. Nothing
// about it is stored here, so the calls depend on the script making them in that order.
LIBRARY_BUILTIN(F_DrawPrimitiveBegin)
{
    LIBRARY_NEED_REAL(1, 0.0);
    // -1 takes the place of the texture that the textured form passes, and so means an untextured
    // primitive.
    Draw_PrimitiveBegin(Arg_ToInt32(args, 0), -1);
}
LIBRARY_BUILTIN(F_DrawPrimitiveBeginTexture)
{
    LIBRARY_NEED_REAL(2, 0.0);
    // A texture may come as a pointer value, which is what font_get_texture returns for a font
    // with a page entry, or as a plain number. The pointer's bits are kept whole in 64 bits; a
    // number loses its fraction, so 3.7 becomes 3.
    const int64_t texture = args[1].Kind() == VALUE_PTR ? int64_t(RValue_ToPtr(&args[1]))
                                                        : Double_ToInt64Trunc(Arg_ToReal(args, 1));
    Draw_PrimitiveBegin(Arg_ToInt32(args, 0), texture);
}
LIBRARY_BUILTIN(F_DrawPrimitiveEnd)
{
    LIBRARY_NEED_REAL(0, 0.0);
    Draw_PrimitiveEnd();
}
LIBRARY_BUILTIN(F_DrawVertex)
{
    LIBRARY_NEED_REAL(2, 0.0);
    Draw_Vertex(F(args, 0), F(args, 1));
}
LIBRARY_BUILTIN(F_DrawVertexColour)
{
    LIBRARY_NEED_REAL(4, 0.0);
    Draw_VertexColour(F(args, 0), F(args, 1), C(args, 2), F(args, 3));
}
LIBRARY_BUILTIN(F_DrawVertexTexture)
{
    LIBRARY_NEED_REAL(4, 0.0);
    Draw_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
LIBRARY_BUILTIN(F_DrawVertexTextureColour)
{
    LIBRARY_NEED_REAL(6, 0.0);
    Draw_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), F(args, 5));
}
LIBRARY_BUILTIN(F_ShaderEnableCornerId)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Draw_SetCornerIdMode(B(args, 0));
}
LIBRARY_BUILTIN(F_MakeColourRGB)
{
    LIBRARY_NEED_REAL(3, 0.0);
    // Red is the lowest byte, green the next, blue the third: 255, 128, 0 gives 255 + 32768 + 0 =
    // 33023. Nothing is clamped, so a red of 256 comes out as a green of 1. The sum is done in
    // doubles, so large components cannot overflow an integer.
    const int32_t r = Arg_ToInt32(args, 0), g = Arg_ToInt32(args, 1), b = Arg_ToInt32(args, 2);
    *result = RValue_MakeReal(double(r) + double(g) * 256.0 + double(b) * 65536.0);
}
LIBRARY_BUILTIN(F_MakeColourHSV)
{
    LIBRARY_NEED_REAL(3, 0.0);
    // The three components go in as floats in the order hue, saturation, value, and the packed
    // colour comes out as a number that the other colour built-ins accept.
    ColourHSV hsv;
    ColourHSV_Set(&hsv, F(args, 0), F(args, 1), F(args, 2));
    *result = RValue_MakeReal(double(ColourHSV_ToColour(&hsv)));
}
// The third argument is the mixing amount and is passed on as given, with no clamping here; the
// health bar uses the same function with 0.5 for its middle colour.
LIBRARY_BUILTIN(F_MergeColour)
{
    LIBRARY_NEED_REAL(3, 0.0);
    *result = RValue_MakeReal(double(Colour_Merge(C(args, 0), C(args, 1), F(args, 2))));
}
// The red, green and blue getters undo the packing of F_MakeColourRGB by shifting 0, 8 or 16 bits
// and keeping one byte. 33023 is 0x80FF, so red is 255, green 128 and blue 0; bits above the third
// byte are ignored.
LIBRARY_BUILTIN(F_ColourGetRed)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeReal(double(C(args, 0) & 0xFF));
}
LIBRARY_BUILTIN(F_ColourGetGreen)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeReal(double((C(args, 0) >> 8) & 0xFF));
}
LIBRARY_BUILTIN(F_ColourGetBlue)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeReal(double((C(args, 0) >> 16) & 0xFF));
}
LIBRARY_BUILTIN(F_ColourGetHue)
{
    LIBRARY_NEED_REAL(1, 0.0);
    ColourHSV hsv;
    // The whole colour is converted although one component is wanted; the saturation and value
    // getters repeat this and pick another field.
    Colour_ToHSV(&hsv, C(args, 0));
    *result = RValue_MakeReal(double(hsv.hue));
}
LIBRARY_BUILTIN(F_ColourGetSaturation)
{
    LIBRARY_NEED_REAL(1, 0.0);
    ColourHSV hsv;
    Colour_ToHSV(&hsv, C(args, 0));
    *result = RValue_MakeReal(double(hsv.saturation));
}
LIBRARY_BUILTIN(F_ColourGetValue)
{
    LIBRARY_NEED_REAL(1, 0.0);
    ColourHSV hsv;
    Colour_ToHSV(&hsv, C(args, 0));
    *result = RValue_MakeReal(double(hsv.value));
}

// ---- text ----

LIBRARY_BUILTIN(F_DrawText)
{
    LIBRARY_NEED_REAL(3, 0.0);
    // The two -1 values stand where draw_text_ext passes arguments 3 and 4, the line separation
    // and the wrap width, and mean that the script gave neither. The other forms without _ext do
    // the same.
    Text_Draw(F(args, 0), F(args, 1), ArgText(args, 2), -1, -1);
}
LIBRARY_BUILTIN(F_DrawTextExt)
{
    LIBRARY_NEED_REAL(5, 0.0);
    Text_Draw(F(args, 0), F(args, 1), ArgText(args, 2), Arg_ToInt32(args, 3), Arg_ToInt32(args, 4));
}
LIBRARY_BUILTIN(F_DrawTextColour)
{
    LIBRARY_NEED_REAL(8, 0.0);
    // Four corner colours follow the text, and the last argument is the alpha, used instead of the
    // one set by draw_set_alpha.
    Text_DrawColours(F(args, 0), F(args, 1), ArgText(args, 2), -1, -1, C(args, 3), C(args, 4), C(args, 5), C(args, 6),
                     F(args, 7));
}
LIBRARY_BUILTIN(F_DrawTextExtColour)
{
    LIBRARY_NEED_REAL(10, 0.0);
    Text_DrawColours(F(args, 0), F(args, 1), ArgText(args, 2), Arg_ToInt32(args, 3), Arg_ToInt32(args, 4), C(args, 5),
                     C(args, 6), C(args, 7), C(args, 8), F(args, 9));
}
LIBRARY_BUILTIN(F_DrawTextTransformed)
{
    LIBRARY_NEED_REAL(6, 0.0);
    // Arguments 3 to 5 are the horizontal scale, the vertical scale and the angle. In the _ext
    // form they move up by two, behind the separation and width.
    Text_DrawTransformed(F(args, 0), F(args, 1), ArgText(args, 2), -1, -1, F(args, 3), F(args, 4), F(args, 5));
}
LIBRARY_BUILTIN(F_DrawTextExtTransformed)
{
    LIBRARY_NEED_REAL(8, 0.0);
    Text_DrawTransformed(F(args, 0), F(args, 1), ArgText(args, 2), Arg_ToInt32(args, 3), Arg_ToInt32(args, 4),
                         F(args, 5), F(args, 6), F(args, 7));
}
LIBRARY_BUILTIN(F_DrawTextTransformedColour)
{
    LIBRARY_NEED_REAL(11, 0.0);
    Text_DrawTransformedColours(F(args, 0), F(args, 1), ArgText(args, 2), -1, -1, F(args, 3), F(args, 4), F(args, 5),
                                C(args, 6), C(args, 7), C(args, 8), C(args, 9), F(args, 10));
}
LIBRARY_BUILTIN(F_DrawTextExtTransformedColour)
{
    LIBRARY_NEED_REAL(13, 0.0);
    Text_DrawTransformedColours(F(args, 0), F(args, 1), ArgText(args, 2), Arg_ToInt32(args, 3), Arg_ToInt32(args, 4),
                                F(args, 5), F(args, 6), F(args, 7), C(args, 8), C(args, 9), C(args, 10), C(args, 11),
                                F(args, 12));
}
LIBRARY_BUILTIN(F_DrawSetFont)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Text_SetFont(Arg_ToInt32(args, 0));
}
LIBRARY_BUILTIN(F_DrawSetHAlign)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Text_SetHAlign(Arg_ToInt32(args, 0));
}
LIBRARY_BUILTIN(F_DrawSetVAlign)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Text_SetVAlign(Arg_ToInt32(args, 0));
}
LIBRARY_BUILTIN(F_DrawGetFont)
{
    LIBRARY_NEED_REAL(0, 0.0);
    *result = RValue_MakeReal(double(Text_GetFont()));
}
LIBRARY_BUILTIN(F_DrawGetHAlign)
{
    LIBRARY_NEED_REAL(0, 0.0);
    *result = RValue_MakeReal(double(Text_GetHAlign()));
}
LIBRARY_BUILTIN(F_DrawGetVAlign)
{
    LIBRARY_NEED_REAL(0, 0.0);
    *result = RValue_MakeReal(double(Text_GetVAlign()));
}

// The measuring built-ins read their text with Arg_ToString, not ArgText, so they leave the shared
// draw buffer alone. As with drawing, -1, -1 stands for no separation and no wrap width, and the
// _ext forms take both from the script.
LIBRARY_BUILTIN(F_StringWidth)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeReal(double(Text_GetWidth(Arg_ToString(args, 0), -1, -1)));
}
LIBRARY_BUILTIN(F_StringHeight)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeReal(double(Text_GetHeight(Arg_ToString(args, 0), -1, -1)));
}
LIBRARY_BUILTIN(F_StringWidthExt)
{
    LIBRARY_NEED_REAL(3, 0.0);
    *result = RValue_MakeReal(double(Text_GetWidth(Arg_ToString(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2))));
}
LIBRARY_BUILTIN(F_StringHeightExt)
{
    LIBRARY_NEED_REAL(3, 0.0);
    *result = RValue_MakeReal(
        double(Text_GetHeight(Arg_ToString(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2))));
}

// ---- font textures ----

CFontKZ* FontForTexture(const RValue* args)
{
    // Reports a missing font and still returns null, since control can come back after the report.
    // Callers therefore have to test the pointer before using it.
    CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    if (font == nullptr)
        Runtime_ReportError("trying to get texture from non-existing font");
    return font;
}

LIBRARY_BUILTIN(F_FontGetTexture)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = FontForTexture(args);
    if (font == nullptr)
        return;
    // A font with a page entry returns its texture handle as a pointer value, any other font a
    // plain number. F_DrawPrimitiveBeginTexture tells the two apart by the kind of value, so
    // changing the kind here affects it too.
    if (font->GetPageEntry() != nullptr)
        *result = RValue_MakePtr(reinterpret_cast<void*>(intptr_t(font->GetTexture())));
    else
        *result = RValue_MakeReal(double(font->GetTexture()));
}

LIBRARY_BUILTIN(F_FontGetUVs)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = FontForTexture(args);
    if (font == nullptr)
        return;
    // Only entries the page table knows; a font reads the first four (the texture coordinates).
    double uvs[8];
    const TPageEntry* entry = font->GetPageEntry();
    // The entry is turned into a handle and looked up again, which is how an entry the table does
    // not know is weeded out. A font without an entry passes null. The buffer holds eight numbers,
    // but only the first four reach the script.
    TPageEntry_GetUVs(entry != nullptr ? TPageEntry_FromHandle(TPageEntry_GetHandle(entry)) : nullptr, uvs);
    SetRealArray(result, uvs, 4);
}

// ---- font getters of the resource family ----

LIBRARY_BUILTIN(F_FontExists)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeReal(Font_Exists(Arg_ToInt32(args, 0)) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_FontGetName)
{
    LIBRARY_NEED_REAL(1, 0.0);
    RValue_SetString(result, Font_GetName(Arg_ToInt32(args, 0)));
}
// The property getters report no error for a missing font, unlike the texture ones. They fall back
// to fixed answers: an empty name, 0 for bold, italic and size, and -1 for the first and last
// character.
LIBRARY_BUILTIN(F_FontGetFontName)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    RValue_SetString(result, font != nullptr ? font->GetFontName() : "");
}
LIBRARY_BUILTIN(F_FontGetBold)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(font != nullptr && font->IsBold() ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_FontGetItalic)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(font != nullptr && font->IsItalic() ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_FontGetFirst)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(font != nullptr ? double(font->GetFirst()) : -1.0);
}
LIBRARY_BUILTIN(F_FontGetLast)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(font != nullptr ? double(font->GetLast()) : -1.0);
}
LIBRARY_BUILTIN(F_FontGetSize)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(font != nullptr ? double(font->GetSize()) : 0.0);
}
LIBRARY_BUILTIN(F_FontDelete)
{
    LIBRARY_NEED_REAL(1, 0.0);
    // Font_Delete itself tells whether the font existed, so no separate check is made first. Only
    // a successful delete writes 1 to the result.
    if (!Font_Delete(Arg_ToInt32(args, 0))) {
        Runtime_ReportError("Trying to delete non-existing font.");
        return;
    }
    *result = RValue_MakeReal(1.0);
}
LIBRARY_BUILTIN(F_FontSetCacheSize) { LIBRARY_NEED_REAL(2, 0.0); }

// ---- fonts added at run time ----

LIBRARY_BUILTIN(F_FontAdd)
{
    LIBRARY_NEED_REAL(6, 0.0);
    *result = RValue_MakeReal(double(Font_Add(Arg_ToString(args, 0), F(args, 1), B(args, 2), B(args, 3),
                                              Arg_ToInt32(args, 4), Arg_ToInt32(args, 5))));
}

// Sets a switch held by the font module, not by any one font; font_add_get_enable_aa reads it back
// as 1 or 0.
LIBRARY_BUILTIN(F_FontAddEnableAA)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Font_SetAddAntialias(B(args, 0));
}

LIBRARY_BUILTIN(F_FontAddGetEnableAA)
{
    LIBRARY_NEED_REAL(0, 0.0);
    *result = RValue_MakeReal(Font_GetAddAntialias() ? 1.0 : 0.0);
}

// One body serves two built-ins that differ only in argument 1: with kExt it is a string listing
// the characters, without it the number of the first character. The flag in argument 2 and the
// number in argument 3 are read the same way in both.
template <bool kExt>
LIBRARY_BUILTIN(F_FontAddSprite)
{
    LIBRARY_NEED_REAL(4, 0.0);
    const int sprite = Arg_ToInt32(args, 0);
    // Checked before any font is made, so a bad sprite index leaves the fonts untouched and the
    // script gets -1, which cannot be mistaken for a font index.
    if (!Sprite_Exists(sprite)) {
        Runtime_ReportError("Trying to create font from non-existing sprite.");
        *result = RValue_MakeReal(-1.0);
        return;
    }
    const int index = kExt ? Font_AddSpriteExt(sprite, Arg_ToString(args, 1), B(args, 2), Arg_ToInt32(args, 3))
                           : Font_AddSprite(sprite, Arg_ToInt32(args, 1), B(args, 2), Arg_ToInt32(args, 3));
    *result = RValue_MakeReal(double(index));
}

// The replace pair works like the add pair, but the font to change comes first, so every later
// argument sits one place further on. The result is 1 or 0 for success, not an index.
template <bool kExt>
LIBRARY_BUILTIN(F_FontReplaceSprite)
{
    LIBRARY_NEED_REAL(5, 0.0);
    const int font = Arg_ToInt32(args, 0), sprite = Arg_ToInt32(args, 1);
    if (!Font_Exists(font))
        Runtime_ReportError("Trying to replace non-existing font.");
    if (!Sprite_Exists(sprite)) {
        Runtime_ReportError("Trying to replace font from non-existing sprite.");
        return;
    }
    const bool ok = kExt ? Font_ReplaceSpriteExt(font, sprite, Arg_ToString(args, 2), B(args, 3), Arg_ToInt32(args, 4))
                         : Font_ReplaceSprite(font, sprite, Arg_ToInt32(args, 2), B(args, 3), Arg_ToInt32(args, 4));
    *result = RValue_MakeReal(ok ? 1.0 : 0.0);
}

// Gives the struct members below the usual behaviour of script variables: they are listed when the
// struct is walked and can be written and reconfigured.
constexpr uint32_t kInfoFlags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// Makes a struct in cell and sets it up as a plain script object, which takes both steps. Returns
// null when no struct could be made, so callers test it before adding members.
ZVObjectBase* NewStruct(RValue* cell)
{
    ZVObjectBase* object = RValue_SetNewStruct(cell);
    if (object != nullptr)
        ObjectModel_InitPlainObject(cell);
    return object;
}

// The glyph's place on its texture: its cell plus the page entry's position.
void GlyphPosition(const CFontKZ* font, const CFontGlyph* glyph, double* x, double* y)
{
    // The glyph's cell is relative to the font's own image, and the page entry says where that
    // image lies on the texture. A glyph at x 12 in an entry at x 256 is at 268. With no entry the
    // offset is 0 and the cell is returned as it is.
    const TPageEntry* entry = TPageEntry_FromHandle(font->GetPageEntry() != nullptr ? font->GetTexture() : -1);
    *x = double(glyph->x) + (entry != nullptr ? entry->x : 0);
    *y = double(glyph->y) + (entry != nullptr ? entry->y : 0);
}

LIBRARY_BUILTIN(F_FontCacheGlyph)
{
    LIBRARY_NEED_REAL(2, 0.0);
    *result = RValue_MakeUndefined();
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    if (font == nullptr) {
        Runtime_ReportError("trying to get texture from non-existing font");
        return;
    }
    const double code = Arg_ToReal(args, 1);
    // Written as a negated range so that NaN, which fails both comparisons, is turned away too.
    // The bound is 2 to the power 32; converting a value outside the range to uint32_t would be
    // undefined. A fraction is dropped, so 65.9 looks up character 65.
    if (!(code >= 0.0 && code < 4294967296.0))
        return;
    // A character the font lacks is not an error: the result keeps the undefined written at the
    // top, as it does for a code out of range.
    const CFontGlyph* glyph = font->FindGlyph(uint32_t(code));
    if (glyph == nullptr)
        return;
    ZVObjectBase* info = NewStruct(result);
    if (info == nullptr)
        return;
    double x, y;
    GlyphPosition(font, glyph, &x, &y);
    info->AddReal("x", x, kInfoFlags);
    info->AddReal("y", y, kInfoFlags);
}

// Builds a struct describing the font, with a nested struct of glyphs keyed by character. An
// unknown font gives undefined without an error report, unlike font_cache_glyph.
LIBRARY_BUILTIN(F_FontGetInfo)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeUndefined();
    const CFontKZ* font = Font_FindByIndex(Arg_ToInt32(args, 0));
    if (font == nullptr)
        return;
    ZVObjectBase* info = NewStruct(result);
    if (info == nullptr)
        return;
    // Made before the first member is added and held until the function returns, so it also spans
    // the nested glyph structs and kerning arrays built below.
    GCContextScope context(info);
    info->AddReal("ascenderOffset", font->GetAscenderOffset(), kInfoFlags);
    info->AddReal("size", double(font->GetSize()), kInfoFlags);
    info->AddReal("spriteIndex", font->GetSpriteIndex(), kInfoFlags);
    info->AddReal("texture", font->GetTextureId(), kInfoFlags);
    info->AddString("name", font->GetFontName(), kInfoFlags);
    info->AddBool("bold", font->IsBold(), kInfoFlags);
    info->AddBool("italic", font->IsItalic(), kInfoFlags);
    RValue glyphsValue = RValue_MakeUndefined();
    // If this struct cannot be made, the script still receives info with the font's own members,
    // but without glyphs.
    ZVObjectBase* glyphs = NewStruct(&glyphsValue);
    if (glyphs == nullptr)
        return;
    for (int i = 0; i < font->GetGlyphCount(); ++i) {
        const CFontGlyph* glyph = font->GetGlyph(i);
        // The member name is the character itself in UTF-8. A character takes at most four bytes
        // plus the terminator, so eight are enough: code 233 becomes the bytes C3 A9 and then a
        // zero.
        char key[8];
        char* cursor = key;
        // The encoder moves the cursor past the bytes it wrote, which is where the terminator must
        // go.
        UTF8_EncodeChar(&cursor, glyph->ch);
        *cursor = '\0';
        RValue entryValue = RValue_MakeUndefined();
        ZVObjectBase* entry = NewStruct(&entryValue);
        if (entry == nullptr)
            continue;
        // Glyphs of a font made from a sprite get a single member, char, filled from the glyph's w
        // field. Only the other fonts have char as the character code along with position, size,
        // shift and offset, so a script has to check spriteIndex before reading those.
        if (font->GetSpriteIndex() >= 0)
            entry->AddReal("char", glyph->w, kInfoFlags);
        else {
            double x, y;
            GlyphPosition(font, glyph, &x, &y);
            entry->AddReal("char", glyph->ch, kInfoFlags);
            entry->AddReal("x", x, kInfoFlags);
            entry->AddReal("y", y, kInfoFlags);
            entry->AddReal("w", glyph->w, kInfoFlags);
            entry->AddReal("h", glyph->h, kInfoFlags);
            entry->AddReal("shift", glyph->shift, kInfoFlags);
            entry->AddReal("offset", glyph->offset, kInfoFlags);
            // The kerning member exists only for glyphs that have pairs; for the rest it is left
            // out, not set to an empty array.
            if (glyph->kerningCount > 0) {
                // The pairs are flattened into one array, character then amount. Two pairs, 65
                // with -1 and 86 with -2, become 65, -1, 86, -2, so the array is twice as long as
                // kerningCount.
                std::vector<double> pairs;
                for (int k = 0; k < glyph->kerningCount; ++k) {
                    pairs.push_back(glyph->Kerning()[k].ch);
                    pairs.push_back(glyph->Kerning()[k].amount);
                }
                RValue kerning = RValue_MakeUndefined();
                SetRealArray(&kerning, pairs.data(), int32_t(pairs.size()));
                entry->AddRValue("kerning", &kerning, kInfoFlags);
                // The local cell is released only after the member has been added. The glyph
                // struct and the glyphs struct below follow the same order.
                RValue_Free(&kerning);
            }
        }
        glyphs->AddRValue(key, &entryValue, kInfoFlags);
        RValue_Free(&entryValue);
    }
    // Attached last, once the loop has filled it.
    info->AddRValue("glyphs", &glyphsValue, kInfoFlags);
    RValue_Free(&glyphsValue);
}

// Registers one function under both spellings with the same argument count, so the two names
// cannot drift apart in behaviour.
void AddColour(const char* british, const char* american, BuiltinFunction function, int32_t count)
{
    Function_Add(british, function, count, 1);
    Function_Add(american, function, count, 1);
}

} // namespace

// Installs the draw hooks and resets the circle precision before adding any name, so the draw
// state is prepared by the time a script can call in. The counts passed here have to agree with
// the LIBRARY_NEED_REAL of each function.
void Graphics_RegisterBuiltins()
{
    Draw_InstallHooks();
    Draw_ResetCirclePrecision();

    AddColour("draw_set_colour", "draw_set_color", F_DrawSetColour, 1);
    AddColour("draw_get_colour", "draw_get_color", F_DrawGetColour, 0);
    Function_Add("draw_set_alpha", F_DrawSetAlpha, 1, 1);
    Function_Add("draw_get_alpha", F_DrawGetAlpha, 0, 1);
    Function_Add("draw_set_circle_precision", F_DrawSetCirclePrecision, 1, 1);
    Function_Add("draw_get_circle_precision", F_DrawGetCirclePrecision, 0, 1);
    Function_Add("draw_clear", F_DrawClear, 1, 1);
    Function_Add("draw_clear_alpha", F_DrawClearAlpha, 2, 1);
    Function_Add("draw_point", F_DrawPoint, 2, 1);
    AddColour("draw_point_colour", "draw_point_color", F_DrawPointColour, 3);
    Function_Add("draw_line", F_DrawLine, 4, 1);
    AddColour("draw_line_colour", "draw_line_color", F_DrawLineColour, 6);
    Function_Add("draw_line_width", F_DrawLineWidth, 5, 1);
    AddColour("draw_line_width_colour", "draw_line_width_color", F_DrawLineWidthColour, 7);
    Function_Add("draw_arrow", F_DrawArrow, 5, 1);
    Function_Add("draw_button", F_DrawButton, 5, 1);
    Function_Add("draw_rectangle", F_DrawRectangle, 5, 1);
    AddColour("draw_rectangle_colour", "draw_rectangle_color", F_DrawRectangleColour, 9);
    Function_Add("draw_roundrect", F_DrawRoundRect, 5, 1);
    AddColour("draw_roundrect_colour", "draw_roundrect_color", F_DrawRoundRectColour, 7);
    Function_Add("draw_roundrect_ext", F_DrawRoundRectExt, 7, 1);
    AddColour("draw_roundrect_colour_ext", "draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9);
    Function_Add("draw_triangle", F_DrawTriangle, 7, 1);
    AddColour("draw_triangle_colour", "draw_triangle_color", F_DrawTriangleColour, 10);
    Function_Add("draw_circle", F_DrawCircle, 4, 1);
    AddColour("draw_circle_colour", "draw_circle_color", F_DrawCircleColour, 6);
    Function_Add("draw_ellipse", F_DrawEllipse, 5, 1);
    AddColour("draw_ellipse_colour", "draw_ellipse_color", F_DrawEllipseColour, 7);
    Function_Add("draw_healthbar", F_DrawHealthbar, 11, 1);
    Function_Add("draw_primitive_begin", F_DrawPrimitiveBegin, 1, 1);
    Function_Add("draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2, 1);
    Function_Add("draw_primitive_end", F_DrawPrimitiveEnd, 0, 1);
    Function_Add("draw_vertex", F_DrawVertex, 2, 1);
    AddColour("draw_vertex_colour", "draw_vertex_color", F_DrawVertexColour, 4);
    Function_Add("draw_vertex_texture", F_DrawVertexTexture, 4, 1);
    AddColour("draw_vertex_texture_colour", "draw_vertex_texture_color", F_DrawVertexTextureColour, 6);
    Function_Add("shader_enable_corner_id", F_ShaderEnableCornerId, 1, 1);
    AddColour("make_colour_rgb", "make_color_rgb", F_MakeColourRGB, 3);
    AddColour("make_colour_hsv", "make_color_hsv", F_MakeColourHSV, 3);
    AddColour("merge_colour", "merge_color", F_MergeColour, 3);
    AddColour("colour_get_red", "color_get_red", F_ColourGetRed, 1);
    AddColour("colour_get_green", "color_get_green", F_ColourGetGreen, 1);
    AddColour("colour_get_blue", "color_get_blue", F_ColourGetBlue, 1);
    AddColour("colour_get_hue", "color_get_hue", F_ColourGetHue, 1);
    AddColour("colour_get_saturation", "color_get_saturation", F_ColourGetSaturation, 1);
    AddColour("colour_get_value", "color_get_value", F_ColourGetValue, 1);

    Function_Add("draw_text", F_DrawText, 3, 1);
    Function_Add("draw_text_ext", F_DrawTextExt, 5, 1);
    AddColour("draw_text_colour", "draw_text_color", F_DrawTextColour, 8);
    AddColour("draw_text_ext_colour", "draw_text_ext_color", F_DrawTextExtColour, 10);
    Function_Add("draw_text_transformed", F_DrawTextTransformed, 6, 1);
    Function_Add("draw_text_ext_transformed", F_DrawTextExtTransformed, 8, 1);
    AddColour("draw_text_transformed_colour", "draw_text_transformed_color", F_DrawTextTransformedColour, 11);
    AddColour("draw_text_ext_transformed_colour", "draw_text_ext_transformed_color", F_DrawTextExtTransformedColour,
              13);
    Function_Add("draw_set_font", F_DrawSetFont, 1, 1);
    Function_Add("draw_set_halign", F_DrawSetHAlign, 1, 1);
    Function_Add("draw_set_valign", F_DrawSetVAlign, 1, 1);
    Function_Add("draw_get_font", F_DrawGetFont, 0, 1);
    Function_Add("draw_get_halign", F_DrawGetHAlign, 0, 1);
    Function_Add("draw_get_valign", F_DrawGetVAlign, 0, 1);

    // Only the font built-ins for textures, glyphs and text size are added here; those that manage
    // fonts as resources are in Font_RegisterResourceBuiltins.
    Function_Add("font_get_texture", F_FontGetTexture, 1, 1);
    Function_Add("font_get_uvs", F_FontGetUVs, 1, 1);
    Function_Add("font_cache_glyph", F_FontCacheGlyph, 2, 1);
    Function_Add("font_get_info", F_FontGetInfo, 1, 1);
    Function_Add("string_width", F_StringWidth, 1, 1);
    Function_Add("string_width_ext", F_StringWidthExt, 3, 1);
    Function_Add("string_height", F_StringHeight, 1, 1);
    Function_Add("string_height_ext", F_StringHeightExt, 3, 1);
    // The sprite, surface and draw query built-ins are defined elsewhere and add their own names,
    // after the ones above.
    Sprite_RegisterGraphicsBuiltins();
    Surface_RegisterDrawBuiltins();
    Graphics_RegisterDrawQueryBuiltins();
}

// Not called by Function_Graphic_Register, so start-up code must call it separately or scripts
// have no font_add, font_delete or font property getters.
void Font_RegisterResourceBuiltins()
{
    Function_Add("font_delete", F_FontDelete, 1, 1);
    Function_Add("font_exists", F_FontExists, 1, 1);
    Function_Add("font_get_bold", F_FontGetBold, 1, 1);
    Function_Add("font_get_first", F_FontGetFirst, 1, 1);
    Function_Add("font_get_fontname", F_FontGetFontName, 1, 1);
    Function_Add("font_get_italic", F_FontGetItalic, 1, 1);
    Function_Add("font_get_last", F_FontGetLast, 1, 1);
    Function_Add("font_get_name", F_FontGetName, 1, 1);
    // A second name for font_get_name; both run the same function.
    Function_Add("font_name", F_FontGetName, 1, 1);
    Function_Add("font_get_size", F_FontGetSize, 1, 1);
    Function_Add("font_set_cache_size", F_FontSetCacheSize, 2, 1);
    Function_Add("font_add", F_FontAdd, 6, 1);
    Function_Add("font_add_enable_aa", F_FontAddEnableAA, 1, 1);
    Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAA, 0, 1);
    // The template argument must match the name: true for the _ext forms, which read a string of
    // characters where the plain ones read a number.
    Function_Add("font_add_sprite", F_FontAddSprite<false>, 4, 1);
    Function_Add("font_add_sprite_ext", F_FontAddSprite<true>, 4, 1);
    Function_Add("font_replace_sprite", F_FontReplaceSprite<false>, 5, 1);
    Function_Add("font_replace_sprite_ext", F_FontReplaceSprite<true>, 5, 1);
}

// Entry point for the whole graphics group. Surface names arrive in two parts: the general ones
// from Surface_RegisterBuiltins, and the drawing ones from inside Graphics_RegisterBuiltins, so
// neither call can be dropped as a duplicate of the other.
void Function_Graphic_Register()
{
    Display_RegisterBuiltins();
    Window_RegisterBuiltins();
    Surface_RegisterBuiltins();
    Graphics_RegisterBuiltins();
}
