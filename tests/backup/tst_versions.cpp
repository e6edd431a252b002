// Versions: every run that replaces a folder's archive first keeps what it
// replaced, so that every kept date gives back, through the engine's own
// reader, exactly the tree the folder held then; every archive and version
// stays a ZIP archive the common readers take. Pruning by the keeping rule
// over many days leaves the dates the rule names, each still whole. An entry
// of the earlier archive whose data are damaged is not carried over: the
// new archive packs it from the folder, and a version that cannot hold it
// says its content of that date is lost rather than give another.

#include "backup/archiveindex.h"
#include "backup/archivelabel.h"
#include "backup/archivename.h"
#include "backup/backuprun.h"
#include "backup/versions.h"
#include "platform/fileaccess.h"
#include "platform/localtime.h"

#include "support/archivereaders.h"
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
#include <set>

using namespace salvenda::backup;
using salvenda::platform::SystemError;

namespace {

namespace fs = std::filesystem;

using Node = testsupport::TreeNode;
using testsupport::Tree;

// An empty text means that the trees are equal; otherwise it serves as the message of the failed
// check.
QString describe(const Tree& a, const Tree& b) { return testsupport::treeDifference(a, b); }

// Most tests change the source folder, run a backup and store a snapshot of the tree under the
// date the archive then carries. checkDates() reads the kept dates back through the engine and
// compares each with its snapshot. A snapshot must be taken before the next change, or dates and
// trees no longer belong together.
class tst_Versions : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyKeptDateRestores_data();
    void everyKeptDateRestores();
    void damagedOldEntries_data();
    void damagedOldEntries();
    void pruningKeepsTheRuleAndEveryDate();
    void versionsOff();
    void searchReadsEachListOnce_data();
    void searchReadsEachListOnce();

private:
    enum Change { Added, Changed, Removed, Renamed, LinkRetargeted, FolderRemoved, TouchedOnly, Everything };

    QString source() const { return dir_->path() + "/datos"; }
    std::string backupFolder() const { return QDir::toNativeSeparators(dir_->path() + "/respaldo").toStdString(); }
    // The path comes from the engine's own naming, so the tests hold no archive name that would
    // have to follow a change of that rule.
    std::string archive() const
    {
        return deriveArchiveName(QDir::toNativeSeparators(source()).toStdString(), backupFolder()).archive;
    }
    // Writes `bytes` to the file `name` of the source with the time `mtime`.
    void put(const QString& name, const QByteArray& bytes, std::int64_t mtime);
    void apply(Change change, int round);
    // Runs a backup at `now`; the archive's date for the state it packed.
    RunReport run(std::int64_t now, const VersionRule& rule = {});
    Tree snapshot() const;
    std::int64_t archiveDate() const;
    // Every kept date of the archive gives back its snapshot.
    void checkDates(const std::map<std::int64_t, Tree>& snapshots, bool allSnapshotsKept);

    QTemporaryDir* dir_ = nullptr;
    std::int64_t clock_ = 1'700'000'000;  // 2023-11-14
};

void tst_Versions::init()
{
    dir_ = new QTemporaryDir(QDir::tempPath() + "/tst_versions-XXXXXX");
    QVERIFY(dir_->isValid());
    QDir().mkpath(dir_->path() + "/respaldo");
    put("a.txt", "uno\n", clock_ - 5000);
    put("b.bin", QByteArray(70000, 'b') + "fin", clock_ - 4000);
    put("sub/c.txt", "tres\n", clock_ - 3000);
    put("sub/hondo/d.txt", QByteArray("cuatro\n").repeated(500), clock_ - 2000);
#ifndef _WIN32
    // The target is relative and resolved from the link's own folder, so it means datos/a.txt.
    fs::create_symlink("a.txt", testsupport::pathOf(QDir::toNativeSeparators(source() + "/enlace").toStdString()));
#endif
}

void tst_Versions::cleanup()
{
    // Names that are not UTF-8 too, which QDir does not remove.
    std::error_code ignored;
    fs::remove_all(testsupport::pathOf(QDir::toNativeSeparators(dir_->path()).toStdString()), ignored);
    delete dir_;
    dir_ = nullptr;
}

