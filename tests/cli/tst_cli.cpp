// The console program end to end, through its executable (the test build,
// whose power-off only notes the request): exit codes, archives and mirrors,
// the account and the notice, Ctrl+C, the run lock, the command line, where
// the settings are, the schedule, and the options file. On Windows the same cases run under
// Wine, with the fixtures on drive Z: (Wine's view of /), so that the Linux
// unzip can check the archives.

#include "platform/runlock.h"
#include "remote/remotestore.h"

#include "support/asuser.h"
#include "support/files.h"
#include "support/s3server.h"
#ifndef Q_OS_WIN
#include "support/notifybus.h"
#endif

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <grp.h>
#include <pwd.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(SALVENDA_CLI_PRUEBA);

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

#ifdef Q_OS_WIN
bool underWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#endif

// A path of the fixtures as the system's own tools take it: on Windows,
// Z:\x is Wine's view of the Unix /x.
QString toolPath(const QString& path)
{
#ifdef Q_OS_WIN
    QString unix = QDir::fromNativeSeparators(path);
    if (unix.startsWith(QLatin1String("Z:/"), Qt::CaseInsensitive))
        unix = unix.mid(2);
    return unix;
#else
    return path;
#endif
}

// The archives in a backup folder, as paths relative to it ("x.zip" on
// Linux, "C/x.zip" under a drive's folder on Windows), sorted.
QStringList archivesIn(const QString& folder)
{
    QStringList archives;
    QDirIterator it(folder, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        archives << QDir(folder).relativeFilePath(it.next());
    archives.sort();
    return archives;
}

// Starts the program so that interrupt() can reach it alone.
void startInterruptible(QProcess& process, const QStringList& arguments)
{
#ifdef Q_OS_WIN
    if (!underWine()) {
        // Its own process group on this console: the break event goes to it only.
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
            arguments->flags |= CREATE_NEW_PROCESS_GROUP;
            arguments->flags &= ~static_cast<DWORD>(CREATE_NO_WINDOW);
        });
    }
#endif
    process.start(kProgram, arguments);
}

}  // namespace

class tst_Cli : public QObject {
    Q_OBJECT
private slots:
    void init();
    void backupTellsWhatFailed();
    void copyFillsBothMirrors();
    void copyIntoAnS3Mirror();
    void copyIntoAnSftpMirror();
    void allWithPowerOff_data();
    void allWithPowerOff();
    void ctrlCDuringTheBackupKeepsOldArchives();
    void stopDuringTheWaitCallsThePowerOffOff_data();
    void stopDuringTheWaitCallsThePowerOffOff();
    void closedOutputDoesNotStopTheRun();
    void anotherRunHoldsTheLock();
    void reportThatCannotBeWritten();
    void namesWithControlCharactersAreEscaped();
    void commandLineErrors_data();
    void commandLineErrors();
    void helpNamesTheSettingsFolder_data();
    void helpNamesTheSettingsFolder();
    void installedCopyKeepsItsAccountInTheUserFolder();
    void scheduleWritesUnitsOrGivesCron();
    void scheduleMakesTheTask();
    void hangingSchedulerIsStopped();
    void scheduleRefusedWithoutAnyHome();
    void optionsShownAndSet_data();
    void optionsShownAndSet();
    void backupTellsABadOption();
    void versionsKeptAndListed();
    void restoreFromTheConsole_data();
    void restoreFromTheConsole();
    void verifyChecksAndHeals();
    void verifyChecksARemoteMirror();
    void scheduledRunChecksWhenDue_data();
    void scheduledRunChecksWhenDue();
    void notificationsOfARun_data();
    void notificationsOfARun();
    void noSessionBusKeepsTheExitCode();
    void reportButtonOpensTheWindow();

private:
    // unzip with these arguments: its exit code, and what it wrote.
    int unzip(const QStringList& arguments, QByteArray* output = nullptr);
    // Why Ctrl+C cannot be done to the program here; empty when it can.
    static QString cannotInterrupt();
    // Does to the program what Ctrl+C does, or sends it `signal` (POSIX).
    void interrupt(QProcess& process, int signal = 0);
    // Runs a Unix shell script under Wine (it takes `arguments` as $1...)
    // and waits for its end; false when it could not be run.
    bool runUnixScript(const QString& script, const QStringList& arguments);
    // Runs `program` (the test build unless given), as nobody when asked.
    Result runCli(const QStringList& arguments, const QProcessEnvironment& extra = {},
                  const QString& program = kProgram, bool asNobody = false);
    // A copy of the program in a folder that only root may write, as an
    // installed one is, beside `settings` (name and content); the folder.
    QString installedCopy(const QString& base, const QMap<QString, QByteArray>& settings);
    // Starts the local S3 server with the bucket "cubo", the keys of this
    // process set for it; false when the test cannot go on (skipped without
    // a server, failed when it does not start).
    bool startS3(testsupport::S3Server& server);
    // A fixture's path in the system's own form.
    QString path(const QString& name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }
    // Settings for folders under datos/ (missing ones allowed), the backup
    // folder and two mirrors.
    void writeSettings(const QStringList& folders);
    // What the program is given to show its notifications with: on Linux
    // the system's own, on a session bus of the test's with python3-dbusmock's
    // notification service (started on first use; empty when it cannot be:
    // `why` says why); on Windows the test build's stand-in, which writes
    // them down.
    QProcessEnvironment notifyEnvironment(QString& why);
    // The notifications shown so far, each as "critica: summary" or
    // "normal: summary".
    QStringList notificationsShown() const;

    std::unique_ptr<QTemporaryDir> m_dir;
#ifndef Q_OS_WIN
    QTemporaryDir m_busDir;
    std::unique_ptr<NotificationBus> m_bus;
#endif
};

int tst_Cli::unzip(const QStringList& arguments, QByteArray* output)
{
#ifdef Q_OS_WIN
    static int calls = 0;
    const QString said = path(QStringLiteral("unzip-%1.txt").arg(++calls));
    const QString code = path(QStringLiteral("unzip-%1.code").arg(calls));
    if (!runUnixScript(QStringLiteral("unzip \"$@\" > '%1' 2>&1; echo $? > '%2'").arg(toolPath(said), toolPath(code)),
                       arguments))
        return -1;
    if (output)
        *output = testsupport::readFile(said);
    return testsupport::readFile(code, "-1").trimmed().toInt();
#else
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
#endif
}

bool tst_Cli::runUnixScript(const QString& script, const QStringList& arguments)
{
#ifdef Q_OS_WIN
    // Wine starts a Unix program given by its path on drive Z:, but gives
    // back no handle that ends with it and none of its output: the script
    // leaves a file behind when it is done.
    static int calls = 0;
    const QString done = path(QStringLiteral("script-%1.done").arg(++calls));
    const QString whole = script + QStringLiteral("; : > '%1'").arg(toolPath(done));
    if (!QProcess::startDetached(QStringLiteral("Z:\\bin\\sh"), QStringList {"-c", whole, "sh"} + arguments))
        return false;
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(done) && !deadline.hasExpired())
        QTest::qWait(50);
    return QFile::exists(done);
#else
    Q_UNUSED(script);
    Q_UNUSED(arguments);
    return false;
#endif
}

QString tst_Cli::cannotInterrupt()
{
#ifdef Q_OS_WIN
    if (!underWine() && ::GetConsoleOutputCP() == 0)
        return QStringLiteral("No console here: the console's break event, which stands for Ctrl+C, cannot be sent");
#endif
    return {};
}

void tst_Cli::interrupt(QProcess& process, int signal)
{
#ifdef Q_OS_WIN
    Q_UNUSED(signal);
    if (underWine()) {
        // Wine turns SIGINT to the Unix process that runs a program into the
        // console's Ctrl+C event for it. That process is the one whose
        // command line names this test's own fixtures.
        QVERIFY(runUnixScript(QStringLiteral("for p in /proc/[0-9]*; do n=${p#/proc/}; [ \"$n\" = $$ ] && continue; "
                                             "case \"$(tr '\\0' ' ' < $p/cmdline 2>/dev/null)\" in "
                                             "*\"$1\"*) kill -INT $n;; esac; done"),
                              {QDir::toNativeSeparators(m_dir->path())}));
        return;
    }
    QVERIFY(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(process.processId())));
#else
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal ? signal : SIGINT), 0);
#endif
}

void tst_Cli::init()
{
#ifdef Q_OS_WIN
    if (underWine())
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("Z:/tmp/tst_cli-XXXXXX"));
    else
        m_dir = std::make_unique<QTemporaryDir>();
#else
    m_dir = std::make_unique<QTemporaryDir>();
#endif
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
#ifndef Q_OS_WIN
    if (asNobody) {
        process.setWorkingDirectory(QDir::tempPath());
        process.setChildProcessModifier([] {
            if (!testsupport::dropToNobody())
                ::_exit(126);
        });
    }
#else
    Q_UNUSED(asNobody);
#endif
    process.start(program, arguments);
    process.waitForFinished(120000);
    Result result {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                   QString::fromUtf8(process.readAllStandardOutput()),
                   QString::fromUtf8(process.readAllStandardError())};
