// salvenda-cli: the runs of salvenda's buttons from a terminal, a script or
// a schedule, with the same settings files. See --help.

#include "cli/clirun.h"
#include "cli/options.h"

#include "platform/console.h"
#include "platform/notify.h"
#include "platform/poweroff.h"
#include "platform/programfolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#ifndef SALVENDA_COMMIT
#define SALVENDA_COMMIT "desconocido"
#endif

namespace {

#ifdef SALVENDA_CLI_TEST_SEAMS
// Only in the test build: a power-off that notes the request in the file
// named by SALVENDA_PRUEBA_APAGADO and switches nothing off. The programs
// "programar" asks are those named by SALVENDA_PRUEBA_SYSTEMCTL and
// SALVENDA_PRUEBA_SCHTASKS, and SALVENDA_PRUEBA_LIMITE_MS gives them their
// time limit.
class NotingPowerOff final : public salvenda::platform::PowerOff {
public:
    explicit NotingPowerOff(std::string file)
        : m_file(std::move(file))
    { }
    salvenda::platform::PowerOffAnswer requestPowerOff() override
    {
        std::ofstream(m_file, std::ios::app | std::ios::binary) << "apagar\n";
        return {true, salvenda::platform::PowerOffAnswer::Route::System, {}};
    }

private:
    std::string m_file;
};

// Only in the test build: notifications written down in the file named by
// SALVENDA_PRUEBA_AVISOS, one record a notification (its urgency, summary,
// body and button, each on a line of its own, then a blank line); with
// SALVENDA_PRUEBA_AVISOS=sistema, the system's own. Unset: none.
class NotingNotifier final : public salvenda::platform::Notifier {
public:
    explicit NotingNotifier(std::string file)
        : m_file(std::move(file))
    { }
    salvenda::platform::NotifyResult show(const salvenda::platform::Notification& notification) override
    {
        const bool critical = notification.urgency == salvenda::platform::Notification::Urgency::Critical;
        std::ofstream(m_file, std::ios::app | std::ios::binary) << (critical ? "critica" : "normal") << "\n"
                                                                << notification.summary << "\n"
                                                                << notification.body << "\n"
                                                                << notification.actionLabel << "\n\n";
        return {};
    }

private:
    std::string m_file;
};
#endif

const char* const kListenerArgument = "--esperar-aviso";

// The system's notifications, whose button is heard by this very program.
std::shared_ptr<salvenda::platform::Notifier> systemNotifier()
{
    salvenda::platform::SystemNotifier::Options options;
    if (const std::string program = salvenda::platform::executablePath(); !program.empty())
        options.listener = {program, kListenerArgument};
    return std::make_shared<salvenda::platform::SystemNotifier>(options);
}

}  // namespace

int main(int argc, char* argv[])
{
    using namespace salvenda::cli;
    const salvenda::platform::Utf8Console console;
    const std::vector<std::string> arguments = salvenda::platform::programArguments(argc, argv);
    // Not for users: the listener that a notification with a button starts
    // (platform/notify.h), which stays to hear the button.
    if (!arguments.empty() && arguments[0] == kListenerArgument) {
        const auto notification =
            salvenda::platform::notificationFromArguments({arguments.begin() + 1, arguments.end()});
        return notification ? salvenda::platform::listenForAction(*notification, {}) : kExitUsage;
    }
    const Parsed parsed = parseArguments(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "salvenda-cli: %s\nPara ver las órdenes: salvenda-cli --help\n", parsed.error.c_str());
        return kExitUsage;
    }
    const Options& options = *parsed.options;
    if (options.command == Command::Help) {
        const std::string settingsFolder = settingsOf(options, salvenda::platform::executablePath()).folder();
        std::fputs(helpText("salvenda-cli", settingsFolder).c_str(), stdout);
        return kExitDone;
    }
    if (options.command == Command::Version) {
        std::printf("salvenda-cli 1.0.0.0 (%s)\n", SALVENDA_COMMIT);
        return kExitDone;
    }

    Context context;
    context.program = salvenda::platform::executablePath();
#ifdef SALVENDA_CLI_TEST_SEAMS
    if (const char* file = std::getenv("SALVENDA_PRUEBA_APAGADO"))
        context.powerOff = std::make_shared<NotingPowerOff>(file);
    if (const char* systemctl = std::getenv("SALVENDA_PRUEBA_SYSTEMCTL"))
        context.systemctl = systemctl;
    if (const char* schtasks = std::getenv("SALVENDA_PRUEBA_SCHTASKS"))
        context.schtasks = schtasks;
    if (const char* limit = std::getenv("SALVENDA_PRUEBA_LIMITE_MS"))
        context.programLimit = std::chrono::milliseconds(std::atoi(limit));
    if (const char* notices = std::getenv("SALVENDA_PRUEBA_AVISOS"); notices && *notices) {
        if (std::string(notices) == "sistema")
            context.notifier = systemNotifier();
        else
            context.notifier = std::make_shared<NotingNotifier>(notices);
    }
#else
    context.powerOff = std::make_shared<salvenda::platform::SystemPowerOff>();
    context.notifier = systemNotifier();
#endif
    return run(options, context);
}
