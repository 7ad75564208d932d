/*
 * Tests the OpenGL layer: loading its function table, and clearing, copying and reading back
 * pixels on a window and on a framebuffer object. The rendering tests clear a target to a known
 * colour, read it into bytes and compare row by row, with row 0 at the top. The table g_GL and the
 * count of video users are shared by all windows, so tests also check that they are emptied when
 * the last window closes. The loader tests need no window: they pass GL_Load a lookup function
 * with prepared answers and unload the table afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/GL/GL_Loader.h"
#include "Backend/GL/GL_Target.h"
#include "Backend/SDL/SDL_Window.h"

namespace {

// The bytes stand in the order in which pixels are read back, so they can be compared one by one.
struct Colour
{
    uint8_t r, g, b, a;
};

// Byte values survive the float round trip exactly (k / 255 converts back to k).
struct ClearColour
{
    // The tests pass this array from a temporary. That holds because a temporary lives until the
    // end of the full expression, which includes the clear call, but the pointer must not be kept
    // longer.
    float rgba[4];
    explicit ClearColour(Colour c) : rgba{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f} {}
};

// Returns width * height * 4 bytes, rows from the top. The buffer starts as 0xEE, so pixels that
// were not written stand out, and a failed read is reported while the caller still gets a buffer
// of the full size. The rectangle must not have negative sides, as they go into the size.
std::vector<uint8_t> Read(const GLTarget& target, const GLTargetRect& rect)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(rect.width) * rect.height * 4, 0xEE);
    EXPECT_TRUE(GLTarget_ReadPixels(target, rect, pixels.data(), pixels.size())) << Backend_GetError();
    return pixels;
}

std::vector<uint8_t> ReadAll(const GLTarget& target)
{
    return Read(target, GLTargetRect{0, 0, target.width, target.height});
}

// Every pixel of rows [firstRow, endRow) of a width-wide image is `expected`; names the first
// pixel that is not.
testing::AssertionResult RowsAre(const std::vector<uint8_t>& pixels, int width, int firstRow, int endRow,
                                 Colour expected)
{
    // An empty range of rows succeeds without looking at a pixel.
    for (int row = firstRow; row < endRow; ++row) {
        for (int x = 0; x < width; ++x) {
            // For width 64, row 3 and x 10 this is byte (3 * 64 + 10) * 4 = 808.
            const uint8_t* p = &pixels[(static_cast<size_t>(row) * width + x) * 4];
            if (p[0] != expected.r || p[1] != expected.g || p[2] != expected.b || p[3] != expected.a) {
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << row << ") is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                       << "," << int(p[3]) << " instead of " << int(expected.r) << "," << int(expected.g) << ","
                       << int(expected.b) << "," << int(expected.a);
            }
        }
    }
    return testing::AssertionSuccess();
}

// Width and height differ, so that mixing them up shows.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// The window's and the object's colours each have four different bytes, so swapped channels are
// caught. The object's alpha of 204 also shows whether alpha is kept and not forced to 255.
constexpr Colour kWindowColour{51, 102, 153, 255};
constexpr Colour kTargetColour{200, 17, 90, 204};
constexpr Colour kBandColour{0, 255, 34, 255};

// The caller owns the window and must give it to SDLWindow_Destroy; null means that it could not
// be opened.
CSDLWindow* OpenWindow() { return SDLWindow_Create(SDLWindowDesc{"GL test", kWidth, kHeight, true, false}); }

// Gives each test an open window and a framebuffer object of the same size. The object belongs to
// the window's GL context, so it is created after the window and destroyed before it.
class GLWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // No skipping: without a working offscreen GL context this machine cannot prove rendering.
        m_window = OpenWindow();
        ASSERT_NE(m_window, nullptr) << Backend_GetError();
        int width = 0, height = 0;
        // The target takes the size in pixels that can be drawn to, which on some displays differs
        // from the size asked for.
        SDLWindow_GetDrawableSize(m_window, &width, &height);
        m_windowTarget = GLTarget_Window(width, height);
        ASSERT_TRUE(GLTarget_Create(&m_target, kWidth, kHeight)) << Backend_GetError();
    }
    void TearDown() override
    {
        GLTarget_Destroy(&m_target);
        SDLWindow_Destroy(m_window);
    }

    // TearDown also runs after a SetUp that stopped at a failed assertion, so these need defined
    // values from the start.
    CSDLWindow* m_window = nullptr;
    GLTarget m_windowTarget{};
    GLTarget m_target{};
};

TEST_F(GLWindowTest, ContextIsCore33OrLater)
{
    const GLCaps& caps = SDLWindow_GetGLCaps(m_window);
    EXPECT_TRUE(caps.major > 3 || (caps.major == 3 && caps.minor >= 3)) << caps.major << "." << caps.minor;
    EXPECT_TRUE(caps.coreProfile) << caps.version;
    // The version string leads with the same numbers.
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(caps.version, "%d.%d", &major, &minor), 2) << caps.version;
    EXPECT_EQ(major, caps.major);
    EXPECT_EQ(minor, caps.minor);
    EXPECT_STRNE(caps.renderer, "");
    // Clip control is part of core OpenGL from 4.5 on, so such a context must report it. An older
    // one may have it through an extension, which is why nothing is demanded there.
    if (caps.major > 4 || (caps.major == 4 && caps.minor >= 5)) {
        EXPECT_TRUE(caps.clipControl);
    }
    // The flag and the pointer must agree, so that code may test either before using the function.
    EXPECT_EQ(g_GL.ClipControl != nullptr, caps.clipControl);
    EXPECT_GE(caps.maxTextureSize, 1024);

    EXPECT_EQ(m_windowTarget.width, kWidth);
    EXPECT_EQ(m_windowTarget.height, kHeight);
    EXPECT_EQ(SDLVideo_GetUsers(), 1);
}

TEST_F(GLWindowTest, WindowAndFramebufferObjectClearToTheirOwnColours)
{
    ASSERT_TRUE(GLTarget_Clear(m_windowTarget, ClearColour(kWindowColour).rgba)) << Backend_GetError();
    ASSERT_TRUE(GLTarget_Clear(m_target, ClearColour(kTargetColour).rgba)) << Backend_GetError();

    // Each keeps its own colour exactly, alpha included on the object; the later clear of the
    // object did not reach the window.
    EXPECT_TRUE(RowsAre(ReadAll(m_windowTarget), kWidth, 0, kHeight, kWindowColour));
    EXPECT_TRUE(RowsAre(ReadAll(m_target), kWidth, 0, kHeight, kTargetColour));

    // Clearing again replaces the colour (nothing cached).
    ASSERT_TRUE(GLTarget_Clear(m_target, ClearColour(kBandColour).rgba));
    EXPECT_TRUE(RowsAre(ReadAll(m_target), kWidth, 0, kHeight, kBandColour));
    EXPECT_TRUE(RowsAre(ReadAll(m_windowTarget), kWidth, 0, kHeight, kWindowColour));
}

TEST_F(GLWindowTest, RectanglesAndReadBacksCountRowsFromTheTop)
{
    // The same steps on both kinds of target: a band over the top rows and a block in the
    // bottom-right corner, read whole and in part.
    struct Case
    {
        const char* name;
        GLTarget target;
        Colour base;
    };
    const Case cases[] = {{"window", m_windowTarget, kWindowColour}, {"framebuffer object", m_target, kTargetColour}};
    const Colour corner{9, 8, 7, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(GLTarget_Clear(c.target, ClearColour(c.base).rgba));
        // OpenGL itself counts rows from the bottom. Here y = 0 is the top row, so the band must
        // turn up in rows 0 to 2 of the read-back.
        ASSERT_TRUE(GLTarget_ClearRect(c.target, GLTargetRect{0, 0, kWidth, 3}, ClearColour(kBandColour).rgba))
            << Backend_GetError();
        ASSERT_TRUE(
            GLTarget_ClearRect(c.target, GLTargetRect{kWidth - 2, kHeight - 1, 2, 1}, ClearColour(corner).rgba));

        const std::vector<uint8_t> all = ReadAll(c.target);
        EXPECT_TRUE(RowsAre(all, kWidth, 0, 3, kBandColour));
        // The block touches only the last row, so rows 3 to 46 are still the base colour over
        // their full width.
        EXPECT_TRUE(RowsAre(all, kWidth, 3, kHeight - 1, c.base));
        // The last pixel starts at byte (48 * 64 - 1) * 4 = 12284. The block covers columns 62 and
        // 63, so going back 8 bytes reaches column 61, just outside it.
        const uint8_t* last = &all[(static_cast<size_t>(kHeight) * kWidth - 1) * 4];
        EXPECT_EQ(last[0], corner.r);
        EXPECT_EQ(last[-8], c.base.r); // third pixel from the right on the last row

        // A part: rows 1..4 of columns 10..14 hold two band rows, then two base rows.
        const std::vector<uint8_t> part = Read(c.target, GLTargetRect{10, 1, 5, 4});
        EXPECT_TRUE(RowsAre(part, 5, 0, 2, kBandColour));
        EXPECT_TRUE(RowsAre(part, 5, 2, 4, c.base));
        // The last row alone, at the right edge.
        const std::vector<uint8_t> edge = Read(c.target, GLTargetRect{kWidth - 3, kHeight - 1, 3, 1});
        // The three pixels are columns 61, 62 and 63, and bytes 0, 4 and 8 are their red values.
        EXPECT_EQ(edge[0], c.base.r);
        EXPECT_EQ(edge[4], corner.r);
        EXPECT_EQ(edge[8], corner.r);
    }
}

TEST_F(GLWindowTest, CopyToWindowKeepsTheImageUpright)
{
    ASSERT_TRUE(GLTarget_Clear(m_windowTarget, ClearColour(kWindowColour).rgba));
    ASSERT_TRUE(GLTarget_Clear(m_target, ClearColour(kTargetColour).rgba));
    // A band at the top only makes the image differ from its mirror image, so a copy that turned
    // it over would be noticed.
    ASSERT_TRUE(GLTarget_ClearRect(m_target, GLTargetRect{0, 0, kWidth, 5}, ClearColour(kBandColour).rgba));

    ASSERT_TRUE(GLTarget_CopyToWindow(m_target, m_windowTarget)) << Backend_GetError();
    // Read before the swap, because the content of the back buffer is not defined after it.
    const std::vector<uint8_t> shown = ReadAll(m_windowTarget);
    // The window keeps alpha like any other target.
    EXPECT_TRUE(RowsAre(shown, kWidth, 0, 5, kBandColour));
    EXPECT_TRUE(RowsAre(shown, kWidth, 5, kHeight, kTargetColour));

    // Copies go from an object to the window only.
    EXPECT_FALSE(GLTarget_CopyToWindow(m_windowTarget, m_windowTarget));
    EXPECT_FALSE(GLTarget_CopyToWindow(m_target, m_target));

    SDLWindow_Swap(m_window);
    EXPECT_TRUE(GL_CheckError("swap")) << Backend_GetError();
}

TEST_F(GLWindowTest, ReadPixelsRefusesRectanglesOutsideTheTargetAndShortBuffers)
{
    ASSERT_TRUE(GLTarget_Clear(m_target, ClearColour(kTargetColour).rgba));
    struct Case
    {
        GLTargetRect rect;
        size_t capacity;
        const char* expected;
    };
    // 64 * 48 * 4 = 12288 bytes, exactly enough for the whole target.
    const size_t full = size_t{kWidth} * kHeight * 4;
    // The rectangles start before the target, have a negative width, or run past its right or
    // bottom edge by one. With INT_MAX, x + width does not fit an int, so the check must not let
    // the sum wrap round to a small value. The last row has a valid rectangle but a buffer one
    // byte too short.
    const Case cases[] = {
        {{-1, 0, 2, 2}, full, "outside"},
        {{0, -1, 2, 2}, full, "outside"},
        {{0, 0, -2, 2}, full, "outside"},
        {{kWidth - 1, 0, 2, 1}, full, "outside"},
        {{0, kHeight, 1, 1}, full, "outside"},
        {{INT_MAX, 0, INT_MAX, 1}, full, "outside"},
        {{0, 0, kWidth, kHeight}, full - 1, "needs"},
    };
    std::vector<uint8_t> buffer(full, 0xEE);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
        // Cleared so that a message from the previous case cannot satisfy this one.
        Backend_ClearError();
        EXPECT_FALSE(GLTarget_ReadPixels(m_target, c.rect, buffer.data(), c.capacity));
        EXPECT_NE(std::string(Backend_GetError()).find(c.expected), std::string::npos) << Backend_GetError();
        // Clearing takes no buffer, so the case with the short one does not apply to it.
        if (c.capacity == full) {
            EXPECT_FALSE(GLTarget_ClearRect(m_target, c.rect, ClearColour(kBandColour).rgba));
        }
    }
    // One pixel needs 4 bytes and 4 are promised, so it is the null pointer alone that is refused.
    EXPECT_FALSE(GLTarget_ReadPixels(m_target, GLTargetRect{0, 0, 1, 1}, nullptr, 4));
    // Nothing was written by the refused calls, and the target kept its colour.
    EXPECT_TRUE(RowsAre(buffer, kWidth, 0, kHeight, Colour{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_TRUE(RowsAre(ReadAll(m_target), kWidth, 0, kHeight, kTargetColour));

    // An empty rectangle reads and clears nothing, successfully.
    EXPECT_TRUE(GLTarget_ReadPixels(m_target, GLTargetRect{3, 3, 0, 5}, nullptr, 0));
    // An empty rectangle may even start at (64, 48), just past the last pixel.
    EXPECT_TRUE(GLTarget_ClearRect(m_target, GLTargetRect{kWidth, kHeight, 0, 0}, ClearColour(kBandColour).rgba));
}

TEST_F(GLWindowTest, FramebufferObjectSizesOutsideTheLimitAreRefused)
{
    const int limit = SDLWindow_GetGLCaps(m_window).maxTextureSize;
    // Zero in either direction, a negative width, and one more than the driver's limit in either
    // direction.
    const int sizes[][2] = {{0, 4}, {4, 0}, {-1, 4}, {limit + 1, 1}, {1, limit + 1}};
    for (const auto& size : sizes) {
        // Starts with values other than zero, so the checks below show that a refusal resets the
        // handles and does not merely leave them alone.
        GLTarget target{7, 7, 7, 7};
        EXPECT_FALSE(GLTarget_Create(&target, size[0], size[1])) << size[0] << "x" << size[1];
        EXPECT_NE(std::strstr(Backend_GetError(), "outside"), nullptr) << Backend_GetError();
        EXPECT_EQ(target.framebuffer, 0u);
        EXPECT_EQ(target.texture, 0u);
        GLTarget_Destroy(&target); // harmless on a refused target
    }
    // One pixel is a valid target.
    GLTarget tiny{};
    ASSERT_TRUE(GLTarget_Create(&tiny, 1, 1)) << Backend_GetError();
    ASSERT_TRUE(GLTarget_Clear(tiny, ClearColour(kBandColour).rgba));
    EXPECT_TRUE(RowsAre(ReadAll(tiny), 1, 0, 1, kBandColour));
    GLTarget_Destroy(&tiny);
    // Destroying sets the handle back to 0, so the struct no longer names a deleted object.
    EXPECT_EQ(tiny.framebuffer, 0u);
    EXPECT_TRUE(GL_CheckError("destroy"));
}

TEST(GLWindow, DestroyAndRecreateRendersEachTime)
{
    // The first window starts the video subsystem and loads the table, and the last one undoes
    // both. Repeating this shows that nothing from an earlier context is used in a later one.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CSDLWindow* window = OpenWindow();
        ASSERT_NE(window, nullptr) << Backend_GetError();
        EXPECT_EQ(SDLVideo_GetUsers(), 1);
        GLTarget target{};
        ASSERT_TRUE(GLTarget_Create(&target, 8, 4)) << Backend_GetError();
        // The colour changes with the round, from 10, 20, 30, 40 to 12, 22, 32, 42, so pixels left
        // from an earlier round cannot pass.
        const Colour colour{uint8_t(10 + round), uint8_t(20 + round), uint8_t(30 + round), uint8_t(40 + round)};
        ASSERT_TRUE(GLTarget_Clear(target, ClearColour(colour).rgba)) << Backend_GetError();
        EXPECT_TRUE(RowsAre(ReadAll(target), 8, 0, 4, colour));
        GLTarget_Destroy(&target);
        SDLWindow_Destroy(window);
        EXPECT_EQ(SDLVideo_GetUsers(), 0);
        // These pointers belong to a context that is gone, so a null entry is what tells that no
        // context is loaded.
        EXPECT_EQ(g_GL.Clear, nullptr) << "the GL table outlived the last context";
    }
}

TEST(GLWindow, TwoWindowsShareTheVideoSubsystem)
{
    CSDLWindow* first = OpenWindow();
    ASSERT_NE(first, nullptr) << Backend_GetError();
    CSDLWindow* second = OpenWindow();
    ASSERT_NE(second, nullptr) << Backend_GetError();
    EXPECT_EQ(SDLVideo_GetUsers(), 2);

    // Closing one leaves the other drawing.
    SDLWindow_Destroy(second);
    // GL calls act on the current context, so the first window's is made current explicitly once
    // the second is gone.
    ASSERT_TRUE(SDLWindow_MakeCurrent(first)) << Backend_GetError();
    GLTarget target{};
    ASSERT_TRUE(GLTarget_Create(&target, 4, 4)) << Backend_GetError();
    ASSERT_TRUE(GLTarget_Clear(target, ClearColour(kTargetColour).rgba));
    EXPECT_TRUE(RowsAre(ReadAll(target), 4, 0, 4, kTargetColour));
    GLTarget_Destroy(&target);
    SDLWindow_Destroy(first);
    EXPECT_EQ(SDLVideo_GetUsers(), 0);
}

// A driver made of answers, for the loader's decisions that a real context cannot vary.
namespace fake {

// The tests set these before each GL_Load, and the functions below answer from them. They keep
// their values from one test to the next, so a test must set all that it depends on.
const char* version = "";
GLint major = 0, minor = 0, profile = 0;
std::vector<const char*> extensions;
const char* missing = "";

const GLubyte* APIENTRY GetString(GLenum name)
{
    const char* text = name == GL_VERSION ? version : name == GL_RENDERER ? "fake renderer" : "fake vendor";
    return reinterpret_cast<const GLubyte*>(text);
}
const GLubyte* APIENTRY GetStringi(GLenum, GLuint index)
{
    // An index past the end gives null, as the real function does for an invalid one.
    return index < extensions.size() ? reinterpret_cast<const GLubyte*>(extensions[index]) : nullptr;
}
void APIENTRY GetIntegerv(GLenum name, GLint* value)
{
    switch (name) {
    case GL_MAJOR_VERSION: *value = major; break;
    case GL_MINOR_VERSION: *value = minor; break;
    case GL_CONTEXT_PROFILE_MASK: *value = profile; break;
    case GL_NUM_EXTENSIONS: *value = static_cast<GLint>(extensions.size()); break;
    case GL_MAX_TEXTURE_SIZE: *value = 4096; break;
    // A query without a prepared answer gives -1, so that the value is not left unset.
    default: *value = -1; break;
    }
}
GLenum APIENTRY GetError() { return GL_NO_ERROR; }
// Serves only as an address that is not null. Its signature does not fit the functions it is
// handed out for, so GL_Load may store the pointer but must not call it.
void APIENTRY NeverCalled() {}

// Plays the driver's lookup: null for the one name in `missing`, working functions for the four
// the tests answer, and NeverCalled for the rest.
void* GetProcAddress(const char* name)
{
    // Tested first, so that the four answered functions can be made missing as well.
    if (std::strcmp(name, missing) == 0)
        return nullptr;
    if (std::strcmp(name, "glGetString") == 0)
        return reinterpret_cast<void*>(&GetString);
    if (std::strcmp(name, "glGetStringi") == 0)
        return reinterpret_cast<void*>(&GetStringi);
    if (std::strcmp(name, "glGetIntegerv") == 0)
        return reinterpret_cast<void*>(&GetIntegerv);
    if (std::strcmp(name, "glGetError") == 0)
        return reinterpret_cast<void*>(&GetError);
    // Like real drivers: an entry point for every name, supported or not.
    return reinterpret_cast<void*>(&NeverCalled);
}

} // namespace fake

TEST(GLLoader, DecidesFromTheVersionAndExtensionsNotFromEntryPoints)
{
    struct Case
    {
        const char* version;
        GLint major, minor, profile;
        std::vector<const char*> extensions;
        const char* missing;
        bool loads;
        bool clipControl;
        // Part of the expected message; it is looked at only when the load should fail.
        const char* error;
    };
    // Clip control is accepted from the extension on 3.3 and from the version alone on 4.6. On 4.4
    // without the extension it is refused, although the lookup returns an entry point for it. A
    // compatibility profile loads too, but versions below 3.3, OpenGL ES and an unreadable version
    // do not.
    const Case cases[] = {
        {"3.3 (Core Profile) Fake", 3, 3, GL_CONTEXT_CORE_PROFILE_BIT, {"GL_ARB_sync"}, "", true, false, ""},
        {"3.3 (Core Profile) Fake",
         3,
         3,
         GL_CONTEXT_CORE_PROFILE_BIT,
         {"GL_ARB_sync", "GL_ARB_clip_control"},
         "",
         true,
         true,
         ""},
        {"4.6.0 Fake", 4, 6, GL_CONTEXT_CORE_PROFILE_BIT, {}, "", true, true, ""},
        {"4.4 Fake", 4, 4, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, {}, "", true, false, ""},
        {"3.2 Fake",
         3,
         2,
         GL_CONTEXT_CORE_PROFILE_BIT,
         {},
         "",
         false,
         false,
         "OpenGL 3.3 is needed; the driver gives 3.2 Fake"},
        {"2.1 Mesa 22", 2, 1, 0, {}, "", false, false, "OpenGL 3.3 is needed; the driver gives 2.1 Mesa 22"},
        {"OpenGL ES 3.2 Fake", 3, 2, 0, {}, "", false, false, "needed"},
        {"garbled", 0, 0, 0, {}, "", false, false, "OpenGL version \"garbled\" cannot be read"},
        {"4.6 Fake",
         4,
         6,
         GL_CONTEXT_CORE_PROFILE_BIT,
         {},
         "glBlitFramebuffer",
         false,
         false,
         "OpenGL driver has no glBlitFramebuffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        fake::version = c.version;
        fake::major = c.major;
        fake::minor = c.minor;
        fake::profile = c.profile;
        fake::extensions = c.extensions;
        fake::missing = c.missing;
        // Empties the table left by the previous case, so that the check for null after a failed
        // load speaks about this case.
        GL_Unload();
        Backend_ClearError();

        GLCaps caps{};
        ASSERT_EQ(GL_Load(fake::GetProcAddress, &caps), c.loads) << Backend_GetError();
        if (!c.loads) {
            EXPECT_NE(std::strstr(Backend_GetError(), c.error), nullptr) << Backend_GetError();
            EXPECT_EQ(g_GL.GetString, nullptr) << "a failed load must not install a table";
            continue;
        }
        EXPECT_EQ(caps.major, c.major);
        EXPECT_EQ(caps.minor, c.minor);
        // The 4.4 case loads with a compatibility profile, so here the flag has to come out false.
        EXPECT_EQ(caps.coreProfile, c.profile == GL_CONTEXT_CORE_PROFILE_BIT);
        EXPECT_EQ(caps.clipControl, c.clipControl);
        EXPECT_EQ(g_GL.ClipControl != nullptr, c.clipControl);
        EXPECT_EQ(g_GL.GetString, &fake::GetString);
        EXPECT_STREQ(caps.version, c.version);
        EXPECT_STREQ(caps.renderer, "fake renderer");
        EXPECT_EQ(caps.maxTextureSize, 4096);
    }
    // Takes the fake functions out of the shared table, so that later code cannot call them.
    GL_Unload();
}

TEST(GLLoader, FailedLoadKeepsTheTableOfTheContextInUse)
{
    fake::version = "4.6 Fake";
    fake::major = 4;
    fake::minor = 6;
    fake::profile = GL_CONTEXT_CORE_PROFILE_BIT;
    // The previous test may have left extensions behind, so they are cleared and not assumed
    // empty.
    fake::extensions.clear();
    fake::missing = "";
    GLCaps caps{};
    ASSERT_TRUE(GL_Load(fake::GetProcAddress, &caps));

    // One function that cannot be found refuses the whole load. The table from the first load must
    // stay complete, including its own glReadPixels, and not be replaced in part.
    fake::missing = "glReadPixels";
    EXPECT_FALSE(GL_Load(fake::GetProcAddress, &caps));
    EXPECT_EQ(g_GL.GetString, &fake::GetString);
    EXPECT_NE(g_GL.ReadPixels, nullptr);
    GL_Unload();
    // Unloading still clears the table after a failed load in between.
    EXPECT_EQ(g_GL.ReadPixels, nullptr);
}

} // namespace
