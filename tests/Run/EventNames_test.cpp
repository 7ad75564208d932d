/*
 * Checks the display names that Event_GetName builds from an event type and number, and
 * Key_GetName from a key code. One test walks a table of pairs and expected texts, including gaps
 * that must give a fallback name. The other pins down how long a returned pointer keeps its text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Run/Run_EventNames.h"

namespace {

TEST(EventNames, EventsKeysAndMouseEvents)
{
    struct Case
    {
        // The meaning of number depends on type: 11 is the alarm index in {2, 11}, 65 a key code
        // in {5, 65}, while {1, 3} gives a name that ignores it.
        int type, number;
        const char* name;
    };
    // Rows sit at the edges of number ranges: for type 6, 21 to 28 map to Joystick 1 buttons 1 to
    // 8, while 20 falls in a gap and yields <unknown>.
    const Case cases[] = {
        {0, 0, "Create Event"},
        {1, 3, "Destroy Event"},
        {2, 11, "Alarm Event for alarm 11"},
        {3, 1, " Step Event1"},
        {5, 65, "Keyboard Event for A-key Key"},
        {5, 48, "Keyboard Event for 0-key Key"},
        {5, 1, "Keyboard Event for <any key> Key"},
        {5, 200, "Keyboard Event for <unknown> Key"},
        {6, 0, "Mouse Event for Left Button"},
        {6, 11, "Mouse Event for Mouse Leave"},
        {6, 18, "Mouse Event for Joystick 1 Up"},
        {6, 20, "Mouse Event for <unknown>"},
        {6, 21, "Mouse Event for Joystick 1 Button 1"},
        {6, 28, "Mouse Event for Joystick 1 Button 8"},
        {6, 34, "Mouse Event for Joystick 2 Down"},
        {6, 43, "Mouse Event for Joystick 2 Button 8"},
        {6, 44, "Mouse Event for <unknown>"},
        {6, 58, "Mouse Event for Glob Middle Released"},
        {6, 61, "Mouse Event for Mouse Wheel Down"},
        {7, 30, "Other Event: Close Button"},
        {7, 25, "Other Event: User Defined 15"},
        {7, 47, "Other Event: Outside View 7"},
        {7, 50, "Other Event: Boundary View 0"},
        {7, 58, "Other Event: Animation Update"},
        {7, 59, "Other Event: <unknown>"},
        {7, 62, "Async Event: HTTP"},
        {7, 64, "Async Event: <unknown>"},
        {7, 75, "Async Event: System Event"},
        {8, 0, "Draw Event"},
        {9, 112, "Key Press Event for F1 Key"},
        {9, 123, "Key Press Event for F12 Key"},
        {10, 96, "Key Release Event for Keypad-0 Key"},
        {10, 111, "Key Release Event for Keypad / Key"},
        {11, 0, "<Unknown Event>"},
        {13, 0, "<Unknown Event>"},
        {14, 0, "PreCreate Event"},
        {-1, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(Event_GetName(c.type, c.number)), c.name) << c.type << "," << c.number;
}

TEST(EventNames, SharedTextsAreOverwrittenByTheNextCall)
{
    const char* first = Key_GetName(66);
    EXPECT_STREQ(first, "B-key");
    Key_GetName(67);
    // first was not reassigned, yet it now reads the text for 67, so callers must copy a name
    // before asking for another.
    EXPECT_STREQ(first, "C-key");
    EXPECT_STREQ(Event_GetName(4, -5), " Step Event<undefined>");
}

} // namespace
