// The console program's command line and the schedule it makes for the
// system: what is taken, what is refused in Spanish, that the unit files,
// the crontab line and the Task Scheduler's command hold any path safely,
// and exactly what schtasks is asked. Both schedulers are tested on every
// system: they only build text and argument vectors.

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/systemdschedule.h"
#include "cli/taskschedule.h"
#include "frontend/settingsfiles.h"

#include "support/environment.h"
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

using namespace salvenda::cli;

namespace {

// Runs of spaces count as one and an empty line gives an empty vector, which is how the "nothing"
// row of refused_data() stands for a call without arguments. Since the split is at spaces, no
// argument in the tables can hold one; tests that need paths with spaces pass them to the
// schedulers directly.
std::vector<std::string> words(const QString& line)
{
    std::vector<std::string> result;
    for (const QString& word : line.split(u' ', Qt::SkipEmptyParts))
        result.push_back(word.toStdString());
    return result;
}

// A stand-in for the system's program: each call noted, each answered with
// the next of `replies` (the last one answers every call after it).
struct ScriptedRunner {
    // What one call gives back: the exit code, and the text that the caller's output string is set
    // to. The default is a success that says nothing.
    struct Reply {
        int code = 0;
        std::string output;
    };
    std::vector<Reply> replies {{0, {}}};
    std::vector<std::vector<std::string>> calls;

