// The settings files of the main window: what is loaded at start, what every
// change of a folder edit writes, where when the program folder may not be
// written, and how failures are shown.

#include "Unit2.h"
#include "frontend/backupsummary.h"
#include "frontend/notifications.h"
#include "frontend/runrecorder.h"
#include "frontend/textrules.h"
#include "frontend/verifytexts.h"
#include "apperror.h"
#include "textfile.h"

#include "support/asuser.h"
#include "support/files.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <io.h>  // chmod, in the tests that skip there
#include <windows.h>
#else
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <memory>
#include <vector>

namespace {

#ifdef Q_OS_WIN
// The file's identity (its file index); 0 when it cannot be read.
quint64 inodeOf(const QString& path)
{
    const HANDLE file = ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool read = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    return read ? (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}
#else
quint64 inodeOf(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}
#endif

QStringList namesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

#ifdef Q_OS_WIN
// Counts the finished writes of one file by its identity: every atomic write
// ends by renaming a new file onto the file's name. It sees at most one write
// between two calls of count().
class WriteCounter {
public:
    WriteCounter(const QString& folder, const QString& name)
        : m_path(folder + u'/' + name)
        , m_seen(inodeOf(m_path))
    { }
    int count()
    {
        const quint64 now = inodeOf(m_path);
        if (now != m_seen) {
            m_seen = now;
            ++m_count;
        }
        return m_count;
    }

private:
    QString m_path;
    quint64 m_seen;
    int m_count = 0;
};
#else
// Counts the finished writes of one file in a folder: every atomic write
// ends by linking or renaming the complete file onto the file's name.
class WriteCounter {
public:
    WriteCounter(const QString& folder, const QString& name)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , m_name(QFile::encodeName(name))
    {
        ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~WriteCounter() { ::close(m_fd); }
    int count()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    int m_fd;
    QByteArray m_name;
    int m_count = 0;
};
#endif

// The reason the settings files' layer gives when `refused` is refused, in
// the words it uses in this language ("... \"<path>\". <reason>").
QString reasonOf(const std::function<void()>& refused)
{
    try {
        refused();
    } catch (const salvenda::frontend::FileError& error) {
        return QString::fromStdString(error.reason());
    } catch (const AppError& error) {
        const QString message = error.message();
        return message.mid(message.indexOf(QStringLiteral("\". ")) + 3);
    }
    return QStringLiteral("(not refused)");
}

// A folder under /tmp that belongs to nobody; the caller removes it.
QString nobodysFolder()
{
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-usuario"));
#ifndef Q_OS_WIN  // no other user there: the tests that call this skip
    if (::chown(QFile::encodeName(folder).constData(), testsupport::kNobody, testsupport::kNobody) != 0)
        qFatal("cannot give %s to nobody", qPrintable(folder));
#endif
    return folder;
}

// Shows a main window whose program folder is `folder` in a child process
// running as nobody, lets `act` work on it, and returns what `act` reports
// with the failures the window showed in front: "errors|report".
// `configHome` is nobody's XDG_CONFIG_HOME: a program folder that only root
// may write sends the settings there.
testsupport::ChildResult runWindowAsNobody(const QString& folder, const QString& configHome,
                                           const std::function<QString(TForm2&, QStringList&)>& act)
{
    return testsupport::runAsNobody([&]() -> std::string {
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        QStringList errors;
        TForm2 form;
        form.setExecutablePath(folder + "/salvenda");
        form.setErrorSink([&](const QString& message) { errors.append(message); });
        form.show();
        const QString report = act(form, errors);
        return (errors.join('#') + u'|' + report).toStdString();
    });
}

}  // namespace

class tst_Settings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void noSettingsFilesWritesNothing();
    void emptyFolderFileIsNotRewritten();
    void folderFilesAreLoadedAndNotRewritten();
    void onePathFileIsLoadedAndLeftAsItIs_data();
    void onePathFileIsLoadedAndLeftAsItIs();
    void readOnlyFolderStartsWithoutErrors_data();
    void readOnlyFolderStartsWithoutErrors();
    void folderListIsLoadedSortedAndChecked();
    void usesProgramFolderNotCurrentFolder();
    void runningProgramUsesItsOwnFolder();
    void unattendedNoticeNamesTheRun_data();
    void unattendedNoticeNamesTheRun();
    void lateBackupToldAtTheStart_data();
    void lateBackupToldAtTheStart();
    void typingWritesOnEveryKeystroke();
    void unreadableListStopsLoading();
    void unwritableFolderShowsErrorAndKeepsText();

private:
    std::unique_ptr<TForm2> makeForm(const QString& programFolder)
    {
        auto form = std::make_unique<TForm2>();
        form->setExecutablePath(programFolder + QStringLiteral("/salvenda"));
        form->setErrorSink([this](const QString& message) { m_errors.append(message); });
        return form;
    }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_errors;
};

void tst_Settings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_errors.clear();
}

