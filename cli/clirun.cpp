#include "cli/clirun.h"

#include "cli/progress.h"
#include "cli/schedule.h"
#ifdef _WIN32
#include "cli/taskschedule.h"
#else
#include "cli/systemdschedule.h"
#endif

#include "backup/archivesfound.h"
#include "backup/restore.h"
#include "backup/runjob.h"
#include "backup/utf8.h"
#include "backup/verify.h"
#include "frontend/backupsummary.h"
#include "frontend/lastcheck.h"
#include "frontend/notifications.h"
#include "frontend/mirrorcopytexts.h"
#include "frontend/optionsfile.h"
#include "frontend/runrecorder.h"
#include "frontend/settingsfiles.h"
#include "frontend/shownname.h"
#include "frontend/restoretexts.h"
#include "frontend/verifyrun.h"
#include "frontend/verifytexts.h"
#include "frontend/versionlist.h"
#include "platform/console.h"
#include "platform/fileaccess.h"
#include "platform/interrupt.h"
#include "platform/notify.h"
#include "platform/programfolder.h"
#include "platform/runprogram.h"
#include "platform/trash.h"
#include "remote/mirrorcopier.h"
#include "remote/remotecheck.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace salvenda::cli {

namespace {

using backup::RunEnd;
using backup::RunKind;

// Writes `text` unless the stream has failed already: an output whose
// reader went away (a pipe closed by "head") ends the output, not the run.
void write(std::FILE* stream, const std::string& text)
{
    if (!std::ferror(stream))
        std::fputs(text.c_str(), stream);
}

void say(std::FILE* stream, const std::string& text) { write(stream, text + "\n"); }

// Paths are UTF-8 here; std::filesystem takes a narrow string in the
// system's code page, which on Windows is not UTF-8.
std::filesystem::path fsPath(const std::string& path) { return backup::pathFromUtf8(path); }

std::string utf8Path(const std::filesystem::path& path) { return backup::utf8FromPath(path); }

bool isFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(fsPath(path), error);
}

int exitCodeFor(const backup::RunOutcome& outcome, bool interrupted)
{
    if (interrupted || outcome.end == RunEnd::Cancelled || outcome.end == RunEnd::PowerOffCancelled)
        return kExitCancelled;
    switch (outcome.end) {
    case RunEnd::BackupFolderUnusable:
        return outcome.backup && outcome.backup->backupFolderLost ? kExitFailures : kExitNothingDone;
    case RunEnd::CopyRefusedBusy:
        return kExitNothingDone;
    case RunEnd::PowerOffRefused:
    case RunEnd::Failed:
        return kExitFailures;
    default:
        break;
    }
    if (outcome.kind == RunKind::Copy && outcome.mirrors
        && std::all_of(outcome.mirrors->begin(), outcome.mirrors->end(),
                       [](const backup::MirrorOutcome& m) { return m.result.refusal != backup::MirrorRefusal::None; }))
        return kExitNothingDone;
    return outcome.problems ? kExitFailures : kExitDone;
}

// The account's first line and its failures, for --silencioso.
std::string quietAccount(const std::string& account, const backup::RunOutcome& outcome)
{
    std::string result;
    if (outcome.backup)
        result += frontend::backupsummary::headline(*outcome.backup) + "\n";
    std::istringstream lines(account);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ERROR", 0) == 0 || line.rfind("CANCELADA", 0) == 0 || line.rfind("APAGADO CANCELADO", 0) == 0)
            result += line + "\n";
    }
    if (outcome.mirrors && !frontend::mirrorcopytexts::allCopied(*outcome.mirrors))
        result += frontend::mirrorcopytexts::summary(*outcome.mirrors, "") + "\n";
    return result;
}

// What "programar ver" adds about the check a scheduled backup makes on its
// own: after how many days (verificar_dias), and when the last check was.
std::string automaticCheckLines(const frontend::SettingsFiles& files)
{
    std::string text;
    try {
        const int days = frontend::verifyDays(frontend::OptionsFile::load(files));
        text = days == 0 ? "El respaldo programado no verifica las copias (verificar_dias=0)."
                         : "El respaldo programado también verifica las copias si la última verificación tiene más de "
                               + std::to_string(days) + " días.";
        const auto last = frontend::lastCheck(files);
        text += last ? "\nÚltima verificación: " + frontend::backupsummary::dateText(*last) + "."
                     : "\nAún no se ha verificado ninguna vez.";
    } catch (const frontend::FileError& error) {
        text = std::string("No se pudieron leer las opciones: ") + error.what();
    }
    return text;
}