// A QVERIFY that fails here leaves only this helper; the test goes on, marked as failed.
void tst_Versions::put(const QString& name, const QByteArray& bytes, std::int64_t mtime)
{
    QVERIFY(testsupport::writeFileAt(source() + "/" + name, bytes, mtime));
}

// Makes the change of one round, 1 to 3. The rounds differ, so that each run normally meets a new
// state and has a version to write.
void tst_Versions::apply(Change change, int round)
{
    const QByteArray mark = QByteArray::number(round);
    // One second more each round, so that a file written again differs in time as well as in
    // content: rounds 1 to 3 give clock_ - 99 to clock_ - 97.
    const std::int64_t when = clock_ - 100 + round;
    switch (change) {
    case Added:
        put("nuevo" + mark + ".txt", "nuevo " + mark, when);
        break;
    case Changed:
        put("sub/c.txt", "tres, cambiado " + mark, when);
        break;
    case Removed:
        QFile::remove(source() + (round == 1 ? "/a.txt" : round == 2 ? "/b.bin" : "/sub/c.txt"));
        break;
    // Alone, this change takes the name from c.txt to c1.txt, c2.txt and c3.txt. mid(0, 1) yields
    // at most one name, so an empty folder does nothing.
    case Renamed:
        // Whichever name c.txt has now (none once its folder went).
        for (const QString& name : QDir(source() + "/sub").entryList({"c*.txt"}, QDir::Files).mid(0, 1))
            QVERIFY(QFile::rename(source() + "/sub/" + name, source() + "/sub/c" + mark + ".txt"));
        break;
    case LinkRetargeted: {
#ifndef _WIN32
        const fs::path link = testsupport::pathOf(QDir::toNativeSeparators(source() + "/enlace").toStdString());
        // create_symlink fails when the path exists, so the old link goes first. Odd rounds point
        // to sub/c.txt and even ones to a path that does not exist, for a dangling link must be
        // kept too.
        fs::remove(link);
        fs::create_symlink(round % 2 ? "sub/c.txt" : "no/existe", link);
#endif
        break;
    }
    case FolderRemoved:
        // In round 3 the folder is made and removed before the run, so with this change alone the
        // backup meets the same files as after round 2.
        if (round == 3)
            put("otra/e.txt", "cinco", when);
        QDir(source() + (round == 1 ? "/sub/hondo" : round == 2 ? "/sub" : "/otra")).removeRecursively();
        break;
    case TouchedOnly: {
        // ReadWrite leaves the content alone; only the modification time of b.bin moves.
        QFile file(source() + "/b.bin");
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(when), QFileDevice::FileModificationTime));
        break;
    }
    case Everything:
        // The order counts. Round 2 removes sub last, after the others have worked in it. In round
        // 3 Changed writes sub/c.txt anew, Removed deletes it, and Renamed then finds no c*.txt.
        for (const Change each : {Added, Changed, Removed, Renamed, LinkRetargeted, FolderRemoved})
            apply(each, round);
        break;
    }
}

// Backs up the one source folder, without mirrors and with the clock held at `now`.
RunReport tst_Versions::run(std::int64_t now, const VersionRule& rule)
{
    BackupOptions options;
    options.versions = rule;
    options.clock = [now] { return now; };
    std::atomic<bool> cancel {false};
    return runBackup({{0, QDir::toNativeSeparators(source()).toStdString()}}, 1, backupFolder(), {}, cancel, {}, {},
                     options);
}

Tree tst_Versions::snapshot() const { return testsupport::treeOf(dir_->path(), "datos"); }

// Reads the date from the label in the archive's ZIP comment, and gives -1 when there is no label
// or it has no date. Snapshots are stored under this date and not under the `now` given to run(),
// because the engine may choose another one, as it does when the clock is set back.
std::int64_t tst_Versions::archiveDate() const
{
    SystemError error;
    const ArchiveIndex index = readArchiveIndex(archive(), error);
    const auto label = parseArchiveLabel(index.comment);
    return label && label->packed ? *label->packed : -1;
}

