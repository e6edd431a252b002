// Copying the backup folder into an S3 mirror (moto_server on 127.0.0.1):
// a first copy, an unchanged one that sends nothing, a changed archive, a
// pruned version removed (and nothing else), a damaged archive kept back,
// and a mirror that cannot be listed.
#include "backup/archivelabel.h"
#include "backup/versionformat.h"
#include "backup/zipwriter.h"
#include "remote/remotecopy.h"
#include "remote/s3store.h"
#include "support/archivedamage.h"
#include "support/s3server.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <set>

using namespace salvenda;
using namespace salvenda::remote;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kTestPart = 64 * 1024;

std::string utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string noise(std::size_t size, quint32 seed)
{
    std::string data(size, '\0');
    QRandomGenerator random(seed);
    for (auto& c : data)
        c = char(random.generate());
    return data;
}

bool packWithComment(const fs::path& folder, const fs::path& archive, const std::string& comment)
{
    fs::create_directories(archive.parent_path());
    backup::ZipOptions options;
    options.comment = comment;
    const std::atomic<bool> cancel {false};
    return backup::packFolder(utf8(folder), utf8(archive), options, {}, cancel).ok();
}

std::string versionComment() { return backup::versionLabelText({"/home/ana/Documentos", 1797456605}); }

}  // namespace

