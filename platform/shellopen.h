#pragma once
// Opening a file or a web address the way the desktop does: with the user's
// chosen program for it (the browser for a web address, the associated
// program for a file). The caller never waits for what was started.

#include <string>

namespace salvenda::platform {

struct ShellOpenResult {
    bool started = false;  // the desktop's opener was started
    std::string error;  // why not, in the system's words, when it was not
};

// Opens `target` (a file path or a web address) with the operation "open", no
// parameters, in `workingFolder` (none when empty), in a normal window.
// Returns as soon as the opener has been started; what the opener then does is
// its own business. On Linux the opener is `xdg-open`, started with an
// argument vector (never through a shell), and its end is collected in the
// background so that no zombie is left.
// `opener` names the program used instead of the desktop's own; tests set it.
ShellOpenResult shellOpen(const std::string& target, const std::string& workingFolder = {},
                          const std::string& opener = {});

}  // namespace salvenda::platform