// Reads back each kept date and compares names, types, contents, permissions and times with the
// snapshot of that date. `allSnapshotsKept` adds that no date has gone; after pruning it must be
// false. A kept date without a snapshot fails either way.
void tst_Versions::checkDates(const std::map<std::int64_t, Tree>& snapshots, bool allSnapshotsKept)
{
    std::vector<VersionFault> faults;
    const std::vector<KeptDate> dates = keptDates(backupFolder(), archive(), &faults);
    QVERIFY(faults.empty());
    // The dates run from the oldest to the newest, and the last is the archive itself and not a
    // version.
    QVERIFY(!dates.empty() && dates.back().current);
    if (allSnapshotsKept)
        QCOMPARE(dates.size(), snapshots.size());
    for (const KeptDate& date : dates) {
        const auto expected = snapshots.find(date.state);
        QVERIFY2(expected != snapshots.end(), qPrintable(QString::number(date.state)));
        StateOf state;
        // stateAt() and readState() return something that tests true on a fault, hence the
        // negations.
        QVERIFY(!stateAt(backupFolder(), archive(), date.state, state));
        QCOMPARE(state.lost, std::uint64_t(0));
        Tree restored;
        bool whole = true;
        // Returning true goes on to the next entry. One that cannot be read is only noted in
        // `whole`, so it does not cut the read short.
        QVERIFY(!readState(state, [&](const ListedEntry& entry, const std::string& content, bool readable) {
            whole = whole && readable;
            // Folders get the time 0, which leaves their times out of the comparison; other
            // entries keep theirs.
            Node node {entry.type, QByteArray::fromStdString(content), entry.permissions,
                       entry.type == ListedType::Folder ? 0 : entry.mtime};
            restored[entry.name] = node;
            return true;
        }));
        QVERIFY(whole);
        Tree wanted = expected->second;
#ifdef _WIN32
        // Windows keeps no Unix permissions: what the archive says is made up.
        for (auto* tree : {&wanted, &restored})
            for (auto& [name, node] : *tree)
                node.permissions = 0;
#endif
        QVERIFY2(describe(wanted, restored).isEmpty(),
                 qPrintable(QString::number(date.state) + ": " + describe(wanted, restored)));
    }
}

void tst_Versions::everyKeptDateRestores_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("file added") << int(Added);
    QTest::newRow("file changed") << int(Changed);
    QTest::newRow("file removed") << int(Removed);
    QTest::newRow("file renamed") << int(Renamed);
#ifndef _WIN32
    // Left out on Windows, where apply() makes no link and the rounds would bring no change.
    QTest::newRow("link retargeted") << int(LinkRetargeted);
#endif
    QTest::newRow("folder removed") << int(FolderRemoved);
    QTest::newRow("only a time changed") << int(TouchedOnly);
    QTest::newRow("all of them") << int(Everything);
}

void tst_Versions::everyKeptDateRestores()
{
    QFETCH(int, change);
    std::map<std::int64_t, Tree> snapshots;
    Tree before;
    // Round 0 packs the first archive; rounds 1 to 3 change the folder first. The runs are at
    // clock_, clock_ + 3600, clock_ + 7200 and then clock_ again. If the last state took clock_ as
    // its date, it would overwrite the first snapshot in the map, and the check of the dates would
    // fail.
    for (int round = 0; round < 4; ++round) {
        if (round > 0)
            apply(Change(change), round);
        // A clock set back still gives the new state a date of its own.
        const RunReport report = run(clock_ + (round == 3 ? 0 : round) * 3600);
        QCOMPARE(report.packedCount(), 1);
        const EntryReport& entry = report.entries.front();
        const Tree now = snapshot();
        // Tested in one direction only: a tree that differs must be packed anew, while an equal
        // one may be reported as unchanged.
        if (round > 0 && now != before)
            QVERIFY(!entry.unchanged);
        // A version is written exactly when a run replaces an archive, so the first run has none
        // and neither has an unchanged one.
        QCOMPARE(entry.version.has_value(), round > 0 && !entry.unchanged);
        before = now;
        // After an unchanged run the archive keeps its date, so this replaces the snapshot of that
        // date with an equal one and adds none.
        snapshots[archiveDate()] = now;
        checkDates(snapshots, true);
    }
    // A run with nothing changed keeps the archive and writes no version.
    const RunReport again = run(clock_ + 4 * 3600);
    QVERIFY(again.entries.front().unchanged && !again.entries.front().version);
    checkDates(snapshots, true);

    std::vector<std::string> files {archive()};
    for (const KeptDate& date : keptDates(backupFolder(), archive()))
        files.push_back(date.path);
    for (const std::string& file : files) {
        // The refusal is empty when the readers take the archive, and otherwise says why not.
        const QString refusal = testsupport::readersRefusal(QString::fromStdString(file));
        QVERIFY2(refusal.isEmpty(), qPrintable(QString::fromStdString(file) + ": " + refusal));
    }
}

