#include "Run/Run_ErrorDialog.h"

#include "Backend/Dialog/Dialog.h"
#include "Backend/SDL/SDL_Clipboard.h"
#include "Support/Support_Clock.h"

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
    std::string body = Error_FormatDialogText(text);
    bool hasText = text != nullptr && text[0] != '\0';
    DialogRequest request{};
    request.kind = DialogKind::Error;
    request.title = "Code Error";
    int copyButton = 0;
    if (canContinue)
    {
        request.buttonCount = 4;
        request.buttons[0] = "Abort";
        request.buttons[1] = "Ignore";
        request.buttons[2] = "Copy";
        request.buttons[3] = "Clear";
        request.defaultButton = 1;
        copyButton = 2;
    }
    else
    {
        request.buttonCount = 3;
        request.buttons[0] = "Abort";
        request.buttons[1] = "Copy";
        request.buttons[2] = "Clear";
        request.defaultButton = 0;
        copyButton = 1;
    }
    const int clearButton = copyButton + 1;
    for (int shown = 0;; ++shown)
    {
        request.text = body.c_str();
        const int chosen = Dialog_Show(request);
        const bool reshow = chosen == copyButton || chosen == clearButton;
        if (reshow && shown < kMaxReshows)
        {
            if (chosen == copyButton)
            {
                if (hasText)
                    Clipboard_SetText(text);
            }
            else
            {
                hasText = false;
                body.assign(1, ' ');
            }
            continue;
        }
        if (reshow || chosen < 0)
            return !canContinue;
        return chosen == 0;
    }
}

int ErrorDialog_Show(const ErrorRecord& record)
{
    for (int i = 0; i < 2; ++i)
    {
        Clock_SleepMicroseconds(kSettleMicroseconds, false);
        if (ClockMessagePump pump = Clock_GetMessagePump())
            pump();
    }
    return Error_ShowDialog(record.text, record.canIgnore) ? 1 : 0;
}

void ErrorForm_Create() {}