#ifdef Q_OS_WIN
    // Text streams end their lines with CR LF there.
    result.out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.err.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
    return result;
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
    const QStringList archives = archivesIn(path("respaldos"));
    QCOMPARE(archives.size(), 2);
    for (const QString& archive : archives) {
#ifdef Q_OS_WIN
        // Under the folder named after the drive of the packed folder.
        QVERIFY2(archive.startsWith(m_dir->path().left(1) + "/"), qPrintable(archive));
#endif
        QCOMPARE(unzip({"-tq", toolPath(path("respaldos/" + archive))}), 0);
    }
    QByteArray names;
    QCOMPARE(unzip({"-Z1", toolPath(path("respaldos/" + archives.filter("uno").first()))}, &names), 0);
    QStringList entries = QString::fromUtf8(names).split(u'\n', Qt::SkipEmptyParts);
    entries.sort();
    QCOMPARE(entries, QStringList({"uno/", "uno/a.txt"}));
    // Kept for later reading, and told at the window's next start.
    QVERIFY(
        QString::fromUtf8(testsupport::readFile(path("ajustes/informe-respaldo.txt"))).contains(path("datos/falta")));
    QVERIFY(QFile::exists(path("ajustes/aviso-respaldo.txt")));

    // --sin leaves a line of the list out; --silencioso says only the headline and failures.
    const Result quiet =
        runCli({"--ajustes", path("ajustes"), "--silencioso", "respaldar", "--sin", path("datos/falta")});
    QCOMPARE(quiet.exitCode, 0);
    // Nothing changed since the first run: both archives are kept.
    QCOMPARE(quiet.out.split(u'\n', Qt::SkipEmptyParts).first(),
             QStringLiteral("Carpetas empaquetadas: 2 de 2 (sin cambios: 2)."));
    QVERIFY2(!quiet.out.contains(QStringLiteral("BIEN")), qPrintable(quiet.out));

    // --completo packs them again all the same.
    const Result full =
        runCli({"--ajustes", path("ajustes"), "--silencioso", "respaldar", "--completo", "--sin", path("datos/falta")});
    QCOMPARE(full.exitCode, 0);
    QCOMPARE(full.out.split(u'\n', Qt::SkipEmptyParts).first(), QStringLiteral("Carpetas empaquetadas: 2 de 2."));

    // Another spelling of that folder names the same line.
    const Result spelled =
        runCli({"--ajustes", path("ajustes"), "--silencioso", "respaldar", "--sin", path("datos") + "//./falta/"});
    QCOMPARE(spelled.exitCode, 0);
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

bool tst_Cli::startS3(testsupport::S3Server& server)
{
    if (testsupport::S3Server::program().isEmpty()) {
        QTest::qSkip("no S3 server: neither moto_server nor s3rver is installed (scripts/install-deps.sh)", __FILE__,
                     __LINE__);
        return false;
    }
    testsupport::useLocalS3Environment();
    QString why;
    return QTest::qVerify(server.start(why), "server.start(why)", qPrintable(why), __FILE__, __LINE__)
           && QTest::qVerify(server.createBucket(QStringLiteral("cubo")), "server.createBucket(\"cubo\")", "", __FILE__,
                             __LINE__);
}

// A mirror field that holds an S3 address: the archives go to the local S3
// server (its endpoint from opciones.txt, the keys from the environment
// given to the program), a second copy uploads nothing, and keys that the
// service refuses fail that mirror alone, never showing the secret.
void tst_Cli::copyIntoAnS3Mirror()
{
    testsupport::S3Server server;
    if (!startS3(server))
        return;
    writeSettings({});
    testsupport::writeFile(path("ajustes/dircopia2.txt"), "s3://cubo/prefijo\n");
    testsupport::writeFile(path("ajustes/opciones.txt"), "s3.endpoint=" + server.endpoint().toUtf8() + "\n");
    testsupport::writeFile(path("respaldos/viejo.zip"), "archivo");
    testsupport::writeFile(path("respaldos/sub/notas.txt"), "notas");
    QProcessEnvironment keys;
    keys.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("S3RVER"));
    keys.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), QStringLiteral("S3RVER"));
    const auto puts = [&] {
        QStringList lines = server.requests().filter(QStringLiteral("/cubo/prefijo/"));
        if (server.kind() == testsupport::S3Server::Kind::Moto)
            lines = lines.filter(QRegularExpression(QStringLiteral("^(PUT|POST) ")));
        else
            lines = lines.filter(QRegularExpression(QStringLiteral("\\?(partNumber|uploads)|^cubo/prefijo/")));
        return lines;
    };

    const Result first = runCli({"--ajustes", path("ajustes"), "copiar"}, keys);
    QCOMPARE(first.exitCode, 0);
    QVERIFY2(first.out.contains(QStringLiteral("Copia terminada sin errores")), qPrintable(first.out));
    QCOMPARE(testsupport::readFile(path("espejo 1/viejo.zip")), QByteArray("archivo"));
    const QStringList uploads = puts();
    QVERIFY2(uploads.filter(QStringLiteral("/cubo/prefijo/viejo.zip")).size() == 1, qPrintable(uploads.join('\n')));
    QVERIFY2(uploads.filter(QStringLiteral("/cubo/prefijo/sub/notas.txt")).size() == 1, qPrintable(uploads.join('\n')));
    // The record of the uploads lies beside the settings, not in the backup folder.
    QCOMPARE(QDir(path("ajustes")).entryList({QStringLiteral("espejo-remoto-*.txt")}).size(), 1);
    QVERIFY(QDir(path("respaldos")).entryList({QStringLiteral("espejo-remoto-*")}).isEmpty());

    const Result again = runCli({"--ajustes", path("ajustes"), "copiar"}, keys);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(puts(), uploads);

    // Keys the service refuses: the folder mirror still gets the new file.
    testsupport::S3Server checking;
    QString why;
    QVERIFY2(checking.start(why, true), qPrintable(why));
    testsupport::writeFile(path("ajustes/opciones.txt"), "s3.endpoint=" + checking.endpoint().toUtf8() + "\n");
    testsupport::writeFile(path("respaldos/nuevo.zip"), "nuevo");
    const QString secret = QStringLiteral("clave-secreta-que-no-vale-7Qx");
    keys.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("AKIANOSUCHKEY0000000"));
    keys.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), secret);
    const Result refused = runCli({"--ajustes", path("ajustes"), "copiar"}, keys);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(testsupport::readFile(path("espejo 1/nuevo.zip")), QByteArray("nuevo"));
    QVERIFY2(refused.out.contains(QStringLiteral("s3://cubo/prefijo")), qPrintable(refused.out));
    const QString report = QString::fromUtf8(testsupport::readFile(path("ajustes/informe-respaldo.txt")));
    QVERIFY2(report.contains(QStringLiteral("s3://cubo/prefijo")), qPrintable(report));
    for (const QString& told : {refused.out, refused.err, report})
        QVERIFY2(!told.contains(secret), qPrintable(told));
}

// A mirror field that holds an SFTP address, on sshd started here with
// throwaway keys in a home of the test's: the files go there, a second copy
// sends nothing, and a server missing from known_hosts is refused without
// anything sent or known_hosts changed, the folder mirror copied all the same.
void tst_Cli::copyIntoAnSftpMirror()
{
#ifdef Q_OS_WIN
    QSKIP("the SFTP server is the Linux host's sshd, which libssh2 under Wine cannot agree keys with");
#else
    const QString sshd = QStandardPaths::findExecutable("sshd", {"/usr/sbin", "/usr/local/sbin", "/sbin"});
    if (sshd.isEmpty())
        QSKIP("no sshd (Debian's openssh-server) on this machine");
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    };
    const QString server = path("servidor");
    QVERIFY(QDir().mkpath(server) && QDir().mkpath(path("servido")) && QDir().mkpath(path("casa/.ssh")));
    for (const QString& key : {QStringLiteral("host"), QStringLiteral("user")})
        QVERIFY(run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", key, "-f", server + "/" + key}));
    QVERIFY(QFile::copy(server + "/user.pub", server + "/authorized_keys"));
    QVERIFY(QFile::copy(server + "/user", path("casa/.ssh/id_ed25519")));
    QVERIFY(QFile(path("casa/.ssh/id_ed25519")).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QDir().mkpath("/run/sshd");
    QProcess daemon;
    int port = 0;
    for (int attempt = 0; attempt < 20 && !port; ++attempt) {
        const int tried = 20000 + int(QRandomGenerator::global()->bounded(40000));
        testsupport::writeFile(server + "/sshd_config",
                               QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host\n"
                                              "AuthorizedKeysFile %2/authorized_keys\nPidFile %2/sshd.pid\n"
                                              "StrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
                                              "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                              "Subsystem sftp internal-sftp\n")
                                   .arg(tried)
                                   .arg(server)
                                   .toUtf8());
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.start(sshd, {"-D", "-e", "-f", server + "/sshd_config"});
        QByteArray said;
        while (daemon.waitForReadyRead(20000)) {
            said += daemon.readAll();
            if (said.contains("Server listening on")) {
                port = tried;
                break;
            }
        }
        if (!port) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }
    QVERIFY(port);
    const auto stop = qScopeGuard([&] {
        daemon.kill();
        daemon.waitForFinished();
    });
    const QByteArray hostLine = QStringLiteral("[127.0.0.1]:%1 ").arg(port).toUtf8()
                                + testsupport::readFile(server + "/host.pub").split(' ').mid(0, 2).join(' ') + "\n";
    const passwd* account = ::getpwuid(::getuid());
    QVERIFY(account);
    const QString user = QString::fromLocal8Bit(account->pw_name);
    writeSettings({});
    const QString address = QStringLiteral("sftp://%1@127.0.0.1:%2%3").arg(user).arg(port).arg(path("servido/espejo"));
    testsupport::writeFile(path("ajustes/dircopia2.txt"), address.toUtf8() + "\n");
    testsupport::writeFile(path("respaldos/viejo.zip"), "archivo");
    QProcessEnvironment home;
    home.insert(QStringLiteral("HOME"), path("casa"));
    home.insert(QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("-"));

    testsupport::writeFile(path("casa/.ssh/known_hosts"), hostLine);
    const Result first = runCli({"--ajustes", path("ajustes"), "copiar"}, home);
    QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    QCOMPARE(testsupport::readFile(path("servido/espejo/viejo.zip")), QByteArray("archivo"));
    struct stat before { };
    QCOMPARE(::stat(path("servido/espejo/viejo.zip").toLocal8Bit().constData(), &before), 0);
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "copiar"}, home).exitCode, 0);
    struct stat after { };
    QCOMPARE(::stat(path("servido/espejo/viejo.zip").toLocal8Bit().constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);  // not sent again (a new upload is renamed over it)

    testsupport::writeFile(path("casa/.ssh/known_hosts"), "");
    testsupport::writeFile(path("respaldos/nuevo.zip"), "nuevo");
    const Result unknown = runCli({"--ajustes", path("ajustes"), "copiar"}, home);
    QCOMPARE(unknown.exitCode, 1);
    QCOMPARE(testsupport::readFile(path("espejo 1/nuevo.zip")), QByteArray("nuevo"));
    QVERIFY(!QFile::exists(path("servido/espejo/nuevo.zip")));
    QCOMPARE(testsupport::readFile(path("casa/.ssh/known_hosts")), QByteArray());
    QVERIFY2(unknown.out.contains(address), qPrintable(unknown.out));
#endif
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
    const QString archive = archivesIn(path("respaldos")).value(0);
    QVERIFY(!archive.isEmpty());
    QVERIFY(QFile::exists(path("espejo 1/" + archive)) && QFile::exists(path("espejo2/" + archive)));
}