void tst_Settings::noSettingsFilesWritesNothing()
{
    auto form = makeForm(m_dir->path());
    form->show();
    QCOMPARE(form->RaizExe, m_dir->path());
    QCOMPARE(form->ListaARespaldar->count(), 0);
    QVERIFY(form->DirectoryEdit1->text().isEmpty());
    QVERIFY(form->DirectoryCopia1->text().isEmpty());
    QVERIFY(form->DirectoryCopia2->text().isEmpty());
    QCOMPARE(namesIn(m_dir->path()), QStringList());
    QCOMPARE(m_errors, QStringList());
}

void tst_Settings::emptyFolderFileIsNotRewritten()
{
    testsupport::writeFile(path("dirrespaldo.txt"), QByteArray());
    const quint64 before = inodeOf(path("dirrespaldo.txt"));
    auto form = makeForm(m_dir->path());
    form->show();
    QVERIFY(form->DirectoryEdit1->text().isEmpty());
    QCOMPARE(inodeOf(path("dirrespaldo.txt")), before);
    QCOMPARE(testsupport::readFile(path("dirrespaldo.txt")), QByteArray());
    QCOMPARE(namesIn(m_dir->path()), QStringList {"dirrespaldo.txt"});
}

void tst_Settings::folderFilesAreLoadedAndNotRewritten()
{
    const QByteArray backup = "/srv/respaldos";
    const QByteArray mirror1 = QByteArray("\xEF\xBB\xBF") + QStringLiteral("/media/ana/Copia Ñ").toUtf8();
    const QByteArray mirror2 = "/mnt/copia2";
    testsupport::writeFile(path("dirrespaldo.txt"), backup);
    testsupport::writeFile(path("dircopia1.txt"), mirror1);
    testsupport::writeFile(path("dircopia2.txt"), mirror2);
    const QStringList names = {"dirrespaldo.txt", "dircopia1.txt", "dircopia2.txt"};
    QList<quint64> before;
    for (const QString& name : names)
        before.append(inodeOf(path(name)));

    auto form = makeForm(m_dir->path());
    form->show();
    QCOMPARE(form->DirectoryEdit1->text(), QStringLiteral("/srv/respaldos"));
    QCOMPARE(form->DirectoryCopia1->text(), QStringLiteral("/media/ana/Copia Ñ"));
    QCOMPARE(form->DirectoryCopia2->text(), QStringLiteral("/mnt/copia2"));
    // Loading a non-empty file changes its edit; the file already says that
    // text, so it is not written again.
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(inodeOf(path(names[i])), before[i]);
    QCOMPARE(testsupport::readFile(path("dirrespaldo.txt")), backup);
    QCOMPARE(testsupport::readFile(path("dircopia1.txt")), mirror1);
    QCOMPARE(testsupport::readFile(path("dircopia2.txt")), mirror2);
    QCOMPARE(m_errors, QStringList());
}

