#pragma once
// A private Xvfb server for tests that need a real X window (the offscreen video driver keeps
// the size its window was made with, so a window of another size reads back wrongly there).

#include <sys/types.h>

#include <string>

class CXvfbDisplay
{
public:
    // Starts /usr/bin/Xvfb on a free display number (no TCP) with one screen of `screen`
    // ("WIDTHxHEIGHTxDEPTH"); Started() says whether it came up.
    explicit CXvfbDisplay(const char* screen = "1600x1000x24");
    ~CXvfbDisplay();
    CXvfbDisplay(const CXvfbDisplay&) = delete;
    CXvfbDisplay& operator=(const CXvfbDisplay&) = delete;

    bool Started() const { return m_server > 0; }
    // ":N", for DISPLAY.
    const std::string& Name() const { return m_display; }

private:
    pid_t m_server = -1;
    std::string m_display;
};