void tst_Cli::ctrlCDuringTheBackupKeepsOldArchives()
{
    if (const QString why = cannotInterrupt(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QStringList folders;
    for (int i = 0; i < 150; ++i) {
        folders << QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        testsupport::writeFile(path("datos/" + folders.last() + "/a.txt"), QByteArray(20000, 'a' + i % 26));
    }
    writeSettings(folders);
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "respaldar"}).exitCode, 0);
    QMap<QString, QByteArray> before;
    for (const QString& name : archivesIn(path("respaldos")))
        before[name] = testsupport::readFile(path("respaldos/" + name));
    for (const QString& folder : folders)
        testsupport::writeFile(path("datos/" + folder + "/a.txt"), "nueva version");

    QProcess process;
    startInterruptible(process, {"--ajustes", path("ajustes"), "respaldar"});
    QVERIFY(process.waitForStarted());
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT(
        (seen += QString::fromUtf8(process.readAllStandardOutput()), seen.contains(QStringLiteral("Carpeta 3 de 150"))),
        30000);
    interrupt(process);
    if (QTest::currentTestFailed())
        return;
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
        QByteArray content;
        QCOMPARE(unzip({"-p", toolPath(archive)}, &content), 0);
        QCOMPARE(content, QByteArray("nueva version"));
    }
    QVERIFY2(unchanged > 0, "the run was not stopped before its end");
    QDirIterator files(path("respaldos"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        QVERIFY2(!files.next().contains(QStringLiteral(".partial-")), qPrintable(files.filePath()));
}

// Ctrl+C, the system's request to stop and the terminal's hang-up alike:
// the wait ends, the computer stays on, and the account printed and the
// report kept say so.
void tst_Cli::stopDuringTheWaitCallsThePowerOffOff_data()
{
    QTest::addColumn<int>("signal");  // 0: Ctrl+C
    QTest::newRow("Ctrl+C") << 0;
#ifndef Q_OS_WIN
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

void tst_Cli::stopDuringTheWaitCallsThePowerOffOff()
{
    QFETCH(int, signal);
    if (const QString why = cannotInterrupt(); !why.isEmpty())
        QSKIP(qPrintable(why));
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SALVENDA_PRUEBA_APAGADO", path("apagado.txt"));
    process.setProcessEnvironment(environment);
    startInterruptible(process, {"--ajustes", path("ajustes"), "todo", "--apagar", "--espera", "1"});
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += QString::fromUtf8(process.readAllStandardOutput()),
                              seen.contains(QStringLiteral("La computadora se apagará en 1 minuto"))),
                             30000);
    interrupt(process, signal);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);
    QVERIFY(!QFile::exists(path("apagado.txt")));
    seen += QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(seen.contains(QStringLiteral("\nAPAGADO CANCELADO")), qPrintable(seen));
    const QString report = QString::fromUtf8(testsupport::readFile(path("ajustes/informe-respaldo.txt")));
    QVERIFY2(report.contains(QStringLiteral("\nAPAGADO CANCELADO")), qPrintable(report));
}

// "salvenda-cli todo | head -1": the program's output has no reader from
// the start. The run goes on all the same: archives, mirrors and report.
void tst_Cli::closedOutputDoesNotStopTheRun()
{
#ifdef Q_OS_WIN
    QSKIP("a pipe without a reader kills no Windows program");
#else
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    testsupport::writeFile(path("datos/dos/b.txt"), "beta");
    writeSettings({"uno", "dos"});
    QProcess process;
    process.setChildProcessModifier([] {
        int ends[2];
        if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0)
            ::_exit(126);
    });
    process.start(kProgram, {"--ajustes", path("ajustes"), "todo"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QStringList archives = archivesIn(path("respaldos"));
    QCOMPARE(archives.size(), 2);
    for (const QString& archive : archives)
        QVERIFY(QFile::exists(path("espejo 1/" + archive)) && QFile::exists(path("espejo2/" + archive)));
    QVERIFY(QString::fromUtf8(testsupport::readFile(path("ajustes/informe-respaldo.txt")))
                .contains(QStringLiteral("Copia en las carpetas espejo")));
#endif
}

void tst_Cli::anotherRunHoldsTheLock()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    salvenda::platform::RunLock window;
    QCOMPARE(window.acquire(path("respaldos").toStdString()), salvenda::platform::RunLock::State::Held);
    // The account the other run is keeping is its own.
    testsupport::writeFile(path("ajustes/informe-respaldo.txt"), "la otra ejecución");
    for (const char* command : {"respaldar", "copiar"}) {
        const Result result = runCli({"--ajustes", path("ajustes"), command});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2((result.out + result.err).contains(QStringLiteral("Ya hay un respaldo o una copia en curso (")),
                 qPrintable(result.out + result.err));
        QVERIFY2(!result.out.contains(QStringLiteral("El informe queda en")), qPrintable(result.out));
    }
    QCOMPARE(archivesIn(path("respaldos")), QStringList());
    QVERIFY(!QDir(path("espejo2")).exists());
    QCOMPARE(testsupport::readFile(path("ajustes/informe-respaldo.txt")), QByteArray("la otra ejecución"));
    QVERIFY(!QFile::exists(path("ajustes/aviso-respaldo.txt")));
}

void tst_Cli::reportThatCannotBeWritten()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    // A folder where the report goes: its write fails.
    QVERIFY(QDir().mkpath(path("ajustes/informe-respaldo.txt")));
    const Result result = runCli({"--ajustes", path("ajustes"), "respaldar"});
    // The backup itself was done: the run ends as done, and says what it could not keep.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(archivesIn(path("respaldos")).size(), 1);
    QVERIFY2(result.out.contains(QStringLiteral("Carpetas empaquetadas: 1 de 1.")), qPrintable(result.out));
    QVERIFY2(result.err.contains(path("ajustes/informe-respaldo.txt")), qPrintable(result.err));
    QVERIFY(QFileInfo(path("ajustes/informe-respaldo.txt")).isDir());
}

void tst_Cli::namesWithControlCharactersAreEscaped()
{
#ifdef Q_OS_WIN
    QSKIP("Windows makes no names with control characters");
#else
    // A pipe, so that its name is told in an "aviso:" line.
    writeSettings({"uno"});
    QVERIFY(QDir().mkpath(path("datos/uno")));
    const QByteArray name = "x\x1b]0;TITLE\a\x1b[2J";
    QCOMPARE(::mkfifo(QFile::encodeName(path("datos/uno/")) + name, 0644), 0);
    testsupport::writeFile(path("datos/uno/y\x1b[2J.txt"), "alfa");
    const Result result = runCli({"--ajustes", path("ajustes"), "respaldar"});
    QCOMPARE(result.exitCode, 1);  // a file left out
    const QByteArray report = testsupport::readFile(path("ajustes/informe-respaldo.txt"));
    for (const QByteArray& text : {result.out.toUtf8(), result.err.toUtf8(), report}) {
        QVERIFY2(
            text.isEmpty()
                || text.contains("aviso: " + QFile::encodeName(path("datos/uno/")) + "x\\x1b]0;TITLE\\x07\\x1b[2J"),
            text.constData());
        for (const char c : text)
            QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= 0x20, text.toPercentEncoding().constData());
    }
    // The archive keeps the file's real name (in its headers as it is).
    const QString archive = path("respaldos/" + archivesIn(path("respaldos")).first());
    QCOMPARE(unzip({"-tq", toolPath(archive)}), 0);
    QVERIFY(testsupport::readFile(archive).contains("uno/y\x1b[2J.txt"));