void tst_Settings::onePathFileIsLoadedAndLeftAsItIs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString espejo = QStringLiteral("/srv/espejo");
    QTest::newRow("no break") << QByteArray("/srv/espejo") << espejo;
    QTest::newRow("LF at the end, as Linux editors write") << QByteArray("/srv/espejo\n") << espejo;
    QTest::newRow("CR LF at the end") << QByteArray("/srv/espejo\r\n") << espejo;
    QTest::newRow("lone CR at the end") << QByteArray("/srv/espejo\r") << espejo;
    QTest::newRow("a mix of breaks at the end") << QByteArray("/srv/espejo\n\r\n\r\r\n\n") << espejo;
    QTest::newRow("only breaks") << QByteArray("\n\r\n") << QString();
    // A break inside is kept (as CR LF); the backup and the copy refuse it.
    QTest::newRow("break inside stays") << QByteArray("/srv/a\nb\n") << QStringLiteral("/srv/a\r\nb");
    QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF/media/Copia \xC3\x91\r\n")
                                     << QStringLiteral("/media/Copia Ñ");
    QTest::newRow("UTF-16 LE with mark") << QByteArray("\xFF\xFE/\0x\0\r\0\n\0", 10) << QStringLiteral("/x");
    QTest::newRow("Windows-1252") << QByteArray("/srv/Caf\xE9\n") << QStringLiteral("/srv/Café");
}

// Each of the three one-path files gives its edit the path it holds, and is
// not written: what it says, read by the same rules, is what the edit holds.
void tst_Settings::onePathFileIsLoadedAndLeftAsItIs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QStringList names = {"dirrespaldo.txt", "dircopia1.txt", "dircopia2.txt"};
    std::vector<std::unique_ptr<WriteCounter>> writes;
    for (const QString& name : names) {
        testsupport::writeFile(path(name), bytes);
        writes.push_back(std::make_unique<WriteCounter>(m_dir->path(), name));
    }

    auto form = makeForm(m_dir->path());
    form->show();
    QCOMPARE(form->DirectoryEdit1->text(), text);
    QCOMPARE(form->DirectoryCopia1->text(), text);
    QCOMPARE(form->DirectoryCopia2->text(), text);
    QCOMPARE(m_errors, QStringList());
    for (qsizetype i = 0; i < names.size(); ++i) {
        QVERIFY2(writes[i]->count() == 0, qPrintable(names[i]));
        QCOMPARE(testsupport::readFile(path(names[i])), bytes);
    }

    // A real change is written.
    form->DirectoryCopia1->setText(QStringLiteral("/srv/otro"));
    QCOMPARE(writes[1]->count(), 1);
    TextBuffer reread;
    reread.loadFromFile(path("dircopia1.txt"));
    QCOMPARE(reread.text(), QStringLiteral("/srv/otro"));
}

// A program folder that may not be written (a system-wide install, a
// read-only share): the start loads every file from it, and a change goes to
// the user's settings folder. When that folder cannot be made it is told,
// and what the program folder holds is loaded all the same.
void tst_Settings::readOnlyFolderStartsWithoutErrors_data()
{
    QTest::addColumn<bool>("userFolderMade");
    QTest::newRow("user folder made") << true;
    QTest::newRow("user folder cannot be made") << false;
}

