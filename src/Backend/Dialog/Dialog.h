#pragma once
// Message, question and error dialogs behind one small back-end interface.
//
// The desktop back-end is SDL's message box. When a dialog must not wait for a player (with
// -headless or -noerrors, or without a display) the console back-end prints the dialog to
// standard error and answers its default button at once; a desktop box that cannot be shown
// falls back to it too, so a dialog never blocks a run that nobody watches. Tests install a
// back-end of their own with Dialog_SetBackend.
//
// Dialog texts are outside text: they are printed through "%s" and handed to SDL as they are.

#include <string>

constexpr int kDialogMaxButtons = 4;

enum class DialogKind
{
    Message,  // information, one button
    Question, // yes or no
    Error,    // an error report
};

struct DialogRequest
{
    DialogKind kind;
    const char* title; // UTF-8; null for none
    const char* text;  // UTF-8; null for none
    int buttonCount;   // 1..kDialogMaxButtons
    const char* buttons[kDialogMaxButtons];
    int defaultButton; // the button Enter chooses, and the answer when nobody can choose
};

// A dialog that asks for text: one line under a prompt, or a user name and a password.
struct DialogTextRequest
{
    bool login;           // user name and password; else one line of text
    const char* title;    // UTF-8; null for none
    const char* prompt;   // UTF-8; null for none (login dialogs have none)
    const char* text;     // the default text or user name; null for none
    const char* password; // the default password (login); null for none
};

// A dialog that asks for a file to open or a file name to save under.
struct DialogFileRequest
{
    bool save;               // save (asks before replacing a file); else open (the file must exist)
    const char* filter;      // "description|pattern|..." pairs; null or "" for every file
    const char* defaultName; // the name offered at first; null for none
    const char* folder;      // the folder listed at first; null for the current one
    const char* title;       // null for the default ("Open", "Save As")
};

class CDialogBackend
{
public:
    virtual ~CDialogBackend() = default;
    // Shows the dialog and returns the index of the chosen button, or -1 when it could not be
    // shown.
    virtual int Show(const DialogRequest& request) = 0;
    // Asks for text: 1 with the answer in `text` (and `password`) for OK, 0 for Cancel, -1 when
    // it could not be shown. A back-end without text entry cannot show it.
    virtual int AskText(const DialogTextRequest& request, std::string* text, std::string* password)
    {
        (void)request, (void)text, (void)password;
        return -1;
    }
    // Asks for a file: 1 with the chosen path in `path`, 0 for Cancel, -1 when it could not be
    // shown.
    virtual int AskFile(const DialogFileRequest& request, std::string* path)
    {
        (void)request, (void)path;
        return -1;
    }
};

// SDL_ShowMessageBox, modal, on the game window when there is one.
CDialogBackend* Dialog_GetSDLBackend();
// Prints to standard error and answers the default button.
CDialogBackend* Dialog_GetConsoleBackend();
// Message boxes through SDL's, text entry and file choosing in windows this system draws itself
// (DialogForm, DialogWindow).
CDialogBackend* Dialog_GetWindowBackend();

// Installs a back-end that takes every dialog (tests); null goes back to the automatic choice.
void Dialog_SetBackend(CDialogBackend* backend);
CDialogBackend* Dialog_GetBackend();

// The run says whether anybody answers dialogs (the engine sets it from -headless and
// -noerrors); off at start.
void Dialog_SetNonInteractive(bool nonInteractive);
// True when a dialog must not wait: the run is non-interactive, or there is no display to show
// it on (the offscreen and dummy video drivers, or neither DISPLAY nor WAYLAND_DISPLAY set).
bool Dialog_MustNotBlock();

// Shows a request through the installed back-end, else the console one when dialogs must not
// block, else SDL's (the console one when SDL's fails). A malformed request (no buttons, too
// many, default outside them) is refused with -1. The answer is a button index within the
// request, or -1.
int Dialog_Show(const DialogRequest& request);

// Asks for text through the installed back-end, else (when dialogs may block) in a window of
// this system's own. Where nobody can answer, or no window can be shown, the dialog answers
// Cancel at once and says so on standard error. 1 OK (answers filled), 0 Cancel.
int Dialog_AskText(const DialogTextRequest& request, std::string* text, std::string* password);
// The same for a file: 1 with the path, 0 Cancel (the path emptied).
int Dialog_AskFile(const DialogFileRequest& request, std::string* path);

// The topmost message box with the window caption and one "OK" button.
void Win32_ShowMessage(const char* text);
// A yes / no question with the window caption; true for yes. Yes is the default.
bool Dialog_ShowQuestion(const char* text);
// Asked when no data file was found and none was named: the player picks one in the dialogs'
// open-file chooser (every file shown); the chosen path as a new text (memory manager), or null
// when the choice was cancelled. Where nobody can answer a dialog (headless, no display) the
// player is told on standard error how to name one, and the answer is null: the run ends.
char* File_ChooseGameFile();

// The caption of the engine's dialogs: the game window's title, "" without a window.
const char* Dialog_GetCaption();