#endif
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
    QTest::newRow("--solo-comprobar with respaldar")
        << QStringList {"respaldar", "--solo-comprobar"} << 64 << "--solo-comprobar";
    QTest::newRow("verificar with a folder") << QStringList {"verificar", "/datos"} << 64 << "sobra";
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
    QString programFolder = QDir::toNativeSeparators(QFileInfo(kProgram).absolutePath());
#ifdef Q_OS_WIN
    if (programFolder.startsWith(u'\\'))
        programFolder.prepend(QStringLiteral("Z:"));  // Wine's drive for /
#endif
    QTest::newRow("program folder") << QStringList {"--help"} << false << programFolder;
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
#ifdef Q_OS_WIN
    QSKIP("an installed copy is tried as another user, which needs a POSIX system");
#else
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
#endif
}

void tst_Cli::scheduleWritesUnitsOrGivesCron()
{
#ifdef Q_OS_WIN
    QSKIP("systemd and cron are Linux's; Windows has the Task Scheduler (scheduleMakesTheTask)");
#endif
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
    // The check's own timer, beside the backup's; each removed apart, or both.
    const QString units = path("config/systemd/user/");
    result = runCli({"--ajustes", path("ajustes"), "programar", "verificar", "mensual", "1", "03:00"}, environment);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY(testsupport::readFile(units + "salvenda-verificacion.timer").contains("OnCalendar=*-*-01 03:00:00"));
    QVERIFY(testsupport::readFile(units + "salvenda-verificacion.service")
                .contains(("\"" + path("ajustes") + "\" \"verificar\"\n").toUtf8()));
    QVERIFY(testsupport::readFile(units + "salvenda-respaldo.timer").contains("OnCalendar=Sun *-*-* 03:15:00"));
    result = runCli({"--ajustes", path("ajustes"), "programar", "ver"}, environment);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("Programado en ") + units + "salvenda-respaldo.timer.")
                 && result.out.contains(QStringLiteral("Verificación programada en ") + units
                                        + "salvenda-verificacion.timer.")
                 && result.out.contains(QStringLiteral("más de 30 días")),
             qPrintable(result.out));
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "programar", "verificar", "quitar"}, environment).exitCode, 0);
    QVERIFY(!QFile::exists(units + "salvenda-verificacion.timer"));
    QVERIFY(QFile::exists(units + "salvenda-respaldo.timer"));
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "programar", "verificar", "mensual", "28", "23:00"}, environment)
                 .exitCode,
             0);
    result = runCli({"--ajustes", path("ajustes"), "programar", "quitar"}, environment);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QStringLiteral("Ya no se ejecuta solo.\nLa verificación ya no se ejecuta sola.\n"));
    QVERIFY(!QFile::exists(units + "salvenda-respaldo.timer"));
    QVERIFY(!QFile::exists(units + "salvenda-verificacion.timer"));

    // No user systemd: the crontab line instead, and nothing written.
    environment.insert("SALVENDA_PRUEBA_SYSTEMCTL", "false");
    result = runCli({"--ajustes", path("ajustes"), "programar", "diario", "02:30"}, environment);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("30 2 * * * '")), qPrintable(result.err));
}

// Neither XDG_CONFIG_HOME nor HOME, and an account the system has no entry
// for: there is no folder for the units, and "programar" says so instead of
// taking "/.config/systemd/user".
void tst_Cli::scheduleRefusedWithoutAnyHome()
{
#ifdef Q_OS_WIN
    QSKIP("systemd's units are Linux's");
#else
    constexpr unsigned kUnlisted = 54321;
    if (!testsupport::canDropPrivileges() || ::getpwuid(kUnlisted))
        QSKIP("needs root and a user id the system has no account for");
    const QString settings = QString::fromStdString(testsupport::worldTempDir("salvenda-sin-casa"));
    const auto cleanup = qScopeGuard([&] { QDir(settings).removeRecursively(); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("HOME");
    environment.remove("XDG_CONFIG_HOME");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnlisted, kUnlisted, kUnlisted) != 0
            || ::setresuid(kUnlisted, kUnlisted, kUnlisted) != 0)
            ::_exit(126);
    });
    process.start(kProgram, {"--ajustes", settings, "programar", "ver"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 2, process.readAllStandardOutput().constData());
    QVERIFY(!process.readAllStandardError().isEmpty());
#endif
}

void tst_Cli::scheduleMakesTheTask()
{
#ifndef Q_OS_WIN
    QSKIP("The Task Scheduler is Windows's (tst_clioptions checks its calls on every system)");
#else
    // The program and the settings where spaces, ñ and a % must reach the
    // task whole, through a stand-in schtasks that notes what it is given.
    const QString program = path("Programas de año/salvenda-cli.exe");
    QVERIFY(QDir().mkpath(path("Programas de año")) && QFile::copy(kProgram, program));
    const QString settings = path("mis ajustes ñ 50%");
    QVERIFY(QDir().mkpath(settings));
    QProcessEnvironment environment;
    environment.insert("SALVENDA_PRUEBA_SCHTASKS",
                       QDir::toNativeSeparators(QFileInfo(QStringLiteral(SALVENDA_FAKE_SCHTASKS)).absoluteFilePath()));
    environment.insert("SALVENDA_PRUEBA_ANOTAR", path("schtasks.txt"));
    const auto calls = [&] {
        const QString text = QString::fromUtf8(testsupport::readFile(path("schtasks.txt")));
        QFile::remove(path("schtasks.txt"));
        return text;
    };

    Result result = runCli({"--ajustes", settings, "programar", "semanal", "domingo", "03:15"}, environment, program);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(result.out, QStringLiteral("Programado: cada domingo a las 03:15 (tarea salvenda-respaldo del "
                                        "Programador de tareas)\n"));
    QCOMPARE(calls(),
             QStringList({"/Create", "/F", "/TN", "salvenda-respaldo", "/SC", "WEEKLY", "/D", "SUN", "/ST", "03:15",
                          "/TR", "\"" + program + "\" --ajustes \"" + settings + "\" todo --programado", "\n"})
                 .join(u'\n'));

    // The check's task, apart.
    result = runCli({"--ajustes", settings, "programar", "verificar", "mensual", "1", "03:00"}, environment, program);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(result.out, QStringLiteral("Verificación programada: el día 1 de cada mes a las 03:00 (tarea "
                                        "salvenda-verificacion del Programador de tareas)\n"));
    QCOMPARE(calls(),
             QStringList({"/Create", "/F", "/TN", "salvenda-verificacion", "/SC", "MONTHLY", "/D", "1", "/ST", "03:00",
                          "/TR", "\"" + program + "\" --ajustes \"" + settings + "\" verificar", "\n"})
                 .join(u'\n'));

    // (The stand-in's text output ends its lines with CR LF, as schtasks
    // does; it lists both tasks to each query.)
    environment.insert("SALVENDA_PRUEBA_DICE", "HostName:      PC\nTaskName:      \\salvenda-respaldo\n"
                                               "Next Run Time: 3/9/2025 3:15:00 AM\nStatus:        Ready\n"
                                               "Logon Mode:    Interactive only\n"
                                               "Last Run Time: 3/2/2025 3:15:00 AM\nLast Result:   1\n"
                                               "\nHostName:      PC\nTaskName:      \\salvenda-verificacion\n"
                                               "Next Run Time: 4/1/2025 3:00:00 AM\nStatus:        Ready\n"
                                               "Logon Mode:    Interactive only\n"
                                               "Last Run Time: N/A\nLast Result:   267011\n");
    result = runCli({"--ajustes", settings, "programar", "ver"}, environment, program);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("Próxima ejecución: 3/9/2025 3:15:00 AM\n"
                                                "Código de salida de la última ejecución: 1")),
             qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("Verificación programada en el Programador de tareas (tarea "
                                                "salvenda-verificacion).\nPróxima ejecución: 4/1/2025 3:00:00 AM")),
             qPrintable(result.out));
    QCOMPARE(calls(), QStringLiteral("/Query\n/TN\nsalvenda-respaldo\n/V\n/FO\nLIST\n\n"
                                     "/Query\n/TN\nsalvenda-verificacion\n/V\n/FO\nLIST\n\n"));

    environment.remove("SALVENDA_PRUEBA_DICE");
    result = runCli({"--ajustes", settings, "programar", "quitar"}, environment, program);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QStringLiteral("Ya no se ejecuta solo.\nLa verificación ya no se ejecuta sola.\n"));
    QCOMPARE(calls(),
             QStringLiteral("/Delete\n/F\n/TN\nsalvenda-respaldo\n\n/Delete\n/F\n/TN\nsalvenda-verificacion\n\n"));
    result = runCli({"--ajustes", settings, "programar", "verificar", "quitar"}, environment, program);
    QCOMPARE(result.out, QStringLiteral("La verificación ya no se ejecuta sola.\n"));
    QCOMPARE(calls(), QStringLiteral("/Delete\n/F\n/TN\nsalvenda-verificacion\n\n"));

    // schtasks refuses; schtasks cannot be started; a path it cannot take.
    environment.insert("SALVENDA_PRUEBA_CODIGO", "1");
    environment.insert("SALVENDA_PRUEBA_DICE", "ERROR: Access is denied.\n");
    result = runCli({"--ajustes", settings, "programar", "diario", "02:30"}, environment, program);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("El Programador de tareas no aceptó la tarea salvenda-respaldo "
                                                "(código 1): ERROR: Access is denied.")),
             qPrintable(result.err));
    QVERIFY(calls().startsWith(QStringLiteral("/Create\n")));
    environment.insert("SALVENDA_PRUEBA_SCHTASKS", path("no-existe.exe"));
    result = runCli({"--ajustes", settings, "programar", "diario", "02:30"}, environment, program);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("No se pudo ejecutar ") + path("no-existe.exe")),
             qPrintable(result.err));
    QVERIFY(QDir().mkpath(path("50% y 60%")));
    result = runCli({"--ajustes", path("50% y 60%"), "programar", "diario", "02:30"}, environment, program);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("variable de entorno")), qPrintable(result.err));
    QVERIFY(!QFile::exists(path("schtasks.txt")));
