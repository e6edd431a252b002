// The main window: its controls, its layout when resized, the keyboard, and
// the error display every handler's failure goes through.

#include "Unit2.h"
#include "Unitclose.h"
#include "errordisplay.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsExistWithTheirKinds();
    void columnsKeepWidthsCentreGrows();
    void fillingControlsTakeTheHeight();
    void escapeClosesFromAnyControl_data();
    void escapeClosesFromAnyControl();
    void otherKeysDoNotClose();
    void focusOrder();
    void buttonsNeverTakeFocus();
    void accessKeysClickWithoutFocus_data();
    void accessKeysClickWithoutFocus();
    void progressPanelHiddenAtStart();
    void applicationTitle_data();
    void applicationTitle();
    void boxText_data();
    void boxText();
    void errorBoxIsModalWithErrorIconAndOk();

private:
    std::unique_ptr<TForm2> m_form;
    QTemporaryDir m_dir;
};

void tst_MainWindow::init()
{
    m_form = std::make_unique<TForm2>();
    m_form->setExecutablePath(m_dir.filePath(QStringLiteral("salvenda")));
    m_form->setErrorSink([](const QString& message) { QFAIL(qPrintable(message)); });
    // Closing brings up the closing window; dismiss it at once.
    m_form->onClosingWindow = [](TForm1& closing) { QTimer::singleShot(0, &closing, &QWidget::close); };
    m_form->resize(907, 579);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_MainWindow::cleanup() { m_form.reset(); }

void tst_MainWindow::controlsExistWithTheirKinds()
{
    const QList<QPair<const char*, const char*>> controls = {
        {"Panel2", "QFrame"},
        {"Panel3", "QFrame"},
        {"Panel4", "QFrame"},
        {"Panel5", "QFrame"},
        {"Panel6", "QFrame"},
        {"Panel7", "QFrame"},
        {"Panel1", "QFrame"},
        {"Panelprogressbar", "QFrame"},
        {"ButtonAgregar", "FlatButton"},
        {"cxButtonwinrar", "FlatButton"},
        {"Buttondelcarpeta", "FlatButton"},
        {"ButtonBU", "FlatButton"},
        {"ButtonCopiarlos", "FlatButton"},
        {"Buttonall", "FlatButton"},
        {"DriveComboBox1", "DriveComboBox"},
        {"DirectoryListBox1", "DirectoryListBox"},
        {"ListaARespaldar", "CheckListBox"},
        {"ListBox1", "QListView"},
        {"DirectoryEdit1", "DirectoryEdit"},
        {"DirectoryCopia1", "DirectoryEdit"},
        {"DirectoryCopia2", "DirectoryEdit"},
        {"Label4", "QLabel"},
        {"Label6", "QLabel"},
        {"Label1", "QLabel"},
        {"quedirectorio", "QLabel"},
        {"Labellosmegas", "QLabel"},
        {"Labelcantidad", "QLabel"},
        {"pb", "TextProgressBar"},
    };
    for (const auto& [name, kind] : controls) {
        QWidget* control = m_form->findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY2(control, name);
        QVERIFY2(control->inherits(kind), name);
    }
    QVERIFY(m_form->windowTitle().startsWith(QStringLiteral("software de respaldo")));
    QVERIFY(!m_form->windowIcon().isNull());
}

void tst_MainWindow::columnsKeepWidthsCentreGrows()
{
    QCOMPARE(m_form->size(), QSize(907, 579));
    QCOMPARE(m_form->Panel2->geometry(), QRect(0, 0, 218, 579));
    QCOMPARE(m_form->Panel3->geometry(), QRect(218, 0, 313, 579));
    QCOMPARE(m_form->Panel4->geometry(), QRect(531, 0, 376, 579));

    m_form->resize(1207, 579);
    QTRY_COMPARE(m_form->Panel3->width(), 613);
    QCOMPARE(m_form->Panel2->width(), 218);
    QCOMPARE(m_form->Panel4->width(), 376);
    QCOMPARE(m_form->Panel4->x(), 831);
}

void tst_MainWindow::fillingControlsTakeTheHeight()
{
    const int tree = m_form->DirectoryListBox1->height();
    const int list = m_form->ListaARespaldar->height();
    QCOMPARE(m_form->ListBox1->height(), 97);
    QCOMPARE(m_form->ButtonAgregar->height(), 60);
    QCOMPARE(m_form->ButtonBU->height(), 69);
    QCOMPARE(m_form->Buttonall->height(), 113);
    const int buttonAllBottom = m_form->Buttonall->geometry().bottom();

    m_form->resize(907, 779);
    QTRY_COMPARE(m_form->DirectoryListBox1->height(), tree + 200);
    QCOMPARE(m_form->ListaARespaldar->height(), list + 200);
    QCOMPARE(m_form->ListBox1->height(), 97);
    QCOMPARE(m_form->ButtonAgregar->height(), 60);
    // The right column's blocks stay docked to its top and to its bottom.
    QCOMPARE(m_form->ButtonBU->y(), m_form->Panel7->geometry().bottom() + 1 + 3);
    QCOMPARE(m_form->Buttonall->geometry().bottom(), buttonAllBottom + 200);
}

void tst_MainWindow::escapeClosesFromAnyControl_data()
{
    QTest::addColumn<QString>("focused");
    QTest::newRow("backup folder edit") << QStringLiteral("DirectoryEdit1");
    QTest::newRow("mirror edit") << QStringLiteral("DirectoryCopia2");
    QTest::newRow("folder list") << QStringLiteral("ListaARespaldar");
    QTest::newRow("file list") << QStringLiteral("ListBox1");
    QTest::newRow("folder tree") << QStringLiteral("DirectoryListBox1");
    QTest::newRow("drive selector") << QStringLiteral("DriveComboBox1");
}

void tst_MainWindow::escapeClosesFromAnyControl()
{
    QFETCH(QString, focused);
    QWidget* control = m_form->findChild<QWidget*>(focused);
    QVERIFY(control);
    m_form->activateWindow();
    control->setFocus();
    QTRY_VERIFY(QApplication::focusWidget() != nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!m_form->isVisible());
}

void tst_MainWindow::otherKeysDoNotClose()
{
    m_form->activateWindow();
    m_form->DirectoryEdit1->setFocus();
    QTest::keyClicks(m_form->DirectoryEdit1->lineEdit(), QStringLiteral("ab"));
    QTest::keyClick(m_form->DirectoryEdit1->lineEdit(), Qt::Key_Return);
    QVERIFY(m_form->isVisible());
    // The key reached the edit as well: preview does not take it away.
    QCOMPARE(m_form->DirectoryEdit1->text(), QStringLiteral("ab"));
}

void tst_MainWindow::focusOrder()
{
    const QStringList expected = {"DriveComboBox1", "DirectoryListBox1", "ListaARespaldar", "ListBox1",
                                  "DirectoryEdit1", "DirectoryCopia1",   "DirectoryCopia2"};
    m_form->activateWindow();
    m_form->DriveComboBox1->setFocus();
    QStringList seen;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // The folder edits take the focus in their inner line edit.
        QWidget* named = focus->objectName() == QLatin1String("edit") ? focus->parentWidget() : focus;
        seen.append(named->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(seen, expected);
}

void tst_MainWindow::buttonsNeverTakeFocus()
{
    // The six buttons are worked with the mouse only: Tab never stops on them.
    const QList<FlatButton*> buttons = m_form->findChildren<FlatButton*>();
    QCOMPARE(buttons.size(), 6);
    for (FlatButton* button : buttons)
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    // A click on one leaves the focus where it was.
    m_form->activateWindow();
    m_form->DirectoryEdit1->setFocus();
    QWidget* before = QApplication::focusWidget();
    QTest::mouseClick(m_form->ButtonAgregar, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), before);
}

void tst_MainWindow::accessKeysClickWithoutFocus_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<QString>("word");  // where the underlined letter stands
    QTest::newRow("agregar") << "ButtonAgregar" << QChar('a') << "agregar";
    QTest::newRow("eliminar") << "Buttondelcarpeta" << QChar('e') << "eliminar";
    QTest::newRow("hacer backup") << "ButtonBU" << QChar('h') << "hacer";
    QTest::newRow("copiar") << "ButtonCopiarlos" << QChar('c') << "copiar";
    QTest::newRow("backup y apagar") << "Buttonall" << QChar('p') << "pagar";
}

