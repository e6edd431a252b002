#pragma once
// Ending the session for the backup-copy-power-off sequence.

#include "platform/poweroff.h"

#include <cstdint>
#include <string>

namespace salvenda::backup {

// The flags of the Windows call that ends a session (ExitWindowsEx's
// EWX_POWEROFF and EWX_SHUTDOWN, with their values, under names that the
// Windows headers' macros leave alone); this program only ever asks for the
// power-off.
constexpr std::uint16_t kShutdownPowerOff = 0x0008;
constexpr std::uint16_t kShutdownHalt = 0x0001;

// Asks the system to end the session as `Flags` says, through `powerOff`.
// True when the request was accepted. A power-off (or shut-down) is the only
// ending this system offers: other flags are refused. `detail` receives the
// system's reason when it refused.
bool ShutDownWindows(std::uint16_t Flags, platform::PowerOff& powerOff, std::string* detail = nullptr);

}  // namespace salvenda::backup
