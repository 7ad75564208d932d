// The dialogs that stop the game, through the runner: a written game asks for a string, two
// integers and three file names, reads the file it was given to open and writes the one it was
// given to save, both outside its own folders. A scripted back-end answers in a forked runner;
// the runner program itself, with nobody to answer, cancels each at once and says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

using namespace bc;

void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }
// Jumps to the returned label when global.<variable> is the empty text.
int SkipWhenEmpty(CBytecode& c, const std::string& variable)
{
    const int skip = c.Label();
    c.PushVar(kGlobal, variable);
    Text(c, "");
    c.Compare(Ne, V, V).Bf(skip);
    return skip;
}

// global.<variable> = name(args...); show_debug_message("OUT:<label> [" + string(global.<variable>) + "]")
void AskAndPrint(CBytecode& c, const std::string& label, const std::string& name, const std::vector<std::string>& args,
                 const std::string& variable)
{
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        Text(c, *it);
    c.Call(name, static_cast<int>(args.size())).PopVar(kGlobal, variable, V);
    Text(c, "OUT:" + label + " [");
    c.PushVar(kGlobal, variable).Call("string", 1).Binary(Add, V, V);
    Text(c, "]");
    c.Binary(Add, V, V);
    c.Call("show_debug_message", 1).Popz(V);
}

std::string WriteGame(const std::string& dir, const std::string& elsewhere)
{
    CBytecode create;
    AskAndPrint(create, "string", "get_string", {"Name?", "nobody"}, "name");
    AskAndPrint(create, "integer", "get_integer", {"Age?", "7"}, "age");
    AskAndPrint(create, "open", "get_open_filename", {"Text files|*.txt", "a.txt"}, "open");
    // The file picked for reading reads although it lies outside the game's folders.
    const int unread = SkipWhenEmpty(create, "open");
    create.PushVar(kGlobal, "open").Call("file_text_open_read", 1).PopVar(kGlobal, "file", V);
    Text(create, "OUT:read [");
    create.PushVar(kGlobal, "file").Call("file_text_read_string", 1).Call("string", 1).Binary(Add, V, V);
    Text(create, "]");
    create.Binary(Add, V, V);
    create.Call("show_debug_message", 1).Popz(V);
    create.PushVar(kGlobal, "file").Call("file_text_close", 1).Popz(V);
    create.Mark(unread);
    AskAndPrint(create, "save", "get_save_filename_ext", {"Text|*.txt", "out.txt", elsewhere, "Keep it"}, "save");
    // The file picked for saving can be written.
    const int unwritten = SkipWhenEmpty(create, "save");
    create.PushVar(kGlobal, "save").Call("file_text_open_write", 1).PopVar(kGlobal, "file", V);
    Text(create, "saved by the game");
    create.PushVar(kGlobal, "file").Call("file_text_write_string", 2).Popz(V);
    create.PushVar(kGlobal, "file").Call("file_text_close", 1).Popz(V);
    create.Mark(unwritten);
    AskAndPrint(create, "cancelled", "get_open_filename_ext", {"", "x", "", ""}, "none");
    create.Call("game_end", 0).Popz(V);
    create.PushD(0).Popz(D);
    return BytecodeGame_WriteFile(
        BytecodeGame_OneInstance("obj_ask", {{0, 0, 1}}, {{"obj_ask_create", create, 4, 0, 0}}), dir + "/data.win");
}

// Answers "Ada" and "42 houses" to the text dialogs and the two files of `elsewhere`; cancels
// the third file dialog. Every request goes to standard error.
class CScriptedAnswers : public CDialogBackend
{
public:
    explicit CScriptedAnswers(std::string elsewhere) : m_elsewhere(std::move(elsewhere)) {}
    int Show(const DialogRequest&) override { return 0; }
    int AskText(const DialogTextRequest& request, std::string* text, std::string*) override
    {
        std::fprintf(stderr, "ASKED %s [%s] [%s]\n", request.prompt, request.text, request.title);
        *text = std::string(request.prompt) == "Name?" ? "Ada" : "42 houses";
        return 1;
    }
    int AskFile(const DialogFileRequest& request, std::string* path) override
    {
        std::fprintf(stderr, "FILE %d [%s] [%s] [%s] [%s]\n", request.save ? 1 : 0, request.filter, request.defaultName,
                     request.folder != nullptr ? request.folder : "(none)",
                     request.title != nullptr ? request.title : "(none)");
        if (++m_files == 3)
            return 0;
        *path = m_elsewhere + (request.save ? "/out.txt" : "/a.txt");
        return 1;
    }

private:
    std::string m_elsewhere;
    int m_files = 0;
};

class ModalDialogRunner : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // A folder beside the game's, which the sandbox does not open by itself.
        m_elsewhere = m_folder + "/elsewhere";
        std::system(("mkdir -p '" + m_elsewhere + "' '" + m_folder + "/game'").c_str());
        std::ofstream(m_elsewhere + "/a.txt") << "picked text\n";
        m_file = WriteGame(m_folder + "/game", m_elsewhere);
    }
    std::string m_elsewhere, m_file;
};

} // namespace

TEST_F(ModalDialogRunner, AnsweredDialogsGiveTheirResultsAndOpenTheChosenFiles)
{
    const std::string elsewhere = m_elsewhere;
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", m_file}, [elsewhere] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(60);
        static CScriptedAnswers answers(elsewhere);
        Dialog_SetBackend(&answers);
    });
    const std::string all = run.out + run.err;
    ASSERT_EQ(run.exitCode, 0) << all;
    // The default value's text is offered; the game's caption heads the dialog.
    EXPECT_NE(all.find("ASKED Name? [nobody] ["), std::string::npos) << all;
    EXPECT_NE(all.find("ASKED Age? [7] ["), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:string [Ada]"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:integer [42]"), std::string::npos) << all;
    EXPECT_NE(all.find("FILE 0 [Text files|*.txt] [a.txt] [(none)] [(none)]"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:open [" + m_elsewhere + "/a.txt]"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:read [picked text]"), std::string::npos) << all;
    EXPECT_NE(all.find("FILE 1 [Text|*.txt] [out.txt] [" + m_elsewhere + "] [Keep it]"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:save [" + m_elsewhere + "/out.txt]"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:cancelled []"), std::string::npos) << all;
    EXPECT_EQ(ReadTextFile(m_elsewhere + "/out.txt"), "saved by the game");
}

TEST_F(ModalDialogRunner, WithNobodyToAnswerEveryDialogCancelsAtOnce)
{
    const std::string runner = RunnerExecutablePath();
    if (runner.empty() || access(runner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no runner executable";
    const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 60 '" + runner + "' -game '" +
                                m_file + "' >'" + m_folder + "/out.txt' 2>'" + m_folder + "/err.txt'";
    const int status = std::system(command.c_str());
    const std::string out = ReadTextFile(m_folder + "/out.txt"), err = ReadTextFile(m_folder + "/err.txt");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
    EXPECT_NE(err.find("Name?\n[no text entry can be shown here: answered \"Cancel\"]"), std::string::npos) << err;
    EXPECT_NE(err.find("[open file] \na.txt\n[no file dialog can be shown here: answered \"Cancel\"]"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[save file] Keep it\nout.txt\n[no file dialog"), std::string::npos) << err;
    EXPECT_NE(out.find("OUT:string []"), std::string::npos) << out;
    EXPECT_NE(out.find("OUT:open []"), std::string::npos) << out;
    EXPECT_NE(out.find("OUT:save []"), std::string::npos) << out;
    EXPECT_FALSE(std::ifstream(m_elsewhere + "/out.txt").good()) << "nothing is written without a choice";
}