void tst_Settings::readOnlyFolderStartsWithoutErrors()
{
    QFETCH(bool, userFolderMade);
#ifdef Q_OS_WIN
    QSKIP("a test process has no other user to run as on Windows");
#endif
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-settings"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    // nobody's own folder, or one in the program folder that only root may write.
    const QString configHome = userFolderMade ? nobodysFolder() : folder + QStringLiteral("/config");
    auto cleanupConfig = qScopeGuard([&] { QDir(configHome).removeRecursively(); });
    const QString userFolder = configHome + QStringLiteral("/salvenda");
    // The folder belongs to root and only root may write there.
    const QList<QPair<QString, QByteArray>> files = {
        {"salvenda.txt", "/uno\r\n/dos\r\n"},
        {"dirrespaldo.txt", "/srv/respaldos\n"},
        {"dircopia1.txt", "\xEF\xBB\xBF/media/copia1"},
        {"dircopia2.txt", "/mnt/copia2\r\n"},
    };
    for (const auto& [name, bytes] : files) {
        testsupport::writeFile(folder + u'/' + name, bytes);
        ::chmod(QFile::encodeName(folder + u'/' + name).constData(), 0644);
    }

    const auto result = runWindowAsNobody(folder, configHome, [&folder](TForm2& form, QStringList&) {
        const QString loaded = QStringList {form.ListaARespaldar->entries().join(u','), form.DirectoryEdit1->text(),
                                            form.DirectoryCopia1->text(), form.DirectoryCopia2->text()}
                                   .join(u'|');
        form.DirectoryCopia1->setText(QStringLiteral("/media/otra"));
        // Another folder that nobody may make there: what the reason is, in any language.
        const QString denied =
            reasonOf([&] { salvenda::frontend::writeBytes((folder + "/ajeno.txt").toStdString(), "x"); });
        return loaded + u'|' + denied;
    });
    QVERIFY2(result.ran, result.failure.c_str());
    const QStringList parts = QString::fromStdString(result.report).split(u'|');
    QCOMPARE(parts.size(), 6);
    QCOMPARE(parts.mid(1, 4), (QStringList {"/dos,/uno", "/srv/respaldos", "/media/copia1", "/mnt/copia2"}));
    for (const auto& [name, bytes] : files)
        QCOMPARE(testsupport::readFile(folder + u'/' + name), bytes);
    if (userFolderMade) {
        QCOMPARE(parts[0], QString());
        QCOMPARE(namesIn(userFolder), QStringList {"dircopia1.txt"});
        TextBuffer reread;
        reread.loadFromFile(userFolder + QStringLiteral("/dircopia1.txt"));
        QCOMPARE(reread.text(), QStringLiteral("/media/otra"));
    } else {
        // At the start, and again at the change.
        const QString told =
            QStringLiteral("No se pudo crear la carpeta de ajustes \"%1\". %2").arg(userFolder, parts[5]);
        QCOMPARE(parts[0].split(u'#'), (QStringList {told, told}));
        QVERIFY(!parts[5].isEmpty());
        QVERIFY(!QFileInfo::exists(configHome));
    }
}

void tst_Settings::folderListIsLoadedSortedAndChecked()
{
    testsupport::writeFile(path("salvenda.txt"), "/zeta\r\n/Beta\n\n/alfa\r/beta");
    auto form = makeForm(m_dir->path());
    form->show();
    // Sorted without regard to case, the blank line an entry, all checked.
    QCOMPARE(form->ListaARespaldar->entries(), (QStringList {"", "/alfa", "/Beta", "/beta", "/zeta"}));
    for (int i = 0; i < form->ListaARespaldar->count(); ++i)
        QVERIFY(form->ListaARespaldar->isChecked(i));
    QCOMPARE(form->ListaARespaldar->currentRow(), -1);

    // The next save writes them in the list's order, every line with CR LF.
    form->saveFolderList();
    QCOMPARE(testsupport::readFile(path("salvenda.txt")), QByteArray("\r\n/alfa\r\n/Beta\r\n/beta\r\n/zeta\r\n"));
}

void tst_Settings::usesProgramFolderNotCurrentFolder()
{
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    testsupport::writeFile(path("dirrespaldo.txt"), "/respaldos");
    {
        auto form = makeForm(m_dir->path());
        form->show();
        QCOMPARE(form->DirectoryEdit1->text(), QStringLiteral("/respaldos"));
        form->DirectoryCopia2->setText(QStringLiteral("/copia"));
    }
    QDir::setCurrent(previous);
    QCOMPARE(namesIn(elsewhere.path()), QStringList());
    // Written in the encoding of the last folder file read: UTF-8 without a mark.
    QCOMPARE(testsupport::readFile(path("dircopia2.txt")), QByteArray("/copia"));
}

void tst_Settings::runningProgramUsesItsOwnFolder()
{
    // The real program, copied into a folder of its own and started from
    // another folder, takes the notice of the last unattended run from its
    // own folder once the window is up (and removes it: told once), and
    // leaves its own dirrespaldo.txt as it is.
#ifdef Q_OS_WIN
    const QString built = qEnvironmentVariable("SALVENDA_BINARY_DIR") + QStringLiteral("/salvenda.exe");
    const QString program = path("salvenda.exe");
#else
    const QString built = qEnvironmentVariable("SALVENDA_BINARY_DIR") + QStringLiteral("/app/salvenda");
    const QString program = path("salvenda");
#endif
    if (!QFileInfo(built).isExecutable())
        QSKIP("the program is not built");
    QVERIFY(QFile::copy(built, program));
    testsupport::writeFile(path("dirrespaldo.txt"), "/respaldos");
    testsupport::writeFile(path(TForm2::unattendedNoticeFileName()), "aviso");
    const quint64 before = inodeOf(path("dirrespaldo.txt"));

    QTemporaryDir elsewhere;
    QProcess process;
    process.setWorkingDirectory(elsewhere.path());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path(TForm2::unattendedNoticeFileName())), 30000);