int schedule(const Options& options, const Context& context, const frontend::SettingsFiles& files)
{
    const Runner runner = [&context](const std::vector<std::string>& arguments, std::string& output) {
        const platform::ProgramResult result = platform::runProgram(arguments, context.programLimit);
        output = result.started ? result.output : result.error;
        return !result.started ? kNotStarted : result.timedOut ? kTimedOut : result.exitCode;
    };
#ifdef _WIN32
    const std::string schtasks = context.schtasks.empty() ? platform::systemProgram("schtasks.exe") : context.schtasks;
    TaskScheduler backupScheduler(schtasks, runner, ScheduledRun::Backup);
    TaskScheduler checkScheduler(schtasks, runner, ScheduledRun::Check);
#else
    std::string unitFolder;
    if (const platform::SystemError error = userUnitFolder(unitFolder)) {
        // No folder to write the units into, nor one to look for them in.
        const std::string why = error.message();
        say(context.err, "No se sabe dónde guardar la programación: ni XDG_CONFIG_HOME ni HOME dan una carpeta, "
                         "y la cuenta no tiene carpeta personal"
                             + (why.empty() ? std::string() : " (" + why + ")") + ".");
        return kExitNothingDone;
    }
    SystemdScheduler backupScheduler(unitFolder, context.systemctl, runner, ScheduledRun::Backup);
    SystemdScheduler checkScheduler(unitFolder, context.systemctl, runner, ScheduledRun::Check);
#endif
    // Each schedule is the system's own, apart: making or removing the
    // check's leaves the backup's as it is, and the other way round; only
    // "quitar" and "ver" without "verificar" take both.
    const ScheduleRequest& request = options.schedule;
    Scheduler& system = request.check ? static_cast<Scheduler&>(checkScheduler) : backupScheduler;
    int exitCode = kExitDone;
    const auto tell = [&](const ScheduleOutcome& outcome) {
        say(outcome.exitCode == kExitDone ? context.out : context.err, outcome.message);
        exitCode = std::max(exitCode, outcome.exitCode);
    };
    switch (request.action) {
    case ScheduleAction::Daily:
    case ScheduleAction::Weekly:
    case ScheduleAction::Monthly:
        tell(system.install(request, context.program, files.folder()));
        break;
    case ScheduleAction::Remove:
        tell(system.remove());
        if (!request.check) {
            // The check's schedule goes too; said only when there was one.
            const ScheduleOutcome check = checkScheduler.remove();
            if (check.exitCode != kExitDone || check.message != runWords(ScheduledRun::Check).noneToRemove)
                tell(check);
        }
        break;
    case ScheduleAction::Show:
        if (!request.check)
            tell(backupScheduler.show(files.readPath(frontend::SettingsFiles::kReport)));
        say(context.out, automaticCheckLines(files));
        tell(checkScheduler.show(files.readPath(frontend::SettingsFiles::kVerifyReport)));
        break;
    }
    return exitCode;
}

// Tells on the error stream each bad value of the options file (the default is
// used in its place).
void tellProblems(const Context& context, const frontend::SettingsFiles& files,
                  const std::vector<frontend::OptionProblem>& problems)
{
    for (const frontend::OptionProblem& problem : problems)
        say(context.err,
            "salvenda-cli: " + frontend::optionProblemText(problem, files.readPath(frontend::SettingsFiles::kOptions)));
}

// opciones [CLAVE [VALOR]]: every option's value, one option's, or one set.
int showOrSetOptions(const Options& options, const Context& context, const frontend::SettingsFiles& files)
{
    frontend::OptionsFile file = frontend::OptionsFile::load(files);
    if (options.optionValue) {
        file.set(options.optionKey, *options.optionValue);
        file.save(files);
        return kExitDone;
    }
    std::vector<frontend::OptionProblem> problems;
    for (const frontend::KnownOption& option : frontend::knownOptions()) {
        if (options.optionKey.empty())
            say(context.out, std::string(option.key) + '=' + file.effectiveValue(option.key, &problems));
        else if (option.key == options.optionKey)
            say(context.out, file.effectiveValue(option.key, &problems));
    }
    tellProblems(context, files, problems);
    return kExitDone;
}

