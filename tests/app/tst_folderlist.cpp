// Building the folder list: the folder tree, the add button and its caption,
// the remove button and its confirmation, the volume selector; and the
// options, opened from the list's context menu.

#include "Unit2.h"
#include "optionsdialog.h"

#include "support/boxanswer.h"
#include "support/files.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using testsupport::BoxAnswer;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false lets the event go on to the watched widget, which therefore still paints as
    // usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

// Each test works on a new folder tree and a new form, both made in init(). The program folder is
// shared by all of them, so whatever a test saves there has to be removed before the next one
// starts.
class tst_FolderList : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void treeListsRootAncestorsAndSortedSubfolders();
    void captionFollowsTheTree();
    void mouseMoveRepaintsEveryTime();
    void enterOpensSelectedFolder();
    void movingSelectionRaisesNoChange();
    void folderThatCannotBeEnteredKeepsTree();
    void addSelectedFolder_data();
    void addSelectedFolder();
    void addingTwiceKeepsBoth();
    void folderNameWithLineBreakIsRefused();
    void removeWithoutSelectionShowsNothing();
    void removeAnswers_data();
    void removeAnswers();
    void choosingShownDriveChangesNothing();
    void optionsFromTheListMenu_data();
    void optionsFromTheListMenu();
    void badOptionsAreToldAtStart();

private:
    // Finds the first row with exactly this text, or -1. The search runs from the top, where the
    // root and the ancestors stand, so an ancestor would win over a subfolder of the same name.
    int rowOf(const QString& text) const
    {
        for (int i = 0; i < m_form->DirectoryListBox1->count(); ++i)
            if (m_form->DirectoryListBox1->item(i)->text() == text)
                return i;
        return -1;
    }
    // The root of the test's folders and a path below it, as the tree shows
    // them (on Windows the drive, and backslashes).
    QString rootText() const
    {
#ifdef Q_OS_WIN
        // The first three characters are the drive with its slash, so "C:/Users" gives "C:\".
        return QDir::toNativeSeparators(m_tree->path().left(3));
#else
        return QStringLiteral("/");
#endif
    }
    // With no argument this is the folder that init() opened; otherwise below has to begin with a
    // slash, as in "/Beta".
    QString treePath(const QString& below = QString()) const
    {
        return QDir::toNativeSeparators(m_tree->path() + below);
    }
    // The list and the options are expected beside the executable path that the form is given,
    // which is why each form in these tests is pointed into m_program.
    QString listFile() const { return m_program.filePath(QStringLiteral("salvenda.txt")); }
    QString optionsFile() const { return m_program.filePath(QStringLiteral("opciones.txt")); }

    // Lives as long as the test object, unlike the tree and the form, which are replaced for every
    // test.
    QTemporaryDir m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
    std::unique_ptr<TForm2> m_form;
    // The messages the forms pass to their error sink; tests check it both for the expected text
    // and for silence.
    QStringList m_errors;
};

