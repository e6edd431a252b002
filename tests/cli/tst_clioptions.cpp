// The console program's command line and the schedule it writes for the
// system: what is taken, what is refused in Spanish, and that the unit files
// and the crontab line hold any path safely.

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/schedule.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace salvenda::cli;

namespace {

std::vector<std::string> words(const QString& line)
{
    std::vector<std::string> result;
    for (const QString& word : line.split(u' ', Qt::SkipEmptyParts))
        result.push_back(word.toStdString());
    return result;
}

}  // namespace

class tst_CliOptions : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void calendar_data();
    void calendar();
    void quotingKeepsEveryPathWhole();
    void installWritesUnitsThatSystemdAccepts();
    void withoutUserSystemdTheCrontabLineIsGiven();
    void plainLinesHaveNoControlCharacters();
};

void tst_CliOptions::accepted_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("facts");  // what else must hold, as key=value words
    QTest::newRow("respaldar") << "respaldar" << int(Command::Backup) << "";
    QTest::newRow("respaldar --completo --sin twice")
        << "respaldar --completo --sin /a --sin /b" << int(Command::Backup) << "full sin=2";
    QTest::newRow("copiar with settings") << "--ajustes /x copiar" << int(Command::Copy) << "ajustes=/x";
    QTest::newRow("todo") << "todo" << int(Command::All) << "espera=15";
    QTest::newRow("todo --apagar --espera 5") << "todo --apagar --espera 5" << int(Command::All) << "apagar espera=5";
    QTest::newRow("silencioso") << "--silencioso respaldar" << int(Command::Backup) << "quiet";
    QTest::newRow("programar diario") << "programar diario 02:30" << int(Command::Schedule) << "daily 2:30";
    QTest::newRow("programar semanal sábado")
        << "programar semanal sábado 23:05" << int(Command::Schedule) << "weekly 6 23:05";
    QTest::newRow("programar semanal MIERCOLES")
        << "programar semanal MIERCOLES 00:00" << int(Command::Schedule) << "weekly 3 0:00";
    QTest::newRow("programar quitar") << "programar quitar" << int(Command::Schedule) << "remove";
    QTest::newRow("--version") << "--version" << int(Command::Version) << "";
    QTest::newRow("--help wins") << "respaldar --help" << int(Command::Help) << "";
}

void tst_CliOptions::accepted()
{
    QFETCH(QString, line);
    QFETCH(int, command);
    QFETCH(QString, facts);
    const Parsed parsed = parseArguments(words(line));
    QVERIFY2(parsed.options, parsed.error.c_str());
    const Options& o = *parsed.options;
    QCOMPARE(int(o.command), command);
    const auto has = [&](const char* fact) { return facts.split(u' ').contains(QLatin1String(fact)); };
    QCOMPARE(o.full, has("full"));
    QCOMPARE(o.powerOff, has("apagar"));
    QCOMPARE(o.quiet, has("quiet"));
    if (has("sin=2"))
        QCOMPARE(o.leaveOut, (std::vector<std::string> {"/a", "/b"}));
    if (has("ajustes=/x"))
        QCOMPARE(o.settingsFolder, std::string("/x"));
    if (has("espera=5"))
        QCOMPARE(o.waitMinutes, 5);
    if (has("daily 2:30") || facts.startsWith(QLatin1String("daily")))
        QCOMPARE(int(o.schedule.action), int(ScheduleAction::Daily));
    if (facts == QLatin1String("daily 2:30"))
        QVERIFY(o.schedule.hour == 2 && o.schedule.minute == 30);
    if (facts == QLatin1String("weekly 6 23:05"))
        QVERIFY(o.schedule.action == ScheduleAction::Weekly && o.schedule.weekday == 6 && o.schedule.hour == 23
                && o.schedule.minute == 5);
    if (facts == QLatin1String("weekly 3 0:00"))
        QVERIFY(o.schedule.weekday == 3 && o.schedule.hour == 0);
    if (has("remove"))
        QCOMPARE(int(o.schedule.action), int(ScheduleAction::Remove));
}