#ifdef Q_OS_WIN
    // Nothing there asks a program to end as SIGTERM does (the session's end
    // is tst_windowsessionend's); what the start wrote is seen all the same.
    process.kill();
#else
    process.terminate();
#endif
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(inodeOf(path("dirrespaldo.txt")), before);
    QCOMPARE(testsupport::readFile(path("dirrespaldo.txt")), QByteArray("/respaldos"));
    QCOMPARE(namesIn(elsewhere.path()), QStringList());
}

// The notice an unattended run left is told at start under a headline that
// names that run (a console copy refused because another run works is not
// the backup-copy-power-off sequence), with what went wrong; a notice of an
// older version is told whole.
void tst_Settings::unattendedNoticeNamesTheRun_data()
{
    using salvenda::backup::RunKind;
    // -1: a notice written by an older version; -2: a check's; -3: a
    // backup's and a check's.
    QTest::addColumn<int>("kind");
    QTest::newRow("copy refused: another run") << int(RunKind::Copy);
    QTest::newRow("backup and copy") << int(RunKind::BackupCopy);
    QTest::newRow("backup, copy and power-off") << int(RunKind::BackupCopyPowerOff);
    QTest::newRow("older version's notice") << -1;
    QTest::newRow("a check of the copies with a loss") << -2;
    QTest::newRow("backup and copy, then a check with a loss") << -3;
}

void tst_Settings::unattendedNoticeNamesTheRun()
{
    using namespace salvenda::backup;
    QFETCH(int, kind);
    const std::string holder = "salvenda-cli respaldar (proceso 42)";
    const std::string lock = "/r/.salvenda-en-curso";
    const std::string old = "Carpetas empaquetadas: 1 de 2. Con errores: 1.";
    // The program's folder as the system spells it (on Windows with backslashes).
    const QString folder = QDir::toNativeSeparators(m_dir->path());
    const auto files = salvenda::frontend::SettingsFiles::ofProgram(folder.toStdString());
    const int runKind = kind == -3 ? int(RunKind::BackupCopy) : kind;
    // A check that could not heal an archive: lost, its folder gone.
    VerifyReport check;
    check.places.emplace_back().folder = "/r";
    check.lost.push_back({"r-datos.zip", CopyKind::Archive, "/datos", {}, true, std::nullopt});
    const std::string checkNotice = salvenda::frontend::verifytexts::notice(check);
    QVERIFY(!checkNotice.empty());
    if (kind == -1) {
        files.writeNotice(old);
    } else if (kind == -2) {
        files.addToNotice(checkNotice);
    } else {
        RunSettings settings;
        settings.kind = RunKind(runKind);
        settings.backupFolder = "/r";
        settings.unattended = true;
        RunOutcome outcome;
        outcome.kind = settings.kind;
        outcome.end = RunEnd::CopyRefusedBusy;
        outcome.problems = true;
        if (outcome.kind != RunKind::Copy)
            outcome.backup.emplace().entries.resize(1);
        MirrorOutcome mirror;
        mirror.destination = "/m";
        mirror.started = true;
        mirror.result.refusal = MirrorRefusal::RunInProgress;
        mirror.result.runHolder = holder;
        mirror.result.runLockFile = lock;
        outcome.mirrors.emplace(2, mirror);
        QCOMPARE(salvenda::frontend::SettingsRunRecorder(files).saveNotice(settings, outcome), std::string());
        if (kind == -3)
            files.addToNotice(checkNotice);
    }

    QStringList told;
    auto form = makeForm(folder);
    form->setSummarySink([&](const QString& headline, const QString& text, bool problems) {
        QVERIFY(problems);
        told << headline << text;
    });
    form->show();
    QTRY_COMPARE(told.size(), 2);
    // Each report the notice draws on is named, and no other.
    const QString backupReport = QString::fromStdString(files.readPath(salvenda::frontend::SettingsFiles::kReport));
    const QString checkReport =
        QString::fromStdString(files.readPath(salvenda::frontend::SettingsFiles::kVerifyReport));
    QCOMPARE(told[1].contains(QDir::toNativeSeparators(backupReport)), kind != -2);
    QCOMPARE(told[1].contains(QDir::toNativeSeparators(checkReport)), kind <= -2);
    if (kind == -2) {
        QCOMPARE(told[0], QString::fromStdString(std::string(salvenda::frontend::verifytexts::kNoticeHeadline)));
    } else if (kind == -1) {
        QCOMPARE(told[0], QString::fromStdString(salvenda::frontend::splitNotice(old).headline));
        QVERIFY2(told[1].startsWith(QString::fromStdString(old)), qPrintable(told[1]));
    } else {
        QCOMPARE(told[0], QString::fromStdString(salvenda::frontend::noticeHeadline(RunKind(runKind))));
        const QString busy =
            QString::fromStdString(salvenda::frontend::backupsummary::runInProgressMessage(holder, lock));
        QVERIFY2(told[1].contains(busy), qPrintable(told[1]));
    }
    QVERIFY(!QFileInfo::exists(path(TForm2::unattendedNoticeFileName())));
    QCOMPARE(m_errors, QStringList());
}

