// The restore window: a folder backed up at two dates, its older tree, the
// search across dates, and restores into a chosen folder (also read from a
// mirror when the backup folder is gone) and into the original place with
// a file in the way. What it reads comes from a loading thread: the window
// waits for it (QTRY_), and an answer to an earlier choice never overwrites
// the current one. An archive of a folder off the list is offered too.

#include "Unit2.h"
#include "restorewindow.h"

#include "backup/backuprun.h"
#include "support/boxanswer.h"
#include "support/files.h"
#include "support/trees.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace salvenda;

class tst_RestoreWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void olderVersionIntoAChosenFolder_data();
    void olderVersionIntoAChosenFolder();
    void inPlaceKeepingBoth();
    void archivesOffTheListAreOffered();
    void staleAnswersAreDropped();
    void openedFromTheMainWindow();

private:
    QString source() const { return m_dir->path() + "/datos"; }
    QString backupFolder() const { return m_dir->path() + "/respaldo"; }
    // A folder off the window's list, with a backup of its own.
    QString other() const { return m_dir->path() + "/otra"; }
    void put(const QString& name, const QByteArray& bytes, std::int64_t mtime);
    void run(std::int64_t now, const QString& folder = {});
    // The tree's row of `name` ("datos/a.txt") at the date shown.
    QModelIndex treeRow(RestoreWindow& window, const QString& name);

    std::unique_ptr<QTemporaryDir> m_dir;
    static constexpr std::int64_t kClock = 1'700'000'000;
    static constexpr const char* kOld = "uno\n";
    static constexpr const char* kNew = "uno, cambiado y más largo\n";
};

void tst_RestoreWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QDir().mkpath(backupFolder());
    put("a.txt", kOld, kClock - 5000);
    put("sub/b.txt", "bbb", kClock - 4000);
    run(kClock);
    put("a.txt", kNew, kClock - 100);
    run(kClock + 3600);
}

void tst_RestoreWindow::cleanup() { m_dir.reset(); }

void tst_RestoreWindow::put(const QString& name, const QByteArray& bytes, std::int64_t mtime)
{
    QVERIFY(testsupport::writeFileAt(source() + "/" + name, bytes, mtime));
}

void tst_RestoreWindow::run(std::int64_t now, const QString& folder)
{
    backup::BackupOptions options;
    options.clock = [now] { return now; };
    std::atomic<bool> cancel {false};
    const backup::RunReport report =
        backup::runBackup({{0, QDir::toNativeSeparators(folder.isEmpty() ? source() : folder).toStdString()}}, 1,
                          QDir::toNativeSeparators(backupFolder()).toStdString(), {}, cancel, {}, {}, options);
    QCOMPARE(report.packedCount(), 1);
}

QModelIndex tst_RestoreWindow::treeRow(RestoreWindow& window, const QString& name)
{
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("tree"));
    const QAbstractItemModel* model = tree->model();
    const auto match =
        model->match(model->index(0, 0), RestoreWindow::kNameRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return match.isEmpty() ? QModelIndex() : match.first();
}

void tst_RestoreWindow::olderVersionIntoAChosenFolder_data()
{
    QTest::addColumn<bool>("fromMirror");  // the backup folder gone, its copy in the mirror
    QTest::newRow("backup folder") << false;
    QTest::newRow("mirror") << true;
}