void tst_CliOptions::refused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("says");
    QTest::newRow("nothing") << ""
                             << "falta la orden";
    QTest::newRow("unknown command") << "borrar"
                                     << "orden desconocida";
    QTest::newRow("unknown option") << "respaldar --rapido"
                                    << "opción desconocida";
    QTest::newRow("two commands") << "respaldar copiar"
                                  << "sobra";
    QTest::newRow("--ajustes without folder") << "respaldar --ajustes"
                                              << "--ajustes";
    QTest::newRow("--apagar with respaldar") << "respaldar --apagar"
                                             << "--apagar";
    QTest::newRow("--espera without --apagar") << "todo --espera 3"
                                               << "--espera";
    QTest::newRow("--espera not a number") << "todo --apagar --espera pronto"
                                           << "--espera";
    QTest::newRow("--completo with copiar") << "copiar --completo"
                                            << "--completo";
    QTest::newRow("hour 24") << "programar diario 24:00"
                             << "hora no válida";
    QTest::newRow("minutes 60") << "programar diario 10:60"
                                << "hora no válida";
    QTest::newRow("no day") << "programar semanal 10:00"
                            << "programar necesita";
    QTest::newRow("not a day") << "programar semanal feriado 10:00"
                               << "día no válido";
    QTest::newRow("programar alone") << "programar"
                                     << "programar necesita";
}

void tst_CliOptions::refused()
{
    QFETCH(QString, line);
    QFETCH(QString, says);
    const Parsed parsed = parseArguments(words(line));
    QVERIFY(!parsed.options);
    QVERIFY2(QString::fromStdString(parsed.error).contains(says), parsed.error.c_str());
}

void tst_CliOptions::calendar_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("weekday");
    QTest::addColumn<QString>("calendarLine");
    QTest::addColumn<QString>("cron");
    QTest::newRow("daily") << int(ScheduleAction::Daily) << 0 << "*-*-* 02:30:00"
                           << "30 2 * * *";
    QTest::newRow("monday") << int(ScheduleAction::Weekly) << 1 << "Mon *-*-* 02:30:00"
                            << "30 2 * * 1";
    QTest::newRow("sunday") << int(ScheduleAction::Weekly) << 7 << "Sun *-*-* 02:30:00"
                            << "30 2 * * 0";
}

void tst_CliOptions::calendar()
{
    QFETCH(int, action);
    QFETCH(int, weekday);
    QFETCH(QString, calendarLine);
    QFETCH(QString, cron);
    ScheduleRequest request {ScheduleAction(action), weekday, 2, 30};
    QCOMPARE(QString::fromStdString(calendarValue(request)), calendarLine);
    QVERIFY(QString::fromStdString(crontabLine(request, "/p", "/s")).startsWith(cron + " "));
}

void tst_CliOptions::quotingKeepsEveryPathWhole()
{
    // A path is one word whatever it holds: spaces, quotes, $, % and a
    // backslash never split it or reach a shell as syntax.
    const std::string nasty = "/home/ana/mis copias/it's \"50%\" $HOME\\x";
    const QString line = QString::fromStdString(crontabLine({ScheduleAction::Daily, 0, 1, 2}, nasty, nasty));
    // cron turns \% back into %; sh then reads the words.
    QString command = line.section(u' ', 5);
    command.replace(QStringLiteral("\\%"), QStringLiteral("%"));
    QProcess sh;
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("for w in ") + command
                                                              + QStringLiteral("; do printf '%s\\n' \"$w\"; done")});
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList {QString::fromStdString(nasty), "--ajustes", QString::fromStdString(nasty), "todo"}));
    QCOMPARE(QString::fromStdString(systemdArgument("a\"b%c$d\\e")), QStringLiteral("\"a\\\"b%%c$$d\\\\e\""));
}

