/*
 * Turns a runtime error into a report and delivers it through a dialog or to standard error.
 * ErrorReport_Install hands two callbacks to the error path: one builds a header from the globals
 * of the running event, the other delivers the text. Delivery passes through ErrorDialog_Show,
 * which pauses and pumps messages, to Error_ShowDialog, which repeats the dialog until it has an
 * answer. An abort is recorded in g_RoomChangeCode, which Run_Frame acts on after the step.
 */
#include "Run/Run_ErrorDialog.h"

#include <cstdio>

#include "Backend/Dialog/Dialog.h"
#include "Backend/SDL/SDL_Clipboard.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Code/Code_Error.h"
#include "Debug/Debug_Link.h"
#include "IO/IO_Main.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Option/Option_Chunk.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Base/CommandLine.h"
#include "Run/Run_EventNames.h"
#include "Code/Code_EventData.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Text.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

// Copy and Clear do not end the dialog; a back-end that keeps answering them is stopped after
// this many.
constexpr int kMaxReshows = 16;
constexpr int64_t kSettleMicroseconds = 100000;

} // namespace

std::string Error_FormatDialogText(const char* text)
{
    std::string out = "\n";
    out.append(43, '_');
    out += '\n';
    // Null gives the rule alone, while an empty text still gets one empty line from the appends
    // after the loop.
    if (text == nullptr)
        return out;
    std::string line;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '\r' || c == '\n') {
            const char partner = c == '\r' ? '\n' : '\r';
            // At the end of the text p[1] is the terminating zero, which matches neither partner.
            // "a\r\n\r\nb" gives "a", an empty line and "b"; "\n\n" stays two breaks.
            if (p[1] == partner)
                ++p;
            out += line;
            out += '\n';
            line.clear();
        } else if (c == '\t')
            line.append(7, ' ');
        else
            line += c;
    }
    // Runs even when the text ended with a break, so "a\r\n" comes out as "a\n\n".
    out += line;
    out += '\n';
    return out;
}

bool Error_ShowDialog(const char* text, bool canContinue)
{
    Debug_AddEventMessage(1, "Show error");
    // The debugger takes the place of the dialog, and false then counts as Ignore.
    if (Debug_IsConnected()) {
        Debug_HoldForError(text);
        return false;
    }
    // A connected debugger keeps its link while the dialog holds this thread.
    const DebugDialogScope debugger;
    std::string body = Error_FormatDialogText(text);
    bool hasText = text != nullptr && text[0] != '\0';
    DialogRequest request{};
    request.kind = DialogKind::Error;
    request.title = "Code Error";
    // The Copy index depends on whether Ignore is offered, and Clear must directly follow Copy.
    // Abort stays at index 0 in both layouts because the final return tests for 0.
    int copyButton = 0;
    if (canContinue) {
        request.buttonCount = 4;
        request.buttons[0] = "Abort";
        request.buttons[1] = "Ignore";
        request.buttons[2] = "Copy";
        request.buttons[3] = "Clear";
        request.defaultButton = 1;
        copyButton = 2;
    } else {
        request.buttonCount = 3;
        request.buttons[0] = "Abort";
        request.buttons[1] = "Copy";
        request.buttons[2] = "Clear";
        request.defaultButton = 0;
        copyButton = 1;
    }
    const int clearButton = copyButton + 1;
    for (int shown = 0;; ++shown) {
        // Fetched again each turn, since Clear changes body and may invalidate the earlier
        // pointer.
        request.text = body.c_str();
        const int chosen = Dialog_Show(request);
        const bool reshow = chosen == copyButton || chosen == clearButton;
        // Turns 0 to 15 may reshow, so the dialog appears at most 17 times; a Copy or Clear on the
        // last one falls through to the default answer.
        if (reshow && shown < kMaxReshows) {
            if (chosen == copyButton) {
                // Copies the raw report, without the rule and the expanded tabs of body.
                if (hasText)
                    Clipboard_SetText(text);
            } else {
                hasText = false;
                body.assign(1, ' ');
            }
            continue;
        }
        // A negative answer means no button was chosen: Ignore if it was offered, else Abort.
        if (reshow || chosen < 0)
            return !canContinue;
        return chosen == 0;
    }
}

int ErrorDialog_Show(const ErrorRecord& record)
{
    for (int i = 0; i < 2; ++i) {
        Clock_SleepMicroseconds(kSettleMicroseconds, false);
        if (ClockMessagePump pump = Clock_GetMessagePump())
            pump();
    }
    return Error_ShowDialog(record.text, record.canIgnore) ? 1 : 0;
}

void ErrorForm_Create() {}

namespace {

// Keeps null away from %s and from the std::string constructor, neither of which accepts it.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

} // namespace

void ErrorReport_FormatHeader(std::string* header, const char* message, int32_t actionNumber)
{
    const char* text = OrEmpty(message);
    // g_EventAction counts from 0 and the report from 1, so a stored 0 prints as 1. A number
    // passed in is printed unchanged.
    const int32_t action = actionNumber >= 0 ? actionNumber : g_EventAction + 1;
    // Tested before the depth, so room creation code is named even when g_EventDepth is 0.
    if (g_EventType == -2) {
        const char* room = g_CurrentRoomIndex >= 0 ? Room_GetName(g_CurrentRoomIndex) : nullptr;
        *header += Text_Format("FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", OrEmpty(room), text);
    } else if (g_EventDepth <= 0) {
        // No event runs (start-up, shutdown, a call from outside the game's events).
        *header += text;
    } else if (g_EventType == EVENT_TIMELINE_MOMENT) {
        *header += Text_Format("ERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", action,
                               g_EventNumber, OrEmpty(TimeLine_GetName(g_EventObject)), text);
    } else {
        // The event name is a shared text: copied before the object name is looked up.
        const std::string event = OrEmpty(Event_GetName(g_EventType, g_EventNumber));
        *header += Text_Format("ERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", action, event.c_str(),
                               OrEmpty(Object_GetName(g_EventObject)), text);
    }
}

void ErrorReport_Show(const char* text, bool abort)
{
    if (g_GameOptions.abortOnEveryError)
        abort = true;
    if (!g_CommandLine.headless && !g_CommandLine.noErrors && g_GameOptions.showErrorDialog) {
        const ErrorRecord record{text, !abort};
        const bool chosenAbort = ErrorDialog_Show(record) != 0;
        // A forced abort must survive a 0 from the dialog, which a connected debugger also causes.
        if (!abort)
            abort = chosenAbort;
    } else {
        // Nobody is there to answer (-headless), or -noerrors asked for no dialog, which the
        // options of the data file do not undo: the dialog's text goes to standard error.
        std::fprintf(stderr, "%s", Error_FormatDialogText(text).c_str());
        std::fflush(stderr);
    }
    IO_Clear();
    if (abort) {
        g_ErrorAborted = true;
        // Any code other than kRoomChangeNone also makes Run_Frame pass false to End_Frame for
        // this frame.
        g_RoomChangeCode = kRoomChangeQuit;
        Win32_PostQuit();
    }
}

void ErrorReport_Install()
{
    Error_SetShow(ErrorReport_Show);
    Error_SetReportHeader(ErrorReport_FormatHeader);
}