// Sets up the common start: a tree with three visible folders, a hidden one and a file, no saved
// list or options, and a form showing that tree. The names mix upper and lower case so that the
// sort order can be checked.
void tst_FolderList::init()
{
    m_tree = std::make_unique<QTemporaryDir>();
    QDir root(m_tree->path());
    for (const char* folder : {"Zeta", "alfa/sub", "Beta", ".oculta"})
        QVERIFY(root.mkpath(QString::fromLatin1(folder)));
    QFile file(root.filePath(QStringLiteral("archivo.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // m_program outlives the test, so files left by the previous one are removed before the new
    // form is built.
    QFile::remove(listFile());
    QFile::remove(optionsFile());

    m_errors.clear();
    m_form = std::make_unique<TForm2>();
    m_form->setExecutablePath(m_program.filePath(QStringLiteral("salvenda")));
    // The sink is set before show(), because the form can report bad options as early as when its
    // window opens.
    m_form->setErrorSink([this](const QString& message) { m_errors.append(message); });
    QVERIFY(m_form->DirectoryListBox1->setDirectory(m_tree->path()));
    m_form->show();
    // Tests that count paint events or send clicks need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// The form goes before the folder it displays, so the temporary folder is deleted when no window
// is showing it any more.
void tst_FolderList::cleanup()
{
    m_form.reset();
    m_tree.reset();
}

void tst_FolderList::treeListsRootAncestorsAndSortedSubfolders()
{
    const DirectoryListBox* tree = m_form->DirectoryListBox1;
    // Cuts off the root and splits the rest into one name per ancestor: "/tmp/abc" gives "tmp" and
    // "abc". The last part is the current folder itself.
    const QStringList parts = treePath().mid(rootText().size()).split(QDir::separator(), Qt::SkipEmptyParts);
    QStringList expectedTexts {rootText()};
    expectedTexts += parts;
    // The order ignores case; by character code, "Beta" and "Zeta" would both come before "alfa".
    expectedTexts += QStringList {"alfa", "Beta", "Zeta"};  // no hidden folder, no file
    QStringList texts;
    for (int i = 0; i < tree->count(); ++i)
        texts.append(tree->item(i)->text());
    QCOMPARE(texts, expectedTexts);

    // Row 0 is the root, so the current folder's row equals the number of parts: for "/tmp/abc"
    // there are two parts and it is row 2. Its subfolders start one row below.
    const int current = parts.size();
    QCOMPARE(tree->currentRow(), current);
    QCOMPARE(tree->directory(), treePath());
    QCOMPARE(tree->itemPath(0), rootText());
    // rootText() already ends in a separator, so the name is joined to it without another.
    QCOMPARE(tree->itemPath(1), rootText() + parts[0]);
    QCOMPARE(tree->itemPath(current), treePath());
    // The subfolders follow the current folder as alfa, Beta, Zeta, which puts Beta two rows below
    // it.
    QCOMPARE(tree->itemPath(current + 2), treePath(QStringLiteral("/Beta")));
    QCOMPARE(tree->itemKind(0), QStringLiteral("abierta"));
    QCOMPARE(tree->itemKind(current), QStringLiteral("actual"));
    QCOMPARE(tree->itemKind(current + 1), QStringLiteral("cerrada"));
    // Subfolders are indented one level deeper than the current folder, though all rows are in one
    // flat list.
    QCOMPARE(tree->itemLevel(current + 1), tree->itemLevel(current) + 1);

    // At the root, the root item is the current folder and nothing else is added above it.
    QVERIFY(m_form->DirectoryListBox1->setDirectory(rootText()));
    QCOMPARE(tree->currentRow(), 0);
    QCOMPARE(tree->itemKind(0), QStringLiteral("actual"));
    QCOMPARE(tree->itemPath(1), rootText() + tree->item(1)->text());  // no doubled separator
}

void tst_FolderList::captionFollowsTheTree()
{
    // Right after start: the tree's full current folder.
    TForm2 fresh;
    fresh.setExecutablePath(m_program.filePath(QStringLiteral("salvenda")));
    fresh.setErrorSink([this](const QString& message) { m_errors.append(message); });
    fresh.show();
    // The caption is two parts joined by a carriage return, and at this point the second part is
    // the whole path, not just the last name.
    QCOMPARE(fresh.ButtonAgregar->text(),
             QStringLiteral("agregar directorio\r") + fresh.DirectoryListBox1->directory());

    // Any later update: the selected item's bare name.
    m_form->DirectoryListBox1->setCurrentRow(rowOf(QStringLiteral("Beta")));
    // The handlers are called directly in place of a real key release or mouse move; each takes
    // the name from the row that is selected at that moment.
    m_form->DirectoryListBox1KeyUp();
    QCOMPARE(m_form->ButtonAgregar->text(), QStringLiteral("agregar directorio\rBeta"));
    m_form->DirectoryListBox1->setCurrentRow(0);
    m_form->DirectoryListBox1MouseMove();
    // The root has no shorter name, so its item text is the root path itself.
    QCOMPARE(m_form->ButtonAgregar->text(), QStringLiteral("agregar directorio\r") + rootText());
    QCOMPARE(m_errors, QStringList());
}

void tst_FolderList::mouseMoveRepaintsEveryTime()
{
    PaintCounter counter;
    // The filter sits on the button, not on the list: the mouse moves over the list, but it is the
    // button that has to be painted again.
    m_form->ButtonAgregar->installEventFilter(&counter);
    QWidget* viewport = m_form->DirectoryListBox1->viewport();
    for (int i = 0; i < 3; ++i) {
        // Painted at once, before the event loop runs again, even with nothing new to show.
        const int before = counter.paints;
        // The move has no button pressed, so it changes no selection. The position shifts by one
        // pixel each time, as a real move would.
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 5 + i), viewport->mapToGlobal(QPointF(10, 5 + i)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the event before it returns and runs no event loop. A paint that was
        // merely scheduled would not be counted yet, so the check below holds only if the button
        // is repainted immediately.
        QApplication::sendEvent(viewport, &move);
        QVERIFY(counter.paints > before);
    }
    QCOMPARE(m_form->ButtonAgregar->text(), QStringLiteral("agregar directorio\r") + QDir(m_tree->path()).dirName());
}

void tst_FolderList::enterOpensSelectedFolder()
{
    QSignalSpy changed(m_form->DirectoryListBox1, &DirectoryListBox::directoryChanged);
    m_form->DirectoryListBox1->setFocus();
    // Selecting the row does not open the folder yet; the Enter key does that.
    m_form->DirectoryListBox1->setCurrentRow(rowOf(QStringLiteral("alfa")));
    QTest::keyClick(m_form->DirectoryListBox1, Qt::Key_Return);
    QCOMPARE(m_form->DirectoryListBox1->directory(), treePath(QStringLiteral("/alfa")));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_form->ButtonAgregar->text(), QStringLiteral("agregar directorio\ralfa"));
    // alfa has a single subfolder, so after opening it the last row must be "sub". This shows that
    // the tree was read again for the new folder.
    QCOMPARE(m_form->DirectoryListBox1->item(m_form->DirectoryListBox1->count() - 1)->text(), QStringLiteral("sub"));

    // Enter on the current folder's own item changes nothing.
    QTest::keyClick(m_form->DirectoryListBox1, Qt::Key_Return);
    QCOMPARE(changed.count(), 1);

    // A double click on an ancestor goes up.
    const int parent = rowOf(QDir(m_tree->path()).dirName());
    // The signal is emitted by hand, which saves finding the item's place on the screen. The count
    // goes from 1 to 2 because this really changes the folder.
    emit m_form->DirectoryListBox1->itemDoubleClicked(m_form->DirectoryListBox1->item(parent));
    QCOMPARE(m_form->DirectoryListBox1->directory(), treePath());
    QCOMPARE(changed.count(), 2);
}

// Moving through the tree and opening a folder are separate: arrow keys change the selection and
// the caption, while directory() stays and directoryChanged is silent.
void tst_FolderList::movingSelectionRaisesNoChange()
{
    QSignalSpy changed(m_form->DirectoryListBox1, &DirectoryListBox::directoryChanged);
    m_form->DirectoryListBox1->setFocus();
    // Down goes to alfa, the first Up returns to the current folder, and the second ends on its
    // parent. The selection therefore differs from the start when the caption is checked.
    QTest::keyClick(m_form->DirectoryListBox1, Qt::Key_Down);
    QTest::keyClick(m_form->DirectoryListBox1, Qt::Key_Up);
    QTest::keyClick(m_form->DirectoryListBox1, Qt::Key_Up);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_form->DirectoryListBox1->directory(), treePath());
    // The caption followed the key releases.
    const int row = m_form->DirectoryListBox1->currentRow();
    QCOMPARE(m_form->ButtonAgregar->text(),
             QStringLiteral("agregar directorio\r") + m_form->DirectoryListBox1->item(row)->text());
}

void tst_FolderList::folderThatCannotBeEnteredKeepsTree()
{
    const QString caption = m_form->ButtonAgregar->text();
    // rmdir works because Zeta is empty. The tree is not read again, so the item is still there
    // for rowOf to find.
    QVERIFY(QDir(m_tree->path()).rmdir(QStringLiteral("Zeta")));  // gone since it was listed
    emit m_form->DirectoryListBox1->itemDoubleClicked(m_form->DirectoryListBox1->item(rowOf(QStringLiteral("Zeta"))));
    QCOMPARE(m_form->DirectoryListBox1->directory(), treePath());
    QCOMPARE(m_errors.size(), 1);
    // Only the beginning is compared, since what follows the folder's name is left open here.
    QVERIFY2(
        m_errors[0].startsWith(QStringLiteral("Cannot open folder \"%1\". ").arg(treePath(QStringLiteral("/Zeta")))),
        qPrintable(m_errors[0]));
    // After the failure the button must still name the folder it named before, not the one that
    // could not be opened.
    QCOMPARE(m_form->ButtonAgregar->text(), caption);
}

// Each row picks a different kind of tree item, because the path to add is worked out from the
// item's place in the tree: the root, an ancestor, the current folder or a subfolder.
void tst_FolderList::addSelectedFolder_data()
{
    QTest::addColumn<QString>("item");  // text of the tree item to select; "." the current folder
    QTest::addColumn<QString>("relative");  // expected entry below the tree's folder; "/" the root itself
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("subfolder") << "Beta"
                               << "/Beta";
    QTest::newRow("current folder") << "."
                                    << "";
    QTest::newRow("parent above the current folder") << ".."
                                                     << "..";
}

void tst_FolderList::addSelectedFolder()
{
    QFETCH(QString, item);
    QFETCH(QString, relative);

    // Start from alfa, so that the tree's folder has a parent of its own in the list.
    const QString alfa = treePath(QStringLiteral("/alfa"));
    QVERIFY(m_form->DirectoryListBox1->setDirectory(alfa));
    // Two entries are there beforehand, both checked, so that the test can see whether their marks
    // move along when the new entry is sorted in between or around them.
    m_form->ListaARespaldar->setEntries({"/0-primera", "/zz-ultima"});
    m_form->ListaARespaldar->setChecked(0, true);
    m_form->ListaARespaldar->setChecked(1, true);

    int row = -1;
    QString expected;
    if (item == QLatin1String("/")) {
        row = 0;
        expected = rootText();
    } else if (item == QLatin1String(".")) {
        row = rowOf(QStringLiteral("alfa"));
        expected = alfa;
    } else if (item == QLatin1String("..")) {
        row = rowOf(QDir(m_tree->path()).dirName());
        expected = treePath();
    } else {
        // Beta is not listed while alfa is open, so the tree goes back up one folder first.
        QVERIFY(m_form->DirectoryListBox1->setDirectory(m_tree->path()));
        row = rowOf(item);
        expected = treePath(relative);
    }
    // Guards against a test that passes on nothing: rowOf gives -1 when the item is not in the
    // tree.
    QVERIFY(row >= 0);
    m_form->DirectoryListBox1->setCurrentRow(row);
    QTest::mouseClick(m_form->ButtonAgregar, Qt::LeftButton);

    const QStringList entries = m_form->ListaARespaldar->entries();
    // The place of the new entry depends on the name of the temporary folder, so the expected
    // order is computed with the list's own comparison instead of being written out.
    QStringList sorted {QStringLiteral("/0-primera"), QStringLiteral("/zz-ultima"), expected};
    std::sort(sorted.begin(), sorted.end(), CheckListBox::lessThan);
    QCOMPARE(entries, sorted);
    const int added = entries.indexOf(expected);
    // A new entry starts unchecked, while the two older ones keep their marks wherever they end
    // up.
    QVERIFY(!m_form->ListaARespaldar->isChecked(added));
    QVERIFY(m_form->ListaARespaldar->isChecked(entries.indexOf(QStringLiteral("/0-primera"))));
    QVERIFY(m_form->ListaARespaldar->isChecked(entries.indexOf(QStringLiteral("/zz-ultima"))));
    QCOMPARE(m_form->ListaARespaldar->itemIndex(), -1);  // the list's selection is not changed
    // Adding saves at once: a UTF-8 byte order mark, then one path per line with CR LF, also after
    // the last. The exact comparison also shows that the check marks are not written to this file.
    const QByteArray text = entries.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    QCOMPARE(testsupport::readFile(listFile()), QByteArray("\xEF\xBB\xBF") + text);
}

// A folder that is already in the list is not merged: two clicks on the same item give two equal
// entries and two equal lines in the file.
void tst_FolderList::addingTwiceKeepsBoth()
{
    m_form->DirectoryListBox1->setCurrentRow(rowOf(QStringLiteral("Zeta")));
    QTest::mouseClick(m_form->ButtonAgregar, Qt::LeftButton);
    QTest::mouseClick(m_form->ButtonAgregar, Qt::LeftButton);
    const QString zeta = treePath(QStringLiteral("/Zeta"));
    QCOMPARE(m_form->ListaARespaldar->entries(), (QStringList {zeta, zeta}));
    QCOMPARE(testsupport::readFile(listFile()), QByteArray("\xEF\xBB\xBF") + (zeta + "\r\n" + zeta + "\r\n").toUtf8());
}

void tst_FolderList::folderNameWithLineBreakIsRefused()
{
#ifdef Q_OS_WIN
    QSKIP("Windows makes no name with a line break");
#endif
    QVERIFY(QDir(m_tree->path()).mkdir(QStringLiteral("dos\nlineas")));
    // The folder was made after init() had opened the tree, so it is set again to have the new
    // subfolder listed.
    QVERIFY(m_form->DirectoryListBox1->setDirectory(m_tree->path()));
    m_form->DirectoryListBox1->setCurrentRow(rowOf(QStringLiteral("dos\nlineas")));
    QTest::mouseClick(m_form->ButtonAgregar, Qt::LeftButton);
    QCOMPARE(m_form->ListaARespaldar->count(), 0);
    // The list file holds one path per line, and a name with a line break would take up two. The
    // entry is refused before anything is saved, so the file that init() removed is still absent.
    QVERIFY(!QFile::exists(listFile()));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QStringLiteral("salto de línea")), qPrintable(m_errors[0]));
}

