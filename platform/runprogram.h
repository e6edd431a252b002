#pragma once
// Running another program and waiting for it: an argument vector, never a
// command line for a shell, so no path or word given to it can change what
// is run. What it writes is captured.

#include <chrono>
#include <string>
#include <vector>

namespace salvenda::platform {

struct ProgramResult {
    bool started = false;  // the program could be started
    // It ran past its time limit and was stopped (with whatever it started
    // that still held its output); `output` holds what it wrote till then.
    bool timedOut = false;
    int exitCode = -1;  // its exit status; -1 when it did not end normally
    // What it wrote to its standard output and error. On Windows, where
    // console programs write in the OEM code page, text that is not UTF-8
    // is read in that code page and given in UTF-8.
    std::string output;
    std::string error;  // why it could not be started, in the system's words
};

// How long a program is given unless the caller says otherwise: the
// system's own tools answer in a second or two, and one that hangs must not
// hold the caller for ever.
constexpr std::chrono::milliseconds kProgramTimeLimit = std::chrono::minutes(1);

// Runs `arguments[0]` (looked up in PATH when it holds no separator) with
// the rest as its arguments, standard input from nothing, and waits for it
// to end, `limit` at most. The program ends it when it ends: what it left
// running behind it (holding its output open) is not waited for.
ProgramResult runProgram(const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit = kProgramTimeLimit);

// One of the system's own programs ("schtasks.exe"), to be run: on Windows
// its full path in the system folder, so that a program of that name in the
// current folder or beside this one is never run instead; elsewhere the
// name, looked up in PATH.
std::string systemProgram(const std::string& name);

}  // namespace salvenda::platform
