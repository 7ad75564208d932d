#pragma once
// The error dialog: an error report shown to the player, who chooses Abort or, when the error
// allows going on, Ignore; "Copy" puts the report on the clipboard and shows the dialog again.
// With -headless, -noerrors or no display the report is printed to standard error and the
// default is answered at once: Ignore when going on is allowed, else Abort.

#include <string>

// The dialog's text: a line break, a rule of 43 underscores, a line break, then the report line
// by line: a CR or an LF ends a line (a CR LF or LF CR pair is one break), a tab becomes seven
// spaces; every line ends with a line break.
std::string Error_FormatDialogText(const char* text);

// Shows the report; true when the player chose Abort. `canContinue` offers Ignore.
bool Error_ShowDialog(const char* text, bool canContinue);
