// The SFTP mirror's store against a real OpenSSH server on 127.0.0.1, started
// here with a throwaway host key and user key; HOME (Windows: USERPROFILE)
// points at a folder of the test's, so the keys and known_hosts are the
// test's own. Under Wine the server is the Linux host's sshd, started through
// the host's shell.

#include "remote/remotecheck.h"
#include "remote/sftpstore.h"

#include <curl/curl.h>
// <windows.h>, through libcurl's header, names ReplaceFileW so.
#undef ReplaceFile
#include "platform/replacefile.h"
#include "support/childprocess.h"
#include "support/environment.h"
#ifdef Q_OS_WIN
#include "support/hostprograms.h"
#endif

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using salvenda::remote::Fault;
using salvenda::remote::RemoteAddress;
using salvenda::remote::RemoteEntry;
using salvenda::remote::RemoteError;
using salvenda::remote::RemoteStore;

Q_DECLARE_METATYPE(Fault)

namespace {

#ifdef Q_OS_WIN
// libssh2 1.10 on Windows' cryptography (WinCNG) knows RSA keys only, signed
// with SHA-1 ("ssh-rsa"), which OpenSSH allows only when told.
const char* const kHomeVariable = "USERPROFILE";
const QString kKeyType = "rsa";
const QString kServerExtra = "HostKeyAlgorithms +ssh-rsa\nPubkeyAcceptedAlgorithms +ssh-rsa\n";
#else
const char* const kHomeVariable = "HOME";
const QString kKeyType = "ed25519";
const QString kServerExtra;
#endif
const QString kKeyName = "id_" + kKeyType;

// A path as the server's side (the Linux host under Wine) names it.
QString serverPath(const QString& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdString(testsupport::hostPath(QDir::toNativeSeparators(path).toStdString()));
#else
    return path;
#endif
}

bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
#ifdef Q_OS_WIN
    std::vector<std::string> command {program.toStdString()};
    for (const QString& argument : arguments)
        command.push_back(argument.toStdString());
    const testsupport::HostRun run = testsupport::runOnHost(command, 120);
    if (!run.started || run.exitCode != 0) {
        qWarning() << program << arguments << run.output.c_str();
        return false;
    }
    if (output)
        *output = QByteArray::fromStdString(run.output);
    return true;
#endif
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Every file below `folder`, hidden ones too, relative and sorted.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

Fault faultOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const RemoteError& error) {
        return error.fault();
    }
    return Fault::Other;  // nothing thrown: never what a test expects here
}

// The child: uploads LOCAL to PATH of sftp://USER@127.0.0.1:PORT/ROOT and
// waits, half-way, to be killed.
int uploadUntilKilled(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 5)
        return 2;
    RemoteAddress address;
    address.kind = RemoteAddress::Kind::Sftp;
    address.host = "127.0.0.1";
    address.user = arguments[0];
    address.port = std::stoi(arguments[1]);
    address.path = arguments[2];
    const auto remote = salvenda::remote::openSftpStore(address);
    std::uint64_t moved = 0;
    remote->upload(arguments[3], arguments[4], 1700000100, [&](std::uint64_t bytes) {
        moved += bytes;
        if (moved > 1024 * 1024) {
            testsupport::tellParent("k");
            testsupport::waitForParent();
            std::_Exit(3);  // never finish, even when the test lets go
        }
        return true;
    });
    return 0;
}

}  // namespace

class TestSftpStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void libraryFeatures();

    void roundTrip_data();
    void roundTrip();
    void replaceKeepsOldUntilComplete();
    void checkReadsCopiesBack();
    void cancelledUploadLeavesOld();
    void killedUploadLeavesOld();
    void missingRoot();
    void denied();
    void agentOnly();
    void refused_data();
    void refused();

