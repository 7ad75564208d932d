#include "Run/Run_ErrorDialog.h"

#include "Backend/Dialog/Dialog.h"
#include "Backend/SDL/SDL_Clipboard.h"

namespace {

// Copy does not end the dialog; a back-end that keeps answering it is stopped after this many.
constexpr int kMaxCopies = 16;

} // namespace

std::string Error_FormatDialogText(const char* text)
{
    std::string out = "\n";
    out.append(43, '_');
    out += '\n';
    if (text == nullptr)
        return out;
    std::string line;
    for (const char* p = text; *p != '\0'; ++p)
    {
        const char c = *p;
        if (c == '\r' || c == '\n')
        {
            const char partner = c == '\r' ? '\n' : '\r';
            if (p[1] == partner)
                ++p;
            out += line;
            out += '\n';
            line.clear();
        }
        else if (c == '\t')
            line.append(7, ' ');
        else
            line += c;
    }
    out += line;
    out += '\n';
    return out;
}

bool Error_ShowDialog(const char* text, bool canContinue)
{
    const std::string body = Error_FormatDialogText(text);
    DialogRequest request{};
    request.kind = DialogKind::Error;
    request.title = "Code Error";
    request.text = body.c_str();
    int abortButton = 0, copyButton = 0;
    if (canContinue)
    {
        request.buttonCount = 3;
        request.buttons[0] = "Abort";
        request.buttons[1] = "Ignore";
        request.buttons[2] = "Copy";
        request.defaultButton = 1;
        copyButton = 2;
    }
    else
    {
        request.buttonCount = 2;
        request.buttons[0] = "Abort";
        request.buttons[1] = "Copy";
        request.defaultButton = 0;
        copyButton = 1;
    }
    for (int copies = 0;; ++copies)
    {
        const int chosen = Dialog_Show(request);
        if (chosen == copyButton && copies < kMaxCopies)
        {
            Clipboard_SetText(text);
            continue;
        }
        if (chosen == copyButton || chosen < 0)
            return !canContinue;
        return chosen == abortButton;
    }
}