// The backup folder and the mirrors as the settings name them; false (and
// told) when there is no backup folder file.
bool loadPlaces(const Context& context, const frontend::SettingsFiles& files, std::string& backupFolder,
                std::vector<std::string>& mirrors)
{
    frontend::TextBuffer buffer;
    const auto backup = files.loadPath(frontend::SettingsFiles::kBackupFolder, buffer);
    if (!backup) {
        say(context.err, "salvenda-cli: falta la carpeta de respaldo ("
                             + files.path(frontend::SettingsFiles::kBackupFolder) + " no existe)");
        return false;
    }
    backupFolder = *backup;
    for (const auto name : {frontend::SettingsFiles::kMirror1, frontend::SettingsFiles::kMirror2}) {
        // A remote mirror is not read from here: restoring reads folders.
        const auto mirror = files.loadPath(name, buffer);
        if (mirror && !mirror->empty() && !backup::looksRemote(*mirror))
            mirrors.push_back(*mirror);
    }
    return true;
}

// Where the folder's archive is read from, told when it is a mirror; none
// (and told) when no place holds it.
std::optional<backup::ArchiveSource> sourceOf(const Context& context, const std::string& folder,
                                              const std::string& backupFolder, const std::vector<std::string>& mirrors)
{
    auto source = backup::findArchive(folder, backupFolder, mirrors);
    if (!source) {
        say(context.err, "salvenda-cli: no hay ningún respaldo de " + frontend::shownName(folder)
                             + " (ni en la carpeta de respaldo ni en las carpetas espejo)");
        return std::nullopt;
    }
    if (source->mirror >= 0)
        say(context.err, "salvenda-cli: la carpeta de respaldo no tiene el respaldo de " + frontend::shownName(folder)
                             + "; se lee de la carpeta espejo " + frontend::shownName(source->place));
    return source;
}

// The kept dates of the folder's archive at `source`, written; false when
// a version could not be read (told).
bool writeKeptDates(const Context& context, const std::string& folder, const backup::ArchiveSource& source)
{
    std::vector<backup::VersionFault> faults;
    const std::vector<backup::KeptDate> dates = backup::keptDates(source.place, source.archive, &faults);
    write(context.out, frontend::keptDatesText(folder, source.archive, dates));
    for (const backup::VersionFault& fault : faults) {
        say(context.err, "salvenda-cli: no se pudo leer la versión " + frontend::shownName(fault.path)
                             + (fault.error ? ": " + fault.error.message() : std::string()));
    }
    return faults.empty();
}

// versiones [CARPETA]: the kept dates of one folder, or of every folder of
// the list and then of every other archive found in the backup folder,
// read from the first mirror that holds them when the backup folder does
// not.
int listVersions(const Options& options, const Context& context, const frontend::SettingsFiles& files)
{
    std::string backupFolder;
    std::vector<std::string> mirrors;
    if (!loadPlaces(context, files, backupFolder, mirrors))
        return kExitNothingDone;
    if (!options.versionsFolder.empty()) {
        const auto source = sourceOf(context, options.versionsFolder, backupFolder, mirrors);
        if (!source)
            return kExitFailures;
        return writeKeptDates(context, options.versionsFolder, *source) ? kExitDone : kExitFailures;
    }
    std::vector<std::string> folders;
    if (const auto list = files.loadFolderList()) {
        for (const std::string& entry : list->entries) {
            if (!entry.empty())
                folders.push_back(entry);
        }
    }
    const std::vector<backup::FolderArchive> found = backup::foldersWithArchives(folders, backupFolder, mirrors);
    int result = kExitDone;
    std::set<const backup::FolderArchive*> written;
    for (const std::string& folder : folders) {
        const auto shown = std::find_if(found.begin(), found.end(), [&](const backup::FolderArchive& item) {
            return item.listed && item.folder == folder;
        });
        if (shown == found.end()) {
            // Else a folder listed before under another spelling: its archive is shown once.
            if (!backup::findArchive(folder, backupFolder, mirrors))
                say(context.out, frontend::shownName(folder) + ": no tiene respaldo");
        } else if (written.insert(&*shown).second && !writeKeptDates(context, folder, shown->source)) {
            result = kExitFailures;
        }
    }
    for (const backup::FolderArchive& other : found) {
        if (!other.listed && !writeKeptDates(context, other.folder, other.source))
            result = kExitFailures;
    }
    return result;
}