    // The callable keeps a pointer to this object, so the ScriptedRunner has to outlive the
    // scheduler that holds it and must stay at its address. A test can change `replies` between
    // two calls, because they are read when the call comes.
    Runner runner()
    {
        return [this](const std::vector<std::string>& arguments, std::string& output) {
            // Noted before the reply is picked, because the number of calls, this one included,
            // chooses the reply below.
            calls.push_back(arguments);
            // With two replies, call 1 takes index min(1, 2) - 1 = 0, call 2 takes 1 and call 3
            // takes min(3, 2) - 1 = 1 again. `replies` must hold at least one entry: with none the
            // subtraction wraps round and at() throws.
            const Reply& reply = replies.at(std::min(calls.size(), replies.size()) - 1);
            output = reply.output;
            return reply.code;
        };
    }
};

// The words of an ExecStart= value as systemd reads them back (systemd.syntax
// and systemd.service's "Command lines"): double-quoted words with C-style
// escapes, "%%" for "%" in every word, "$$" for "$" in the arguments but not
// in the executable's path, and an "@" before the path when the program's
// own name follows it. The executable first, then its arguments (argv[0]
// first).
[[maybe_unused]] std::vector<std::string> execWords(const std::string& value)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    // With "@" the second quoted word is already argv[0]; without it the path has to stand for
    // argv[0] too, which is done at the end.
    const bool named = value.starts_with('@');
    if (named)
        ++i;
    while (i < value.size()) {
        if (value[i] == ' ') {
            ++i;
            continue;
        }
        // The schedulers are expected to quote each word, so a bare one ends the reading. The
        // marker returned here equals no expected list, and the failed comparison shows it.
        if (value[i] != '"')
            return {"(unquoted word)"};
        std::string word;
        // Starts after the opening quote and stops on the closing one, or at the end of the value.
        // An escaped quote does not stop it, because the branch below steps over the character
        // after a backslash.
        for (++i; i < value.size() && value[i] != '"'; ++i) {
            char c = value[i];
            if (c == '\\') {
                // at() is used so that a backslash at the very end throws instead of reading past
                // the value.
                const char e = value.at(++i);
                if (e == 'n')
                    c = '\n';
                else if (e == 't')
                    c = '\t';
                else if (e == 'x') {
                    // Takes exactly two hex digits as one byte: "\xe9" gives the byte 0xe9,
                    // whether or not it is valid UTF-8. The index is moved over both digits, and
                    // the loop's own step then goes on to the next character.
                    c = static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else
                    c = e;
            } else if ((c == '%' || (c == '$' && !words.empty())) && i + 1 < value.size() && value[i + 1] == c) {
                // Steps over the first of a doubled pair, so that one is kept: "50%%" reads back
                // as "50%". While `words` is empty the executable's path is being read, and there
                // "$" is an ordinary character, doubled or not.
                ++i;
            } else if (c == '%' || (c == '$' && !words.empty())) {
                // A single "%" would begin a specifier and a single "$" in an argument could begin
                // a variable, so systemd might pass the program something else than the path. The
                // marker makes the comparison fail.
                return {"(lone % or $)"};
            }
            word += c;
        }
        // Steps over the closing quote; without this it would be taken for the opening quote of
        // another word.
        ++i;
        words.push_back(word);
    }
    // Gives both forms the same shape, path first and then argv[0], so the tests compare with one
    // list whichever form the unit was written in.
    if (!named && !words.empty())
        words.insert(words.begin() + 1, words.front());  // argv[0] is the path
    return words;
}

// The UTF-8 bytes of each item, so that expected lists written as QStringList can be compared with
// the argument vectors a runner noted.
std::vector<std::string> stdList(const QStringList& list)
{
    std::vector<std::string> result;
    for (const QString& item : list)
        result.push_back(item.toStdString());
    return result;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot named like another with "_data" added fills
// the table whose rows that other one is run with. The class has no fields: each test makes its
// own folders, runners and schedulers, so the order of the slots does not matter.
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
    void checkScheduleStandsApart();
    void unitsHoldAwkwardPaths_data();
    void unitsHoldAwkwardPaths();
    void withoutUserSystemdTheCrontabLineIsGiven();
    void reportLinesLeaveTheMarkOut();
    void unitFolderWithoutHome_data();
    void unitFolderWithoutHome();
    void plainLinesHaveNoControlCharacters();
    void namesWithControlCharactersAreEscaped_data();
    void namesWithControlCharactersAreEscaped();
    void terminalLineTellsTheWholeRunsTimeLeft();
    void terminalLineClearsAsTheConsoleTakesIt_data();
    void terminalLineClearsAsTheConsoleTakesIt();
    void taskRequests_data();
    void taskRequests();
    void taskPathsRefused_data();
    void taskPathsRefused();
    void taskCommandLengthCountsCharacters();
    void taskSchedulerAnswers_data();
    void taskSchedulerAnswers();
    void taskShowReadsTheList_data();
    void taskShowReadsTheList();
};

void tst_CliOptions::accepted_data()
{
    // The line is split at spaces by words(), so each space in it separates two arguments.
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("command");
    // The flags full, apagar, quiet and scheduled are checked in both directions: a row that
    // leaves the word out also claims that the option is off.
    QTest::addColumn<QString>("facts");  // what else must hold, as key=value words
    QTest::newRow("respaldar") << "respaldar" << int(Command::Backup) << "";
    QTest::newRow("respaldar --completo --sin twice")
        << "respaldar --completo --sin /a --sin /b" << int(Command::Backup) << "full sin=2";
    QTest::newRow("copiar with settings") << "--ajustes /x copiar" << int(Command::Copy) << "ajustes=/x";
    QTest::newRow("todo") << "todo" << int(Command::All) << "espera=15";
    QTest::newRow("todo --completo") << "todo --completo" << int(Command::All) << "full espera=15";
    QTest::newRow("todo --apagar --espera 5") << "todo --apagar --espera 5" << int(Command::All) << "apagar espera=5";
    QTest::newRow("silencioso") << "--silencioso respaldar" << int(Command::Backup) << "quiet";
    QTest::newRow("programar diario") << "programar diario 02:30" << int(Command::Schedule) << "daily 2:30";
    QTest::newRow("programar semanal sábado")
        << "programar semanal sábado 23:05" << int(Command::Schedule) << "weekly 6 23:05";
    // Day names are taken in capitals and without their accent. Wednesday is 3 because the week is
    // counted from Monday as 1, which makes Saturday 6 and Sunday 7.
    QTest::newRow("programar semanal MIERCOLES")
        << "programar semanal MIERCOLES 00:00" << int(Command::Schedule) << "weekly 3 0:00";
    QTest::newRow("programar quitar") << "programar quitar" << int(Command::Schedule) << "remove";
    QTest::newRow("programar verificar mensual")
        << "programar verificar mensual 1 03:00" << int(Command::Schedule) << "monthly 1 3:00 check";
    // 28 is the highest day taken, as each month has it; refused_data() holds the other side of
    // the limit with 29.
    QTest::newRow("programar verificar mensual, the last day taken")
        << "programar verificar mensual 28 23:59" << int(Command::Schedule) << "monthly 28 23:59 check";
    QTest::newRow("programar verificar quitar")
        << "programar verificar quitar" << int(Command::Schedule) << "remove check";
    QTest::newRow("programar verificar ver") << "programar verificar ver" << int(Command::Schedule) << "show check";
    QTest::newRow("programar ver") << "programar ver" << int(Command::Schedule) << "show";
    QTest::newRow("todo --programado") << "todo --programado" << int(Command::All) << "scheduled";
    QTest::newRow("--version") << "--version" << int(Command::Version) << "";
    // Asking for help turns the line into Command::Help although a valid command stands before it.
    QTest::newRow("--help wins") << "respaldar --help" << int(Command::Help) << "";
}

void tst_CliOptions::accepted()
{
    QFETCH(QString, line);
    QFETCH(int, command);
    QFETCH(QString, facts);
    const Parsed parsed = parseArguments(words(line));
    // The parser's own message is shown if the line was refused, and the test ends here, before
    // the missing options would be read.
    QVERIFY2(parsed.options, parsed.error.c_str());
    const Options& o = *parsed.options;
    QCOMPARE(int(o.command), command);
    // A fact is found only as a whole word between spaces. Schedules are written as several words,
    // such as "weekly 6 23:05", so those are compared as the whole string or by how it starts.
    const auto has = [&](const char* fact) { return facts.split(u' ').contains(QLatin1String(fact)); };
    // Compared with has() instead of being tested for true, so that a flag switched on by an
    // unrelated line fails as well.
    QCOMPARE(o.full, has("full"));
    QCOMPARE(o.powerOff, has("apagar"));
    QCOMPARE(o.quiet, has("quiet"));
    // Both folders must be kept, in the order given: a repeated --sin adds to the list and does
    // not replace the earlier one.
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
    // Sábado, with its accent, has to come out as weekday 6, and "23:05" as hour 23 and minute 5.
    if (facts == QLatin1String("weekly 6 23:05"))
        QVERIFY(o.schedule.action == ScheduleAction::Weekly && o.schedule.weekday == 6 && o.schedule.hour == 23
                && o.schedule.minute == 5);
    if (facts == QLatin1String("weekly 3 0:00"))
        QVERIFY(o.schedule.weekday == 3 && o.schedule.hour == 0);
    if (has("remove"))
        QCOMPARE(int(o.schedule.action), int(ScheduleAction::Remove));
    if (has("show"))
        QCOMPARE(int(o.schedule.action), int(ScheduleAction::Show));
    // The flag tells the check's schedule from the backup's for the same action: "programar
    // quitar" and "programar verificar quitar" both give Remove and differ only here.
    if (o.command == Command::Schedule)
        QCOMPARE(o.schedule.check, has("check"));
    QCOMPARE(o.scheduled, has("scheduled"));
    // The words are the action, the day and the time: "monthly 1 3:00 check" gives parts[1] = "1"
    // and parts[2] = "3:00".
    if (facts.startsWith(QLatin1String("monthly"))) {
        const QStringList parts = facts.split(u' ');
        QCOMPARE(int(o.schedule.action), int(ScheduleAction::Monthly));
        QCOMPARE(o.schedule.monthDay, parts[1].toInt());
        // Puts the time together as the table writes it, the hour as it is and the minute filled
        // to two digits: hour 3 and minute 0 give "3:00".
        QCOMPARE(QStringLiteral("%1:%2").arg(o.schedule.hour).arg(o.schedule.minute, 2, 10, QChar(u'0')), parts[2]);
    }
}

void tst_CliOptions::refused_data()
{
    QTest::addColumn<QString>("line");
    // Part of the Spanish message. The rest of the wording is free to change, but the part has to
    // name what was wrong, so that a line refused for some other reason does not pass.
    QTest::addColumn<QString>("says");
    // The empty line becomes no arguments at all, not one empty argument.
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
    // The wait belongs to the power-off, so giving it without --apagar is refused and not ignored.
    QTest::newRow("--espera without --apagar") << "todo --espera 3"
                                               << "--espera";
    QTest::newRow("--espera not a number") << "todo --apagar --espera pronto"
                                           << "--espera";
    QTest::newRow("--completo with copiar") << "copiar --completo"
                                            << "--completo";
    // The first hour past the range; accepted_data() takes 23:59, the last time of a day.
    QTest::newRow("hour 24") << "programar diario 24:00"
                             << "hora no válida";
    QTest::newRow("minutes 60") << "programar diario 10:60"
                                << "hora no válida";
    // Here the time stands where the day should be. The answer tells what the command needs,
    // instead of calling "10:00" a wrong day.
    QTest::newRow("no day") << "programar semanal 10:00"
                            << "programar necesita";
    QTest::newRow("not a day") << "programar semanal feriado 10:00"
                               << "día no válido";
    QTest::newRow("programar alone") << "programar"
                                     << "programar necesita";
    QTest::newRow("day 0 of the month") << "programar verificar mensual 0 03:00"
                                        << "día del mes no válido";
    // From 29 on, some months lack the day and the check would be skipped in them, so the range
    // ends at 28.
    QTest::newRow("day 29 of the month") << "programar verificar mensual 29 03:00"
                                         << "día del mes no válido";
    QTest::newRow("a weekday for the month") << "programar verificar mensual lunes 03:00"
                                             << "día del mes no válido";
    // An hour without minutes is no time: "3" is refused and not read as 03:00.
    QTest::newRow("the check's hour") << "programar verificar mensual 1 3"
                                      << "hora no válida";
    // The check is scheduled by the month, and the backup by the day or the week. This row and
    // "monthly backup" hold the two apart from both sides.
    QTest::newRow("the check daily") << "programar verificar diario 03:00"
                                     << "programar verificar necesita";
    QTest::newRow("the check alone") << "programar verificar"
                                     << "programar verificar necesita";
    QTest::newRow("monthly backup") << "programar mensual 1 03:00"
                                    << "programar necesita";
    QTest::newRow("--programado with respaldar") << "respaldar --programado"
                                                 << "--programado";
    QTest::newRow("--programado with --apagar") << "todo --programado --apagar"
                                                << "--programado";
}

void tst_CliOptions::refused()
{
    QFETCH(QString, line);
    QFETCH(QString, says);
    // Refusal shows as a Parsed without options and with the message in `error`; the two checks
    // below need both.
    const Parsed parsed = parseArguments(words(line));
    QVERIFY(!parsed.options);
    QVERIFY2(QString::fromStdString(parsed.error).contains(says), parsed.error.c_str());
}

void tst_CliOptions::calendar_data()
{
    QTest::addColumn<int>("action");
    // The day number of the row: 1 to 7 from Monday for a weekly schedule, the day of the month
    // for a monthly one, and 0 where the schedule has no day.
    QTest::addColumn<int>("weekday");
    QTest::addColumn<QString>("calendarLine");
    QTest::addColumn<QString>("cron");
    QTest::newRow("daily") << int(ScheduleAction::Daily) << 0 << "*-*-* 02:30:00"
                           << "30 2 * * *";
    QTest::newRow("monday") << int(ScheduleAction::Weekly) << 1 << "Mon *-*-* 02:30:00"
                            << "30 2 * * 1";
    // The two systems name Sunday differently: the request's 7 becomes "Sun" for systemd and 0 in
    // cron's last field.
    QTest::newRow("sunday") << int(ScheduleAction::Weekly) << 7 << "Sun *-*-* 02:30:00"
                            << "30 2 * * 0";
    // systemd's day is written with two digits, "01", and cron's as a plain 1. Cron's line begins
    // with the minute and the hour, so 02:30 is "30 2".
    QTest::newRow("monthly, the 1st") << int(ScheduleAction::Monthly) << 1 << "*-*-01 02:30:00"
                                      << "30 2 1 * *";
    QTest::newRow("monthly, the 28th") << int(ScheduleAction::Monthly) << 28 << "*-*-28 02:30:00"
                                       << "30 2 28 * *";
}

void tst_CliOptions::calendar()
{
    QFETCH(int, action);
    QFETCH(int, weekday);  // the day of the month, for Monthly
    QFETCH(QString, calendarLine);
    QFETCH(QString, cron);
    // The values are the action, the weekday, the hour and the minute, so the rows share the time
    // 02:30. The day of the month and the check's flag come after these and keep their defaults
    // here.
    ScheduleRequest request {ScheduleAction(action), weekday, 2, 30};
    // Monthly takes its day from another field, so the request is made again with weekday 0, the
    // row's number as the fifth value, and the check's flag on.
    if (request.action == ScheduleAction::Monthly)
        request = {ScheduleAction::Monthly, 0, 2, 30, weekday, true};
    QCOMPARE(QString::fromStdString(calendarValue(request)), calendarLine);
    // The space after the five fields is part of what is looked for; without it an expected day 1
    // would also match a line whose last field is 10.
    QVERIFY(QString::fromStdString(crontabLine(request, "/p", "/s")).startsWith(cron + " "));
}

void tst_CliOptions::quotingKeepsEveryPathWhole()
{
    // Each special character gets its own treatment: the quote and the backslash take a backslash
    // before them, while "%" and "$" are doubled, since these two are systemd's own syntax and not
    // escapes of the quoted string.
    QCOMPARE(QString::fromStdString(systemdArgument("a\"b%c$d\\e")), QStringLiteral("\"a\\\"b%%c$$d\\\\e\""));
#ifdef Q_OS_WIN
    QSKIP("No POSIX shell here to read the crontab line back (cron is for Linux)");
#endif
    // A path is one word whatever it holds: spaces, quotes, $, % and a
    // backslash never split it or reach a shell as syntax.
    const std::string nasty = "/home/ana/mis copias/it's \"50%\" $HOME\\x";
    // The values 1 and 2 are the hour and the minute, so the line starts with "2 1 * * *". The
    // same awkward path is given for the program and for the settings, which tests both places.
    const QString line = QString::fromStdString(crontabLine({ScheduleAction::Daily, 0, 1, 2}, nasty, nasty));
    // cron turns \% back into %; sh then reads the words.
    QString command = line.section(u' ', 5);
    // Undone before the shell sees the line, in the order cron and sh work. The command was cut
    // from the sixth space-separated field on, which keeps the spaces inside the paths.
    command.replace(QStringLiteral("\\%"), QStringLiteral("%"));
    QProcess sh;
    // The shell splits the command as it would when running it, but the words go to a for loop
    // that prints one per line, so nothing named in it is started.
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("for w in ") + command
                                                              + QStringLiteral("; do printf '%s\\n' \"$w\"; done")});
    QVERIFY(sh.waitForFinished(10000));
    // The path has to come back as one item, byte for byte, in both places. Reading the output by
    // lines works because this path holds no line break.
    QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList {QString::fromStdString(nasty), "--ajustes", QString::fromStdString(nasty), "todo",
                           "--programado"}));
}

