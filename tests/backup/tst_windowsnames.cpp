// Names that Windows cannot hold, one by one and as a folder's archive holds
// them.

#include "backup/windowsnames.h"

#include <QtTest>

using namespace salvenda::backup;

// Holds names up to windowsNameFault one at a time, and whole folder listings up to
// windowsUnfitNames, against tables of expected answers. Each _data slot fills the columns that
// the slot of the same name fetches, so a column's name and type must stay alike in both. The
// fault kinds travel as int, in the table as in the comparison. For a folder the rows fix the
// total number of unfit names and which of them are kept, in walk order.
class tst_WindowsNames : public QObject {
    Q_OBJECT
private slots:
    void singleNames_data();
    void singleNames();
    void folders_data();
    void folders();
};

void tst_WindowsNames::singleNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("fault");
    const auto row = [](const char* label, QByteArray name, WindowsNameFault fault) {
        QTest::newRow(label) << name << int(fault);
    };
    row("plain", "carta.txt", WindowsNameFault::None);
    row("accents and other scripts", "Año ñandú 日本.txt", WindowsNameFault::None);
    row("a dot inside", ".oculto", WindowsNameFault::None);
    for (const char c : QByteArray("<>:\"\\|?*"))
        row(QByteArray("the reserved character ").append(c).constData(), QByteArray("a").append(c).append("b"),
            WindowsNameFault::ReservedCharacter);
    // The literal is cut in two because a hex escape takes in every hex digit after it: written in
    // one piece, the "b" would become part of the number.
    row("ESC",
        "a\x1b"
        "b",
        WindowsNameFault::ControlCharacter);
    row("line feed", "a\nb", WindowsNameFault::ControlCharacter);
    row("DEL is allowed",
        "a\x7f"
        "b",
        WindowsNameFault::None);
    row("trailing dot", "informe.", WindowsNameFault::TrailingDotOrSpace);
    row("trailing space", "informe ", WindowsNameFault::TrailingDotOrSpace);
    row("leading space", " informe", WindowsNameFault::None);
    row("CON", "CON", WindowsNameFault::DeviceName);
    row("nul in lower case", "nul", WindowsNameFault::DeviceName);
    row("NUL.txt", "NUL.txt", WindowsNameFault::DeviceName);
    row("aux.tar.gz", "aux.tar.gz", WindowsNameFault::DeviceName);
    // Up to the first dot the name is "PRN " with a space, and it still counts as the device.
    row("PRN before a space and a dot", "PRN .txt", WindowsNameFault::DeviceName);
    row("COM1", "COM1", WindowsNameFault::DeviceName);
    row("lpt9.log", "lpt9.log", WindowsNameFault::DeviceName);
    row("COM superscript one", "COM\u00B9", WindowsNameFault::DeviceName);
    row("COM0 is a name", "COM0", WindowsNameFault::None);
    row("COM10 is a name", "COM10", WindowsNameFault::None);
    row("CONSOLA is a name", "CONSOLA", WindowsNameFault::None);
    row("a device's name inside another", "mi-nul.txt", WindowsNameFault::None);
}

void tst_WindowsNames::singleNames()
{
    QFETCH(QByteArray, name);
    QFETCH(int, fault);
    QCOMPARE(int(windowsNameFault(name.toStdString())), fault);
}

void tst_WindowsNames::folders_data()
{
    QTest::addColumn<QStringList>("names");  // archive names in walk order
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("first");  // kept: at most 2
    QTest::newRow("nothing to tell") << QStringList {"D/", "D/a.txt", "D/sub/", "D/sub/A.txt"} << 0 << QStringList {};
    QTest::newRow("a case pair: the later one")
        << QStringList {"D/", "D/Carta.txt", "D/carta.TXT"} << 1 << QStringList {"D/carta.TXT"};
    // The capital of ÿ lies outside Latin-1, so folding case for ASCII or Latin-1 alone would give
    // 1 here, not 2.
    QTest::newRow("a case pair of accented letters")
        << QStringList {"D/", "D/Ñandú", "D/ñANDÚ", "D/ÿ", "D/Ÿ"} << 2 << QStringList {"D/ñANDÚ", "D/Ÿ"};
    QTest::newRow("Greek and Cyrillic pairs")
        << QStringList {"D/", "D/σοφία", "D/ΣΟΦΊΑ", "D/книга", "D/КНИГА"} << 2 << QStringList {"D/ΣΟΦΊΑ", "D/КНИГА"};
    QTest::newRow("a folder and a file") << QStringList {"D/", "D/Fotos/", "D/Fotos/a.jpg", "D/fotos"} << 1
                                         << QStringList {"D/fotos"};
    QTest::newRow("the same name in two folders")
        << QStringList {"D/", "D/a/", "D/a/x", "D/b/", "D/b/X"} << 0 << QStringList {};
    // The names seen in D/ must still be known after the walk has been two folders deeper: D/A
    // clashes with D/a from before.
    QTest::newRow("back in a folder after a subfolder")
        << QStringList {"D/", "D/a", "D/sub/", "D/sub/x", "D/sub/deeper/", "D/sub/deeper/y", "D/A"} << 1
        << QStringList {"D/A"};
    QTest::newRow("folders whose names begin alike")
        << QStringList {"D/", "D/a/", "D/a/x", "D/ab/", "D/ab/X"} << 0 << QStringList {};
    // The six are a:b (reserved character), CON/ and nul.txt (devices), "x." (trailing dot), OK (a
    // case pair with ok) and the name with a tab. A bad folder does not hide the bad name inside
    // it.
    QTest::newRow("every kind, a few kept")
        << QStringList {"D/", "D/a:b", "D/CON/", "D/CON/x.", "D/nul.txt", "D/ok", "D/OK", "D/tab\there"} << 6
        << QStringList {"D/a:b", "D/CON/"};
    // A fault is charged to the folder's own entry, not again to what lies in it, so the count is
    // 1.
    QTest::newRow("the folder itself") << QStringList {"a?/", "a?/b"} << 1 << QStringList {"a?/"};
}

void tst_WindowsNames::folders()
{
    QFETCH(QStringList, names);
    QFETCH(int, count);
    QFETCH(QStringList, first);
    TreeListing listing;
    for (const QString& name : names)
        listing.items.push_back({"/x/" + name.toStdString(), name.toStdString(), {}});
    // The limit 2 caps only the kept names; the count goes on past it.
    const WindowsUnfitNames unfit = windowsUnfitNames(listing, 2);
    QCOMPARE(unfit.count, std::uint64_t(count));
    QStringList kept;
    for (const WindowsUnfitName& name : unfit.first)
        kept << QString::fromStdString(name.name);
    QCOMPARE(kept, first);
}

QTEST_GUILESS_MAIN(tst_WindowsNames)
#include "tst_windowsnames.moc"