std::string stateText(const backup::KeptDate& date)
{
    return frontend::backupsummary::dateText(std::chrono::system_clock::time_point(std::chrono::seconds(date.state)));
}

// The name the folder's own entries begin with in its archive ("Documentos/";
// empty for a root).
std::string topName(const std::string& folder)
{
    const std::string plain = backup::normalFolder(folder);
    const auto cut = plain.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? plain : plain.substr(cut + 1);
    return last.empty() || (last.size() == 2 && last[1] == ':') ? std::string() : last + "/";
}

// restaurar CARPETA [RUTA...]: the folder, or some of it, as it was at a
// kept date, in its place or in another folder.
int restore(const Options& options, const Context& context, const frontend::SettingsFiles& files,
            const std::atomic<bool>& cancel)
{
    std::string backupFolder;
    std::vector<std::string> mirrors;
    if (!loadPlaces(context, files, backupFolder, mirrors))
        return kExitNothingDone;
    const std::string& folder = options.restoreFolder;
    const auto source = sourceOf(context, folder, backupFolder, mirrors);
    if (!source)
        return kExitNothingDone;
    const std::vector<backup::KeptDate> dates = backup::keptDates(source->place, source->archive);
    if (dates.empty()) {
        say(context.err, "salvenda-cli: no se pudo leer el respaldo " + frontend::shownName(source->archive));
        return kExitNothingDone;
    }
    const backup::KeptDate* chosen = &dates.back();
    if (options.restoreDate) {
        const GivenDate& given = *options.restoreDate;
        // The last kept date up to the end of that day, or of that minute.
        const std::int64_t until =
            given.hour ? backup::localMoment(given.year, unsigned(given.month), unsigned(given.day), *given.hour,
                                             given.minute, 59)
                       : backup::localMoment(given.year, unsigned(given.month), unsigned(given.day), 23, 59, 59);
        chosen = nullptr;
        for (const backup::KeptDate& date : dates) {
            if (date.state <= until)
                chosen = &date;
        }
        if (!chosen) {
            say(context.err, "salvenda-cli: no hay versión de " + frontend::shownName(folder)
                                 + " en esa fecha; la más cercana es del " + stateText(dates.front()));
            return kExitNothingDone;
        }
    }
    if (options.destination) {
        // A destination not there yet is made, one level only (a typo
        // further up makes no tree of folders).
        std::error_code ignored;
        std::filesystem::create_directory(fsPath(*options.destination), ignored);
    }
    backup::RestoreRequest request;
    request.place = source->place;
    request.archive = source->archive;
    request.folder = folder;
    request.state = chosen->state;
    request.destination = options.destination;
    for (std::string path : options.restorePaths) {
        std::replace(path.begin(), path.end(), '\\', '/');
        while (!path.empty() && path.front() == '/')
            path.erase(path.begin());
        request.selection.push_back(topName(folder) + path);
    }
    request.conflicts = options.onConflict == OnConflict::Replace    ? backup::ConflictAnswer::Replace
                        : options.onConflict == OnConflict::KeepBoth ? backup::ConflictAnswer::KeepBoth
                                                                     : backup::ConflictAnswer::Skip;
    request.toTrash = [](const std::string& path) { return platform::moveToTrash(path); };
    const backup::RestoreReport report = backup::restoreState(request, {}, cancel);
    const std::string when = chosen->current ? "estado actual, " + stateText(*chosen) : stateText(*chosen);
    write(context.out, frontend::restoretexts::account(report, folder, when));
    if (report.cancelled)
        return kExitCancelled;
    if (report.fault || report.destinationError)
        return kExitNothingDone;
    return report.complete() ? kExitDone : kExitFailures;
}

