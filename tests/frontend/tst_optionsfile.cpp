// The options file: what its lines give (defaults for what is missing or
// bad, and the problem told), which values each option takes, and what
// saving writes and when: only on a change, keeping remarks, unknown keys,
// their order and the file's encoding, in the settings' places.

#include "frontend/lastcheck.h"
#include "frontend/optionsfile.h"

#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace salvenda::frontend;
using salvenda::backup::VersionRule;
using Kind = OptionProblem::Kind;

Q_DECLARE_METATYPE(VersionRule)
Q_DECLARE_METATYPE(std::vector<OptionProblem>)

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

VersionRule rule(bool keep, int days, int weeks, int months) { return VersionRule {keep, days, weeks, months}; }

}  // namespace

class tst_OptionsFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void linesGiveTheRule_data();
    void linesGiveTheRule();
    void valuesChecked_data();
    void valuesChecked();
    void savingKeepsWhatItDoesNotKnow_data();
    void savingKeepsWhatItDoesNotKnow();
    void s3ServiceGivenAndSet();
    void writtenOnlyWhenChanged();
    void olderFolderIsReadUntilAChange();
    void checkDaysGivenAndSet_data();
    void checkDaysGivenAndSet();
    void checkDueAfterTheDays_data();
    void checkDueAfterTheDays();
    void lastCheckKeptAsOneLine_data();
    void lastCheckKeptAsOneLine();

