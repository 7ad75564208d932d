/*
 * Checks the counted use of SDL's video subsystem and the windows that depend on it, against the
 * real SDL library. Users of video are counted for the whole process: SDL starts with the first
 * and stops with the last. The tests expect the count back at zero once their windows are
 * destroyed or refused, so a use that leaks in one test shows up in the next.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Window.h"

namespace {

TEST(SDLVideo, StartsOnceAndStopsWithTheLastUser)
{
    ASSERT_EQ(SDLVideo_GetUsers(), 0);
    ASSERT_TRUE(SDLVideo_Start()) << Backend_GetError();
    ASSERT_TRUE(SDLVideo_Start()) << Backend_GetError();
    EXPECT_EQ(SDLVideo_GetUsers(), 2);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    SDLVideo_Stop();
    EXPECT_EQ(SDLVideo_GetUsers(), 1);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "stopped while a user remained";
    SDLVideo_Stop();
    EXPECT_EQ(SDLVideo_GetUsers(), 0);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    // A stop too many changes nothing; a later start works again.
    SDLVideo_Stop();
    EXPECT_EQ(SDLVideo_GetUsers(), 0);
    ASSERT_TRUE(SDLVideo_Start()) << Backend_GetError();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    SDLVideo_Stop();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv
{
public:
    // Keeps the name as a bare pointer, so the caller's string must outlive the object; the
    // literal passed below does. The old value is copied because setenv may invalidate what getenv
    // returned.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        // An empty optional means the variable was not set at all, which differs from set to an
        // empty string, so it is unset again.
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SDLWindow, NoVideoDriverFailsWithSDLsText)
{
    {
        // The inner block ends before the second create, which must see the restored variable.
        ScopedEnv driver("SDL_VIDEODRIVER", "no-such-driver");
        Backend_ClearError();
        EXPECT_EQ(SDLWindow_Create(SDLWindowDesc{"x", 32, 32, true, false}), nullptr);
        const std::string error = Backend_GetError();
        EXPECT_NE(error.find("SDL could not start video"), std::string::npos) << error;
        EXPECT_NE(error.find("no-such-driver not available"), std::string::npos) << error;
        EXPECT_EQ(SDLVideo_GetUsers(), 0);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    }
    // The failure left nothing behind: the next start finds the real driver.
    CSDLWindow* window = SDLWindow_Create(SDLWindowDesc{"x", 32, 32, true, false});
    ASSERT_NE(window, nullptr) << Backend_GetError();
    SDLWindow_Destroy(window);
}

TEST(SDLWindow, SizesOutsideTheRangeAreRefusedBeforeSDLStarts)
{
    // Zero, negative and 16385 are each tried; the zero and 16385 cases cover both axes, so a
    // check of the width alone would fail.
    const int sizes[][2] = {{0, 10}, {10, 0}, {-5, 10}, {16385, 10}, {10, 16385}};
    for (const auto& size : sizes) {
        Backend_ClearError();
        EXPECT_EQ(SDLWindow_Create(SDLWindowDesc{"x", size[0], size[1], true, false}), nullptr);
        EXPECT_NE(std::strstr(Backend_GetError(), "window size"), nullptr) << Backend_GetError();
        EXPECT_EQ(SDLVideo_GetUsers(), 0);
    }
}

TEST(SDLWindow, FlagsTitleAndSizeReachTheWindow)
{
    struct Case
    {
        SDLWindowDesc desc;
        const char* title;
    };
    const Case cases[] = {
        {{"Caf\xC3\xA9 \xE2\x98\x95", 40, 30, true, true}, "Caf\xC3\xA9 \xE2\x98\x95"},
        {{nullptr, 16, 16, true, false}, ""},
    };
    for (const Case& c : cases) {
        CSDLWindow* window = SDLWindow_Create(c.desc);
        ASSERT_NE(window, nullptr) << Backend_GetError();
        SDL_Window* handle = SDLWindow_GetHandle(window);
        const Uint32 flags = SDL_GetWindowFlags(handle);
        EXPECT_NE(flags & SDL_WINDOW_OPENGL, 0u);
        // The mask result is turned into a bool so that it compares with the request in both
        // directions: a flag set without being asked for fails too.
        EXPECT_EQ((flags & SDL_WINDOW_HIDDEN) != 0, c.desc.hidden);
        EXPECT_EQ((flags & SDL_WINDOW_RESIZABLE) != 0, c.desc.resizable);
        EXPECT_STREQ(SDL_GetWindowTitle(handle), c.title);
        int width = 0, height = 0;
        SDLWindow_GetDrawableSize(window, &width, &height);
        EXPECT_EQ(width, c.desc.width);
        EXPECT_EQ(height, c.desc.height);
        SDLWindow_Destroy(window);
    }
    // Destroying null must be harmless and must not take a user away.
    SDLWindow_Destroy(nullptr);
    EXPECT_EQ(SDLVideo_GetUsers(), 0);
}

} // namespace
