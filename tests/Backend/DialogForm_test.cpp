// The dialogs this system draws itself: the forms' editing, the file chooser's listing,
// navigation, refusals and replace question, their drawing, and the window that runs them fed
// with SDL events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "Backend/Dialog/DialogForm.h"
#include "Backend/Dialog/DialogWindow.h"
#include "Font/Font_Default.h"
#include "support/ChildRun.h"

namespace {

// Fills the scratch folder with two .txt files, one .png and a sub folder, so that the chooser has
// names to filter, a name to leave out and a folder to enter.
class DialogFormFiles : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure is
        // checked here before paths are built on m_folder.
        ASSERT_FALSE(HasFatalFailure());
        // The folder must exist before the files are written, because an ofstream creates no
        // directories. The single quotes keep a path with spaces in one piece for the shell.
        std::system(("mkdir -p '" + m_folder + "/sub'").c_str());
        for (const char* name : {"a.txt", "b.txt", "c.png", "sub/inner.txt"})
            std::ofstream(m_folder + "/" + name) << "x";
    }
};

// Only the key code is set; modifiers and scan code stay zero. The event waits in SDL's queue
// until a dialog's loop takes it.
void PushKey(SDL_Keycode key)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

void PushText(const char* text)
{
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The event holds a fixed array, so a longer text is cut to its size and still ends with a
    // null.
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    SDL_PushEvent(&event);
}

} // namespace

TEST(DialogForm, TextEntryEditsItsLineAndConfirmsOrCancels)
{
    // Typing goes on at the end of the default: "nob" and "ody" give "nobody".
    CDialogForm form = CDialogForm::TextEntry("Caption", "Name?", "nob");
    form.Type("ody\n"); // control characters are not typed
    EXPECT_EQ(form.Answer(0), "nobody");
    form.Key(DialogFormKey::Backspace);
    // Two bytes in UTF-8. The next Backspace must take both, leaving the "nobod" that the first
    // one left.
    form.Type("\xC3\xA9"); // é
    form.Key(DialogFormKey::Backspace);
    EXPECT_EQ(form.Answer(0), "nobod") << "a whole character goes";
    form.Key(DialogFormKey::Enter);
    EXPECT_EQ(form.State(), DialogFormState::Confirmed);
    form.Type("more");
    EXPECT_EQ(form.Answer(0), "nobod") << "a closed form takes nothing";

    CDialogForm cancelled = CDialogForm::TextEntry("Caption", "Name?", std::string(10000, 'x'));
    EXPECT_EQ(cancelled.Answer(0).size(), 8193u) << "the default is cut to the answer's room";
    cancelled.Key(DialogFormKey::Escape);
    EXPECT_EQ(cancelled.State(), DialogFormState::Cancelled);
}

TEST(DialogForm, LoginMovesBetweenItsFieldsAndClicksReachTheButtons)
{
    CDialogForm form = CDialogForm::Login("Login", "", "");
    form.Type("bo");
    // Typed text goes to the field that has the focus, so without Tab "pw" would follow "bo" in
    // the first answer.
    form.Key(DialogFormKey::Tab);
    form.Type("pw");
    EXPECT_EQ(form.Answer(0), "bo");
    EXPECT_EQ(form.Answer(1), "pw");
    // The Cancel button sits in the bottom right corner.
    form.Click(form.Width() - 20, form.Height() - 20, false);
    EXPECT_EQ(form.State(), DialogFormState::Cancelled);
}

TEST(DialogForm, DrawingWritesThePromptWithTheBuiltInFace)
{
    Dialog_SetGlyphs(Font_DefaultGlyphColumns);
    CDialogForm form = CDialogForm::TextEntry("Caption", "Name?", "");
    std::vector<uint32_t> pixels;
    form.Draw(&pixels);
    // Pixels lie row after row, one 32-bit value each. The size is asserted because the loop below
    // indexes by y * Width + x.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(form.Width()) * static_cast<size_t>(form.Height()));
    // The prompt's first row of text holds black ink.
    int ink = 0;
    // Looks at 14 rows of 60 columns, 12 pixels for each of the five characters of "Name?". More
    // than 20 black pixels among these 840 are enough, so the exact letter shapes are not fixed
    // here.
    for (int y = 12; y < 12 + 14; ++y)
        for (int x = 12; x < 12 + 5 * 12; ++x)
            ink += pixels[static_cast<size_t>(y * form.Width() + x)] == 0xFF000000u ? 1 : 0;
    EXPECT_GT(ink, 20);
}