void tst_CliOptions::installWritesUnitsThatSystemdAccepts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Neither this folder nor its parents exist yet, so the install has to create them; the timer
    // could not be opened further down otherwise.
    const std::string unitFolder = dir.filePath(QStringLiteral("config/systemd/user")).toStdString();
    std::vector<std::vector<std::string>> calls;
    // Answers 0 to each call and notes it, so the install runs its whole course without touching
    // the real user's systemd.
    SystemdScheduler scheduler(unitFolder, "systemctl", [&](const std::vector<std::string>& arguments, std::string&) {
        calls.push_back(arguments);
        return 0;
    });
    // The test's own executable serves as the program because systemd-analyze verify complains
    // about an ExecStart= whose file is not there or cannot be run.
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string settings = dir.filePath(QStringLiteral("mis ajustes")).toStdString();
    // Weekday 5 at 21:15, which the timer has to tell as "Fri *-*-* 21:15:00".
    const ScheduleOutcome outcome = scheduler.install({ScheduleAction::Weekly, 5, 21, 15}, program, settings);
    QCOMPARE(outcome.exitCode, kExitDone);
    const QString timer = QString::fromStdString(unitFolder) + "/salvenda-respaldo.timer";
    const QString service = QString::fromStdString(unitFolder) + "/salvenda-respaldo.service";
    QFile timerFile(timer);
    QVERIFY(timerFile.open(QIODevice::ReadOnly));
    const QString timerText = QString::fromUtf8(timerFile.readAll());
    timerFile.close();  // Windows removes no file that is open
    QVERIFY2(timerText.contains(QStringLiteral("OnCalendar=Fri *-*-* 21:15:00\n")), qPrintable(timerText));
    // With Persistent=true systemd makes up for a run that fell while the timer was not active,
    // for instance with the computer off.
    QVERIFY(timerText.contains(QStringLiteral("Persistent=true\n")));
    // Only the user's own manager was asked, with argument vectors.
    QVERIFY(!calls.empty());
    // at() throws if a call has fewer than two words, so a bare "systemctl" fails as well.
    for (const auto& call : calls)
        QCOMPARE(call.at(1), std::string("--user"));
    // Enabling comes last, since the unit files have to be in place by then; --now also starts the
    // timer without waiting for the next login.
    QCOMPARE(calls.back(),
             (std::vector<std::string> {"systemctl", "--user", "enable", "--now", "salvenda-respaldo.timer"}));

    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // The text checks above hold on any system; this further one runs where the tool is installed.
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.start(analyze, {QStringLiteral("verify"), service, timer});
        QVERIFY(verify.waitForFinished(60000));
        // Read once into a variable, because reading the process's output empties it and the
        // message is needed for the failure text.
        const QString said = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
        QVERIFY2(verify.exitCode() == 0, qPrintable(said));
    }

    // The removal comes after the verification, which still needs both files. It has to take the
    // service away too, not just the timer.
    QCOMPARE(scheduler.remove().exitCode, kExitDone);
    QVERIFY(!QFile::exists(timer) && !QFile::exists(service));
}

