// What platform/programfolder.h promises: the running program's own file as
// a full path, the folder part of a path, this system's separator, and which
// paths name a place without regard to the current folder. And what
// platform/configfolder.h promises: where the user's settings are kept.

#include "platform/configfolder.h"
#include "platform/programfolder.h"

#include "support/environment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

using namespace salvenda::platform;

class tst_ProgramFolder : public QObject {
    Q_OBJECT
private slots:
    void executableIsThisProgram();
    void folderOfAFile_data();
    void folderOfAFile();
    void separatorOfThisSystem();
    void fullPaths_data();
    void fullPaths();
    void userConfigFolder_data();
    void userConfigFolder();
};

void tst_ProgramFolder::executableIsThisProgram()
{
    const std::string path = executablePath();
    QVERIFY(isFullPath(path));
    QCOMPARE(QFileInfo(QString::fromStdString(path)).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    // The settings files sit in the folder that holds it.
    QCOMPARE(QFileInfo(QString::fromStdString(salvenda::platform::folderOfFile(path))).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
}

void tst_ProgramFolder::folderOfAFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("program in a folder") << "/opt/salvenda/salvenda"
                                         << "/opt/salvenda";
    QTest::newRow("program in the root") << "/salvenda"
                                         << "";
    QTest::newRow("no separator") << "salvenda"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("trailing separator") << "/opt/salvenda/"
                                        << "/opt/salvenda";
    QTest::newRow("accents and spaces") << "/home/ana/Programas de año/salvenda"
                                        << "/home/ana/Programas de año";
#ifdef Q_OS_WIN
    QTest::newRow("drive root") << "C:\\prog.exe"
                                << "C:";
    QTest::newRow("drive folder") << "C:\\Programas\\salvenda.exe"
                                  << "C:\\Programas";
#else
    QTest::newRow("a backslash is part of a name") << "/opt/a\\b"
                                                   << "/opt";
#endif
}

void tst_ProgramFolder::folderOfAFile()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(QString::fromStdString(salvenda::platform::folderOfFile(path.toStdString())), folder);
}

void tst_ProgramFolder::separatorOfThisSystem()
{
#ifdef Q_OS_WIN
    QCOMPARE(pathSeparator(), '\\');
#else
    QCOMPARE(pathSeparator(), '/');
#endif
    QCOMPARE(QString(QChar::fromLatin1(pathSeparator())), QDir::separator());
}

void tst_ProgramFolder::fullPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("full");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a name") << "datos" << false;
    QTest::newRow("from here") << "./datos" << false;
    QTest::newRow("from above") << "../datos" << false;
#ifdef Q_OS_WIN
    QTest::newRow("drive folder") << "C:\\datos" << true;
    QTest::newRow("share") << "\\\\servidor\\datos" << true;
    QTest::newRow("drive's current folder") << "C:datos" << false;
#else
    QTest::newRow("root") << "/" << true;
    QTest::newRow("folder") << "/home/ana" << true;
    QTest::newRow("a drive letter means nothing here") << "C:\\datos" << false;
#endif
}

void tst_ProgramFolder::fullPaths()
{
    QFETCH(QString, path);
    QFETCH(bool, full);
    QCOMPARE(isFullPath(path.toStdString()), full);
}

void tst_ProgramFolder::userConfigFolder_data()
{
    QTest::addColumn<QString>("configHome");  // XDG_CONFIG_HOME; "-": not set
    QTest::addColumn<QString>("home");  // HOME; "-": not set
    QTest::addColumn<QString>("expected");  // "~": the account's home folder
#ifdef Q_OS_WIN
    // The roaming application data folder, which the system also gives as %APPDATA%.
    QTest::newRow("roaming application data") << "-"
                                              << "-" << qEnvironmentVariable("APPDATA");
#else
    QTest::newRow("XDG_CONFIG_HOME") << "/srv/ajustes de ana//"
                                     << "/home/ana"
                                     << "/srv/ajustes de ana";
    QTest::newRow("XDG_CONFIG_HOME relative: no setting") << "ajustes"
                                                          << "/home/ana"
                                                          << "/home/ana/.config";
    QTest::newRow("XDG_CONFIG_HOME empty") << ""
                                           << "/home/ana/"
                                           << "/home/ana/.config";
    QTest::newRow("HOME not set either: the account's") << "-"
                                                        << "-"
                                                        << "~/.config";
    QTest::newRow("HOME relative: the account's") << "-"
                                                  << "ana"
                                                  << "~/.config";
#endif
}

void tst_ProgramFolder::userConfigFolder()
{
    QFETCH(QString, configHome);
    QFETCH(QString, home);
    QFETCH(QString, expected);
#ifndef Q_OS_WIN
    const passwd* account = ::getpwuid(::getuid());
    QVERIFY(account && account->pw_dir);
    expected.replace(u'~', QString::fromLocal8Bit(account->pw_dir) == QLatin1String("/")
                               ? QString()
                               : QString::fromLocal8Bit(account->pw_dir));
#endif
    QVERIFY(!expected.isEmpty());
    const testsupport::EnvironmentValue setConfig("XDG_CONFIG_HOME", configHome);
    const testsupport::EnvironmentValue setHome("HOME", home);
    std::string folder = "old";
    const SystemError error = salvenda::platform::userConfigFolder(folder);
    QVERIFY2(!error, error.message().c_str());
    QCOMPARE(QString::fromStdString(folder), expected);
}

QTEST_GUILESS_MAIN(tst_ProgramFolder)
#include "tst_programfolder.moc"
