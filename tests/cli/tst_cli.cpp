// The console program end to end, through its executable (the test build,
// whose power-off only notes the request): exit codes, archives and mirrors,
// the account and the notice, Ctrl+C, the run lock, the command line, where
// the settings are, and the schedule.

#include "platform/runlock.h"

#include "support/asuser.h"
#include "support/files.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(SALVENDA_CLI_PRUEBA);

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

}  // namespace

class tst_Cli : public QObject {
    Q_OBJECT
private slots:
    void init();
    void backupTellsWhatFailed();
    void copyFillsBothMirrors();
    void allWithPowerOff_data();
    void allWithPowerOff();
    void ctrlCDuringTheBackupKeepsOldArchives();
    void ctrlCDuringTheWaitCallsThePowerOffOff();
    void anotherRunHoldsTheLock();
    void commandLineErrors_data();
    void commandLineErrors();
    void helpNamesTheSettingsFolder_data();
    void helpNamesTheSettingsFolder();
    void installedCopyKeepsItsAccountInTheUserFolder();
    void scheduleWritesUnitsOrGivesCron();

private:
    // Runs `program` (the test build unless given), as nobody when asked.
    Result runCli(const QStringList& arguments, const QProcessEnvironment& extra = {},
                  const QString& program = kProgram, bool asNobody = false);
    // A copy of the program in a folder that only root may write, as an
    // installed one is, beside `settings` (name and content); the folder.
    QString installedCopy(const QString& base, const QMap<QString, QByteArray>& settings);
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Settings for folders under datos/ (missing ones allowed), the backup
    // folder and two mirrors.
    void writeSettings(const QStringList& folders);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Cli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(path("ajustes")) && QDir().mkpath(path("respaldos")));
}

void tst_Cli::writeSettings(const QStringList& folders)
{
    QByteArray list;
    for (const QString& folder : folders)
        list += path("datos/" + folder).toUtf8() + "\n";
    testsupport::writeFile(path("ajustes/salvenda.txt"), list);
    testsupport::writeFile(path("ajustes/dirrespaldo.txt"), path("respaldos").toUtf8() + "\n");
    testsupport::writeFile(path("ajustes/dircopia1.txt"), path("espejo 1").toUtf8());
    testsupport::writeFile(path("ajustes/dircopia2.txt"), path("espejo2").toUtf8());
}

Result tst_Cli::runCli(const QStringList& arguments, const QProcessEnvironment& extra, const QString& program,
                       bool asNobody)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    if (asNobody) {
        process.setWorkingDirectory(QDir::tempPath());
        process.setChildProcessModifier([] {
            if (!testsupport::dropToNobody())
                ::_exit(126);
        });
    }
    process.start(program, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

void tst_Cli::backupTellsWhatFailed()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    testsupport::writeFile(path("datos/dos/sub/b.txt"), "beta");
    writeSettings({"uno", "falta", "dos"});
    const Result result = runCli({"--ajustes", path("ajustes"), "respaldar"});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(QStringLiteral("ERROR  %1").arg(path("datos/falta"))), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("Carpetas empaquetadas: 2 de 3.")), qPrintable(result.out));
    // Not a terminal: plain lines, no carriage return, no escape code.
    QVERIFY(!result.out.contains(u'\r') && !result.out.contains(u'\x1b'));
    const QStringList archives = QDir(path("respaldos")).entryList({"*.zip"}, QDir::Files);
    QCOMPARE(archives.size(), 2);
    for (const QString& archive : archives)
        QCOMPARE(QProcess::execute("unzip", {"-tq", path("respaldos/" + archive)}), 0);
    QVERIFY(testsupport::archiveNames(path("respaldos/" + archives.filter("uno").first()))
            == QStringList({"uno/", "uno/a.txt"}));
    // Kept for later reading, and told at the window's next start.
    QVERIFY(
        QString::fromUtf8(testsupport::readFile(path("ajustes/informe-respaldo.txt"))).contains(path("datos/falta")));
    QVERIFY(QFile::exists(path("ajustes/aviso-respaldo.txt")));

    // --sin leaves a line of the list out; --silencioso says only the headline and failures.
    const Result quiet =
        runCli({"--ajustes", path("ajustes"), "--silencioso", "respaldar", "--sin", path("datos/falta")});
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.out.split(u'\n', Qt::SkipEmptyParts).first(), QStringLiteral("Carpetas empaquetadas: 2 de 2."));
    QVERIFY2(!quiet.out.contains(QStringLiteral("BIEN")), qPrintable(quiet.out));
}

