// The controls the main window is built from: the flat picture button, the
// progress bar with a text, the folder edit with its browse button and the
// sorted check list.

#include "windowplacement.h"
#include "widgets/checklistbox.h"
#include "widgets/directoryedit.h"
#include "widgets/flatbutton.h"
#include "widgets/textprogressbar.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

class tst_Widgets : public QObject {
    Q_OBJECT
private slots:
    void progressBarShowsPercentUntilGivenText();
    void flatButtonIsHotUnderTheMouse();
    void directoryEditBrowse_data();
    void directoryEditBrowse();
    void directoryEditF4OpensBrowser();
    void checkListSortsAndKeepsMarks();
    void checkListSpaceTogglesMark();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
};

void tst_Widgets::progressBarShowsPercentUntilGivenText()
{
    TextProgressBar bar;
    bar.setRange(0, 4);
    QCOMPARE(bar.text(), QStringLiteral("0 %"));
    bar.setValue(1);
    QCOMPARE(bar.text(), QStringLiteral("25 %"));
    bar.setCaption(QString());  // an empty text does not switch the display
    QCOMPARE(bar.text(), QStringLiteral("25 %"));
    bar.setCaption(QStringLiteral("2 de 4"));
    QCOMPARE(bar.text(), QStringLiteral("2 de 4"));
    bar.setValue(3);
    QCOMPARE(bar.text(), QStringLiteral("2 de 4"));
    bar.setCaption(QString());  // from now on the text, even an empty one
    QCOMPARE(bar.text(), QString());
}

void tst_Widgets::flatButtonIsHotUnderTheMouse()
{
    QWidget window;
    auto* button = new FlatButton(&window);
    button->setText(QStringLiteral("hacer backup"));
    button->setPicture(QStringLiteral("respaldo"));
    button->setGeometry(10, 10, 120, 60);
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QVERIFY(!button->isHot());
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(button, &enter);
    QVERIFY(button->isHot());
    // Hot: the caption is drawn in RGB(232, 0, 0).
    const QImage image = button->grab().toImage();
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x)
            red = image.pixelColor(x, y) == FlatButton::hotColor();
    QVERIFY(red);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    QVERIFY(!button->isHot());
}

void tst_Widgets::directoryEditBrowse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("chosen");  // empty: the user cancels
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("changes");

    QTest::newRow("confirmed different folder") << "/srv"
                                                << "/home/ana"
                                                << "/home/ana" << 1;
    QTest::newRow("confirmed same folder") << "/srv"
                                           << "/srv"
                                           << "/srv" << 0;
    QTest::newRow("cancelled") << "/srv"
                               << ""
                               << "/srv" << 0;
    QTest::newRow("empty edit starts at current folder") << ""
                                                         << "/tmp"
                                                         << "/tmp" << 1;
}

void tst_Widgets::directoryEditBrowse()
{
    QFETCH(QString, text);
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    QFETCH(int, changes);

    DirectoryEdit edit;
    edit.setText(text);
    QString startedAt;
    edit.setFolderBrowser([&](DirectoryEdit*, const QString& start) {
        startedAt = start;
        return chosen;
    });
    QSignalSpy changed(&edit, &DirectoryEdit::changed);
    QTest::mouseClick(edit.browseButton(), Qt::LeftButton);
    QCOMPARE(startedAt, text.isEmpty() ? QDir::currentPath() : text);
    QCOMPARE(edit.text(), expected);
    QCOMPARE(changed.count(), changes);
}

void tst_Widgets::directoryEditF4OpensBrowser()
{
    DirectoryEdit edit;
    int opened = 0;
    edit.setFolderBrowser([&](DirectoryEdit*, const QString&) {
        ++opened;
        return QString();
    });
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QCOMPARE(edit.browseButton()->width(), DirectoryEdit::kBrowseButtonWidth);
    QTest::keyClick(edit.lineEdit(), Qt::Key_F4);
    QCOMPARE(opened, 1);
    QTest::keyClick(edit.lineEdit(), Qt::Key_F5);
    QCOMPARE(opened, 1);
}

void tst_Widgets::checkListSortsAndKeepsMarks()
{
    CheckListBox list;
    list.setEntries({"/zeta", "/Alfa", "/beta"});
    QCOMPARE(list.entries(), (QStringList {"/Alfa", "/beta", "/zeta"}));
    list.setChecked(0, true);
    list.setChecked(2, true);

    // New entries take their sorted place, unchecked; equal ones are kept.
    QCOMPARE(list.addSorted(QStringLiteral("/BETA")), 2);
    QCOMPARE(list.addSorted(QStringLiteral("/alfa")), 1);
    QCOMPARE(list.entries(), (QStringList {"/Alfa", "/alfa", "/beta", "/BETA", "/zeta"}));
    QCOMPARE(list.isChecked(0), true);
    QCOMPARE(list.isChecked(1), false);
    QCOMPARE(list.isChecked(2), false);
    QCOMPARE(list.isChecked(3), false);
    QCOMPARE(list.isChecked(4), true);

    // Marks stay with their entries when one is removed.
    delete list.takeItem(1);
    QCOMPARE(list.isChecked(0), true);
    QCOMPARE(list.isChecked(3), true);
}

void tst_Widgets::checkListSpaceTogglesMark()
{
    CheckListBox list;
    list.setEntries({"/a", "/b"});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setCurrentRow(1);
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Space);
    QVERIFY(list.isChecked(1));
    QVERIFY(!list.isChecked(0));
    QTest::keyClick(&list, Qt::Key_Space);
    QVERIFY(!list.isChecked(1));

    // A click on the text selects the entry and leaves its mark alone.
    const QRect text = list.visualItemRect(list.item(0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(text.right() - 5, text.center().y()));
    QCOMPARE(list.currentRow(), 0);
    QVERIFY(!list.isChecked(0));
}

void tst_Widgets::windowFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");
    // A frame of 16 x 39 around a window of 907 x 579 at the most, 600 x 400 at the least.
    QTest::newRow("room to spare") << QRect(0, 0, 1920, 1040) << QSize(907, 579) << QPoint(498, 211);
    QTest::newRow("just the room") << QRect(0, 0, 923, 618) << QSize(907, 579) << QPoint(0, 0);
    QTest::newRow("1024 x 600 with a panel on top") << QRect(0, 32, 1024, 568) << QSize(907, 529) << QPoint(50, 32);
    QTest::newRow("narrow") << QRect(0, 0, 800, 1000) << QSize(784, 579) << QPoint(0, 191);
    QTest::newRow("smaller than the minimum") << QRect(0, 0, 500, 300) << QSize(600, 400) << QPoint(0, 0);
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QSize(907, 579) << QPoint(2098, 203);
}

void tst_Widgets::windowFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QPoint, position);
    const WindowPlacement::Placement placement =
        WindowPlacement::place(QSize(907, 579), QSize(600, 400), QSize(16, 39), available);
    QCOMPARE(placement.size, size);
    QCOMPARE(placement.position, position);
}

QTEST_MAIN(tst_Widgets)
#include "tst_widgets.moc"
