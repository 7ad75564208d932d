/*
 * Runs a bytecode game in a separate runner process and gathers what it left behind. The game is
 * built to bytes in a fresh temporary folder, a shell command starts the runner with its output
 * redirected there, and the resulting files are read into a RunnerRun before the folder is
 * deleted. The OUT: lines are picked out of the captured standard output later, on request.
 */
#include "VMRunnerSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RunnerPath()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "";
    // readlink does not terminate its result, which is why one byte of the buffer was held back.
    self[length] = '\0';
    std::string path = self;
    path = path.substr(0, path.rfind('/'));
    // Two path parts are dropped in all: /a/build/tests/vm gives /a/build/runner.
    return path.substr(0, path.rfind('/')) + "/runner";
}

std::vector<std::string> RunnerRun::Lines() const
{
    std::vector<std::string> lines;
    const std::string marker = "OUT:";
    const std::string& text = out;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t end = text.find('\n', at);
        // For "OUT:42\n" at 0, end is 6 and the length 6 - 0 - 4 = 2, giving "42"; an unterminated
        // last line runs to the end.
        lines.push_back(
            text.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size()));
    }
    return lines;
}

RunnerRun RunBytecodeGame(const BytecodeGame& game, const std::vector<std::string>& extraArgs,
                          const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, bool headless)
{
    RunnerRun run;
    const std::string runner = RunnerPath();
    if (runner.empty() || access(runner.c_str(), X_OK) != 0)
        return run;
    char folder[] = "/tmp/vm-runner-XXXXXX";
    // A failed folder also leaves ran false, so callers see the same result as for an absent
    // runner.
    if (mkdtemp(folder) == nullptr)
        return run;
    const std::string dir = folder;
    const std::string file = dir + "/data.win", log = dir + "/log.txt", err = dir + "/err.txt";
    for (const auto& [name, bytes] : files) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    {
        const std::vector<uint8_t> bytes = BytecodeGame_Build(game);
        // The enclosing block closes this stream, flushing the data before the child opens it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string command = std::string(headless ? "timeout 120 " : "SDL_VIDEODRIVER=offscreen timeout 60 ") + "'" +
                          runner + "' -game '" + file + "'" + (headless ? " -headless" : "") + " -debugoutput '" + log +
                          "'";
    // Arguments reach the shell unquoted, so a caller must quote paths itself.
    for (const std::string& arg : extraArgs)
        command += " " + arg;
    command += " >'" + dir + "/out.txt' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    run.ran = true;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.log = ReadFile(log);
    run.err = ReadFile(err);
    run.out = ReadFile(dir + "/out.txt");
    std::system(("rm -rf '" + dir + "'").c_str());
    return run;
}

BytecodeGame RoomCodeGame(const CBytecode& code, std::vector<BytecodeEntry> more)
{
    BytecodeGame game;
    TestRoom room;
    room.creationCode = 0;
    game.rooms.push_back(room);
    BytecodeEntry entry;
    entry.name = "room_creation";
    entry.code = code;
    entry.locals = 4;
    game.code.push_back(entry);
    // Further entries start at index 1, which is what callers' script tables count on.
    for (BytecodeEntry& e : more)
        game.code.push_back(std::move(e));
    return game;
}