// When no backup has ended well for the options' days, the window's start
// says so, with the date of the last good one: alone, or as a line of the
// notice an unattended run left.
void tst_Settings::lateBackupToldAtTheStart_data()
{
    QTest::addColumn<int>("daysAgo");  // of the last good backup
    QTest::addColumn<bool>("notice");  // an unattended run left a notice
    QTest::addColumn<bool>("late");
    QTest::newRow("late") << 8 << false << true;
    QTest::newRow("late, with a notice") << 8 << true << true;
    QTest::newRow("not late yet") << 6 << false << false;
    QTest::newRow("not late, with a notice") << 6 << true << false;
}

void tst_Settings::lateBackupToldAtTheStart()
{
    QFETCH(int, daysAgo);
    QFETCH(bool, notice);
    QFETCH(bool, late);
    const auto files = salvenda::frontend::SettingsFiles::ofProgram(m_dir->path().toStdString());
    const auto last = std::chrono::system_clock::now() - std::chrono::days(daysAgo);
    salvenda::frontend::noteGoodBackup(files, last);
    if (notice)
        files.writeNotice("El último trabajo desatendido (respaldo) tuvo problemas.\nCarpetas empaquetadas: 0 de 1.");

    QStringList told;
    auto form = makeForm(m_dir->path());
    form->setSummarySink([&](const QString& headline, const QString& text, bool) { told << headline + "\n" + text; });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();  // the start's notice
    QCOMPARE(told.size(), late || notice ? 1 : 0);
    if (!told.isEmpty()) {
        const QString date = QString::fromStdString(salvenda::frontend::backupsummary::dateText(last));
        QCOMPARE(told[0].contains(date), late);
    }
    QCOMPARE(m_errors, QStringList());
}

void tst_Settings::typingWritesOnEveryKeystroke()
{
    auto form = makeForm(m_dir->path());
    form->show();
    WriteCounter writes(m_dir->path(), QStringLiteral("dircopia1.txt"));
    const QString typed = QStringLiteral("/media/copia uno");
#ifdef Q_OS_WIN
    // Windows' counter sees one write between two looks: a look per keystroke.
    for (const QChar key : typed) {
        QTest::keyClicks(form->DirectoryCopia1->lineEdit(), QString(key));
        writes.count();
    }
#else
    QTest::keyClicks(form->DirectoryCopia1->lineEdit(), typed);
#endif
    QCOMPARE(writes.count(), typed.size());
    QCOMPARE(testsupport::readFile(path("dircopia1.txt")), QByteArray("\xEF\xBB\xBF") + typed.toUtf8());
    // Deleting every character leaves a file with no text.
    form->DirectoryCopia1->lineEdit()->clear();
    TextBuffer reread;
    reread.loadFromFile(path("dircopia1.txt"));
    QCOMPARE(reread.text(), QString());
}

