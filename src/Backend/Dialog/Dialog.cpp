/*
 * Routes message, text-entry and file dialogs to whichever back-end can answer them. A back-end
 * installed from outside takes priority; without one, Dialog_MustNotBlock decides between a real
 * dialog and an immediate answer reported on standard error. The three back-ends are stateless
 * file-level objects, so the routing depends only on the installed pointer, the non-interactive
 * flag, SDL's video driver and the environment. A negative answer from a back-end means "not
 * shown", and it is what triggers the fall-back to standard error. The helpers at the end build
 * fixed requests and send them along the same path.
 */
#include "Backend/Dialog/Dialog.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Backend/Dialog/DialogForm.h"
#include "Backend/Dialog/DialogWindow.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Requests may carry null texts, but "%s" and the std::string constructor both need a real
// pointer, so texts pass through here before they are printed or copied into a form.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Relies on Dialog_Show having checked the request: the button array has kDialogMaxButtons slots
// and the loop fills buttonCount of them without a check of its own.
class CSDLDialogBackend : public CDialogBackend
{
public:
    int Show(const DialogRequest& request) override
    {
        SDL_MessageBoxButtonData buttons[kDialogMaxButtons];
        for (int i = 0; i < request.buttonCount; ++i) {
            buttons[i].flags = i == request.defaultButton ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
            // The id is the index in the request, so the id SDL reports can be returned as the
            // answer without a lookup.
            buttons[i].buttonid = i;
            buttons[i].text = OrEmpty(request.buttons[i]);
        }
        SDL_MessageBoxData data{};
        // SDL has only error, warning and information styles, so a question borrows the warning
        // one.
        data.flags = request.kind == DialogKind::Error      ? SDL_MESSAGEBOX_ERROR
                     : request.kind == DialogKind::Question ? SDL_MESSAGEBOX_WARNING
                                                            : SDL_MESSAGEBOX_INFORMATION;
        // With a null handle SDL shows the box without a parent window.
        data.window = Window_GetHandle();
        data.title = OrEmpty(request.title);
        data.message = OrEmpty(request.text);
        data.numbuttons = request.buttonCount;
        data.buttons = buttons;
        int chosen = -1;
        // The -1 returned here makes Dialog_Show repeat the request on the console back-end, so
        // the dialog's text is not lost.
        if (SDL_ShowMessageBox(&data, &chosen) != 0) {
            g_DebugConsole->Output("The message box could not be shown: %s\n", SDL_GetError());
            return -1;
        }
        // Closing the box without a button (Escape, the close box) is the default answer.
        return chosen >= 0 && chosen < request.buttonCount ? chosen : request.defaultButton;
    }
};

// Never waits for input. It indexes the buttons with defaultButton directly, which again depends
// on the range check in Dialog_Show.
class CConsoleDialogBackend : public CDialogBackend
{
public:
    int Show(const DialogRequest& request) override
    {
        const char* kind = request.kind == DialogKind::Error      ? "error"
                           : request.kind == DialogKind::Question ? "question"
                                                                  : "message";
        std::fprintf(stderr, "[%s] %s\n%s\n[answered \"%s\"]\n", kind, OrEmpty(request.title), OrEmpty(request.text),
                     OrEmpty(request.buttons[request.defaultButton]));
        std::fflush(stderr);
        return request.defaultButton;
    }
};

CSDLDialogBackend s_sdlBackend;
CConsoleDialogBackend s_consoleBackend;

// Forwards plain messages to the SDL object and runs a CDialogForm for text and files. Each form
// lives only for one call, so answers are copied out before it goes.
class CWindowDialogBackend : public CDialogBackend
{
public:
    int Show(const DialogRequest& request) override { return s_sdlBackend.Show(request); }
    int AskText(const DialogTextRequest& request, std::string* text, std::string* password) override
    {
        // A login takes its user name from `text` and ignores `prompt`; a plain text entry uses
        // both and ignores `password`.
        CDialogForm form = request.login ? CDialogForm::Login(OrEmpty(request.title), OrEmpty(request.text),
                                                              OrEmpty(request.password))
                                         : CDialogForm::TextEntry(OrEmpty(request.title), OrEmpty(request.prompt),
                                                                  OrEmpty(request.text));
        const int answer = DialogWindow_Run(form);
        // The outputs are written only for OK, so a Cancel in the window leaves the caller's
        // strings as they were. `password` may be null, `text` may not.
        if (answer == 1) {
            *text = form.Answer(0);
            if (password != nullptr && request.login)
                *password = form.Answer(1);
        }
        return answer;
    }
    int AskFile(const DialogFileRequest& request, std::string* path) override
    {
        CDialogForm form = CDialogForm::FileChooser(request.save, OrEmpty(request.title), OrEmpty(request.filter),
                                                    OrEmpty(request.defaultName), OrEmpty(request.folder));
        const int answer = DialogWindow_Run(form);
        if (answer == 1)
            *path = form.ChosenPath();
        return answer;
    }
};
CWindowDialogBackend s_windowBackend;
// Not owned: nothing here deletes it, so an installed back-end must outlive its installation.
CDialogBackend* s_installed = nullptr;
bool s_nonInteractive = false;

// Ignores case, and a null name (no driver, or the variable unset) counts as not headless.
bool IsHeadlessDriver(const char* name)
{
    return name != nullptr && (SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0);
}

} // namespace

CDialogBackend* Dialog_GetSDLBackend() { return &s_sdlBackend; }
CDialogBackend* Dialog_GetConsoleBackend() { return &s_consoleBackend; }
CDialogBackend* Dialog_GetWindowBackend() { return &s_windowBackend; }