private:
    // A store on the test's server with the root `root` (below the served folder).
    std::unique_ptr<RemoteStore> store(const QString& root, int port = 0, const QString& user = {}) const
    {
        RemoteAddress address;
        address.kind = RemoteAddress::Kind::Sftp;
        address.host = "127.0.0.1";
        address.user = (user.isEmpty() ? m_user : user).toStdString();
        address.port = port ? port : m_port;
        address.path = serverPath(QDir(m_served).filePath(root)).toStdString();
        return salvenda::remote::openSftpStore(address);
    }
    // A home folder with `key` as its id_ed25519 or id_rsa (none when empty) and
    // `knownHosts` as its known_hosts.
    QString makeHome(const QString& name, const QString& key, const QByteArray& knownHosts) const
    {
        const QString home = m_dir.filePath(name);
        QDir().mkpath(home + "/.ssh");
        if (!key.isEmpty()) {
            QFile::copy(key, home + "/.ssh/" + kKeyName);
            QFile::copy(key + ".pub", home + "/.ssh/" + kKeyName + ".pub");
            QFile(home + "/.ssh/" + kKeyName).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        writeFile(home + "/.ssh/known_hosts", knownHosts);
        return home;
    }

    QTemporaryDir m_dir;
    QProcess m_sshd;
    QString m_sshdPid;  // under Wine: the host's sshd
    QString m_skipReason;  // why no server was started
    int m_port = 0;
    QString m_user;
    QString m_served;  // the folder the remote roots lie in
    QString m_home;  // the good home: the authorized key, the server's key known
    QByteArray m_hostLine;  // "[127.0.0.1]:port ssh-ed25519 AAAA..."
    QString m_otherHostKey;
    QString m_otherUserKey;
    std::unique_ptr<testsupport::EnvironmentValue> m_homeValue;
    std::unique_ptr<testsupport::EnvironmentValue> m_agentValue;
};

void TestSftpStore::initTestCase()
{
#ifdef Q_OS_WIN
    // Wine 8.0's bcrypt has no Diffie-Hellman ("DH" not supported) and no
    // raw RSA (BCryptEncrypt without padding), which libssh2 on Windows'
    // cryptography (WinCNG) takes instead, so no key exchange completes
    // under Wine (the host's sshd logs a kex_protocol_error); Windows itself
    // has both. The server's tests therefore run on Linux only, and
    // libraryFeatures still checks the Windows libcurl under Wine.
    // SALVENDA_SFTP_WINE=1 tries the server's tests anyway (a newer Wine).
    if (!testsupport::underWine() || qEnvironmentVariable("SALVENDA_SFTP_WINE") != "1") {
        m_skipReason = "Wine's bcrypt lacks Diffie-Hellman and raw RSA, so libssh2 on WinCNG agrees no keys "
                       "with the host's sshd";
        return;
    }
    if (!QFileInfo::exists("Z:/usr/sbin/sshd")) {
        m_skipReason = "no sshd (Debian's openssh-server) on the host";
        return;
    }
#else
    if (QStandardPaths::findExecutable("sshd", {"/usr/sbin", "/usr/local/sbin", "/sbin"}).isEmpty()) {
        m_skipReason = "no sshd (Debian's openssh-server) on this machine";
        return;
    }
#endif
    QVERIFY(m_dir.isValid());
    const QString server = m_dir.filePath("server");
    QVERIFY(QDir().mkpath(server));
    m_served = m_dir.filePath("served");
    QVERIFY(QDir().mkpath(m_served));
    for (const QString& key : {QString("host"), QString("otherhost"), QString("user"), QString("otheruser")})
        QVERIFY(
            runTool("ssh-keygen", {"-q", "-t", kKeyType, "-N", "", "-C", key, "-f", serverPath(server + "/" + key)}));
    m_otherHostKey = server + "/otherhost";
    m_otherUserKey = server + "/otheruser";
    QVERIFY(QFile::copy(server + "/user.pub", server + "/authorized_keys"));
    QByteArray name;
    QVERIFY(runTool("id", {"-un"}, &name));
    m_user = QString::fromUtf8(name.trimmed());

    // sshd's privilege separation folder (no systemd makes it here).
    QVERIFY(runTool("mkdir", {"-p", "/run/sshd"}));

    const QString sshd = "/usr/sbin/sshd";
    for (int attempt = 0; attempt < 20 && !m_port; ++attempt) {
        const int port = 20000 + int(QRandomGenerator::global()->bounded(40000));
        const QString config = server + "/sshd_config";
        QVERIFY(writeFile(config, QStringLiteral("Port %1\n"
                                                 "ListenAddress 127.0.0.1\n"
                                                 "HostKey %2/host\n"
                                                 "AuthorizedKeysFile %2/authorized_keys\n"
                                                 "PidFile %2/sshd.pid\n"
                                                 "StrictModes no\n"
                                                 "UsePAM no\n"
                                                 "PermitRootLogin prohibit-password\n"
                                                 "PasswordAuthentication no\n"
                                                 "KbdInteractiveAuthentication no\n"
                                                 "Subsystem sftp internal-sftp\n")
                                          .arg(port)
                                          .arg(serverPath(server))
                                          .toUtf8()
                                      + kServerExtra.toUtf8()));
        QByteArray said;
#ifdef Q_OS_WIN
        // Started in the background by the host's shell, which ends at once;
        // its log tells when it listens.
        const QString log = server + "/sshd.log";
        QFile::remove(log);
        QByteArray pid;
        const QString start = QStringLiteral("%1 -D -e -f '%2' >'%3' 2>&1 </dev/null & echo $!")
                                  .arg(sshd, serverPath(config), serverPath(log));
        const QStringList arguments {"-c", start};
        QVERIFY(runTool("sh", arguments, &pid));
        m_sshdPid = QString::fromUtf8(pid.trimmed());
        for (int waited = 0; waited < 200 && !said.contains("Server listening on") && !said.contains("fatal");
             ++waited) {
            QThread::msleep(100);
            said = readFile(log);
        }
        if (said.contains("Server listening on"))
            m_port = port;
        else {
            qWarning() << said;
            runTool("kill", {m_sshdPid});
            m_sshdPid.clear();
        }
#else
        m_sshd.setProcessChannelMode(QProcess::MergedChannels);
        m_sshd.start(sshd, {"-D", "-e", "-f", config});
        while (m_sshd.waitForReadyRead(20000)) {
            said += m_sshd.readAll();
            if (said.contains("Server listening on")) {
                m_port = port;
                break;
            }
        }
        if (!m_port) {
            qWarning() << said;
            m_sshd.kill();
            m_sshd.waitForFinished();
        }
#endif
    }
    QVERIFY(m_port);

    const QByteArray hostKey = readFile(server + "/host.pub").split(' ').mid(0, 2).join(' ');
    m_hostLine = QStringLiteral("[127.0.0.1]:%1 ").arg(m_port).toUtf8() + hostKey + "\n";
    m_home = makeHome("home", server + "/user", m_hostLine);
    m_homeValue = std::make_unique<testsupport::EnvironmentValue>(kHomeVariable, m_home);
    // The user's own agent never answers for the test.
    m_agentValue = std::make_unique<testsupport::EnvironmentValue>("SSH_AUTH_SOCK", "-");
}