private:
    QString file(const QString& name = QStringLiteral("opciones.txt")) const { return m_dir->filePath(name); }
    SettingsFiles settings() const { return SettingsFiles(m_dir->path().toStdString()); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_OptionsFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void tst_OptionsFile::linesGiveTheRule_data()
{
    QTest::addColumn<QByteArray>("bytes");  // "-": no file
    QTest::addColumn<VersionRule>("expected");
    QTest::addColumn<std::vector<OptionProblem>>("problems");

    const VersionRule defaults;
    QTest::newRow("no file") << QByteArray("-") << defaults << std::vector<OptionProblem> {};
    QTest::newRow("empty file") << QByteArray() << defaults << std::vector<OptionProblem> {};
    QTest::newRow("every key") << QByteArray(
        "versiones=no\nversiones_dias=0\nversiones_semanas=520\nversiones_meses=1200\n")
                               << rule(false, 0, 520, 1200) << std::vector<OptionProblem> {};
    QTest::newRow("one key, CR LF, mark, spaces")
        << QByteArray("\xEF\xBB\xBF# mis opciones\r\n\r\n  versiones_semanas = 3 \r\n") << rule(true, 14, 3, 12)
        << std::vector<OptionProblem> {};
    QTest::newRow("last line of a key counts")
        << QByteArray("versiones_dias=5\nversiones_dias=7") << rule(true, 7, 8, 12) << std::vector<OptionProblem> {};
    QTest::newRow("remarks, unknown keys and stray lines are no options")
        << QByteArray("#versiones_dias=1\nversiones_dia=2\notra cosa\nfutura=x=y\n") << defaults
        << std::vector<OptionProblem> {};
    QTest::newRow("not a number") << QByteArray("versiones_dias=catorce\nversiones_meses=6") << rule(true, 14, 8, 6)
                                  << std::vector<OptionProblem> {{Kind::NotANumber, "versiones_dias", "catorce"}};
    QTest::newRow("part of a number") << QByteArray("versiones_semanas=4x") << defaults
                                      << std::vector<OptionProblem> {{Kind::NotANumber, "versiones_semanas", "4x"}};
    QTest::newRow("out of range, each")
        << QByteArray("versiones_dias=3651\nversiones_semanas=-1\nversiones_meses=99999999999999999999") << defaults
        << std::vector<OptionProblem> {{Kind::OutOfRange, "versiones_dias", "3651"},
                                       {Kind::OutOfRange, "versiones_semanas", "-1"},
                                       {Kind::OutOfRange, "versiones_meses", "99999999999999999999"}};
    QTest::newRow("neither si nor no") << QByteArray("versiones=tal vez\nversiones_dias=1") << rule(true, 1, 8, 12)
                                       << std::vector<OptionProblem> {{Kind::NotYesNo, "versiones", "tal vez"}};
    QTest::newRow("empty value") << QByteArray("versiones=") << defaults
                                 << std::vector<OptionProblem> {{Kind::NotYesNo, "versiones", ""}};
}

void tst_OptionsFile::linesGiveTheRule()
{
    QFETCH(QByteArray, bytes);
    QFETCH(VersionRule, expected);
    QFETCH(std::vector<OptionProblem>, problems);
    if (bytes != "-")
        testsupport::writeFile(file(), bytes);

    const OptionsFile options = OptionsFile::load(settings());
    std::vector<OptionProblem> found;
    const VersionRule given = versionRule(options, &found);
    QCOMPARE(given.keep, expected.keep);
    QCOMPARE(given.days, expected.days);
    QCOMPARE(given.weeks, expected.weeks);
    QCOMPARE(given.months, expected.months);
    QCOMPARE(found, problems);
    // Each problem has its words, and none stops anything.
    for (const OptionProblem& problem : found)
        QVERIFY(!optionProblemText(problem).empty());
}

void tst_OptionsFile::valuesChecked_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("kind");  // -1: taken

    QTest::newRow("si") << "versiones"
                        << "si" << -1;
    QTest::newRow("no") << "versiones"
                        << "no" << -1;
    QTest::newRow("SI") << "versiones"
                        << "SI" << int(Kind::NotYesNo);
    QTest::newRow("1 for si") << "versiones"
                              << "1" << int(Kind::NotYesNo);
    QTest::newRow("days at the top") << "versiones_dias"
                                     << "3650" << -1;
    QTest::newRow("days above") << "versiones_dias"
                                << "3651" << int(Kind::OutOfRange);
    QTest::newRow("weeks at zero") << "versiones_semanas"
                                   << "0" << -1;
    QTest::newRow("weeks above") << "versiones_semanas"
                                 << "521" << int(Kind::OutOfRange);
    QTest::newRow("months at the top") << "versiones_meses"
                                       << "1200" << -1;
    QTest::newRow("months negative") << "versiones_meses"
                                     << "-3" << int(Kind::OutOfRange);
    QTest::newRow("months with a sign") << "versiones_meses"
                                        << "+3" << int(Kind::NotANumber);
    QTest::newRow("months with a fraction") << "versiones_meses"
                                            << "1.5" << int(Kind::NotANumber);
    QTest::newRow("empty number") << "versiones_dias"
                                  << "" << int(Kind::NotANumber);
    QTest::newRow("unknown key") << "version"
                                 << "si" << int(Kind::UnknownKey);
    QTest::newRow("check's days at zero (never)") << "verificar_dias"
                                                  << "0" << -1;
    QTest::newRow("check's days at the top") << "verificar_dias"
                                             << "3650" << -1;
    QTest::newRow("check's days above") << "verificar_dias"
                                        << "3651" << int(Kind::OutOfRange);
    QTest::newRow("check's days in words") << "verificar_dias"
                                           << "treinta" << int(Kind::NotANumber);
    QTest::newRow("notifications off") << "avisos"
                                       << "no" << -1;
    QTest::newRow("notifications with an accent") << "avisos" << QStringLiteral("sí") << int(Kind::NotYesNo);
    QTest::newRow("told when well") << "avisos_si_bien"
                                    << "si" << -1;
    QTest::newRow("late days at zero (never)") << "avisos_atraso_dias"
                                               << "0" << -1;
    QTest::newRow("late days above") << "avisos_atraso_dias"
                                     << "3651" << int(Kind::OutOfRange);
    // The S3 service: empty is AWS's own.
    const auto endpoint = [](const char* name, const QString& value, int kind) {
        QTest::newRow(name) << "s3.endpoint" << value << kind;
    };
    endpoint("endpoint empty", "", -1);
    endpoint("endpoint http with a port", "http://127.0.0.1:9000", -1);
    endpoint("endpoint https with a path", "https://s3.eu-central-003.backblazeb2.com/", -1);
    endpoint("endpoint IPv6", "http://[::1]:9000", -1);
    endpoint("endpoint without scheme", "127.0.0.1:9000", int(Kind::NotAnEndpoint));
    endpoint("endpoint of another scheme", "ftp://nas", int(Kind::NotAnEndpoint));
    endpoint("endpoint without host", "https://", int(Kind::NotAnEndpoint));
    endpoint("endpoint with only a port", "http://:9000/", int(Kind::NotAnEndpoint));
    endpoint("endpoint with a space", "http://nas local:9000", int(Kind::NotAnEndpoint));
    endpoint("endpoint with a tab", "http://nas\t:9000", int(Kind::NotAnEndpoint));
    endpoint("endpoint with a control character", QStringLiteral("http://nas\x01"), int(Kind::NotAnEndpoint));
    endpoint("endpoint with a user and password", "https://ana:secreto@nas", int(Kind::NotAnEndpoint));
    const auto region = [](const char* name, const QString& value, int kind) {
        QTest::newRow(name) << "s3.region" << value << kind;
    };
    region("region empty", "", -1);
    region("region", "eu-central-003", -1);
    region("region with a space", "eu central", int(Kind::NotARegion));
    region("region with a slash", "eu/central", int(Kind::NotARegion));
    region("region with an accent", QStringLiteral("españa-1"), int(Kind::NotARegion));
}

