// Restoring: every kept date gives back, on disk, the tree the folder held
// then (contents, times, permission bits, links), the whole folder or a part
// of it, into another folder or into its own place, where a different
// current file is replaced (after going to the trash), kept beside the
// restored one or left, an identical one is left alone and nothing the date
// did not hold is deleted. The archives are read from a mirror when the
// backup folder is gone. Names from an archive never write outside the
// destination, not even through a link the archive itself brings; names the
// system cannot hold are restored under safe names and told. A damaged or
// lost entry is told and the others are written.

#include "backup/archiveindex.h"
#include "backup/archivesfound.h"
#include "backup/archivelabel.h"
#include "backup/archivename.h"
#include "backup/backuprun.h"
#include "backup/deflatepiece.h"
#include "backup/restore.h"
#include "backup/utf8.h"
#include "backup/versions.h"
#include "backup/zipformat.h"
#include "platform/fileaccess.h"
#include "platform/filecopy.h"

#include "support/archivedamage.h"
#include "support/asuser.h"
#include "support/files.h"
#include "support/nodes.h"
#include "support/trees.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>

using namespace salvenda::backup;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;

// Both enums travel through data rows: addColumn gives a column its type, each row keeps its value
// as a variant, and QFETCH takes it out by that same type. The macro belongs at global scope, so
// it stands before the anonymous namespace.
Q_DECLARE_METATYPE(ConflictAnswer)
Q_DECLARE_METATYPE(NameProblem)

