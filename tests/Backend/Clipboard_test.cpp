#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Clipboard.h"
#include "Backend/SDL/SDL_Window.h"

namespace {

// The same round trips with SDL's clipboard (video running; the offscreen driver keeps the text
// in SDL) and with the process's own (no video).
void CheckRoundTrips()
{
    const std::string text = "H\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 %s";
    ASSERT_TRUE(Clipboard_SetText(text.c_str())) << Backend_GetError();
    EXPECT_TRUE(Clipboard_HasText());
    EXPECT_EQ(Clipboard_GetText(), text) << "text outside ASCII comes back unchanged";

    ASSERT_TRUE(Clipboard_SetText(""));
    EXPECT_FALSE(Clipboard_HasText()) << "an empty text leaves the clipboard empty";
    EXPECT_EQ(Clipboard_GetText(), "");

    ASSERT_TRUE(Clipboard_SetText("again"));
    ASSERT_TRUE(Clipboard_SetText(nullptr));
    EXPECT_FALSE(Clipboard_HasText());
}

TEST(Clipboard, RoundTripThroughSDL)
{
    ASSERT_TRUE(SDLVideo_Start()) << Backend_GetError();
    EXPECT_FALSE(Clipboard_IsProcessLocal());
    CheckRoundTrips();
    SDLVideo_Stop();
}

TEST(Clipboard, RoundTripWithoutVideo)
{
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_TRUE(Clipboard_IsProcessLocal());
    CheckRoundTrips();
}

} // namespace