// The check's schedule has units (a task) of its own: made, removed and
// shown beside the backup's, which stays as it is, and the other way round.
void tst_CliOptions::checkScheduleStandsApart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string unitFolder = dir.filePath(QStringLiteral("units")).toStdString();
    std::vector<std::vector<std::string>> calls;
    // Both schedulers are given this one runner and so note into the same list; calls.back() is
    // the last call of whichever scheduler was used last.
    const Runner runner = [&](const std::vector<std::string>& arguments, std::string&) {
        calls.push_back(arguments);
        return 0;
    };
    SystemdScheduler backups(unitFolder, "systemctl", runner, ScheduledRun::Backup);
    SystemdScheduler checks(unitFolder, "systemctl", runner, ScheduledRun::Check);
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string settings = dir.filePath(QStringLiteral("mis ajustes")).toStdString();
    QCOMPARE(backups.install({ScheduleAction::Daily, 0, 2, 30}, program, settings).exitCode, kExitDone);
    // Day 1 of the month at 03:00, with the check's flag on. The backup's units are already in the
    // same folder, so a shared file name would overwrite them.
    const ScheduleOutcome made = checks.install({ScheduleAction::Monthly, 0, 3, 0, 1, true}, program, settings);
    QCOMPARE(made.exitCode, kExitDone);
    QVERIFY2(made.message.starts_with("Verificación programada: *-*-01 03:00:00"), made.message.c_str());
    QCOMPARE(calls.back(),
             (std::vector<std::string> {"systemctl", "--user", "enable", "--now", "salvenda-verificacion.timer"}));

    const QString folder = QString::fromStdString(unitFolder);
    const QByteArray timer = testsupport::readFile(folder + "/salvenda-verificacion.timer");
    QVERIFY2(timer.contains("OnCalendar=*-*-01 03:00:00\n") && timer.contains("Persistent=true\n"), timer.constData());
    // Read again after the check was installed: the backup's timer still has its own time.
    QVERIFY(testsupport::readFile(folder + "/salvenda-respaldo.timer").contains("OnCalendar=*-*-* 02:30:00\n"));
    // Takes the text between "ExecStart=" and the end of that line and has execWords() undo
    // systemd's quoting, so the comparison is about what the program receives and not about how it
    // was escaped.
    const auto execOf = [&](const QString& service) {
        const QByteArray text = testsupport::readFile(folder + "/" + service);
        const qsizetype at = text.indexOf("ExecStart=") + qsizetype(std::strlen("ExecStart="));
        return execWords(text.mid(at, text.indexOf('\n', at) - at).toStdString());
    };
    QCOMPARE(execOf("salvenda-verificacion.service"),
             (std::vector<std::string> {program, program, "--ajustes", settings, "verificar"}));
    QCOMPARE(execOf("salvenda-respaldo.service"),
             (std::vector<std::string> {program, program, "--ajustes", settings, "todo", "--programado"}));
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.start(analyze, {QStringLiteral("verify"), folder + "/salvenda-verificacion.service",
                               folder + "/salvenda-verificacion.timer"});
        QVERIFY(verify.waitForFinished(60000));
        QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
    }
    // Where systemd does not run, cron's line runs the check on that day.
    QVERIFY2(crontabLine({ScheduleAction::Monthly, 0, 3, 0, 1, true}, "/p", "/s")
                 == "0 3 1 * * '/p' --ajustes '/s' verificar",
             crontabLine({ScheduleAction::Monthly, 0, 3, 0, 1, true}, "/p", "/s").c_str());

    // Shown and removed apart.
    QVERIFY2(checks.show("/no/hay").message.starts_with("Verificación programada en "),
             checks.show("/no/hay").message.c_str());
    // The exact text matters here: it speaks of the check, while the backup's removal has a
    // message of its own.
    QCOMPARE(checks.remove().message, std::string("La verificación ya no se ejecuta sola."));
    QVERIFY(!QFile::exists(folder + "/salvenda-verificacion.timer")
            && !QFile::exists(folder + "/salvenda-verificacion.service"));
    QVERIFY(QFile::exists(folder + "/salvenda-respaldo.timer") && QFile::exists(folder + "/salvenda-respaldo.service"));
    // Removing again is no error: it is answered by telling that there was nothing to remove.
    QCOMPARE(checks.remove().message, std::string("No había ninguna verificación programada."));
    QCOMPARE(checks.show("/no/hay").message, std::string("No hay ninguna verificación programada."));
    // Made once more, on day 15, so that the backup can now be removed while the check stays, the
    // other way round from before.
    QVERIFY(checks.install({ScheduleAction::Monthly, 0, 3, 0, 15, true}, program, settings).exitCode == kExitDone);
    QCOMPARE(backups.remove().exitCode, kExitDone);
    QVERIFY(QFile::exists(folder + "/salvenda-verificacion.timer"));

    // The Task Scheduler's task of the check, by its own name.
    ScriptedRunner schtasks;
    // No replies are set, so the removal below gets the default answer, code 0 with no output.
    TaskScheduler task("schtasks.exe", schtasks.runner(), ScheduledRun::Check);
    QCOMPARE(task.remove().message, std::string("La verificación ya no se ejecuta sola."));
    // Replaced after one call was already noted: the next call is the second, and min(2, 1) - 1 =
    // 0 picks this single new reply.
    schtasks.replies = {{1, "ERROR"}};
    QCOMPARE(task.show("C:\\informe.txt").message, std::string("No hay ninguna verificación programada."));
    // A removal that succeeds is a single call; only the query asks for the long list. Both name
    // the check's own task.
    QCOMPARE(schtasks.calls, (std::vector<std::vector<std::string>> {
                                 {"schtasks.exe", "/Delete", "/F", "/TN", "salvenda-verificacion"},
                                 {"schtasks.exe", "/Query", "/TN", "salvenda-verificacion", "/V", "/FO", "LIST"}}));
}

// The program and its settings in folders whose names systemd reads as
// syntax: each unit is either one systemd takes (systemd-analyze verify
// finds the executable at exactly that path) and that gives the program
// back its words, or refused with the crontab line instead.
void tst_CliOptions::unitsHoldAwkwardPaths_data()
{
    // Bytes and not a QString, because one of the names is not valid UTF-8 and would not come
    // through the conversion whole.
    QTest::addColumn<QByteArray>("name");  // of the folder of the program and of the settings
    // True: units are written and read back as the same words. False: nothing is written and the
    // crontab line is given.
    QTest::addColumn<bool>("written");
    QTest::newRow("spaces and ñ") << QByteArray("mis copias de año") << true;
    QTest::newRow("a dollar") << QByteArray("d$x") << true;
    // Looks like a variable, but is a folder's name: it must reach the program as these seven
    // characters and not as the home folder.
    QTest::newRow("a variable") << QByteArray("${HOME}") << true;
    QTest::newRow("two dollars") << QByteArray("precio $$") << true;
    // A "%" before a space, one before a letter that systemd would replace, and two together; each
    // one has to be doubled, so that the last pair becomes four.
    QTest::newRow("specifiers") << QByteArray("50% %h %%") << true;
    QTest::newRow("not UTF-8") << QByteArray("lat\xe9n") << true;
    // Standing alone, a semicolon separates commands in ExecStart=; here it is a folder's name in
    // the middle of a path.
    QTest::newRow("a semicolon word") << QByteArray(";") << true;
    // This and the rows below are paths for which no unit is written at all, although the crontab
    // line can still hold them.
    QTest::newRow("an apostrophe") << QByteArray("it's") << false;
    QTest::newRow("double quotes") << QByteArray("q\"x\"") << false;
    QTest::newRow("a backslash") << QByteArray("b\\s") << false;
    QTest::newRow("a line break") << QByteArray("a\nb") << false;
}

void tst_CliOptions::unitsHoldAwkwardPaths()
{
#ifdef Q_OS_WIN
    QSKIP("systemd is Linux's; these names are not Windows names");
#else
    QFETCH(QByteArray, name);
    QFETCH(bool, written);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // Required here and not optional as in the tests above: whether systemd finds the executable
    // at exactly that path is what this test is about.
    QVERIFY2(!analyze.isEmpty(), "systemd-analyze is needed (scripts/install-deps.sh installs systemd)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Put together as bytes; through a QString the name that is not UTF-8 would be altered.
    const std::string folder = QFile::encodeName(dir.path()).toStdString() + "/" + name.toStdString();
    const std::string program = folder + "/salvenda-cli";
    const std::string settings = folder + "/ajustes";
    // Qt cannot name a folder whose name is not UTF-8 to remove it.
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(folder); });
    // Creates the awkward folder and the settings folder inside it in one step, so the link below
    // has a place to go.
    std::filesystem::create_directories(settings);
    // A link to the test's executable gives systemd-analyze something it can run at the awkward
    // path.
    std::filesystem::create_symlink(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(), program);
    // Beside the awkward folder, not in it, so the unit files' own paths are plain and
    // QFile::decodeName() can give them to the process.
    const std::string unitFolder = QFile::encodeName(dir.path()).toStdString() + "/units";
    SystemdScheduler scheduler(unitFolder, "systemctl",
                               [](const std::vector<std::string>&, std::string&) { return 0; });

    const ScheduleOutcome outcome = scheduler.install({ScheduleAction::Daily, 0, 2, 30}, program, settings);
    const std::string service = unitFolder + "/salvenda-respaldo.service";
    if (!written) {
        QCOMPARE(outcome.exitCode, kExitNothingDone);
        // The refusal must leave no unit behind that systemd could load later.
        QVERIFY(!std::filesystem::exists(service));
        // The message has to hold exactly the line crontabLine() makes for the same request, so
        // the user can still schedule this path.
        QVERIFY2(outcome.message.find(crontabLine({ScheduleAction::Daily, 0, 2, 30}, program, settings))
                     != std::string::npos,
                 outcome.message.c_str());
        return;
    }
    QCOMPARE(outcome.exitCode, kExitDone);
    QProcess verify;
    verify.start(analyze, {QStringLiteral("verify"), QFile::decodeName(service.c_str()),
                           QFile::decodeName((unitFolder + "/salvenda-respaldo.timer").c_str())});
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray said = verify.readAllStandardError() + verify.readAllStandardOutput();
    // Both are needed, as the exit code means nothing if the process crashed.
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0, said.constData());
    // systemd-analyze can end with 0 and still print a remark about a line it ignored. Such a
    // remark names the unit's file, which is why the extension is looked for.
    QVERIFY2(!said.contains(".service"), said.constData());  // no warning about the unit either

    std::ifstream unit(service, std::ios::binary);
    std::string line;
    // Leaves the loop with `line` holding the ExecStart= line. Reading by lines is enough, since
    // paths with a line break are refused and their row has returned already.
    while (std::getline(unit, line) && !line.starts_with("ExecStart="))
        ;
    QCOMPARE(execWords(line.substr(std::string("ExecStart=").size())),
             (std::vector<std::string> {program, program, "--ajustes", settings, "todo", "--programado"}));
