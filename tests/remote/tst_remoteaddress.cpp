// Reading a mirror field's text as a remote address.
#include "remote/mirrorcopier.h"
#include "remote/remotestore.h"

#include <QtTest>

using namespace salvenda::remote;

class TestRemoteAddress : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("remote");  // looksRemote
        QTest::addColumn<bool>("good");  // parsed (else: a folder when !remote, BadAddress when remote)
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text2");  // RemoteAddress::text()

        const int s3 = int(RemoteAddress::Kind::S3);
        const int sftp = int(RemoteAddress::Kind::Sftp);
        QTest::newRow("folder") << "/home/ana/espejo" << false << false << 0 << ""
                                << "" << 0 << ""
                                << "";
        QTest::newRow("windows folder") << "D:\\espejo" << false << false << 0 << ""
                                        << "" << 0 << ""
                                        << "";
        QTest::newRow("s3 bucket") << "s3://mis-copias" << true << true << s3 << "mis-copias"
                                   << "" << 0 << ""
                                   << "s3://mis-copias";
        QTest::newRow("s3 prefix") << "s3://mis-copias/casa/pc" << true << true << s3 << "mis-copias"
                                   << "" << 0 << "casa/pc"
                                   << "s3://mis-copias/casa/pc";
        QTest::newRow("s3 slashes trimmed") << "S3://mis.copias//casa/" << true << true << s3 << "mis.copias"
                                            << "" << 0 << "casa"
                                            << "s3://mis.copias/casa";
        QTest::newRow("s3 trailing slash") << "s3://mis.copias/casa/" << true << true << s3 << "mis.copias"
                                           << "" << 0 << "casa"
                                           << "s3://mis.copias/casa";
        QTest::newRow("s3 upper-case scheme") << "S3://abc/x y" << true << true << s3 << "abc"
                                              << "" << 0 << "x y"
                                              << "s3://abc/x y";
        QTest::newRow("s3 no bucket") << "s3://" << true << false << 0 << ""
                                      << "" << 0 << ""
                                      << "";
        QTest::newRow("s3 no bucket, prefix") << "s3:///casa" << true << false << 0 << ""
                                              << "" << 0 << ""
                                              << "";
        QTest::newRow("s3 short bucket") << "s3://ab/x" << true << false << 0 << ""
                                         << "" << 0 << ""
                                         << "";
        QTest::newRow("s3 upper-case bucket") << "s3://Copias" << true << false << 0 << ""
                                              << "" << 0 << ""
                                              << "";
        QTest::newRow("s3 dot-dot") << "s3://copias/a/../b" << true << false << 0 << ""
                                    << "" << 0 << ""
                                    << "";
        QTest::newRow("s3 line break") << "s3://copias/a\nb" << true << false << 0 << ""
                                       << "" << 0 << ""
                                       << "";
        QTest::newRow("s3 tab") << "s3://copias\t" << true << false << 0 << ""
                                << "" << 0 << ""
                                << "";
        QTest::newRow("sftp full") << "sftp://ana@nas.local:2222/volume1/copias" << true << true << sftp << "nas.local"
                                   << "ana" << 2222 << "/volume1/copias"
                                   << "sftp://ana@nas.local:2222/volume1/copias";
        QTest::newRow("sftp no port") << "sftp://ana@nas/copias/" << true << true << sftp << "nas"
                                      << "ana" << 0 << "/copias"
                                      << "sftp://ana@nas/copias";
        QTest::newRow("sftp no user") << "sftp://nas/copias" << true << true << sftp << "nas"
                                      << "" << 0 << "/copias"
                                      << "sftp://nas/copias";
        QTest::newRow("sftp ipv6") << "sftp://ana@[::1]:22/c" << true << true << sftp << "::1"
                                   << "ana" << 22 << "/c"
                                   << "sftp://ana@[::1]:22/c";
        QTest::newRow("sftp password") << "sftp://ana:secreto@nas/c" << true << false << 0 << ""
                                       << "" << 0 << ""
                                       << "";
        QTest::newRow("sftp empty user") << "sftp://@nas/c" << true << false << 0 << ""
                                         << "" << 0 << ""
                                         << "";
        QTest::newRow("sftp no host") << "sftp://ana@/c" << true << false << 0 << ""
                                      << "" << 0 << ""
                                      << "";
        QTest::newRow("sftp no folder") << "sftp://ana@nas" << true << false << 0 << ""
                                        << "" << 0 << ""
                                        << "";
        QTest::newRow("sftp root only") << "sftp://ana@nas/" << true << false << 0 << ""
                                        << "" << 0 << ""
                                        << "";
        QTest::newRow("sftp port zero") << "sftp://nas:0/c" << true << false << 0 << ""
                                        << "" << 0 << ""
                                        << "";
        QTest::newRow("sftp port too big") << "sftp://nas:65536/c" << true << false << 0 << ""
                                           << "" << 0 << ""
                                           << "";
        QTest::newRow("sftp port not a number") << "sftp://nas:2x/c" << true << false << 0 << ""
                                                << "" << 0 << ""
                                                << "";
        QTest::newRow("sftp empty port") << "sftp://nas:/c" << true << false << 0 << ""
                                         << "" << 0 << ""
                                         << "";
        QTest::newRow("sftp unclosed bracket") << "sftp://[::1/c" << true << false << 0 << ""
                                               << "" << 0 << ""
                                               << "";
        QTest::newRow("sftp NUL") << QString::fromUtf8("sftp://nas/c\0d", 14) << true << false << 0 << ""
                                  << "" << 0 << ""
                                  << "";
        QTest::newRow("sftp DEL") << "sftp://nas/c\x7f" << true << false << 0 << ""
                                  << "" << 0 << ""
                                  << "";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, remote);
        QFETCH(bool, good);
        const QByteArray utf8 = text.toUtf8();
        const std::string input(utf8.constData(), std::size_t(utf8.size()));
        QCOMPARE(looksRemote(input), remote);
        if (!remote) {
            QVERIFY(!parseRemoteAddress(input));
            return;
        }
        if (!good) {
            try {
                const auto address = parseRemoteAddress(input);
                QFAIL(qPrintable("read as " + QString::fromStdString(address ? address->text() : "nothing")));
            } catch (const RemoteError& error) {
                QCOMPARE(int(error.fault()), int(Fault::BadAddress));
            }
            // The copy job's copier refuses such a mirror before anything
            // is opened or written.
            QTemporaryDir settings;
            const auto result = remoteCopier({}, settings.path().toStdString())(".", input, {});
            QVERIFY(result.remote);
            QCOMPARE(result.refusal, salvenda::backup::MirrorRefusal::BadRemoteAddress);
            QVERIFY(!result.refusalDetail.empty());
            QVERIFY(QDir(settings.path()).isEmpty());
            return;
        }
        const auto address = parseRemoteAddress(input);
        QVERIFY(address);
        QTEST(int(address->kind), "kind");
        QTEST(QString::fromStdString(address->host), "host");
        QTEST(QString::fromStdString(address->user), "user");
        QTEST(address->port, "port");
        QTEST(QString::fromStdString(address->path), "path");
        QTEST(QString::fromStdString(address->text()), "text2");
        // What text() gives reads back as the same address.
        const auto again = parseRemoteAddress(address->text());
        QVERIFY(again);
        QCOMPARE(again->text(), address->text());
    }

    // One record file per address, in the settings folder.
    void recordFileBesideTheSettings()
    {
        const std::string folder = "/home/ana/.config/salvenda";
        const std::string s3 = recordFileFor(folder, "s3://cubo/portatil");
        QVERIFY(s3.rfind(folder + "/espejo-remoto-", 0) == 0);
        QVERIFY(s3.size() > 4 && s3.substr(s3.size() - 4) == ".txt");
        QCOMPARE(recordFileFor(folder + "/", "s3://cubo/portatil"), s3);
        QVERIFY(recordFileFor(folder, "s3://cubo/sobremesa") != s3);
        QVERIFY(recordFileFor(folder, "sftp://ana@nas/cubo/portatil") != s3);
    }
};

QTEST_GUILESS_MAIN(TestRemoteAddress)
#include "tst_remoteaddress.moc"
