/*
 * Compares the captions of textoMegas and textoGigas with a table of sizes given in megabytes.
 * Both cut the fraction off: 2999.9 gives "2999 mb" and, divided by 1000, "2 gb". The second
 * caption is expected only above 1000, so 1000.0 has none while 1000.5 gives "1 gb".
 */
#include "backup/sizetext.h"

#include <QtTest>

using namespace salvenda::backup;

class tst_SizeText : public QObject {
    Q_OBJECT
private slots:
    void caption_data();
    void caption();
};

void tst_SizeText::caption_data()
{
    QTest::addColumn<double>("megas");
    QTest::addColumn<QString>("mb");
    QTest::addColumn<QString>("gb");  // empty: the caption stays in megabytes

    QTest::newRow("below one") << 0.7 << "0 mb"
                               << "";
    QTest::newRow("exactly 1000") << 1000.0 << "1000 mb"
                                  << "";
    QTest::newRow("just above 1000") << 1000.5 << "1000 mb"
                                     << "1 gb";
    QTest::newRow("truncated, not rounded") << 2999.9 << "2999 mb"
                                            << "2 gb";
    QTest::newRow("large") << 1536000.0 << "1536000 mb"
                           << "1536 gb";
    QTest::newRow("empty folder") << 0.0 << "0 mb"
                                  << "";
}

void tst_SizeText::caption()
{
    QFETCH(double, megas);
    QFETCH(QString, mb);
    QFETCH(QString, gb);
    QCOMPARE(QString::fromStdString(textoMegas(megas)), mb);
    const auto giga = textoGigas(megas);
    // An absent caption becomes a null QString, which compares equal to the empty text in the
    // table.
    QCOMPARE(giga ? QString::fromStdString(*giga) : QString(), gb);
}

QTEST_GUILESS_MAIN(tst_SizeText)
#include "tst_sizetext.moc"
