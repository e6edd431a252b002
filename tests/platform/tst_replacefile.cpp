// What platform/replacefile.h promises: the target is either the old file or
// the complete new one, the temporary file lies beside it under the one
// naming rule, a write given up leaves nothing behind, and leftovers of
// killed writers are recognised and cleared while a live writer's are not.

#include "platform/replacefile.h"
#include "platform/runlock.h"

#include "support/asuser.h"
#include "support/conditions.h"
#include "support/files.h"
#include "support/nodes.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <cstddef>
#include <filesystem>

using salvenda::platform::ReplaceFile;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;
namespace fs = std::filesystem;

namespace {

const std::byte* bytesOf(const char* text) { return reinterpret_cast<const std::byte*>(text); }

SystemError writeText(ReplaceFile& file, const QByteArray& text)
{
    return file.write(reinterpret_cast<const std::byte*>(text.constData()), static_cast<std::size_t>(text.size()));
}

QStringList namesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

}  // namespace

class tst_ReplaceFile : public QObject {
    Q_OBJECT
private slots:
    void temporaryFileLiesBesideTheTarget();
    void commitReplacesTheTargetWhole();
    void givenUpWriteKeepsTheTarget_data();
    void givenUpWriteKeepsTheTarget();
    void movedWriteGoesOn();
    void permissionsOfTheTargetAreKept();
    void createWhereNoFolderIsIsNotFound();
    void createWhereNotAllowedIsAccessDenied();
    void commitOverAFolderKeepsIt();
    void leftoverNames_data();
    void leftoverNames();
    void removeLeftoversInKeepsLockedAndForeignFiles();
    void removeLeftoversOfOneTarget();
    void clearingDuringCommitKeepsTheWrite_data();
    void clearingDuringCommitKeepsTheWrite();
    void leftoverThatCannotBeRemovedIsTold();
    void temporaryPathForFollowsTheRule();
    void syncFolder();
};

void tst_ReplaceFile::temporaryFileLiesBesideTheTarget()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString target = dir.filePath("datos.zip");
    testsupport::writeFile(target, "anterior");
    ReplaceFile file;
    QVERIFY(!file.create(target.toStdString()));
    const QFileInfo temporary(QString::fromStdString(file.temporaryPath()));
    QCOMPARE(temporary.absolutePath(), QFileInfo(target).absolutePath());
    QVERIFY2(temporary.fileName().startsWith(".datos.zip.partial-"), qPrintable(temporary.fileName()));
    QVERIFY(ReplaceFile::isLeftoverName(temporary.fileName().toStdString()));
    QVERIFY(temporary.exists());
    QCOMPARE(file.target(), target.toStdString());
    QVERIFY(file.device() != 0 || file.inode() != 0);
    QVERIFY(!writeText(file, "nuevo"));
    QCOMPARE(testsupport::readFile(target), QByteArray("anterior"));
}

void tst_ReplaceFile::commitReplacesTheTargetWhole()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString target = dir.filePath("datos.zip");
    testsupport::writeFile(target, "anterior");
    ReplaceFile file;
    QVERIFY(!file.create(target.toStdString()));
    QVERIFY(!writeText(file, "cabecera?"));
    QVERIFY(!writeText(file, "contenido y resto"));
    QVERIFY(!file.writeAt(bytesOf("!"), 1, 8));  // a header fixed up once known
    QVERIFY(!file.truncate(19));  // "y resto" dropped again
    QVERIFY(!writeText(file, "final"));
    QVERIFY(!file.replaced());
    QVERIFY(!file.commit());
    QVERIFY(file.replaced());
    QCOMPARE(testsupport::readFile(target), QByteArray("cabecera!contenido final"));
    QCOMPARE(namesIn(dir.path()), QStringList {"datos.zip"});
}

void tst_ReplaceFile::givenUpWriteKeepsTheTarget_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("discarded") << "discard";
    QTest::newRow("dropped") << "drop";
    QTest::newRow("created again") << "create";
}