void Dialog_SetBackend(CDialogBackend* backend) { s_installed = backend; }
CDialogBackend* Dialog_GetBackend() { return s_installed; }

void Dialog_SetNonInteractive(bool nonInteractive) { s_nonInteractive = nonInteractive; }

bool Dialog_MustNotBlock()
{
    // Goes from the explicit setting to the driver SDL is really using, then to the requested
    // driver, which also covers calls made before SDL's video is up. The display variables come
    // last.
    if (s_nonInteractive)
        return true;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && IsHeadlessDriver(SDL_GetCurrentVideoDriver()))
        return true;
    if (IsHeadlessDriver(std::getenv("SDL_VIDEODRIVER")))
        return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as unset, and one usable variable is enough to allow blocking.
    return (display == nullptr || display[0] == '\0') && (wayland == nullptr || wayland[0] == '\0');
}

int Dialog_Show(const DialogRequest& request)
{
    // Must come before any back-end runs, since they index fixed arrays with these numbers. For
    // example, 2 buttons with default 2 is refused, because the valid indexes are 0 and 1.
    if (request.buttonCount < 1 || request.buttonCount > kDialogMaxButtons || request.defaultButton < 0 ||
        request.defaultButton >= request.buttonCount) {
        g_DebugConsole->Output("A dialog with %d buttons and default %d was refused\n", request.buttonCount,
                               request.defaultButton);
        return -1;
    }
    // An installed back-end is final: its failure does not reach the console. An answer outside
    // the request, such as 5 for two buttons, becomes -1, so callers can use any non-negative
    // result as an index.
    if (s_installed != nullptr) {
        const int chosen = s_installed->Show(request);
        return chosen >= -1 && chosen < request.buttonCount ? chosen : -1;
    }
    if (!Dialog_MustNotBlock()) {
        const int chosen = s_sdlBackend.Show(request);
        if (chosen >= 0)
            return chosen;
    }
    return s_consoleBackend.Show(request);
}

int Dialog_AskText(const DialogTextRequest& request, std::string* text, std::string* password)
{
    // The installed back-end is used even in a non-interactive run; only the window depends on
    // Dialog_MustNotBlock.
    CDialogBackend* backend = s_installed != nullptr ? s_installed
                                                     : (Dialog_MustNotBlock() ? nullptr : &s_windowBackend);
    if (backend != nullptr) {
        const int answer = backend->AskText(request, text, password);
        // Zero or more is a real answer and is reduced to 0 or 1. A negative one drops through to
        // the notice below.
        if (answer >= 0)
            return answer > 0 ? 1 : 0;
    }
    std::fprintf(stderr, "[%s] %s\n%s\n[no text entry can be shown here: answered \"Cancel\"]\n",
                 request.login ? "login" : "input", OrEmpty(request.title), OrEmpty(request.prompt));
    std::fflush(stderr);
    text->clear();
    if (password != nullptr)
        password->clear();
    return 0;
}

int Dialog_AskFile(const DialogFileRequest& request, std::string* path)
{
    // Same choice of back-end as in Dialog_AskText, but a Cancel here also empties the path,
    // whatever the back-end left in it.
    CDialogBackend* backend = s_installed != nullptr ? s_installed
                                                     : (Dialog_MustNotBlock() ? nullptr : &s_windowBackend);
    if (backend != nullptr) {
        const int answer = backend->AskFile(request, path);
        if (answer >= 0) {
            if (answer == 0)
                path->clear();
            return answer > 0 ? 1 : 0;
        }
    }
    std::fprintf(stderr, "[%s] %s\n%s\n[no file dialog can be shown here: answered \"Cancel\"]\n",
                 request.save ? "save file" : "open file", OrEmpty(request.title), OrEmpty(request.defaultName));
    std::fflush(stderr);
    path->clear();
    return 0;
}

const char* Dialog_GetCaption()
{
    // The title pointer belongs to SDL, so callers must not free it; the ones here use it at once.
    SDL_Window* handle = Window_GetHandle();
    return handle != nullptr ? SDL_GetWindowTitle(handle) : "";
}

void Win32_ShowMessage(const char* text)
{
    DialogRequest request{DialogKind::Message, Dialog_GetCaption(), text, 1, {"OK"}, 0};
    Dialog_Show(request);
}

bool Dialog_ShowQuestion(const char* text)
{
    DialogRequest request{DialogKind::Question, Dialog_GetCaption(), text, 2, {"Yes", "No"}, 0};
    // "Yes" is button 0. A refused or failed dialog gives -1 and reads as no, while the console
    // back-end answers the default and so reads as yes.
    return Dialog_Show(request) == 0;
}

char* File_ChooseGameFile()
{
    // Nobody can answer a file dialog (headless, or no display): the console back-end of the
    // dialogs prints how to name a data file on standard error.
    if (Dialog_GetBackend() == nullptr && Dialog_MustNotBlock()) {
        Win32_ShowMessage("No game data file was found. Start the runner with -game <data file>, or put data.win "
                          "beside the runner.");
        return nullptr;
    }
    // The filter is one pair: the label before the bar, the pattern `*` after it.
    const DialogFileRequest request{false, "All Files (*.*)|*", nullptr, nullptr, nullptr};
    std::string path;
    if (Dialog_AskFile(request, &path) != 1 || path.empty())
        return nullptr;
    // One extra byte for the terminator, which the copy below includes. A failed allocation
    // returns null, just as a cancelled choice does.
    char* copy = static_cast<char*>(MM_ALLOC(path.size() + 1, false));
    if (copy != nullptr)
        std::memcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}