class TestRemoteCopy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testsupport::useLocalS3Environment();
        QString why;
        if (!m_server.start(why))
            QSKIP(qPrintable(why));
        QVERIFY(m_server.createBucket(QStringLiteral("salvenda-copia")));
        s3Tuning().partSize = kTestPart;
    }

    void init()
    {
        // A backup folder: an archive larger than a part (sent in parts), a
        // version, a plain file, and the files of ours never sent.
        m_dir.emplace();
        m_root = fs::path(m_dir->path().toStdString());
        m_source = m_root / "respaldo";
        writeFile(m_root / "datos" / "a.txt", noise(3 * kTestPart, 1));
        writeFile(m_root / "datos" / "b.txt", "hola");
        QVERIFY(packWithComment(m_root / "datos", m_source / "datos.zip", backup::archiveLabelText("/datos")));
        QVERIFY(packWithComment(m_root / "datos", m_source / "versiones" / "2026-12-15 21.30" / "C" / "datos.zip",
                                versionComment()));
        writeFile(m_source / "notas.txt", "notas");
        writeFile(m_source / ".salvenda-en-curso", "");
        writeFile(m_source / ".datos.zip.partial-ab12cd", "a killed write's leftover");
        m_record = utf8(m_root / "registro.txt");
        m_address = "s3://salvenda-copia/" + std::string(QTest::currentTestFunction());
    }

    // A first copy sends everything of the backup but our own work files;
    // the next one sends nothing, with the record or (a first run on
    // another computer) without it, by the checksums alone.
    void firstCopyThenUnchanged()
    {
        auto store = open();
        RemoteCopyHooks hooks;
        hooks.recordFile = m_record;
        RemoteCopyResult result = copyToRemote(utf8(m_source), *store, hooks);
        QVERIFY(result.ok());
        QCOMPARE(result.filesUploaded, std::uint64_t(3));
        std::set<std::string> names;
        for (const auto& entry : store->list()) {
            names.insert(entry.path);
            const auto tags = localS3Tags(utf8(m_source / fs::u8path(entry.path)));
            QVERIFY(std::find(tags.begin(), tags.end(), entry.tag) != tags.end());
        }
        QCOMPARE(names, (std::set<std::string> {"datos.zip", "notas.txt", "versiones/2026-12-15 21.30/C/datos.zip"}));

        for (const bool withRecord : {true, false}) {
            const qsizetype before = m_server.requests().size();
            if (!withRecord)
                hooks.recordFile = utf8(m_root / "otro-registro.txt");
            result = copyToRemote(utf8(m_source), *store, hooks);
            QVERIFY(result.ok());
            QCOMPARE(result.filesUploaded, std::uint64_t(0));
            QCOMPARE(result.filesUnchanged, std::uint64_t(3));
            // One listing, nothing else.
            const QStringList requests = m_server.requests().mid(before);
            QCOMPARE(requests.size(), qsizetype(1));
            QVERIFY2(requests.front().contains(QLatin1String("list-type=2")), qPrintable(requests.front()));
        }
    }

    // An archive packed again is sent again, and listed with its new
    // checksum.
    void changedArchiveSentAgain()
    {
        auto store = open();
        RemoteCopyHooks hooks;
        hooks.recordFile = m_record;
        QVERIFY(copyToRemote(utf8(m_source), *store, hooks).ok());
        writeFile(m_root / "datos" / "c.txt", "nuevo");
        QVERIFY(packWithComment(m_root / "datos", m_source / "datos.zip", backup::archiveLabelText("/datos")));
        const RemoteCopyResult result = copyToRemote(utf8(m_source), *store, hooks);
        QVERIFY(result.ok());
        QCOMPARE(result.filesUploaded, std::uint64_t(1));
        for (const auto& entry : store->list()) {
            if (entry.path == "datos.zip")
                QCOMPARE(entry.tag, localS3Tags(utf8(m_source / "datos.zip")).back() == entry.tag
                                        ? entry.tag
                                        : localS3Tag(utf8(m_source / "datos.zip")));
        }
    }

    // A version the backup pruned goes; a ZIP file without a version's
    // label, and a version outside "versiones", stay.
    void prunedVersionRemoved()
    {
        auto store = open();
        QVERIFY(copyToRemote(utf8(m_source), *store, {}).ok());
        const fs::path foreign = m_root / "ajeno.zip";
        writeFile(foreign, "PK not ours");
        store->upload(utf8(foreign), "versiones/2026-12-15 21.30/C/ajeno.zip", 0, {});
        store->upload(utf8(m_source / "versiones" / "2026-12-15 21.30" / "C" / "datos.zip"), "fuera/datos.zip", 0, {});
        fs::remove(m_source / "versiones" / "2026-12-15 21.30" / "C" / "datos.zip");
        const RemoteCopyResult result = copyToRemote(utf8(m_source), *store, {});
        QVERIFY(result.ok());
        QCOMPARE(result.versionsRemoved, std::vector<std::string> {"versiones/2026-12-15 21.30/C/datos.zip"});
        std::set<std::string> names;
        for (const auto& entry : store->list())
            names.insert(entry.path);
        QCOMPARE(names, (std::set<std::string> {"datos.zip", "notas.txt", "versiones/2026-12-15 21.30/C/ajeno.zip",
                                                "fuera/datos.zip"}));
    }

    // An archive rotted on the disk is not sent: the remote keeps the good
    // copy, and nothing is pruned in that run.
    void damagedArchiveNotSent()
    {
        auto store = open();
        QVERIFY(copyToRemote(utf8(m_source), *store, {}).ok());
        std::string good;
        store->download("datos.zip", [&](const char* data, std::size_t size) { good.append(data, size); }, {});
        QVERIFY(testsupport::flipDataByte(utf8(m_source / "datos.zip")));
        fs::remove(m_source / "versiones" / "2026-12-15 21.30" / "C" / "datos.zip");
        const RemoteCopyResult result = copyToRemote(utf8(m_source), *store, {});
        QCOMPARE(result.failures.size(), std::size_t(1));
        QCOMPARE(result.failures.front().path, std::string("datos.zip"));
        QVERIFY(result.failures.front().damage.has_value());
        QVERIFY(result.versionsRemoved.empty());
        std::string kept;
        store->download("datos.zip", [&](const char* data, std::size_t size) { kept.append(data, size); }, {});
        QVERIFY(kept == good);
        QCOMPARE(store->list().size(), std::size_t(3));
    }

    // A cancel during an upload stops the copy there: the file being sent
    // is not left half in the remote, and nothing is pruned.
    void cancelStops()
    {
        auto store = open();
        QVERIFY(copyToRemote(utf8(m_source), *store, {}).ok());
        fs::remove(m_source / "versiones" / "2026-12-15 21.30" / "C" / "datos.zip");
        writeFile(m_root / "datos" / "c.txt", noise(2 * kTestPart, 3));
        QVERIFY(packWithComment(m_root / "datos", m_source / "datos.zip", backup::archiveLabelText("/datos")));
        std::string before;
        store->download("datos.zip", [&](const char* data, std::size_t size) { before.append(data, size); }, {});
        std::atomic<bool> cancel {false};
        RemoteCopyHooks hooks;
        hooks.cancel = &cancel;
        hooks.progress = [&](const backup::CopyProgress& progress) {
            if (progress.bytesDone > 0)
                cancel = true;
        };
        const RemoteCopyResult result = copyToRemote(utf8(m_source), *store, hooks);
        QVERIFY(result.cancelled);
        QCOMPARE(result.filesUploaded, std::uint64_t(0));
        QVERIFY(result.versionsRemoved.empty());
        std::string after;
        store->download("datos.zip", [&](const char* data, std::size_t size) { after.append(data, size); }, {});
        QVERIFY(after == before);
        QCOMPARE(store->list().size(), std::size_t(3));
    }

    // A mirror that cannot be listed: one failure for the whole mirror.
    void unlistableMirror()
    {
        auto store =
            openStore(*parseRemoteAddress("s3://no-hay-cubo/x"), StoreOptions {m_server.endpoint().toStdString(), ""});
        const RemoteCopyResult result = copyToRemote(utf8(m_source), *store, {});
        QCOMPARE(result.failures.size(), std::size_t(1));
        QCOMPARE(result.failures.front().path, std::string());
        QCOMPARE(result.failures.front().fault, Fault::MissingBucket);
        QCOMPARE(result.filesUploaded, std::uint64_t(0));
    }

private:
    std::unique_ptr<RemoteStore> open()
    {
        return openStore(*parseRemoteAddress(m_address), StoreOptions {m_server.endpoint().toStdString(), ""});
    }

    testsupport::S3Server m_server;
    std::optional<QTemporaryDir> m_dir;
    fs::path m_root;
    fs::path m_source;
    std::string m_record;
    std::string m_address;
};

QTEST_GUILESS_MAIN(TestRemoteCopy)
#include "tst_remotecopy.moc"