// Picking the older date shows the older file; the search finds both
// versions; the older one restored into a chosen folder has its content.
void tst_RestoreWindow::olderVersionIntoAChosenFolder()
{
    QFETCH(bool, fromMirror);
    const QString mirror = m_dir->path() + "/espejo";
    std::vector<std::string> mirrors {QDir::toNativeSeparators(m_dir->path() + "/otro").toStdString(),
                                      QDir::toNativeSeparators(mirror).toStdString()};
    if (fromMirror)
        QVERIFY(QDir().rename(backupFolder(), mirror));

    RestoreWindow window(QDir::toNativeSeparators(backupFolder()).toStdString(), mirrors,
                         {QDir::toNativeSeparators(source()).toStdString()});
    window.show();
    QTRY_VERIFY(!window.isLoading());
    QCOMPARE(window.currentFolder(), QDir::toNativeSeparators(source()));
    QCOMPARE(window.sourceMirror(), fromMirror ? 1 : -1);
    QCOMPARE(window.dates().size(), std::size_t(2));
    QVERIFY(window.dates()[0].current);

    // "actual" first: the new size; the older date: the old one.
    QModelIndex row = treeRow(window, "datos/a.txt");
    QVERIFY(row.isValid());
    QCOMPARE(row.siblingAtColumn(1).data(RestoreWindow::kSizeRole).toULongLong(), qulonglong(qstrlen(kNew)));
    window.findChild<QListWidget*>(QStringLiteral("dateList"))->setCurrentRow(1);
    QTRY_VERIFY(!window.isLoading());
    row = treeRow(window, "datos/a.txt");
    QVERIFY(row.isValid());
    QCOMPARE(row.siblingAtColumn(1).data(RestoreWindow::kSizeRole).toULongLong(), qulonglong(qstrlen(kOld)));
    QVERIFY(treeRow(window, "datos/sub/b.txt").isValid());

    // Two versions of a.txt, one of b.txt's name not matching.
    QTest::keyClicks(window.findChild<QLineEdit*>(QStringLiteral("searchEdit")), "A.t");
    QTRY_VERIFY(!window.isLoading());
    auto* results = window.findChild<QTreeWidget*>(QStringLiteral("searchResults"));
    QVERIFY(results->isVisible());
    QCOMPARE(results->topLevelItemCount(), 2);
    QTreeWidgetItem* older = nullptr;
    for (int i = 0; i < results->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = results->topLevelItem(i);
        QCOMPARE(item->data(0, RestoreWindow::kNameRole).toString(), QStringLiteral("datos/a.txt"));
        if (item->data(0, RestoreWindow::kStateRole).toLongLong() == window.dates()[1].state)
            older = item;
    }
    QVERIFY(older);
    QCOMPARE(older->data(0, RestoreWindow::kSizeRole).toULongLong(), qulonglong(qstrlen(kOld)));
    results->setCurrentItem(older);

    const QString destination = m_dir->path() + "/destino";
    QVERIFY(QDir().mkpath(destination));
    window.setDestinationChooser([&] { return QDir::toNativeSeparators(destination); });
    QSignalSpy finished(&window, &RestoreWindow::restoreFinished);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("restoreElsewhere")), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QCOMPARE(testsupport::readFile(destination + "/datos/a.txt"), QByteArray(kOld));
    QCOMPARE(QDir(destination + "/datos").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"a.txt"});
    QCOMPARE(testsupport::readFile(source() + "/a.txt"), QByteArray(kNew));
}

// Back in its place at the older date, with the current file in the way:
// "Conservar los dos" keeps it and writes the older one beside it.
void tst_RestoreWindow::inPlaceKeepingBoth()
{
    RestoreWindow window(QDir::toNativeSeparators(backupFolder()).toStdString(), {},
                         {QDir::toNativeSeparators(source()).toStdString()});
    window.show();
    QTRY_VERIFY(!window.isLoading());
    window.findChild<QListWidget*>(QStringLiteral("dateList"))->setCurrentRow(1);
    QTRY_VERIFY(!window.isLoading());
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("tree"));
    tree->selectionModel()->select(treeRow(window, "datos/a.txt"),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    testsupport::BoxAnswer answer([](QMessageBox* box) {
        QCOMPARE(box->objectName(), QStringLiteral("conflictBox"));
        box->findChild<QPushButton*>(QStringLiteral("conservarAmbos"))->click();
    });
    QSignalSpy finished(&window, &RestoreWindow::restoreFinished);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("restoreInPlace")), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QVERIFY(answer.seen);

    QCOMPARE(testsupport::readFile(source() + "/a.txt"), QByteArray(kNew));
    const QStringList beside = QDir(source()).entryList({"a (*).txt"}, QDir::Files);
    QCOMPARE(beside.size(), 1);
    QCOMPARE(testsupport::readFile(source() + "/" + beside.first()), QByteArray(kOld));
    QCOMPARE(testsupport::readFile(source() + "/sub/b.txt"), QByteArray("bbb"));
}

// Beside the list's folder, the archive of a folder off the list found in
// the backup folder is offered, named by that folder, with its own dates
// and tree; another program's zip is not.
void tst_RestoreWindow::archivesOffTheListAreOffered()
{
    QVERIFY(testsupport::writeFileAt(other() + "/x.txt", "equis", kClock - 10));
    run(kClock + 7200, other());
    testsupport::writeFile(backupFolder() + "/ajeno.zip", "PK no es nuestro");

    RestoreWindow window(QDir::toNativeSeparators(backupFolder()).toStdString(), {},
                         {QDir::toNativeSeparators(source()).toStdString()});
    window.show();
    QTRY_VERIFY(!window.isLoading());
    QCOMPARE(window.folders(), (QStringList {QDir::toNativeSeparators(source()), QDir::toNativeSeparators(other())}));
    window.findChild<QComboBox*>(QStringLiteral("folderBox"))->setCurrentIndex(1);
    QTRY_VERIFY(!window.isLoading());
    QCOMPARE(window.currentFolder(), QDir::toNativeSeparators(other()));
    QCOMPARE(window.dates().size(), std::size_t(1));
    QVERIFY(treeRow(window, "otra/x.txt").isValid());
    QVERIFY(!treeRow(window, "datos/a.txt").isValid());
}