void TestSftpStore::cleanupTestCase()
{
    if (!m_sshdPid.isEmpty())
        runTool("kill", {m_sshdPid});
    if (m_sshd.state() != QProcess::NotRunning) {
        m_sshd.kill();
        m_sshd.waitForFinished();
    }
}

void TestSftpStore::init()
{
    if (!m_port && QByteArray(QTest::currentTestFunction()) != "libraryFeatures")
        QSKIP(qPrintable(m_skipReason));
    qputenv(kHomeVariable, m_home.toUtf8());
}

// The libcurl the program links speaks SFTP (through libssh2), and on
// Windows its TLS is the system's own (Schannel).
void TestSftpStore::libraryFeatures()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    QVERIFY(info);
    QStringList protocols;
    for (const char* const* protocol = info->protocols; *protocol; ++protocol)
        protocols << QString::fromLatin1(*protocol);
    QVERIFY2(protocols.contains("sftp"), qPrintable(protocols.join(' ')));
    QVERIFY(info->libssh_version && QByteArray(info->libssh_version).startsWith("libssh2/"));
#ifdef Q_OS_WIN
    QVERIFY(info->ssl_version && QByteArray(info->ssl_version).contains("Schannel"));
    QVERIFY(protocols.contains("https"));
#endif
}

void TestSftpStore::roundTrip_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");

    QTest::newRow("plain") << "plain"
                           << "C/copia.zip" << 1000;
    QTest::newRow("empty file") << "empty"
                                << "vacío.zip" << 0;
    QTest::newRow("spaces and quotes") << "raíz con espacios"
                                       << "C/Mis \"documentos\"/it's a \\ file.zip" << 70000;
    QTest::newRow("accents, percent, ampersand")
        << "acentos"
        << "versiones/2026-12-15 21.30/Año ñandú é/100% & más.zip" << 3 * 1024 * 1024 + 17;
    QTest::newRow("home-like names") << "tilde"
                                     << "~/a #b ?c;d*.zip" << 5;
}