// buscar TEXTO: every file whose name holds TEXTO, in every kept date of
// every folder of the list and of every other archive found in the backup
// folder, with its distinct contents and their dates.
int search(const Options& options, const Context& context, const frontend::SettingsFiles& files)
{
    std::string backupFolder;
    std::vector<std::string> mirrors;
    if (!loadPlaces(context, files, backupFolder, mirrors))
        return kExitNothingDone;
    const auto list = files.loadFolderList();
    if (!list) {
        say(context.err, "salvenda-cli: falta la lista de carpetas (" + files.path(frontend::SettingsFiles::kFolderList)
                             + " no existe)");
        return kExitNothingDone;
    }
    int found = 0;
    for (const backup::FolderArchive& folderArchive :
         backup::foldersWithArchives(list->entries, backupFolder, mirrors)) {
        const std::string& folder = folderArchive.folder;
        const backup::ArchiveSource* source = &folderArchive.source;
        // Every kept date's list read once, only the matching names kept.
        const auto matches = backup::filesNamed(source->place, source->archive, options.searchText);
        const std::string parent = backup::originalPlace(folder);
        for (const auto& [name, versions] : matches) {
            ++found;
            std::string text =
                frontend::shownName(
                    parent
                    + (parent.ends_with('/') || parent.ends_with('\\') ? "" : std::string(1, platform::pathSeparator()))
                    + name)
                + "\n";
            for (const backup::FileVersion& version : versions) {
                backup::KeptDate date;
                date.state = version.state;
                text += "  desde el " + stateText(date) + ", " + frontend::byteSizeText(version.size)
                        + (version.current ? " (la actual)" : "") + "\n";
            }
            write(context.out, text);
        }
    }
    if (found == 0)
        say(context.out,
            "Ningún archivo guardado tiene «" + frontend::shownName(options.searchText) + "» en su nombre.");
    return kExitDone;
}

// verificar [--solo-comprobar]: every archive and version read back where
// it lies, and a failing or missing copy healed from a good one.
int verify(const Options& options, const Context& context, const frontend::SettingsFiles& files,
           const std::atomic<bool>& cancel)
{
    std::vector<frontend::OptionProblem> problems;
    std::optional<backup::VerifyRequest> request = frontend::verifyRequest(files, options.checkOnly, &problems);
    if (!request) {
        say(context.err, "salvenda-cli: falta la carpeta de respaldo ("
                             + files.path(frontend::SettingsFiles::kBackupFolder) + " no existe)");
        return kExitNothingDone;
    }
    const frontend::S3Options s3 = frontend::s3Options(frontend::OptionsFile::load(files), &problems);
    request->remoteChecker = remote::remoteChecker({s3.endpoint, s3.region});
    tellProblems(context, files, problems);

    const ProgressPrinter::Mode mode = options.quiet                       ? ProgressPrinter::Mode::Quiet
                                       : platform::isTerminal(context.out) ? ProgressPrinter::Mode::Terminal
                                                                           : ProgressPrinter::Mode::Lines;
    ProgressPrinter printer(context.out, mode, platform::terminalColumns(context.out), ProgressPrinter::Clock::now,
                            platform::terminalTakesEscapes(context.out));
    const backup::VerifyReport report = backup::verifyCopies(*request, printer.verifyProgress(), cancel);
    printer.finish();

    const auto ended = std::chrono::system_clock::now();
    const std::string account = frontend::verifytexts::account(report, ended);
    if (options.quiet) {
        std::string shown = frontend::verifytexts::headline(report) + "\n";
        std::istringstream lines(account);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ERROR", 0) == 0 || line.rfind("PERDIDO", 0) == 0)
                shown += line + "\n";
        }
        write(context.out, shown);
    } else {
        write(context.out, account);
    }
    // A check refused because another run works there keeps no report.
    try {
        if (frontend::keepVerifyReport(files, report, account, ended))
            say(context.out, "El informe queda en " + files.path(frontend::SettingsFiles::kVerifyReport));
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
    }
    std::fflush(context.out);
    if (report.cancelled)
        return kExitCancelled;
    if (report.nothingChecked())
        return kExitNothingDone;
    return report.allWell() ? kExitDone : kExitFailures;
}

}  // namespace

frontend::SettingsFiles settingsOf(const Options& options, const std::string& program)
{
    if (options.settingsFolder.empty())
        return frontend::SettingsFiles::ofProgram(platform::folderOfFile(program));
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(fsPath(options.settingsFolder), error);
    return frontend::SettingsFiles(error ? options.settingsFolder : utf8Path(absolute.lexically_normal()));
}