void tst_FolderList::removeWithoutSelectionShowsNothing()
{
    m_form->ListaARespaldar->setEntries({"/a", "/b"});
    // Saving first gives the file a content to compare with; without it, the check at the end
    // would compare two missing files.
    m_form->saveFolderList();
    const QByteArray before = testsupport::readFile(listFile());
    m_form->ListaARespaldar->setFocus();  // the list makes an entry current without selecting it
    // No box is expected. If one did open, this would close it so that the test does not hang, and
    // seen would report it.
    BoxAnswer answer([](QMessageBox* box) { box->close(); });
    QTest::mouseClick(m_form->Buttondelcarpeta, Qt::LeftButton);
    QVERIFY(!answer.seen);
    QCOMPARE(m_form->ListaARespaldar->count(), 2);
    QCOMPARE(testsupport::readFile(listFile()), before);
}

// The five ways to answer fall into two results: No, Esc and the close box keep the entry, OK and
// Enter remove it.
void tst_FolderList::removeAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("removed");
    QTest::newRow("No") << "no" << false;
    QTest::newRow("Esc") << "esc" << false;
    QTest::newRow("close box") << "close" << false;
    QTest::newRow("OK") << "ok" << true;
    QTest::newRow("Enter chooses OK") << "enter" << true;
}

