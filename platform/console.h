#pragma once
// The console a program writes to: whether a person watches it (a terminal)
// or it goes to a file, a pipe or a scheduler's journal, and how wide it is.

#include <cstdio>

namespace salvenda::platform {

// True when `stream` is a terminal.
bool isTerminal(std::FILE* stream);
// The terminal's width in columns; 80 when it cannot be told.
int terminalColumns(std::FILE* stream);

}  // namespace salvenda::platform