namespace {

// What the options say of the notifications; their problems are told where
// the run reads the options.
frontend::NotifyOptions notifyOptionsOf(const Context& context, const frontend::SettingsFiles& files)
{
    try {
        return frontend::notifyOptions(frontend::OptionsFile::load(files));
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
        return {};
    }
}

// Shows `notification`; when it cannot be shown, one line says so (the
// report file stays the record) and the run's own exit code is kept.
// Returns whether it was shown.
bool showNotification(const Context& context, const platform::Notification& notification)
{
    if (!context.notifier)
        return false;
    const platform::NotifyResult result = context.notifier->show(notification);
    if (!result.shown())
        say(context.err, "salvenda-cli: " + frontend::notShownLine(result));
    return result.shown();
}

// Shows a once-a-day notice unless it was shown today already, and keeps
// the day when it was.
void showOncePerDay(const Context& context, const frontend::SettingsFiles& files, std::string_view key,
                    const platform::Notification& notification)
{
    const auto now = std::chrono::system_clock::now();
    try {
        if (frontend::notifiedToday(files, key, now))
            return;
        if (showNotification(context, notification))
            frontend::noteNotified(files, key, now);
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
    }
}

// The window program beside this one ("salvenda" beside "salvenda-cli"),
// which the notification's button starts to show the report; empty when
// it is not there.
std::string windowProgramBeside(const std::string& program)
{
    const std::string folder = platform::folderOfFile(program);
    const std::size_t nameStart = folder.size() < program.size() ? folder.size() + 1 : 0;
    std::string name = program.substr(nameStart);
    const std::size_t console = name.find("salvenda-cli");
    if (folder.empty() || console == std::string::npos)
        return {};
    name.replace(console, std::string_view("salvenda-cli").size(), "salvenda");
    const std::string window = program.substr(0, nameStart) + name;
    platform::SystemError ignored;  // not there, or not to be seen: no button
    const platform::NodeInfo node = platform::examineNode(window, ignored);
    return node.type == platform::NodeType::Regular || node.type == platform::NodeType::Link ? window : std::string();
}

// The end of a run, on the desktop: its problems, a missing backup disk
// (once a day), or that it went well when the options ask for it.
void notifyRunEnd(const Context& context, const frontend::SettingsFiles& files, const backup::RunSettings& settings,
                  const backup::RunOutcome& outcome)
{
    if (!context.notifier)
        return;
    const std::string report = outcome.refusedBusy() ? std::string() : files.path(frontend::SettingsFiles::kReport);
    frontend::RunNotification notice =
        frontend::runNotification(settings, outcome, notifyOptionsOf(context, files), report);
    // "Ver informe" opens the window with the report.
    if (!notice.notification.actionLabel.empty() && !report.empty()) {
        if (const std::string window = windowProgramBeside(context.program); !window.empty())
            notice.notification.actionCommand = {window, "--informe", report};
    }
    switch (notice.kind) {
    case frontend::RunNotification::Kind::None:
        return;
    case frontend::RunNotification::Kind::DiskMissing:
        showOncePerDay(context, files, frontend::kDiskNoticeKey, notice.notification);
        return;
    default:
        showNotification(context, notice.notification);
    }
}

// A scheduled run, whether or not it could start, tells (once a day) that no
// backup has ended well for the options' days.
void notifyLate(const Context& context, const frontend::SettingsFiles& files)
{
    if (!context.notifier)
        return;
    const frontend::NotifyOptions options = notifyOptionsOf(context, files);
    if (!options.on)
        return;
    std::optional<frontend::SystemTime> last;
    try {
        last = frontend::lastGoodBackup(files);
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
        return;
    }
    if (frontend::backupLate(last, options.lateDays, std::chrono::system_clock::now()))
        showOncePerDay(context, files, frontend::kLateNoticeKey, frontend::lateNotification(*last, options.lateDays));
}

int backupRun(const Options& options, const Context& context, const frontend::SettingsFiles& files,
              const platform::InterruptWatch& interrupts, std::atomic<backup::RunJob*>& running,
              std::atomic<bool>& stopAsked);

int runCommand(const Options& options, const Context& context)
{
    // Taken before any thread starts, so that every later thread leaves
    // Ctrl+C and SIGTERM to it.
    std::atomic<backup::RunJob*> running {nullptr};
    std::atomic<bool> stopAsked {false};  // for the commands that are no run (a restore)
    platform::InterruptWatch interrupts([&running, &stopAsked] {
        stopAsked = true;
        if (backup::RunJob* current = running.load())
            current->cancel();
    });

    const frontend::SettingsFiles files = settingsOf(options, context.program);
    const std::string& settingsFolder = files.folder();
    try {
        files.makeFolder();  // the user's folder, made when it is the one and missing
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
        return kExitNothingDone;
    }
    if (!isFolder(settingsFolder)) {
        say(context.err, "salvenda-cli: no existe la carpeta de ajustes " + settingsFolder);
        return kExitNothingDone;
    }
    if (options.command == Command::Schedule)
        return schedule(options, context, files);
    // The commands that only read the settings and the backups.
    if (options.command == Command::Search || options.command == Command::Restore
        || options.command == Command::Versions || options.command == Command::Options
        || options.command == Command::Verify) {
        try {
            switch (options.command) {
            case Command::Verify: {
                const int code = verify(options, context, files, stopAsked);
                return code == kExitCancelled || interrupts.interrupted() ? kExitCancelled : code;
            }
            case Command::Search:
                return search(options, context, files);
            case Command::Restore:
                return restore(options, context, files, stopAsked);
            case Command::Versions:
                return listVersions(options, context, files);
            default:
                return showOrSetOptions(options, context, files);
            }
        } catch (const frontend::FileError& error) {
            say(context.err, std::string("salvenda-cli: ") + error.what());
            return kExitNothingDone;
        }
    }

    const int code = backupRun(options, context, files, interrupts, running, stopAsked);
    if (options.scheduled)
        notifyLate(context, files);
    return code;
}

// A backup, a copy or both: the run, its account, its notification, and
// the check a scheduled backup makes when one is due.
int backupRun(const Options& options, const Context& context, const frontend::SettingsFiles& files,
              const platform::InterruptWatch& interrupts, std::atomic<backup::RunJob*>& running,
              std::atomic<bool>& stopAsked)
{
    backup::RunSettings settings;
    settings.unattended = true;
    settings.full = options.full;
    settings.kind = options.command == Command::Backup ? RunKind::Backup
                    : options.command == Command::Copy ? RunKind::Copy
                    : options.powerOff                 ? RunKind::BackupCopyPowerOff
                                                       : RunKind::BackupCopy;
    settings.powerOffWait = std::chrono::minutes(options.waitMinutes);
    int checkDays = 0;  // with --programado: after how many days the copies are checked
    frontend::S3Options s3;
    try {
        frontend::TextBuffer buffer;
        const auto backupFolder = files.loadPath(frontend::SettingsFiles::kBackupFolder, buffer);
        if (!backupFolder) {
            say(context.err, "salvenda-cli: falta la carpeta de respaldo ("
                                 + files.path(frontend::SettingsFiles::kBackupFolder) + " no existe)");
            return kExitNothingDone;
        }
        settings.backupFolder = *backupFolder;
        for (const auto name : {frontend::SettingsFiles::kMirror1, frontend::SettingsFiles::kMirror2})
            settings.mirrors.push_back(files.loadPath(name, buffer).value_or(std::string()));
        if (settings.kind != RunKind::Copy) {
            const auto list = files.loadFolderList();
            if (!list) {
                say(context.err, "salvenda-cli: falta la lista de carpetas ("
                                     + files.path(frontend::SettingsFiles::kFolderList) + " no existe)");
                return kExitNothingDone;
            }
            for (const std::string& left : options.leaveOut) {
                const bool listed = std::any_of(list->entries.begin(), list->entries.end(), [&](const std::string& e) {
                    return backup::folderKey(e) == backup::folderKey(left);
                });
                if (!listed) {
                    say(context.err, "salvenda-cli: --sin " + left + ": esa carpeta no está en la lista");
                    return kExitUsage;
                }
            }
            for (std::size_t i = 0; i < list->entries.size(); ++i) {
                const std::string& entry = list->entries[i];
                const bool leftOut =
                    std::any_of(options.leaveOut.begin(), options.leaveOut.end(),
                                [&](const std::string& l) { return backup::folderKey(entry) == backup::folderKey(l); });
                if (!leftOut)
                    settings.entries.push_back({static_cast<int>(i), entry});
            }
            settings.listSize = static_cast<int>(list->entries.size());
            std::vector<frontend::OptionProblem> problems;
            const frontend::OptionsFile optionsFile = frontend::OptionsFile::load(files);
            settings.versions = frontend::versionRule(optionsFile, &problems);
            if (options.scheduled)
                checkDays = frontend::verifyDays(optionsFile, &problems);
            tellProblems(context, files, problems);
        }
        // The S3 service of a remote mirror, read only when there is one.
        if (std::any_of(settings.mirrors.begin(), settings.mirrors.end(), backup::looksRemote)) {
            std::vector<frontend::OptionProblem> problems;
            s3 = frontend::s3Options(frontend::OptionsFile::load(files), &problems);
            tellProblems(context, files, problems);
        }
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
        return kExitNothingDone;
    }

    frontend::SettingsRunRecorder recorder(files);
    backup::RunSeams seams;
    seams.remoteCopier = remote::remoteCopier({s3.endpoint, s3.region}, files.folder());
    seams.recorder = &recorder;
    seams.powerOff = context.powerOff.get();
    const ProgressPrinter::Mode mode = options.quiet                       ? ProgressPrinter::Mode::Quiet
                                       : platform::isTerminal(context.out) ? ProgressPrinter::Mode::Terminal
                                                                           : ProgressPrinter::Mode::Lines;
    ProgressPrinter printer(context.out, mode, platform::terminalColumns(context.out), ProgressPrinter::Clock::now,
                            platform::terminalTakesEscapes(context.out));
    backup::RunJob runJob(settings, seams);
    running.store(&runJob);
    const backup::RunOutcome outcome = runJob.run(printer.events(static_cast<int>(settings.entries.size())));
    running.store(nullptr);
    printer.finish();

    const std::string account = frontend::runAccount(settings, outcome, std::chrono::system_clock::now());
    write(context.out, options.quiet ? quietAccount(account, outcome) : account);
    if (outcome.backup) {
        const std::string problem =
            frontend::backupsummary::backupFolderMessage(*outcome.backup, settings.backupFolder);
        if (!problem.empty())
            say(context.err, "salvenda-cli: " + problem);
    }
    if (outcome.end == RunEnd::PowerOffRefused)
        say(context.err, "salvenda-cli: El sistema no aceptó apagar la computadora"
                             + (outcome.powerOffDetail.empty() ? std::string() : ": " + outcome.powerOffDetail));
    if (outcome.failure)
        say(context.err, "salvenda-cli: " + frontend::failureLine(*outcome.failure));
    for (const std::string& failure : outcome.recordFailures)
        say(context.err, "salvenda-cli: " + failure);
    // A run refused because another one works there keeps no report: the
    // one there is the other run's.
    if (!outcome.refusedBusy() && (!outcome.recordFailures.empty() || outcome.mirrors || outcome.backup))
        say(context.out, "El informe queda en " + files.path(frontend::SettingsFiles::kReport));
    std::fflush(context.out);
    notifyRunEnd(context, files, settings, outcome);
    const int code = exitCodeFor(outcome, interrupts.interrupted());
    // A scheduled run goes on to check the copies when the last check is
    // old enough; not after a run that did nothing or was stopped.
    if (!options.scheduled || code == kExitNothingDone || code == kExitCancelled || interrupts.interrupted())
        return code;
    std::optional<frontend::SystemTime> last;
    try {
        last = frontend::lastCheck(files);
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
    }
    if (!frontend::checkDue(last, checkDays, std::chrono::system_clock::now()))
        return code;
    say(context.out, last ? "La última verificación de las copias tiene más de " + std::to_string(checkDays)
                                + " días: se verifican ahora."
                          : "Las copias aún no se han verificado nunca: se verifican ahora.");
    int checked = kExitFailures;
    try {
        checked = verify(options, context, files, stopAsked);
    } catch (const frontend::FileError& error) {
        say(context.err, std::string("salvenda-cli: ") + error.what());
    }
    if (checked == kExitCancelled || interrupts.interrupted())
        return kExitCancelled;
    // The backup was done; a check that found what it could not heal, or
    // nothing to read, makes it a run with failures.
    return checked == kExitDone ? code : kExitFailures;
}

}  // namespace

int run(const Options& options, const Context& context)
{
    // The run's own failures are the run job's to tell; this catches what
    // fails around it (reading the settings, printing, the account), so
    // that the program ends with its message and code rather than through
    // std::terminate.
    try {
        return runCommand(options, context);
    } catch (...) {
        const backup::RunFailure failure = backup::currentFailure();
        std::fflush(context.out);
        std::fputs(("salvenda-cli: " + frontend::failureLine(failure) + "\n").c_str(), context.err);
        return kExitFailures;
    }
}

}  // namespace salvenda::cli
