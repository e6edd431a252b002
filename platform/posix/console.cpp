#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace salvenda::platform {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int terminalColumns(std::FILE* stream)
{
    struct winsize size { };
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool terminalTakesEscapes(std::FILE* stream) { return isTerminal(stream); }

std::vector<std::string> programArguments(int argc, char* argv[])
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

}  // namespace salvenda::platform
