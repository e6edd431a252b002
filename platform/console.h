#pragma once
// The console a program writes to: whether a person watches it (a terminal)
// or it goes to a file, a pipe or a scheduler's journal, and how wide it is;
// the words the program was started with, and the text it writes, in UTF-8.

#include <cstdio>
#include <string>
#include <vector>

namespace salvenda::platform {

// True when `stream` is a terminal.
bool isTerminal(std::FILE* stream);
// The terminal's width in columns; 80 when it cannot be told.
int terminalColumns(std::FILE* stream);
// True when the terminal `stream` writes to acts on the escape code that
// clears a line ("\x1b[K"): every POSIX terminal; on Windows a console in
// its virtual-terminal mode (Utf8Console turns it on where it can be), not
// a classic console, which shows the code as text.
bool terminalTakesEscapes(std::FILE* stream);

// The program's arguments after its own name, in UTF-8. On Windows they are
// read from the system's UTF-16 command line: main's `argv` is in the ANSI
// code page there, which has no room for most characters of a path.
std::vector<std::string> programArguments(int argc, char* argv[]);

// While it lives, the UTF-8 the program writes reads right on a console:
// on Windows the console's output code page becomes UTF-8, and the standard
// output's console is put in its virtual-terminal mode where the system has
// one; both are set back at the end (the console may be the user's
// shell's). Elsewhere terminals read UTF-8 and escape codes already, and
// nothing changes.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    unsigned m_previousCodePage = 0;
    unsigned long m_previousMode = 0;
    bool m_modeChanged = false;
};

}  // namespace salvenda::platform