void tst_ReplaceFile::givenUpWriteKeepsTheTarget()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString target = dir.filePath("datos.zip");
    testsupport::writeFile(target, "anterior");
    {
        ReplaceFile file;
        QVERIFY(!file.create(target.toStdString()));
        QVERIFY(!writeText(file, "a medias"));
        if (how == "discard") {
            file.discard();
            QVERIFY(file.temporaryPath().empty());
        } else if (how == "create") {
            QVERIFY(!file.create(dir.filePath("otro.zip").toStdString()));
            QCOMPARE(namesIn(dir.path()).size(), 2);  // the target and the new temporary file
            file.discard();
        }
    }
    QCOMPARE(testsupport::readFile(target), QByteArray("anterior"));
    QCOMPARE(namesIn(dir.path()), QStringList {"datos.zip"});
}

void tst_ReplaceFile::movedWriteGoesOn()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString target = dir.filePath("datos.zip");
    ReplaceFile first;
    QVERIFY(!first.create(target.toStdString()));
    QVERIFY(!writeText(first, "uno "));
    const std::string temporary = first.temporaryPath();
    ReplaceFile second(std::move(first));
    QCOMPARE(second.temporaryPath(), temporary);
    ReplaceFile third;
    third = std::move(second);
    first.discard();  // nothing of the write is left to the moved-from files
    second.discard();
    QVERIFY(QFileInfo::exists(QString::fromStdString(temporary)));
    QVERIFY(!writeText(third, "dos"));
    QVERIFY(!third.commit());
    QCOMPARE(testsupport::readFile(target), QByteArray("uno dos"));
}

void tst_ReplaceFile::permissionsOfTheTargetAreKept()
{
#ifdef Q_OS_WIN
    QSKIP("permission bits are a POSIX promise");
#endif
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString target = dir.filePath("privado.txt");
    testsupport::writeFile(target, "anterior");
    const auto privateBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(target, privateBits));
    ReplaceFile file;
    QVERIFY(!file.create(target.toStdString()));
    QVERIFY(!file.commit());
    QCOMPARE(QFile::permissions(target) & ~QFileDevice::Permissions(0x0700), privateBits);  // owner, group, others

    // A new file gets what any new file gets (the umask applied).
    const QString fresh = dir.filePath("nuevo.txt");
    QFile model(dir.filePath("modelo.txt"));
    QVERIFY(model.open(QIODevice::WriteOnly));
    model.close();
    ReplaceFile created;
    QVERIFY(!created.create(fresh.toStdString()));
    QVERIFY(!created.commit());
    QCOMPARE(QFile::permissions(fresh), QFile::permissions(model.fileName()));
}

void tst_ReplaceFile::createWhereNoFolderIsIsNotFound()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const std::string folder = dir.filePath("no-existe").toStdString();
    ReplaceFile file;
    const SystemError error = file.create(folder + "/datos.zip");
    QVERIFY(error);
    QCOMPARE(error.condition(), Condition::NotFound);
    QCOMPARE(error.path(), folder);
    QVERIFY(file.temporaryPath().empty());
}

void tst_ReplaceFile::createWhereNotAllowedIsAccessDenied()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    const std::string folder = testsupport::worldTempDir("salvenda-replace");  // root's, 0755
    const auto result = testsupport::runAsNobody([&]() -> std::string {
        ReplaceFile file;
        const SystemError error = file.create(folder + "/datos.zip");
        return std::string(salvenda::platform::conditionName(error.condition())) + "|" + error.path();
    });
    const QStringList left = namesIn(QString::fromStdString(folder));
    QDir(QString::fromStdString(folder)).removeRecursively();
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report, std::string(salvenda::platform::conditionName(Condition::AccessDenied)) + "|" + folder);
    QCOMPARE(left, QStringList());
}