void tst_Cli::copyFillsBothMirrors()
{
    writeSettings({});
    testsupport::writeFile(path("respaldos/viejo.zip"), "archivo");
    const Result result = runCli({"--ajustes", path("ajustes"), "copiar"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(testsupport::readFile(path("espejo 1/viejo.zip")), QByteArray("archivo"));
    QCOMPARE(testsupport::readFile(path("espejo2/viejo.zip")), QByteArray("archivo"));
    QVERIFY2(result.out.contains(QStringLiteral("Copia terminada sin errores")), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("Copia 2 de 2: ") + path("espejo2")), qPrintable(result.out));
}

void tst_Cli::allWithPowerOff_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("poweredOff");
    QTest::newRow("todo: never powers off") << QStringList {"todo"} << false;
    QTest::newRow("todo --apagar --espera 0") << QStringList {"todo", "--apagar", "--espera", "0"} << true;
}

void tst_Cli::allWithPowerOff()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, poweredOff);
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    QProcessEnvironment environment;
    environment.insert("SALVENDA_PRUEBA_APAGADO", path("apagado.txt"));
    const Result result = runCli(QStringList {"--ajustes", path("ajustes")} + arguments, environment);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(testsupport::readFile(path("apagado.txt")), poweredOff ? QByteArray("apagar\n") : QByteArray());
    const QString archive = QDir(path("respaldos")).entryList({"*.zip"}, QDir::Files).value(0);
    QVERIFY(!archive.isEmpty());
    QVERIFY(QFile::exists(path("espejo 1/") + archive) && QFile::exists(path("espejo2/") + archive));
}

void tst_Cli::ctrlCDuringTheBackupKeepsOldArchives()
{
    QStringList folders;
    for (int i = 0; i < 150; ++i) {
        folders << QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        testsupport::writeFile(path("datos/" + folders.last() + "/a.txt"), QByteArray(20000, 'a' + i % 26));
    }
    writeSettings(folders);
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "respaldar"}).exitCode, 0);
    QMap<QString, QByteArray> before;
    for (const QString& name : QDir(path("respaldos")).entryList({"*.zip"}, QDir::Files))
        before[name] = testsupport::readFile(path("respaldos/" + name));
    for (const QString& folder : folders)
        testsupport::writeFile(path("datos/" + folder + "/a.txt"), "nueva version");

    QProcess process;
    process.start(kProgram, {"--ajustes", path("ajustes"), "respaldar"});
    QVERIFY(process.waitForStarted());
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT(
        (seen += QString::fromUtf8(process.readAllStandardOutput()), seen.contains(QStringLiteral("Carpeta 3 de 150"))),
        30000);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);
    // The folders packed before the stop hold the new version, whole; every
    // other archive is the old one to the byte; nothing half-written is left.
    int unchanged = 0;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString archive = path("respaldos/" + it.key());
        if (testsupport::readFile(archive) == it.value()) {
            ++unchanged;
            continue;
        }
        QProcess unzip;
        unzip.start("unzip", {"-p", archive});
        QVERIFY(unzip.waitForFinished(30000));
        QCOMPARE(unzip.readAllStandardOutput(), QByteArray("nueva version"));
    }
    QVERIFY2(unchanged > 0, "the run was not stopped before its end");
    QDirIterator files(path("respaldos"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        QVERIFY2(!files.next().contains(QStringLiteral(".partial-")), qPrintable(files.filePath()));
}

void tst_Cli::ctrlCDuringTheWaitCallsThePowerOffOff()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SALVENDA_PRUEBA_APAGADO", path("apagado.txt"));
    process.setProcessEnvironment(environment);
    process.start(kProgram, {"--ajustes", path("ajustes"), "todo", "--apagar", "--espera", "1"});
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += QString::fromUtf8(process.readAllStandardOutput()),
                              seen.contains(QStringLiteral("La computadora se apagará en 1 minuto"))),
                             30000);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 3);
    QVERIFY(!QFile::exists(path("apagado.txt")));
}

