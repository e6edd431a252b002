#include "platform/notify.h"

#include <cstdlib>
#include <utility>

namespace salvenda::platform {

namespace {

const char* const kCritical = "critica";
const char* const kNormal = "normal";

}  // namespace

SystemNotifier::SystemNotifier()
    : SystemNotifier(Options {})
{ }

SystemNotifier::SystemNotifier(Options options)
    : m_options(std::move(options))
{ }

// Urgency, summary, body, button, then the command's arguments.
std::vector<std::string> listenerArguments(const Notification& notification)
{
    std::vector<std::string> arguments {
        notification.urgency == Notification::Urgency::Critical ? kCritical : kNormal,
        notification.summary,
        notification.body,
        notification.actionLabel,
    };
    arguments.insert(arguments.end(), notification.actionCommand.begin(), notification.actionCommand.end());
    return arguments;
}

std::optional<Notification> notificationFromArguments(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 5 || (arguments[0] != kCritical && arguments[0] != kNormal))
        return std::nullopt;
    Notification notification;
    notification.urgency = arguments[0] == kCritical ? Notification::Urgency::Critical : Notification::Urgency::Normal;
    notification.summary = arguments[1];
    notification.body = arguments[2];
    notification.actionLabel = arguments[3];
    notification.actionCommand.assign(arguments.begin() + 4, arguments.end());
    return notification;
}

std::string answerLine(const NotifyResult& result)
{
    return result.shown() ? std::string("0\n")
                          : std::to_string(static_cast<int>(result.failure)) + " " + result.detail + "\n";
}

NotifyResult listenerAnswer(const std::string& line)
{
    NotifyResult result;
    if (line == "0") {
        result.actionsOffered = true;
        return result;
    }
    const std::size_t space = line.find(' ');
    const int failure = std::atoi(line.substr(0, space).c_str());
    result.failure =
        failure >= 1 && failure <= 3 ? static_cast<NotifyResult::Failure>(failure) : NotifyResult::Failure::Refused;
    result.detail = space == std::string::npos ? line : line.substr(space + 1);
    return result;
}

}  // namespace salvenda::platform
