/*
 * Turns the results of a mirror copy into Spanish sentences. summary leads: it picks a brief line,
 * a single sentence about another run, or a list of mirrors, and for the list it asks refusal why
 * a mirror was turned down and failure what happened to each entry. failure takes its cause from
 * remoteFault for a remote mirror and from stepText or the system's error for a local one. The
 * functions read only their arguments and keep nothing between calls, so they can be called in any
 * order.
 */
#include "frontend/mirrorcopytexts.h"

#include "frontend/backupsummary.h"
#include "frontend/shownname.h"
#include "frontend/settingsfiles.h"
#include "frontend/writertexts.h"

#include "platform/systemerror.h"

#include <algorithm>

using namespace salvenda::backup;
using salvenda::platform::CopyStep;

namespace salvenda::frontend::mirrorcopytexts {

namespace {

// The system's own words for an error.
std::string reason(const platform::SystemError& error) { return error.message(); }

// A name as the user sees it (shownname.h), between quotes.
std::string quoted(const std::string& text) { return "«" + shownName(text) + "»"; }

// The switch has no default, so a compiler that checks enumerations can point out a step added
// without words. None leaves the switch and gets the general sentence at the end.
std::string stepText(CopyStep step)
{
    switch (step) {
    case CopyStep::OpenSource:
        return "no se pudo abrir el archivo de respaldo";
    case CopyStep::CreateTemp:
        return "no se pudo crear el archivo en la carpeta espejo";
    case CopyStep::Transfer:
        return "falló la copia del contenido";
    case CopyStep::Finish:
        return "no se pudo completar la copia";
    case CopyStep::Replace:
        return "no se pudo reemplazar el archivo de la carpeta espejo";
    case CopyStep::ReadLink:
        return "no se pudo leer el enlace";
    case CopyStep::CreateLink:
        return "no se pudo crear el enlace en la carpeta espejo";
    case CopyStep::None:
        break;
    }
    return "no se pudo copiar";
}

// A whole number with a point between the thousands, as the window has
// always shown them: never after a lone leading digit ("1024", "10.000",
// "1234.567").
std::string spanishWhole(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    // Works from the right, so an inserted point never shifts the digits still to be grouped.
    // "1234567" gets its point at 4 and stops there, as only four digits are left: "1234.567".
    // "10000" gets it at 2: "10.000".
    for (std::size_t end = digits.size(); end > 4; end -= 3)
        digits.insert(end - 3, 1, '.');
    return digits;
}

// `units` of 2^shift bytes with `decimals` decimals (1 or 2), rounded half
// up as Spanish number formatting rounds, in whole arithmetic so that a half
// is exactly a half.
std::string spanishFraction(std::uint64_t bytes, int shift, int decimals)
{
    // `shift` must be at least 1, because half a unit is taken as 2^(shift - 1).
    const std::uint64_t scale = decimals == 1 ? 10 : 100;
    const std::uint64_t mask = (std::uint64_t(1) << shift) - 1;
    // Whole units and remainder are scaled apart, since multiplying all of `bytes` by 100 could
    // overflow 64 bits. Adding half a unit before the last shift does the rounding. For 39321600
    // bytes, shift 20 and one decimal: 37 * 10 plus (524288 * 10 + 524288) >> 20, which is 5,
    // gives 375, shown as "37,5".
    const std::uint64_t rounded =
        (bytes >> shift) * scale + (((bytes & mask) * scale + (std::uint64_t(1) << (shift - 1))) >> shift);
    std::string fraction = std::to_string(rounded % scale);
    // Puts back the zeros that to_string drops: 205 with two decimals leaves a remainder of 5,
    // which must read "2,05" and not "2,5". The remainder is below `scale`, so it never has more
    // digits than `decimals`.
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return spanishWhole(rounded / scale) + "," + fraction;
}

std::string twoDigits(std::int64_t number)
{
    // duration passes only values from 0 to 59 here, since it handles everything below 60 seconds,
    // negative numbers included, before it splits the time. 5 gives "05".
    std::string digits = std::to_string(number);
    if (number < 10)
        digits.insert(digits.begin(), '0');
    return digits;
}

bool isS3(const std::string& mirror) { return mirror.size() >= 3 && (mirror[0] | 0x20) == 's' && mirror[1] == '3'; }

// The server of an SFTP address ("sftp://usuario@servidor:2222/ruta"), the
// bucket of an S3 one; the text itself when it has no such part.
std::string serverOf(const std::string& mirror)
{
    const std::size_t start = mirror.find("://");
    if (start == std::string::npos)
        return mirror;
    std::string authority = mirror.substr(start + 3);
    // Without a '/' find gives npos and the whole text stays. The path has to go first, so that an
    // '@' or ':' inside it is not taken for part of the server. "usuario@servidor:2222/ruta"
    // becomes "usuario@servidor:2222", then "servidor:2222", then "servidor".
    authority = authority.substr(0, authority.find('/'));
    // The last '@' is the one that ends the user's part, so a user name that contains an '@'
    // itself is dropped whole.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    // An IPv6 address in brackets has colons of its own, so it is kept as it stands, with its port
    // if it has one.
    if (!authority.empty() && authority.front() != '[')
        authority = authority.substr(0, authority.find(':'));
    return authority.empty() ? mirror : authority;
}

}  // namespace

// Returns a fragment without a final full stop, since failure puts it after a colon or after the
// name of the entry. Where the remedy or the thing at fault differs between S3 and SFTP, `s3`
// chooses the wording, so the result depends on `mirror` even in sentences that do not quote it.
std::string remoteFault(RemoteFault fault, const std::string& mirror)
{
    const bool s3 = isS3(mirror);
    switch (fault) {
    case RemoteFault::BadAddress:
        return "la dirección del espejo remoto " + quoted(mirror) + " no es válida";
    case RemoteFault::NoCredentials:
        return s3 ? "no hay claves: se buscan en las variables de entorno AWS_ACCESS_KEY_ID y "
                    "AWS_SECRET_ACCESS_KEY o en ~/.aws/credentials (el perfil de AWS_PROFILE)"
                  : "no hay claves: se buscan en el agente SSH (SSH_AUTH_SOCK) o en ~/.ssh/id_*, y el servidor "
                    "no aceptó ninguna";
    case RemoteFault::WrongCredentials:
        return s3 ? "las claves de S3 no valen (el servicio las rechazó)" : "el servidor rechazó la clave SSH";
    // For SFTP the same fault speaks of the folder that should hold the mirror, so it quotes the
    // whole address and not just the server.
    case RemoteFault::MissingBucket:
        return s3 ? "no existe el bucket " + quoted(serverOf(mirror))
                  : "no existe en el servidor la carpeta que debe contener el espejo " + quoted(mirror);
    case RemoteFault::HostUnknown:
        return "el servidor " + quoted(serverOf(mirror))
               + " no está en ~/.ssh/known_hosts: conéctese una vez con ssh para comprobar su clave";
    case RemoteFault::HostKeyChanged:
        return "¡atención! la clave del servidor " + quoted(serverOf(mirror))
               + " no es la que guarda ~/.ssh/known_hosts: puede ser un ataque (otro equipo haciéndose pasar por el "
                 "servidor), y no se le envió nada; si el servidor cambió de clave, compruébelo con quien lo "
                 "administra antes de corregir known_hosts";
    case RemoteFault::NoNetwork:
        return "no se pudo conectar con " + quoted(s3 ? std::string("el servicio S3") : serverOf(mirror))
               + " (¿sin red, o el servidor está apagado?)";
    case RemoteFault::QuotaFull:
        return "el espacio del espejo remoto está lleno (cuota agotada o disco lleno)";
    case RemoteFault::ClockSkew:
        return "la hora del equipo está mal y el servicio rechaza las peticiones: corrija la fecha y la hora";
    case RemoteFault::Denied:
        return "el servicio no permite hacerlo (permiso denegado)";
    case RemoteFault::NotFound:
        return "no existe en el espejo remoto";
    case RemoteFault::Cancelled:
        return "se canceló";
    // Has no words of its own: the general sentence below serves, and failure adds the service's
    // detail when there is one.
    case RemoteFault::Other:
        break;
    }
    return "el servicio respondió con un error";
}

// Gives the reason only, as a fragment in lower case: summary and the notifications put the
// mirror's name before it, and summary adds the full stop. The result is empty only for None,
// which both callers rule out before they call.
std::string refusal(const MirrorCopyResult& result, const std::string& backup)
{
    switch (result.refusal) {
    case MirrorRefusal::None:
        return {};
    case MirrorRefusal::ProtectedSource:
        return "la carpeta de respaldo " + quoted(backup) + " contiene «ct.exe» en su nombre y no se copia";
    case MirrorRefusal::EmptySource:
        return "no se ha indicado la carpeta de respaldo";
    case MirrorRefusal::RelativeSource:
        return "la carpeta de respaldo " + quoted(backup) + " no es una ruta completa";
    case MirrorRefusal::SourceMissing:
        return "la carpeta de respaldo " + quoted(backup) + " no existe";
    case MirrorRefusal::SourceNotFolder:
        return "la carpeta de respaldo " + quoted(backup) + " no es una carpeta";
    case MirrorRefusal::BadPattern:
        return "el origen de la copia no es válido";
    case MirrorRefusal::EmptyDestination:
        return "no se ha indicado la carpeta espejo";
    case MirrorRefusal::RelativeDestination:
        return "la carpeta espejo no es una ruta completa";
    case MirrorRefusal::DestinationIsSource:
        return "la carpeta espejo es la misma carpeta de respaldo";
    case MirrorRefusal::DestinationInsideSource:
        return "la carpeta espejo está dentro de la carpeta de respaldo " + quoted(backup);
    case MirrorRefusal::DestinationNotFolder:
        return "la carpeta espejo no es una carpeta sino un archivo";
    case MirrorRefusal::DestinationParentMissing:
        return "no existe la carpeta que debe contener la carpeta espejo (¿unidad desconectada?)";
    // The system's error is quoted only here; the other refusals are conditions that the sentence
    // explains by itself.
    case MirrorRefusal::DestinationUnusable:
        return "no se puede usar la carpeta espejo: " + reason(result.refusalError);
    // Names the setting and leaves out the text of `backup`, because that text holds the very
    // control character the sentence is about.
    case MirrorRefusal::ControlInSource:
        return "la carpeta de respaldo de " + std::string(SettingsFiles::kBackupFolder)
               + " contiene un carácter de control (un carácter nulo o un salto de línea, por ejemplo) y no indica "
                 "ninguna carpeta";
    case MirrorRefusal::ControlInDestination:
        return "la carpeta espejo contiene un carácter de control (un carácter nulo o un salto de línea, por "
               "ejemplo) y no indica ninguna carpeta";
    case MirrorRefusal::RemoteDestination:
        return "el espejo es una dirección remota, que esta copia no sabe usar";
    case MirrorRefusal::BadRemoteAddress:
        return "la dirección del espejo remoto no es válida (s3://bucket/prefijo o "
               "sftp://usuario@servidor[:puerto]/ruta)"
               + (result.refusalDetail.empty() ? std::string() : ": " + result.refusalDetail);
    case MirrorRefusal::RunInProgress: {
        // The sentence, begun in lower case inside another.
        std::string text = backupsummary::runInProgressMessage(result.runHolder, result.runLockFile);
        // Only an ASCII capital is changed, by plain arithmetic that does not depend on the
        // locale; the bytes of an accented letter in UTF-8 fall outside the range and stay intact.
        // On an empty string text[0] is the null character, so nothing is written.
        if (text[0] >= 'A' && text[0] <= 'Z')
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
    return "la copia no se hizo";
}

// Gives one line without a final full stop: the entry, what could not be done, and the cause in
// parentheses. `mirror` matters only when there is a remote fault; the local wording never looks
// at it.
std::string failure(const CopyFailure& failure, const std::string& mirror)
{
    // The presence of a remote fault, not the kind of failure, chooses the remote wording. The
    // same kinds appear again in the switch further down, so a change in the words for
    // DamagedArchive, RemoveVersion or ListFolder usually concerns both places.
    if (failure.remoteFault) {
        std::string what;
        switch (failure.kind) {
        case FailureKind::DamagedArchive:
            what = "el archivo está dañado y no se subió; el espejo remoto conserva la copia que tuviera";
            if (failure.damage)
                what += " (" + writertexts::checkFault(*failure.damage) + ")";
            break;
        case FailureKind::RemoveVersion:
            what = "no se pudo borrar del espejo remoto esta versión, descartada en la carpeta de respaldo: "
                   + remoteFault(*failure.remoteFault, mirror);
            break;
        // A listing that fails uploads nothing, so the fault stands alone, without "no se pudo
        // subir" before it.
        case FailureKind::ListFolder:
            what = remoteFault(*failure.remoteFault, mirror);
            break;
        default:
            what = "no se pudo subir: " + remoteFault(*failure.remoteFault, mirror);
            break;
        }
        // The remote as a whole (its listing, its keys) is named by the
        // mirror's line; a lone failure, without one, says it is the remote's.
        std::string text = failure.path.empty() ? (mirror.empty() ? "(el espejo remoto): " + what : what)
                                                : quoted(failure.path) + ": " + what;
        // The service's own words follow the fault. A damaged archive is left out because it was
        // never sent, and its cause, when known, is already in `what`.
        if (failure.kind != FailureKind::DamagedArchive && !failure.detail.empty())
            text += " (" + failure.detail + ")";
        return text;
    }
    std::string what;
    switch (failure.kind) {
    case FailureKind::ListFolder:
        what = "no se pudo leer la carpeta";
        break;
    case FailureKind::CreateFolder:
        what = "no se pudo crear la carpeta en la carpeta espejo";
        break;
    // Files and links share the steps of a copy, so the step that failed says more than the kind:
    // stepText has words for reading and for creating a link.
    case FailureKind::CopyFile:
    case FailureKind::CopyLink:
        what = stepText(failure.step);
        break;
    case FailureKind::FolderInTheWay:
        what = "en la carpeta espejo hay una carpeta con ese nombre";
        break;
    case FailureKind::SourceInTheWay:
        what = "en la carpeta espejo le corresponde la propia carpeta de respaldo";
        break;
    case FailureKind::Unsupported:
        what = "no es un archivo, una carpeta ni un enlace";
        break;
    case FailureKind::RemoveLeftover:
        what = "no se pudo borrar el archivo temporal de una copia anterior";
        break;
    case FailureKind::FolderTime:
        what = "no se pudo poner la fecha a la carpeta";
        break;
    case FailureKind::SyncFolder:
        what = "no se pudo asegurar la carpeta en el disco";
        break;
    case FailureKind::DamagedArchive:
        what = "el archivo está dañado y no se copió; la carpeta espejo conserva la copia que tuviera";
        if (failure.damage)
            what += " (" + writertexts::checkFault(*failure.damage) + ")";
        break;
    case FailureKind::RemoveVersion:
        what = "no se pudo borrar de la carpeta espejo esta versión, descartada en la carpeta de respaldo";
        break;
    case FailureKind::RemoveVersionFolder:
        what = "no se pudo borrar de la carpeta espejo esta carpeta de versiones, que quedó vacía";
        break;
    }
    // An empty path stands for the backup folder itself.
    const std::string path = failure.path.empty() ? "(la carpeta de respaldo)" : quoted(failure.path);
    std::string text = path + ": " + what;
    // These four kinds describe something that was found, not a system call that failed, so an
    // error code would add nothing to them. For the rest, the parentheses appear only when an
    // error is set.
    if (failure.kind != FailureKind::FolderInTheWay && failure.kind != FailureKind::SourceInTheWay
        && failure.kind != FailureKind::Unsupported && failure.kind != FailureKind::DamagedArchive && failure.error)
        text += " (" + reason(failure.error) + ")";
    return text;
}

// The unit is chosen from the exact bytes, before rounding, so one byte less than 1 GB reads
// "1024,0 MB". Kilobytes are rounded up, unlike the larger units: 1 byte is "1 KB", 1025 bytes are
// "2 KB", and only 0 gives "0 KB".
std::string size(std::uint64_t bytes)
{
    if (bytes < (std::uint64_t(1) << 20))
        return spanishWhole((bytes + 1023) / 1024) + " KB";
    if (bytes < (std::uint64_t(1) << 30))
        return spanishFraction(bytes, 20, 1) + " MB";
    return spanishFraction(bytes, 30, 2) + " GB";
}

// Shows at most two units and cuts off the rest without rounding: 200 seconds give "3 min 20 s",
// and 3905 give "1 h 05 min", dropping the last 5 seconds.
std::string duration(std::int64_t seconds)
{
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + twoDigits(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + twoDigits((seconds % 3600) / 60) + " min";
}

// `index` counts from 0 and the name from 1, so the first mirror is "Copia 1".
std::string mirrorName(int index, const std::string& mirror)
{
    return "Copia " + std::to_string(index + 1) + " " + (mirror.empty() ? "(sin carpeta)" : quoted(mirror));
}

std::string versionsRemoved(std::uint64_t count)
{
    return count == 1 ? "1 versión descartada borrada" : std::to_string(count) + " versiones descartadas borradas";
}

// An empty list counts as copied, since std::all_of is true for no elements; the mirrors' own ok()
// decides the rest.
bool allCopied(const std::vector<MirrorOutcome>& outcomes)
{
    return std::all_of(outcomes.begin(), outcomes.end(),
                       [](const MirrorOutcome& outcome) { return outcome.result.ok(); });
}

// The order of the three forms matters: the list is built only when some mirror is not complete
// and no mirror was refused because of another run. `backup` is needed only for the refusals in
// that list.
std::string summary(const std::vector<MirrorOutcome>& outcomes, const std::string& backup, int failuresPerMirror)
{
    if (allCopied(outcomes)) {
        std::uint64_t copied = 0, unchanged = 0, removed = 0;
        for (const MirrorOutcome& outcome : outcomes) {
            // The totals run over all mirrors, so 10 files copied to 2 mirrors count as 20. Links
            // are counted among the files copied.
            copied += outcome.result.filesCopied + outcome.result.linksCopied;
            unchanged += outcome.result.filesUnchanged;
            removed += outcome.result.versionsRemoved.size();
        }
        return "Copia terminada sin errores en las " + std::to_string(outcomes.size()) + " carpetas espejo ("
               + std::to_string(copied) + " archivos copiados, " + std::to_string(unchanged) + " ya estaban al día"
               + (removed ? ", " + versionsRemoved(removed) : std::string()) + ").";
    }
    // Another run held the backup folder: the job refused every mirror
    // alike, and one sentence tells it.
    const auto busy = std::find_if(outcomes.begin(), outcomes.end(), [](const MirrorOutcome& outcome) {
        return outcome.result.refusal == MirrorRefusal::RunInProgress;
    });
    if (busy != outcomes.end()) {
        return backupsummary::runInProgressMessage(busy->result.runHolder, busy->result.runLockFile)
               + ". No se copió nada en las carpetas espejo.";
    }
    std::string text = "La copia no se completó.";
    // Puts the line break before each line, so the finished text does not end in one.
    const auto line = [&text](const std::string& line) { text += "\n" + line; };
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const MirrorOutcome& outcome = outcomes[i];
        const MirrorCopyResult& result = outcome.result;
        const std::string name = mirrorName(static_cast<int>(i), outcome.destination);
        const std::string removed = result.versionsRemoved.empty()
                                        ? std::string()
                                        : " (" + versionsRemoved(result.versionsRemoved.size()) + ")";
        line("");
        // The first case that applies names the outcome, so the order is part of the meaning: a
        // refused mirror is told as refused whatever `started` says, and a cancelled one as
        // cancelled even when it also has failures. Those failures are still listed below the
        // line.
        if (result.refusal != MirrorRefusal::None)
            line(name + ": no se copió: " + refusal(result, backup) + ".");
        else if (!outcome.started)
            line(name + ": no se hizo, la copia se canceló antes.");
        else if (result.cancelled)
            line(name + ": cancelada" + removed
                 + ". Cada archivo de la carpeta espejo quedó entero, el anterior o el nuevo.");
        else if (result.failures.empty())
            line(name + ": copiada sin errores" + removed + ".");
        else if (result.remote && result.failures.size() == 1 && result.failures.front().path.empty()) {
            // The remote could not be reached or listed: nothing was sent.
            line(name + ": no se copió nada: " + failure(result.failures.front(), outcome.destination) + ".");
            // The only failure is already in the line above, so the list below would repeat it.
            continue;
        } else
            line(name + ": " + std::to_string(result.failures.size()) + " elementos no se pudieron copiar" + removed
                 + ":");
        // With 5 failures and a limit of 3, three are listed and "… y 2 más." follows. A limit of
        // 0 lists none and gives only the count; the minimum keeps the loop inside the list when
        // there are fewer than the limit.
        const std::size_t shown = failuresPerMirror < 0
                                      ? result.failures.size()
                                      : std::min(result.failures.size(), std::size_t(failuresPerMirror));
        for (std::size_t f = 0; f < shown; ++f)
            line("    " + failure(result.failures[f], outcome.destination));
        if (shown < result.failures.size())
            line("    … y " + std::to_string(result.failures.size() - shown) + " más.");
    }
    return text;
}

}  // namespace salvenda::frontend::mirrorcopytexts
