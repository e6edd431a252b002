#include "platform/console.h"

#include "platform/win32/widepath.h"

#include <io.h>
#include <shellapi.h>

#include <memory>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace salvenda::platform {

namespace {
HANDLE consoleOf(std::FILE* stream) { return win32::handleOf(::_fileno(stream)); }

struct LocalFreer {
    void operator()(wchar_t** memory) const { ::LocalFree(memory); }
};
}  // namespace

bool isTerminal(std::FILE* stream)
{
    DWORD mode = 0;
    return ::GetConsoleMode(consoleOf(stream), &mode) != 0;
}

int terminalColumns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (::GetConsoleScreenBufferInfo(consoleOf(stream), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return columns;
    }
    return 80;
}

bool terminalTakesEscapes(std::FILE* stream)
{
    DWORD mode = 0;
    return ::GetConsoleMode(consoleOf(stream), &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> programArguments(int argc, char* argv[])
{
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!words) {
        // Out of memory: the C runtime's words are all there is.
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(win32::toUtf8(words.get()[i]));
    return arguments;
}

Utf8Console::Utf8Console()
{
    // No console (a pipe, a file, a scheduled run): 0, and nothing to change.
    m_previousCodePage = ::GetConsoleOutputCP();
    if (m_previousCodePage != 0 && m_previousCodePage != CP_UTF8)
        ::SetConsoleOutputCP(CP_UTF8);
    // Escape codes acted on rather than shown ("←[K"), on Windows 10 and
    // later; an older console refuses, and stays as it is.
    DWORD mode = 0;
    const HANDLE out = consoleOf(stdout);
    if (::GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0
        && ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        m_previousMode = mode;
        m_modeChanged = true;
    }
}

Utf8Console::~Utf8Console()
{
    if (m_modeChanged) {
        std::fflush(stdout);
        ::SetConsoleMode(consoleOf(stdout), m_previousMode);
    }
    if (m_previousCodePage != 0 && m_previousCodePage != CP_UTF8) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::SetConsoleOutputCP(m_previousCodePage);
    }
}

}  // namespace salvenda::platform