void tst_CliOptions::installWritesUnitsThatSystemdAccepts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string unitFolder = dir.filePath(QStringLiteral("config/systemd/user")).toStdString();
    std::vector<std::vector<std::string>> calls;
    Scheduler scheduler(unitFolder, "systemctl", [&](const std::vector<std::string>& arguments, std::string&) {
        calls.push_back(arguments);
        return 0;
    });
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string settings = dir.filePath(QStringLiteral("mis ajustes")).toStdString();
    const ScheduleOutcome outcome = scheduler.install({ScheduleAction::Weekly, 5, 21, 15}, program, settings);
    QCOMPARE(outcome.exitCode, kExitDone);
    const QString timer = QString::fromStdString(unitFolder) + "/salvenda-respaldo.timer";
    const QString service = QString::fromStdString(unitFolder) + "/salvenda-respaldo.service";
    QFile timerFile(timer);
    QVERIFY(timerFile.open(QIODevice::ReadOnly));
    const QString timerText = QString::fromUtf8(timerFile.readAll());
    QVERIFY2(timerText.contains(QStringLiteral("OnCalendar=Fri *-*-* 21:15:00\n")), qPrintable(timerText));
    QVERIFY(timerText.contains(QStringLiteral("Persistent=true\n")));
    // Only the user's own manager was asked, with argument vectors.
    QVERIFY(!calls.empty());
    for (const auto& call : calls)
        QCOMPARE(call.at(1), std::string("--user"));
    QCOMPARE(calls.back(),
             (std::vector<std::string> {"systemctl", "--user", "enable", "--now", "salvenda-respaldo.timer"}));

    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.start(analyze, {QStringLiteral("verify"), service, timer});
        QVERIFY(verify.waitForFinished(60000));
        const QString said = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
        QVERIFY2(verify.exitCode() == 0, qPrintable(said));
    }

    QCOMPARE(scheduler.remove().exitCode, kExitDone);
    QVERIFY(!QFile::exists(timer) && !QFile::exists(service));
}

void tst_CliOptions::withoutUserSystemdTheCrontabLineIsGiven()
{
    QTemporaryDir dir;
    const std::string unitFolder = dir.filePath(QStringLiteral("units")).toStdString();
    Scheduler scheduler(unitFolder, "systemctl", [](const std::vector<std::string>&, std::string& output) {
        output = "Failed to connect to bus: No medium found";
        return 1;
    });
    const ScheduleOutcome outcome = scheduler.install({ScheduleAction::Daily, 0, 3, 0}, "/opt/salvenda-cli", "/s");
    QCOMPARE(outcome.exitCode, kExitNothingDone);
    QVERIFY2(QString::fromStdString(outcome.message).contains(QStringLiteral("0 3 * * * '/opt/salvenda-cli'")),
             outcome.message.c_str());
    QVERIFY(!QDir(QString::fromStdString(unitFolder)).exists());
}

void tst_CliOptions::plainLinesHaveNoControlCharacters()
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        ProgressPrinter printer(out, ProgressPrinter::Mode::Lines);
        const salvenda::backup::RunEvents events = printer.events(2);
        events.backup.entryStarted({0, "/home/ana/Documentos"});
        events.backup.packing({100, 1000, 1, 10, "/home/ana/Documentos/año.txt"});
        events.copyStarted();
        salvenda::backup::MirrorJobProgress copy;
        copy.mirrorCount = 2;
        copy.destination = "/media/usb/espejo";
        events.copy.progress(copy);
        events.countdownTick(std::chrono::minutes(15));
        printer.finish();
    }
    std::fclose(out);
    const QByteArray text(buffer, static_cast<int>(size));
    std::free(buffer);
    QVERIFY2(text.contains("Carpeta 1 de 2: /home/ana/Documentos\n"), text.constData());
    QVERIFY2(text.contains("Copia 1 de 2: /media/usb/espejo\n"), text.constData());
    QVERIFY2(text.contains("15 minutos"), text.constData());
    for (const char c : text)
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= 0x20, text.constData());
}

QTEST_GUILESS_MAIN(tst_CliOptions)
#include "tst_clioptions.moc"
