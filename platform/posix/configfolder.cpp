#include "platform/configfolder.h"

#include "platform/posix/userfolder.h"

namespace salvenda::platform {

SystemError userConfigFolder(std::string& folder) { return posix::userFolder("XDG_CONFIG_HOME", ".config", folder); }

}  // namespace salvenda::platform
