// The S3 store against moto_server on 127.0.0.1: uploads whole and in parts,
// an upload killed midway and finished by the next one, listing, reading,
// removal, and the faults the account tells.
#include "remote/s3store.h"
#include "support/childprocess.h"
#include "support/environment.h"
#include "support/s3server.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace salvenda::remote;

namespace {

// At 64 KiB a part, files of a few hundred KiB already go up in several parts. Amazon's own S3
// refuses parts under 5 MiB except the last, so this size suits only the test servers.
constexpr std::uint64_t kTestPart = 64 * 1024;

// The same size and seed give the same bytes on every run, so a failure can be repeated; different
// seeds keep two contents apart.
QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (auto& c : data)
        c = char(random.generate());
    return data;
}

// The address must parse, since the result is dereferenced at once.
std::unique_ptr<RemoteStore> storeAt(const QString& endpoint, const std::string& address)
{
    return openStore(*parseRemoteAddress(address), StoreOptions {endpoint.toStdString(), ""});
}

std::string downloaded(RemoteStore& store, const std::string& path)
{
    std::string content;
    // The size is passed along with each piece, so zero bytes in the content don't cut it short.
    store.download(path, [&](const char* data, std::size_t size) { content.append(data, size); }, {});
    return content;
}

// Only a RemoteError becomes a Fault; any other exception passes through and fails the test.
Fault faultOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const RemoteError& error) {
        return error.fault();
    }
    return Fault::Other;  // (no fault: compared against the expected one, fails)
}

// The child: uploads argument 2 to argument 3 in the bucket at argument 1
// and stops for good after argument 4 parts (the test kills it there).
int uploadUntilKilled(const std::vector<std::string>& arguments)
{
    testsupport::useLocalS3Environment();
    // The child is a process of its own and shares none of the parent's tuning. Its part size must
    // equal the one initTestCase sets, or the parts it leaves would not match those the parent
    // cuts.
    s3Tuning().partSize = kTestPart;
    // One part at a time, so that exactly the first parts are there.
    s3Tuning().partsAtOnce = 1;
    const int stopAfter = std::stoi(arguments.at(3));
    // The hook holds the upload inside the report of part `stopAfter`, before the object can be
    // completed. Should the wait ever return, _Exit ends the process without running destructors,
    // so nothing finishes or tidies up the upload.
    s3Tuning().partSent = [&](int number) {
        if (number == stopAfter) {
            testsupport::tellParent("parts sent");
            testsupport::waitForParent();
            std::_Exit(3);
        }
    };
    // Bucket and root must be those killedUploadResumes opens, or the parent would find no
    // unfinished upload of its own.
    auto store = storeAt(QString::fromStdString(arguments.at(0)), "s3://salvenda-prueba/reanudar");
    store->upload(arguments.at(1), arguments.at(2), 0, {});
    // Reached only when the file has fewer parts than `stopAfter`; the parent waits for "parts
    // sent", so this answer fails its comparison.
    testsupport::tellParent("finished");
    return 0;
}

}  // namespace

