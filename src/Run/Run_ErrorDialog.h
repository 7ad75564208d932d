#pragma once
// The error dialog: an error report shown to the player, who chooses Abort or, when the error
// allows going on, Ignore; "Copy" puts the report on the clipboard and shows the dialog again;
// "Clear" drops the report (a later Copy does nothing) and shows the dialog with a blank text.
// With -headless, -noerrors or no display the report is printed to standard error and the
// default is answered at once: Ignore when going on is allowed, else Abort.

#include <cstdint>
#include <string>

// The dialog's text: a line break, a rule of 43 underscores, a line break, then the report line
// by line: a CR or an LF ends a line (a CR LF or LF CR pair is one break), a tab becomes seven
// spaces; every line ends with a line break.
std::string Error_FormatDialogText(const char* text);

// Shows the report; true when the player chose Abort. `canContinue` offers Ignore.
bool Error_ShowDialog(const char* text, bool canContinue);

// The report handed over by the error path: its text (UTF-8, lines ended by CR LF) and whether
// the player may go on.
struct ErrorRecord
{
    const char* text;
    bool canIgnore;
};
// Lets the window settle (100 ms and a pump of its messages, twice), then shows the report:
// 1 for Abort, 0 for Ignore.
int ErrorDialog_Show(const ErrorRecord& record);
// The start-up step that makes the error form: the dialog is made when it is shown, so nothing.
void ErrorForm_Create();

// ---- The game's error reports ----

// The report's header for message M from the running event: room creation code, a timeline
// moment or an object event ("ERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s");
// `actionNumber` is -1 unless the line information named the action. Without a running event
// the header is the message.
void ErrorReport_FormatHeader(std::string* header, const char* message, int32_t actionNumber);
// Delivers a report after the error path logged it: abort is forced when the options ask to
// abort on every error; the dialog is shown unless the run is headless or the show-error-dialog
// option is off, when the dialog's text goes to standard error instead; input is cleared; an
// abort marks the abort, asks for the forced quit (-400) and posts quit to the window.
void ErrorReport_Show(const char* text, bool abort);
// Installs both into the error path (start-up).
void ErrorReport_Install();