// A first upload into nested folders, its listing (size and time), the
// download, the tail and the removal (twice: a file already gone is no error).
void TestSftpStore::roundTrip()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(int, size);
    const QByteArray content = noise(size);
    const QString local = m_dir.filePath("local.bin");
    QVERIFY(writeFile(local, content));
    const std::int64_t mtime = 1765830600;  // 2025-12-15 20:30:00 UTC
    const std::string relative = path.toStdString();

    const auto remote = store(root);
    QVERIFY(remote->list().empty());
    std::uint64_t moved = 0;
    remote->upload(local.toStdString(), relative, mtime, [&](std::uint64_t bytes) {
        moved += bytes;
        return true;
    });
    QCOMPARE(moved, std::uint64_t(size));

    const QString onServer = QDir(m_served).filePath(root + "/" + path);
    QCOMPARE(readFile(onServer), content);
    QCOMPARE(filesBelow(QDir(m_served).filePath(root)), QStringList {path});  // no temporary left

    const std::vector<RemoteEntry> entries = remote->list();
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(entries[0].path), path);
    QCOMPARE(entries[0].size, std::uint64_t(size));
    QCOMPARE(QFileInfo(onServer).lastModified().toSecsSinceEpoch(), mtime);

    QByteArray downloaded;
    remote->download(
        relative, [&](const char* data, std::size_t n) { downloaded.append(data, qsizetype(n)); },
        [](std::uint64_t) { return true; });
    QCOMPARE(downloaded, content);
    QCOMPARE(QByteArray::fromStdString(remote->readTail(relative, 4)), content.right(4));
    QCOMPARE(QByteArray::fromStdString(remote->readTail(relative, std::uint64_t(size) + 100)), content);
    QCOMPARE(QByteArray::fromStdString(remote->readTail(relative, std::uint64_t(size))), content);

    remote->remove(relative);
    QVERIFY(!QFileInfo::exists(onServer));
    QVERIFY(remote->list().empty());
    remote->remove(relative);
    QCOMPARE(faultOf([&] { remote->readTail(relative, 10); }), Fault::NotFound);
}

// Replacing a file: the old content stays under its name while the new one
// is on its way; afterwards the new content, its time, and no temporary file.
void TestSftpStore::replaceKeepsOldUntilComplete()
{
    const auto remote = store("replace");
    const QString local = m_dir.filePath("replace.bin");
    const QByteArray oldContent = noise(50000);
    const QByteArray newContent = noise(2 * 1024 * 1024);
    const QString onServer = QDir(m_served).filePath("replace/C/a b.zip");
    QVERIFY(writeFile(local, oldContent));
    remote->upload(local.toStdString(), "C/a b.zip", 1700000000, {});
    QCOMPARE(readFile(onServer), oldContent);

    QVERIFY(writeFile(local, newContent));
    int calls = 0;
    bool oldSeen = true;
    remote->upload(local.toStdString(), "C/a b.zip", 1700000100, [&](std::uint64_t) {
        ++calls;
        oldSeen = oldSeen && readFile(onServer) == oldContent;
        return true;
    });
    QVERIFY(calls > 0);
    QVERIFY(oldSeen);
    QCOMPARE(readFile(onServer), newContent);
    QCOMPARE(QFileInfo(onServer).lastModified().toSecsSinceEpoch(), 1700000100);
    QCOMPARE(filesBelow(QDir(m_served).filePath("replace")), QStringList {"C/a b.zip"});
}

// The check of an SFTP mirror reads each copy back: one with other bytes
// at the same size and time is found, and sent again unless only checking.
void TestSftpStore::checkReadsCopiesBack()
{
    const auto remote = store("check");
    const QString backup = m_dir.filePath("check-backup");
    QVERIFY(writeFile(backup + "/a.zip", noise(40000)));
    QVERIFY(writeFile(backup + "/versiones/2026-12-15 21.30/C/b.zip", noise(30000)));
    const std::vector<salvenda::backup::GoodCopy> copies {
        {"a.zip", salvenda::backup::CopyKind::Archive},
        {"versiones/2026-12-15 21.30/C/b.zip", salvenda::backup::CopyKind::Version}};
    for (const auto& copy : copies)
        remote->upload((backup + "/" + QString::fromStdString(copy.path)).toStdString(), copy.path, 1700000000, {});
    const QString onServer = QDir(m_served).filePath("check/a.zip");
    QByteArray rotted = readFile(onServer);
    rotted[100] = char(rotted[100] ^ 1);
    QVERIFY(writeFile(onServer, rotted));

    const std::atomic<bool> cancel {false};
    for (const bool checkOnly : {true, false}) {
        salvenda::backup::PlaceReport report;
        report.place = 1;
        salvenda::remote::checkRemoteMirror(*remote, backup.toStdString(), copies, checkOnly, report, {}, cancel);
        QVERIFY(!report.unavailable);
        QCOMPARE(report.checked, std::uint64_t(2));
        QCOMPARE(report.good, std::uint64_t(1));
        QCOMPARE(report.found.size(), std::size_t(1));
        QCOMPARE(report.found.front().path, std::string("a.zip"));
        QVERIFY(report.found.front().differs);
        QCOMPARE(report.found.front().outcome,
                 checkOnly ? salvenda::backup::CopyOutcome::NotHealed : salvenda::backup::CopyOutcome::Healed);
        QCOMPARE(readFile(onServer) == rotted, checkOnly);
    }
    QCOMPARE(readFile(onServer), readFile(backup + "/a.zip"));
}