void tst_OptionsFile::valuesChecked()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, kind);
    const auto problem = checkOption(key.toStdString(), value.toStdString());
    QCOMPARE(problem ? int(problem->kind) : -1, kind);
    if (problem) {
        QCOMPARE(QString::fromStdString(problem->key), key);
        QCOMPARE(QString::fromStdString(problem->value), value);
    }
}

// A change rewrites its key's line alone, or adds a line at the end; all
// else stays, in the encoding the file was read in.
void tst_OptionsFile::savingKeepsWhatItDoesNotKnow_data()
{
    QTest::addColumn<QByteArray>("bytes");  // "-": no file
    QTest::addColumn<QByteArray>("saved");  // once the days are 30 and versions off

    QTest::newRow("no file") << QByteArray("-") << QByteArray("\xEF\xBB\xBFversiones=no\r\nversiones_dias=30\r\n");
    QTest::newRow("UTF-8 without mark, unknown keys around")
        << QByteArray("# opciones\nfutura=\xC3\xB1\n\nversiones_dias = 5\nversiones=si\notra=1")
        << QByteArray("# opciones\r\nfutura=\xC3\xB1\r\n\r\nversiones_dias=30\r\nversiones=no\r\notra=1\r\n");
    QTest::newRow("UTF-8 with mark, a bad value replaced")
        << QByteArray("\xEF\xBB\xBFversiones_dias=mucho\r\nversiones_meses=6\r\n")
        << QByteArray("\xEF\xBB\xBFversiones_dias=30\r\nversiones_meses=6\r\nversiones=no\r\n");
    QTest::newRow("Windows-1252 remark") << QByteArray("# a\xF1o\r\nversiones=no\r\n")
                                         << QByteArray(
                                                "\xEF\xBB\xBF# a\xC3\xB1o\r\nversiones=no\r\nversiones_dias=30\r\n");
}

void tst_OptionsFile::savingKeepsWhatItDoesNotKnow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, saved);
    if (bytes != "-")
        testsupport::writeFile(file(), bytes);

    OptionsFile options = OptionsFile::load(settings());
    VersionRule changed = versionRule(options);
    changed.keep = false;
    changed.days = 30;
    setVersionRule(options, changed);
    QVERIFY(options.save(settings()));
    QCOMPARE(testsupport::readFile(file()), saved);

    // Read again, it gives what was set, and saving it again writes nothing.
    OptionsFile again = OptionsFile::load(settings());
    QVERIFY(versionRule(again) == changed);
    setVersionRule(again, changed);
    QVERIFY(!again.save(settings()));
}

// A bad S3 value counts as none (AWS's own) and is told; a change rewrites
// only its own line.
void tst_OptionsFile::s3ServiceGivenAndSet()
{
    testsupport::writeFile(file(), "futura=1\ns3.endpoint=nas:9000\ns3.region=eu-1\n");
    OptionsFile options = OptionsFile::load(settings());
    std::vector<OptionProblem> problems;
    QCOMPARE(s3Options(options, &problems), (S3Options {"", "eu-1"}));
    QCOMPARE(problems.size(), std::size_t(1));
    QCOMPARE(problems[0].kind, Kind::NotAnEndpoint);
    setS3Options(options, {"http://127.0.0.1:9000", "eu-1"});
    QCOMPARE(options.lines(),
             (std::vector<std::string> {"futura=1", "s3.endpoint=http://127.0.0.1:9000", "s3.region=eu-1"}));
    problems.clear();
    QCOMPARE(s3Options(options, &problems), (S3Options {"http://127.0.0.1:9000", "eu-1"}));
    QVERIFY(problems.empty());
}

