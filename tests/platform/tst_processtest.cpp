#include "platform/processtest.h"

#include "support/asuser.h"
#include "support/childprocess.h"

#include <QtTest>

#include <filesystem>

using namespace salvenda::platform;

namespace {

// A probe that runs until the test ends it.
int waitForTheTest(const std::vector<std::string>&)
{
    testsupport::waitForParent();
    return 0;
}

// Starts a copy of a program that waits, under the name `name` in `folder`:
// sleep here, the test program itself on Windows (a program there is an
// .exe, with the libraries it needs along the system's path).
bool startProbe(QProcess& probe, const QString& folder, const QString& name)
{
    const QString program = folder + QLatin1Char('/') + name;
#ifdef Q_OS_WIN
    if (!QFile::copy(QCoreApplication::applicationFilePath(), program))
        return false;
    probe.start(program, {QStringLiteral("--child"), QStringLiteral("waitForTheTest")});
#else
    if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program)
        || !QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeOther))
        return false;
    probe.start(program, {QStringLiteral("60")});
#endif
    return probe.waitForStarted();
}

// Ends a probe. On Windows the probe is ended by closing its input rather
// than killed: under Wine a killed console program may leave its console
// host behind, holding the test's output open, and CTest then waits for it
// to the time limit.
void endProbe(QProcess& probe)
{
#ifdef Q_OS_WIN
    probe.closeWriteChannel();
    if (probe.waitForFinished(30000))
        return;
#endif
    probe.kill();
    probe.waitForFinished();
}

#ifdef Q_OS_WIN
const QString kExtension = QStringLiteral(".exe");
#else
const QString kExtension = QStringLiteral(".bin");
#endif

}  // namespace

class tst_ProcessTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void names_data();
    void names();
    void otherUsersProcess();
    void endedProcessIsGone();

private:
    std::string m_dir;
    QProcess m_probe;
    // Longer than the kernel's 15-character short name, so only the program
    // file's own name can match it whole.
    const QString m_name = QStringLiteral("SalvendaSondaDeProceso") + kExtension;
};

void tst_ProcessTest::initTestCase()
{
    // A copy of sleep under a name of our own; the folder is open to every
    // user so the unprivileged part of the test may look at it.
    m_dir = testsupport::worldTempDir("salvenda-processtest");
    QVERIFY2(startProbe(m_probe, QString::fromStdString(m_dir), m_name), qPrintable(m_probe.errorString()));
}

void tst_ProcessTest::cleanupTestCase()
{
    endProbe(m_probe);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

void tst_ProcessTest::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running");
    QTest::newRow("exact name") << m_name << true;
    QTest::newRow("other letter case") << m_name.toLower() << false;
    QTest::newRow("all capitals") << m_name.toUpper() << false;
    QTest::newRow("the kernel's 15-character short name") << m_name.left(15) << false;
    QTest::newRow("name without its extension") << m_name.chopped(4) << false;
    QTest::newRow("name with a folder") << "/tmp/" + m_name << false;
    QTest::newRow("runs nowhere") << QStringLiteral("WinRAR.exe") << false;
    QTest::newRow("empty name") << QString() << false;
}

void tst_ProcessTest::names()
{
    QFETCH(QString, name);
    QFETCH(bool, running);
    QCOMPARE(estaactivo(name.toStdString()), running);
}

// Without the rights to read another user's exe link, the process is still
// found by the name it was started by, and letter case still counts.
void tst_ProcessTest::otherUsersProcess()
{
#ifdef Q_OS_WIN
    QSKIP("every process of the session is seen whole on Windows; there is no other user to look from");
#endif
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to look from an unprivileged user");
    const std::string name = m_name.toStdString();
    const std::string lower = m_name.toLower().toStdString();
    const testsupport::ChildResult result = testsupport::runAsNobody([&] {
        return std::string(estaactivo(name) ? "found" : "missed") + "," + (estaactivo(lower) ? "found" : "missed");
    });
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(QString::fromStdString(result.report), QStringLiteral("found,missed"));
}

void tst_ProcessTest::endedProcessIsGone()
{
    QProcess brief;
    const std::string name = (QStringLiteral("SalvendaSondaBreve") + kExtension).toStdString();
    QVERIFY(startProbe(brief, QString::fromStdString(m_dir), QString::fromStdString(name)));
    QVERIFY(estaactivo(name));
    endProbe(brief);
    QCOMPARE(brief.state(), QProcess::NotRunning);
    QVERIFY(!estaactivo(name));
}

SALVENDA_TEST_MAIN_WITH_CHILDREN(tst_ProcessTest, {{"waitForTheTest", waitForTheTest}})
#include "tst_processtest.moc"