#endif
}

void tst_CliOptions::withoutUserSystemdTheCrontabLineIsGiven()
{
    QTemporaryDir dir;
    const std::string unitFolder = dir.filePath(QStringLiteral("units")).toStdString();
    // Fails each call the way systemctl does where no user manager is running, with the reason in
    // the output.
    SystemdScheduler scheduler(unitFolder, "systemctl", [](const std::vector<std::string>&, std::string& output) {
        output = "Failed to connect to bus: No medium found";
        return 1;
    });
    // The program need not exist: the paths are there to be found again in the crontab line.
    const ScheduleOutcome outcome = scheduler.install({ScheduleAction::Daily, 0, 3, 0}, "/opt/salvenda-cli", "/s");
    QCOMPARE(outcome.exitCode, kExitNothingDone);
    QVERIFY2(QString::fromStdString(outcome.message).contains(QStringLiteral("0 3 * * * '/opt/salvenda-cli'")),
             outcome.message.c_str());
    // Not even the folder may be left, so a system without a user manager is unchanged by the
    // attempt.
    QVERIFY(!QDir(QString::fromStdString(unitFolder)).exists());
}

void tst_CliOptions::unitFolderWithoutHome_data()
{
    QTest::addColumn<QString>("configHome");  // XDG_CONFIG_HOME; "-": not set
    QTest::addColumn<QString>("home");  // HOME; "-": not set
    QTest::addColumn<QString>("expected");  // "~": the account's home folder
    // XDG_CONFIG_HOME goes before HOME and already is the configuration folder, so ".config" is
    // not added to it; with HOME it is.
    QTest::newRow("XDG_CONFIG_HOME") << "/srv/ajustes"
                                     << "/home/ana"
                                     << "/srv/ajustes/systemd/user";
    QTest::newRow("HOME") << "-"
                          << "/home/ana"
                          << "/home/ana/.config/systemd/user";
    // Where systemd's user manager reads them too; never "/.config".
    QTest::newRow("neither: the account's home") << "-"
                                                 << "-"
                                                 << "~/.config/systemd/user";
}

void tst_CliOptions::unitFolderWithoutHome()
{
#ifdef Q_OS_WIN
    QSKIP("systemd's units are Linux's");
#else
    QFETCH(QString, configHome);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    // Asks the account database and not the environment, since the row without HOME needs the
    // folder that userUnitFolder() has to find by itself.
    const passwd* account = ::getpwuid(::getuid());
    QVERIFY(account && account->pw_dir);
    const QString accountHome = QString::fromLocal8Bit(account->pw_dir);
    // An account whose home is "/" would otherwise give "//.config/systemd/user"; with the empty
    // string the expected path begins with a single slash.
    expected.replace(u'~', accountHome == QLatin1String("/") ? QString() : accountHome);
    // Both variables have to be set before userUnitFolder() is called, because it chooses the
    // folder from them.
    const testsupport::EnvironmentValue setConfig("XDG_CONFIG_HOME", configHome);
    const testsupport::EnvironmentValue setHome("HOME", home);
    std::string folder;
    // The folder comes back through the argument and the result tells of failure: an error that
    // tests as false means it went well.
    const salvenda::platform::SystemError error = userUnitFolder(folder);
    QVERIFY2(!error, error.message().c_str());
    QCOMPARE(QString::fromStdString(folder), expected);
#endif
}

void tst_CliOptions::plainLinesHaveNoControlCharacters()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("salida.txt"));
    // Opened as binary, so that Windows does not turn each "\n" into "\r\n" and put control
    // characters in the file that the printer did not send.
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    QVERIFY(out);
    {
        // In a block of its own, so the printer is gone before the file it writes to is closed.
        ProgressPrinter printer(out, ProgressPrinter::Mode::Lines);
        // The 2 is how many folders the run has. The folder's own number counts from 0, so entry 0
        // is printed as "Carpeta 1 de 2".
        const salvenda::backup::RunEvents events = printer.events(2);
        events.backup.entryStarted({0, "/home/ana/Documentos"});
        events.backup.packing({100, 1000, 1, 10, "/home/ana/Documentos/año.txt"}, {100, 5000, 2});
        events.copyStarted();
        salvenda::backup::MirrorJobProgress copy;
        copy.mirrorCount = 2;
        copy.destination = "/media/usb/espejo";
        events.copy.progress(copy);
        events.countdownTick(std::chrono::minutes(15));
        printer.finish();
    }
    std::fclose(out);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.contains("Carpeta 1 de 2: /home/ana/Documentos\n"), text.constData());
    QVERIFY2(text.contains("Copia 1 de 2: /media/usb/espejo\n"), text.constData());
    QVERIFY2(text.contains("15 minutos"), text.constData());
    // Compared as unsigned, because char may be signed and the bytes of "ñ" would then count as
    // negative and look like control characters.
    for (const char c : text)
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= 0x20, text.constData());
}

void tst_CliOptions::namesWithControlCharactersAreEscaped_data()
{
    // The enum travels as an int, a type that Qt Test's tables know without being told about it.
    QTest::addColumn<int>("mode");
    QTest::newRow("terminal") << int(ProgressPrinter::Mode::Terminal);
    QTest::newRow("plain lines") << int(ProgressPrinter::Mode::Lines);
}

void tst_CliOptions::namesWithControlCharactersAreEscaped()
{
    // Names that would retitle the terminal, clear it and ring its bell.
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("salida.txt"));
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    QVERIFY(out);
    {
        // The printer is given a clock that reads this variable, so the test moves time on by
        // changing it and does not wait.
        auto now = ProgressPrinter::Clock::now();
        // A width of 400 leaves room for the names with their escapes; on a narrow line they would
        // be cut before the part looked for below.
        ProgressPrinter printer(out, ProgressPrinter::Mode(mode), 400, [&] { return now; });
        const salvenda::backup::RunEvents events = printer.events(1);
        events.backup.entryStarted({0, "/datos/\x1b]0;carpeta\a"});
        now += std::chrono::seconds(1);
        events.backup.packing({100, 1000, 1, 10, "/datos/x\x1b]0;TITLE\a\x1b[2J"}, {100, 1000, 1});
        events.copyStarted();
        salvenda::backup::MirrorJobProgress copy;
        copy.mirrorCount = 1;
        copy.destination = "/media/\x1b[2Jespejo";
        // A return could overwrite the line from its start. The byte 0x9b alone is not valid
        // UTF-8, and some terminals read it as the start of an escape sequence.
        copy.copy.currentFile = "/respaldos/a\rb\x9b.zip";
        events.copy.progress(copy);
        printer.finish();
    }
    std::fclose(out);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Everything is read before the check, and the printer's own clearing is then taken out; a
    // return or an escape left after that came from a name.
    QByteArray text = written.readAll();
    // The terminal line's own clearing is the only escape the printer sends.
    text.replace("\r\x1b[K", "");
    for (const char c : text)
        QVERIFY2(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f),
                 text.toPercentEncoding().constData());
    // The loop above lets this byte through, as it is greater than 0x20 and not 0x7f, so it needs
    // a check of its own.
    QVERIFY2(!text.contains("\x9b"), text.constData());
    // Escaped means written out: the one byte 0x1b becomes the four characters \x1b, and the bell
    // \x07. For the terminal the packed file's name is looked for, for plain lines the mirror's
    // folder.
    if (ProgressPrinter::Mode(mode) == ProgressPrinter::Mode::Terminal)
        QVERIFY2(text.contains("x\\x1b]0;TITLE\\x07\\x1b[2J"), text.constData());
    else
        QVERIFY2(text.contains("/media/\\x1b[2Jespejo"), text.constData());
}