// An upload stopped by its caller leaves the old file whole and no temporary.
void TestSftpStore::cancelledUploadLeavesOld()
{
    const auto remote = store("cancel");
    const QString local = m_dir.filePath("cancel.bin");
    const QByteArray oldContent = noise(1000);
    QVERIFY(writeFile(local, oldContent));
    remote->upload(local.toStdString(), "x.zip", 1700000000, {});
    QVERIFY(writeFile(local, noise(4 * 1024 * 1024)));
    QCOMPARE(
        faultOf([&] { remote->upload(local.toStdString(), "x.zip", 1700000100, [](std::uint64_t) { return false; }); }),
        Fault::Cancelled);
    QCOMPARE(readFile(QDir(m_served).filePath("cancel/x.zip")), oldContent);
    QCOMPARE(filesBelow(QDir(m_served).filePath("cancel")), QStringList {"x.zip"});
}

// An upload killed half-way leaves the old file whole, and beside it at
// most a temporary file that the rule for leftovers knows; the next upload
// puts the new file in place.
void TestSftpStore::killedUploadLeavesOld()
{
    const auto remote = store("killed");
    const QString local = m_dir.filePath("killed.bin");
    const QByteArray oldContent = noise(1000);
    QVERIFY(writeFile(local, oldContent));
    remote->upload(local.toStdString(), "C/x y.zip", 1700000000, {});
    const QByteArray newContent = noise(16 * 1024 * 1024);
    QVERIFY(writeFile(local, newContent));

    testsupport::Child child;
    QCOMPARE(child.start("uploadUntilKilled", {m_user, QString::number(m_port),
                                               serverPath(QDir(m_served).filePath("killed")), local, "C/x y.zip"}),
             QByteArray("k"));
    QVERIFY(child.kill());
    const QString onServer = QDir(m_served).filePath("killed/C/x y.zip");
    QCOMPARE(readFile(onServer), oldContent);
    for (const QString& file : filesBelow(QDir(m_served).filePath("killed"))) {
        if (file != "C/x y.zip")
            QVERIFY2(salvenda::platform::ReplaceFile::isLeftoverName(QFileInfo(file).fileName().toStdString()),
                     qPrintable(file));
    }

    remote->upload(local.toStdString(), "C/x y.zip", 1700000100, {});
    QCOMPARE(readFile(onServer), newContent);
}

// A server's folder that the user may read but not write: the upload and
// the removal are refused as such, and nothing changes there. The server
// logs in as another user only when it runs as root (as on CI).
void TestSftpStore::denied()
{
    QByteArray uid;
    QVERIFY(runTool("id", {"-u"}, &uid));
    if (uid.trimmed() != "0")
        QSKIP("another user's login needs the server to run as root");
    const QString folder = QDir(m_served).filePath("denied");
    QVERIFY(writeFile(folder + "/C/old.zip", "old"));
    // The other user reaches the served folder and the authorized key.
    for (const QString& path : {m_dir.path(), m_served, folder, folder + "/C", m_dir.filePath("server")})
        QVERIFY(runTool("chmod", {"0755", serverPath(path)}));
    QVERIFY(runTool("chmod", {"0644", serverPath(m_dir.filePath("server/authorized_keys"))}));

    const auto remote = store("denied", 0, "nobody");
    const std::vector<RemoteEntry> entries = remote->list();
    QCOMPARE(entries.size(), std::size_t(1));
    const QString local = m_dir.filePath("denied.bin");
    QVERIFY(writeFile(local, "new"));
    QCOMPARE(faultOf([&] { remote->upload(local.toStdString(), "C/old.zip", 1700000000, {}); }), Fault::Denied);
    QCOMPARE(faultOf([&] { remote->upload(local.toStdString(), "D/new.zip", 1700000000, {}); }), Fault::Denied);
    QCOMPARE(faultOf([&] { remote->remove("C/old.zip"); }), Fault::Denied);
    QCOMPARE(filesBelow(folder), QStringList {"C/old.zip"});
    QCOMPARE(readFile(folder + "/C/old.zip"), QByteArray("old"));
}

