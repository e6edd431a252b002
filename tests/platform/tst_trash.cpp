// What platform/trash.h promises: a file leaves its place for the desktop's
// trash. On the free desktops that is the home trash with a record that file
// managers read to put it back (its full path, escaped, and the date); a
// name already in the trash gets another, a link goes as the link, and a
// file that cannot be renamed there stays in place with no record left over.

#include "platform/trash.h"

#include "support/conditions.h"
#include "support/files.h"
#include "support/nodes.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using salvenda::platform::moveToTrash;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;

namespace {

QStringList namesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

#ifndef Q_OS_WIN
// The lines of a trash record by their keys, and whether it has its heading.
struct Record {
    bool headed = false;
    QByteArray path;  // as written, escaped
    QByteArray date;
};

Record recordOf(const QString& file)
{
    Record record;
    const QList<QByteArray> lines = testsupport::readFile(file).split('\n');
    record.headed = !lines.isEmpty() && lines.first() == "[Trash Info]";
    for (const QByteArray& line : lines) {
        if (line.startsWith("Path="))
            record.path = line.mid(5);
        else if (line.startsWith("DeletionDate="))
            record.date = line.mid(13);
    }
    return record;
}
#endif

}  // namespace

class tst_Trash : public QObject {
    Q_OBJECT
private slots:
    void init();
    void fileGoesToTheTrashWithItsRecord_data();
    void fileGoesToTheTrashWithItsRecord();
    void sameNameGetsAnotherName();
    void missingFileIsNotFound();
    void linkGoesAsTheLink();
    void fileOnAnotherFileSystemStays();

private:
    QString trashFolder() const { return data_->filePath("Trash"); }
    std::unique_ptr<QTemporaryDir> data_;
};

void tst_Trash::init()
{
    // A private trash for each case; the user's own is never touched.
    data_ = std::make_unique<QTemporaryDir>();
    QVERIFY(data_->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
}

void tst_Trash::fileGoesToTheTrashWithItsRecord_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "informe.txt";
    QTest::newRow("spaces") << "con espacios y (paréntesis).txt";
    QTest::newRow("ñ") << "año ñandú.odt";
    QTest::newRow("percent") << "100% listo #1 &a=b.txt";
}

void tst_Trash::fileGoesToTheTrashWithItsRecord()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("sub carpeta/" + name);
    testsupport::writeFile(file, "contenido");

    const SystemError error = moveToTrash(file.toStdString());
    QCOMPARE(error.condition(), Condition::None);
    QVERIFY(!QFileInfo::exists(file));
#ifdef Q_OS_WIN
    // The Recycle Bin keeps its own records (and Wine's may simply delete).
#else
    QCOMPARE(namesIn(trashFolder() + "/files"), QStringList {name});
    QCOMPARE(namesIn(trashFolder() + "/info"), QStringList {name + ".trashinfo"});
    QCOMPARE(testsupport::readFile(trashFolder() + "/files/" + name), QByteArray("contenido"));
    for (const char* folder : {"/files", "/info"})
        QCOMPARE(QFileInfo(trashFolder() + folder).permissions() & 0x0077, QFileDevice::Permissions());

    const Record record = recordOf(trashFolder() + "/info/" + name + ".trashinfo");
    QVERIFY(record.headed);
    // Only unreserved bytes, "/" and escapes: no space, "%" or byte of ñ as such.
    QVERIFY2(QRegularExpression("^[A-Za-z0-9_.!~*'()/-]*(%[0-9A-F]{2}[A-Za-z0-9_.!~*'()/-]*)*$")
                 .match(QString::fromLatin1(record.path))
                 .hasMatch(),
             record.path.constData());
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(record.path)), file);
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                 .match(QString::fromLatin1(record.date))
                 .hasMatch(),
             record.date.constData());
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(record.date), Qt::ISODate);
    QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTime())) < 24 * 3600);
#endif
}

