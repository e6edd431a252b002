#pragma once
// Running another program and waiting for it: an argument vector, never a
// command line for a shell, so no path or word given to it can change what
// is run. What it writes is captured.

#include <string>
#include <vector>

namespace salvenda::platform {

struct ProgramResult {
    bool started = false;  // the program could be started
    int exitCode = -1;  // its exit status; -1 when it did not end normally
    std::string output;  // what it wrote to its standard output and error
    std::string error;  // why it could not be started, in the system's words
};

// Runs `arguments[0]` (looked up in PATH when it holds no separator) with
// the rest as its arguments, standard input from nothing, and waits for it.
ProgramResult runProgram(const std::vector<std::string>& arguments);

}  // namespace salvenda::platform
