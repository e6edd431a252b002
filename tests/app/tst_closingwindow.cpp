// The closing window on its own and as the main window's close shows it, and
// the end of the desktop session, which ends the program without it. The
// shell open is replaced everywhere: no browser is ever started.

#include "Unit2.h"
#include "Unitclose.h"
#include "appinfo.h"
#include "sessionend.h"

#include <QtTest>

#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// A QTimer parented to `owner` that polls for the closing window shown
// modally and hands it to `answer` once; gives up after ten seconds, closing
// whatever modal window there is so the test cannot hang.
class ModalAnswerer : public QObject {
public:
    ModalAnswerer(QObject* owner, std::function<void(TForm1&)> answer)
        : m_answer(std::move(answer))
    {
        auto* timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* closing = qobject_cast<TForm1*>(modal); closing && !m_answered) {
                m_answered = true;
                m_answer(*closing);
            } else if (++m_ticks > 500) {
                m_gaveUp = true;
                timer->stop();
                if (modal)
                    modal->close();
            }
        });
        timer->start(20);
    }
    bool answered() const { return m_answered; }
    bool gaveUp() const { return m_gaveUp; }

private:
    std::function<void(TForm1&)> m_answer;
    bool m_answered = false;
    bool m_gaveUp = false;
    int m_ticks = 0;
};

}  // namespace

class tst_ClosingWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void layoutAtDesignedSize();
    void escClosesWhicheverFocus_data();
    void escClosesWhicheverFocus();
    void linkClickOpensAndStaysOpen_data();
    void linkClickOpensAndStaysOpen();
    void pictureNeverScaledUp_data();
    void pictureNeverScaledUp();
    void mainWindowCloseShowsItFirst();
    void sessionEndSkipsIt_data();
    void sessionEndSkipsIt();
    void terminationEndsShownClosingWindow();
    void grabForInspection();

private:
    std::unique_ptr<TForm2> mainWindow();
    QTemporaryDir m_dir;
};

void tst_ClosingWindow::initTestCase() { QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString())); }

std::unique_ptr<TForm2> tst_ClosingWindow::mainWindow()
{
    auto form = std::make_unique<TForm2>();
    // A program folder of its own, so no settings file of a real one is read.
    form->setExecutablePath(m_dir.filePath(QStringLiteral("salvenda")));
    form->setErrorSink([](const QString& message) { QFAIL(qPrintable(message)); });
    return form;
}

void tst_ClosingWindow::layoutAtDesignedSize()
{
    TForm1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(590, 476));
    // The picture box takes all the room above the buttons.
    QCOMPARE(window.cxImage1->geometry(), QRect(1, 1, 588, 341));
    int top = 341 + 1 + 3;
    for (FlatButton* button : {window.Buttonpdfhistoricos, window.Buttonabrirpdf, window.Buttonimprimirpdf}) {
        QCOMPARE(button->geometry(), QRect(1 + 3, top, 588 - 6, 33));
        QVERIFY(!button->text().isEmpty());
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        top += 33 + 6;
    }
    QCOMPARE(window.Label2->geometry(), QRect(1, 476 - 1 - 16, 588, 16));
    QCOMPARE(window.Label2->text(), QStringLiteral(" para salir pulse la tecla Esc "));
    QVERIFY(window.windowFlags() & Qt::WindowMinMaxButtonsHint);
}

void tst_ClosingWindow::escClosesWhicheverFocus_data()
{
    QTest::addColumn<QString>("focus");  // object name of the focused control; empty: the window
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    for (const char* focus : {"", "cxImage1", "Buttonpdfhistoricos", "Buttonimprimirpdf"}) {
        const QByteArray where = *focus ? QByteArray(focus) : QByteArray("window");
        QTest::newRow(where + ", Esc") << QString::fromLatin1(focus) << int(Qt::Key_Escape) << true;
        QTest::newRow(where + ", Enter") << QString::fromLatin1(focus) << int(Qt::Key_Return) << false;
        QTest::newRow(where + ", letter") << QString::fromLatin1(focus) << int(Qt::Key_A) << false;
    }
}

