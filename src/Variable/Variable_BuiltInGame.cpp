// Accessors of the game-wide built-in variables: arguments, fixed values, game state, room,
// backgrounds and views, input, time and environment; and the platform variables.

#include <cmath>
#include <cstring>
#include <ctime>

#include "Backend/SDL/SDL_WindowOps.h"
#include "Backend/Services/Services.h"
#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Block.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Variable_BuiltIn.h"
#include "Font/Font_FreeType.h"
#include "Support/Support_WorkingDirectory.h"
#include "Variable/Variable_Registrars.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_View.h"
#include "IO/IO_Events.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Object/Object_Events.h"
#include "Support/Support_Frame.h"
#include "Code/Code_EventData.h"
#include "Room/Room_State.h"
#include "Variable/Variable_Score.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Text.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Platform.h"

// Connects script variable names to engine state that belongs to no single instance. Accessors
// share one signature: a getter writes its result into the value passed in, a setter reads from
// it, and the bool result reports whether the access was carried out. Most are stamped out by
// macros over globals or over the current room's fields, so results depend on g_CurrentRoom,
// g_CurrentArguments and similar state at the moment of the call. Accessors become reachable by
// name once the registration functions at the end hand them to BuiltinVar_Register. Some setters
// do more than store: they change rooms, raise events or mark views dirty.
bool g_DateUseLocalTime = true;

