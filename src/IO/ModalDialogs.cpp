/*
 * Runs the dialogs that hold the game until they close, for scripts through the built-ins and for
 * C++ callers through FileDialog_Open and FileDialog_Save. File requests meet in Ask, which trims
 * the offered name, runs the dialog and whitelists a chosen path. Text requests meet in AskLine,
 * which passes prompt and default through IO_DialogText first.
 */
#include "Code/Code_Library.h"
#include "IO/ModalDialogs.h"

#include <cstdlib>

#include "Backend/Dialog/Dialog.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "IO/IO_Main.h"
#include "Runner/Runner_Header.h"
#include "Support/Posix/Support_File.h"

namespace {

std::string Ask(bool save, const char* filter, const char* name, const char* folder, const char* title)
{
    std::string offered = name != nullptr ? name : "";
    if (offered.size() > kFileDialogNameBytes) {
        // Cut at a character boundary.
        size_t cut = kFileDialogNameBytes;
        // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back to that
        // character's first byte. A three-byte character at bytes 258 to 260 moves the cut from
        // 259 to 258 and is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(offered[cut]) & 0xC0) == 0x80)
            --cut;
        offered.resize(cut);
    }
    // c_str() is taken only after the trim, since resize may invalidate an earlier pointer.
    const DialogFileRequest request{save, filter, offered.c_str(), folder, title};
    std::string path;
    // Any answer but 1, or an empty path, leaves both whitelists untouched.
    if (Dialog_AskFile(request, &path) != 1 || path.empty())
        return {};
    FileWhitelist_Add(save ? &g_SaveWhitelist : &g_ReadWhitelist, path.c_str(), false);
    return path;
}

// Asks for a line of text with the window caption; true with the answer for OK.
bool AskLine(const RValue* args, std::string* answer)
{
    const std::string prompt = IO_DialogText(Arg_ToString(args, 0));
    const std::string fallback = IO_DialogText(Arg_ToString(args, 1));
    const DialogTextRequest request{false, Dialog_GetCaption(), prompt.c_str(), fallback.c_str(), nullptr};
    *answer = fallback;
    // After a cancel *answer may still hold the fallback, so callers must go by the return value.
    return Dialog_AskText(request, answer, nullptr) == 1;
}

LIBRARY_BUILTIN(F_GetInteger)
{
    LIBRARY_NEED(2);
    std::string answer;
    // atof reads a leading number and gives 0 for text without one: "12abc" gives 12. A cancel
    // skips the assignment.
    if (AskLine(args, &answer))
        *result = RValue_MakeReal(std::atof(answer.c_str()));
    IO_Clear();
}

LIBRARY_BUILTIN(F_GetString)
{
    LIBRARY_NEED(2);
    std::string answer;
    // A cancel returns an empty string, not the offered default.
    if (!AskLine(args, &answer))
        answer.clear();
    RValue_SetString(result, answer.c_str());
    IO_Clear();
}

// One body serves four built-ins; without Extended, folder and title go on as null rather than as
// empty strings.
template <bool Save, bool Extended>
LIBRARY_BUILTIN(F_FileName)
{
    if (!Builtin_HasArguments(argc, Extended ? 4 : 2))
        return;
    const std::string filter = Arg_ToString(args, 0);
    const std::string name = Arg_ToString(args, 1);
    // Declared outside the branch because their c_str() pointers are used in the call below.
    std::string folder, title;
    if (Extended) {
        folder = Arg_ToString(args, 2);
        title = Arg_ToString(args, 3);
    }
    const std::string path = Save ? FileDialog_Save(filter.c_str(), name.c_str(), Extended ? folder.c_str() : nullptr,
                                                    Extended ? title.c_str() : nullptr)
                                  : FileDialog_Open(filter.c_str(), name.c_str(), Extended ? folder.c_str() : nullptr,
                                                    Extended ? title.c_str() : nullptr);
    RValue_SetString(result, path.c_str());
    IO_Clear();
}

} // namespace

std::string FileDialog_Open(const char* filter, const char* name, const char* folder, const char* title)
{
    return Ask(false, filter, name, folder, title);
}

std::string FileDialog_Save(const char* filter, const char* name, const char* folder, const char* title)
{
    return Ask(true, filter, name, folder, title);
}

void ModalDialogs_RegisterInputBuiltins()
{
    Function_Add("get_integer", F_GetInteger, 2, 1);
    Function_Add("get_string", F_GetString, 2, 1);
}

void ModalDialogs_RegisterFileBuiltins()
{
    Function_Add("get_open_filename", F_FileName<false, false>, 2, 1);
    Function_Add("get_open_filename_ext", F_FileName<false, true>, 4, 1);
    Function_Add("get_save_filename", F_FileName<true, false>, 2, 1);
    Function_Add("get_save_filename_ext", F_FileName<true, true>, 4, 1);
}

std::string IO_DialogText(const char* text)
{
    std::string out = text != nullptr ? text : "";
    // Without a header that has been read, the text stays as it is.
    if (!g_HeaderRead || g_GameHeader.majorVersion > 1)
        return out;
    std::string converted;
    converted.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // The escape is tested before the bare '#', so "a#b\#c" becomes "a", a line break, then
        // "b#c". A backslash not followed by '#' is copied, also at the end of the text.
        if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '#') {
            converted += '#';
            ++i;
        } else if (out[i] == '#')
            converted += '\n';
        else
            converted += out[i];
    }
    return converted;
}
