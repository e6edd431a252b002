#pragma once
// Where the user's SSH keys and known hosts are: the ".ssh" folder of the
// user's home (Linux: $HOME when it is a full path, else the account's home;
// Windows: %USERPROFILE%, where OpenSSH for Windows keeps them too).

#include <string>

namespace salvenda::platform {

// The folder, with '/' before ".ssh"; empty when no home can be told.
std::string sshFolder();

}  // namespace salvenda::platform
