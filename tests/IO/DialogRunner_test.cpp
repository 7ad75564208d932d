// The asynchronous dialogs in the runner: a written bytecode game queues input, login, question
// and message dialogs on its first step and prints every dialog event (63) it gets. A scripted
// back-end answers in a forked runner; the runner program itself, with nobody to answer, takes
// each dialog's cancel answer at once and says so.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "IO/DialogQueue.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

using namespace bc;

void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }
void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
void LoadKey(CBytecode& c, const std::string& key)
{
    Text(c, key);
    c.PushBuiltin("async_load").Call("ds_map_find_value", 2).Call("string", 1);
}
void ShowKeys(CBytecode& c, const std::string& label, const std::vector<std::string>& keys)
{
    Text(c, "OUT:" + label);
    for (const std::string& key : keys) {
        Text(c, " ");
        c.Binary(Add, V, V);
        LoadKey(c, key);
        c.Binary(Add, V, V);
    }
    c.Call("show_debug_message", 1).Popz(V);
}
// show_debug_message("OUT:queued " + string(call(args)))
void Queue(CBytecode& c, const std::string& name, const std::vector<std::string>& args)
{
    Text(c, "OUT:queued ");
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        Text(c, *it);
    c.Call(name, static_cast<int>(args.size())).Call("string", 1).Binary(Add, V, V);
    c.Call("show_debug_message", 1).Popz(V);
}

std::string WriteGame(const std::string& dir)
{
    CBytecode create;
    Queue(create, "get_string_async", {"Name?", "nobody"});
    Queue(create, "get_integer_async", {"Age?", "7"});
    Queue(create, "get_string_async", {"Town?", ""});
    Queue(create, "get_login_async", {"ab", "cd"});
    Queue(create, "get_login_async", {"", "secret"});
    Queue(create, "show_question_async", {"Sure?"});
    Queue(create, "show_message_async", {"Hello"});
    Number(create, 0);
    create.PopVar(kGlobal, "steps", V);
    create.PushD(0).Popz(D);
    CBytecode dialog;
    ShowKeys(dialog, "dialog", {"id", "status", "result", "value", "username", "password"});
    dialog.PushD(0).Popz(D);
    CBytecode step;
    const int skip = step.Label();
    Number(step, 1);
    step.PushVar(kGlobal, "steps").Binary(Add, V, V).PopVar(kGlobal, "steps", V);
    step.PushVar(kGlobal, "steps");
    Number(step, 12);
    step.Compare(Eq, V, V).Bf(skip);
    step.Call("game_end", 0).Popz(V);
    step.Mark(skip);
    step.PushD(0).Popz(D);
    BytecodeGame game = BytecodeGame_OneInstance("obj_dialogs", {{0, 0, 1}, {7, 63, 2}, {3, 0, 3}},
                                                 {{"obj_dialogs_create", create, 4, 0, 0},
                                                  {"obj_dialogs_dialog", dialog, 4, 0, 0},
                                                  {"obj_dialogs_step", step, 4, 0, 0}});
    const std::string file = BytecodeGame_WriteFile(game, dir + "/data.win");
    return file;
}

// Answers in order: the three inputs "Ada", Cancel, "42 houses"; the logins as typed (the second
// with an empty user name); No to the question.
class CScriptedDialogs : public CDialogBackend
{
public:
    int Show(const DialogRequest& request) override
    {
        std::fprintf(stderr, "SHOWN %s %s\n", request.text, request.buttons[0]);
        return request.kind == DialogKind::Question ? 1 : 0;
    }
    int AskText(const DialogTextRequest& request, std::string* text, std::string* /*password*/) override
    {
        ++m_asked;
        if (request.login) {
            std::fprintf(stderr, "ASKED login %s\n", request.text);
            return 1; // the defaults as they are
        }
        std::fprintf(stderr, "ASKED %s %s waiting=%d\n", request.prompt, request.text, DialogQueue_Count());
        if (m_asked == 2)
            return 0;
        *text = m_asked == 1 ? "Ada" : "42 houses";
        return 1;
    }
    int m_asked = 0;
};

} // namespace

class DialogRunner : public ScratchFolderTest
{
};

TEST_F(DialogRunner, QueuedDialogsAnswerOneAtATimeWithTheirEventMaps)
{
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", WriteGame(m_folder)}, [] {
        setvbuf(stdout, nullptr, _IONBF, 0);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(60);
        static CScriptedDialogs dialogs;
        Dialog_SetBackend(&dialogs);
    });
    const std::string out = run.out + run.err;
    ASSERT_EQ(run.exitCode, 0) << out;
    // Ids in call order; only the first dialog opens while the game queues the rest.
    int first = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("OUT:queued "), "OUT:queued %d", &first), 1) << out;
    const auto id = [&](int k) { return std::to_string(first + k); };
    // The first dialog opens as soon as it is queued, alone; the second after the first's event,
    // with the rest of the game's requests waiting behind it.
    EXPECT_NE(out.find("ASKED Name? nobody waiting=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ASKED Age? 7 waiting=6\n"), std::string::npos) << out;
    const std::vector<std::string> lines = {
        "OUT:dialog " + id(0) + " 1 Ada 0 undefined undefined\n",
        "OUT:dialog " + id(1) + " 0  0 undefined undefined\n",
        "OUT:dialog " + id(2) + " 1 42 houses 42 undefined undefined\n",
        "OUT:dialog " + id(3) + " 3 undefined undefined ab cd\n",
        "OUT:dialog " + id(4) + " 0 undefined undefined  secret\n",
        "OUT:dialog " + id(5) + " 0  0 undefined undefined\n",
        "OUT:dialog " + id(6) + " 1 undefined undefined undefined undefined\n",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line);
        EXPECT_NE(found, std::string::npos) << line << "in:\n" << out;
        if (found != std::string::npos) {
            EXPECT_GT(found, at) << line << "out of order in:\n" << out;
            at = found;
        }
    }
}

// Nobody can answer the runner's dialogs here: each takes its cancel answer at once, says so on
// standard error, and the game goes on to its end.
TEST_F(DialogRunner, WithoutADisplayDialogsAnswerCancelAtOnce)
{
    const std::string runner = RunnerExecutablePath();
    if (runner.empty() || access(runner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no runner executable";
    const std::string dir = m_folder, file = WriteGame(dir);
    const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 60 '" + runner + "' -game '" +
                                file + "' >'" + dir + "/out.txt' 2>'" + dir + "/err.txt'";
    const int status = std::system(command.c_str());
    const std::string out = ReadTextFile(dir + "/out.txt"), err = ReadTextFile(dir + "/err.txt");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
    EXPECT_NE(err.find("[input] "), std::string::npos) << err;
    EXPECT_NE(err.find("Name?\n[no text entry can be shown here: answered \"Cancel\"]"), std::string::npos) << err;
    EXPECT_NE(err.find("Sure?\n[answered \"No\"]"), std::string::npos) << err;
    int first = -1;
    ASSERT_NE(out.find("OUT:queued "), std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("OUT:queued "), "OUT:queued %d", &first), 1);
    for (int k : {0, 1, 2})
        EXPECT_NE(out.find("OUT:dialog " + std::to_string(first + k) + " 0  0 undefined undefined\n"),
                  std::string::npos)
            << out;
    EXPECT_NE(out.find("OUT:dialog " + std::to_string(first + 3) + " 0 undefined undefined  \n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("OUT:dialog " + std::to_string(first + 6) + " 1 undefined undefined undefined undefined\n"),
              std::string::npos)
        << out;
}