TEST_F(DialogFormFiles, OpenListsTheFilterAndTakesOnlyFilesThatExist)
{
    // The filter alternates a label and its pattern, split by '|'. Folders are listed under both
    // patterns, while c.png appears only after the switch to *.*.
    CDialogForm form = CDialogForm::FileChooser(false, "", "Text files|*.txt|All files|*.*", "", m_folder);
    EXPECT_EQ(form.Entries(), (std::vector<std::string>{"../", "sub/", "a.txt", "b.txt"}));
    form.Key(DialogFormKey::SwitchType);
    EXPECT_EQ(form.Entries(), (std::vector<std::string>{"../", "sub/", "a.txt", "b.txt", "c.png"}));

    form.Type("missing.txt");
    form.Key(DialogFormKey::Enter);
    // A refusal leaves the form open with a notice, so the same form can be used further.
    EXPECT_EQ(form.State(), DialogFormState::Open);
    EXPECT_EQ(form.Notice(), "No such file: missing.txt");

    // Down to the folder, Enter from the list opens it, then a file is chosen from its list.
    form.Key(DialogFormKey::Tab);
    // The first Down lands on "../" and the second on "sub/".
    form.Key(DialogFormKey::Down);
    form.Key(DialogFormKey::Down);
    form.Key(DialogFormKey::Enter);
    EXPECT_EQ(form.Folder(), m_folder + "/sub");
    form.Key(DialogFormKey::Down);
    form.Key(DialogFormKey::Down);
    // Moving onto a file already puts its name in the answer, before Enter confirms it.
    EXPECT_EQ(form.Answer(0), "inner.txt");
    form.Key(DialogFormKey::Enter);
    EXPECT_EQ(form.State(), DialogFormState::Confirmed);
    EXPECT_EQ(form.ChosenPath(), m_folder + "/sub/inner.txt");
}

TEST_F(DialogFormFiles, SaveAsksBeforeReplacingAndNeedsAnExistingFolder)
{
    CDialogForm form = CDialogForm::FileChooser(true, "Keep", "", "a.txt", m_folder);
    form.Key(DialogFormKey::Enter);
    EXPECT_EQ(form.State(), DialogFormState::Open);
    EXPECT_EQ(form.Notice(), "a.txt exists. Enter replaces it, Escape keeps it.");
    form.Key(DialogFormKey::Escape); // keeps the file, the dialog stays
    EXPECT_EQ(form.State(), DialogFormState::Open);
    // Five Backspaces, one for each character of "a.txt".
    form.Key(DialogFormKey::Backspace);
    form.Key(DialogFormKey::Backspace);
    form.Key(DialogFormKey::Backspace);
    form.Key(DialogFormKey::Backspace);
    form.Key(DialogFormKey::Backspace);
    form.Type("nowhere/new.txt");
    form.Key(DialogFormKey::Enter);
    // A relative path is taken from the chooser's folder, and the notice names the full path of
    // the folder that is missing.
    EXPECT_EQ(form.Notice(), "No such folder: " + m_folder + "/nowhere");
    // "nowhere/new.txt" has 15 characters.
    for (int i = 0; i < 15; ++i)
        form.Key(DialogFormKey::Backspace);
    form.Type("a.txt");
    // The earlier Escape withdrew the question, so this Enter asks it anew and only the next one
    // replaces.
    form.Key(DialogFormKey::Enter);
    form.Key(DialogFormKey::Enter); // replace
    EXPECT_EQ(form.State(), DialogFormState::Confirmed);
    EXPECT_EQ(form.ChosenPath(), m_folder + "/a.txt");
}

// The window runs a form on SDL's events; the offscreen driver shows it.
TEST_F(DialogFormFiles, TheWindowRunsFormsOnSDLEvents)
{
    // This also starts SDL's event queue, which must be running before the first push. The
    // SDL_QuitSubSystem at the end balances it.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Drops whatever starting the video left in the queue, so that the first dialog sees just the
    // scripted input.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::string text = "x", password;
    PushText("Ada");
    PushKey(SDLK_RETURN);
    const DialogTextRequest ask{false, "Caption", "Name?", "", nullptr};
    // The call returns only when the form closes, which is why its input is queued beforehand. It
    // gives 1 for confirmed and 0 for cancelled.
    EXPECT_EQ(Dialog_GetWindowBackend()->AskText(ask, &text, nullptr), 1);
    EXPECT_EQ(text, "Ada");

    PushText("bo");
    PushKey(SDLK_TAB);
    PushText("pw");
    PushKey(SDLK_KP_ENTER);
    const DialogTextRequest login{true, "Login", nullptr, "", ""};
    EXPECT_EQ(Dialog_GetWindowBackend()->AskText(login, &text, &password), 1);
    EXPECT_EQ(text + "#" + password, "bo#pw");

    // Tab moves from the name to the list, and three Downs pass "../" and "sub/" to reach a.txt.
    PushKey(SDLK_TAB);
    PushKey(SDLK_DOWN);
    PushKey(SDLK_DOWN);
    PushKey(SDLK_DOWN);
    PushKey(SDLK_RETURN);
    std::string path;
    const DialogFileRequest open{false, "Text|*.txt", nullptr, m_folder.c_str(), nullptr};
    EXPECT_EQ(Dialog_GetWindowBackend()->AskFile(open, &path), 1);
    EXPECT_EQ(path, m_folder + "/a.txt");

    // Closing by a quit request cancels and hands the quit on.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(Dialog_GetWindowBackend()->AskText(ask, &text, nullptr), 0);
    // Taking the quit off the queue proves that it was handed on and also leaves none behind.
    EXPECT_EQ(SDL_PeepEvents(&quit, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT), 1);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
