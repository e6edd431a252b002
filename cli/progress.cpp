/*
 * Turns the callbacks of a backup run and of a check into Spanish text on one output stream. A
 * callback composes its text and hands it either to line(), which leaves it standing, or to
 * status(), which rewrites one terminal line in place. Those two share a flag saying that a
 * rewritten line is on the screen, so that it is cleared before lasting text follows. Positions,
 * start times and the last mirror or place seen are kept in the printer between callbacks.
 */
#include "cli/progress.h"

#include "frontend/shownname.h"
#include "platform/programfolder.h"

#include <algorithm>

namespace salvenda::cli {

namespace {

// The comma goes in after formatting, so 1.5 with one decimal gives "1,5".
std::string decimal(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

// Minutes are not carried into hours: 125 seconds give "2:05" and 3725 give "62:05".
std::string minutesSeconds(long long seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// Cuts a UTF-8 text to at most `columns` characters.
std::string fitted(const std::string& text, int columns)
{
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only first bytes are counted and the
        // cut falls between characters: "añb" cut to 2 keeps the three bytes of "añ".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++count > columns)
            return text.substr(0, i);
    }
    return text;
}

// A file's own name, as the user sees it.
std::string lastName(const std::string& path)
{
    // The backslash separates names only where the platform's separator is not "/"; elsewhere it
    // may be part of a name.
    const auto slash = path.find_last_of(platform::pathSeparator() == '/' ? "/" : "/\\");
    return frontend::shownName(slash == std::string::npos ? path : path.substr(slash + 1));
}

// A folder's path, as the user sees it.
std::string shown(const std::string& path) { return frontend::shownName(path); }

}  // namespace

std::string sizeWords(std::uint64_t bytes)
{
    constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (bytes >= kGiB)
        return decimal(bytes / kGiB, 2) + " GB";
    if (bytes >= kMiB)
        return decimal(bytes / kMiB, 1) + " MB";
    // Rounded up, so a single byte shows as "1 KB" and only an empty size as "0 KB"; one byte
    // under a MiB gives "1024 KB".
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

// The floor of 20 keeps m_width - 1 positive, on which the blanks in clearing() and the cut in
// status() rely.
ProgressPrinter::ProgressPrinter(std::FILE* out, Mode mode, int width, std::function<Clock::time_point()> now,
                                 bool escapes)
    : m_out(out)
    , m_mode(mode)
    , m_width(std::max(20, width))
    , m_escapes(escapes)
    , m_now(std::move(now))
{ }

void ProgressPrinter::write(const std::string& text)
{
    // An output whose reader went away fails every write from then on: the
    // run goes on without it.
    if (std::ferror(m_out))
        return;
    std::fputs(text.c_str(), m_out);
    // A rewritten line ends without a newline, so a buffered stream could hold it back without
    // this flush.
    std::fflush(m_out);
}

std::string ProgressPrinter::clearing() const
{
    // The shown line is at most m_width - 1 columns wide.
    return m_escapes ? std::string("\r\x1b[K") : "\r" + std::string(static_cast<std::size_t>(m_width - 1), ' ') + "\r";
}

void ProgressPrinter::line(const std::string& text)
{
    if (m_mode == Mode::Quiet)
        return;
    std::string shown;
    if (m_mode == Mode::Terminal && m_statusShown) {
        shown = clearing();
        // With the flag down, the next status is drawn at once, however recent the last one was.
        m_statusShown = false;
    }
    write(shown + text + "\n");
}

void ProgressPrinter::status(const std::string& text)
{
    if (m_mode != Mode::Terminal)
        return;
    // A few times a second is all a reader can follow.
    const auto now = m_now();
    // A text that comes too soon is dropped, not queued: of calls at 0, 150 and 250 ms, the first
    // and the third are written.
    if (m_statusShown && now - m_lastStatus < std::chrono::milliseconds(200))
        return;
    m_lastStatus = now;
    // The last column stays free, so that the terminal does not wrap and "\r" still leads back to
    // the start of the same line.
    write(clearing() + fitted(text, m_width - 1));
    m_statusShown = true;
}

void ProgressPrinter::finish()
{
    if (m_mode == Mode::Terminal && m_statusShown) {
        write(clearing());
        m_statusShown = false;
    }
}

std::string ProgressPrinter::speed(std::uint64_t done, Clock::time_point since) const
{
    const double seconds = std::chrono::duration<double>(m_now() - since).count();
    // This also keeps a zero duration out of the division below. 3 MiB in 2 seconds give " · 1,5
    // MB/s".
    if (seconds < 1.0 || done == 0)
        return {};
    return " · " + sizeWords(static_cast<std::uint64_t>(done / seconds)) + "/s";
}

std::string ProgressPrinter::rate(std::uint64_t done, std::uint64_t total, Clock::time_point since) const
{
    std::string text = speed(done, since);
    // A speed that is not empty means at least a second and a byte, so perSecond is above zero;
    // total > done keeps the unsigned subtraction from wrapping. With 100 of 300 MiB done in 10
    // seconds, the 200 left at 10 MiB/s give "0:20".
    if (!text.empty() && total > done) {
        const double perSecond = done / std::chrono::duration<double>(m_now() - since).count();
        text += " · quedan " + minutesSeconds(static_cast<long long>((total - done) / perSecond));
    }
    return text;
}

backup::RunEvents ProgressPrinter::events(int chosenFolders)
{
    m_chosen = chosenFolders;
    backup::RunEvents events;
    events.backup.entryStarted = [this](const backup::BackupEntry& entry) {
        // Counted here, so the folder's later callbacks name the same number; the start time set
        // below makes the speed this folder's own.
        ++m_position;
        m_folder = entry.folder;
        m_since = m_now();
        if (m_mode == Mode::Lines)
            line("Carpeta " + std::to_string(m_position) + " de " + std::to_string(m_chosen) + ": "
                 + shown(entry.folder));
        status("Carpeta " + std::to_string(m_position) + " de " + std::to_string(m_chosen) + ": midiendo "
               + shown(entry.folder));
    };
    events.backup.packing = [this](const backup::ZipProgress& progress, const backup::RunBytes& run) {
        std::string text = "Carpeta " + std::to_string(m_position) + " de " + std::to_string(m_chosen) + ": "
                           + sizeWords(progress.bytesDone) + " de " + sizeWords(progress.bytesTotal)
                           + speed(progress.bytesDone, m_since);
        if (const auto left = m_timeLeft.shown(m_now(), frontend::rawSecondsLeft(run)))
            text += frontend::timeLeftText(*left);
        if (!progress.currentFile.empty())
            text += " · " + lastName(progress.currentFile);
        status(text);
    };
    events.backup.entryFinished = [this](const backup::EntryReport& report) {
        if (!report.unchanged)
            return;
        const std::string text = "Carpeta " + std::to_string(m_position) + " de " + std::to_string(m_chosen)
                                 + ": sin cambios, se conserva su archivo";
        if (m_mode == Mode::Lines)
            line(text);
        status(text);
    };
    events.copyStarted = [this] {
        // No mirror has index -1, so the copy's first progress report counts as a new mirror and
        // restarts the clock.
        m_lastMirror = -1;
        finish();
    };
    events.copy.progress = [this](const backup::MirrorJobProgress& progress) {
        if (progress.mirror != m_lastMirror) {
            m_lastMirror = progress.mirror;
            m_since = m_now();
            if (m_mode == Mode::Lines)
                line("Copia " + std::to_string(progress.mirror + 1) + " de " + std::to_string(progress.mirrorCount)
                     + ": " + shown(progress.destination));
        }
        std::string text = "Copia " + std::to_string(progress.mirror + 1) + " de "
                           + std::to_string(progress.mirrorCount) + ": " + sizeWords(progress.copy.bytesDone) + " de "
                           + sizeWords(progress.copy.bytesTotal)
                           + rate(progress.copy.bytesDone, progress.copy.bytesTotal, m_since);
        if (!progress.copy.currentFile.empty())
            text += " · " + lastName(progress.copy.currentFile);
        status(text);
    };
    events.countdownTick = [this](std::chrono::milliseconds left) {
        // Once a minute, and the last moment.
        const long long minutes = (left.count() + 59999) / 60000;
        // Rounded up, 60001 ms count as 2 minutes and 60000 as 1; further ticks within the same
        // minute stop here. Zero is remembered but prints no line.
        if (minutes == m_lastMinute)
            return;
        m_lastMinute = minutes;
        if (minutes > 0)
            line("La computadora se apagará en " + std::to_string(minutes) + (minutes == 1 ? " minuto" : " minutos")
                 + " (Ctrl+C lo cancela).");
    };
    events.powerOffAsked = [this] { line("Se pide apagar la computadora."); };
    return events;
}

// The clock starts when this is called, not at the first report, so ask for the function just
// before the check begins. It is not restarted per place: speed and time left cover the whole
// check. The function returned points to this printer, which must outlive it.
backup::VerifyProgressFunction ProgressPrinter::verifyProgress()
{
    m_since = m_now();
    return [this](const backup::VerifyProgress& progress) {
        const std::string where = progress.place == backup::kBackupPlace
                                      ? "carpeta de respaldo"
                                      : "carpeta espejo " + std::to_string(progress.place + 1);
        switch (progress.phase) {
        case backup::VerifyPhase::Listing:
            status("Buscando los archivos en la " + where);
            return;
        case backup::VerifyPhase::Checking: {
            if (progress.place != m_lastPlace) {
                m_lastPlace = progress.place;
                if (m_mode == Mode::Lines)
                    line("Comprobando la " + where);
            }
            std::string text = "Comprobados " + std::to_string(progress.copiesDone) + " de "
                               + std::to_string(progress.copiesTotal) + " (" + sizeWords(progress.bytesDone) + " de "
                               + sizeWords(progress.bytesTotal) + rate(progress.bytesDone, progress.bytesTotal, m_since)
                               + ")";
            if (!progress.path.empty())
                text += " · " + where + ": " + lastName(progress.path);
            status(text);
            return;
        }
        case backup::VerifyPhase::Healing:
            // Repairs and packings go through line(), so on a terminal too they stay on the screen
            // above the rewritten line.
            line("Reparando en la " + where + ": " + shown(progress.path));
            return;
        case backup::VerifyPhase::Packing:
            line("Empaquetando de nuevo " + shown(progress.path));
            return;
        }
    };
}

}  // namespace salvenda::cli