void tst_OptionsFile::writtenOnlyWhenChanged()
{
    // No file, and the default rule set: nothing is written.
    OptionsFile none = OptionsFile::load(settings());
    setVersionRule(none, VersionRule {});
    QVERIFY(!none.save(settings()));
    QVERIFY(!QFileInfo::exists(file()));

    // The values it gives already, in another spelling: the file stays.
    const QByteArray bytes("versiones_dias=014\nversiones = si\n");
    testsupport::writeFile(file(), bytes);
    const ino_t before = inodeOf(file());
    OptionsFile options = OptionsFile::load(settings());
    setVersionRule(options, VersionRule {});
    options.set("versiones", "si");
    QVERIFY(!options.save(settings()));
    QCOMPARE(inodeOf(file()), before);
    QCOMPARE(testsupport::readFile(file()), bytes);

    // A set value that differs from what the file says is written.
    options.set("versiones_dias", "14");
    QVERIFY(options.save(settings()));
    QCOMPARE(testsupport::readFile(file()), QByteArray("versiones_dias=14\r\nversiones = si\r\n"));
    QVERIFY(!options.save(settings()));
}

// Options the program folder holds are read from there until one changes;
// then the file goes whole to the user's folder.
void tst_OptionsFile::olderFolderIsReadUntilAChange()
{
    const QString user = file(QStringLiteral("config/salvenda"));
    const QString older = file(QStringLiteral("programa"));
    testsupport::writeFile(older + QStringLiteral("/opciones.txt"), "futura=1\nversiones_meses=3\n");
    const SettingsFiles files(user.toStdString(), older.toStdString());

    OptionsFile options = OptionsFile::load(files);
    QCOMPARE(versionRule(options).months, 3);
    setVersionRule(options, versionRule(options));
    QVERIFY(!options.save(files));
    QVERIFY(!QFileInfo::exists(user));

    options.set(kVersionWeeksKey, "2");
    QVERIFY(options.save(files));
    QCOMPARE(testsupport::readFile(user + QStringLiteral("/opciones.txt")),
             QByteArray("futura=1\r\nversiones_meses=3\r\nversiones_semanas=2\r\n"));
    QCOMPARE(testsupport::readFile(older + QStringLiteral("/opciones.txt")),
             QByteArray("futura=1\nversiones_meses=3\n"));
    QCOMPARE(versionRule(OptionsFile::load(files)).weeks, 2);
}

// verificar_dias: its default, a value the file gives, a bad one (told,
// the default used), and setting it touches no other line.
void tst_OptionsFile::checkDaysGivenAndSet_data()
{
    QTest::addColumn<QByteArray>("bytes");  // "-": no file
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("problems");
    QTest::addColumn<int>("setTo");
    QTest::addColumn<QByteArray>("saved");  // "=": not written
    QTest::newRow("no file") << QByteArray("-") << 30 << 0 << 30 << QByteArray("=");
    QTest::newRow("given") << QByteArray("versiones=no\nverificar_dias=7\n") << 7 << 0 << 0
                           << QByteArray("versiones=no\r\nverificar_dias=0\r\n");
    QTest::newRow("bad, then set") << QByteArray("verificar_dias=-2\n") << 30 << 1 << 30
                                   << QByteArray("verificar_dias=30\r\n");
    QTest::newRow("set into no file") << QByteArray("-") << 30 << 0 << 60
                                      << QByteArray("\xEF\xBB\xBFverificar_dias=60\r\n");
}