void tst_Versions::damagedOldEntries_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("an unchanged file") << false;
    QTest::newRow("a changed file") << true;
}

void tst_Versions::damagedOldEntries()
{
    QFETCH(bool, changed);
    std::map<std::int64_t, Tree> snapshots;
    QCOMPARE(run(clock_).packedCount(), 1);
    const std::int64_t first = archiveDate();
    snapshots[first] = snapshot();

    // One byte of b.bin's compressed data flipped in the archive.
    SystemError error;
    const ArchiveIndex index = readArchiveIndex(archive(), error);
    const auto& names = index.names;
    // names and entries run in parallel, so the position of the name also finds the record with
    // the offset. A name that is not found gives names.size(), which the next check catches.
    const std::size_t at = std::find(names.begin(), names.end(), "datos/b.bin") - names.begin();
    QVERIFY(at < names.size());
    const CentralEntry entry = index.entries[at];
    QFile file(QString::fromStdString(archive()));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A ZIP local header has 30 fixed bytes before the name. With the 11 bytes of "datos/b.bin"
    // the sum is 30 + 11 + 9 + 10, so the flipped byte lies 60 bytes after the start of the
    // header.
    const qint64 data = qint64(entry.localOffset) + 30 + entry.nameLength + 9 + 10;
    QVERIFY(file.seek(data));
    const char byte = file.read(1).at(0);
    // Reading moved the position on by one byte, so the second seek is needed to write over the
    // same one.
    QVERIFY(file.seek(data));
    file.write(QByteArray(1, char(byte ^ 0x5a)));
    file.close();

    // a.txt changes in both rows, so that the second run has a reason to replace the archive and
    // write a version.
    put("a.txt", "otro contenido", clock_ - 50);
    if (changed)
        put("b.bin", "b cambiado", clock_ - 40);
    const RunReport report = run(clock_ + 3600);
    QCOMPARE(report.packedCount(), 1);
    const EntryReport& packed = report.entries.front();
    QVERIFY(packed.version);
    // An unchanged b.bin would be taken from the earlier archive, where its data fail: one copy
    // fault, made good from the folder. A changed one is packed from the folder anyway, so no copy
    // fails, but the version needs the earlier content, which is whole nowhere: one damaged entry.
    QCOMPARE(packed.copyFaults, std::uint64_t(changed ? 0 : 1));
    QCOMPARE(packed.version->damaged, std::uint64_t(changed ? 1 : 0));
    snapshots[archiveDate()] = snapshot();
    if (!changed) {
        // The damaged entry stayed unchanged: the new archive holds it again
        // whole, and both dates restore.
        checkDates(snapshots, true);
        return;
    }
    // Its content of the first date is lost, and said to be; the rest is whole.
    StateOf state;
    QVERIFY(!stateAt(backupFolder(), archive(), first, state));
    QCOMPARE(state.lost, std::uint64_t(1));
    // Only b.bin may be unreadable, and it must be: `readable == lost` catches both a loss that is
    // not reported and one too many. For the other files the content must equal the first
    // snapshot; folders and links only have to be readable.
    QVERIFY(!readState(state, [&](const ListedEntry& listed, const std::string& content, bool readable) {
        const bool lost = listed.name == "datos/b.bin";
        if (readable == lost)
            return false;
        if (!lost && listed.type == ListedType::File)
            return snapshots[first][listed.name].content == QByteArray::fromStdString(content);
        return true;
    }));
}