void tst_Cli::anotherRunHoldsTheLock()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    salvenda::platform::RunLock window;
    QCOMPARE(window.acquire(path("respaldos").toStdString()), salvenda::platform::RunLock::State::Held);
    for (const char* command : {"respaldar", "copiar"}) {
        const Result result = runCli({"--ajustes", path("ajustes"), command});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2((result.out + result.err).contains(QStringLiteral("Ya hay un respaldo o una copia en curso (")),
                 qPrintable(result.out + result.err));
    }
    QCOMPARE(QDir(path("respaldos")).entryList({"*.zip"}, QDir::Files), QStringList());
    QVERIFY(!QDir(path("espejo2")).exists());
}

void tst_Cli::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("no command") << QStringList {} << 64 << "falta la orden";
    QTest::newRow("unknown command") << QStringList {"borrar"} << 64 << "orden desconocida";
    QTest::newRow("--apagar with copiar") << QStringList {"copiar", "--apagar"} << 64 << "--apagar";
    QTest::newRow("--sin not in the list")
        << QStringList {"respaldar", "--sin", "/no/esta"} << 64 << "no está en la lista";
    QTest::newRow("missing settings folder")
        << QStringList {"--ajustes", "/no/existe", "respaldar"} << 2 << "no existe la carpeta de ajustes";
    QTest::newRow("no settings files") << QStringList {"--ajustes", "@vacia", "respaldar"} << 2 << "dirrespaldo.txt";
}

void tst_Cli::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    writeSettings({"uno"});
    QVERIFY(QDir().mkpath(path("vacia")));
    if (!arguments.contains(QStringLiteral("--ajustes")) && !arguments.isEmpty())
        arguments = QStringList {"--ajustes", path("ajustes")} + arguments;
    arguments.replaceInStrings(QStringLiteral("@vacia"), path("vacia"));
    const Result result = runCli(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(says), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

QString tst_Cli::installedCopy(const QString& base, const QMap<QString, QByteArray>& settings)
{
    const QString folder = base + QStringLiteral("/programa");
    const QString program = folder + QStringLiteral("/salvenda-cli");
    QDir().mkpath(folder);
    QFile::copy(kProgram, program);
    ::chmod(QFile::encodeName(program).constData(), 0755);
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        testsupport::writeFile(folder + u'/' + it.key(), it.value());
        ::chmod(QFile::encodeName(folder + u'/' + it.key()).constData(), 0644);
    }
    return folder;
}

// --help names the settings folder in use: the program's own, where it may
// write there; --ajustes's; or, for an installed copy, the user's, which
// --help does not make.
void tst_Cli::helpNamesTheSettingsFolder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("folder");
    QTest::newRow("program folder") << QStringList {"--help"} << false << QFileInfo(kProgram).absolutePath();
    QTest::newRow("--ajustes wins") << QStringList {"--ajustes", "@/ajustes", "--help"} << true << "@/ajustes";
    QTest::newRow("installed copy: the user's folder") << QStringList {"--help"} << true << "@/config/salvenda";
}