void tst_OptionsFile::checkDaysGivenAndSet()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, days);
    QFETCH(int, problems);
    QFETCH(int, setTo);
    QFETCH(QByteArray, saved);
    if (bytes != "-")
        testsupport::writeFile(file(), bytes);
    OptionsFile options = OptionsFile::load(settings());
    std::vector<OptionProblem> found;
    QCOMPARE(verifyDays(options, &found), days);
    QCOMPARE(int(found.size()), problems);
    QCOMPARE(int(optionProblems(options).size()), problems);
    setVerifyDays(options, setTo);
    QCOMPARE(options.save(settings()), saved != "=");
    QCOMPARE(testsupport::readFile(file(), "-"), saved == "=" ? bytes : saved);
}

void tst_OptionsFile::checkDueAfterTheDays_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("hoursAgo");  // the last check; -1000000: none
    QTest::addColumn<bool>("due");
    constexpr int kNone = -1000000;
    QTest::newRow("none yet") << 30 << kNone << true;
    QTest::newRow("never, none yet") << 0 << kNone << false;
    QTest::newRow("never, long ago") << 0 << 24 * 400 << false;
    QTest::newRow("just now") << 30 << 0 << false;
    QTest::newRow("a day short") << 30 << 29 * 24 << false;
    QTest::newRow("half a day short, and a minute") << 30 << 30 * 24 - 13 << false;
    QTest::newRow("half a day short") << 30 << 30 * 24 - 12 << true;
    QTest::newRow("the days past") << 30 << 30 * 24 << true;
    QTest::newRow("long past") << 30 << 24 * 400 << true;
    QTest::newRow("one day, a day ago") << 1 << 24 << true;
    QTest::newRow("one day, an hour ago") << 1 << 1 << false;
    QTest::newRow("an hour ahead of the clock") << 30 << -1 << false;
    QTest::newRow("two days ahead of the clock") << 30 << -48 << true;
}

void tst_OptionsFile::checkDueAfterTheDays()
{
    QFETCH(int, days);
    QFETCH(int, hoursAgo);
    QFETCH(bool, due);
    // A fixed moment: the rule looks at no clock of its own.
    const SystemTime now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 29) + std::chrono::hours(2);
    std::optional<SystemTime> last;
    if (hoursAgo != -1000000)
        last = now - std::chrono::hours(hoursAgo);
    QCOMPARE(checkDue(last, days, now), due);
}

void tst_OptionsFile::lastCheckKeptAsOneLine_data()
{
    QTest::addColumn<QByteArray>("bytes");  // "-": no file
    QTest::addColumn<QString>("moment");  // ISO, UTC; empty: none
    QTest::newRow("no file") << QByteArray("-") << QString();
    QTest::newRow("one line") << QByteArray("2026-12-16T22:48:11Z\r\n") << "2026-12-16T22:48:11Z";
    QTest::newRow("with a mark, blank first")
        << QByteArray("\xEF\xBB\xBF\n2024-02-29T00:00:00Z") << "2024-02-29T00:00:00Z";
    QTest::newRow("no zone") << QByteArray("2026-12-16T22:48:11\n") << QString();
    QTest::newRow("a day that is none") << QByteArray("2026-02-30T10:00:00Z\n") << QString();
    QTest::newRow("words") << QByteArray("ayer\n") << QString();
    QTest::newRow("more after it") << QByteArray("2026-12-16T22:48:11Zx\n") << QString();
}

void tst_OptionsFile::lastCheckKeptAsOneLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, moment);
    const QString stamp = file(QStringLiteral("ultima-verificacion.txt"));
    if (bytes != "-")
        testsupport::writeFile(stamp, bytes);
    const auto last = lastCheck(settings());
    QCOMPARE(last.has_value(), !moment.isEmpty());
    if (last)
        QCOMPARE(QString::fromStdString(checkLine(*last)), moment);

    // Noted, it is read back to the second, as the one line the file holds.
    const SystemTime when = std::chrono::sys_days(std::chrono::year(2027) / 1 / 5) + std::chrono::hours(23)
                            + std::chrono::minutes(4) + std::chrono::seconds(9) + std::chrono::milliseconds(700);
    noteCheck(settings(), when);
    QCOMPARE(testsupport::readFile(stamp), QByteArray("2027-01-05T23:04:09Z\r\n"));
    QVERIFY(lastCheck(settings()) == std::chrono::floor<std::chrono::seconds>(when));
}

QTEST_GUILESS_MAIN(tst_OptionsFile)
#include "tst_optionsfile.moc"
