#include "support/XvfbDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

CXvfbDisplay::CXvfbDisplay()
{
    const char* server = "/usr/bin/Xvfb";
    if (access(server, X_OK) != 0)
        return;
    const int first = 60 + getpid() % 200;
    for (int number = first; number < first + 20 && m_server < 0; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0)
            continue;
        const std::string display = ":" + std::to_string(number);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(server, server, display.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return;
        // Up when its socket appears; gone when it exits (another server took the number).
        bool exited = false;
        for (int wait = 0; wait < 100 && !exited; ++wait) {
            if (access(socket.c_str(), F_OK) == 0) {
                m_server = pid;
                m_display = display;
                break;
            }
            exited = waitpid(pid, nullptr, WNOHANG) == pid;
            if (!exited)
                usleep(50000);
        }
        if (m_server < 0 && !exited) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
}

CXvfbDisplay::~CXvfbDisplay()
{
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}
