/*
 * Builds the readable names of events that error reports print. Event_GetName picks a pattern by
 * event type and fills it with the name of the key, mouse, other or asynchronous sub-event. Fixed
 * names are string literals, while numbered ones are formatted into static buffers that later
 * calls overwrite. A caller that needs two names at once therefore has to copy the first. Numbers
 * without a name give a placeholder text, never null.
 */
#include "Run/Run_EventNames.h"

#include <cstdio>

#include "Instance/ObjectDef.h"

namespace {

constexpr const char* kUnknown = "<unknown>";

// Separate from the two buffers below, because Event_GetName reads a key or sub-event name while
// it writes here, and snprintf must not have overlapping source and destination.
char s_eventName[512];
char s_keyName[64];
// Shared by MouseEvent_GetName and OtherEvent_GetName, so a numbered result of one is lost when
// the other formats a name.
char s_numberedName[64];

} // namespace

const char* Key_GetName(int key)
{
    switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // In these two ranges the key numbers equal the ASCII codes of 0-9 and A-Z, so the cast gives
    // the character itself: 65 becomes "A-key". The later ranges subtract an offset: 99 gives
    // "Keypad-3" and 123 gives "F12". Keys between the ranges that the switch did not name, such
    // as 108, are unknown.
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90))
        std::snprintf(s_keyName, sizeof s_keyName, "%c-key", static_cast<char>(key));
    else if (key >= 96 && key <= 105)
        std::snprintf(s_keyName, sizeof s_keyName, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        std::snprintf(s_keyName, sizeof s_keyName, "F%d", key - 111);
    else
        return kUnknown;
    return s_keyName;
}

const char* MouseEvent_GetName(int number)
{
    static const char* const kFirst[] = {
        "Left Button",    "Right Button",  "Middle Button",  "No Button",       "Left Pressed", "Right Pressed",
        "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter",  "Mouse Leave",
    };
    static const char* const kJoystickDirections[] = {"Left", "Right", "Up", "Down"};
    static const char* const kGlobal[] = {
        "Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
        "Glob Left Released", "Glob Right Released", "Glob Middle Released",
    };
    // The bound must match the twelve entries of kFirst, which the number indexes directly.
    if (number >= 0 && number <= 11)
        return kFirst[number];
    // Joystick 1 at 16, joystick 2 at 31: four directions, a gap, eight buttons.
    for (int joystick = 1; joystick <= 2; ++joystick) {
        // Joystick 1 has directions at 16-19 and buttons at 21-28; joystick 2 has them at 31-34
        // and 36-43. The gap numbers 20 and 35 match neither test and end as unknown.
        const int base = joystick == 1 ? 16 : 31;
        if (number >= base && number < base + 4) {
            std::snprintf(s_numberedName, sizeof s_numberedName, "Joystick %d %s", joystick,
                          kJoystickDirections[number - base]);
            return s_numberedName;
        }
        // Buttons are numbered from 1: 21 - 16 - 4 is button 1 and 28 - 16 - 4 is button 8.
        if (number >= base + 5 && number < base + 13) {
            std::snprintf(s_numberedName, sizeof s_numberedName, "Joystick %d Button %d", joystick, number - base - 4);
            return s_numberedName;
        }
    }
    // Nine numbers for nine entries: 53 takes index 3, "Glob Left Pressed".
    if (number >= 50 && number <= 58)
        return kGlobal[number - 50];
    if (number == 60)
        return "Mouse Wheel Up";
    if (number == 61)
        return "Mouse Wheel Down";
    return kUnknown;
}

const char* OtherEvent_GetName(int number)
{
    static const char* const kFirst[] = {
        "Outside Room", "Intersect Boundary", "Game Start",    "Game End",    "Room Start",
        "Room End",     "No More Lives",      "Animation End", "End Of Path", "No More Health",
    };
    if (number >= 0 && number <= 9)
        return kFirst[number];
    // These names count from 0: 10 is "User Defined 0", 25 is "User Defined 15" and 47 is "Outside
    // View 7". Only the branches that format reach the return of the buffer at the end; the others
    // return a literal and leave it unchanged.
    if (number >= 10 && number <= 25)
        std::snprintf(s_numberedName, sizeof s_numberedName, "User Defined %d", number - 10);
    else if (number == 30)
        return "Close Button";
    else if (number >= 40 && number <= 47)
        std::snprintf(s_numberedName, sizeof s_numberedName, "Outside View %d", number - 40);
    else if (number >= 50 && number <= 57)
        std::snprintf(s_numberedName, sizeof s_numberedName, "Boundary View %d", number - 50);
    else if (number == 58)
        return "Animation Update";
    else
        return kUnknown;
    return s_numberedName;
}

const char* AsyncEvent_GetName(int number)
{
    // 64 and 65 lie inside the range but have no name, so they give the unknown text.
    switch (number) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 66: return "IAP";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    default: return kUnknown;
    }
}

// The meaning of number depends on type: an alarm, a key, an object index or a sub-event. Create,
// Destroy, Draw and PreCreate ignore it, so all Draw sub-events share one name.
const char* Event_GetName(int type, int number)
{
    char* out = s_eventName;
    const size_t size = sizeof s_eventName;
    switch (type) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: std::snprintf(out, size, "Alarm Event for alarm %d", number); break;
    case 3: std::snprintf(out, size, " Step Event%d", number); break;
    case 4: {
        // An object index that names no object still gives a name.
        const char* name = Object_GetName(number);
        std::snprintf(out, size, " Step Event%s", name != nullptr ? name : "");
        break;
    }
    case 5: std::snprintf(out, size, "Keyboard Event for %s Key", Key_GetName(number)); break;
    case 6: std::snprintf(out, size, "Mouse Event for %s", MouseEvent_GetName(number)); break;
    case 7:
        // Type 7 holds two families split at 60: 57 gives "Other Event: Boundary View 7" and 62
        // gives "Async Event: HTTP". 59 stays on the first side and prints as unknown.
        if (number >= 60)
            std::snprintf(out, size, "Async Event: %s", AsyncEvent_GetName(number));
        else
            std::snprintf(out, size, "Other Event: %s", OtherEvent_GetName(number));
        break;
    case 8: return "Draw Event";
    case 9: std::snprintf(out, size, "Key Press Event for %s Key", Key_GetName(number)); break;
    case 10: std::snprintf(out, size, "Key Release Event for %s Key", Key_GetName(number)); break;
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
    // Reached only by the cases that formatted into s_eventName; the literal cases return earlier
    // and keep the previous text intact.
    return out;
}