void tst_CliOptions::terminalLineTellsTheWholeRunsTimeLeft()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("salida.txt"));
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    QVERIFY(out);
    {
        auto now = ProgressPrinter::Clock::now();
        // Wide enough for the whole status line, so that the time left at its end is not cut off.
        ProgressPrinter printer(out, ProgressPrinter::Mode::Terminal, 200, [&] { return now; });
        const salvenda::backup::RunEvents events = printer.events(3);
        events.backup.entryStarted({0, "/home/ana/Documentos"});
        // Sets the starting point at 0 bytes; the speed comes from what is packed between this
        // report and the next.
        events.backup.packing({0, 2000, 0, 10, {}}, {0, 100000, 0});
        now += std::chrono::seconds(2);
        // The folder is half packed at 500 bytes a second; the run has
        // 99000 bytes still to pack.
        events.backup.packing({1000, 2000, 5, 10, {}}, {1000, 100000, 2});
        printer.finish();
    }
    std::fclose(out);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    // 99000 bytes at 500 a second are 198 seconds, which is 3:18. Counted for the folder alone it
    // would be 1000 / 500 = 2 seconds. The return that ends the searched text begins the next
    // clearing, so nothing more may follow the time.
    QVERIFY2(text.contains("Carpeta 1 de 3: 1 KB de 2 KB · 1 KB/s · quedan 3:18\r"), text.constData());
}

// The lines shown of the last report are the report's text: the mark that
// starts the file as the program writes it is no part of them.
void tst_CliOptions::reportLinesLeaveTheMarkOut()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The report is written through SettingsFiles, as the program does it, so the file really
    // begins with the mark that must not be shown.
    const salvenda::frontend::SettingsFiles files(dir.path().toStdString());
    files.writeReport("Carpetas empaquetadas: 2 de 3.\nERROR  /falta\n");
    const std::string report = files.path(salvenda::frontend::SettingsFiles::kReport);
    // The text begins with an empty line and a heading with the report's path. Each line is set in
    // by two spaces, and the line break at the report's end is dropped.
    QCOMPARE(QString::fromStdString(reportLines(report)),
             QStringLiteral("\nÚltimo informe (%1):\n  Carpetas empaquetadas: 2 de 3.\n  ERROR  /falta")
                 .arg(QString::fromStdString(report)));
}

void tst_CliOptions::terminalLineClearsAsTheConsoleTakesIt_data()
{
    QTest::addColumn<bool>("escapes");
    // How a line is wiped. Without escape codes it is a return, spaces over the old text and
    // another return. For a width of 30 that is 29 spaces, one less than the line, so the cursor
    // does not wrap to the next one.
    QTest::addColumn<QByteArray>("clearing");
    QTest::newRow("escape codes taken") << true << QByteArray("\r\x1b[K");
    // A classic Windows console shows "\x1b[K" as "←[K": spaces instead.
    QTest::newRow("no escape codes") << false << "\r" + QByteArray(29, ' ') + "\r";
}

void tst_CliOptions::terminalLineClearsAsTheConsoleTakesIt()
{
    QFETCH(bool, escapes);
    QFETCH(QByteArray, clearing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("salida.txt"));
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    QVERIFY(out);
    {
        // The width is 30 and the last argument tells whether the console takes escape codes. The
        // real clock will do here, as no time is looked for.
        ProgressPrinter printer(out, ProgressPrinter::Mode::Terminal, 30, ProgressPrinter::Clock::now, escapes);
        const salvenda::backup::RunEvents events = printer.events(1);
        events.backup.entryStarted({0, "/home/ana/Documentos"});
        events.countdownTick(std::chrono::minutes(2));  // a whole line over the status line
        printer.finish();
    }
    std::fclose(out);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    // An equality, so it checks both cases: escapes must be there when they are taken and wholly
    // absent when they are not.
    QCOMPARE(text.contains('\x1b'), escapes);
    // One clearing comes before the status line and one before the countdown line that replaces
    // it; finishing adds no third.
    QCOMPARE(text.count(clearing), 2);
    // The status is cut to 29 characters, the same as the spaces that wipe it: "Carpeta 1 de 1: "
    // is 16, "midiendo " 9 and "/hom" 4.
    QVERIFY2(text.startsWith(clearing + "Carpeta 1 de 1: midiendo /hom" + clearing), text.constData());
}

void tst_CliOptions::taskRequests_data()
{
    QTest::addColumn<QString>("request");  // the words after "programar"
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("folder");
    // These words hold the time as it was asked for, and the day as schtasks names it: English
    // short names whatever the system's language, or the number for a month.
    QTest::addColumn<QStringList>("schedule");  // schtasks' words between /TN's name and /TR
    QTest::addColumn<QString>("taskLine");  // /TR
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("task");  // /TN; empty: the backup's, salvenda-respaldo
    // Paths without spaces stand unquoted in the task's command.
    QTest::newRow("daily, plain paths")
        << "diario 02:30"
        << "C:\\salvenda\\salvenda-cli.exe"
        << "C:\\ajustes" << QStringList {"/SC", "DAILY", "/ST", "02:30"}
        << "C:\\salvenda\\salvenda-cli.exe --ajustes C:\\ajustes todo --programado"
        << "Programado: cada día a las 02:30 (tarea salvenda-respaldo del Programador de tareas)" << QString();
    QTest::newRow("weekly on Sunday, spaces")
        << "semanal domingo 03:15"
        << "C:\\Program Files\\salvenda\\salvenda-cli.exe"
        << "C:\\Users\\Ana María\\Mis ajustes" << QStringList {"/SC", "WEEKLY", "/D", "SUN", "/ST", "03:15"}
        << "\"C:\\Program Files\\salvenda\\salvenda-cli.exe\" --ajustes \"C:\\Users\\Ana María\\Mis ajustes\" todo "
           "--programado"
        << "Programado: cada domingo a las 03:15" << QString();
    // A single "%" is kept, as it takes a pair to name a variable; taskPathsRefused_data() has
    // paths with two. The quotes here come from the space in the name.
    QTest::newRow("weekly on Monday, ñ and one %")
        << "semanal lunes 00:05"
        << "C:\\salvenda\\salvenda-cli.exe"
        << "D:\\Año 50%\\ajustes" << QStringList {"/SC", "WEEKLY", "/D", "MON", "/ST", "00:05"}
        << "C:\\salvenda\\salvenda-cli.exe --ajustes \"D:\\Año 50%\\ajustes\" todo --programado"
        << "cada lunes a las 00:05" << QString();
    // The separator at the end is doubled inside the quotes. With just one, Windows programs would
    // read the backslash and the quote after it as a quote that belongs to the path, and the rest
    // of the line would run into the folder.
    QTest::newRow("weekly on Wednesday, folder ending in a separator")
        << "semanal miércoles 23:59"
        << "C:\\salvenda\\salvenda-cli.exe"
        << "E:\\copias nuevas\\" << QStringList {"/SC", "WEEKLY", "/D", "WED", "/ST", "23:59"}
        << "C:\\salvenda\\salvenda-cli.exe --ajustes \"E:\\copias nuevas\\\\\" todo --programado"
        << "cada miércoles a las 23:59" << QString();
    // The two backslashes that begin a share's path stay as they are; backslashes are doubled only
    // where a quote follows them.
    QTest::newRow("shares")
        << "diario 12:00"
        << "\\\\servidor\\programas\\salvenda-cli.exe"
        << "\\\\servidor\\datos\\ajustes" << QStringList {"/SC", "DAILY", "/ST", "12:00"}
        << "\\\\servidor\\programas\\salvenda-cli.exe --ajustes \\\\servidor\\datos\\ajustes todo --programado"
        << "cada día a las 12:00" << QString();
    // The check's own task, beside the backup's.
    QTest::newRow("the check, monthly on the 1st")
        << "verificar mensual 1 03:00"
        << "C:\\salvenda\\salvenda-cli.exe"
        << "C:\\ajustes" << QStringList {"/SC", "MONTHLY", "/D", "1", "/ST", "03:00"}
        << "C:\\salvenda\\salvenda-cli.exe --ajustes C:\\ajustes verificar"
        << "Verificación programada: el día 1 de cada mes a las 03:00 (tarea salvenda-verificacion del Programador "
           "de tareas)"
        << "salvenda-verificacion";
    // The day goes to schtasks as a plain number after /D, where the weekly schedule puts the
    // day's name.
    QTest::newRow("the check, monthly on the 28th, spaces")
        << "verificar mensual 28 23:45"
        << "C:\\Program Files\\salvenda\\salvenda-cli.exe"
        << "C:\\Users\\Ana María\\Mis ajustes" << QStringList {"/SC", "MONTHLY", "/D", "28", "/ST", "23:45"}
        << "\"C:\\Program Files\\salvenda\\salvenda-cli.exe\" --ajustes \"C:\\Users\\Ana María\\Mis ajustes\" verificar"
        << "el día 28 de cada mes a las 23:45"
        << "salvenda-verificacion";
}