void tst_ReplaceFile::commitOverAFolderKeepsIt()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString target = dir.filePath("carpeta");
    testsupport::writeFile(target + "/dentro.txt", "dentro");
    {
        ReplaceFile file;
        QVERIFY(!file.create(target.toStdString()));
        QVERIFY(!writeText(file, "no cabe"));
        const SystemError error = file.commit();
        QCOMPARE(error.condition(), Condition::IsAFolder);
        QVERIFY(!file.replaced());
    }
    QCOMPARE(testsupport::readFile(target + "/dentro.txt"), QByteArray("dentro"));
    QCOMPARE(namesIn(dir.path()), QStringList {"carpeta"});
}

void tst_ReplaceFile::leftoverNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("leftover");
    QTest::newRow("archive's temporary") << ".docs.zip.partial-a1B2c3" << true;
    QTest::newRow("settings file's temporary") << ".salvenda.txt.partial-ZZZZZZ" << true;
    QTest::newRow("the archive itself") << "docs.zip" << false;
    QTest::newRow("five characters") << ".docs.zip.partial-a1B2c" << false;
    QTest::newRow("seven characters") << ".docs.zip.partial-a1B2c3d" << false;
    QTest::newRow("no leading dot") << "docs.zip.partial-a1B2c3" << false;
    QTest::newRow("no name") << "..partial-a1B2c3" << false;
    QTest::newRow("not mkstemp's alphabet") << ".docs.zip.partial-a1B2c-" << false;
    QTest::newRow("an earlier mirror copy's temporary") << ".salvenda-copia-0123456789abcdef.tmp" << false;
    QTest::newRow("the lock file") << salvenda::platform::RunLock::fileName() << false;
}

void tst_ReplaceFile::leftoverNames()
{
    QFETCH(QString, name);
    QFETCH(bool, leftover);
    QCOMPARE(ReplaceFile::isLeftoverName(name.toStdString()), leftover);
}

void tst_ReplaceFile::removeLeftoversInKeepsLockedAndForeignFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    testsupport::writeFile(folder + "/.a.zip.partial-abc123", "dead");
    testsupport::writeFile(folder + "/.b.zip.partial-xyz789", "dead");
    testsupport::writeFile(folder + "/sub/.c.zip.partial-abc123", "below: not this folder");
    testsupport::writeFile(folder + "/a.zip", "archive");
    testsupport::writeFile(folder + "/notes.partial-abc123", "someone else's");
    // A link replaced through a temporary link, killed before its rename
    // (where the system makes links).
    const bool link = testsupport::makeLink("a.zip", (folder + "/.enlace.partial-Qw3rty").toStdString());
#ifndef Q_OS_WIN
    // Named like one, but a pipe: not ours, and not waited on.
    QCOMPARE(::mkfifo((folder + "/.pipe.partial-abc123").toLocal8Bit().constData(), 0644), 0);
#endif
    // A live writer's file stays.
    ReplaceFile live;
    QVERIFY(!live.create((folder + "/live.zip").toStdString()));

    QCOMPARE(ReplaceFile::removeLeftoversIn(folder.toStdString()), link ? 3 : 2);
    QVERIFY(!QFile::exists(folder + "/.a.zip.partial-abc123"));
    QVERIFY(!QFile::exists(folder + "/.b.zip.partial-xyz789"));
    QVERIFY(!QFileInfo(folder + "/.enlace.partial-Qw3rty").isSymLink());
    QVERIFY(QFile::exists(folder + "/sub/.c.zip.partial-abc123"));
    QVERIFY(QFile::exists(folder + "/a.zip"));
    QVERIFY(QFile::exists(folder + "/notes.partial-abc123"));
#ifndef Q_OS_WIN
    QVERIFY(QFileInfo(folder + "/.pipe.partial-abc123").exists());
#endif
    QVERIFY(QFile::exists(QString::fromStdString(live.temporaryPath())));
}

void tst_ReplaceFile::removeLeftoversOfOneTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    testsupport::writeFile(folder + "/.a.zip.partial-abc123", "dead");
    testsupport::writeFile(folder + "/.ab.zip.partial-abc123", "another target's");
    testsupport::writeFile(folder + "/.a.zip.partial-abc12-", "not of the form");
    QCOMPARE(ReplaceFile::removeLeftovers((folder + "/a.zip").toStdString()), 1);
    QCOMPARE(namesIn(folder), (QStringList {".a.zip.partial-abc12-", ".ab.zip.partial-abc123"}));
}