// With no key file at all, the key the user's agent holds (SSH_AUTH_SOCK) is
// enough.
void TestSftpStore::agentOnly()
{
#ifdef Q_OS_WIN
    QSKIP("the agent's socket is the Linux one's");
#else
    const QString socket = m_dir.filePath("agent.sock");
    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start("ssh-agent", {"-D", "-a", socket});
    for (int waited = 0; waited < 200 && !QFileInfo::exists(socket); ++waited)
        QThread::msleep(50);
    QVERIFY(QFileInfo::exists(socket));
    const auto stopAgent = qScopeGuard([&] {
        agent.kill();
        agent.waitForFinished();
    });
    testsupport::EnvironmentValue agentSocket("SSH_AUTH_SOCK", socket);
    QVERIFY(runTool("ssh-add", {"-q", m_dir.filePath("server/user")}));

    const QString home = makeHome("agent-home", {}, m_hostLine);
    qputenv(kHomeVariable, home.toUtf8());
    const QString local = m_dir.filePath("agent.bin");
    QVERIFY(writeFile(local, "agent"));
    const auto remote = store("agent");
    remote->upload(local.toStdString(), "x.zip", 1700000000, {});
    QCOMPARE(readFile(QDir(m_served).filePath("agent/x.zip")), QByteArray("agent"));
#endif
}

// A root not made yet lists empty; one whose parent is missing is the
// bucket's fault (a mistyped path, a share not mounted over there).
void TestSftpStore::missingRoot()
{
    QVERIFY(store("not yet")->list().empty());
    QCOMPARE(faultOf([&] { store("no parent/not yet")->list(); }), Fault::MissingBucket);
}

void TestSftpStore::refused_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<Fault>("fault");

    QTest::newRow("unknown host key") << "unknown" << false << Fault::HostUnknown;
    QTest::newRow("changed host key") << "changed" << false << Fault::HostKeyChanged;
    QTest::newRow("wrong user key") << "wrongkey" << false << Fault::WrongCredentials;
    QTest::newRow("no key, no agent") << "nokey" << false << Fault::NoCredentials;
    QTest::newRow("no server") << "home" << true << Fault::NoNetwork;
}

// A server that is not known, or known by another key, a key the server
// does not take, no server at all: each is refused with its own fault and
// nothing is written there, nor known_hosts changed.
void TestSftpStore::refused()
{
    QFETCH(QString, home);
    QFETCH(bool, closedPort);
    QFETCH(Fault, fault);

    const QString server = m_dir.filePath("server");
    const QByteArray otherHostLine = QStringLiteral("[127.0.0.1]:%1 ").arg(m_port).toUtf8()
                                     + readFile(m_otherHostKey + ".pub").split(' ').mid(0, 2).join(' ') + "\n";
    QByteArray knownHosts = m_hostLine;
    QString key = server + "/user";
    if (home == "unknown")
        knownHosts = "[127.0.0.1]:1 " + m_hostLine.mid(m_hostLine.indexOf(' ') + 1);
    else if (home == "changed")
        knownHosts = otherHostLine;
    else if (home == "wrongkey")
        key = m_otherUserKey;
    else if (home == "nokey")
        key.clear();
    const QString folder = home == "home" ? m_home : makeHome("refused-" + home, key, knownHosts);
    qputenv(kHomeVariable, folder.toUtf8());

    const QString local = m_dir.filePath("refused.bin");
    QVERIFY(writeFile(local, "data"));
    // Port 1 of 127.0.0.1: nothing listens there.
    const auto remote = store("refused", closedPort ? 1 : 0);
    QCOMPARE(faultOf([&] { remote->list(); }), fault);
    QCOMPARE(faultOf([&] { remote->upload(local.toStdString(), "C/x.zip", 1700000000, {}); }), fault);
    QVERIFY(!QFileInfo::exists(QDir(m_served).filePath("refused")));
    QCOMPARE(readFile(folder + "/.ssh/known_hosts"), home == "home" ? m_hostLine : knownHosts);
}

SALVENDA_TEST_MAIN_WITH_CHILDREN(TestSftpStore, {{"uploadUntilKilled", uploadUntilKilled}})
#include "tst_sftpstore.moc"