void tst_CliOptions::taskRequests()
{
    QFETCH(QString, request);
    QFETCH(QString, program);
    QFETCH(QString, folder);
    QFETCH(QStringList, schedule);
    QFETCH(QString, taskLine);
    QFETCH(QString, says);
    QFETCH(QString, task);
    // The request comes from the real parser, so this covers the way from the typed words to the
    // arguments of schtasks. The paths are given apart, as words() would split them at their
    // spaces.
    const Parsed parsed = parseArguments(words("programar " + request));
    QVERIFY2(parsed.options, parsed.error.c_str());
    ScriptedRunner schtasks;
    // An empty task name in the row means the backup, whose name is then also the one expected
    // after /TN.
    TaskScheduler scheduler("C:\\Windows\\system32\\schtasks.exe", schtasks.runner(),
                            task.isEmpty() ? ScheduledRun::Backup : ScheduledRun::Check);
    const ScheduleOutcome outcome =
        scheduler.install(parsed.options->schedule, program.toStdString(), folder.toStdString());
    QCOMPARE(outcome.exitCode, kExitDone);
    QVERIFY2(QString::fromStdString(outcome.message).contains(says), outcome.message.c_str());
    // A successful install is a single call: it does not ask first whether the task is there.
    QCOMPARE(schtasks.calls.size(), std::size_t(1));
    // The whole vector is compared, in order. /F lets schtasks replace a task of the same name
    // without asking, and the command after /TR has to be one argument, quotes included.
    QCOMPARE(schtasks.calls[0], stdList(QStringList {"C:\\Windows\\system32\\schtasks.exe", "/Create", "/F", "/TN",
                                                     task.isEmpty() ? QStringLiteral("salvenda-respaldo") : task}
                                        + schedule + QStringList {"/TR", taskLine}));
}

void tst_CliOptions::taskPathsRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("says");
    // A plain path for the rows whose fault is in the folder, so that the refusal can come from
    // the folder alone.
    const QString program = QStringLiteral("C:\\salvenda\\salvenda-cli.exe");
    QTest::newRow("quote in the folder") << program << "C:\\a\"b"
                                         << "carpeta de ajustes C:\\a\"b tiene comillas";
    QTest::newRow("line break in the folder") << program << "C:\\a\nb"
                                              << "salto de línea";
    // Two "%" with text between them could be replaced by a variable's value when the task runs,
    // so the settings folder would no longer be the one asked for.
    QTest::newRow("a variable in the folder") << program << "C:\\%USERPROFILE%\\ajustes"
                                              << "variable de entorno";
    // The pair here is not meant as a variable, but it is refused just the same, and the message
    // names the program's path instead of the folder.
    QTest::newRow("two % in the program") << "C:\\50% y 60%\\salvenda-cli.exe"
                                          << "C:\\ajustes"
                                          << "ruta del programa";
    QTest::newRow("no program path") << ""
                                     << "C:\\ajustes"
                                     << "la ruta del programa está vacía";
    QTest::newRow("too long") << program << "C:\\" + QString(240, u'a') << "schtasks admite 261";
}

void tst_CliOptions::taskPathsRefused()
{
    QFETCH(QString, program);
    QFETCH(QString, folder);
    QFETCH(QString, says);
    ScriptedRunner schtasks;
    TaskScheduler scheduler("schtasks.exe", schtasks.runner());
    const ScheduleOutcome outcome =
        scheduler.install({ScheduleAction::Daily, 0, 2, 30}, program.toStdString(), folder.toStdString());
    // The exit code for nothing done, the same one the other refusals give.
    QCOMPARE(outcome.exitCode, kExitNothingDone);
    QVERIFY2(QString::fromStdString(outcome.message).startsWith(QStringLiteral("No se puede programar: ")),
             outcome.message.c_str());
    QVERIFY2(QString::fromStdString(outcome.message).contains(says), outcome.message.c_str());
    // The paths are checked before schtasks is started, so a refused request leaves any task
    // already there as it is.
    QVERIFY(schtasks.calls.empty());
}

void tst_CliOptions::taskCommandLengthCountsCharacters()
{
    // "C:\s.exe --ajustes " and " todo --programado" around the folder: 37
    // characters.
    const std::string program = "C:\\s.exe";
    // The folder becomes 3 + 221 = 224 characters, and with the 37 around it exactly 261. In bytes
    // the line is 221 longer, so a limit counted in bytes would refuse it.
    std::string folder = "C:\\";
    for (int i = 0; i < 221; ++i)
        folder += "ñ";  // two bytes, one character
    const TaskCommand longest = taskCommand(program, folder);
    QVERIFY2(longest.refusal.empty(), longest.refusal.c_str());
    // QString counts UTF-16 units, and "ñ" is one of them, so its size is the number of characters
    // here.
    QCOMPARE(QString::fromStdString(longest.line).size(), qsizetype(kLongestTaskCommand));
    // One letter more makes 262, the first length refused; together with the check above this
    // fixes the limit on both sides.
    QVERIFY(!taskCommand(program, folder + "n").refusal.empty());
}

