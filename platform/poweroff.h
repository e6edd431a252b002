#pragma once
// Powering the computer off. The backup-copy-power-off sequence talks to the
// PowerOff interface only, so that tests give it a stand-in of their own
// (tests/support/fakepoweroff.h) and never switch anything off.

#include <memory>
#include <string>
#include <vector>

namespace salvenda::platform {

struct PowerOffAnswer {
    enum class Route {
        None,  // nothing could be asked
        System,  // the system's power manager (logind on Linux)
        Fallback,  // the fallback command, when the power manager could not be reached
    };
    bool accepted = false;  // the request was accepted: the system is going down
    Route route = Route::None;
    std::string detail;  // why it was refused or could not be asked
};

class PowerOff {
public:
    virtual ~PowerOff() = default;
    // Asks the system to end the session and power off, in the ordinary way:
    // other programs and the system's rules (polkit on Linux, which may ask
    // the user) have their say. Returns once the request has been answered.
    virtual PowerOffAnswer requestPowerOff() = 0;
};

// The system's own power-off.
// On Linux: org.freedesktop.login1.Manager.PowerOff(interactive = true) on
// the system D-Bus. Only when logind cannot be reached at all (no bus, no
// login1 service on it) is the fallback command run; a refusal by logind or
// polkit is final, so a "no" from the user's own rules is never overridden.
class SystemPowerOff final : public PowerOff {
public:
    struct Options {
        // The bus to ask; empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS where
        // set, else the standard socket).
        std::string busAddress;
        // Run, as an argument vector, when logind cannot be reached; accepted
        // when it ends with status 0. Empty: no fallback.
        std::vector<std::string> fallbackCommand {"systemctl", "poweroff"};
        // How long to wait for logind's answer; polkit may be asking the user.
        int replyTimeoutMs = 120000;
    };

    SystemPowerOff();
    explicit SystemPowerOff(Options options);
    PowerOffAnswer requestPowerOff() override;

private:
    Options m_options;
};

}  // namespace salvenda::platform
