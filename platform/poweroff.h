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

// The system's own power-off: the system's power manager is asked. Only
// when it cannot be reached at all is the fallback command run; a refusal by
// the power manager (or the rules it follows) is final, so a "no" from the
// user's own rules is never overridden.
// On Linux: org.freedesktop.login1.Manager.PowerOff(interactive = true) on
// the system D-Bus; logind cannot be reached when there is no bus or no
// login1 service on it.
class SystemPowerOff final : public PowerOff {
public:
    struct Options {
        // Where the power manager is asked; empty: the system's own place
        // (on Linux a D-Bus address, by default the system bus).
        std::string busAddress;
        // Run, as an argument vector, when the power manager cannot be
        // reached; accepted when it ends with status 0. Empty: no fallback.
        std::vector<std::string> fallbackCommand = defaultFallbackCommand();
        // How long to wait for the answer; the system may be asking the user.
        int replyTimeoutMs = 120000;
    };
    // This system's own command for a power-off (on Linux "systemctl
    // poweroff"); empty where there is none.
    static std::vector<std::string> defaultFallbackCommand();

    SystemPowerOff();
    explicit SystemPowerOff(Options options);
    PowerOffAnswer requestPowerOff() override;

private:
    Options m_options;
};

}  // namespace salvenda::platform