void tst_Versions::pruningKeepsTheRuleAndEveryDate()
{
    constexpr std::int64_t kDay = 86400;
    const VersionRule rule;  // 14 days, 8 weeks, 12 months
    std::map<std::int64_t, Tree> snapshots;
    std::int64_t now = clock_;
    for (int day = 0; day < 400; ++day) {
        now = clock_ + day * kDay;
        // diario.txt changes daily, so each run replaces the archive and leaves a version for the
        // rule to judge.
        put("diario.txt", "día " + QByteArray::number(day), now - 60);
        if (day % 7 == 0)
            put("semanal" + QByteArray::number(day % 5) + ".txt", "semana " + QByteArray::number(day), now - 60);
        const RunReport report = run(now, rule);
        QVERIFY2(report.packedCount() == 1, qPrintable(QString::number(day)));
        QVERIFY(!report.entries.front().pruneFault);
        snapshots[archiveDate()] = snapshot();
    }
    const std::vector<KeptDate> dates = keptDates(backupFolder(), archive());
    std::vector<std::int64_t> versions;
    for (const KeptDate& date : dates) {
        if (!date.current)
            versions.push_back(date.state);
    }
    // Every day of the last 14; one a week for the 8 weeks before; one a
    // month for the 12 months before that; nothing older.
    const auto within = [&](std::int64_t from, std::int64_t to) {
        // The range takes in `from` and leaves out `to`, so that neighbouring ranges share no
        // version.
        return std::count_if(versions.begin(), versions.end(),
                             [&](std::int64_t state) { return now - state >= from && now - state < to; });
    };
    QCOMPARE(within(0, 14 * kDay), 13);  // the current state is the 14th day
    // From 14 to 70 days are 56 days, or 8 weeks. Such a span can begin in the middle of a
    // calendar week and then touches 9 of them, so both counts are right.
    const auto weekly = within(14 * kDay, 70 * kDay);
    QVERIFY2(weekly >= 8 && weekly <= 9, qPrintable(QString::number(weekly)));
    // The 400 daily runs give ages up to 399 days, so this range reaches from October 2024 back to
    // November 2023. These are 12 calendar months, and the check allows one either way.
    const auto monthly = within(70 * kDay, 70 * kDay + 365 * kDay + kDay);
    QVERIFY2(monthly >= 11 && monthly <= 13, qPrintable(QString::number(monthly)));
    QCOMPARE(std::int64_t(versions.size()), within(0, 70 * kDay + 366 * kDay));
    // No two weekly versions in one calendar week, nor two monthly ones in
    // one month.
    std::set<std::int64_t> weeks;
    std::set<int> months;
    for (const std::int64_t state : versions) {
        salvenda::platform::CalendarTime local;
        QVERIFY(salvenda::platform::localCalendarTime(state, local));
        const std::int64_t age = now - state;
        // insert().second is false for a key already there. Day 0, 1 January 1970, was a Thursday,
        // so adding 3 before the division starts the weeks on Monday: Sunday, day 3, gives 6 / 7 =
        // 0, and Monday, day 4, gives 7 / 7 = 1. Months use year * 12 + month, which keeps
        // December 2023 (24288) apart from January 2024 (24289).
        if (age >= 14 * kDay && age < 70 * kDay)
            QVERIFY(
                weeks.insert((daysSinceEpoch(local.year, unsigned(local.month), unsigned(local.day)) + 3) / 7).second);
        else if (age >= 70 * kDay)
            QVERIFY(months.insert(local.year * 12 + local.month).second);
    }
    // Pruned dates have no match among the kept ones, hence false; each date that is left must
    // still restore whole.
    checkDates(snapshots, false);
}