namespace {

namespace fs = std::filesystem;

using testsupport::Tree;
using Node = testsupport::TreeNode;
// The fixture's folder "datos" in `parent`.
Tree treeOf(const QString& parent) { return testsupport::treeOf(parent, "datos"); }

std::string native(const QString& path) { return testsupport::nativePath(path); }

// Empty when the trees agree, which is what the tests check; otherwise the text is shown as the
// failure's message.
QString describe(const Tree& a, const Tree& b) { return testsupport::treeDifference(a, b); }

// The entries of `tree` that `selection` names (as the restore selects
// them), with the folders on their way as bare folders.
Tree selectedOf(const Tree& tree, const QStringList& selection)
{
    // The same convention as the request's own selection: naming nothing means the whole folder,
    // here with every folder's listed bits.
    if (selection.isEmpty())
        return tree;
    Tree out;
    for (const auto& [name, node] : tree) {
        // Taken by value, as the closing slash is cut off it. "datos/sub/" and "datos/sub" thus
        // give the same base.
        for (QString item : selection) {
            if (item.endsWith('/'))
                item.chop(1);
            const std::string base = item.toStdString();
            // In a tree a folder's key ends with "/" and a file's does not, so the base is tried
            // both ways, then as a prefix. The slash in the prefix matters: with the base
            // "datos/sub", "datos/sub/c.txt" is taken but a "datos/subida.txt" would not be.
            if (name == base || name == base + "/" || name.compare(0, base.size() + 1, base + "/") == 0)
                out[name] = node;
        }
    }
    // Walks a copy, since the loop adds to the tree it reads from. For "datos/sub/c.txt" the
    // slashes at 5 and 9 add "datos/" and "datos/sub/"; the size check stops at a folder's own
    // closing slash. try_emplace leaves a folder that was itself selected with its listed node.
    // The zero permissions mark the added ones for bareFolders.
    for (const auto& [name, node] : Tree(out)) {
        for (std::size_t cut = name.find('/'); cut != std::string::npos && cut + 1 < name.size();
             cut = name.find('/', cut + 1))
            out.try_emplace(name.substr(0, cut + 1), Node {ListedType::Folder, {}, 0, 0});
    }
    return out;
}

// Folders the restore made on the way have the default bits, not the
// listed ones: compared by their type only.
void bareFolders(Tree& tree, const Tree& model)
{
    // `model` is the tree selectedOf made, where zero permissions mark a folder added on the way.
    // The restored folder's bits are zeroed to match it; a folder the model lists with real bits
    // keeps its own and is still compared in full.
    for (auto& [name, node] : tree) {
        const auto it = model.find(name);
        if (node.type == ListedType::Folder && it != model.end() && it->second.permissions == 0)
            node.permissions = 0;
    }
}

// One entry as it goes into the archive. The name is written as given, unchecked, so a test can
// bring in "../fuera.txt" or a name with a NUL. For a link the content is its target; for a folder
// the name should carry its closing slash.
struct ZipItem {
    std::string name;
    zipformat::EntryKind kind = zipformat::EntryKind::File;
    std::string content;
};

// Writes a stored ZIP archive of `items` labelled as the folder `folder`'s,
// packed at `packed`; with no folder, the archive has no comment (some other
// program's).
bool writeZip(const std::string& path, const std::vector<ZipItem>& items, const std::string& folder,
              std::int64_t packed)
{
    std::vector<std::byte> out;
    // The central directory is gathered apart while the entries are written, because each of its
    // records needs the offset of a local header, and it has to follow the last entry's data.
    std::vector<std::byte> central;
    const auto append = [&](const std::vector<std::byte>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    for (const ZipItem& item : items) {
        zipformat::EntryRecord record;
        record.name = item.name;
        // The flag tells how the name's bytes are to be read, so it is set from the bytes
        // themselves.
        record.utf8 = isValidUtf8(item.name);
        const auto* data = reinterpret_cast<const std::byte*>(item.content.data());
        record.crc = crc32Of(data, item.content.size());
        // Nothing is compressed: the data go in as they are, and both sizes are the content's.
        record.compressedSize = record.uncompressedSize = item.content.size();
        // Taken before the header is appended, so that it points at the header's first byte: 0 for
        // the first entry, and for the next one the length of the first header and its data.
        record.localOffset = out.size();
        record.unixMode = zipformat::unixMode(item.kind, item.kind == zipformat::EntryKind::File ? 0644 : 0777);
        record.mtime = packed - 100;
        append(zipformat::localHeader(record));
        out.insert(out.end(), data, data + item.content.size());
        zipformat::appendCentralRecord(central, record);
    }
    // Must be read before the directory is appended: the end records need the place where it
    // starts, not where it ends.
    const std::uint64_t centralOffset = out.size();
    append(central);
    append(zipformat::endRecords(items.size(), centralOffset, central.size(),
                                 folder.empty() ? std::string() : archiveLabelText(folder, {}, packed)));
    // Truncates, so an archive already at the path is replaced whole.
    std::ofstream file(testsupport::pathOf(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// Every file and link below `folder` (links not followed), named from it
// with "/".
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    // With the error code the iterator does not throw: an error ends the loop, and a folder that
    // cannot be opened gives an empty list.
    std::error_code ec;
    const fs::path root = testsupport::pathOf(native(folder));
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // is_directory follows a link, so a link to a folder would count as a folder and be left
        // out; the second test brings it back as an entry of its own. Real folders are not listed,
        // so one restored empty does not show here.
        if (!it->is_directory(ec) || it->is_symlink(ec)) {
            // generic_u8string gives "/" on Windows too. Its characters are of another type than
            // std::string's, hence the copy through iterators.
            const std::u8string name = it->path().lexically_relative(root).generic_u8string();
            out << QString::fromStdString(std::string(name.begin(), name.end()));
        }
    }
    // A folder's entries come in no set order. The expected lists are compared item by item, so
    // they must be written in sorted order as well.
    out.sort();
    return out;
}

}  // namespace

// Each test packs a small folder with runBackup, keeps a snapshot of it by the date packed,
// restores with restoreState and compares the disk with the snapshot. Qt Test calls init before
// every data row and cleanup after it, so a row starts from a new temporary folder and shares
// nothing on disk with another. The dates come from a set clock, not from the time of the test,
// which makes names with a date in them predictable.
class tst_Restore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyKeptDate_data();
    void everyKeptDate();
    void intoItsPlace_data();
    void intoItsPlace();
    void keptBothBesideAnotherEntry();
    void madeFoldersGetTheirTimes();
    void fromAMirror();
    void archivesOffTheList();
    void unsafeNames_data();
    void unsafeNames();
    void damagedAndLost_data();
    void damagedAndLost();
    void badRequests_data();
    void badRequests();
    void destinationNotWritableAsUser();
    void progressAndCancel();

private:
    QString source() const { return dir_->path() + "/datos"; }
    // Beside the packed folder, not inside it, so that a backup does not meet its own archives.
    std::string backupFolder() const { return native(dir_->path() + "/respaldo"); }
    // Worked out at each call from the two folders, so it needs no run before it and keeps no
    // state.
    std::string archive() const { return deriveArchiveName(native(source()), backupFolder()).archive; }
    void put(const QString& name, const QByteArray& bytes, std::int64_t mtime);
    // Runs a backup at the next hour; the snapshot of the state it packed.
    void run();
    // Four dates: files added, changed, removed, a folder removed, a link
    // retargeted.
    void makeDates();
    // With no destination given, the request's own is left unset, which restores into the folder's
    // place.
    RestoreRequest request(std::int64_t state, const QString& destination = {}) const;

    // Owned here: made by init, deleted by cleanup. The paths above are built on it, so they hold
    // only between the two.
    QTemporaryDir* dir_ = nullptr;
    // No test changes it. The files' times and the runs' dates are offsets from it, and the first
    // run of a test packs at exactly this second.
    std::int64_t clock_ = 1'700'000'000;  // 2023-11-14
    // Runs made in the current test: run number n, from 0, packs at clock_ + 3600 * n.
    int runs_ = 0;
    // What the folder held at each date, by the date the archive's label gives. Ordered, so
    // begin() is the oldest date and rbegin() the newest.
    std::map<std::int64_t, Tree> snapshots_;
};

// A failed check here keeps the test function from running for that row. The same object serves
// all the tests, so the members are set back by hand as well as the folder made anew.
void tst_Restore::init()
{
    dir_ = new QTemporaryDir(QDir::tempPath() + "/tst_restore-XXXXXX");
    QVERIFY(dir_->isValid());
    QDir().mkpath(dir_->path() + "/respaldo");
    runs_ = 0;
    snapshots_.clear();
    put("a.txt", "uno\n", clock_ - 5000);
    // One byte repeated, with another ending: data cut short would lack "fin" and show in the
    // comparison.
    put("b.bin", QByteArray(70000, 'b') + "fin", clock_ - 4000);
    put("sub/c.txt", "tres\n", clock_ - 3000);
    put("sub/hondo/d.txt", QByteArray("cuatro\n").repeated(500), clock_ - 2000);
    // Owner-only bits with the execute bit set, so that a restore that wrote the right bytes but
    // left the default permissions would be noticed.
    QFile::setPermissions(source() + "/sub/c.txt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#ifndef _WIN32
    // The target is relative and is kept as text: a restored copy of the folder has a link to its
    // own a.txt, not to the original's.
    fs::create_symlink("a.txt", testsupport::pathOf(native(source() + "/enlace")));
#endif
}

void tst_Restore::cleanup()
{
    // Deleting the object removes the temporary folder with all that the test put in it.
    delete dir_;
    dir_ = nullptr;
}

void tst_Restore::put(const QString& name, const QByteArray& bytes, std::int64_t mtime)
{
    // A check that fails in a helper marks the test as failed but returns from the helper alone:
    // the caller goes on.
    QVERIFY(testsupport::writeFileAt(source() + "/" + name, bytes, mtime));
}

void tst_Restore::run()
{
    BackupOptions options;
    // Worked out once and captured by value, so the clock stands still for the whole run however
    // often it is asked. The first run gets clock_, the second clock_ + 3600.
    const std::int64_t now = clock_ + 3600 * runs_++;
    options.clock = [now] { return now; };
    std::atomic<bool> cancel {false};
    const RunReport report = runBackup({{0, native(source())}}, 1, backupFolder(), {}, cancel, {}, {}, options);
    // One folder is asked for and one archive must be packed, so the calls in makeDates each have
    // a change in the folder before them.
    QCOMPARE(report.packedCount(), 1);
    SystemError error;
    // The date is read back from the archive's label, not taken from the clock, so the snapshot's
    // key is the date a restore would have to be asked for.
    const auto label = parseArchiveLabel(readArchiveIndex(archive(), error).comment);
    QVERIFY(label && label->packed);
    // Taken after the run, with no change to the folder in between, so it is the state that was
    // packed.
    snapshots_[*label->packed] = treeOf(dir_->path());
}

// The dates are clock_ and one, two and three hours later. b.bin is in the first and the last,
// with different contents; nuevo.txt is in all but the first; sub/hondo is in the first two;
// sub/c.txt changes at the third. A test that goes through the dates thus meets items missing,
// changed and come back.
void tst_Restore::makeDates()
{
    run();
    put("a.txt", "uno, cambiado\n", clock_ - 90);
    put("nuevo.txt", "nuevo\n", clock_ - 80);
    QVERIFY(QFile::remove(source() + "/b.bin"));
#ifndef _WIN32
    fs::remove(testsupport::pathOf(native(source() + "/enlace")));
    // A link's target cannot be changed in place, so the old link is removed first; creating one
    // over it would fail.
    fs::create_symlink("sub/c.txt", testsupport::pathOf(native(source() + "/enlace")));
#endif
    run();
    QVERIFY(QDir(source() + "/sub/hondo").removeRecursively());
    put("sub/c.txt", "tres, cambiado\n", clock_ - 70);
    run();
    put("b.bin", "otra vez b", clock_ - 60);
    run();
    // Four runs give four dates, so the state in the current archive counts as a kept date too.
    QCOMPARE(keptDates(backupFolder(), archive()).size(), std::size_t(4));
}

RestoreRequest tst_Restore::request(std::int64_t state, const QString& destination) const
{
    // Place, archive and folder are those of the fixture. A test that reads from elsewhere, such
    // as fromAMirror, overwrites place and archive and leaves the folder, which still names the
    // original.
    RestoreRequest request;
    request.place = backupFolder();
    request.archive = archive();
    request.folder = native(source());
    request.state = state;
    if (!destination.isEmpty())
        request.destination = native(destination);
    return request;
}

void tst_Restore::everyKeptDate_data()
{
    QTest::addColumn<QStringList>("selection");
    // No item: the request's selection stays empty.
    QTest::newRow("the whole folder") << QStringList();
    QTest::newRow("one file") << QStringList {"datos/sub/c.txt"};
    // b.bin is missing from the second and third dates, so this row also covers an item the date
    // did not hold, while sub/ is still restored.
    QTest::newRow("a subfolder, and a file") << QStringList {"datos/sub/", "datos/b.bin"};
    QTest::newRow("a subfolder named without its slash") << QStringList {"datos/sub"};
}

void tst_Restore::everyKeptDate()
{
    QFETCH(QStringList, selection);
    makeDates();
    int date = 0;
    // The four dates, oldest first, each into a folder of its own, so that nothing left by one
    // restore can stand in for what the next should write.
    for (const auto& [state, snapshot] : snapshots_) {
        const QString into = dir_->path() + "/destino" + QString::number(date++);
        // The destination must be there already; badRequests checks that a missing one is told and
        // not made.
        QVERIFY(QDir().mkpath(into));
        RestoreRequest wanted = request(state, into);
        for (const QString& item : selection)
            wanted.selection.push_back(item.toStdString());
        std::atomic<bool> cancel {false};
        const RestoreReport report = restoreState(wanted, {}, cancel);
        QVERIFY(!report.fault && !report.destinationError);
        QVERIFY(report.failed.empty() && report.lost.empty() && report.renamed.empty());
        const Tree expected = selectedOf(snapshot, selection);
        // An item the date did not hold is told.
        for (const QString& item : selection) {
            // The snapshot's keys carry a slash for folders and none for files. "datos/sub" is
            // found by the second lookup, "datos/sub/" and a file by the first.
            const bool held = snapshot.count(item.toStdString()) || snapshot.count(item.toStdString() + "/");
            QCOMPARE(std::count(report.unmatched.begin(), report.unmatched.end(), item.toStdString()), held ? 0 : 1);
        }
        // An unmatched item alone makes the report incomplete, though everything else was written.
        QCOMPARE(report.complete(), report.unmatched.empty());
        Tree restored = treeOf(into);
        bareFolders(restored, expected);
        QVERIFY2(describe(expected, restored).isEmpty(),
                 qPrintable(QString::number(state) + ": " + describe(expected, restored)));
    }
}

void tst_Restore::intoItsPlace_data()
{
    // With no trash the answer stays Replace but no toTrash is given, and the files in the way
    // must then stay. In the last row the answer comes from the callback, not from the request.
    QTest::addColumn<ConflictAnswer>("answer");
    QTest::addColumn<bool>("withTrash");
    QTest::newRow("replace") << ConflictAnswer::Replace << true;
    QTest::newRow("replace with no trash") << ConflictAnswer::Replace << false;
    QTest::newRow("keep both") << ConflictAnswer::KeepBoth << true;
    QTest::newRow("skip") << ConflictAnswer::Skip << true;
    QTest::newRow("asked once: keep both") << ConflictAnswer::Ask << true;
}

void tst_Restore::intoItsPlace()
{
    QFETCH(ConflictAnswer, answer);
    QFETCH(bool, withTrash);
    makeDates();
    // The oldest date, whose data have to come from an earlier version where they have changed
    // since.
    const std::int64_t first = snapshots_.begin()->first;
    const Tree then = snapshots_.begin()->second;
    // Changed since the last run: files that differ from every date.
    put("a.txt", "a de ahora", clock_ + 50);
    put("sub/c.txt", "c de ahora", clock_ + 60);
    // Two references from here on: `before` is the place just ahead of the restore, `then` is the
    // date being restored.
    const Tree before = treeOf(dir_->path());
    // In the way of the first date: a.txt, b.bin (another one since), c.txt
    // and the link (retargeted since).
    std::vector<std::string> conflicts {"datos/a.txt", "datos/b.bin", "datos/sub/c.txt"};
#ifndef _WIN32
    conflicts.push_back("datos/enlace");
#endif

    const QString trash = dir_->path() + "/papelera";
    QVERIFY(QDir().mkpath(trash));
    QStringList trashed;
    RestoreRequest wanted = request(first);
    wanted.conflicts = answer;
    int asked = 0;
    // Counts its calls: with several conflicts it must still be asked once, and its answer must
    // hold for all of them.
    wanted.ask = [&] {
        ++asked;
        return ConflictAnswer::KeepBoth;
    };
    if (withTrash) {
        // Stands in for the system's trash: moves the file to a folder under its number, 0 for the
        // first, and notes its old name at that same index. Numbers keep two files of the same
        // name apart. On an error nothing is noted, and the error goes back to the restore.
        wanted.toTrash = [&](const std::string& path) {
            std::error_code ec;
            fs::rename(testsupport::pathOf(path),
                       testsupport::pathOf(native(trash + "/" + QString::number(trashed.size()))), ec);
            if (ec)
                return SystemError::fromErrorCode(ec, path);
            trashed << QFileInfo(QString::fromStdString(path)).fileName();
            return SystemError();
        };
    }
    std::atomic<bool> cancel {false};
    const RestoreReport report = restoreState(wanted, {}, cancel);
    QVERIFY(!report.fault && !report.destinationError);
    QCOMPARE(asked, answer == ConflictAnswer::Ask ? 1 : 0);
    // The answer that took effect; the checks below follow this one, so the asked row is held to
    // what the keep-both row is.
    const ConflictAnswer used = answer == ConflictAnswer::Ask ? ConflictAnswer::KeepBoth : answer;
    QCOMPARE(report.answer, used);

    const Tree now = treeOf(dir_->path());
    // What the date did not hold stays; what it held and was removed since
    // comes back as it was.
    QCOMPARE(now.at("datos/nuevo.txt"), before.at("datos/nuevo.txt"));
    // Its folder was removed before the third run, so the restore has to make the folder again
    // too.
    QCOMPARE(now.at("datos/sub/hondo/d.txt"), then.at("datos/sub/hondo/d.txt"));
    for (const std::string& name : conflicts) {
        switch (used) {
        case ConflictAnswer::Replace:
            // Without a trash nothing may be lost: the current file must be the one from before
            // the restore.
            QCOMPARE(now.at(name), withTrash ? then.at(name) : before.at(name));
            break;
        case ConflictAnswer::KeepBoth: {
            QCOMPARE(now.at(name), before.at(name));
            const std::size_t slash = name.rfind('/');
            // The date goes before the extension of the last step. For "datos/a.txt" the slash is
            // at 5 and the dot at 7, giving "datos/a", the date in brackets and ".txt".
            // "datos/enlace" has no dot, so the date goes at the end; a dot before the last slash
            // belongs to a folder's name and does not count.
            const std::size_t dot = name.rfind('.');
            const std::size_t cut = dot == std::string::npos || dot < slash ? name.size() : dot;
            const std::string dated = name.substr(0, cut) + " (" + datedFolderName(first) + ")" + name.substr(cut);
            QVERIFY2(now.count(dated), dated.c_str());
            QCOMPARE(now.at(dated), then.at(name));
            break;
        }
        default:
            QCOMPARE(now.at(name), before.at(name));
        }
    }
    if (used == ConflictAnswer::Replace && withTrash) {
        // Exactly the conflicts: files that were missing or identical send nothing to the trash.
        QCOMPARE(report.replaced.size(), conflicts.size());
        QCOMPARE(std::size_t(trashed.size()), conflicts.size());
        QVERIFY(trashed.contains("a.txt") && trashed.contains("c.txt"));
        // The index of the name in the list is the number the file was given in the trash folder.
        // The content shows that the current file went there, not the archive's.
        QCOMPARE(testsupport::readFile(trash + "/" + QString::number(trashed.indexOf("a.txt"))),
                 QByteArray("a de ahora"));
    } else {
        QVERIFY(trashed.isEmpty());
    }
    // Each conflict lands in one tally by the answer used: replaced, kept both, skipped, or failed
    // where Replace had no trash. The others must then be zero.
    QCOMPARE(report.keptBoth.size(), used == ConflictAnswer::KeepBoth ? conflicts.size() : 0);
    QCOMPARE(report.skipped, std::uint64_t(used == ConflictAnswer::Skip ? conflicts.size() : 0));
    QCOMPARE(report.failed.size(), used == ConflictAnswer::Replace && !withTrash ? conflicts.size() : 0);
    for (const RestoreFailed& failed : report.failed)
        QCOMPARE(failed.cause, RestoreFailure::NoTrash);
    // Keeping both counts as complete; leaving a file by request or for want of a trash does not.
    QCOMPARE(report.complete(), withTrash && used != ConflictAnswer::Skip);

    // Restored again: what it would write is there already, and is left alone.
    if (withTrash && used != ConflictAnswer::Skip) {
        // With keep-both the current a.txt still differs from the date's, but the dated copy from
        // the first pass is identical to what would be written. It must be recognised, not joined
        // by a second copy, and the tree must not change.
        const RestoreReport again = restoreState(wanted, {}, cancel);
        QCOMPARE(again.restored, std::uint64_t(0));
        QVERIFY(again.identical >= conflicts.size());
        QVERIFY(again.failed.empty() && again.skipped == 0);
        QCOMPARE(treeOf(dir_->path()), now);
    }
}

// The dated name a kept copy would take is another entry's, which is
// missing from the place: the files are written after their names are
// chosen, so the copy must go around that name, not over it.
void tst_Restore::keptBothBesideAnotherEntry()
{
    const std::string dated = "a (" + datedFolderName(clock_) + ").txt";
    put(QString::fromStdString(dated), "otra entrada", clock_ - 100);
    run();
    // The name above was built with clock_, so the test depends on the run having packed at that
    // very second.
    QCOMPARE(snapshots_.begin()->first, clock_);
    // Now the name is free on disk yet still belongs to an entry of the archive. Looking at the
    // disk alone would give it to the copy of a.txt.
    QVERIFY(QFile::remove(source() + "/" + QString::fromStdString(dated)));
    put("a.txt", "a de ahora", clock_ + 50);

    RestoreRequest wanted = request(clock_);
    wanted.conflicts = ConflictAnswer::KeepBoth;
    std::atomic<bool> cancel {false};
    const RestoreReport report = restoreState(wanted, {}, cancel);
    QVERIFY(report.complete());
    const Tree now = treeOf(dir_->path());
    QCOMPARE(now.at("datos/a.txt").content, QByteArray("a de ahora"));
    QCOMPARE(now.at("datos/" + dated).content, QByteArray("otra entrada"));
    // The copy takes the next free name: "~2" goes after the date and before the extension. The
    // three files checked here are the current a.txt, the other entry under its own name, and the
    // date's a.txt.
    const std::string numbered = "datos/a (" + datedFolderName(clock_) + ")~2.txt";
    QVERIFY2(now.count(numbered), numbered.c_str());
    QCOMPARE(now.at(numbered).content, QByteArray("uno\n"));
}

void tst_Restore::madeFoldersGetTheirTimes()
{
    // Set once their files are in; the restore writes its files after it
    // made the folders.
    const std::map<QString, std::int64_t> times {
        {"", clock_ - 9000}, {"/sub", clock_ - 8000}, {"/sub/hondo", clock_ - 7000}};
    // Adding an entry to a folder changes that folder's time, so the times are set after init has
    // put the files in. The three differ, so a folder given another's time is caught.
    // setFolderTime gives back an error, hence the negation.
    for (const auto& [folder, time] : times)
        QVERIFY(!salvenda::platform::setFolderTime(native(source() + folder), time));
    run();
    const QString into = dir_->path() + "/destino";
    QVERIFY(QDir().mkpath(into));
    std::atomic<bool> cancel {false};
    QVERIFY(restoreState(request(clock_, into), {}, cancel).complete());
    for (const auto& [folder, time] : times) {
        SystemError error;
        // Looked at after the whole restore, when the last file is in: a time set when the folder
        // was made would have been overwritten by the files written into it.
        const auto node = examineNode(native(into + "/datos" + folder), error);
        QVERIFY(!error);
        QCOMPARE(node.mtimeSeconds, time);
    }
}

void tst_Restore::fromAMirror()
{
    makeDates();
    const QString mirror = dir_->path() + "/espejo";
    const QString empty = dir_->path() + "/espejo-vacio";
    QVERIFY(QDir().mkpath(empty));
    std::error_code ec;
    fs::copy(testsupport::pathOf(backupFolder()), testsupport::pathOf(native(mirror)), fs::copy_options::recursive, ec);
    QVERIFY2(!ec, ec.message().c_str());
    // In order: one that does not exist, one with no archives, and the copy. The search has to
    // pass over the first two, so the copy is found at index 2.
    const std::vector<std::string> mirrors {native(dir_->path() + "/no-existe"), native(empty), native(mirror)};

    std::optional<ArchiveSource> found = findArchive(native(source()), backupFolder(), mirrors);
    QVERIFY(found);
    // -1 stands for the backup folder itself, which comes before any mirror while it holds the
    // archive.
    QCOMPARE(found->mirror, -1);
    QCOMPARE(found->place, backupFolder());
    QVERIFY(QDir(QString::fromStdString(backupFolder())).removeRecursively());
    found = findArchive(native(source()), backupFolder(), mirrors);
    QVERIFY(found);
    QCOMPARE(found->mirror, 2);
    QCOMPARE(found->place, native(mirror));

    // The newest date and the oldest: the copy is recursive, so the earlier versions are in the
    // mirror too, and the oldest state needs them.
    for (const std::int64_t state : {snapshots_.begin()->first, snapshots_.rbegin()->first}) {
        const QString into = dir_->path() + "/destino" + QString::number(state);
        QVERIFY(QDir().mkpath(into));
        RestoreRequest wanted = request(state, into);
        // Both have to be changed together: the place is where the versions are looked for, the
        // archive is the file in it.
        wanted.place = found->place;
        wanted.archive = found->archive;
        std::atomic<bool> cancel {false};
        const RestoreReport report = restoreState(wanted, {}, cancel);
        QVERIFY(report.complete());
        const Tree restored = treeOf(into);
        QVERIFY2(describe(snapshots_.at(state), restored).isEmpty(),
                 qPrintable(describe(snapshots_.at(state), restored)));
    }
    QVERIFY(!findArchive(native(source()), backupFolder(), {native(empty)}));
}

// Beside the listed folders, every archive of ours in the backup folder
// (directly or in a drive subfolder) is offered by the folder its label
// names; a zip without our label and the versions are not. With the backup
// folder gone, they are looked for in the first mirror that holds any.
void tst_Restore::archivesOffTheList()
{
    makeDates();
    const QString other = dir_->path() + "/otra";
    QVERIFY(testsupport::writeFileAt(other + "/x.txt", "equis", clock_));
    std::atomic<bool> cancel {false};
    QCOMPARE(runBackup({{0, native(other)}}, 1, backupFolder(), {}, cancel).packedCount(), 1);
    // Kept for later: the name depends on the folder and the backup folder, and is compared with
    // what the listing finds.
    const std::string otherArchive = deriveArchiveName(native(other), backupFolder()).archive;
    // Another computer's folder, in a drive subfolder.
    const std::string far = native(dir_->path() + "/lejos");
    const QString backup = QString::fromStdString(backupFolder());
    QVERIFY(QDir().mkpath(backup + "/C"));
    QVERIFY(
        writeZip(native(backup + "/C/lejos.zip"), {{"lejos/l.txt", zipformat::EntryKind::File, "ele"}}, far, clock_));
    // Another program's zip, a zip that is no zip, and a folder's archive
    // copied among the versions: none is offered.
    QVERIFY(writeZip(native(backup + "/ajeno.zip"), {{"ajeno/f.txt", zipformat::EntryKind::File, "efe"}}, {}, 0));
    testsupport::writeFile(backup + "/roto.zip", "no es un zip");
    QVERIFY(QDir(backup + "/versiones").exists());
    // This archive is well formed and carries a label, so its place among the versions is all that
    // keeps it out of the list.
    const QString inVersions = backup + "/versiones/2000-01-01 00.00";
    QVERIFY(QDir().mkpath(inVersions));
    QVERIFY(writeZip(native(inVersions + "/vieja.zip"), {{"vieja/v.txt", zipformat::EntryKind::File, "uve"}},
                     native(dir_->path() + "/vieja"), clock_));

    const std::vector<FoundArchive> found = archivesIn(backupFolder());
    QStringList named;
    for (const FoundArchive& archive : found)
        named << QString::fromStdString(archive.folder);
    // Ordered by folder. The three share the temporary folder as parent, so datos, lejos and otra
    // decide the order, wherever each archive lies.
    QCOMPARE(named, (QStringList {QString::fromStdString(native(source())), QString::fromStdString(far),
                                  QString::fromStdString(native(other))}));

    // The list's folder first (once, though listed twice), then the others
    // by name.
    const std::vector<std::string> listed {native(source()), native(source() + "/")};
    std::vector<FolderArchive> folders = foldersWithArchives(listed, backupFolder(), {});
    QCOMPARE(folders.size(), std::size_t(3));
    QCOMPARE(folders[0].folder, native(source()));
    QVERIFY(folders[0].listed);
    QCOMPARE(folders[0].source.archive, archive());
    QCOMPARE(folders[1].folder, far);
    QCOMPARE(folders[2].folder, native(other));
    QCOMPARE(folders[2].source.archive, otherArchive);
    QCOMPARE(folders[2].source.mirror, -1);
    QVERIFY(!folders[1].listed && !folders[2].listed);
    // Its dates read as a listed folder's do.
    QCOMPARE(keptDates(folders[2].source.place, folders[2].source.archive).size(), std::size_t(1));

    // The backup folder gone: from the first mirror that holds any.
    const QString mirror = dir_->path() + "/espejo";
    const QString empty = dir_->path() + "/espejo-vacio";
    QVERIFY(QDir().mkpath(empty));
    std::error_code ec;
    fs::copy(testsupport::pathOf(backupFolder()), testsupport::pathOf(native(mirror)), fs::copy_options::recursive, ec);
    QVERIFY2(!ec, ec.message().c_str());
    QVERIFY(QDir(backup).removeRecursively());
    const std::vector<std::string> mirrors {native(dir_->path() + "/no-existe"), native(empty), native(mirror)};
    // Gives the place alone, without looking for a given folder's archive; with the backup folder
    // gone, a mirror that is missing or empty does not count.
    const std::optional<ArchiveSource> place = placeOfArchives(backupFolder(), mirrors);
    QVERIFY(place);
    QCOMPARE(place->mirror, 2);
    folders = foldersWithArchives(listed, backupFolder(), mirrors);
    QCOMPARE(folders.size(), std::size_t(3));
    QCOMPARE(folders[2].folder, native(other));
    QCOMPARE(folders[2].source.place, native(mirror));
    QCOMPARE(folders[2].source.mirror, 2);
    // No archives anywhere gives no place, not the last mirror tried.
    QVERIFY(!placeOfArchives(backupFolder(), {native(empty)}));
}

// `refused` counts entries not written for their name, `renamed` those written under another.
// Entries that fail for a link on the way are in neither and are checked by unsafeNames itself.
void tst_Restore::unsafeNames_data()
{
    // "f name", "d name/", "l name -> target"; "L name -> target": a link
    // already in the destination; @ is the temporary folder.
    QTest::addColumn<QStringList>("names");
    // Puts the Windows naming rules into the request, so those rows run on any system.
    QTest::addColumn<bool>("windowsRules");
    QTest::addColumn<QStringList>("written");  // below the destination
    QTest::addColumn<NameProblem>("problem");  // of the first refused or renamed entry
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("renamed");
    const NameProblem none = NameProblem::None;
    QTest::newRow("plain") << QStringList {"f datos/a.txt"} << false << QStringList {"datos/a.txt"} << none << 0 << 0;
    // Names with ".." are refused, not shortened to something that fits, and the good entry after
    // them is still written.
    QTest::newRow("parent steps") << QStringList {"f datos/../../fuera.txt", "f ../fuera.txt", "f datos/ok.txt"}
                                  << false << QStringList {"datos/ok.txt"} << NameProblem::DotStep << 2 << 0;
#ifdef _WIN32
    const NameProblem fullPath = NameProblem::Drive;  // "C:/..."
#else
    const NameProblem fullPath = NameProblem::Absolute;
#endif
    // Points into the temporary folder but beside the destination, where the sweep of the whole
    // folder would find the file.
    QTest::newRow("a full path") << QStringList {"f @/fuera.txt"} << false << QStringList {} << fullPath << 1 << 0;
    QTest::newRow("empty step") << QStringList {"f datos//x.txt"} << false << QStringList {} << NameProblem::EmptyStep
                                << 1 << 0;
    // The NUL is added apart, as it would end a string literal. A reader that stopped at it would
    // take the entry for "datos/a", so the whole name is refused.
    QTest::newRow("a NUL") << QStringList {QString("f datos/a") + QChar(0) + "/../../fuera.txt"} << false
                           << QStringList {} << NameProblem::Nul << 1 << 0;
    QTest::newRow("backslashes, Windows")
        << QStringList {"f datos\\..\\..\\fuera.txt"} << true << QStringList {} << NameProblem::Backslash << 1 << 0;
    QTest::newRow("a drive, Windows") << QStringList {"f C:/fuera.txt"} << true << QStringList {} << NameProblem::Drive
                                      << 1 << 0;
    // Each reserved character becomes "_": "a:b?.txt" gives "a_b_.txt". The entry beside it keeps
    // its name and is not counted.
    QTest::newRow("reserved characters, Windows")
        << QStringList {"f datos/a:b?.txt", "f datos/ok.txt"} << true << QStringList {"datos/a_b_.txt", "datos/ok.txt"}
        << NameProblem::ReservedCharacter << 0 << 1;
    QTest::newRow("trailing dot and space, Windows")
        << QStringList {"f datos/nota.", "f datos/otra "} << true << QStringList {"datos/nota_", "datos/otra_"}
        << NameProblem::TrailingDotOrSpace << 0 << 2;
    // CON is a device on Windows even with an extension, so the step is changed at its start:
    // "_CON.txt".
    QTest::newRow("a device name, Windows") << QStringList {"f datos/CON.txt"} << true << QStringList {"datos/_CON.txt"}
                                            << NameProblem::DeviceName << 0 << 1;
    // The new name is the folder's, so it is told once, and the two files below follow it without
    // being counted themselves.
    QTest::newRow("a renamed folder, Windows")
        << QStringList {"d datos/d:x/", "f datos/d:x/f.txt", "f datos/d:x/g.txt"} << true
        << QStringList {"datos/d_x/f.txt", "datos/d_x/g.txt"} << NameProblem::ReservedCharacter << 0 << 1;
    // "a:b" would become "a_b", which another entry already has. One renaming is expected, so the
    // entry truly called "a_b" keeps its name though it comes later, and the other gets "~2".
    QTest::newRow("a safe name taken, Windows")
        << QStringList {"f datos/a:b", "f datos/a_b"} << true << QStringList {"datos/a_b", "datos/a_b~2"}
        << NameProblem::ReservedCharacter << 0 << 1;
    // 300 letters and the extension make 304 characters. What is written has 234 letters, "~" and
    // ".txt", 239 in all: the middle is cut and the extension kept.
    QTest::newRow("a name too long") << QStringList {"f datos/" + QString(300, 'n') + ".txt"} << false
                                     << QStringList {"datos/" + QString(234, 'n') + "~.txt"} << NameProblem::TooLong
                                     << 0 << 1;
#ifdef _WIN32
    const QStringList links;  // told, not made
#else
    const QStringList links {"datos/l"};
#endif
    QTest::newRow("a link") << QStringList {"l datos/l -> a.txt"} << false << links << none << 0 << 0;
#ifndef _WIN32
    // The link itself is part of the tree and is made as it stands, pointing outside. The file
    // after it would go through the link, so it fails and the outside folder stays empty.
    QTest::newRow("a link out, then a file below it") << QStringList {"l datos/a -> @/fuera", "f datos/a/passwd"}
                                                      << false << QStringList {"datos/a"} << none << 0 << 0;
    // Here the link comes from the disk, not from the archive: the same must hold for what was in
    // the destination before.
    QTest::newRow("a link found in the destination")
        << QStringList {"L datos/b -> @/fuera", "f datos/b/x"} << false << QStringList {"datos/b"} << none << 0 << 0;
#endif
}

void tst_Restore::unsafeNames()
{
    QFETCH(QStringList, names);
    QFETCH(bool, windowsRules);
    QFETCH(QStringList, written);
    QFETCH(NameProblem, problem);
    QFETCH(int, refused);
    QFETCH(int, renamed);
    const QString outside = dir_->path() + "/fuera";
    QVERIFY(QDir().mkpath(outside));
    const QString into = dir_->path() + "/destino";
    QVERIFY(QDir().mkpath(into));
    std::vector<ZipItem> items;
    for (QString line : names) {
        // The temporary folder is known only now, so the row's "@" is filled in here. The kind is
        // the first character and the name starts at the third.
        line.replace("@", dir_->path());
        const QChar kind = line.at(0);
        QString name = line.mid(2);
        ZipItem item;
        if (kind == 'L') {
            const auto arrow = name.indexOf(" -> ");
            // Makes the folder that will hold the link, so the link can be put there before the
            // restore.
            QVERIFY(QDir().mkpath(QFileInfo(into + "/" + name.left(arrow)).path()));
            fs::create_symlink(testsupport::pathOf(native(name.mid(arrow + 4))),
                               testsupport::pathOf(native(into + "/" + name.left(arrow))));
            // The link is on disk, not in the archive, so it adds no entry.
            continue;
        }
        if (kind == 'l') {
            const auto arrow = name.indexOf(" -> ");
            item.kind = zipformat::EntryKind::Link;
            // A ZIP entry for a link holds the target as its content. The arrow with its spaces is
            // four characters long, so the target starts four after it.
            item.content = name.mid(arrow + 4).toStdString();
            name = name.left(arrow);
        } else if (kind == 'd') {
            item.kind = zipformat::EntryKind::Folder;
        } else {
            item.content = "contenido de " + name.toStdString();
        }
        item.name = name.toStdString();
        items.push_back(item);
    }
    const std::string zip = native(dir_->path() + "/respaldo/extrano.zip");
    // Labelled as the fixture's folder and packed at clock_, which are the folder and the date the
    // request below asks for.
    QVERIFY(writeZip(zip, items, native(source()), clock_));

    RestoreRequest wanted;
    wanted.place = backupFolder();
    wanted.archive = zip;
    wanted.folder = native(source());
    wanted.state = clock_;
    wanted.destination = native(into);
    if (windowsRules)
        wanted.rules = salvenda::platform::kWindowsPathRules;
    std::atomic<bool> cancel {false};
    const RestoreReport report = restoreState(wanted, {}, cancel);
    QVERIFY(!report.fault && !report.destinationError);

    // Only what the row names is written, and nothing outside the destination.
    QCOMPARE(filesBelow(into), written);
    // The folder the links point to must stay empty.
    QCOMPARE(filesBelow(outside), QStringList());
    // A second, wider sweep over the whole temporary folder finds a file written beside the
    // destination, such as "fuera.txt". The archive and the packed folder were there before, so
    // they are taken out of the list.
    QStringList everywhere = filesBelow(dir_->path());
    everywhere.removeAll("respaldo/extrano.zip");
    everywhere.removeIf([](const QString& path) { return path.startsWith("datos/"); });  // the fixture's folder
    for (QString& path : written)
        path.prepend("destino/");
    QCOMPARE(everywhere, written);

    int refusals = 0;
    for (const RestoreFailed& failed : report.failed) {
        // Told where links cannot be made: the row then expects nothing written.
        if (failed.cause == RestoreFailure::LinkUnsupported) {
            QVERIFY(written.isEmpty());  // links are made wherever the system makes them
            continue;
        }
        if (failed.cause == RestoreFailure::Refused) {
            ++refusals;
            // The report's own reason must be one that refuses; the row names the reason of the
            // first refusal only.
            QVERIFY(refusesEntry(failed.problem));
            if (refusals == 1)
                QCOMPARE(failed.problem, problem);
        } else {
            // Anything below a link fails as the link on the way.
            QCOMPARE(failed.cause, RestoreFailure::System);
            QVERIFY2(failed.error.is(Condition::IsLink), conditionName(failed.error.condition()));
            QVERIFY(QString::fromStdString(failed.name).endsWith("passwd")
                    || QString::fromStdString(failed.name).endsWith("/x"));
        }
    }
    QCOMPARE(refusals, refused);
    QCOMPARE(int(report.renamed.size()), renamed);
    if (renamed > 0) {
        QCOMPARE(report.renamed.front().problem, problem);
        // A problem that leads to a new name must not be one that refuses the entry.
        QVERIFY(!refusesEntry(problem));
        // The reported path is checked on disk, so it has to name the place the entry really went
        // to.
        QVERIFY(QFileInfo::exists(QString::fromStdString(report.renamed.front().path)));
    }
}

void tst_Restore::damagedAndLost_data()
{
    QTest::addColumn<bool>("lost");
    QTest::newRow("damaged in the archive") << false;
    QTest::newRow("lost from an earlier date") << true;
}

void tst_Restore::damagedAndLost()
{
    QFETCH(bool, lost);
    run();
    const std::int64_t first = snapshots_.begin()->first;
    QVERIFY(testsupport::flipDataByte(archive()));
    SystemError error;
    // Read after the byte was changed: the names and sizes can still be listed, since the damage
    // is in an entry's data and not in the directory.
    const ArchiveIndex index = readArchiveIndex(archive(), error);
    // The damaged entry is taken to be the one with the most compressed bytes. Names and entries
    // run in parallel, so its position in one gives its name in the other.
    const auto largest =
        std::max_element(index.entries.begin(), index.entries.end(), [](const CentralEntry& a, const CentralEntry& b) {
            return a.compressedSize < b.compressedSize;
        });
    const std::string damaged = index.names[std::size_t(largest - index.entries.begin())];
    if (lost) {
        // The next run packs it anew, and its earlier data, damaged, go into
        // no version: that date's content is lost.
        put(QString::fromStdString(damaged).mid(6), "cambiado", clock_ - 10);
        // The file is changed first, with the leading "datos/" (six characters) cut off as put()
        // adds the folder itself. The changed file leaves the old content to the versions, which
        // do not take damaged data.
        run();
    }
    const QString into = dir_->path() + "/destino";
    QVERIFY(QDir().mkpath(into));
    // A file already where the damaged one would go stays as it was.
    testsupport::writeFile(into + "/" + QString::fromStdString(damaged), "lo de antes");
    RestoreRequest wanted = request(first, into);
    wanted.conflicts = ConflictAnswer::Replace;
    // A trash that refuses every file: the one in the way could not be replaced even if the data
    // were good. The cause told below must still be the damage.
    wanted.toTrash = [](const std::string& path) { return SystemError::of(Condition::Other, path); };
    std::atomic<bool> cancel {false};
    const RestoreReport report = restoreState(wanted, {}, cancel);
    QVERIFY(!report.complete());
    if (lost) {
        QVERIFY(report.failed.empty());
        QCOMPARE(report.lost, std::vector<std::string> {damaged});
    } else {
        QVERIFY(report.lost.empty());
        QCOMPARE(report.failed.size(), std::size_t(1));
        QCOMPARE(report.failed.front().name, damaged);
        QCOMPARE(report.failed.front().cause, RestoreFailure::Damaged);
    }
    QCOMPARE(testsupport::readFile(into + "/" + QString::fromStdString(damaged)), QByteArray("lo de antes"));
    // The damaged entry is checked on its own above, so it is taken out of both trees; all the
    // others must be as the date held them.
    Tree expected = snapshots_.at(first);
    Tree restored = treeOf(into);
    expected.erase(damaged);
    restored.erase(damaged);
    QVERIFY2(describe(expected, restored).isEmpty(), qPrintable(describe(expected, restored)));
}

void tst_Restore::badRequests_data()
{
    QTest::addColumn<QString>("bad");
    QTest::newRow("a date with no version") << "date";
    QTest::newRow("a destination that is missing") << "missing";
    QTest::newRow("a destination that is a file") << "file";
    QTest::newRow("a path not in the archive") << "path";
}

void tst_Restore::badRequests()
{
    QFETCH(QString, bad);
    run();
    const QString into = dir_->path() + "/destino";
    QVERIFY(QDir().mkpath(into));
    // Starts from a request that would succeed, into a folder that exists; each row then spoils
    // one thing.
    RestoreRequest wanted = request(snapshots_.begin()->first, into);
    if (bad == "date")
        wanted.state += 60;
    else if (bad == "missing")
        wanted.destination = native(into + "/no-existe");
    else if (bad == "file") {
        testsupport::writeFile(into + "/archivo", "x");
        wanted.destination = native(into + "/archivo");
    } else
        wanted.selection = {"datos/no-existe.txt", "datos/a.txt"};
    std::atomic<bool> cancel {false};
    const RestoreReport report = restoreState(wanted, {}, cancel);
    QVERIFY(!report.complete());
    // Only the wrong date is a fault of the whole request. A bad destination is told apart from
    // it, and a path that is not held is told as unmatched while the rest goes on.
    QCOMPARE(bool(report.fault), bad == "date");
    QCOMPARE(report.noSuchDate, bad == "date");
    QCOMPARE(report.destinationError.condition(), bad == "missing" ? Condition::NotFound
                                                  : bad == "file"  ? Condition::NotAFolder
                                                                   : Condition::None);
    if (bad == "path") {
        QCOMPARE(report.unmatched, std::vector<std::string> {"datos/no-existe.txt"});
        // The good item beside the wrong one is restored.
        QCOMPARE(filesBelow(into), QStringList {"datos/a.txt"});
    } else {
        // Nothing is written. In the file row, what is listed is the file the test itself put
        // there.
        QCOMPARE(filesBelow(into), bad == "file" ? QStringList {"archivo"} : QStringList());
    }
}

void tst_Restore::destinationNotWritableAsUser()
{
#ifdef _WIN32
    QSKIP("nothing refuses new files in a folder here on Windows: Wine enforces no access lists");
#endif
    // Changing to another user takes root's rights, so without them the test is skipped, not
    // failed.
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    run();
    // Everything readable by others; the destination root's, 0755.
    QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                    | QFile::ExeGroup));
    // Made by the current user, so the other user may read it but not create anything in it.
    const QString into = dir_->path() + "/destino";
    QVERIFY(QDir().mkpath(into));
    const RestoreRequest wanted = request(snapshots_.begin()->first, into);
    // The outcome comes back as text: the condition's name, "|" and the number restored, with
    // "fault|" ahead if there was a fault. The expected text ends in "|0", so the refusal must
    // come before anything is written.
    const testsupport::ChildResult child = testsupport::runAsNobody([&]() -> std::string {
        std::atomic<bool> cancel {false};
        const RestoreReport report = restoreState(wanted, {}, cancel);
        return std::string(report.fault ? "fault|" : "") + conditionName(report.destinationError.condition()) + "|"
               + std::to_string(report.restored);
    });
    QVERIFY2(child.ran, child.failure.c_str());
    QCOMPARE(child.report, std::string(conditionName(Condition::AccessDenied)) + "|0");
    QCOMPARE(filesBelow(into), QStringList());
}