void tst_MainWindow::accessKeysClickWithoutFocus()
{
    QFETCH(QString, button);
    QFETCH(QChar, letter);
    QFETCH(QString, word);
    auto* target = m_form->findChild<FlatButton*>(button);
    QVERIFY(target);
    QCOMPARE(target->accessKey(), letter);
    // No two buttons share a key.
    for (const FlatButton* other : m_form->findChildren<FlatButton*>())
        QVERIFY(other == target || other->accessKey().isNull() || other->accessKey() != letter);

    // Alt and the letter click the button (what runs on a click is tested
    // with the mouse; here only the click is seen) and leave the focus.
    QObject::disconnect(target, &FlatButton::clicked, m_form.get(), nullptr);
    QSignalSpy clicks(target, &FlatButton::clicked);
    m_form->activateWindow();
    m_form->DirectoryEdit1->setFocus();
    QWidget* before = QApplication::focusWidget();
    QTest::keyClick(m_form.get(), letter.toLatin1(), Qt::AltModifier);
    QTRY_COMPARE(clicks.size(), 1);
    QCOMPARE(QApplication::focusWidget(), before);
    QVERIFY(target->text().contains(word));
}

void tst_MainWindow::progressPanelHiddenAtStart()
{
    QVERIFY(!m_form->Panelprogressbar->isVisible());
    QVERIFY(m_form->Panel6->isVisible());
    // Taking no room: the backup button sits right under the panel above it.
    QCOMPARE(m_form->ButtonBU->y(), m_form->Panel7->geometry().bottom() + 1 + 3);
}

