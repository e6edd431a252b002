#pragma once
// Desktop notifications: a few words on the screen when nobody watches a run
// (a scheduled backup that failed, a backup disk that is not plugged in).
// The window and the console program both use the Notifier interface, so
// that tests give a stand-in of their own, and both use the one system
// implementation below: it needs no Qt (on Linux it speaks libdbus), so the
// Qt-free console program and the window share it.

#include <optional>
#include <string>
#include <vector>

namespace salvenda::platform {

struct Notification {
    enum class Urgency {
        Normal,
        Critical,  // stays on screen until the user closes it, where the desktop can
    };
    std::string summary;  // one line
    std::string body;  // a few lines of plain text
    Urgency urgency = Urgency::Normal;
    // A button on the notification ("Ver informe"), where the desktop
    // offers buttons; empty: none.
    std::string actionLabel;
    // What the button starts, as an argument vector.
    std::vector<std::string> actionCommand;

    bool operator==(const Notification&) const = default;
};

struct NotifyResult {
    enum class Failure {
        None,  // shown (handed to the desktop's notification service)
        NoBus,  // no session to show it in (no session bus, no notification area)
        NoDaemon,  // the session has no notification service
        Refused,  // the service answered with an error
    };
    Failure failure = Failure::None;
    std::string detail;  // the system's reason, when it failed
    // The service offers buttons on its notifications.
    bool actionsOffered = false;

    bool shown() const { return failure == Failure::None; }
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows `notification` and returns once the system has taken it (or
    // refused it); never waits for the user.
    virtual NotifyResult show(const Notification& notification) = 0;
};

// The system's own notifications.
// On Linux: org.freedesktop.Notifications.Notify on the session D-Bus, with
// the "urgency" hint, as the program "salvenda".
// On Windows: a balloon of the notification area (Windows 10 and 11 show it
// as a toast), from a hidden window of its own, removed once the balloon has
// been shown, so that the console program can show one too.
//
// The button: a notification outlives the console program that showed it,
// so somebody else must stay to hear the button. When the notification has
// a command, the options name a listener and the desktop offers buttons, a
// listener program (the console program itself, see listenForAction) is
// started on its own, shows the notification with the button and stays
// until the button is pressed (then starts the command), the notification is
// closed, or a day has gone. show() still returns once the notification is
// shown, with what the listener said. Without a listener, the notification
// is shown without its button.
class SystemNotifier final : public Notifier {
public:
    struct Options {
        // Where the service is asked; empty: the session bus (on Linux a
        // D-Bus address; unused elsewhere).
        std::string busAddress;
        std::string appName = "salvenda";
        int replyTimeoutMs = 10000;
        // The start of the argument vector that runs the listener (a program
        // and its first arguments); listenerArguments() is put after it.
        // Empty: no buttons.
        std::vector<std::string> listener;
    };
    SystemNotifier();
    explicit SystemNotifier(Options options);
    NotifyResult show(const Notification& notification) override;

private:
    Options m_options;
};

// The notification as the listener's arguments, and back (nothing when the
// arguments are not such a notification).
std::vector<std::string> listenerArguments(const Notification& notification);
std::optional<Notification> notificationFromArguments(const std::vector<std::string>& arguments);

// The listener's one line about the notification: "0" when shown, else the
// failure's number, a space and its reason; and the result it tells.
std::string answerLine(const NotifyResult& result);
NotifyResult listenerAnswer(const std::string& line);

// The listener's side: shows `notification` with its button through the
// session's service, writes to its standard output its answerLine and
// closes it,
// then waits as SystemNotifier describes. Returns the program's exit code:
// 0 once it is done, 1 when the notification could not be shown.
int listenForAction(const Notification& notification, const SystemNotifier::Options& options);

}  // namespace salvenda::platform