void tst_Settings::unreadableListStopsLoading()
{
#ifdef Q_OS_WIN
    QSKIP("a test process has no other user to run as on Windows");
#endif
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-settings"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    testsupport::writeFile(folder + "/salvenda.txt", "/uno\r\n");
    ::chmod(QFile::encodeName(folder + "/salvenda.txt").constData(), 0600);
    testsupport::writeFile(folder + "/dirrespaldo.txt", "/respaldos");
    ::chmod(QFile::encodeName(folder + "/dirrespaldo.txt").constData(), 0644);
    // Another file that nobody may read: what the reason is, in any language.
    testsupport::writeFile(folder + "/ajeno.txt", "/otro\r\n");
    ::chmod(QFile::encodeName(folder + "/ajeno.txt").constData(), 0600);

    const QString configHome = nobodysFolder();
    auto cleanupConfig = qScopeGuard([&] { QDir(configHome).removeRecursively(); });
    const auto result = runWindowAsNobody(folder, configHome, [&folder](TForm2& form, QStringList&) {
        const QString denied = reasonOf([&] { salvenda::frontend::readBytes((folder + "/ajeno.txt").toStdString()); });
        return QStringLiteral("%1|%2|%3").arg(form.ListaARespaldar->count()).arg(form.DirectoryEdit1->text(), denied);
    });
    QVERIFY2(result.ran, result.failure.c_str());
    const QStringList parts = QString::fromStdString(result.report).split('|');
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts[0], QStringLiteral("Cannot open file \"%1/salvenda.txt\". %2").arg(folder, parts[3]));
    QVERIFY(!parts[3].isEmpty());
    QCOMPARE(parts[1], QStringLiteral("0"));
    QCOMPARE(parts[2], QString());  // the later steps were not done
}

// The program folder may not be written, and neither may the user's
// settings folder (there, but root's): each change is refused and told.
void tst_Settings::unwritableFolderShowsErrorAndKeepsText()
{
#ifdef Q_OS_WIN
    QSKIP("a test process has no other user to run as on Windows");
#endif
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-settings"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const QString configHome = QString::fromStdString(testsupport::worldTempDir("salvenda-usuario"));
    auto cleanupConfig = qScopeGuard([&] { QDir(configHome).removeRecursively(); });
    const QString userFolder = configHome + QStringLiteral("/salvenda");
    QVERIFY(QDir().mkdir(userFolder));
    // Both folders belong to root and only root may write there.
    testsupport::writeFile(folder + "/dircopia1.txt", "/viejo");
    ::chmod(QFile::encodeName(folder + "/dircopia1.txt").constData(), 0666);

    const auto result = runWindowAsNobody(folder, configHome, [&userFolder](TForm2& form, QStringList& errors) {
        errors.clear();
        QTest::keyClicks(form.DirectoryCopia1->lineEdit(), QStringLiteral("/x"));
        // Another file that nobody may make there: what the reason is, in any language.
        const QString denied =
            reasonOf([&] { salvenda::frontend::writeBytes((userFolder + "/ajeno.txt").toStdString(), "x"); });
        return form.DirectoryCopia1->text() + u'|' + denied;
    });
    QVERIFY2(result.ran, result.failure.c_str());
    const QStringList parts = QString::fromStdString(result.report).split('|');
    QCOMPARE(parts.size(), 3);
    const QStringList errors = parts[0].split('#');
    QCOMPARE(errors.size(), 2);  // one per keystroke: each change tries again
    QCOMPARE(errors[0], QStringLiteral("Cannot create file \"%1/dircopia1.txt\". %2").arg(userFolder, parts[2]));
    QVERIFY(!parts[2].isEmpty());
    QCOMPARE(parts[1], QStringLiteral("/viejo/x"));
    // The old file survives intact and nothing else was left behind.
    QCOMPARE(testsupport::readFile(folder + "/dircopia1.txt"), QByteArray("/viejo"));
    QCOMPARE(namesIn(folder), QStringList {"dircopia1.txt"});
    QCOMPARE(namesIn(userFolder), QStringList());
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
