#pragma once
// Colour render targets: the window's own framebuffer, or a framebuffer object drawing into
// one RGBA8 texture (the device's back buffer is the window's framebuffer while the sizes agree,
// such an object otherwise, copied to the window at present).
//
// Rows count from the top on every target: rectangles are {x, y from the top, width, height}
// and read-backs return the top row first, tightly packed RGBA8. A framebuffer object stores
// row 0 first in memory, and with the conventions of GL_ApplyConventions row 0 is the image's
// top, so its rectangles and read-backs map one to one onto GL's window coordinates. The
// window's framebuffer has GL's bottom-up rows: its rectangles are mirrored and its read-backs
// reversed here, and the copy to the window flips the image upright.
//
// These calls bind what they use (draw or read framebuffer, the 2D texture of unit 0 while
// creating) and assume the context's default colour mask and pack state; the scissor test is
// left off.

#include <cstddef>
#include <cstdint>

#include "Backend/GL/GL_Loader.h"

struct GLTarget
{
    GLuint framebuffer; // 0: the window's framebuffer
    GLuint texture;     // the colour texture; 0 for the window's
    int width;
    int height;
};

struct GLTargetRect
{
    int x;
    int y; // rows from the top
    int width;
    int height;
};

// A framebuffer object with a width x height RGBA8 texture (one mip level, nearest filtering,
// clamped), contents undefined until cleared. False (target zeroed) when the size is outside
// 1..the context's texture limit or the driver refuses.
bool GLTarget_Create(GLTarget* target, int width, int height);
// Deletes the object and its texture; the window's target and a zeroed one are left alone.
void GLTarget_Destroy(GLTarget* target);
// The window's framebuffer at its drawable size.
GLTarget GLTarget_Window(int width, int height);

// Binds the target for drawing with the viewport over all of it.
void GLTarget_Bind(const GLTarget& target);

// Clears all of the target, or one rectangle of it, to a colour (components 0..1).
bool GLTarget_Clear(const GLTarget& target, const float rgba[4]);
bool GLTarget_ClearRect(const GLTarget& target, const GLTargetRect& rect, const float rgba[4]);

// Reads a rectangle into `pixels` (width * height * 4 bytes, top row first). False when the
// rectangle leaves the target or the buffer is too small; an empty rectangle reads nothing.
bool GLTarget_ReadPixels(const GLTarget& target, const GLTargetRect& rect, uint8_t* pixels, size_t capacity);

// Copies a framebuffer object's image upright over the whole window target, scaled (linear
// filtering) when the sizes differ.
bool GLTarget_CopyToWindow(const GLTarget& source, const GLTarget& window);