#endif
}

// The system's scheduler program that never answers is stopped at its time
// limit and told; nothing is said to be scheduled. On Windows, a schtasks
// that ends well but lists nothing tells nothing either.
void tst_Cli::hangingSchedulerIsStopped()
{
    writeSettings({"uno"});
    QProcessEnvironment environment;
    const QString fake = QDir::toNativeSeparators(QFileInfo(QStringLiteral(SALVENDA_FAKE_SCHTASKS)).absoluteFilePath());
    environment.insert("XDG_CONFIG_HOME", path("config"));
    environment.insert("SALVENDA_PRUEBA_SYSTEMCTL", fake);
    environment.insert("SALVENDA_PRUEBA_SCHTASKS", fake);
    environment.insert("SALVENDA_PRUEBA_DUERME", "600");
    environment.insert("SALVENDA_PRUEBA_LIMITE_MS", "300");
    QList<QStringList> requests {{"diario", "02:30"}};
#ifdef Q_OS_WIN
    requests << QStringList {"ver"};
#endif
    for (const QStringList& request : requests) {
        const Result result = runCli(QStringList {"--ajustes", path("ajustes"), "programar"} + request, environment);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(!result.out.contains(QStringLiteral("Programado")), qPrintable(result.out));
        QVERIFY(!QFile::exists(path("config/systemd/user/salvenda-respaldo.timer")));
    }
#ifdef Q_OS_WIN
    environment.remove("SALVENDA_PRUEBA_DUERME");
    environment.remove("SALVENDA_PRUEBA_LIMITE_MS");
    const Result result = runCli({"--ajustes", path("ajustes"), "programar", "ver"}, environment);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(!result.out.contains(QStringLiteral("Programado")), qPrintable(result.out));
    QVERIFY2(!result.err.contains(QStringLiteral("a tiempo")), qPrintable(result.err));  // it did answer
#endif
}

// "opciones" shows every option's value that counts, one option's, or sets
// one; a key it does not know or a value the option does not take is
// refused and writes nothing. A bad value in the file is told, and its
// default shown.
void tst_Cli::optionsShownAndSet_data()
{
    QTest::addColumn<QStringList>("arguments");  // after "opciones"
    QTest::addColumn<QByteArray>("before");  // opciones.txt; "-": none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("told");  // something on the error stream
    QTest::addColumn<QByteArray>("after");  // "=": as before

    const QString defaults =
        QStringLiteral("versiones=si\nversiones_dias=14\nversiones_semanas=8\nversiones_meses=12\nverificar_dias=30\n"
                       "avisos=si\navisos_si_bien=no\navisos_atraso_dias=7\ns3.endpoint=\ns3.region=\n");
    QTest::newRow("every option, no file")
        << QStringList {} << QByteArray("-") << 0 << defaults << false << QByteArray("=");
    QTest::newRow("every option, one in the file")
        << QStringList {} << QByteArray("futura=1\nversiones=no\n") << 0
        << "versiones=no\nversiones_dias=14\nversiones_semanas=8\nversiones_meses=12\nverificar_dias=30\n"
           "avisos=si\navisos_si_bien=no\navisos_atraso_dias=7\ns3.endpoint=\ns3.region=\n"
        << false << QByteArray("=");
    QTest::newRow("one option") << QStringList {"versiones_meses"} << QByteArray("versiones_meses=6") << 0 << "6\n"
                                << false << QByteArray("=");
    QTest::newRow("a bad value in the file is told, its default shown")
        << QStringList {} << QByteArray("versiones_dias=catorce\n") << 0 << defaults << true << QByteArray("=");
    QTest::newRow("set, the rest kept") << QStringList {"versiones", "no"}
                                        << QByteArray("# m\xC3\xAD"
                                                      "as\nfutura=1\n")
                                        << 0 << "" << false
                                        << QByteArray("# m\xC3\xAD"
                                                      "as\r\nfutura=1\r\nversiones=no\r\n");
    QTest::newRow("set into no file") << QStringList {"versiones_dias", "0"} << QByteArray("-") << 0 << "" << false
                                      << QByteArray("\xEF\xBB\xBFversiones_dias=0\r\n");
    QTest::newRow("set what it says already")
        << QStringList {"versiones_semanas", "2"} << QByteArray("versiones_semanas=2\n") << 0 << "" << false
        << QByteArray("=");
    QTest::newRow("unknown key") << QStringList {"dias"} << QByteArray("-") << 64 << "" << true << QByteArray("=");
    QTest::newRow("unknown key to set") << QStringList {"dias", "3"} << QByteArray("dias=1\n") << 64 << "" << true
                                        << QByteArray("=");
    QTest::newRow("not a number") << QStringList {"versiones_semanas", "muchas"} << QByteArray("versiones_semanas=2\n")
                                  << 64 << "" << true << QByteArray("=");
    QTest::newRow("negative") << QStringList {"versiones_meses", "-1"} << QByteArray("-") << 64 << "" << true
                              << QByteArray("=");
    QTest::newRow("above the range") << QStringList {"versiones_dias", "3651"} << QByteArray("-") << 64 << "" << true
                                     << QByteArray("=");
    QTest::newRow("neither si nor no") << QStringList {"versiones", QStringLiteral("sí")} << QByteArray("-") << 64 << ""
                                       << true << QByteArray("=");
    QTest::newRow("the check's days set") << QStringList {"verificar_dias", "0"} << QByteArray("-") << 0 << "" << false
                                          << QByteArray("\xEF\xBB\xBFverificar_dias=0\r\n");
    QTest::newRow("notifications off") << QStringList {"avisos", "no"} << QByteArray("-") << 0 << "" << false
                                       << QByteArray("\xEF\xBB\xBF"
                                                     "avisos=no\r\n");
    QTest::newRow("late days above the range")
        << QStringList {"avisos_atraso_dias", "3651"} << QByteArray("-") << 64 << "" << true << QByteArray("=");
    QTest::newRow("the check's days above the range")
        << QStringList {"verificar_dias", "3651"} << QByteArray("-") << 64 << "" << true << QByteArray("=");
    QTest::newRow("the S3 service set") << QStringList {"s3.endpoint", "http://127.0.0.1:9000"} << QByteArray("-") << 0
                                        << "" << false
                                        << QByteArray("\xEF\xBB\xBFs3.endpoint=http://127.0.0.1:9000\r\n");
    QTest::newRow("the S3 service shown")
        << QStringList {"s3.region"} << QByteArray("s3.region=eu-central-003\n") << 0 << "eu-central-003\n"
        << false << QByteArray("=");
    QTest::newRow("an S3 service that is no address")
        << QStringList {"s3.endpoint", "127.0.0.1:9000"} << QByteArray("-") << 64 << "" << true << QByteArray("=");
    QTest::newRow("one word too many") << QStringList {"versiones", "si", "no"} << QByteArray("-") << 64 << "" << true
                                       << QByteArray("=");
}

void tst_Cli::optionsShownAndSet()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, before);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(bool, told);
    QFETCH(QByteArray, after);
    const QString file = path("ajustes/opciones.txt");
    if (before != "-")
        testsupport::writeFile(file, before);
    if (after == "=")
        after = before;

    const Result result = runCli(QStringList {"--ajustes", path("ajustes"), "opciones"} + arguments);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, out);
    QVERIFY2(result.err.isEmpty() != told, qPrintable(result.err));
    QCOMPARE(testsupport::readFile(file, "-"), after);
    QCOMPARE(QDir(path("ajustes")).entryList(QDir::Files),
             after == "-" ? QStringList {} : QStringList {"opciones.txt"});
}