void tst_FolderList::removeAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, removed);

    m_form->ListaARespaldar->setEntries({"/a", "/b", "/c"});
    // The entries on both sides of the one to be removed are checked. After the removal, /c moves
    // from row 2 to row 1 and must bring its mark with it.
    m_form->ListaARespaldar->setChecked(0, true);
    m_form->ListaARespaldar->setChecked(2, true);
    m_form->saveFolderList();
    const QByteArray before = testsupport::readFile(listFile());
    // Unlike giving the list the focus, this selects the entry, and the remove button asks only
    // when one is selected.
    m_form->ListaARespaldar->setCurrentRow(1);

    // The box runs its own event loop inside the click further down, so the checks and the answer
    // have to be prepared before that click.
    BoxAnswer box([&](QMessageBox* b) {
        QCOMPARE(b->windowTitle(), QStringLiteral("Confirm"));
        QCOMPARE(b->text(), QStringLiteral("CONFIRMA eliminar carpeta del listado a respaldar"));
        QCOMPARE(b->icon(), QMessageBox::Information);
        auto* no = b->findChild<QPushButton*>(QStringLiteral("no"));
        auto* ok = b->findChild<QPushButton*>(QStringLiteral("ok"));
        QVERIFY(no && ok);
        QCOMPARE(no->text(), QStringLiteral("&No"));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        // The positions are taken in the box's coordinates, so they can be compared whatever
        // widgets lie in between. No must stand to the left of OK, even where the platform would
        // order the buttons otherwise.
        QVERIFY(no->mapTo(b, QPoint()).x() < ok->mapTo(b, QPoint()).x());
        // Being the default button is what makes Enter choose OK in the "enter" row.
        QCOMPARE(b->defaultButton(), ok);
        if (answer == QLatin1String("no"))
            no->click();
        else if (answer == QLatin1String("ok"))
            ok->click();
        else if (answer == QLatin1String("esc"))
            QTest::keyClick(b, Qt::Key_Escape);
        else if (answer == QLatin1String("enter"))
            QTest::keyClick(b, Qt::Key_Return);
        else
            b->close();
    });
    QTest::mouseClick(m_form->Buttondelcarpeta, Qt::LeftButton);
    QVERIFY(box.seen);

    if (removed) {
        QCOMPARE(m_form->ListaARespaldar->entries(), (QStringList {"/a", "/c"}));
        QVERIFY(m_form->ListaARespaldar->isChecked(0));
        QVERIFY(m_form->ListaARespaldar->isChecked(1));
        // Removing leaves nothing selected, so a second click would not go on to the next entry.
        QCOMPARE(m_form->ListaARespaldar->itemIndex(), -1);
        QCOMPARE(testsupport::readFile(listFile()), QByteArray("\xEF\xBB\xBF/a\r\n/c\r\n"));
    } else {
        QCOMPARE(m_form->ListaARespaldar->entries(), (QStringList {"/a", "/b", "/c"}));
        // After a refusal the file must be the same byte for byte.
        QCOMPARE(testsupport::readFile(listFile()), before);
    }
    QCOMPARE(m_errors, QStringList());
}