void tst_Cli::helpNamesTheSettingsFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, installed);
    QFETCH(QString, folder);
    if (installed && !testsupport::canDropPrivileges())
        QSKIP("needs root to run the program as another user");
    const QString base = QString::fromStdString(testsupport::worldTempDir("salvenda-cli"));
    auto cleanup = qScopeGuard([&] { QDir(base).removeRecursively(); });
    arguments.replaceInStrings(QStringLiteral("@"), base);
    folder.replace(u'@', base);
    QProcessEnvironment environment;
    environment.insert("XDG_CONFIG_HOME", base + QStringLiteral("/config"));
    const QString program = installed ? installedCopy(base, {}) + QStringLiteral("/salvenda-cli") : kProgram;

    const Result result = runCli(arguments, environment, program, installed);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("\nCarpeta de ajustes: %1\n").arg(folder)), qPrintable(result.out));
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/config")));
}

// An installed copy reads the settings its folder holds and keeps the
// account of its runs in the user's settings folder.
void tst_Cli::installedCopyKeepsItsAccountInTheUserFolder()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run the program as another user");
    const QString base = QString::fromStdString(testsupport::worldTempDir("salvenda-cli"));
    auto cleanup = qScopeGuard([&] { QDir(base).removeRecursively(); });
    testsupport::writeFile(base + QStringLiteral("/datos/uno/a.txt"), "alfa");
    QVERIFY(QDir().mkpath(base + QStringLiteral("/respaldos")));
    QVERIFY(::chmod(QFile::encodeName(base + QStringLiteral("/respaldos")).constData(), 0777) == 0);
    QVERIFY(QDir().mkpath(base + QStringLiteral("/usuario")));
    QVERIFY(::chown(QFile::encodeName(base + QStringLiteral("/usuario")).constData(), testsupport::kNobody,
                    testsupport::kNobody)
            == 0);
    const QString folder = installedCopy(base, {
                                                   {"salvenda.txt", (base + "/datos/uno\n").toUtf8()},
                                                   {"dirrespaldo.txt", (base + "/respaldos").toUtf8()},
                                               });
    const QStringList installedNames = QDir(folder).entryList(QDir::Files);
    QProcessEnvironment environment;
    environment.insert("XDG_CONFIG_HOME", base + QStringLiteral("/usuario/config"));

    const Result result = runCli({"respaldar"}, environment, folder + QStringLiteral("/salvenda-cli"), true);
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    const QString report = base + QStringLiteral("/usuario/config/salvenda/informe-respaldo.txt");
    QVERIFY2(result.out.contains(QStringLiteral("El informe queda en ") + report), qPrintable(result.out));
    QVERIFY(QString::fromUtf8(testsupport::readFile(report)).contains(base + QStringLiteral("/datos/uno")));
    QCOMPARE(QDir(base + QStringLiteral("/respaldos")).entryList({"*.zip"}, QDir::Files).size(), 1);
    QCOMPARE(QDir(folder).entryList(QDir::Files), installedNames);
}

void tst_Cli::scheduleWritesUnitsOrGivesCron()
{
    writeSettings({"uno"});
    QProcessEnvironment environment;
    environment.insert("XDG_CONFIG_HOME", path("config"));
    environment.insert("SALVENDA_PRUEBA_SYSTEMCTL", "true");
    Result result = runCli({"--ajustes", path("ajustes"), "programar", "semanal", "domingo", "03:15"}, environment);
    QCOMPARE(result.exitCode, 0);
    const QByteArray timer = testsupport::readFile(path("config/systemd/user/salvenda-respaldo.timer"));
    QVERIFY2(timer.contains("OnCalendar=Sun *-*-* 03:15:00"), timer.constData());
    const QByteArray service = testsupport::readFile(path("config/systemd/user/salvenda-respaldo.service"));
    QVERIFY2(service.contains(("\"" + path("ajustes") + "\" \"todo\"").toUtf8()), service.constData());
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "programar", "quitar"}, environment).exitCode, 0);
    QVERIFY(!QFile::exists(path("config/systemd/user/salvenda-respaldo.timer")));

    // No user systemd: the crontab line instead, and nothing written.
    environment.insert("SALVENDA_PRUEBA_SYSTEMCTL", "false");
    result = runCli({"--ajustes", path("ajustes"), "programar", "diario", "02:30"}, environment);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("30 2 * * * '")), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
