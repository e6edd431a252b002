#pragma once
// Moving a file to the desktop's trash, where the user can still find it and
// put it back: what a restore does with a current file that it replaces.
//
// On Linux and the other free desktops the file goes to the user's home
// trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash), with the record of
// where it was and when it went that file managers read to put it back. It is
// renamed there, never copied: a file on another file system than the home
// trash is refused (NotSupported) and stays where it is, and so does any file
// that cannot be renamed. On Windows it goes to the Recycle Bin through the
// shell, with no dialog; only from a fixed drive: a share or a removable
// drive may keep no Recycle Bin, where the shell would delete the file for
// good, so a file there is refused (NotSupported) and stays.

#include "platform/systemerror.h"

#include <string>

namespace salvenda::platform {

// Moves `path` (UTF-8; a file or a link, which goes as the link itself) to
// the trash. The error's path is `path`, or the trash's own folder when that
// could not be made or written.
SystemError moveToTrash(const std::string& path);

}  // namespace salvenda::platform