void tst_Versions::versionsOff()
{
    VersionRule off;
    off.keep = false;
    QCOMPARE(run(clock_, off).packedCount(), 1);
    // The change makes the second run replace the archive, the moment at which a version would be
    // written if they were on.
    put("a.txt", "cambiado", clock_ - 10);
    const RunReport report = run(clock_ + 60, off);
    QCOMPARE(report.packedCount(), 1);
    QVERIFY(!report.entries.front().version);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(backupFolder()) + "/versiones"));
}

// A name searched across every kept date in one pass over the lists finds
// what filesNamed finds over each date's state, names that the list must
// escape included; a date whose list does not read back is left out by both.
void tst_Versions::searchReadsEachListOnce_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("names");  // -1: only compared
#ifndef _WIN32
    // The matches are Carta.TXT, carta vieja.odt, otra carta.txt, the four "carta N.txt", the name
    // with the backslash and the link: 9. The last two do not exist on Windows, which leaves 7.
    // The files in cartas do not count, since only their folder has the word.
    QTest::newRow("many names, case ignored") << QByteArray("CARTA") << 9;
#else
    QTest::newRow("many names, case ignored") << QByteArray("CARTA") << 7;
#endif
    QTest::newRow("an extension") << QByteArray(".txt") << -1;
    QTest::newRow("a folder's name only") << QByteArray("hondo") << 0;
    QTest::newRow("nothing") << QByteArray("no hay tal") << 0;
    QTest::newRow("every file") << QByteArray() << -1;
#ifndef _WIN32
    QTest::newRow("a backslash") << QByteArray("\\") << 1;
    QTest::newRow("a tab") << QByteArray("\t") << 1;
    QTest::newRow("a byte that is not UTF-8") << QByteArray("\xff") << 1;
#endif
}

