#include "Base/Console.h"

#include <cstdarg>
#include <cstdio>

namespace {

class TConsole final : public tagIConsole
{
public:
    explicit TConsole(bool debug) : m_debug(debug) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        if (format == nullptr)
            return;
        va_list args;
        va_start(args, format);
        std::vfprintf(stdout, format, args);
        va_end(args);
        std::fflush(stdout);
    }

private:
    bool m_debug;
};

class DummyConsole final : public tagIConsole
{
public:
    void Output(const char*, ...) override {}
};

TConsole s_debugConsole(true);
TConsole s_outputConsole(false);
DummyConsole s_verboseConsole;

} // namespace

tagIConsole* const g_DebugConsole = &s_debugConsole;
tagIConsole* const g_OutputConsole = &s_outputConsole;
tagIConsole* const g_VerboseConsole = &s_verboseConsole;
