// The notification area's balloon with a button's command: the listener
// that the console program starts shows it and stays; a click on the
// balloon starts the command. The click is what the notification area
// sends the balloon's hidden window.

#include "platform/notify.h"
#include "support/childprocess.h"

#include <QtTest>

#include <fstream>

#include <windows.h>

#include <shellapi.h>

using namespace salvenda::platform;

namespace {

int listenChild(const std::vector<std::string>& arguments)
{
    const std::optional<Notification> notification = notificationFromArguments(arguments);
    return notification ? listenForAction(*notification, {}) : 2;
}

// The button's command: writes down that it ran.
int pressed(const std::vector<std::string>& arguments)
{
    std::ofstream(arguments.at(0)) << "informe\n";
    return 0;
}

bool appears(const QString& path)
{
    for (int tenth = 0; tenth < 200 && !QFileInfo::exists(path); ++tenth)
        QThread::msleep(100);
    return QFileInfo::exists(path);
}

}  // namespace

class tst_Balloon : public QObject {
    Q_OBJECT
private slots:
    void clickStartsTheCommand();
};

void tst_Balloon::clickStartsTheCommand()
{
    QTemporaryDir dir;
    const QString self = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    const QString marker = QDir::toNativeSeparators(dir.filePath(QStringLiteral("pulsado.txt")));
    SystemNotifier::Options options;
    options.listener = {self.toStdString(), "--child", "listen"};
    Notification notification;
    notification.summary = "Respaldo con problemas: 1 carpeta no se empaquetó";
    notification.body = "C:\\Fotos: no existe";
    notification.urgency = Notification::Urgency::Critical;
    notification.actionLabel = "Ver informe";
    notification.actionCommand = {self.toStdString(), "--child", "pressed", marker.toStdString()};
    const NotifyResult result = SystemNotifier(options).show(notification);
    if (result.failure == NotifyResult::Failure::NoDaemon)
        QSKIP(qPrintable(QStringLiteral("no notification area: ") + QString::fromStdString(result.detail)));
    QVERIFY2(result.shown(), result.detail.c_str());

    // The listener's hidden window is there, and a click reaches it.
    HWND window = nullptr;
    for (int tenth = 0; tenth < 100 && !window; ++tenth) {
        window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"salvenda-aviso", nullptr);
        if (!window)
            QThread::msleep(100);
    }
    QVERIFY(window);
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(::PostMessageW(window, WM_APP + 1, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1)));
    QVERIFY2(appears(marker), "the button's command was not started");
}

SALVENDA_TEST_MAIN_WITH_CHILDREN(tst_Balloon, {{"listen", listenChild}, {"pressed", pressed}})
#include "tst_balloon.moc"
