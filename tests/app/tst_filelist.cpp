// The file list of the main window: LeerDirectorio appends the files of a
// folder tree to ListBox1 and shows the count.

#include "Unit2.h"
#include "apperror.h"
#include "filelistmodel.h"

#include <QtTest>

namespace {

// Creates each name as an empty file below root. A name may hold folders: "sub/tres con espacio"
// first makes root/sub. It stops at the first failure and leaves what was already made, so callers
// wrap it in QVERIFY.
bool makeFiles(const QString& root, const QStringList& names)
{
    for (const QString& name : names) {
        const QString path = root + QLatin1Char('/') + name;
        // mkpath also succeeds when the folder already exists, so a plain name such as "uno"
        // passes here with root itself.
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// Reads the display text of the rows from the given one to the end, so a test can look at just
// what a later call appended.
QStringList rows(const QAbstractItemModel* model, int from = 0)
{
    QStringList texts;
    for (int row = from; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString();
    return texts;
}

// The order in which a folder's files are listed is not fixed, so both sides of a comparison are
// put in plain QString order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The paths as Qt writes them: Windows shows the names inside a folder after
// its own separator.
QStringList withSlashes(QStringList paths)
{
    for (QString& path : paths)
        path = QDir::fromNativeSeparators(path);
    return paths;
}

}  // namespace

class tst_FileList : public QObject {
    Q_OBJECT
private slots:
    void accumulatesOverFolders();
    void missingFolderAppendsNothing();
    void batchesKeepTheirOrder();
    void namesAreShownEscaped();
};

void tst_FileList::accumulatesOverFolders()
{
    QTemporaryDir three, two, empty;
    QVERIFY(makeFiles(three.path(), {"uno", ".oculto", "sub/tres con espacio"}));
    QVERIFY(makeFiles(two.path(), {"a/b/año", "c"}));

    TForm2 form;
    const QAbstractItemModel* model = form.ListBox1->model();
    form.LeerDirectorio(three.path());
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(form.Labelcantidad->text(), QStringLiteral("cantidad de archivos 3"));
    QCOMPARE(sorted(withSlashes(rows(model))),
             (QStringList {three.path() + "/.oculto", three.path() + "/sub/tres con espacio", three.path() + "/uno"}));

    // The trailing slash must not show up doubled in the paths: the expected rows hold a single
    // one after the folder.
    form.LeerDirectorio(two.path() + "/");
    QCOMPARE(model->rowCount(), 5);
    QCOMPARE(form.Labelcantidad->text(), QStringLiteral("cantidad de archivos 5"));
    // Reading from row 3 also proves that the second folder's files went behind the three rows
    // already there.
    QCOMPARE(sorted(withSlashes(rows(model, 3))), (QStringList {two.path() + "/a/b/año", two.path() + "/c"}));

    // An empty folder adds nothing; the caption still counts the whole list.
    form.LeerDirectorio(empty.path());
    QCOMPARE(form.Labelcantidad->text(), QStringLiteral("cantidad de archivos 5"));

    // The same folder again is listed again.
    form.LeerDirectorio(two.path());
    QCOMPARE(model->rowCount(), 7);
    QCOMPARE(form.Labelcantidad->text(), QStringLiteral("cantidad de archivos 7"));
}

void tst_FileList::missingFolderAppendsNothing()
{
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"x"}));
    TForm2 form;
    form.LeerDirectorio(dir.path());
    const QString caption = form.Labelcantidad->text();

    // A path that does not exist, a path that is a file and an empty path must all end in the same
    // error.
    for (const QString& path : {dir.path() + "/no-existe", dir.path() + "/x", QString()}) {
        try {
            form.LeerDirectorio(path);
            QFAIL("no error");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), QStringLiteral("The specified path was not found"));
        }
        // The one row comes from the first call; a call that fails neither clears the list nor
        // touches the caption.
        QCOMPARE(form.ListBox1->model()->rowCount(), 1);
        QCOMPARE(form.Labelcantidad->text(), caption);
    }
}

void tst_FileList::batchesKeepTheirOrder()
{
    FileListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The batch in the middle stays empty and must leave no gap: /c of the third batch follows /b
    // directly, as row 2.
    std::vector<salvenda::backup::FileBatch> batches(3);
    batches[0].add("/a");
    batches[0].add("/b");
    batches[2].add("/c");
    model.append(std::move(batches));
    salvenda::backup::FileBatch more;
    more.add("/d/é");
    model.append(std::move(more));
    model.append(std::vector<salvenda::backup::FileBatch>());

    QCOMPARE(rows(&model), (QStringList {"/a", "/b", "/c", "/d/é"}));
    QCOMPARE(inserted.size(), 2);  // one insertion per call that adds rows
    // rowsInserted carries parent, first and last, so arguments 1 and 2 are the row range: 0 to 2
    // for the three paths.
    QCOMPARE(inserted[0].at(1).toInt(), 0);
    QCOMPARE(inserted[0].at(2).toInt(), 2);
    QCOMPARE(model.path(3), QStringLiteral("/d/é"));
    // Four rows end at index 3; a row past the end gives an empty string.
    QCOMPARE(model.path(4), QString());
}

void tst_FileList::namesAreShownEscaped()
{
    // A row shows its path as text; the path itself stays as it is.
    FileListModel model;
    salvenda::backup::FileBatch batch;
    batch.add("/d/x\x1b]0;TITLE\a\x1b[2J");
    batch.add("/d/línea\nnueva");
    model.append(std::move(batch));
    // The bell character is shown as \x07 but the line break as \n, and accented letters stay
    // readable.
    QCOMPARE(rows(&model), (QStringList {"/d/x\\x1b]0;TITLE\\x07\\x1b[2J", "/d/línea\\nnueva"}));
    QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("/d/línea\\nnueva"));
    QCOMPARE(model.path(0), QStringLiteral("/d/x\x1b]0;TITLE\a\x1b[2J"));
}

// Builds the QApplication that the widgets of TForm2 need. The moc file is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_FileList)
#include "tst_filelist.moc"
