#include "platform/processtest.h"

#include "support/asuser.h"

#include <QtTest>

#include <filesystem>

using namespace salvenda::platform;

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
    const QString m_name = QStringLiteral("SalvendaSondaDeProceso.bin");
};

void tst_ProcessTest::initTestCase()
{
    // A copy of sleep under a name of our own; the folder is open to every
    // user so the unprivileged part of the test may look at it.
    m_dir = testsupport::worldTempDir("salvenda-processtest");
    const QString program = QString::fromStdString(m_dir) + QLatin1Char('/') + m_name;
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
    QVERIFY(
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeOther));
    m_probe.start(program, {QStringLiteral("60")});
    QVERIFY2(m_probe.waitForStarted(), qPrintable(m_probe.errorString()));
}

void tst_ProcessTest::cleanupTestCase()
{
    m_probe.kill();
    m_probe.waitForFinished();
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
    const QString program = QString::fromStdString(m_dir) + QStringLiteral("/SalvendaSondaBreve.bin");
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
    brief.start(program, {QStringLiteral("60")});
    QVERIFY(brief.waitForStarted());
    QVERIFY(estaactivo("SalvendaSondaBreve.bin"));
    brief.kill();
    QVERIFY(brief.waitForFinished());
    QVERIFY(!estaactivo("SalvendaSondaBreve.bin"));
}

QTEST_GUILESS_MAIN(tst_ProcessTest)
#include "tst_processtest.moc"