void tst_ClosingWindow::escClosesWhicheverFocus()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, closes);
    TForm1 window;
    QStringList opened;
    window.setShellOpen([&](const QString& address) { opened << address; });
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget* target = &window;
    if (!focus.isEmpty()) {
        target = window.findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
    }
    QTest::keyClick(target, Qt::Key(key));
    if (closes) {
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Rejected));
    } else {
        QTest::qWait(50);
        QVERIFY(window.isVisible());
    }
    QVERIFY(opened.isEmpty());
}

void tst_ClosingWindow::linkClickOpensAndStaysOpen_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("address");
    QTest::addColumn<char>("accessKey");
    QTest::newRow("hotel page") << "Buttonpdfhistoricos" << AppInfo::hotelLink().address << 'h';
    QTest::newRow("restaurant page") << "Buttonabrirpdf" << AppInfo::restaurantLink().address << 'r';
    QTest::newRow("chat link") << "Buttonimprimirpdf" << AppInfo::chatLink().address << 'c';
}

void tst_ClosingWindow::linkClickOpensAndStaysOpen()
{
    QFETCH(QString, button);
    QFETCH(QString, address);
    QFETCH(char, accessKey);
    TForm1 window;
    QStringList opened;
    window.setShellOpen([&](const QString& where) { opened << where; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* link = window.findChild<FlatButton*>(button);
    QVERIFY(link);
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(opened, QStringList {address});
    QVERIFY(window.isVisible());
    QTest::mouseClick(link, Qt::LeftButton);  // each click opens again
    QCOMPARE(opened, QStringList({address, address}));
    QVERIFY(window.isVisible());
    QVERIFY(address.startsWith(QLatin1String("https://")));
    // Alt and the link's underlined letter open it too.
    QCOMPARE(link->accessKey(), QChar(accessKey));
    QTest::keyClick(&window, accessKey, Qt::AltModifier);
    QTRY_COMPARE(opened, QStringList({address, address, address}));
    QVERIFY(window.isVisible());
}

void tst_ClosingWindow::pictureNeverScaledUp_data()
{
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<QSize>("drawn");
    // 588 x 341 box: the width limits, 588 * 768 / 1408 = 320.7.
    QTest::newRow("designed size") << QSize(590, 476) << QSize(588, 320);
    // A low, wide box: the height limits.
    QTest::newRow("wide and low") << QSize(1500, 476) << QSize(625, 341);
    QTest::newRow("much larger than the picture") << QSize(2400, 1600) << QSize(1408, 768);
    QTest::newRow("just the picture's size") << QSize(1410, 768 + 135) << QSize(1408, 768);
}

// Centred, scaled down with its proportions kept, never scaled up; a larger
// window enlarges only the picture area.
void tst_ClosingWindow::pictureNeverScaledUp()
{
    QFETCH(QSize, windowSize);
    QFETCH(QSize, drawn);
    TForm1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(windowSize);
    QTRY_COMPARE(window.size(), windowSize);

    const PictureBox* box = window.cxImage1;
    QCOMPARE(box->pictureSize(), QSize(1408, 768));
    QVERIFY(box->pixmap().hasAlphaChannel());
    QCOMPARE(box->pixmap().toImage().pixelColor(0, 0).alpha(), 0);  // transparent around the logo

    const QRect picture = box->pictureRect();
    QCOMPARE(picture.size(), drawn);
    QVERIFY(box->rect().contains(picture));
    QVERIFY(qAbs(picture.left() - (box->width() - picture.right() - 1)) <= 1);
    QVERIFY(qAbs(picture.top() - (box->height() - picture.bottom() - 1)) <= 1);
    QCOMPARE(box->height(), windowSize.height() - 2 - 3 * 39 - 16);
    QCOMPARE(window.Buttonimprimirpdf->height(), 33);
    QCOMPARE(window.Label2->height(), 16);
}

void tst_ClosingWindow::mainWindowCloseShowsItFirst()
{
    auto form = mainWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QStringList events;
    connect(qApp, &QGuiApplication::lastWindowClosed, form.get(), [&] { events << "last window closed"; });
    QStringList opened;
    form->onClosingWindow = [&](TForm1& window) {
        window.setShellOpen([&](const QString& address) { opened << address; });
    };
    ModalAnswerer answerer(form.get(), [&](TForm1& window) {
        events << "closing window shown";
        QCOMPARE(Form1, &window);
        QCOMPARE(window.windowTitle(), AppInfo::closingTitle());
        QVERIFY(window.isModal());
        QVERIFY(form->isVisible());  // the main window stays on the screen
        QTest::mouseClick(window.Buttonabrirpdf, Qt::LeftButton);
        QVERIFY(window.isVisible());
        events << "dismissed";
        QTest::keyClick(&window, Qt::Key_Escape);
    });

    // Closed from inside the running application: its event loop ends (the
    // program ends) only once the closing window has been dismissed.
    QTimer::singleShot(0, form.get(), [&] { QVERIFY(form->close()); });
    QTimer::singleShot(10000, form.get(), [] { QCoreApplication::exit(99); });  // never hang
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!answerer.gaveUp());
    QCOMPARE(events, QStringList({"closing window shown", "dismissed", "last window closed"}));
    QCOMPARE(opened, QStringList {AppInfo::restaurantLink().address});
    QCOMPARE(Form1, nullptr);  // freed
    QVERIFY(!form->isVisible());
}

void tst_ClosingWindow::sessionEndSkipsIt_data()
{
    QTest::addColumn<QString>("how");
#ifdef Q_OS_WIN
    // Windows asks the windows whether the session may end, then says it ends.
    QTest::newRow("WM_QUERYENDSESSION") << "WM_QUERYENDSESSION";
    QTest::newRow("WM_ENDSESSION") << "WM_ENDSESSION";
#else
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGHUP") << "SIGHUP";
#endif
    QTest::newRow("session manager's quit") << "quit";
}

// The session ends: the program leaves its event loop with 0 at once and the
// closing window never comes.
void tst_ClosingWindow::sessionEndSkipsIt()
{
    QFETCH(QString, how);
    SessionEnd sessionEnd;
    auto form = mainWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    bool closingShown = false;
    form->onClosingWindow = [&](TForm1& window) {
        closingShown = true;
        QTimer::singleShot(0, &window, &QWidget::close);
    };
    QTimer::singleShot(0, form.get(), [how, window = form.get()] {
#ifdef Q_OS_WIN
        if (how == QLatin1String("WM_QUERYENDSESSION"))
            ::SendMessageW(HWND(window->winId()), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        else if (how == QLatin1String("WM_ENDSESSION"))
            ::SendMessageW(HWND(window->winId()), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
#else
        Q_UNUSED(window);
        if (how == QLatin1String("SIGTERM"))
            ::raise(SIGTERM);
        else if (how == QLatin1String("SIGHUP"))
            ::raise(SIGHUP);
#endif
        else {
            // What Qt does when the X11 session manager says "die".
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
        }
    });
    QTimer::singleShot(10000, form.get(), [] { QCoreApplication::exit(99); });  // never hang
    const int code = QApplication::exec();
    QCOMPARE(code, 0);
    QVERIFY(SessionEnd::ending());
    QVERIFY(!closingShown);
    QCOMPARE(Form1, nullptr);
}

// A termination that comes while the closing window is up ends it at once.
void tst_ClosingWindow::terminationEndsShownClosingWindow()
{
    SessionEnd sessionEnd;
    auto form = mainWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->onClosingWindow = [](TForm1& window) { window.setShellOpen([](const QString&) {}); };
#ifdef Q_OS_WIN
    ModalAnswerer answerer(form.get(), [](TForm1& window) {
        ::SendMessageW(HWND(window.winId()), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    });
#else
    ModalAnswerer answerer(form.get(), [](TForm1&) { ::raise(SIGTERM); });
#endif
    QVERIFY(form->close());
    QVERIFY(answerer.answered());
    QVERIFY(!answerer.gaveUp());  // nobody had to close it
    QCOMPARE(Form1, nullptr);
}

// Leaves a picture of the window in the build folder to look at.
void tst_ClosingWindow::grabForInspection()
{
    TForm1 window;
    window.setWindowTitle(AppInfo::closingTitle());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString file =
        qEnvironmentVariable("SALVENDA_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/closingwindow.png");
    QVERIFY(window.grab().save(file));
}

QTEST_MAIN(tst_ClosingWindow)
#include "tst_closingwindow.moc"
