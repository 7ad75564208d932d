#pragma once
// Shows a dialog form in a window of its own and runs it modally: the window's keys, typed text
// and clicks go to the form until it is confirmed or cancelled (closing the window cancels; a
// quit request cancels and is handed on afterwards). Events of other windows wait or are dropped
// meanwhile, so the game is still while a dialog is open.

class CDialogForm;

// 1 confirmed, 0 cancelled, -1 when no window could be shown.
int DialogWindow_Run(CDialogForm& form);
