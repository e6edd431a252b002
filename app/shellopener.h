#pragma once
// The window program's one way of opening a file or a web address through
// the desktop (the links of the closing window, the archiver's download page,
// the batch file on Windows). Every window goes through here, so one place
// decides how it is done: the platform layer's shell open.

#include <QString>

namespace ShellOpener {

// Starts the desktop's opener for `target` in `workingFolder` (none when
// empty) and returns at once. False, with the reason in `error` when given,
// when the opener could not be started; the failure is also written to the
// program's diagnostic output, so it never passes unnoticed.
bool open(const QString& target, const QString& workingFolder = {}, QString* error = nullptr);

}  // namespace ShellOpener