// The backup reads the options: a bad value is told, and the run goes on
// with its default.
void tst_Cli::backupTellsABadOption()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    testsupport::writeFile(path("ajustes/opciones.txt"), "versiones_meses=muchos\n");
    const Result result = runCli({"--ajustes", path("ajustes"), "respaldar"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.err.contains(QStringLiteral("versiones_meses")), qPrintable(result.err));
    QCOMPARE(archivesIn(path("respaldos")).size(), 1);
}

void tst_Cli::versionsKeptAndListed()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    testsupport::writeFile(path("datos/uno/b.txt"), "beta");
    testsupport::writeFile(path("datos/dos/delta.txt"), "delta");
    writeSettings({"uno", "dos"});
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "respaldar"}).exitCode, 0);
    // "dos" taken off the list: its archive is still offered, by its name.
    writeSettings({"uno"});
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa, cambiado");
    const Result second = runCli({"--ajustes", path("ajustes"), "respaldar"});
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(second.out.contains(QStringLiteral("(1 archivo cambiado; versión anterior guardada)")),
             qPrintable(second.out));

    for (const QStringList& folder : {QStringList(), QStringList {path("datos/uno")}}) {
        const Result listed = runCli(QStringList {"--ajustes", path("ajustes"), "versiones"} + folder);
        QCOMPARE(listed.exitCode, 0);
        QVERIFY2(listed.out.contains(QStringLiteral("2 fechas guardadas")), qPrintable(listed.out));
        QVERIFY2(listed.out.contains(QStringLiteral("versión, 1 archivo cambiado")), qPrintable(listed.out));
        QVERIFY2(listed.out.contains(QStringLiteral("actual")), qPrintable(listed.out));
        QCOMPARE(listed.out.contains(path("datos/dos") + " ("), folder.isEmpty());
    }
    const Result found = runCli({"--ajustes", path("ajustes"), "buscar", "delta"});
    QCOMPARE(found.exitCode, 0);
    QVERIFY2(found.out.contains(path("datos/dos")) && found.out.contains(QStringLiteral("delta.txt")),
             qPrintable(found.out));
    // A folder with no archive is told, and the command fails.
    const Result none = runCli({"--ajustes", path("ajustes"), "versiones", path("datos/otra")});
    QCOMPARE(none.exitCode, 1);
    QVERIFY(!none.err.isEmpty());
}

void tst_Cli::restoreFromTheConsole_data()
{
    // "@uno" stands for the listed folder, "@destino" for a folder to
    // restore into, "@archivo" for a file in the way of that folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("restored");  // the file the restore writes, relative to the fixture; empty: none

    QTest::newRow("the current state into a folder")
        << QStringList {"@uno", "--destino", "@destino"} << 0 << "destino/uno/a.txt";
    QTest::newRow("one file into a folder")
        << QStringList {"@uno", "b.txt", "--destino", "@destino"} << 0 << "destino/uno/b.txt";
    QTest::newRow("in its place, both kept") << QStringList {"@uno", "a.txt", "--conservar-ambos"} << 0 << "";
    QTest::newRow("in its place, the current one kept") << QStringList {"@uno", "a.txt"} << 1 << "";
    QTest::newRow("a date before every version")
        << QStringList {"@uno", "--fecha", "2000-01-01", "--destino", "@destino"} << 2 << "";
    QTest::newRow("a path the folder never held")
        << QStringList {"@uno", "nada.txt", "--destino", "@destino"} << 1 << "";
    QTest::newRow("a file as the destination") << QStringList {"@uno", "--destino", "@archivo"} << 2 << "";
    QTest::newRow("a folder with no backup") << QStringList {"@otra", "--destino", "@destino"} << 2 << "";
    QTest::newRow("two answers to a conflict") << QStringList {"@uno", "--omitir", "--reemplazar"} << 64 << "";
    QTest::newRow("a date that is none") << QStringList {"@uno", "--fecha", "16/12/2026"} << 64 << "";
    QTest::newRow("no folder") << QStringList {"--destino", "@destino"} << 64 << "";
}

// The console's restore: the state put back where asked, the current file
// never overwritten unless asked, and every bad request refused before
// anything is written.
void tst_Cli::restoreFromTheConsole()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, restored);
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    testsupport::writeFile(path("datos/uno/b.txt"), "beta");
    writeSettings({"uno"});
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "respaldar"}).exitCode, 0);
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa, cambiado");
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "respaldar"}).exitCode, 0);
    // The file in its place differs from what the backup holds.
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa, sin respaldar");
    testsupport::writeFile(path("archivo"), "un archivo");

    QStringList command {"--ajustes", path("ajustes"), "restaurar"};
    for (const QString& argument : arguments) {
        command << (argument == u"@uno"       ? path("datos/uno")
                    : argument == u"@otra"    ? path("datos/otra")
                    : argument == u"@destino" ? path("destino")
                    : argument == u"@archivo" ? path("archivo")
                                              : argument);
    }
    const Result result = runCli(command);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
    if (exitCode == 64 || exitCode == 2)
        QVERIFY(!result.err.isEmpty() || !result.out.isEmpty());
    // What was asked is there with the backup's content; nothing else was written.
    if (!restored.isEmpty())
        QCOMPARE(testsupport::readFile(path(restored)),
                 QByteArray(restored.endsWith("a.txt") ? "alfa, cambiado" : "beta"));
    else
        QVERIFY(QDir(path("destino")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QCOMPARE(testsupport::readFile(path("datos/uno/a.txt")), QByteArray("alfa, sin respaldar"));
    const QStringList beside = QDir(path("datos/uno")).entryList(QDir::Files);
    QCOMPARE(beside.size(), arguments.contains("--conservar-ambos") ? 3 : 2);

    if (QTest::currentDataTag() == QLatin1String("the current state into a folder")) {
        // Each distinct content of a.txt, with its date.
        const Result found = runCli({"--ajustes", path("ajustes"), "buscar", "A.TXT"});
        QCOMPARE(found.exitCode, 0);
        QCOMPARE(found.out.count(QStringLiteral("desde el")), qsizetype(2));
        QVERIFY2(found.out.contains(QStringLiteral("(la actual)")), qPrintable(found.out));
    }
}

namespace {

// Every file below the folders and its hash, by path.
QMap<QString, QByteArray> hashesOf(const QStringList& folders)
{
    QMap<QString, QByteArray> result;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            result[file] = QCryptographicHash::hash(testsupport::readFile(file), QCryptographicHash::Sha256);
        }
    }
    return result;
}

}  // namespace

// The check reaches a remote mirror too: a copy missing there and one with
// other bytes of the same size are found by the service's checksums, told
// without a change when only checking, and sent again by the full check;
// the remote out of reach fails that mirror alone, the folder mirror checked.
void tst_Cli::verifyChecksARemoteMirror()
{
    testsupport::S3Server server;
    if (!startS3(server))
        return;
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    testsupport::writeFile(path("datos/dos/b.txt"), "beta");
    writeSettings({"uno", "dos"});
    testsupport::writeFile(path("ajustes/dircopia2.txt"), "s3://cubo/prefijo\n");
    testsupport::writeFile(path("ajustes/opciones.txt"), "s3.endpoint=" + server.endpoint().toUtf8() + "\n");
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "todo"}).exitCode, 0);
    const QStringList archives = archivesIn(path("respaldos"));
    QCOMPARE(archives.size(), 2);

    const Result good = runCli({"--ajustes", path("ajustes"), "verificar", "--solo-comprobar"});
    QVERIFY2(good.exitCode == 0, qPrintable(good.out + good.err));
    QVERIFY2(good.out.contains(QStringLiteral("Espejo remoto 2")), qPrintable(good.out));

    // One remote copy gone, the other replaced by as many other bytes.
    const auto store = salvenda::remote::openStore(*salvenda::remote::parseRemoteAddress("s3://cubo/prefijo"),
                                                   {server.endpoint().toStdString(), {}});
    store->remove(archives.at(0).toStdString());
    QByteArray other = testsupport::readFile(path("respaldos/" + archives.at(1)));
    other[other.size() / 2] = char(other[other.size() / 2] ^ 0x20);
    testsupport::writeFile(path("otro.zip"), other);
    store->upload(path("otro.zip").toStdString(), archives.at(1).toStdString(), 0, {});
    const auto remoteState = [&] {
        QStringList state;
        for (const auto& entry : store->list())
            state << QString::fromStdString(entry.path + " " + entry.tag);
        state.sort();
        return state;
    };
    const QStringList damaged = remoteState();

    const Result told = runCli({"--ajustes", path("ajustes"), "verificar", "--solo-comprobar"});
    QCOMPARE(told.exitCode, 1);
    QVERIFY2(told.out.contains(QStringLiteral("faltaba")), qPrintable(told.out));
    QVERIFY2(told.out.contains(QStringLiteral("no coincidía con la copia buena")), qPrintable(told.out));
    QCOMPARE(remoteState(), damaged);

    const Result healed = runCli({"--ajustes", path("ajustes"), "verificar"});
    QVERIFY2(healed.exitCode == 0, qPrintable(healed.out + healed.err));
    QVERIFY2(healed.out.contains(QStringLiteral("reparados: 2")), qPrintable(healed.out));
    QVERIFY2(runCli({"--ajustes", path("ajustes"), "verificar", "--solo-comprobar"}).exitCode == 0,
             "a second check still finds something");

    // Out of reach (a closed port of 127.0.0.1): that mirror alone fails.
    testsupport::writeFile(path("ajustes/opciones.txt"), "s3.endpoint=http://127.0.0.1:1\n");
    const Result unreachable = runCli({"--ajustes", path("ajustes"), "verificar", "--solo-comprobar"});
    QCOMPARE(unreachable.exitCode, 1);
    QVERIFY2(unreachable.out.contains(QStringLiteral("no se pudo conectar")), qPrintable(unreachable.out));
    QVERIFY2(unreachable.out.contains(QStringLiteral("comprobados: 2")), qPrintable(unreachable.out));
}