void tst_Restore::progressAndCancel()
{
    run();
    const QString into = dir_->path() + "/destino";
    QVERIFY(QDir().mkpath(into));
    std::atomic<bool> cancel {false};
    std::vector<RestoreProgress> told;
    const RestoreReport whole = restoreState(
        request(snapshots_.begin()->first, into), [&](const RestoreProgress& progress) { told.push_back(progress); },
        cancel);
    QVERIFY(whole.complete());
    QVERIFY(!told.empty());
    // The last call must bring both counts to their totals, and the bytes total must be the one
    // the report gives.
    QCOMPARE(told.back().entriesDone, told.back().entriesTotal);
    QCOMPARE(told.back().bytesDone, told.back().bytesTotal);
    QCOMPARE(told.back().bytesTotal, whole.bytes);

    const QString again = dir_->path() + "/otra";
    QVERIFY(QDir().mkpath(again));
    const RestoreReport stopped = restoreState(
        request(snapshots_.begin()->first, again),
        [&](const RestoreProgress& progress) {
            // Sets, from inside the callback, the same flag the restore was given. Three entries
            // done leaves others of the fixture to write, so fewer are restored than in the whole
            // run.
            if (progress.entriesDone >= 3)
                cancel = true;
        },
        cancel);
    QVERIFY(stopped.cancelled && !stopped.complete());
    QVERIFY(stopped.restored < whole.restored);
}

// Supplies main() with an application object that needs no display. The moc file comes after it
// because the Q_OBJECT class is defined in this source, not in a header.
QTEST_GUILESS_MAIN(tst_Restore)
#include "tst_restore.moc"