// All tests share one server, one bucket and one temporary folder, so each works below its own
// root in the bucket to keep its listings apart. The tuning is shared by the whole process too: a
// test that changes it must put it back.
class TestS3Store : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testsupport::useLocalS3Environment();
        // A skip here, in initTestCase, skips every test of the class, so a machine without the
        // server reports no failures.
        QString why;
        if (!m_server.start(why))
            QSKIP(qPrintable(why));
        QVERIFY(m_server.createBucket(QStringLiteral("salvenda-prueba")));
        s3Tuning().partSize = kTestPart;
    }

    // Runs after each test and each data row. The hooks capture a local counter by reference, so
    // one left in place would write to a dead variable during the next upload.
    void cleanup() { s3Tuning().partSent = nullptr; }

    // A file that would need more parts than S3 allows gets larger ones,
    // in whole MiB; every other file keeps the usual size.
    void partSizeStaysWithinTheLimit()
    {
        constexpr std::uint64_t mebibyte = 1024 * 1024;
        // Exactly the most parts still fit at the usual size; one byte more would need another
        // part, and the size jumps from 64 KiB to 1 MiB.
        QCOMPARE(s3PartSize(kTestPart * kS3MostParts), kTestPart);
        QCOMPARE(s3PartSize(kTestPart * kS3MostParts + 1), mebibyte);
        // The results are gathered first and compared only after the test size is back: a failing
        // QCOMPARE returns at once and would leave the large size to the later tests.
        s3Tuning().partSize = kS3PartSize;
        const std::uint64_t usual = s3PartSize(kS3PartSize * kS3MostParts);
        const std::uint64_t huge = 200 * 1024 * mebibyte;
        const std::uint64_t forHuge = s3PartSize(huge);
        s3Tuning().partSize = kTestPart;
        QCOMPARE(usual, kS3PartSize);
        QCOMPARE(forHuge % mebibyte, std::uint64_t(0));
        // Division rounded up gives the number of parts. With S3's limit of 10,000, 200 GiB
        // (204,800 MiB) needs 21 MiB a part, which makes 9,753 parts.
        QVERIFY((huge + forHuge - 1) / forHuge <= kS3MostParts);
        // One MiB less must be too small, which proves the size is the least that fits: 20 MiB
        // would make 10,240 parts.
        QVERIFY((huge + forHuge - mebibyte - 1) / (forHuge - mebibyte) > kS3MostParts);
    }

    // A file whole or in parts: listed with its size and the checksum the
    // local file gives, read back whole and by its tail.
    void upload_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parts");  // parts sent (0: one PUT)
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("small") << 1000 << 0;
        // The limit is inclusive: 65,536 bytes still go in one PUT, while 65,537 make a full part
        // and one of a single byte.
        QTest::newRow("one part exactly") << int(kTestPart) << 0;
        QTest::newRow("a byte over a part") << int(kTestPart) + 1 << 2;
        // Three full parts and a last one of 500 bytes.
        QTest::newRow("several parts") << int(kTestPart) * 3 + 500 << 4;
    }
    void upload()
    {
        QFETCH(int, size);
        QFETCH(int, parts);
        const QByteArray content = noise(size, quint32(size));
        const QString local = m_dir.filePath(QStringLiteral("local.zip"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Closed before the upload, so that the buffered bytes are in the file when the store
        // reads it.
        file.close();
        auto store = storeAt(m_server.endpoint(), "s3://salvenda-prueba/copias");
        // The spaces in the folder and in most row names must survive the request's URL and come
        // back unchanged in the listing.
        const std::string path = "versiones/2026-12-15 21.30/C/" + std::string(QTest::currentDataTag()) + ".zip";
        int sent = 0;
        s3Tuning().partSent = [&](int) { ++sent; };
        // The callback gets the bytes since its last call, not a running total, so their sum must
        // come to the file's size.
        std::uint64_t moved = 0;
        store->upload(local.toStdString(), path, 0, [&](std::uint64_t bytes) {
            moved += bytes;
            return true;
        });
        QCOMPARE(sent, parts);
        QCOMPARE(moved, std::uint64_t(size));
        // Without this flag a listing that lacks the object would pass, as the loop would compare
        // nothing.
        bool listed = false;
        for (const auto& entry : store->list()) {
            // The rows share one root, so objects of earlier rows are listed as well.
            if (entry.path != path)
                continue;
            listed = true;
            QCOMPARE(entry.size, std::uint64_t(size));
            // Other servers may give any of the tags a local file can have; moto is held to the
            // one exact tag below.
            const auto tags = localS3Tags(local.toStdString());
            QVERIFY2(std::find(tags.begin(), tags.end(), entry.tag) != tags.end(), entry.tag.c_str());
            if (m_server.kind() == testsupport::S3Server::Kind::Moto)
                QCOMPARE(entry.tag, localS3Tag(local.toStdString()));
            // The upload was given 0 as its time, so the listed one is the server's own.
            QVERIFY(entry.mtimeSeconds > 1700000000);
        }
        QVERIFY(listed);
        QVERIFY(downloaded(*store, path) == content.toStdString());
        // s3rver answers a range of an empty object with a broken transfer.
        if (size == 0 && m_server.kind() != testsupport::S3Server::Kind::Moto)
            return;
        QVERIFY(store->readTail(path, 100) == content.right(100).toStdString());
        // 655,360 bytes is more than the largest row holds, so a tail longer than the object must
        // give the whole object.
        QVERIFY(store->readTail(path, 10 * kTestPart) == content.toStdString());
    }

    // Known MD5s, and the multipart form.
    void localTag()
    {
        const QString local = m_dir.filePath(QStringLiteral("abc.txt"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
        file.close();
        QCOMPARE(localS3Tag(local.toStdString()), std::string("900150983cd24fb0d6963f7d28e17f72"));
        // Two full parts and one byte, so three parts; opening with WriteOnly again drops the old
        // "abc".
        const QByteArray big = noise(int(kTestPart) * 2 + 1, 7);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(big) == big.size());
        file.close();
        // The raw 16-byte digests are joined, not their hex text; the tag is the MD5 of those 48
        // bytes, then a dash and the number of parts.
        QByteArray ofParts;
        for (int i = 0; i < 3; ++i)
            ofParts += QCryptographicHash::hash(big.mid(i * int(kTestPart), int(kTestPart)), QCryptographicHash::Md5);
        QCOMPARE(localS3Tag(local.toStdString()),
                 (QCryptographicHash::hash(ofParts, QCryptographicHash::Md5).toHex() + "-3").toStdString());
    }

    // The root sees only its prefix; removal is quiet for a missing object.
    void listAndRemove()
    {
        const QString local = m_dir.filePath(QStringLiteral("x.txt"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        file.close();
        // "lista/a" is also the beginning of "lista/ab", so a prefix without its closing slash
        // would list the neighbour's tres.txt here.
        auto inside = storeAt(m_server.endpoint(), "s3://salvenda-prueba/lista/a");
        auto beside = storeAt(m_server.endpoint(), "s3://salvenda-prueba/lista/ab");
        QVERIFY(inside->list().empty());
        inside->upload(local.toStdString(), "uno.txt", 0, {});
        inside->upload(local.toStdString(), "sub/dos.txt", 0, {});
        beside->upload(local.toStdString(), "tres.txt", 0, {});
        std::set<std::string> names;
        for (const auto& entry : inside->list())
            names.insert(entry.path);
        QCOMPARE(names, (std::set<std::string> {"uno.txt", "sub/dos.txt"}));
        inside->remove("uno.txt");
        // A fault for the object already gone would be thrown out of the test and fail it.
        inside->remove("uno.txt");
        QCOMPARE(inside->list().size(), std::size_t(1));
        QCOMPARE(beside->list().size(), std::size_t(1));
        QCOMPARE(faultOf([&] { inside->readTail("uno.txt", 10); }), Fault::NotFound);
    }

    // An upload killed after some parts leaves the old object whole; the
    // next upload sends only the parts the server lacks.
    void killedUploadResumes()
    {
        if (!m_server.listsUploads())
            QSKIP("this S3 server cannot list unfinished uploads (s3rver): nothing to resume from");
        const QByteArray oldContent = noise(100, 1);
        // 327,690 bytes: five full parts and a sixth of 10 bytes.
        const QByteArray newContent = noise(int(kTestPart) * 5 + 10, 2);
        const QString oldFile = m_dir.filePath(QStringLiteral("old.zip"));
        const QString newFile = m_dir.filePath(QStringLiteral("new.zip"));
        for (const auto& [name, content] : {std::pair {oldFile, oldContent}, std::pair {newFile, newContent}}) {
            // Leaving the loop's body closes the file, which writes out its buffer before any
            // upload reads it.
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        auto store = storeAt(m_server.endpoint(), "s3://salvenda-prueba/reanudar");
        store->upload(oldFile.toStdString(), "grande.zip", 0, {});

        testsupport::Child child;
        // The order is the one uploadUntilKilled reads: endpoint, local file, path, number of
        // parts to stop after.
        QCOMPARE(child.start(QStringLiteral("upload"),
                             {m_server.endpoint(), newFile, QStringLiteral("grande.zip"), QStringLiteral("3")}),
                 QByteArray("parts sent"));
        QVERIFY(child.kill());
        // S3 shows a multipart object only once it is completed, so readers still get the old one.
        QVERIFY(downloaded(*store, "grande.zip") == oldContent.toStdString());

        // Marks the end of the log so far, which keeps the child's own part uploads out of the
        // count below.
        const qsizetype before = m_server.requests().size();
        int sent = 0;
        s3Tuning().partSent = [&](int) { ++sent; };
        store->upload(newFile.toStdString(), "grande.zip", 0, {});
        QCOMPARE(sent, 3);  // parts 4, 5 and 6 of 6
        // The server saw as many part uploads.
        const QStringList after = m_server.requests().mid(before);
        QCOMPARE(after.filter(QRegularExpression(QStringLiteral("^PUT .*partNumber="))).size(), 3);
        QVERIFY(downloaded(*store, "grande.zip") == newContent.toStdString());
        // The tag covers all six parts in order, so it also shows that the three the child sent
        // fit the new file. The root holds this one object, hence front().
        QCOMPARE(store->list().front().tag, localS3Tag(newFile.toStdString()));
    }

    // The faults the account names, as the store tells them.
    void faults_data()
    {
        QTest::addColumn<QString>("which");
        // Kept as int because Fault is not declared as a metatype in this file, which a column of
        // that type would need.
        QTest::addColumn<int>("fault");
        QTest::newRow("wrong keys") << "wrong keys" << int(Fault::WrongCredentials);
        QTest::newRow("missing bucket") << "missing bucket" << int(Fault::MissingBucket);
        QTest::newRow("no server") << "no server" << int(Fault::NoNetwork);
        QTest::newRow("no keys") << "no keys" << int(Fault::NoCredentials);
        QTest::newRow("missing object") << "missing object" << int(Fault::NotFound);
    }
    void faults()
    {
        QFETCH(QString, which);
        QFETCH(int, fault);
        // Started only for the wrong keys; declared out here so that it still runs when the store
        // calls it.
        testsupport::S3Server checking;
        QString endpoint = m_server.endpoint();
        std::string address = "s3://salvenda-prueba/fallos";
        // Optionals let a row set the variables inside its branch and keep them until the test
        // ends; plain locals there would be gone before the store is used.
        std::optional<testsupport::EnvironmentValue> keyId, secret;
        if (which == QLatin1String("wrong keys")) {
            QString why;
            QVERIFY2(checking.start(why, true), qPrintable(why));
            endpoint = checking.endpoint();
            keyId.emplace("AWS_ACCESS_KEY_ID", QStringLiteral("AKIANOSUCHKEY0000000"));
            secret.emplace("AWS_SECRET_ACCESS_KEY", QStringLiteral("wrong"));
        } else if (which == QLatin1String("missing bucket")) {
            address = "s3://no-existe/fallos";
        } else if (which == QLatin1String("no server")) {
            endpoint = QStringLiteral("http://127.0.0.1:1");  // a closed port
        } else if (which == QLatin1String("no keys")) {
            keyId.emplace("AWS_ACCESS_KEY_ID", QStringLiteral("-"));
            secret.emplace("AWS_SECRET_ACCESS_KEY", QStringLiteral("-"));
        }
        auto store = storeAt(endpoint, address);
        // Listing a root with no objects is no fault, so a missing object shows only when it is
        // read.
        if (which == QLatin1String("missing object"))
            QCOMPARE(int(faultOf([&] { downloaded(*store, "nada.zip"); })), fault);
        else
            QCOMPARE(int(faultOf([&] { store->list(); })), fault);
    }

    // Keys from the shared credentials file, in the profile AWS_PROFILE names.
    void credentialsFile()
    {
        const QString credentials = m_dir.filePath(QStringLiteral("credentials"));
        QFile file(credentials);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The two profiles differ in form: spaces around the equals sign and plain line ends in
        // one, no spaces and CRLF in the other. A carriage return kept in a value would spoil the
        // key.
        file.write("[default]\naws_access_key_id = AKIADEFAULT\naws_secret_access_key = x\n"
                   "[otro]\r\naws_access_key_id=S3RVER\r\naws_secret_access_key=S3RVER\r\n");
        file.close();
        testsupport::EnvironmentValue keyId("AWS_ACCESS_KEY_ID", QStringLiteral("-"));
        testsupport::EnvironmentValue secret("AWS_SECRET_ACCESS_KEY", QStringLiteral("-"));
        testsupport::EnvironmentValue path("AWS_SHARED_CREDENTIALS_FILE", credentials);
        testsupport::EnvironmentValue profile("AWS_PROFILE", QStringLiteral("otro"));
        auto store = storeAt(m_server.endpoint(), "s3://salvenda-prueba/clave");
        // No comparison is needed: a fault would be thrown and fail the test.
        store->list();
        // A profile the file lacks must give NoCredentials rather than fall back to [default]. A
        // new store is opened so that the keys are looked up afresh.
        testsupport::EnvironmentValue missing("AWS_PROFILE", QStringLiteral("ninguno"));
        auto none = storeAt(m_server.endpoint(), "s3://salvenda-prueba/clave");
        QCOMPARE(faultOf([&] { none->list(); }), Fault::NoCredentials);
    }

private:
    testsupport::S3Server m_server;
    QTemporaryDir m_dir;
};

// The name "upload" must match the one killedUploadResumes passes to child.start.
SALVENDA_TEST_MAIN_WITH_CHILDREN(TestS3Store, {{"upload", uploadUntilKilled}})
#include "tst_s3store.moc"
