#pragma once
// The folder where a user's own settings are kept, apart from any program's
// folder: what an installed program (one whose folder only the system may
// change) writes its settings into.

#include "platform/systemerror.h"

#include <string>

namespace salvenda::platform {

// The user's settings folder, without a separator at its end; it may not
// exist yet. Here $XDG_CONFIG_HOME when it is set to a full path (a relative
// one is no setting, as the XDG base directory rules say), else
// $HOME/.config, HOME taken from the account when it is not set to a full
// path; on Windows the roaming application data folder (%APPDATA%). When it
// cannot be told, `folder` is left empty and the error's path names where it
// was looked for ("$HOME/.config", "%APPDATA%").
SystemError userConfigFolder(std::string& folder);

}  // namespace salvenda::platform
