#include "backup/shutdown.h"

namespace salvenda::backup {

bool ShutDownWindows(std::uint16_t Flags, platform::PowerOff& powerOff, std::string* detail)
{
    if ((Flags & (kShutdownPowerOff | kShutdownHalt)) == 0) {
        if (detail)
            *detail = "only a power-off can be asked for";
        return false;
    }
    const platform::PowerOffAnswer answer = powerOff.requestPowerOff();
    if (detail)
        *detail = answer.detail;
    return answer.accepted;
}

}  // namespace salvenda::backup
