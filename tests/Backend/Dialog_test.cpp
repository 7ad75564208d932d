/*
 * Checks what the dialog functions ask, what they make of the answer, and how error reports reach
 * the player or standard error. A scripted back-end takes the window's place: it records each
 * request and returns prepared button indexes, so a test can compare both sides of the exchange.
 * The non-interactive cases run without it and read the captured standard error instead. The
 * back-end, the non-interactive switch, the clipboard and the error path's settings are global, so
 * the tests put them back when they finish.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "Backend/SDL/SDL_Clipboard.h"
#include "Code/Code_Error.h"
#include "Object/Object_Events.h"
#include "Option/Option_Chunk.h"
#include "Instance/Instance_Commands.h"
#include "Base/CommandLine.h"
#include "Run/Run_ErrorDialog.h"
#include "support/OutputCapture.h"

namespace {

// Answers from a script and records what it was asked.
class CScriptedDialogs : public CDialogBackend
{
public:
    // The answers are button indexes, counted from 0 and used up in order.
    explicit CScriptedDialogs(std::vector<int> answers) : m_answers(std::move(answers)) {}
    // Unregisters the back-end, since the tests keep these objects on the stack and the global
    // pointer would otherwise outlive them.
    ~CScriptedDialogs() override { Dialog_SetBackend(nullptr); }

    // Returns the next scripted answer, or the request's default once the script has run out. With
    // {1, 0} the first dialog gets 1, the second 0 and a third its default.
    int Show(const DialogRequest& request) override
    {
        // A null title or text is recorded as an empty string, because a std::string must not be
        // built from null.
        Asked asked{request.kind,
                    request.title ? request.title : "",
                    request.text ? request.text : "",
                    {},
                    request.defaultButton};
        for (int i = 0; i < request.buttonCount; ++i)
            asked.buttons.emplace_back(request.buttons[i]);
        // Recorded before the answer is chosen, so m_asked also counts dialogs beyond the end of
        // the script.
        m_asked.push_back(asked);
        if (m_next >= m_answers.size())
            return request.defaultButton;
        return m_answers[m_next++];
    }

    // Holds its own copies of the strings, so that it can be examined after the request is gone.
    // Show fills it by position, so the order of the members matters.
    struct Asked
    {
        DialogKind kind;
        std::string title, text;
        std::vector<std::string> buttons;
        int defaultButton;
    };
    std::vector<Asked> m_asked;

private:
    std::vector<int> m_answers;
    size_t m_next = 0;
};

class DialogTest : public testing::Test
{
protected:
    // Runs after a failed assertion too, so one test's settings do not reach the next.
    void TearDown() override
    {
        Dialog_SetNonInteractive(false);
        Dialog_SetBackend(nullptr);
        Clipboard_SetText("");
    }
};

TEST_F(DialogTest, NonInteractiveDialogsPrintToStandardErrorAndAnswerTheirDefault)
{
    struct Case
    {
        bool headless, noErrors;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
        // The tests run with the offscreen video driver: no display, so never a blocking box.
        // The engine tells the dialogs so for -headless and -noerrors.
        Dialog_SetNonInteractive(c.headless || c.noErrors);
        EXPECT_TRUE(Dialog_MustNotBlock());

        COutputCapture err(STDERR_FILENO);
        // The text holds printf conversions on purpose. Used as a format it would read arguments
        // that were not passed, and %n would even write through one.
        Win32_ShowMessage("Saved %s%n 100%");
        const bool yes = Dialog_ShowQuestion("Play again?");
        // The second argument tells whether the game may go on, and the result is true for abort.
        // The default is therefore Ignore here and Abort in the next call.
        const bool abortIgnorable = Error_ShowDialog("Something went wrong", true);
        const bool abortFatal = Error_ShowDialog("Nothing to do but stop", false);
        const std::string text = err.Finish();

        EXPECT_TRUE(yes) << "Yes is the question's default";
        EXPECT_FALSE(abortIgnorable) << "an error that allows going on goes on";
        EXPECT_TRUE(abortFatal);
        EXPECT_NE(text.find("Saved %s%n 100%"), std::string::npos) << "outside text printed as it is: " << text;
        EXPECT_NE(text.find("[answered \"OK\"]"), std::string::npos) << text;
        EXPECT_NE(text.find("Play again?\n[answered \"Yes\"]"), std::string::npos) << text;
        EXPECT_NE(text.find("Something went wrong\n\n[answered \"Ignore\"]"), std::string::npos) << text;
        EXPECT_NE(text.find("[answered \"Abort\"]"), std::string::npos) << text;
    }
}

TEST_F(DialogTest, ScriptedBackendTakesEveryDialog)
{
    // Answer 1 is "No", which makes the question false; answer 0 is the message's "OK".
    CScriptedDialogs dialogs({1, 0});
    Dialog_SetBackend(&dialogs);
    EXPECT_FALSE(Dialog_ShowQuestion("Delete the save?"));
    Win32_ShowMessage("Done");
    ASSERT_EQ(dialogs.m_asked.size(), 2u);
    EXPECT_EQ(dialogs.m_asked[0].kind, DialogKind::Question);
    EXPECT_EQ(dialogs.m_asked[0].text, "Delete the save?");
    EXPECT_EQ(dialogs.m_asked[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(dialogs.m_asked[1].kind, DialogKind::Message);
    EXPECT_EQ(dialogs.m_asked[1].buttons, (std::vector<std::string>{"OK"}));
}

TEST_F(DialogTest, AnswersOutsideTheButtonsAndMalformedRequestsGiveMinusOne)
{
    // With two buttons only 0 and 1 are valid. Both 7 and -3 become -1, not the request's default
    // of 1, so a caller has a single value to check for.
    CScriptedDialogs dialogs({7, -3});
    Dialog_SetBackend(&dialogs);
    const DialogRequest request{DialogKind::Message, "t", "x", 2, {"A", "B"}, 1};
    EXPECT_EQ(Dialog_Show(request), -1);
    EXPECT_EQ(Dialog_Show(request), -1);

    const DialogRequest noButtons{DialogKind::Message, "t", "x", 0, {}, 0};
    const DialogRequest tooMany{DialogKind::Message, "t", "x", kDialogMaxButtons + 1, {}, 0};
    // With one button the only valid default is 0, so 1 is already out of range.
    const DialogRequest badDefault{DialogKind::Message, "t", "x", 1, {"A"}, 1};
    EXPECT_EQ(Dialog_Show(noButtons), -1);
    EXPECT_EQ(Dialog_Show(tooMany), -1);
    EXPECT_EQ(Dialog_Show(badDefault), -1);
    EXPECT_EQ(dialogs.m_asked.size(), 2u) << "malformed requests never reach the back-end";
}

TEST_F(DialogTest, ErrorDialogChoicesAndCopy)
{
    {
        // Copy puts the report on the clipboard and shows the dialog again; then Abort.
        CScriptedDialogs dialogs({2, 0});
        Dialog_SetBackend(&dialogs);
        // Answer 2 is "Copy", which brings the same dialog up again; answer 0 is then "Abort",
        // which gives true.
        EXPECT_TRUE(Error_ShowDialog("line one\r\nline two", true));
        ASSERT_EQ(dialogs.m_asked.size(), 2u);
        EXPECT_EQ(dialogs.m_asked[0].kind, DialogKind::Error);
        EXPECT_EQ(dialogs.m_asked[0].buttons, (std::vector<std::string>{"Abort", "Ignore", "Copy", "Clear"}));
        // Index 1 is "Ignore", so an error that allows going on does so by default.
        EXPECT_EQ(dialogs.m_asked[0].defaultButton, 1);
        // The clipboard gets the report as it was passed in, with its \r\n unchanged.
        EXPECT_EQ(Clipboard_GetText(), "line one\r\nline two");
    }
    {
        CScriptedDialogs dialogs({1});
        Dialog_SetBackend(&dialogs);
        EXPECT_FALSE(Error_ShowDialog("x", true)) << "Ignore";
    }
    {
        // Without going on there is no Ignore; a back-end that only ever copies still ends.
        CScriptedDialogs dialogs(std::vector<int>(100, 1));
        // Without "Ignore" the buttons move up and index 1 is "Copy". The script holds 100 such
        // answers, so fewer than 100 requests show that the repetition has a limit of its own,
        // after which the result is abort.
        Dialog_SetBackend(&dialogs);
        EXPECT_TRUE(Error_ShowDialog("x", false));
        EXPECT_EQ(dialogs.m_asked[0].buttons, (std::vector<std::string>{"Abort", "Copy", "Clear"}));
        EXPECT_LT(dialogs.m_asked.size(), 100u);
    }
    {
        // A dialog that could not be shown: abort only when going on is not allowed.
        CScriptedDialogs dialogs({-1, -1});
        Dialog_SetBackend(&dialogs);
        EXPECT_FALSE(Error_ShowDialog("x", true));
        EXPECT_TRUE(Error_ShowDialog("x", false));
    }
}

// How a report the error path logged is delivered: through the dialog or to standard error, and
// whether it ends the game (the abort mark, the forced quit), by the run's switches, the options
// and the player's choice. After an abort later reports are dropped.
TEST_F(DialogTest, ReportsAreDeliveredAndEndTheGameByTheSwitchesOptionsAndChoice)
{
    struct Case
    {
        const char* name;
        // The first two are command line switches, the next two are game options, and abort marks
        // the report itself as fatal.
        bool headless, noErrors, showDialog, abortOnEvery, abort;
        int answer; // the player's button: 0 Abort, 1 Ignore
        // What is expected: whether the back-end is asked, and whether the game ends.
        bool dialog, ends;
    };
    // Rows that expect no dialog still carry answer 0, Abort. If a dialog were asked there by
    // mistake, a row that should go on would end the game and fail on that as well.
    const Case cases[] = {
        {"an error that may go on, ignored", false, false, true, false, false, 1, true, false},
        {"an error that may go on, aborted", false, false, true, false, false, 0, true, true},
        {"a fatal error offers no Ignore", false, false, true, false, true, 0, true, true},
        {"the options abort on every error", false, false, true, true, false, 0, true, true},
        {"headless: standard error, goes on", true, false, true, false, false, 0, false, false},
        {"headless: a fatal error still ends", true, false, true, false, true, 0, false, true},
        {"-noerrors: standard error", false, true, true, false, false, 0, false, false},
        {"the options show no dialog", false, false, false, false, false, 0, false, false},
    };
    const CommandLineSettings savedLine = g_CommandLine;
    const GameOptions savedOptions = g_GameOptions;
    // Connects the delivery that Error_Show uses; the two calls with nullptr after the loop take
    // it off again.
    ErrorReport_Install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_CommandLine.headless = c.headless;
        g_CommandLine.noErrors = c.noErrors;
        g_GameOptions.showErrorDialog = c.showDialog;
        g_GameOptions.abortOnEveryError = c.abortOnEvery;
        // Must be reset in each round, because a mark left by an earlier case would make this
        // report be dropped.
        g_ErrorAborted = false;
        g_RoomChangeCode = -1;
        CScriptedDialogs dialogs({c.answer});
        Dialog_SetBackend(&dialogs);
        COutputCapture err(STDERR_FILENO);
        Error_Show("the report", c.abort);
        const std::string text = err.Finish();
        EXPECT_EQ(!dialogs.m_asked.empty(), c.dialog);
        // The report goes to exactly one place: it is on standard error if and only if no dialog
        // was shown.
        EXPECT_EQ(text.find("the report") != std::string::npos, !c.dialog) << text;
        if (c.dialog) {
            // Abort, Ignore, Copy and Clear make four. A fatal report, or the option to abort on
            // every error, leaves Ignore out and makes three.
            EXPECT_EQ(dialogs.m_asked[0].buttons.size(), c.abort || c.abortOnEvery ? 3u : 4u) << "Ignore offered";
        }
        EXPECT_EQ(g_ErrorAborted, c.ends);
        EXPECT_EQ(g_RoomChangeCode, c.ends ? kRoomChangeQuit : -1);
        if (c.ends) {
            // Aborted once: the next report is neither shown nor printed.
            COutputCapture again(STDERR_FILENO);
            Error_Show("a later report", false);
            EXPECT_EQ(again.Finish().find("a later report"), std::string::npos);
            // The count still stands at what the first report left, so the later one did not reach
            // the back-end.
            EXPECT_EQ(dialogs.m_asked.size(), c.dialog ? 1u : 0u);
        }
        Dialog_SetBackend(nullptr);
    }
    Error_SetShow(nullptr);
    Error_SetReportHeader(nullptr);
    g_ErrorAborted = false;
    g_RoomChangeCode = -1;
    g_CommandLine = savedLine;
    g_GameOptions = savedOptions;
}

TEST(ErrorDialogText, BreaksLinesAndWidensTabs)
{
    // The text is headed by a line of 43 underscores with a break on either side.
    const std::string rule = "\n" + std::string(43, '_') + "\n";
    struct Case
    {
        const char* text;
        std::string expected;
    };
    // Both \r\n and \n\r count as one break, while \r\r and \n\n count as two. A break is added at
    // the end even if the text has one, so "b\n" ends in two.
    const Case cases[] = {
        {"one\r\n\ttwo", rule + "one\n       two\n"},
        {"a\n\rb", rule + "a\nb\n"},
        {"a\r\rb", rule + "a\n\nb\n"},
        {"a\n\nb\n", rule + "a\n\nb\n\n"},
        {"%s %d", rule + "%s %d\n"},
        {"", rule + "\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error_FormatDialogText(c.text), c.expected) << c.text;
    // Null gives the rule alone, whereas an empty text still gets its closing break.
    EXPECT_EQ(Error_FormatDialogText(nullptr), rule);
}

} // namespace