void tst_MainWindow::applicationTitle_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "salvenda"
                           << "salvenda";
    QTest::newRow("Windows name") << "Salvenda.exe"
                                  << "Salvenda";
    QTest::newRow("capitals") << "SALVENDA.EXE"
                              << "Salvenda";
    QTest::newRow("first dot ends it") << "mi.respaldo.exe"
                                       << "mi";
    QTest::newRow("first letter kept lower") << "sALVENDA"
                                             << "salvenda";
}

void tst_MainWindow::applicationTitle()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QCOMPARE(ErrorDisplay::applicationTitle(file), title);
}

void tst_MainWindow::boxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Stream write error"
                            << "Stream write error.";
    QTest::newRow("digit") << "I/O error 21"
                           << "I/O error 21.";
    QTest::newRow("full stop kept") << "Hecho."
                                    << "Hecho.";
    QTest::newRow("bracket is below the full stop") << "(x)"
                                                    << "(x)";
    QTest::newRow("exclamation is below the full stop") << "¡Listo!"
                                                        << "¡Listo!";
    QTest::newRow("slash is above the full stop") << "/datos/"
                                                  << "/datos/.";
    QTest::newRow("accented letter") << "canción"
                                     << "canción.";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_MainWindow::boxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorDisplay::boxText(message), shown);
}

void tst_MainWindow::errorBoxIsModalWithErrorIconAndOk()
{
    bool seen = false;
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        seen = true;
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->windowTitle(), ErrorDisplay::applicationTitle());
        QCOMPARE(box->text(), QStringLiteral("Cannot create file \"/x/y.txt\". Permission denied."));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButton(box->buttons().first()), QMessageBox::Ok);
        QVERIFY(box->isModal());
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    giveUp.start(5000);
    ErrorDisplay::show(m_form.get(), QStringLiteral("Cannot create file \"/x/y.txt\". Permission denied"));
    QVERIFY2(seen, "the error box never came up");
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