void tst_Cli::verifyChecksAndHeals()
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += QByteArray::number(i * 7919 % 10007) + (i % 13 ? " " : "\n");
    testsupport::writeFile(path("datos/uno/a.txt"), text);
    testsupport::writeFile(path("datos/dos/b.txt"), text + "dos");
    writeSettings({"uno", "dos"});
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "todo"}).exitCode, 0);
    const QStringList places {path("respaldos"), path("espejo 1"), path("espejo2")};
    const QStringList archives = archivesIn(path("respaldos"));
    QCOMPARE(archives.size(), 2);
    const QString uno = archives.filter("uno").first();
    const QString dos = archives.filter("dos").first();
    // A mirror copy cut short, another missing, one with other bytes at the
    // same size; and a file of the mirror's own.
    QFile cut(path("espejo 1/" + uno));
    QVERIFY(cut.resize(cut.size() / 2));
    QVERIFY(QFile::remove(path("espejo2/" + dos)));
    QByteArray other = testsupport::readFile(path("respaldos/" + dos));
    for (int i = 0; i < 40; ++i)
        other[100 + i] = char(other[100 + i] ^ 0x21);
    testsupport::writeFile(path("espejo 1/" + dos), other);
    testsupport::writeFile(path("espejo2/notas.zip"), "no es de salvenda");

    // Only checking: the damage is found (exit code 1) and no byte changes.
    const QMap<QString, QByteArray> before = hashesOf(places);
    const Result checked = runCli({"--ajustes", path("ajustes"), "verificar", "--solo-comprobar"});
    QCOMPARE(checked.exitCode, 1);
    QCOMPARE(hashesOf(places), before);
    QVERIFY(QFile::exists(path("ajustes/informe-verificacion.txt")));
    // Not a terminal: plain lines.
    QVERIFY(!checked.out.contains(u'\r') && !checked.out.contains(u'\x1b'));

    // Healed: every copy passes unzip, the mirror's own file is as it was.
    const QByteArray foreign = testsupport::readFile(path("espejo2/notas.zip"));
    const Result healed = runCli({"--ajustes", path("ajustes"), "verificar"});
    QVERIFY2(healed.exitCode == 0, qPrintable(healed.out + healed.err));
    for (const QString& place : places) {
        QCOMPARE(archivesIn(place).filter(QRegularExpression("(uno|dos)")), archives);
        for (const QString& archive : archives)
            QCOMPARE(unzip({"-tq", toolPath(place + "/" + archive)}), 0);
    }
    QCOMPARE(testsupport::readFile(path("espejo2/notas.zip")), foreign);
    // A second check heals nothing: only the run lock, which names its
    // holder, is written.
    const QString lock = path("respaldos/") + salvenda::platform::RunLock::fileName();
    QMap<QString, QByteArray> whole = hashesOf(places);
    whole.remove(QDir::fromNativeSeparators(lock));
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "verificar"}).exitCode, 0);
    QMap<QString, QByteArray> again = hashesOf(places);
    again.remove(QDir::fromNativeSeparators(lock));
    QCOMPARE(again, whole);

    // Damaged in every place and its folder gone: lost, told at the next
    // start too.
    for (const QString& place : places) {
        QFile file(place + "/" + dos);
        QVERIFY(file.resize(file.size() / 2));
    }
    QVERIFY(QDir(path("datos/dos")).removeRecursively());
    // A notice the window has not shown yet (a failed backup's) stays, the
    // check's added after it.
    testsupport::writeFile(path("ajustes/aviso-respaldo.txt"), "aviso anterior\nsin mostrar\n");
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "verificar"}).exitCode, 1);
    const QByteArray notice = testsupport::readFile(path("ajustes/aviso-respaldo.txt"));
    QVERIFY2(notice.contains("aviso anterior") && notice.contains("sin mostrar") && notice.size() > 60,
             notice.constData());

    // Nowhere to look: nothing could be checked.
    testsupport::writeFile(path("ajustes/dirrespaldo.txt"), path("no-esta").toUtf8());
    testsupport::writeFile(path("ajustes/dircopia1.txt"), path("tampoco").toUtf8());
    testsupport::writeFile(path("ajustes/dircopia2.txt"), "");
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "verificar"}).exitCode, 2);
}

// A scheduled backup ("todo --programado", as the schedule runs it) checks
// the copies after the backup and the copy when the last check is older
// than verificar_dias days, and records when; otherwise it checks nothing.
// The last check's moment is written as the program records it, some hours
// before the real clock.
void tst_Cli::scheduledRunChecksWhenDue_data()
{
    QTest::addColumn<QByteArray>("options");  // opciones.txt; "-": none
    QTest::addColumn<QByteArray>("stamp");  // ultima-verificacion.txt; "-": none; "@H": the moment H hours ago
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<bool>("checks");
    QTest::newRow("never checked") << QByteArray("-") << QByteArray("-") << true << true;
    QTest::newRow("checked 31 days ago") << QByteArray("-") << QByteArray("@744") << true << true;
    QTest::newRow("checked 29 days ago") << QByteArray("-") << QByteArray("@696") << true << false;
    QTest::newRow("checked an hour ago") << QByteArray("-") << QByteArray("@1") << true << false;
    // A daily schedule's check ends a little later each time.
    QTest::newRow("checked 30 days less 6 hours ago") << QByteArray("-") << QByteArray("@714") << true << true;
    QTest::newRow("a check two days ahead of the clock") << QByteArray("-") << QByteArray("@-48") << true << true;
    QTest::newRow("a stamp that says no moment") << QByteArray("-") << QByteArray("ayer\r\n") << true << true;
    QTest::newRow("every 7 days, 8 days ago") << QByteArray("verificar_dias=7\n") << QByteArray("@192") << true << true;
    QTest::newRow("every 7 days, 6 days ago")
        << QByteArray("verificar_dias=7\n") << QByteArray("@144") << true << false;
    QTest::newRow("never, never checked") << QByteArray("verificar_dias=0\n") << QByteArray("-") << true << false;
    QTest::newRow("a bad value counts as 30")
        << QByteArray("verificar_dias=mucho\n") << QByteArray("@744") << true << true;
    QTest::newRow("not scheduled, never checked") << QByteArray("-") << QByteArray("-") << false << false;
}

void tst_Cli::scheduledRunChecksWhenDue()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, stamp);
    QFETCH(bool, scheduled);
    QFETCH(bool, checks);
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno"});
    if (options != "-")
        testsupport::writeFile(path("ajustes/opciones.txt"), options);
    const QString stampFile = path("ajustes/ultima-verificacion.txt");
    if (stamp.startsWith('@')) {
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-3600 * stamp.mid(1).toLongLong());
        stamp = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1() + "\r\n";
    }
    if (stamp != "-")
        testsupport::writeFile(stampFile, stamp);

    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Result result = runCli(scheduled ? QStringList {"--ajustes", path("ajustes"), "todo", "--programado"}
                                           : QStringList {"--ajustes", path("ajustes"), "todo"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QCOMPARE(archivesIn(path("espejo2")).size(), 1);  // the backup and the copy ran first
    QCOMPARE(QFile::exists(path("ajustes/informe-verificacion.txt")), checks);
    QVERIFY(QFile::exists(path("ajustes/informe-respaldo.txt")));
    if (!checks) {
        QCOMPARE(testsupport::readFile(stampFile, "-"), stamp);
        return;
    }
    QVERIFY2(result.out.contains(QStringLiteral("informe-verificacion.txt")), qPrintable(result.out));
    // The check's moment, as one UTC line.
    const QByteArray written = testsupport::readFile(stampFile);
    QVERIFY2(written.endsWith("Z\r\n"), written.constData());
    const QDateTime noted = QDateTime::fromString(QString::fromLatin1(written.trimmed()), Qt::ISODate);
    QVERIFY2(noted.isValid() && noted >= started && noted <= QDateTime::currentDateTimeUtc(), written.constData());
    // Right after it, the next scheduled run checks nothing.
    QVERIFY(QFile::remove(path("ajustes/informe-verificacion.txt")));
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "todo", "--programado"}).exitCode, 0);
    QVERIFY(!QFile::exists(path("ajustes/informe-verificacion.txt")));
    QCOMPARE(testsupport::readFile(stampFile), written);
}

