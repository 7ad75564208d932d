#pragma once
// Captures what the process writes to one file descriptor (standard output or standard error)
// into an anonymous in-memory file, for tests of code that prints.

#include <string>

class COutputCapture
{
public:
    // Starts capturing `fd` (STDOUT_FILENO or STDERR_FILENO).
    explicit COutputCapture(int fd);
    // Stops capturing (if still capturing) and restores the descriptor.
    ~COutputCapture();
    COutputCapture(const COutputCapture&) = delete;
    COutputCapture& operator=(const COutputCapture&) = delete;

    // Stops capturing and returns everything written since the start.
    std::string Finish();

private:
    int m_fd;
    int m_saved = -1;
    int m_memory = -1;
    std::string m_text;
};