void tst_FolderList::choosingShownDriveChangesNothing()
{
    QSignalSpy changed(m_form->DirectoryListBox1, &DirectoryListBox::directoryChanged);
    // Puts the selector on the volume the tree already shows. Signalling that choice, even twice,
    // must not send the tree back to the root of the volume.
    m_form->DriveComboBox1->setDrive(m_form->DirectoryListBox1->drive());
    QCOMPARE(m_form->DriveComboBox1->drive(), m_form->DirectoryListBox1->drive());
    emit m_form->DriveComboBox1->driveChanged();
    emit m_form->DriveComboBox1->driveChanged();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_form->DirectoryListBox1->directory(), treePath());
}

// A right click on the folder list offers "Opciones…"; the dialog shows what
// opciones.txt says and, on OK with a change, writes it there (its other
// lines kept). Cancel, or OK with nothing changed, writes nothing.
void tst_FolderList::optionsFromTheListMenu_data()
{
    QTest::addColumn<QByteArray>("before");  // opciones.txt; "-": none
    QTest::addColumn<int>("shownDays");
    QTest::addColumn<bool>("keep");  // what is set in the dialog
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("shownCheckDays");
    QTest::addColumn<int>("checkDays");  // what is set in the dialog for verificar_dias
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QByteArray>("after");  // "=": as before
    QTest::addColumn<bool>("notifyOff");  // the notifications switched off in the dialog

    // The file gets only the keys whose value changed: verificar_dias is shown as 30 and left at
    // 30, so it is not written. A new file starts with a byte order mark.
    QTest::newRow("changed, no file") << QByteArray("-") << 14 << false << 30 << 30 << 30 << true
                                      << QByteArray("\xEF\xBB\xBFversiones=no\r\nversiones_dias=30\r\n") << false;
    // The string is split after \xAD because the following "a" is a hexadecimal digit and would be
    // read as part of the escape. The comment and the unknown key stay in place, versiones_dias is
    // replaced where it stands, line ends become CR LF, and no byte order mark is added to a file
    // that had none.
    QTest::newRow("changed, the rest kept") << QByteArray("# m\xC3\xAD"
                                                          "as\nfutura=1\nversiones_dias=5\n")
                                            << 5 << true << 7 << 30 << 30 << true
                                            << QByteArray("# m\xC3\xAD"
                                                          "as\r\nfutura=1\r\nversiones_dias=7\r\n")
                                            << false;
    // The values are changed in the dialog before Cancel is pressed, so this row shows that they
    // are dropped.
    QTest::newRow("cancelled") << QByteArray("-") << 14 << false << 30 << 30 << 0 << false << QByteArray("=") << false;
    QTest::newRow("OK with nothing changed") << QByteArray("versiones_dias=5\nverificar_dias=9\n") << 5 << true << 5
                                             << 9 << 9 << true << QByteArray("=") << false;
    // Zero is the value for never; the file gets the number, while the dialog shows the word
    // "nunca".
    QTest::newRow("the check's days alone changed, to never")
        << QByteArray("verificar_dias=9\n") << 14 << true << 14 << 9 << 0 << true << QByteArray("verificar_dias=0\r\n")
        << false;
    QTest::newRow("the check's days set into no file") << QByteArray("-") << 14 << true << 14 << 30 << 45 << true
                                                       << QByteArray("\xEF\xBB\xBFverificar_dias=45\r\n") << false;
    QTest::newRow("the notifications switched off") << QByteArray("-") << 14 << true << 14 << 30 << 30 << true
                                                    << QByteArray("\xEF\xBB\xBF"
                                                                  "avisos=no\r\n")
                                                    << true;
}