QProcessEnvironment tst_Cli::notifyEnvironment(QString& why)
{
    QProcessEnvironment environment;
#ifdef Q_OS_WIN
    Q_UNUSED(why);  // the stand-in is always there
    environment.insert(QStringLiteral("SALVENDA_PRUEBA_AVISOS"), path("avisos.txt"));
#else
    if (!m_bus) {
        m_bus = std::make_unique<NotificationBus>();
        why = m_bus->start(m_busDir.path());
        if (!why.isEmpty()) {
            m_bus.reset();
            return environment;
        }
    }
    environment.insert(QStringLiteral("SALVENDA_PRUEBA_AVISOS"), QStringLiteral("sistema"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
#endif
    return environment;
}

QStringList tst_Cli::notificationsShown() const
{
    QStringList shown;
#ifdef Q_OS_WIN
    // The stand-in's records: "critica" or "normal", the summary, the body's
    // lines, the button, a blank line.
    const QStringList lines = QString::fromUtf8(testsupport::readFile(path("avisos.txt"))).split(QLatin1Char('\n'));
    bool first = true;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (first && (lines[i] == QLatin1String("critica") || lines[i] == QLatin1String("normal")))
            shown << lines[i] + QStringLiteral(": ") + lines[i + 1];
        first = lines[i].isEmpty();
    }
#else
    // As the service wrote Notify down: app name, id, icon, summary, body,
    // buttons, hints, time.
    static const QRegularExpression call(QStringLiteral("^\"salvenda\" 0 \"\" \"([^\"]*)\""));
    for (const QString& record : m_bus->notifies()) {
        const QRegularExpressionMatch match = call.match(record);
        if (!match.hasMatch())
            shown << QStringLiteral("?: ") + record;
        else
            shown << (record.contains(QLatin1String("{\"urgency\": 2}")) ? QStringLiteral("critica: ")
                                                                         : QStringLiteral("normal: "))
                         + match.captured(1);
    }
#endif
    return shown;
}

// What a run tells the desktop: one critical notification of a run with
// problems, none of a good run unless the options ask for it, none at all
// with the notifications off; a missing backup disk and a late backup once a
// day, the late one also when a scheduled run cannot start.
void tst_Cli::notificationsOfARun_data()
{
    QTest::addColumn<QStringList>("folders");  // under datos/; "falta" is missing
    QTest::addColumn<QString>("backupFolder");  // "ok", "missing" (no such folder), "unset" (no dirrespaldo.txt)
    QTest::addColumn<QByteArray>("options");  // opciones.txt
    QTest::addColumn<int>("lastGoodDaysAgo");  // ultimo-respaldo.txt; -1: none
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("shown");  // as notificationsShown() gives them, each a start

    const QByteArray noCheck("verificar_dias=0\n");
    QTest::newRow("a failed folder") << QStringList {"uno", "falta"} << "ok" << QByteArray() << -1 << false << 1 << 1
                                     << QStringList {QStringLiteral("critica: Respaldo con problemas: 1 carpeta no se "
                                                                    "empaquetó")};
    QTest::newRow("a good run") << QStringList {"uno"} << "ok" << QByteArray() << -1 << false << 1 << 0
                                << QStringList {};
    QTest::newRow("a good run, told when asked")
        << QStringList {"uno"} << "ok" << QByteArray("avisos_si_bien=si\n") << -1 << false << 1 << 0
        << QStringList {QStringLiteral("normal: Respaldo terminado: 1 carpeta respaldada")};
    QTest::newRow("a failed folder, notifications off")
        << QStringList {"uno", "falta"} << "ok" << QByteArray("avisos=no\n") << -1 << false << 1 << 1 << QStringList {};
    QTest::newRow("the backup disk missing at two runs of a day")
        << QStringList {"uno"} << "missing" << noCheck << -1 << true << 2 << 2
        << QStringList {QStringLiteral("normal: Conecte el disco de respaldo: ")};
    QTest::newRow("late, and the run cannot start")
        << QStringList {"uno"} << "unset" << noCheck << 8 << true << 2 << 2
        << QStringList {QStringLiteral("normal: Ningún respaldo terminó bien en los últimos 7 días")};
    QTest::newRow("late by the options' days")
        << QStringList {"uno"} << "unset" << QByteArray("avisos_atraso_dias=30\n") << 8 << true << 1 << 2
        << QStringList {};
    QTest::newRow("a good scheduled run is not late")
        << QStringList {"uno"} << "ok" << noCheck << 8 << true << 1 << 0 << QStringList {};
    QTest::newRow("late is told by a scheduled run only")
        << QStringList {"uno"} << "unset" << noCheck << 8 << false << 1 << 2 << QStringList {};
}

void tst_Cli::notificationsOfARun()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, backupFolder);
    QFETCH(QByteArray, options);
    QFETCH(int, lastGoodDaysAgo);
    QFETCH(bool, scheduled);
    QFETCH(int, runs);
    QFETCH(int, exitCode);
    QFETCH(QStringList, shown);

    QString why;
    const QProcessEnvironment environment = notifyEnvironment(why);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QStringList before = notificationsShown();

    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings(folders);
    if (backupFolder == QLatin1String("missing"))
        testsupport::writeFile(path("ajustes/dirrespaldo.txt"), path("disco-ausente/respaldos").toUtf8() + "\n");
    else if (backupFolder == QLatin1String("unset"))
        QVERIFY(QFile::remove(path("ajustes/dirrespaldo.txt")));
    if (!options.isEmpty())
        testsupport::writeFile(path("ajustes/opciones.txt"), options);
    if (lastGoodDaysAgo >= 0)
        testsupport::writeFile(path("ajustes/ultimo-respaldo.txt"),
                               QDateTime::currentDateTimeUtc()
                                       .addDays(-lastGoodDaysAgo)
                                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
                                       .toUtf8()
                                   + "\r\n");

    QStringList arguments {"--ajustes", path("ajustes"), "todo"};
    if (scheduled)
        arguments << "--programado";
    for (int run = 0; run < runs; ++run) {
        const Result result = runCli(arguments, environment);
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
    }

    const QStringList after = notificationsShown().mid(before.size());
    QVERIFY2(after.size() == shown.size(), qPrintable(after.join(QLatin1Char('\n'))));
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(after[i].startsWith(shown[i]), qPrintable(after[i]));
}

// With no session bus (a run from cron, a server) the run is what it would
// have been: the same exit code, and one line more, which says the
// notification could not be shown.
// The system's own notification, where it cannot be shown (Linux: no
// session bus) and where it is (Windows, under Wine too: a real balloon of
// the notification area): the run keeps its own exit code and output.
void tst_Cli::noSessionBusKeepsTheExitCode()
{
    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno", "falta"});
    // The first run packs "uno"; the two compared keep it unchanged alike.
    QCOMPARE(runCli({"--ajustes", path("ajustes"), "respaldar"}).exitCode, 1);
    const Result without = runCli({"--ajustes", path("ajustes"), "respaldar"});
    QCOMPARE(without.exitCode, 1);

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SALVENDA_PRUEBA_AVISOS"), QStringLiteral("sistema"));
#ifndef Q_OS_WIN
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path("sin-bus"));
#endif
    const Result result = runCli({"--ajustes", path("ajustes"), "respaldar"}, environment);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out.count(QLatin1Char('\n')), without.out.count(QLatin1Char('\n')));
#ifdef Q_OS_WIN
    // Shown, or one line saying it could not be.
    QVERIFY(result.err.count(QLatin1Char('\n')) <= without.err.count(QLatin1Char('\n')) + 1);
#else
    QCOMPARE(result.err.count(QLatin1Char('\n')), without.err.count(QLatin1Char('\n')) + 1);
#endif
}

// The button of a run's notification, pressed after the console program
// has ended, starts the window beside it with the run's report.
void tst_Cli::reportButtonOpensTheWindow()
{
#ifdef Q_OS_WIN
    QSKIP("the balloons of the notification area have no buttons");
#else
    QTemporaryDir busFolder;
    NotificationBus bus;  // a service that offers buttons
    const QString why = bus.start(busFolder.path(), QStringLiteral("actions body"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // The program as installed ("salvenda-cli"), beside a window program
    // that writes down its arguments.
    const QString opened = path("ventana-abierta.txt");
    QVERIFY(QDir().mkpath(path("bin")));
    QVERIFY(QFile::copy(kProgram, path("bin/salvenda-cli")));
    testsupport::writeFile(path("bin/salvenda"),
                           QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(opened).toUtf8());
    for (const QString& program : {path("bin/salvenda-cli"), path("bin/salvenda")})
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));

    testsupport::writeFile(path("datos/uno/a.txt"), "alfa");
    writeSettings({"uno", "falta"});
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SALVENDA_PRUEBA_AVISOS"), QStringLiteral("sistema"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const Result result = runCli({"--ajustes", path("ajustes"), "respaldar"}, environment, path("bin/salvenda-cli"));
    QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));

    const QStringList calls = bus.notifies();
    QVERIFY2(calls.size() == 1, qPrintable(result.err));
    QVERIFY2(calls[0].contains(QStringLiteral("[\"default\", \"Ver informe\", \"informe\", \"Ver informe\"]")),
             qPrintable(calls[0]));
    QVERIFY(!QFile::exists(opened));
    QVERIFY(bus.press(1, QStringLiteral("informe")));
    for (int tenth = 0; tenth < 200 && testsupport::readFile(opened).count('\n') < 2; ++tenth)
        QThread::msleep(100);
    QCOMPARE(QString::fromUtf8(testsupport::readFile(opened)),
             QStringLiteral("--informe\n") + path("ajustes/informe-respaldo.txt") + QStringLiteral("\n"));
#endif
}

QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