void tst_CliOptions::taskSchedulerAnswers_data()
{
    QTest::addColumn<QString>("action");
    // One code for each expected call; `outputs` has to be as long, as the two are read with the
    // same index.
    QTest::addColumn<QList<int>>("codes");  // schtasks' answers in turn, -1: it could not be started
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QStringList>("firstCall");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // The arguments after the program's name, which the test puts in front. The command after /TR
    // is a single item.
    const QStringList create {"/Create", "/F",
                              "/TN",     "salvenda-respaldo",
                              "/SC",     "DAILY",
                              "/ST",     "02:30",
                              "/TR",     "C:\\s\\salvenda-cli.exe --ajustes C:\\ajustes todo --programado"};
    const QStringList remove {"/Delete", "/F", "/TN", "salvenda-respaldo"};
    const QStringList show {"/Query", "/TN", "salvenda-respaldo", "/V", "/FO", "LIST"};
    const QString denied = QStringLiteral("ERROR: Acceso denegado.\r\n");
    const QString missing = QStringLiteral("El sistema no puede encontrar el archivo especificado.");
    // What schtasks said is repeated in the message with its code, so the user sees the system's
    // own reason.
    QTest::newRow("made, refused") << "install" << QList<int> {1} << QStringList {denied} << create << 1
                                   << kExitNothingDone
                                   << "El Programador de tareas no aceptó la tarea salvenda-respaldo (código 1): "
                                      "ERROR: Acceso denegado.";
    // With -1 the output holds the reason why the program could not be started, and the message
    // tells of that instead of a refusal.
    QTest::newRow("made, schtasks cannot start")
        << "install" << QList<int> {-1} << QStringList {missing} << create << 1 << kExitNothingDone
        << "No se pudo ejecutar schtasks.exe (El sistema no puede encontrar el archivo especificado.).";
    QTest::newRow("removed") << "remove" << QList<int> {0} << QStringList {"CORRECTO"} << remove << 1 << kExitDone
                             << "Ya no se ejecuta solo.";
    // schtasks gives the same code for a missing task as for other failures, so a refused removal
    // is followed by a query. If that is refused too, the task is taken as not there, and the
    // removal counts as done.
    QTest::newRow("removed, nothing there") << "remove" << QList<int> {1, 1} << QStringList {denied, denied} << remove
                                            << 2 << kExitDone << "No había nada programado.";
    // The query finds the task, so it does exist and could not be removed. The message keeps the
    // code and the text of the first answer, not those of the query.
    QTest::newRow("removed, refused though there")
        << "remove" << QList<int> {1, 0} << QStringList {denied, QString()} << remove << 2 << kExitNothingDone
        << "El Programador de tareas no quitó la tarea salvenda-respaldo (código 1): ERROR: Acceso denegado.";
    // If schtasks cannot start, a second call would tell nothing, so there is only the one.
    QTest::newRow("removed, schtasks cannot start") << "remove" << QList<int> {-1} << QStringList {missing} << remove
                                                    << 1 << kExitNothingDone << "No se pudo ejecutar schtasks.exe";
    // A query that schtasks answers with a failure means there is no such task, and for showing
    // that is a normal result with exit code done.
    QTest::newRow("shown, nothing there")
        << "show" << QList<int> {1} << QStringList {denied} << show << 1 << kExitDone << "No hay nada programado.";
    QTest::newRow("shown, schtasks cannot start") << "show" << QList<int> {-1} << QStringList {missing} << show << 1
                                                  << kExitNothingDone << "No se pudo ejecutar schtasks.exe";
    // Only a list that names the task tells it is there.
    QTest::newRow("shown, ended well but said nothing")
        << "show" << QList<int> {0} << QStringList {QString()} << show << 1 << kExitNothingDone << "No se sabe";
    QTest::newRow("shown, ended well but listed another task")
        << "show" << QList<int> {0} << QStringList {"TaskName: \\otra\r\n"} << show << 1 << kExitNothingDone
        << "No se sabe";
    // A schtasks that hangs is stopped at its time limit, and told.
    QTest::newRow("made, schtasks hangs") << "install" << QList<int> {kTimedOut} << QStringList {QString()} << create
                                          << 1 << kExitNothingDone << "no respondió a tiempo";
    QTest::newRow("shown, schtasks hangs") << "show" << QList<int> {kTimedOut} << QStringList {QString()} << show << 1
                                           << kExitNothingDone << "no respondió a tiempo";
    // The removal was refused and the query gave no answer, so it is unknown whether the task is
    // there; this must not be told as "nothing scheduled".
    QTest::newRow("removed, the look for the task hangs")
        << "remove" << QList<int> {1, kTimedOut} << QStringList {denied, QString()} << remove << 2 << kExitNothingDone
        << "no respondió a tiempo";
}

void tst_CliOptions::taskSchedulerAnswers()
{
    QFETCH(QString, action);
    QFETCH(QList<int>, codes);
    QFETCH(QStringList, outputs);
    QFETCH(QStringList, firstCall);
    QFETCH(int, calls);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    ScriptedRunner schtasks;
    // Takes out the default success, which would otherwise answer the first call in place of the
    // row's own code.
    schtasks.replies.clear();
    for (qsizetype i = 0; i < codes.size(); ++i)
        schtasks.replies.push_back({codes[i], outputs[i].toStdString()});
    TaskScheduler scheduler("schtasks.exe", schtasks.runner());
    ScheduleOutcome outcome;
    if (action == QLatin1String("install"))
        outcome = scheduler.install({ScheduleAction::Daily, 0, 2, 30}, "C:\\s\\salvenda-cli.exe", "C:\\ajustes");
    else if (action == QLatin1String("remove"))
        outcome = scheduler.remove();
    else
        outcome = scheduler.show("C:\\no\\hay\\informe.txt");
    QCOMPARE(outcome.exitCode, exitCode);
    QVERIFY2(QString::fromStdString(outcome.message).contains(says), outcome.message.c_str());
    QCOMPARE(int(schtasks.calls.size()), calls);
    // Checked in all rows, since even the failed ones must have asked for the right thing first.
    QCOMPARE(schtasks.calls[0], stdList(QStringList {"schtasks.exe"} + firstCall));
    // This query goes without /V and /FO LIST: only its exit code is needed, and not the list that
    // show() reads.
    if (calls == 2)  // after a refused removal: is the task there at all?
        QCOMPARE(schtasks.calls[1], stdList({"schtasks.exe", "/Query", "/TN", "salvenda-respaldo"}));
}

void tst_CliOptions::taskShowReadsTheList_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("says");
    // Whether the message tells an exit code of the last run; checked for both values, so one that
    // is told wrongly fails too.
    QTest::addColumn<bool>("exitCodeTold");
    // The task has not run yet, so the "Last Result" in the list is no exit code of the program
    // and must not be told as one. The time of the next run is copied as schtasks wrote it.
    QTest::newRow("English, never ran") << "\r\nFolder: \\\r\nHostName:                             PC\r\n"
                                           "TaskName:                             \\salvenda-respaldo\r\n"
                                           "Next Run Time:                        3/3/2025 2:30:00 AM\r\n"
                                           "Status:                               Ready\r\n"
                                           "Logon Mode:                           Interactive only\r\n"
                                           "Last Run Time:                        11/30/1999 12:00:00 AM\r\n"
                                           "Last Result:                          267011\r\n"
                                           "Author:                               PC\\ana\r\n"
                                        << "\nPróxima ejecución: 3/3/2025 2:30:00 AM\n"
                                        << false;
    // The labels come in the system's language, so the same facts have to be found under Spanish
    // names. Here the task has run, and its result 1 is told as the exit code.
    QTest::newRow("Spanish, ended with 1")
        << "Nombre de host:                       PC\r\n"
           "Nombre de tarea:                      \\salvenda-respaldo\r\n"
           "Hora próxima ejecución:               04/03/2025 2:30:00\r\n"
           "Estado:                               Listo\r\n"
           "Modo de inicio de sesión:             Solo interactivo\r\n"
           "Última hora de ejecución:             03/03/2025 2:30:01\r\n"
           "Último resultado:                     1\r\n"
        << "\nPróxima ejecución: 04/03/2025 2:30:00\nCódigo de salida de la última ejecución: 1\n"
        << true;
    // None of the known labels is there, but the task's name is. The list is then given line by
    // line, set in by two spaces, instead of being dropped.
    QTest::newRow("another shape: given as written") << "Tarea: salvenda-respaldo\r\nListo\r\n"
                                                     << "\n  Tarea: salvenda-respaldo\n  Listo\n"
                                                     << false;
}

void tst_CliOptions::taskShowReadsTheList()
{
    QFETCH(QString, listing);
    QFETCH(QString, says);
    QFETCH(bool, exitCodeTold);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString report = dir.filePath(QStringLiteral("informe-respaldo.txt"));
    QFile file(report);
    // Opened without the text flag, so the "\r\n" written below reaches the file unchanged on each
    // system.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Carpetas empaquetadas: 2 de 3.\r\nERROR  C:\\falta\r\n");
    file.close();
    ScriptedRunner schtasks;
    // One successful answer with the row's list; it names the task, which show() needs to take it
    // as found.
    schtasks.replies = {{0, listing.toStdString()}};
    TaskScheduler scheduler("schtasks.exe", schtasks.runner());
    const ScheduleOutcome outcome = scheduler.show(report.toStdString());
    const QString message = QString::fromStdString(outcome.message);
    QCOMPARE(outcome.exitCode, kExitDone);
    // The start of the message is the same for all three lists, even for the one whose lines could
    // not be read as facts.
    QVERIFY2(message.startsWith(QStringLiteral("Programado en el Programador de tareas (tarea salvenda-respaldo).")),
             qPrintable(message));
    QVERIFY2(message.contains(says), qPrintable(message));
    QCOMPARE(message.contains(QStringLiteral("Código de salida")), exitCodeTold);
    // The report comes last, after the heading's colon. Its "\r\n" line ends are shown as "\n",
    // and the one that ends the file adds no empty line.
    QVERIFY2(message.endsWith(QStringLiteral(":\n  Carpetas empaquetadas: 2 de 3.\n  ERROR  C:\\falta")),
             qPrintable(message));
}

// Makes a QCoreApplication and no graphical one, so the tests run without a display while
// applicationFilePath() still works. The moc file is included after it because the class with
// Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_CliOptions)
#include "tst_clioptions.moc"