void tst_FolderList::optionsFromTheListMenu()
{
    QFETCH(QByteArray, before);
    QFETCH(int, shownDays);
    QFETCH(bool, keep);
    QFETCH(int, days);
    QFETCH(int, shownCheckDays);
    QFETCH(int, checkDays);
    QFETCH(bool, accept);
    QFETCH(QByteArray, after);
    QFETCH(bool, notifyOff);
    // With "-" no file is written. Since "-" is also what readFile is given as its fallback at the
    // end, a file that is still missing then compares equal to "-".
    if (before != "-")
        testsupport::writeFile(optionsFile(), before);
    if (after == "=")
        after = before;
    // Kept for the last check: opening the options must not move or resize the list in the window.
    const QRect listBefore = m_form->ListaARespaldar->geometry();

    // The menu and the dialog each run their own event loop: a timer acts
    // on them once they are up.
    bool menuSeen = false;
    bool dialogSeen = false;
    QTimer answer;
    // Runs every 10 ms and handles whichever window is up: first it clicks the menu entry, and on
    // a later run it fills in and closes the dialog.
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            auto* entry = menu->findChild<QAction*>(QStringLiteral("opciones"));
            // While the menu is still open a further run must not click it a second time.
            if (!entry || menuSeen)
                return;
            menuSeen = true;
            QCOMPARE(entry->text(), QStringLiteral("Opciones…"));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        } else if (auto* dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget())) {
            // Stopped before anything else, so that no later run works on the same dialog again.
            answer.stop();
            dialogSeen = true;
            QVERIFY(dialog->keepBox()->isChecked());
            QCOMPARE(dialog->daysBox()->value(), shownDays);
            // No row sets the weeks or months, so these show the same values every time, as do the
            // 7 days checked further down.
            QCOMPARE(dialog->weeksBox()->value(), 8);
            QCOMPARE(dialog->monthsBox()->value(), 12);
            dialog->daysBox()->setValue(days);
            QCOMPARE(dialog->verifyDaysBox()->value(), shownCheckDays);
            dialog->verifyDaysBox()->setValue(checkDays);
            // The field's text depends on the value: 0 reads "nunca", and 45 reads "45 días".
            QCOMPARE(dialog->verifyDaysBox()->text(),
                     checkDays == 0 ? QStringLiteral("nunca") : QString::number(checkDays) + " días");
            // The click goes to the left end, on the check mark itself. The centre of the widget
            // can lie beyond the end of the label, where a click does not toggle it.
            if (!keep)
                QTest::mouseClick(dialog->keepBox(), Qt::LeftButton, {}, QPoint(4, dialog->keepBox()->height() / 2));
            QCOMPARE(dialog->keepBox()->isChecked(), keep);
            // The days can be edited only while versions are kept. The value was set before the
            // box was cleared, and the first row shows that it is still saved.
            QCOMPARE(dialog->daysBox()->isEnabled(), keep);
            QVERIFY(dialog->notifyBox()->isChecked());
            QCOMPARE(dialog->lateDaysBox()->value(), 7);
            if (notifyOff) {
                QTest::mouseClick(dialog->notifyBox(), Qt::LeftButton, {},
                                  QPoint(4, dialog->notifyBox()->height() / 2));
                QVERIFY(!dialog->lateDaysBox()->isEnabled());
            }
            QTest::mouseClick(dialog->buttons()->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        }
    });
    answer.start(10);
    // Never leave the test hanging on a menu or a dialog nobody answers.
    QTimer::singleShot(5000, this, [] {
        // After five seconds whatever is still open is closed, so the nested event loops end and
        // the test fails at its checks instead of waiting forever.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    // What the system sends on a right click (QTest's clicks send none).
    QWidget* viewport = m_form->ListaARespaldar->viewport();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 10), viewport->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(viewport, &rightClick);
    // The dialog may come up after sendEvent has returned, so this keeps the event loop running
    // until it has been seen.
    QTRY_VERIFY(dialogSeen);
    QVERIFY(menuSeen);

    // Compares the whole file, so a key written without need or a changed line end is noticed too.
    QCOMPARE(testsupport::readFile(optionsFile(), "-"), after);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(m_form->ListaARespaldar->geometry(), listBefore);
}

// Values the options file cannot give are told when the window opens.
void tst_FolderList::badOptionsAreToldAtStart()
{
    // Three of the four values cannot be used; versiones_meses=6 is good. The form from init()
    // opened before this file existed, so the messages come from the fresh form alone.
    testsupport::writeFile(optionsFile(),
                           "versiones_dias=muchos\nversiones=tal vez\nversiones_meses=6\nverificar_dias=siempre\n");
    m_errors.clear();
    TForm2 fresh;
    fresh.setExecutablePath(m_program.filePath(QStringLiteral("salvenda")));
    fresh.setErrorSink([this](const QString& message) { m_errors.append(message); });
    fresh.show();
    // All the bad values are told in one message, not one message each.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QStringLiteral("versiones_dias"))
                 && m_errors[0].contains(QStringLiteral("versiones "))
                 && m_errors[0].contains(QStringLiteral("verificar_dias")),
             qPrintable(m_errors[0]));
}

// Creates the QApplication before the test object, which the forms, menus and dialogs in these
// tests depend on.
QTEST_MAIN(tst_FolderList)
#include "tst_folderlist.moc"
