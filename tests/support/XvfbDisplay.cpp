#include "support/XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

CXvfbDisplay::CXvfbDisplay(const char* screen)
{
    const char* server = "/usr/bin/Xvfb";
    if (access(server, X_OK) != 0)
        return;
    // The server picks a free display number itself and writes it to the pipe once it accepts
    // connections: test programs starting servers at the same time never choose one number
    // together, and none takes another's server for its own.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(pipeEnds[1]);
        execl(server, server, "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return;
    }
    // Up when the number comes (a busy machine may take a while); gone when the pipe closes first.
    std::string number;
    for (;;) {
        pollfd entry{pipeEnds[0], POLLIN, 0};
        if (poll(&entry, 1, 30000) <= 0)
            break;
        char c = 0;
        if (read(pipeEnds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(pipeEnds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    m_server = pid;
    m_display = ":" + number;
}

CXvfbDisplay::~CXvfbDisplay()
{
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}
