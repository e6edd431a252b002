#pragma once
// A run of the console program from its parsed command line: the settings
// read from their folder, the run job driven with its progress printed, the
// account printed and kept, and the exit code that tells how it ended.

#include "cli/options.h"
#include "frontend/settingsfiles.h"
#include "platform/runprogram.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace salvenda::platform {
class Notifier;
class PowerOff;
}  // namespace salvenda::platform

namespace salvenda::cli {

struct Context {
    std::string program;  // this program's absolute path
    std::FILE* out = stdout;  // progress and the account
    std::FILE* err = stderr;  // what went wrong before or around the run
    // Asked to power off; never created here, so that no test can reach
    // the real one by mistake.
    std::shared_ptr<platform::PowerOff> powerOff;
    // Shows the desktop notifications of a run (frontend/notifications.h);
    // none are shown without one.
    std::shared_ptr<platform::Notifier> notifier;
    // The program "programar" asks: systemctl on Linux, schtasks.exe in
    // the system folder on Windows.
    std::string systemctl = "systemctl";
    std::string schtasks;  // empty: the system's own
    // How long each of those programs is given before it is stopped.
    std::chrono::milliseconds programLimit = platform::kProgramTimeLimit;
};

// The settings the program at `program` (its absolute path) works with:
// those in --ajustes's folder, else the program's own
// (frontend::SettingsFiles::ofProgram). Makes no folder.
frontend::SettingsFiles settingsOf(const Options& options, const std::string& program);

// Does what `options` asks and returns the exit code.
int run(const Options& options, const Context& context);

}  // namespace salvenda::cli