namespace {

// Matches the sixteen names argument0 to argument15 registered below. SetArgument folds indices
// against this limit, not against the number of arguments actually passed.
constexpr int32_t kArgumentSlots = 16;

double ToReal(const RValue* value) { return BuiltinVar_ToReal(value); }
// Rounds before comparing, so 0.3 becomes 0 and counts as false, 0.8 becomes 1 and counts as true,
// and negative numbers are false. The on/off setters for rooms, backgrounds, views and the score
// display share this rule.
bool AtLeastOne(const RValue* value) { return Real_Nearest(ToReal(value)) > 0; }
// Fixed index ranges: an index outside [0, count) (or none) reaches element 0.
int32_t Fixed(int32_t index, int32_t count) { return index >= 0 && index < count ? index : 0; }
// Releases what out held before overwriting it, so a string it owned is not leaked. Because the
// release comes first, text must not point into storage that out itself owns.
void SetText(RValue* out, const char* text)
{
    RValue_Free(out);
    RValue_SetString(out, text);
}

// The expression is evaluated on each read, not at registration, so the variable follows the live
// state. Instance and index are unnamed because they are ignored: indexing such a variable changes
// nothing. Used outside the anonymous namespace, as for the BuiltinVar_Get functions further down,
// it defines a function other sources can link to.
#define GLOBAL_GETTER(fn, expr)                                                                                        \
    bool fn(CInstance*, int32_t, RValue* value)                                                                        \
    {                                                                                                                  \
        BuiltinVar_SetReal(value, static_cast<double>(expr));                                                          \
        return true;                                                                                                   \
    }
// The statement may be a whole braced block and refers to the parameter by the name value. The
// preprocessor does not treat braces as grouping, so a comma outside parentheses would split the
// macro's argument. The result is true whatever the statement did.
#define GLOBAL_SETTER(fn, statement)                                                                                   \
    bool fn(CInstance*, int32_t, RValue* value)                                                                        \
    {                                                                                                                  \
        statement;                                                                                                     \
        return true;                                                                                                   \
    }

// ---- Arguments ----------------------------------------------------------------------------------

const char kArgumentMissing[] = "illegal access of argument, argument is not provided to script";

GLOBAL_GETTER(GetArgumentRelative, g_ArgumentRelative ? 1 : 0)

bool GetArgument(CInstance*, int32_t arrayIndex, RValue* value)
{
    // Set before the check so that a failed read still leaves a defined result behind.
    BuiltinVar_SetUndefined(value);
    // Bounds are the arguments really passed, with no folding to element 0: in a script called
    // with two arguments, indices 0 and 1 are read and index 2 is reported. The null test covers
    // code that runs with no argument block.
    if (arrayIndex < 0 || arrayIndex >= g_CurrentArgumentCount || g_CurrentArguments == nullptr) {
        Runtime_ReportError("%s", kArgumentMissing);
        // The error has been reported and value holds undefined, so the read itself still returns
        // true, whereas the setters return false.
        return true;
    }
    // Here the index selects the argument, and the argument is copied as a whole. In GetArgumentN
    // the index instead selects an element inside one fixed argument.
    RValue_Copy(value, &g_CurrentArguments[arrayIndex]);
    return true;
}

// A write needs the argument to exist: the block holds exactly the arguments passed.
bool SetArgument(CInstance*, int32_t arrayIndex, RValue* value)
{
    // Folding works against the sixteen slots, so index 20 or -1 becomes 0, while index 5 stays 5
    // even if only three arguments were passed and is then rejected by the next test.
    const int32_t index = Fixed(arrayIndex, kArgumentSlots);
    // Also catches a call without arguments: the folded index 0 is not below a count of 0, so
    // nothing is written past the block.
    if (index >= g_CurrentArgumentCount || g_CurrentArguments == nullptr) {
        Runtime_ReportError("%s", kArgumentMissing);
        return false;
    }
    // The index has already been used up in choosing the argument, so kNoArrayIndex is passed and
    // the assignment is aimed at the argument itself, not at an element in it.
    Array_SetElement(&g_CurrentArguments[index], value, nullptr, kNoArrayIndex);
    return true;
}

// N is a template parameter because accessors are plain function pointers with no room for extra
// data: each argument name gets its own instantiation. Reading an argument that was not passed
// quietly gives undefined, without the error that indexing the argument variable reports.
template <int N>
bool GetArgumentN(CInstance*, int32_t arrayIndex, RValue* value)
{
    BuiltinVar_SetUndefined(value);
    if (g_CurrentArgumentCount <= N || g_CurrentArguments == nullptr)
        return true;
    // Reached only when the argument exists; on the early return above, value stays undefined.
    // From here Array_GetElement supplies the result, with arrayIndex passed on so that
    // argument2[3] asks for element 3 of the third argument.
    RValue_InitUnset(value);
    Array_GetElement(value, &g_CurrentArguments[N], nullptr, arrayIndex, false, false);
    return true;
}

// Stricter than the matching read: writing to an argument that was not passed is reported and
// returns false, because there is no slot in the block to hold the value. An index is passed
// through, so argument1[4] = x addresses element 4 of the second argument.
template <int N>
bool SetArgumentN(CInstance*, int32_t arrayIndex, RValue* value)
{
    if (g_CurrentArgumentCount <= N || g_CurrentArguments == nullptr) {
        Runtime_ReportError("%s", kArgumentMissing);
        return false;
    }
    Array_SetElement(&g_CurrentArguments[N], value, nullptr, arrayIndex);
    return true;
}

GLOBAL_GETTER(GetArgumentCount, g_CurrentArgumentCount)

// ---- Fixed values -------------------------------------------------------------------------------

bool GetUndefined(CInstance*, int32_t, RValue* value)
{
    BuiltinVar_SetUndefined(value);
    return true;
}
bool GetNaN(CInstance*, int32_t, RValue* value)
{
    // An IEEE 754 quiet NaN: the exponent bits are all ones and the top fraction bit is set, here
    // with the sign bit set as well. Spelling out the bits gives scripts one fixed pattern instead
    // of whichever NaN a library macro yields.
    const uint64_t bits = 0xFFF8000000000000ull;
    double nan;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules, which a pointer
    // cast from uint64_t to double would do.
    std::memcpy(&nan, &bits, sizeof nan);
    BuiltinVar_SetReal(value, nan);
    return true;
}
GLOBAL_GETTER(GetInfinity, HUGE_VAL)
bool GetPointerInvalid(CInstance*, int32_t, RValue* value)
{
    // The assignment that follows overwrites the whole value, so anything it owned has to be
    // released first. The invalid pointer is the address with all bits set, which keeps it
    // distinct from pointer_null.
    RValue_Free(value);
    *value = RValue_MakePtr(reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
    return true;
}
bool GetPointerNull(CInstance*, int32_t, RValue* value)
{
    RValue_Free(value);
    *value = RValue_MakePtr(nullptr);
    return true;
}
// Only bit 0 of the header field counts, and it is inverted: 0 or 2 reads as debug mode 1, while 1
// or 3 reads as 0.
GLOBAL_GETTER(GetDebugMode, (g_GameHeader.quiet & 1) == 0 ? 1 : 0)

// ---- Score, lives and health --------------------------------------------------------------------

GLOBAL_GETTER(GetScore, g_Score)
GLOBAL_SETTER(SetScore, g_Score = Real_Nearest(ToReal(value)))
GLOBAL_GETTER(GetLives, g_Lives)
GLOBAL_SETTER(SetLives, {
    const int32_t old = g_Lives;
    g_Lives = Real_Nearest(ToReal(value));
    if (old > 0 && g_Lives < 1)
        Event_PerformForAll(kEventOther, kEventOtherNoMoreLives);
})
GLOBAL_GETTER(GetHealth, g_Health)
GLOBAL_SETTER(SetHealth, {
    const double old = g_Health;
    g_Health = ToReal(value);
    if (old > 0.0 && g_Health <= 0.0)
        Event_PerformForAll(kEventOther, kEventOtherNoMoreHealth);
})
GLOBAL_GETTER(GetShowScore, g_ShowScore ? 1 : 0)
GLOBAL_SETTER(SetShowScore, {
    g_ShowScore = AtLeastOne(value);
    g_ShowScoreSet = true;
})
GLOBAL_GETTER(GetShowLives, g_ShowLives ? 1 : 0)
GLOBAL_SETTER(SetShowLives, g_ShowLives = AtLeastOne(value))
GLOBAL_GETTER(GetShowHealth, g_ShowHealth ? 1 : 0)
GLOBAL_SETTER(SetShowHealth, g_ShowHealth = AtLeastOne(value))

// Captions hold a string's record with one more reference; any other value clears them.
void StoreCaption(StringRecord** caption, const RValue* value)
{
    // The caption shares the string's record instead of copying its text, so the reference count
    // must stay balanced: one reference per caption that points to the record.
    StringRecord* record = value->Kind() == VALUE_STRING ? value->str : nullptr;
    // The new reference is taken before the old one is dropped. If a script assigns a caption its
    // own current string, both are the same record, and releasing first could free it while it is
    // still about to be stored.
    if (record != nullptr)
        ++record->refCount;
    // A null record stands for no caption, so the first assignment has nothing to release.
    if (*caption != nullptr)
        ErrorTextRecord_Release(*caption);
    *caption = record;
}
// Builds a getter and setter around one global record pointer. The setter passes the pointer's
// address, so StoreCaption can swap the record and settle both reference counts; assigning to the
// global directly would skip that.
#define CAPTION(getFn, setFn, record)                                                                                  \
    bool getFn(CInstance*, int32_t, RValue* value)                                                                     \
    {                                                                                                                  \
        RValue_Free(value);                                                                                            \
        RValue_SetFromErrorText(value, record);                                                                        \
        return true;                                                                                                   \
    }                                                                                                                  \
    GLOBAL_SETTER(setFn, StoreCaption(&record, value))
CAPTION(GetCaptionScore, SetCaptionScore, g_ScoreCaption)
CAPTION(GetCaptionLives, SetCaptionLives, g_LivesCaption)
CAPTION(GetCaptionHealth, SetCaptionHealth, g_HealthCaption)

// ---- Events and errors ----------------------------------------------------------------------------

GLOBAL_GETTER(GetEventType, g_EventType)
GLOBAL_GETTER(GetEventNumber, g_EventNumber)
GLOBAL_GETTER(GetEventObject, g_EventObject)
GLOBAL_GETTER(GetEventAction, g_EventAction)
GLOBAL_GETTER(GetErrorOccurred, g_ErrorOccurred ? 1 : 0)
GLOBAL_SETTER(SetErrorOccurred, g_ErrorOccurred = ToReal(value) >= 0.5)
bool GetErrorLast(CInstance*, int32_t, RValue* value)
{
    RValue_Free(value);
    // The last error is kept as a string record, just like the captions, so it is turned into a
    // value by the same helper.
    RValue_SetFromErrorText(value, ErrorText_LastErrorRecord());
    return true;
}
// Only a string carries a record to hand over; a number or any other kind is passed on as null.
GLOBAL_SETTER(SetErrorLast, ErrorText_SetLastErrorRecord(value->Kind() == VALUE_STRING ? value->str : nullptr))

// ---- Instances ----------------------------------------------------------------------------------

GLOBAL_GETTER(GetInstanceCount, g_CurrentRoom != nullptr ? g_CurrentRoom->m_active.count : -1)
bool GetInstanceId(CInstance*, int32_t arrayIndex, RValue* value)
{
    int32_t id = -4; // noone
    // Without a room, or for an index outside the active list, the result stays noone and no error
    // is raised.
    if (g_CurrentRoom != nullptr && arrayIndex >= 0 && arrayIndex < g_CurrentRoom->m_active.count) {
        const CInstance* instance = g_CurrentRoom->m_active.head;
        // The active instances form a linked list, so index 3 means following m_roomNext three
        // times from the head. The cost grows with the index, and the order is list order. The
        // null test ends the walk if the chain is shorter than the count.
        for (int32_t i = 0; i < arrayIndex && instance != nullptr; ++i)
            instance = instance->m_roomNext;
        if (instance != nullptr)
            id = instance->m_id;
    }
    BuiltinVar_SetReal(value, id);
    return true;
}

// ---- Room ---------------------------------------------------------------------------------------

#define ROOM_FIELD(getFn, setFn, field, missing, store)                                                                \
    GLOBAL_GETTER(getFn, g_CurrentRoom != nullptr ? static_cast<double>(g_CurrentRoom->field) : (missing))             \
    GLOBAL_SETTER(setFn, if (g_CurrentRoom != nullptr) g_CurrentRoom->field = store)

// Reading gives the stored index, but writing goes through Room_Goto with the rounded value and
// does not assign the index here. For the ROOM_FIELD pairs that follow, a read without a current
// room gives -1 and a write is ignored.
GLOBAL_GETTER(GetRoom, g_CurrentRoomIndex)
GLOBAL_SETTER(SetRoom, Room_Goto(Real_Nearest(ToReal(value))))
GLOBAL_GETTER(GetRoomFirst, Room_GetFirst())
GLOBAL_GETTER(GetRoomLast, Room_GetLast())
ROOM_FIELD(GetRoomWidth, SetRoomWidth, m_width, -1.0, Real_Nearest(ToReal(value)))
ROOM_FIELD(GetRoomHeight, SetRoomHeight, m_height, -1.0, Real_Nearest(ToReal(value)))
ROOM_FIELD(GetRoomPersistent, SetRoomPersistent, m_persistent, -1.0, AtLeastOne(value))
ROOM_FIELD(GetBackgroundColour, SetBackgroundColour, m_backgroundColour, -1.0,
           static_cast<uint32_t>(Real_Nearest(ToReal(value))))
ROOM_FIELD(GetBackgroundShowColour, SetBackgroundShowColour, m_showBackgroundColour, -1.0, AtLeastOne(value))
ROOM_FIELD(GetViewEnabled, SetViewEnabled, m_viewsEnabled, -1.0, AtLeastOne(value))

bool GetRoomCaption(CInstance*, int32_t, RValue* value)
{
    SetText(value, g_CurrentRoom != nullptr ? g_CurrentRoom->m_caption : "");
    return true;
}
GLOBAL_SETTER(SetRoomCaption, {
    if (g_CurrentRoom != nullptr) {
        // The room owns its caption as a separate allocation, unlike the score captions, which
        // share a counted record. So the old text is freed and the new one duplicated; storing the
        // value's own pointer would leave the room freeing memory it does not own. A value that is
        // not a string leaves the caption null.
        MM_FREE(g_CurrentRoom->m_caption);
        g_CurrentRoom->m_caption = value->Kind() == VALUE_STRING ? String_Duplicate(RValue_GetStringText(value))
                                                                 : nullptr;
    }
})

bool GetRoomSpeed(CInstance*, int32_t, RValue* value)
{
    // In the version 2 runtime the speed belongs to the game clock and can be read without a room.
    // Otherwise it is a field of the current room, and -1 means there is none.
    if (g_Version2Runtime.load())
        BuiltinVar_SetReal(value, g_GameClock.GetFps());
    else
        BuiltinVar_SetReal(value, g_CurrentRoom != nullptr ? g_CurrentRoom->m_speed : -1);
    return true;
}
bool SetRoomSpeed(CInstance*, int32_t, RValue* value)
{
    const double speed = ToReal(value);
    // The test uses the rounded speed, so 0.3 is refused as well as 0 and negative numbers. A
    // refused write reports the error, returns false and leaves the old speed in place.
    if (Real_Nearest(speed) < 1) {
        Runtime_ReportError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // The clock receives the speed with its fraction, while the room keeps a whole number: 59.9 is
    // passed to the clock as it is but stored in the room as 59. The range test precedes the cast
    // because converting a double too large for int32_t is undefined in C++.
    if (g_Version2Runtime.load())
        g_GameClock.SetFps(speed);
    else if (g_CurrentRoom != nullptr)
        g_CurrentRoom->m_speed = speed < 2147483647.0 ? static_cast<int32_t>(speed) : 0;
    return true;
}

GLOBAL_GETTER(GetTransitionKind, g_TransitionKind)
bool SV_TransitionKind(CInstance*, int32_t, RValue* value)
{
    g_TransitionKind = Real_Nearest(ToReal(value));
    g_DebugConsole->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    // Whatever number was written, the kind is 0 once the setter returns, so later reads see 0.
    g_TransitionKind = 0;
    return true;
}
// The steps variable has no state behind it: it reads 0, and writes are accepted and dropped. The
// cast to void only keeps the compiler from warning about the unused parameter.
GLOBAL_GETTER(GetTransitionSteps, 0)
GLOBAL_SETTER(SetTransitionSteps, (void)value)

// ---- Backgrounds --------------------------------------------------------------------------------

RoomBackground* Background(int32_t index)
{
    // Null means exactly one thing, that no room is current; a bad index is folded to slot 0
    // instead, so background_x[-1] addresses the first background. The pointer leads into the
    // room's own array, so it must not be kept beyond the room's life.
    return g_CurrentRoom != nullptr ? &g_CurrentRoom->m_backgrounds[Fixed(index, kRoomBackgroundCount)] : nullptr;
}
// Without a room a read gives -1 and a write does nothing, yet both return true. The store
// expression is evaluated inside the setter, where value is in scope. Fields stored as float lose
// precision: an alpha of 0.1 reads back as about 0.1000000015.
#define BACKGROUND_FIELD(getFn, setFn, field, store)                                                                   \
    bool getFn(CInstance*, int32_t arrayIndex, RValue* value)                                                          \
    {                                                                                                                  \
        const RoomBackground* slot = Background(arrayIndex);                                                           \
        BuiltinVar_SetReal(value, slot != nullptr ? static_cast<double>(slot->field) : -1.0);                          \
        return true;                                                                                                   \
    }                                                                                                                  \
    bool setFn(CInstance*, int32_t arrayIndex, RValue* value)                                                          \
    {                                                                                                                  \
        if (RoomBackground* slot = Background(arrayIndex))                                                             \
            slot->field = store;                                                                                       \
        return true;                                                                                                   \
    }
// Flags are stored through AtLeastOne, so writing 5 reads back as 1. Index and blend are rounded
// to whole numbers; positions, scales, speeds and alpha keep their fraction as float.
BACKGROUND_FIELD(GetBackgroundVisible, SetBackgroundVisible, visible, AtLeastOne(value))
BACKGROUND_FIELD(GetBackgroundForeground, SetBackgroundForeground, foreground, AtLeastOne(value))
BACKGROUND_FIELD(GetBackgroundIndex, SetBackgroundIndex, index, Real_Nearest(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundX, SetBackgroundX, x, static_cast<float>(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundY, SetBackgroundY, y, static_cast<float>(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundHTiled, SetBackgroundHTiled, htiled, AtLeastOne(value))
BACKGROUND_FIELD(GetBackgroundVTiled, SetBackgroundVTiled, vtiled, AtLeastOne(value))
BACKGROUND_FIELD(GetBackgroundXScale, SetBackgroundXScale, xscale, static_cast<float>(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundYScale, SetBackgroundYScale, yscale, static_cast<float>(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundHSpeed, SetBackgroundHSpeed, hspeed, static_cast<float>(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundVSpeed, SetBackgroundVSpeed, vspeed, static_cast<float>(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundBlend, SetBackgroundBlend, blend, Real_Nearest(ToReal(value)))
BACKGROUND_FIELD(GetBackgroundAlpha, SetBackgroundAlpha, alpha, static_cast<float>(ToReal(value)))
// The size of the background asset the slot shows; 0 without a room or an existing asset.
double ShownBackgroundSize(int32_t arrayIndex, bool height)
{
    const RoomBackground* slot = Background(arrayIndex);
    // The slot holds only an asset index, which may match no existing background, so the lookup
    // result is tested as well as the slot.
    const CBackground* asset = slot != nullptr ? Background_FindByIndex(slot->index) : nullptr;
    // This is the asset's own size; the slot's xscale and yscale play no part in it.
    return asset == nullptr ? 0.0 : static_cast<double>(height ? asset->GetHeight() : asset->GetWidth());
}
bool GetBackgroundWidth(CInstance*, int32_t arrayIndex, RValue* value)
{
    BuiltinVar_SetReal(value, ShownBackgroundSize(arrayIndex, false));
    return true;
}
bool GetBackgroundHeight(CInstance*, int32_t arrayIndex, RValue* value)
{
    BuiltinVar_SetReal(value, ShownBackgroundSize(arrayIndex, true));
    return true;
}

// ---- Views --------------------------------------------------------------------------------------

RoomView* View(int32_t index)
{
    // Same contract as Background: null only when no room is current, and an index outside the
    // range reaches view 0.
    return g_CurrentRoom != nullptr ? &g_CurrentRoom->m_views[Fixed(index, kRoomViewCount)] : nullptr;
}
// The dirty argument is a constant for each field: true for the view rectangle, the port and the
// angle, false for the rest. A new field that affects how a view is laid out needs true, or
// GR_SetViewsDirty is not told of the change. The call is made even without a room. The missing
// argument is what a read gives when no room exists.
#define VIEW_FIELD(getFn, setFn, field, store, dirty, missing)                                                         \
    bool getFn(CInstance*, int32_t arrayIndex, RValue* value)                                                          \
    {                                                                                                                  \
        const RoomView* view = View(arrayIndex);                                                                       \
        BuiltinVar_SetReal(value, view != nullptr ? static_cast<double>(view->field) : (missing));                     \
        return true;                                                                                                   \
    }                                                                                                                  \
    bool setFn(CInstance*, int32_t arrayIndex, RValue* value)                                                          \
    {                                                                                                                  \
        if (RoomView* view = View(arrayIndex))                                                                         \
            view->field = store;                                                                                       \
        if (dirty)                                                                                                     \
            GR_SetViewsDirty();                                                                                        \
        return true;                                                                                                   \
    }
// This and VIEW_INT expand inside the generated setter and rely on its parameter being called
// value, so they make sense only as the store argument of VIEW_FIELD.
#define VIEW_FLOAT static_cast<float>(ToReal(value))
#define VIEW_INT Real_Nearest(ToReal(value))
// In the list that follows, the view rectangle and angle keep fractions, while ports, borders,
// speeds and ids are rounded, so a port position of 10.7 is stored as 11. The camera is the one
// field that reads 0 instead of -1 without a room.
GLOBAL_GETTER(GetViewCurrent, g_CurrentView)
VIEW_FIELD(GetViewVisible, SetViewVisible, visible, AtLeastOne(value), false, -1.0)
VIEW_FIELD(GetViewXView, SetViewXView, viewX, VIEW_FLOAT, true, -1.0)
VIEW_FIELD(GetViewYView, SetViewYView, viewY, VIEW_FLOAT, true, -1.0)
VIEW_FIELD(GetViewWView, SetViewWView, viewWidth, VIEW_FLOAT, true, -1.0)
VIEW_FIELD(GetViewHView, SetViewHView, viewHeight, VIEW_FLOAT, true, -1.0)
VIEW_FIELD(GetViewXPort, SetViewXPort, portX, VIEW_INT, true, -1.0)
VIEW_FIELD(GetViewYPort, SetViewYPort, portY, VIEW_INT, true, -1.0)
VIEW_FIELD(GetViewWPort, SetViewWPort, portWidth, VIEW_INT, true, -1.0)
VIEW_FIELD(GetViewHPort, SetViewHPort, portHeight, VIEW_INT, true, -1.0)
VIEW_FIELD(GetViewAngle, SetViewAngle, angle, VIEW_FLOAT, true, -1.0)
VIEW_FIELD(GetViewHBorder, SetViewHBorder, borderX, VIEW_INT, false, -1.0)
VIEW_FIELD(GetViewVBorder, SetViewVBorder, borderY, VIEW_INT, false, -1.0)
VIEW_FIELD(GetViewHSpeed, SetViewHSpeed, speedX, VIEW_INT, false, -1.0)
VIEW_FIELD(GetViewVSpeed, SetViewVSpeed, speedY, VIEW_INT, false, -1.0)
VIEW_FIELD(GetViewObject, SetViewObject, followed, VIEW_INT, false, -1.0)
VIEW_FIELD(GetViewSurfaceId, SetViewSurfaceId, surfaceId, VIEW_INT, false, -1.0)
VIEW_FIELD(GetViewCamera, SetViewCamera, cameraId, VIEW_INT, false, 0.0)

// ---- Input --------------------------------------------------------------------------------------

// Without views the room position under the mouse is its window position.
// The room position under mouse device 0, through the views.
GLOBAL_GETTER(GetMouseX, IO_GetMouseRoomX(0))
GLOBAL_GETTER(GetMouseY, IO_GetMouseRoomY(0))
GLOBAL_GETTER(GetMouseButton, IO_GetMouseButton(0))
GLOBAL_SETTER(SetMouseButton, IO_SetMouseButton(Real_Nearest(ToReal(value)), 0))
GLOBAL_GETTER(GetMouseLastButton, IO_GetMouseLastButton(0))
GLOBAL_SETTER(SetMouseLastButton, IO_SetMouseLastButton(Real_Nearest(ToReal(value)), 0))
GLOBAL_GETTER(GetKeyboardKey, IO_GetKey())
GLOBAL_SETTER(SetKeyboardKey, IO_SetKey(Real_Nearest(ToReal(value))))
GLOBAL_GETTER(GetKeyboardLastKey, IO_GetLastKey())
GLOBAL_SETTER(SetKeyboardLastKey, IO_SetLastKey(Real_Nearest(ToReal(value))))

// The code point as UTF-8; invalid code points become U+FFFD.
void EncodeUTF8(int32_t code, char out[5])
{
    // Going through unsigned lets one comparison catch negative codes too: -1 becomes 0xFFFFFFFF,
    // fails the upper limit and is replaced.
    uint32_t c = static_cast<uint32_t>(code);
    // The range 0xD800 to 0xDFFF is reserved for UTF-16 surrogates, which have no valid UTF-8
    // form.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    int n = 0;
    if (c < 0x80) {
        // ASCII passes through as one byte. Code 0 writes a zero byte first, so the result reads
        // as an empty string.
        out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes carry 5 and 6 bits. For U+00E9 the upper part is 3 and the lower 0x29, giving
        // C3 A9.
        out[n++] = static_cast<char>(0xC0 | (c >> 6));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits. U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
        // The replacement character U+FFFD is also encoded here.
        out[n++] = static_cast<char>(0xE0 | (c >> 12));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four bytes carry 3, 6, 6 and 6 bits. U+1F600 splits into 0, 0x1F, 0x18 and 0, giving F0
        // 9F 98 80.
        out[n++] = static_cast<char>(0xF0 | (c >> 18));
        out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    // The longest form takes four bytes, so the terminator lands at most in out[4], the last
    // element of the buffer.
    out[n] = '\0';
}
bool GetKeyboardLastChar(CInstance*, int32_t, RValue* value)
{
    char text[5];
    EncodeUTF8(IO_GetLastChar(), text);
    SetText(value, text);
    return true;
}
// Only the first byte of the string is used, so writing "Abc" stores 65. An empty string or a
// value of another kind leaves the last character as it was.
GLOBAL_SETTER(SetKeyboardLastChar, {
    const char* text = value->Kind() == VALUE_STRING ? RValue_GetStringText(value) : nullptr;
    if (text != nullptr && text[0] != '\0')
        IO_SetLastChar(static_cast<signed char>(text[0]));
})
bool GetKeyboardString(CInstance*, int32_t, RValue* value)
{
    SetText(value, IO_GetKeyboardString());
    return true;
}
// A value that is not a string is passed on as null, so IO_SetKeyboardString has to accept null.
GLOBAL_SETTER(SetKeyboardString,
              IO_SetKeyboardString(value->Kind() == VALUE_STRING ? RValue_GetStringText(value) : nullptr))
GLOBAL_GETTER(GetCursorSprite, g_CursorSprite)
GLOBAL_SETTER(SetCursorSprite, g_CursorSprite = Real_Nearest(ToReal(value)))

// ---- Time ---------------------------------------------------------------------------------------

GLOBAL_GETTER(GetFps, g_Fps)
GLOBAL_GETTER(GetFpsReal, g_FpsReal)
GLOBAL_GETTER(GetCurrentTime, Clock_GetMicroseconds() / 1000)
#define DATE_GETTER(fn, expr)                                                                                          \
    bool fn(CInstance*, int32_t, RValue* value)                                                                        \
    {                                                                                                                  \
        struct tm now = {};                                                                                            \
        Date_CurrentBrokenDown(&now);                                                                                  \
        BuiltinVar_SetReal(value, static_cast<double>(expr));                                                          \
        return true;                                                                                                   \
    }
DATE_GETTER(GetCurrentYear, now.tm_year + 1900)
DATE_GETTER(GetCurrentMonth, now.tm_mon + 1)
DATE_GETTER(GetCurrentDay, now.tm_mday)
DATE_GETTER(GetCurrentWeekday, now.tm_wday)
DATE_GETTER(GetCurrentHour, now.tm_hour)
DATE_GETTER(GetCurrentMinute, now.tm_min)
DATE_GETTER(GetCurrentSecond, now.tm_sec)

// ---- Environment --------------------------------------------------------------------------------

bool GetWorkingDirectory(CInstance*, int32_t, RValue* value)
{
    // The directory variables go through RValue_SetDirectory, so scripts can append a file name to
    // a non-empty result without adding a separator.
    RValue_SetDirectory(value, WorkingDirectory_Get());
    return true;
}
bool GetTempDirectory(CInstance*, int32_t, RValue* value)
{
    // The path is allocated for this call and belongs to it, so it is freed once the value has
    // been set. A null result reads as an empty string.
    char* path = File_GetTempDirectory();
    RValue_SetDirectory(value, path != nullptr ? path : "");
    MM_FREE(path);
    return true;
}
bool GetProgramDirectory(CInstance*, int32_t, RValue* value)
{
    const char* executable = Win32_GetExecutablePath();
    // The folder is a new allocation freed below, whereas the executable path is only borrowed. If
    // either step yields null, the variable reads as an empty string.
    char* folder = executable != nullptr ? Path_GetDirectory(executable, false) : nullptr;
    RValue_SetDirectory(value, folder != nullptr ? folder : "");
    MM_FREE(folder);
    return true;
}
bool GetGameSaveId(CInstance*, int32_t, RValue* value)
{
    // Borrowed like the executable path: it is used here and not freed.
    const char* path = Win32_GetSaveAreaPath();
    RValue_SetDirectory(value, path != nullptr ? path : "");
    return true;
}
GLOBAL_GETTER(GetGameId, static_cast<int32_t>(g_GameHeader.gameId))
bool GetGameDisplayName(CInstance*, int32_t, RValue* value)
{
    // A header without a name reads as an empty string, so scripts get a string in either case.
    // The project name works the same way.
    SetText(value, g_GameHeader.displayName != nullptr ? g_GameHeader.displayName : "");
    return true;
}
bool GetGameProjectName(CInstance*, int32_t, RValue* value)
{
    SetText(value, g_GameHeader.gameName != nullptr ? g_GameHeader.gameName : "");
    return true;
}
GLOBAL_GETTER(GetApplicationSurface, g_ApplicationSurfaceId)
GLOBAL_GETTER(GetFontTexturePageSize, g_FontTexturePageSize)
bool SetFontTexturePageSize(CInstance*, int32_t, RValue* value)
{
    // The value is treated as an argument list with a single entry, hence index 0. No range is
    // enforced here: the converted number is stored as it comes.
    g_FontTexturePageSize = Arg_ToInt32(value, 0);
    return true;
}

// ---- Platform -----------------------------------------------------------------------------------

GLOBAL_GETTER(GetOsType, OS_GetType())
GLOBAL_GETTER(GetOsDevice, -1)
GLOBAL_GETTER(GetOsVersion, Services_GetOSVersion())
GLOBAL_GETTER(GetOsBrowser, -1) // not a browser
GLOBAL_GETTER(GetBrowserWidth, Window_GetClientWidth())
GLOBAL_GETTER(GetBrowserHeight, Window_GetClientHeight())

} // namespace

// ---- Game-wide getters of the instance list -----------------------------------------------------

GLOBAL_GETTER(BuiltinVar_GetAsyncLoad, g_AsyncLoad)
GLOBAL_GETTER(BuiltinVar_GetEventData, g_EventData)
GLOBAL_GETTER(BuiltinVar_GetIapData, g_IapData)
GLOBAL_GETTER(BuiltinVar_GetDisplayAA, g_DisplayAAMask)
GLOBAL_GETTER(BuiltinVar_GetDeltaTime, g_StepDeltaTime)
GLOBAL_GETTER(BuiltinVar_GetWebGLEnabled, 1)

// ---- State ---------------------------------------------------------------------------------------

void Date_CurrentBrokenDown(struct tm* out)
{
    // The clock is read anew on each call, and each date variable makes its own call. Two of them
    // read in a row can therefore fall on either side of a change of minute or hour.
    const time_t now = time(nullptr);
    // The flag is consulted on each call, so changing it affects the next read. Both functions
    // fill the caller's struct instead of a shared static one. The fields follow the C convention,
    // years since 1900 and months from 0, so the getters add 1900 and 1: tm_year 100 with tm_mon 0
    // reads as 2000 and 1.
    if (g_DateUseLocalTime)
        localtime_r(&now, out);
    else
        gmtime_r(&now, out);
}

// Stores a directory so that it ends in a separator, adding a backslash only when neither slash is
// there: "saves" becomes "saves\", while "saves/" stays as it is.
void RValue_SetDirectory(RValue* value, const char* text)
{
    // The text must not be null, which is why callers substitute an empty string. It must not
    // belong to value either, since value is released before the text is read again.
    const size_t length = std::strlen(text);
    RValue_Free(value);
    // The empty test has to come first, because length - 1 would wrap around to a huge index. An
    // empty text also stays empty, as a lone separator would name the root instead of no
    // directory.
    if (length == 0 || text[length - 1] == '/' || text[length - 1] == '\\') {
        RValue_SetString(value, text);
        return;
    }
    // Two extra bytes hold the separator and the terminator: "saves" has 5 characters and needs 7
    // bytes.
    char* longer = static_cast<char*>(MM_ALLOC(length + 2, false));
    // If memory runs out, the path is still delivered, only without its final separator.
    if (longer == nullptr) {
        RValue_SetString(value, text);
        return;
    }
    // Copies the characters without their terminator; its place is taken by the separator, and a
    // new terminator follows.
    std::memcpy(longer, text, length);
    longer[length] = '\\';
    longer[length + 1] = '\0';
    RValue_SetString(value, longer);
    // Freeing the buffer straight away relies on RValue_SetString having made its own copy of the
    // text.
    MM_FREE(longer);
}

// ---- Registration -------------------------------------------------------------------------------

void BuiltinVar_RegisterPlatformVars()
{
    // A null setter marks a name as having no write accessor, here and in the list below.
    BuiltinVar_Register("os_type", GetOsType, nullptr);
    BuiltinVar_Register("os_device", GetOsDevice, nullptr);
    BuiltinVar_Register("os_version", GetOsVersion, nullptr);
    BuiltinVar_Register("os_browser", GetOsBrowser, nullptr);
    BuiltinVar_Register("browser_width", GetBrowserWidth, nullptr);
    BuiltinVar_Register("browser_height", GetBrowserHeight, nullptr);
}

void BuiltinVar_RegisterGlobals()
{
    // Must run before the first registration below: it records how many variables exist so far as
    // the start of the global ones. With 40 already registered, the mark is 40. Registering a
    // global name ahead of this line would leave it below the mark.
    g_FirstGlobalBuiltinSlot = g_BuiltinVariableCount;
    BuiltinVar_Register("argument_relative", GetArgumentRelative, nullptr);
    BuiltinVar_Register("argument", GetArgument, SetArgument);
    // One instantiation per name. The template number must agree with the name, since nothing else
    // ties them together, and the number of names goes with kArgumentSlots.
    BuiltinVar_Register("argument0", GetArgumentN<0>, SetArgumentN<0>);
    BuiltinVar_Register("argument1", GetArgumentN<1>, SetArgumentN<1>);
    BuiltinVar_Register("argument2", GetArgumentN<2>, SetArgumentN<2>);
    BuiltinVar_Register("argument3", GetArgumentN<3>, SetArgumentN<3>);
    BuiltinVar_Register("argument4", GetArgumentN<4>, SetArgumentN<4>);
    BuiltinVar_Register("argument5", GetArgumentN<5>, SetArgumentN<5>);
    BuiltinVar_Register("argument6", GetArgumentN<6>, SetArgumentN<6>);
    BuiltinVar_Register("argument7", GetArgumentN<7>, SetArgumentN<7>);
    BuiltinVar_Register("argument8", GetArgumentN<8>, SetArgumentN<8>);
    BuiltinVar_Register("argument9", GetArgumentN<9>, SetArgumentN<9>);
    BuiltinVar_Register("argument10", GetArgumentN<10>, SetArgumentN<10>);
    BuiltinVar_Register("argument11", GetArgumentN<11>, SetArgumentN<11>);
    BuiltinVar_Register("argument12", GetArgumentN<12>, SetArgumentN<12>);
    BuiltinVar_Register("argument13", GetArgumentN<13>, SetArgumentN<13>);
    BuiltinVar_Register("argument14", GetArgumentN<14>, SetArgumentN<14>);
    BuiltinVar_Register("argument15", GetArgumentN<15>, SetArgumentN<15>);
    BuiltinVar_Register("argument_count", GetArgumentCount, nullptr);
    BuiltinVar_Register("debug_mode", GetDebugMode, nullptr);
    BuiltinVar_Register("pointer_invalid", GetPointerInvalid, nullptr);
    BuiltinVar_Register("pointer_null", GetPointerNull, nullptr);
    BuiltinVar_Register("undefined", GetUndefined, nullptr);
    BuiltinVar_Register("NaN", GetNaN, nullptr);
    BuiltinVar_Register("infinity", GetInfinity, nullptr);
    BuiltinVar_Register("room", GetRoom, SetRoom);
    BuiltinVar_Register("room_first", GetRoomFirst, nullptr);
    BuiltinVar_Register("room_last", GetRoomLast, nullptr);
    BuiltinVar_Register("transition_kind", GetTransitionKind, SV_TransitionKind);
    BuiltinVar_Register("transition_steps", GetTransitionSteps, SetTransitionSteps);
    BuiltinVar_Register("score", GetScore, SetScore);
    // Writing lives stores the rounded number first and then raises the no-more-lives event if the
    // count fell from above 0 to below 1. Going from 1 to 0 raises it; going from 0 to -1 does
    // not. Handlers already see the new count.
    BuiltinVar_Register("lives", GetLives, SetLives);
    // Works like lives but without rounding: a drop from 0.5 to 0.2 raises nothing, and the event
    // comes only when a positive health reaches 0 or less.
    BuiltinVar_Register("health", GetHealth, SetHealth);
    BuiltinVar_Register("game_id", GetGameId, nullptr);
    BuiltinVar_Register("game_display_name", GetGameDisplayName, nullptr);
    BuiltinVar_Register("game_project_name", GetGameProjectName, nullptr);
    BuiltinVar_Register("game_save_id", GetGameSaveId, nullptr);
    BuiltinVar_Register("working_directory", GetWorkingDirectory, nullptr);
    BuiltinVar_Register("temp_directory", GetTempDirectory, nullptr);
    BuiltinVar_Register("program_directory", GetProgramDirectory, nullptr);
    // Reads -1 when no room is current, which tells that case apart from a room with 0 active
    // instances.
    BuiltinVar_Register("instance_count", GetInstanceCount, nullptr);
    BuiltinVar_Register("instance_id", GetInstanceId, nullptr);
    BuiltinVar_Register("room_width", GetRoomWidth, SetRoomWidth);
    BuiltinVar_Register("room_height", GetRoomHeight, SetRoomHeight);
    BuiltinVar_Register("room_caption", GetRoomCaption, SetRoomCaption);
    BuiltinVar_Register("room_speed", GetRoomSpeed, SetRoomSpeed);
    BuiltinVar_Register("room_persistent", GetRoomPersistent, SetRoomPersistent);
    // Both spellings are registered with the same accessors, so a write through background_color
    // is seen through background_colour.
    BuiltinVar_Register("background_color", GetBackgroundColour, SetBackgroundColour);
    BuiltinVar_Register("background_showcolor", GetBackgroundShowColour, SetBackgroundShowColour);
    BuiltinVar_Register("background_colour", GetBackgroundColour, SetBackgroundColour);
    BuiltinVar_Register("background_showcolour", GetBackgroundShowColour, SetBackgroundShowColour);
    BuiltinVar_Register("background_visible", GetBackgroundVisible, SetBackgroundVisible);
    BuiltinVar_Register("background_foreground", GetBackgroundForeground, SetBackgroundForeground);
    BuiltinVar_Register("background_index", GetBackgroundIndex, SetBackgroundIndex);
    BuiltinVar_Register("background_x", GetBackgroundX, SetBackgroundX);
    BuiltinVar_Register("background_y", GetBackgroundY, SetBackgroundY);
    // Width and height are derived from the asset shown in the slot, so there is nothing in the
    // slot to write.
    BuiltinVar_Register("background_width", GetBackgroundWidth, nullptr);
    BuiltinVar_Register("background_height", GetBackgroundHeight, nullptr);
    BuiltinVar_Register("background_htiled", GetBackgroundHTiled, SetBackgroundHTiled);
    BuiltinVar_Register("background_vtiled", GetBackgroundVTiled, SetBackgroundVTiled);
    BuiltinVar_Register("background_xscale", GetBackgroundXScale, SetBackgroundXScale);
    BuiltinVar_Register("background_yscale", GetBackgroundYScale, SetBackgroundYScale);
    BuiltinVar_Register("background_hspeed", GetBackgroundHSpeed, SetBackgroundHSpeed);
    BuiltinVar_Register("background_vspeed", GetBackgroundVSpeed, SetBackgroundVSpeed);
    BuiltinVar_Register("background_blend", GetBackgroundBlend, SetBackgroundBlend);
    BuiltinVar_Register("background_alpha", GetBackgroundAlpha, SetBackgroundAlpha);
    BuiltinVar_Register("view_enabled", GetViewEnabled, SetViewEnabled);
    BuiltinVar_Register("view_current", GetViewCurrent, nullptr);
    BuiltinVar_Register("view_visible", GetViewVisible, SetViewVisible);
    BuiltinVar_Register("view_xview", GetViewXView, SetViewXView);
    BuiltinVar_Register("view_yview", GetViewYView, SetViewYView);
    BuiltinVar_Register("view_wview", GetViewWView, SetViewWView);
    BuiltinVar_Register("view_hview", GetViewHView, SetViewHView);
    BuiltinVar_Register("view_xport", GetViewXPort, SetViewXPort);
    BuiltinVar_Register("view_yport", GetViewYPort, SetViewYPort);
    BuiltinVar_Register("view_wport", GetViewWPort, SetViewWPort);
    BuiltinVar_Register("view_hport", GetViewHPort, SetViewHPort);
    BuiltinVar_Register("view_angle", GetViewAngle, SetViewAngle);
    BuiltinVar_Register("view_hborder", GetViewHBorder, SetViewHBorder);
    BuiltinVar_Register("view_vborder", GetViewVBorder, SetViewVBorder);
    BuiltinVar_Register("view_hspeed", GetViewHSpeed, SetViewHSpeed);
    BuiltinVar_Register("view_vspeed", GetViewVSpeed, SetViewVSpeed);
    BuiltinVar_Register("view_object", GetViewObject, SetViewObject);
    BuiltinVar_Register("view_surface_id", GetViewSurfaceId, SetViewSurfaceId);
    BuiltinVar_Register("view_camera", GetViewCamera, SetViewCamera);
    BuiltinVar_Register("mouse_x", GetMouseX, nullptr);
    BuiltinVar_Register("mouse_y", GetMouseY, nullptr);
    BuiltinVar_Register("mouse_button", GetMouseButton, SetMouseButton);
    BuiltinVar_Register("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
    BuiltinVar_Register("keyboard_key", GetKeyboardKey, SetKeyboardKey);
    BuiltinVar_Register("keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey);
    BuiltinVar_Register("keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar);
    BuiltinVar_Register("keyboard_string", GetKeyboardString, SetKeyboardString);
    BuiltinVar_Register("cursor_sprite", GetCursorSprite, SetCursorSprite);
    // Writing this also sets g_ShowScoreSet, even when the value written is false, so an explicit
    // choice can be told from the initial state. The lives and health switches keep no such mark.
    BuiltinVar_Register("show_score", GetShowScore, SetShowScore);
    BuiltinVar_Register("show_lives", GetShowLives, SetShowLives);
    BuiltinVar_Register("show_health", GetShowHealth, SetShowHealth);
    BuiltinVar_Register("caption_score", GetCaptionScore, SetCaptionScore);
    BuiltinVar_Register("caption_lives", GetCaptionLives, SetCaptionLives);
    BuiltinVar_Register("caption_health", GetCaptionHealth, SetCaptionHealth);
    BuiltinVar_Register("fps", GetFps, nullptr);
    BuiltinVar_Register("fps_real", GetFpsReal, nullptr);
    BuiltinVar_Register("current_time", GetCurrentTime, nullptr);
    BuiltinVar_Register("current_year", GetCurrentYear, nullptr);
    BuiltinVar_Register("current_month", GetCurrentMonth, nullptr);
    BuiltinVar_Register("current_day", GetCurrentDay, nullptr);
    // Follows tm_wday, which runs from 0 for Sunday to 6 for Saturday, so unlike the month it is
    // not shifted by 1.
    BuiltinVar_Register("current_weekday", GetCurrentWeekday, nullptr);
    BuiltinVar_Register("current_hour", GetCurrentHour, nullptr);
    BuiltinVar_Register("current_minute", GetCurrentMinute, nullptr);
    BuiltinVar_Register("current_second", GetCurrentSecond, nullptr);
    BuiltinVar_Register("event_type", GetEventType, nullptr);
    BuiltinVar_Register("event_number", GetEventNumber, nullptr);
    BuiltinVar_Register("event_object", GetEventObject, nullptr);
    BuiltinVar_Register("event_action", GetEventAction, nullptr);
    // A write compares the number directly with 0.5 instead of rounding it, so 0.5 and above set
    // the flag and anything lower clears it.
    BuiltinVar_Register("error_occurred", GetErrorOccurred, SetErrorOccurred);
    BuiltinVar_Register("error_last", GetErrorLast, SetErrorLast);
    BuiltinVar_Register("application_surface", GetApplicationSurface, nullptr);
    BuiltinVar_Register("font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize);
    // Called after the start mark has been taken, so the platform variables count among the
    // globals as well.
    BuiltinVar_RegisterPlatformVars();
}