void tst_ReplaceFile::clearingDuringCommitKeepsTheWrite_data()
{
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("every leftover of the folder") << true;
    QTest::newRow("the leftovers of the one target") << false;
}

// Two writers into one folder (two backup folders copied into one mirror):
// the other one clears leftovers at the last moment of this one's commit,
// when the file is complete and about to be renamed. It is still this
// writer's, and must stay until the rename has taken it.
void tst_ReplaceFile::clearingDuringCommitKeepsTheWrite()
{
    QFETCH(bool, wholeFolder);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString target = dir.filePath("datos.zip");
    testsupport::writeFile(target, "anterior");
    ReplaceFile file;
    QVERIFY(!file.create(target.toStdString()));
    QVERIFY(!writeText(file, "nuevo"));
    int removed = -1;
    bool held = false;
    file.beforeRename = [&] {
        removed = wholeFolder ? ReplaceFile::removeLeftoversIn(dir.path().toStdString())
                              : ReplaceFile::removeLeftovers(target.toStdString());
        held = QFile::exists(QString::fromStdString(file.temporaryPath()));
    };
    const SystemError error = file.commit();
    QCOMPARE(removed, 0);
    QVERIFY(held);
    QVERIFY2(!error, error.message().c_str());
    QVERIFY(file.replaced());
    QCOMPARE(testsupport::readFile(target), QByteArray("nuevo"));
    QCOMPARE(namesIn(dir.path()), QStringList {"datos.zip"});
}

void tst_ReplaceFile::leftoverThatCannotBeRemovedIsTold()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    // Root's folder: nobody may read the leftover but not remove it.
    const std::string folder = testsupport::worldTempDir("salvenda-leftover");
    testsupport::writeFile(QString::fromStdString(folder + "/.a.zip.partial-abc123"), "dead");
    const auto result = testsupport::runAsNobody([&] {
        std::string told;
        const int removed = ReplaceFile::removeLeftoversIn(folder, [&](const std::string& name, const SystemError& e) {
            told += name + "=" + salvenda::platform::conditionName(e.condition()) + "@" + e.path() + ";";
        });
        return std::to_string(removed) + ":" + told;
    });
    const bool stays = QFile::exists(QString::fromStdString(folder + "/.a.zip.partial-abc123"));
    QDir(QString::fromStdString(folder)).removeRecursively();
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report,
             "0:.a.zip.partial-abc123=" + std::string(salvenda::platform::conditionName(Condition::AccessDenied)) + "@"
                 + folder + "/.a.zip.partial-abc123;");
    QVERIFY(stays);
}

void tst_ReplaceFile::temporaryPathForFollowsTheRule()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("enlace");
    const QString first = QString::fromStdString(ReplaceFile::temporaryPathFor(target.toStdString()));
    const QString second = QString::fromStdString(ReplaceFile::temporaryPathFor(target.toStdString()));
    QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(target).absolutePath());
    QVERIFY2(QFileInfo(first).fileName().startsWith(".enlace.partial-"), qPrintable(first));
    QVERIFY(ReplaceFile::isLeftoverName(QFileInfo(first).fileName().toStdString()));
    QVERIFY(first != second);
    QCOMPARE(namesIn(dir.path()), QStringList());  // nothing is made
}

void tst_ReplaceFile::syncFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(!salvenda::platform::syncFolder(dir.path().toStdString()));
    const std::string missing = dir.filePath("no-existe").toStdString();
    const SystemError error = salvenda::platform::syncFolder(missing);
    QCOMPARE(error.condition(), Condition::NotFound);
    QCOMPARE(error.path(), missing);
}

QTEST_GUILESS_MAIN(tst_ReplaceFile)
#include "tst_replacefile.moc"