// The window answers before anything is read, and what was asked for an
// earlier choice (another folder, another date, a search the user has
// cleared) never ends up shown over the current one.
void tst_RestoreWindow::staleAnswersAreDropped()
{
    QVERIFY(testsupport::writeFileAt(other() + "/x.txt", "equis", kClock - 10));
    run(kClock + 7200, other());
    RestoreWindow window(QDir::toNativeSeparators(backupFolder()).toStdString(), {},
                         {QDir::toNativeSeparators(source()).toStdString()});
    window.show();
    // Nothing is read on the window's thread: nothing can be restored yet.
    QVERIFY(window.isLoading());
    auto* inPlace = window.findChild<QPushButton*>(QStringLiteral("restoreInPlace"));
    QVERIFY(!inPlace->isEnabled());
    QTRY_VERIFY(!window.isLoading());
    QVERIFY(inPlace->isEnabled());

    auto* folderBox = window.findChild<QComboBox*>(QStringLiteral("folderBox"));
    auto* dateList = window.findChild<QListWidget*>(QStringLiteral("dateList"));
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    auto* results = window.findChild<QTreeWidget*>(QStringLiteral("searchResults"));
    const auto newSize = [&] {
        const QModelIndex row = treeRow(window, "datos/a.txt");
        return row.isValid() ? row.siblingAtColumn(1).data(RestoreWindow::kSizeRole).toULongLong() : 0;
    };

    // The other folder, and back before its dates are read.
    folderBox->setCurrentIndex(1);
    folderBox->setCurrentIndex(0);
    QTRY_VERIFY(!window.isLoading());
    QCOMPARE(window.dates().size(), std::size_t(2));
    QCOMPARE(dateList->count(), 2);
    QCOMPARE(newSize(), qulonglong(qstrlen(kNew)));

    // The older date, and back before its tree is read.
    dateList->setCurrentRow(1);
    dateList->setCurrentRow(0);
    QTRY_VERIFY(!window.isLoading());
    QCOMPARE(newSize(), qulonglong(qstrlen(kNew)));

    // A search typed, then cleared before its answer: the tree stays.
    QTest::keyClicks(search, "a.t");
    search->clear();
    QTRY_VERIFY(!window.isLoading());
    QVERIFY(!results->isVisible());
    QCOMPARE(results->topLevelItemCount(), 0);
    QCOMPARE(newSize(), qulonglong(qstrlen(kNew)));

    // Typed further: the answer to the whole text only.
    QTest::keyClicks(search, "b");
    QTest::keyClicks(search, "x");
    QTRY_VERIFY(!window.isLoading());
    QVERIFY(results->isVisible());
    QCOMPARE(results->topLevelItemCount(), 0);
    search->clear();
    QTest::keyClicks(search, "b.t");
    QTRY_VERIFY(!window.isLoading());
    QCOMPARE(results->topLevelItemCount(), 1);
    QCOMPARE(results->topLevelItem(0)->data(0, RestoreWindow::kNameRole).toString(), QStringLiteral("datos/sub/b.txt"));
}

// The folder list's menu names "Restaurar archivos…" above "Verificar las
// copias…" and "Opciones…", and opens the window; so does Ctrl+R, over the
// list and the backup folder the main window shows.
void tst_RestoreWindow::openedFromTheMainWindow()
{
    TForm2 form;
    form.setExecutablePath(m_dir->filePath("programa/salvenda"));
    QDir().mkpath(m_dir->filePath("programa"));
    form.setErrorSink([](const QString& message) { QFAIL(qPrintable(message)); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ListaARespaldar->setEntries({QDir::toNativeSeparators(source())});
    form.DirectoryEdit1->setText(QDir::toNativeSeparators(backupFolder()));

    bool menuSeen = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menuSeen)
            return;
        menuSeen = true;
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->objectName(), QStringLiteral("restaurar"));
        QCOMPARE(actions[1]->objectName(), QStringLiteral("verificar"));
        QCOMPARE(actions[2]->objectName(), QStringLiteral("opciones"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actions[0]).center());
    });
    answer.start(10);
    QTimer::singleShot(5000, this, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    QWidget* viewport = form.ListaARespaldar->viewport();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 10), viewport->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(viewport, &rightClick);
    QTRY_VERIFY(form.restoreWindow());
    QVERIFY(menuSeen);
    QTRY_VERIFY(!form.restoreWindow()->isLoading());
    QCOMPARE(form.restoreWindow()->currentFolder(), QDir::toNativeSeparators(source()));
    QCOMPARE(form.restoreWindow()->dates().size(), std::size_t(2));
    form.restoreWindow()->close();
    QTRY_VERIFY(!form.restoreWindow());

    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
    QVERIFY(form.restoreWindow());
    QVERIFY(form.restoreWindow()->isVisible());
}

QTEST_MAIN(tst_RestoreWindow)
#include "tst_restorewindow.moc"