void tst_Trash::sameNameGetsAnotherName()
{
#ifdef Q_OS_WIN
    QSKIP("the Recycle Bin names its own entries");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("a/nota.txt");
    const QString second = dir.filePath("b/nota.txt");
    testsupport::writeFile(first, "primera");
    testsupport::writeFile(second, "segunda");
    // A file in the trash whose record is gone keeps its name too.
    testsupport::writeFile(trashFolder() + "/files/nota.txt.2", "huérfano");

    QCOMPARE(moveToTrash(first.toStdString()).condition(), Condition::None);
    QCOMPARE(moveToTrash(second.toStdString()).condition(), Condition::None);

    QCOMPARE(namesIn(trashFolder() + "/files"), (QStringList {"nota.txt", "nota.txt.2", "nota.txt.3"}));
    QCOMPARE(namesIn(trashFolder() + "/info"), (QStringList {"nota.txt.3.trashinfo", "nota.txt.trashinfo"}));
    QCOMPARE(testsupport::readFile(trashFolder() + "/files/nota.txt"), QByteArray("primera"));
    QCOMPARE(testsupport::readFile(trashFolder() + "/files/nota.txt.3"), QByteArray("segunda"));
    QCOMPARE(testsupport::readFile(trashFolder() + "/files/nota.txt.2"), QByteArray("huérfano"));
    QCOMPARE(QByteArray::fromPercentEncoding(recordOf(trashFolder() + "/info/nota.txt.3.trashinfo").path),
             second.toUtf8());
#endif
}

void tst_Trash::missingFileIsNotFound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string missing = dir.filePath("no-existe.txt").toStdString();
    const SystemError error = moveToTrash(missing);
    QCOMPARE(error.condition(), Condition::NotFound);
    QCOMPARE(error.path(), missing);
    QCOMPARE(namesIn(trashFolder() + "/info"), QStringList());
}

void tst_Trash::linkGoesAsTheLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("destino.txt");
    const QString link = dir.filePath("enlace.txt");
    testsupport::writeFile(target, "destino");
    if (!testsupport::makeLink(target.toStdString(), link.toStdString()))
        QSKIP("this system makes no links here");

    QCOMPARE(moveToTrash(link.toStdString()).condition(), Condition::None);
    QVERIFY(!QFileInfo(link).isSymLink() && !QFileInfo::exists(link));
    QCOMPARE(testsupport::readFile(target), QByteArray("destino"));
#ifndef Q_OS_WIN
    const QFileInfo trashed(trashFolder() + "/files/enlace.txt");
    QVERIFY(trashed.isSymLink());
    QCOMPARE(trashed.symLinkTarget(), target);
    QCOMPARE(namesIn(trashFolder() + "/files"), QStringList {"enlace.txt"});
#endif
}

void tst_Trash::fileOnAnotherFileSystemStays()
{
#ifdef Q_OS_WIN
    QSKIP("the Recycle Bin of each drive takes its own files");
#else
    // /dev/shm is a memory file system apart from the temporary folder on
    // most Linux systems; the trash is never filled by copying.
    QTemporaryDir other("/dev/shm/tst_trash-XXXXXX");
    if (!other.isValid())
        QSKIP("no /dev/shm here");
    struct stat there { };
    struct stat trash { };
    if (::stat(QFile::encodeName(other.path()).constData(), &there) != 0
        || ::stat(QFile::encodeName(data_->path()).constData(), &trash) != 0 || there.st_dev == trash.st_dev)
        QSKIP("/dev/shm is on the trash's file system here");
    const QString file = other.filePath("lejos.txt");
    testsupport::writeFile(file, "lejos");

    const SystemError error = moveToTrash(file.toStdString());
    QCOMPARE(error.condition(), Condition::NotSupported);
    QCOMPARE(error.path(), file.toStdString());
    QCOMPARE(testsupport::readFile(file), QByteArray("lejos"));
    QCOMPARE(namesIn(trashFolder() + "/info"), QStringList());
    QCOMPARE(namesIn(trashFolder() + "/files"), QStringList());
#endif
}

QTEST_GUILESS_MAIN(tst_Trash)
#include "tst_trash.moc"