void tst_Versions::searchReadsEachListOnce()
{
    QFETCH(QByteArray, text);
    QFETCH(int, names);
    const std::string wanted = text.toStdString();
#ifndef _WIN32
    // Names that the list escapes, which Windows does not take.
    const auto odd = [this](const std::string& name, const std::string& content) {
        std::ofstream out(testsupport::pathOf(source().toStdString()) / name, std::ios::binary | std::ios::trunc);
        out << content;
    };
#endif
    // Each file has its own history: Carta.TXT has new content each round, carta vieja.odt in
    // rounds 0 and 2, and otra carta.txt lives from round 1 until round 3 removes it. Each round
    // also adds one file that stays.
    for (int round = 0; round < 4; ++round) {
        const QByteArray mark = QByteArray::number(round);
        put("Carta.TXT", "carta " + mark, clock_ - 100 + round);
        if (round % 2 == 0)
            put("sub/hondo/carta vieja.odt", "vieja " + mark, clock_ - 90 + round);
        if (round == 1)
            put("sub/otra carta.txt", "otra", clock_ - 80);
        if (round == 3)
            QVERIFY(QFile::remove(source() + "/sub/otra carta.txt"));
        put("cartas/e" + mark + ".bin", "sin la palabra", clock_ - 70 + round);
        put("sub/carta " + mark + ".txt", "una por ronda", clock_ - 60 + round);
#ifndef _WIN32
        odd("con\\barra carta.txt", "barra " + mark.toStdString());
        odd("con\ttab.txt", "tab");
        odd("no utf8 \xff.txt", round < 2 ? "antes" : "despues");
        // On the first round there is no link yet; remove() then returns false and does not throw.
        fs::remove(testsupport::pathOf(QDir::toNativeSeparators(source() + "/enlace carta").toStdString()));
        fs::create_symlink(round % 2 ? "a.txt" : "Carta.TXT",
                           testsupport::pathOf(QDir::toNativeSeparators(source() + "/enlace carta").toStdString()));
#endif
        QCOMPARE(run(clock_ + round * 3600).packedCount(), 1);
    }

    // The reference for the search: it loads the whole state of each date and searches those. A
    // date whose state cannot be loaded is skipped, which is the behaviour the one-pass search
    // must match.
    const auto throughStates = [&] {
        std::vector<StateOf> states;
        std::int64_t currentState = 0;
        for (const KeptDate& date : keptDates(backupFolder(), archive())) {
            StateOf state;
            if (stateAt(backupFolder(), archive(), date.state, state))
                continue;
            if (date.current)
                currentState = date.state;
            states.push_back(std::move(state));
        }
        // The pointers are taken only once `states` is complete, because a push_back that grows
        // the vector would move the states and leave earlier pointers dangling.
        std::vector<const StateOf*> oldestFirst;
        for (const StateOf& state : states)
            oldestFirst.push_back(&state);
        return filesNamed(oldestFirst, currentState, wanted);
    };
    // Turns a result into text, so that one comparison covers it and a failure shows both sides. A
    // version reads state/size/crc, the crc as 8 hex digits, with * for the current one; "carta 0"
    // has size 7.
    const auto describe = [](const std::map<std::string, std::vector<FileVersion>>& found) {
        QString text;
        for (const auto& [name, versions] : found) {
            text += QString::fromStdString(name) + ":";
            for (const FileVersion& version : versions)
                text += QStringLiteral(" %1/%2/%3%4")
                            .arg(version.state)
                            .arg(version.size)
                            .arg(version.crc, 8, 16, QLatin1Char('0'))
                            .arg(version.current ? "*" : "");
            text += "\n";
        }
        return text;
    };
    // Four runs an hour apart, each with changes, give three versions and the archive.
    QCOMPARE(keptDates(backupFolder(), archive()).size(), std::size_t(4));
    const auto expected = throughStates();
    QCOMPARE(describe(filesNamed(backupFolder(), archive(), wanted)), describe(expected));
    if (names >= 0)
        QCOMPARE(int(expected.size()), names);
    if (wanted == "CARTA") {
        // Carta.TXT: a content a date, the last one the current.
        const auto& carta = expected.at("datos/Carta.TXT");
        // The removed otra carta.txt was in two states, those of rounds 1 and 2, but with the same
        // content, so it counts as one version, and not a current one.
        QCOMPARE(carta.size(), std::size_t(4));
        QVERIFY(carta.back().current && !carta.front().current);
        QCOMPARE(expected.at("datos/sub/otra carta.txt").size(), std::size_t(1));
        QVERIFY(!expected.at("datos/sub/otra carta.txt").front().current);
    }

    // The second date's list damaged: both leave that date out.
    const KeptDate second = keptDates(backupFolder(), archive()).at(1);
    SystemError error;
    const ArchiveIndex index = readArchiveIndex(second.path, error);
    // The flip below relies on the list being the last entry of the version.
    QVERIFY(index.readable && index.names.back() == kListName);
    QFile file(QString::fromStdString(second.path));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A ZIP local header holds the lengths of the name and the extra field at offset 26, two bytes
    // each, low byte first; the data begin after the 30 fixed bytes and both. quint8 keeps bytes
    // from 128 up from counting as negative: 0x2c 0x01 gives 44 + 256 = 300.
    QVERIFY(file.seek(qint64(index.entries.back().localOffset) + 26));
    const QByteArray lengths = file.read(4);
    const qint64 data = qint64(index.entries.back().localOffset) + 30 + quint8(lengths[0]) + 256 * quint8(lengths[1])
                        + quint8(lengths[2]) + 256 * quint8(lengths[3]);
    // Half the compressed size lands in the middle of the list's data, well away from the headers.
    QVERIFY(file.seek(data + qint64(index.entries.back().compressedSize) / 2));
    const char byte = file.read(1).at(0);
    QVERIFY(file.seek(data + qint64(index.entries.back().compressedSize) / 2));
    file.write(QByteArray(1, char(byte ^ 0x5a)));
    file.close();
    StateOf state;
    // Shows that the flip did spoil the date. Without this, the comparison after it could pass
    // with nothing damaged.
    QVERIFY(stateAt(backupFolder(), archive(), second.state, state));
    QCOMPARE(describe(filesNamed(backupFolder(), archive(), wanted)), describe(throughStates()));
}

}  // namespace

QTEST_GUILESS_MAIN(tst_Versions)
#include "tst_versions.moc"
