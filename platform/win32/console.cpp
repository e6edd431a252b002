#include "platform/console.h"

#include "platform/win32/widepath.h"

#include <io.h>

namespace salvenda::platform {

namespace {
HANDLE consoleOf(std::FILE* stream) { return win32::handleOf(::_fileno(stream)); }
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

}  // namespace salvenda::platform
