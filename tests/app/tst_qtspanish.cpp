// Qt's own texts in the program's windows are Spanish: the standard buttons
// of a message box and the folder chooser's labels and buttons.

#include "qtspanish.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class tst_QtSpanish : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void standardButtons();
    void folderChooser();
};

void tst_QtSpanish::initTestCase()
{
    // Whatever the system's language (the suite also runs in English).
    QVERIFY2(QtSpanish::install(*QCoreApplication::instance()),
             "no qtbase_es.qm (qt6-translations-l10n, scripts/install-deps.sh installs it)");
}

void tst_QtSpanish::standardButtons()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Confirm"), QStringLiteral("texto"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    box.setDetailedText(QStringLiteral("detalles"));
    box.show();
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("Aceptar"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancelar"));
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Sí"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&No"));
    QStringList texts;
    for (const QAbstractButton* button : box.buttons())
        texts << button->text();
    QVERIFY2(texts.contains(QStringLiteral("Mostrar los detalles...")), qPrintable(texts.join(u'|')));
    // The program's own title stays as it is.
    QCOMPARE(box.windowTitle(), QStringLiteral("Confirm"));
}

void tst_QtSpanish::folderChooser()
{
    QFileDialog dialog(nullptr, QStringLiteral("Select Directory"));
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.show();
    const auto label = [&dialog](const char* name) {
        const QLabel* found = dialog.findChild<QLabel*>(QLatin1String(name));
        return found ? found->text() : QString();
    };
    QCOMPARE(label("lookInLabel"), QStringLiteral("Ver en:"));
    QCOMPARE(label("fileNameLabel"), QStringLiteral("Directorio:"));
    QCOMPARE(label("fileTypeLabel"), QStringLiteral("Ficheros de tipo:"));
    const QDialogButtonBox* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("&Seleccionar"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Directory"));
}

QTEST_MAIN(tst_QtSpanish)
#include "tst_qtspanish.moc"
