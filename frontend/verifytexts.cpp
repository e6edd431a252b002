#include "frontend/verifytexts.h"

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"
#include "frontend/shownname.h"
#include "frontend/writertexts.h"

using namespace salvenda::backup;

namespace salvenda::frontend::verifytexts {

namespace {

std::string quoted(const std::string& text) { return "«" + shownName(text) + "»"; }

std::string count(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string dateOf(std::int64_t seconds)
{
    return backupsummary::dateText(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

std::string placeHeading(const PlaceReport& place)
{
    if (place.place == kBackupPlace)
        return "Carpeta de respaldo " + quoted(place.folder);
    if (place.remote)
        return "Espejo remoto " + std::to_string(place.place + 1) + " " + quoted(place.folder);
    return "Carpeta espejo " + std::to_string(place.place + 1) + " " + quoted(place.folder);
}

std::string stepWords(platform::CopyStep step)
{
    switch (step) {
    case platform::CopyStep::OpenSource:
        return "no se pudo abrir la copia buena";
    case platform::CopyStep::CreateTemp:
        return "no se pudo crear el archivo nuevo";
    case platform::CopyStep::Transfer:
        return "falló la copia del contenido";
    case platform::CopyStep::Finish:
        return "no se pudo completar la copia";
    case platform::CopyStep::Replace:
        return "no se pudo reemplazar el archivo dañado";
    default:
        break;
    }
    return "no se pudo copiar";
}

// Why a copy was not healed.
std::string problemWords(const CopyFound& found, const std::string& placeFolder)
{
    switch (found.problem) {
    case HealProblem::None:
        return {};
    case HealProblem::CheckOnly:
        return "no se reparó (solo se comprobó)";
    case HealProblem::NoGoodCopy:
        return "no se reparó: ningún otro lugar tiene una copia buena del mismo archivo";
    case HealProblem::Write:
        return "no se reparó: " + stepWords(found.step) + (found.error ? " (" + found.error.message() + ")" : "");
    case HealProblem::CopyCheckFailed:
        return "no se reparó: la copia escrita no pasó la comprobación y se descartó";
    case HealProblem::Cancelled:
        return "no se reparó: la verificación se canceló";
    case HealProblem::Upload:
        return "no se reparó: al enviar la copia buena, "
               + mirrorcopytexts::remoteFault(found.remoteFault.value_or(RemoteFault::Other), placeFolder)
               + (found.remoteDetail.empty() ? std::string() : " (" + found.remoteDetail + ")");
    }
    return {};
}

std::string placeFailure(const PlaceFailure& failure)
{
    std::string what;
    switch (failure.kind) {
    case PlaceFailureKind::ListFolder:
        what = "no se pudo leer la carpeta; lo que guarda no se comprobó";
        break;
    case PlaceFailureKind::RemoveLeftover:
        what = "no se pudo borrar el archivo temporal de una reparación o copia interrumpida";
        break;
    }
    return (failure.path.empty() ? std::string("(la carpeta misma)") : quoted(failure.path)) + ": " + what
           + (failure.error ? " (" + failure.error.message() + ")" : "");
}

std::string unavailableWords(const PlaceReport& place, const std::string& backupFolder)
{
    if (place.remoteFault)
        return "no se pudo leer: " + mirrorcopytexts::remoteFault(*place.remoteFault, place.folder)
               + (place.remoteDetail.empty() ? std::string() : " (" + place.remoteDetail + ")");
    if (place.refusal != MirrorRefusal::None) {
        MirrorCopyResult result;
        result.refusal = place.refusal;
        result.refusalError = place.error;
        return mirrorcopytexts::refusal(result, backupFolder);
    }
    return "no está disponible" + (place.error ? " (" + place.error.message() + ")" : std::string())
           + "; ¿unidad desconectada?";
}

std::string lostText(const LostCopy& lost)
{
    std::string text = quoted(lost.path);
    if (!lost.folder.empty())
        text += std::string(lost.kind == CopyKind::Version ? " (versión de " : " (respaldo de ")
                + shownName(lost.folder) + ")";
    text += ": ningún lugar tiene una copia buena";
    if (lost.kind == CopyKind::Archive) {
        if (lost.folderMissing)
            text += ", y su carpeta ya no existe para volver a empaquetarla";
        else if (lost.packing && lost.packing->packed())
            text += ", y su carpeta se empaquetó de nuevo en otro archivo: " + shownName(lost.packing->archive);
        else if (lost.packing)
            text += ", y no se pudo volver a empaquetar su carpeta: " + backupsummary::failureText(*lost.packing);
        else if (lost.folder.empty())
            text += ", y no se puede leer de qué carpeta es";
    }
    if (!lost.dates.empty()) {
        text += lost.kind == CopyKind::Version ? "; no se pueden restaurar enteras las fechas " : "; fecha ";
        for (std::size_t i = 0; i < lost.dates.size(); ++i)
            text += (i ? ", " : "") + dateOf(lost.dates[i]);
    }
    return text + ". Sus copias se conservan tal como están.";
}

std::uint64_t total(const VerifyReport& report, std::uint64_t PlaceReport::*field)
{
    std::uint64_t sum = 0;
    for (const PlaceReport& place : report.places)
        sum += place.*field;
    return sum;
}

std::uint64_t outcomes(const VerifyReport& report, CopyOutcome outcome)
{
    std::uint64_t sum = 0;
    for (const PlaceReport& place : report.places)
        sum += place.count(outcome);
    return sum;
}

}  // namespace

std::string placeWords(int place)
{
    return place == kBackupPlace ? "la carpeta de respaldo" : "la carpeta espejo " + std::to_string(place + 1);
}

std::string foundText(const CopyFound& found, const std::string& placeFolder)
{
    std::string what = found.missing ? "faltaba"
                       : found.differs
                           ? "no coincidía con la copia buena de la carpeta de respaldo"
                           : "no pasó la comprobación"
                                 + (found.fault ? " (" + writertexts::checkFault(*found.fault) + ")" : std::string());
    switch (found.outcome) {
    case CopyOutcome::Healed:
        return quoted(found.path) + ": " + what + "; se repuso con la copia buena de " + placeWords(found.from);
    case CopyOutcome::Repacked:
        return quoted(found.path) + ": " + what
               + "; ninguna copia estaba bien y se volvió a empaquetar desde su carpeta";
    case CopyOutcome::Lost:
        return quoted(found.path) + ": " + what + "; ninguna copia estaba bien: se perdió";
    case CopyOutcome::NotHealed:
        break;
    }
    return quoted(found.path) + ": " + what + "; " + problemWords(found, placeFolder);
}

std::string headline(const VerifyReport& report)
{
    if (report.busy)
        return "No se verificó nada: " + backupsummary::runInProgressMessage(report.lockHolder, report.lockFile);
    if (report.nothingChecked())
        return "No se verificó nada: ni la carpeta de respaldo ni las carpetas espejo están disponibles.";
    std::string text = "Archivos comprobados: " + std::to_string(total(report, &PlaceReport::checked))
                       + "; bien: " + std::to_string(total(report, &PlaceReport::good));
    const std::uint64_t healed = outcomes(report, CopyOutcome::Healed) + outcomes(report, CopyOutcome::Repacked);
    if (healed > 0)
        text += "; reparados: " + std::to_string(healed);
    const std::uint64_t unhealed = outcomes(report, CopyOutcome::NotHealed);
    if (unhealed > 0)
        text += report.checkOnly ? "; dañados o ausentes: " + std::to_string(unhealed)
                                 : "; sin reparar: " + std::to_string(unhealed);
    if (!report.lost.empty())
        text += "; perdidos: " + std::to_string(report.lost.size());
    text += ".";
    if (report.cancelled)
        text += " La verificación se canceló.";
    else if (report.allWell())
        text += healed > 0 ? " Todo quedó en orden." : " Todo está en orden.";
    return text;
}

std::string account(const VerifyReport& report, std::chrono::system_clock::time_point when)
{
    std::string text;
    const auto line = [&text](const std::string& words) { text += words + "\n"; };
    line((report.checkOnly ? "Comprobación de las copias (sin reparar) del " : "Verificación de las copias del ")
         + backupsummary::dateText(when));
    line(headline(report));
    if (report.busy)
        return text;
    const std::string backupFolder = report.places.empty() ? std::string() : report.places.front().folder;
    for (const PlaceReport& place : report.places) {
        line("");
        line(placeHeading(place));
        if (place.unavailable) {
            line("ERROR  " + unavailableWords(place, backupFolder));
            continue;
        }
        std::string counts = "       comprobados: " + std::to_string(place.checked) + " ("
                             + mirrorcopytexts::size(place.bytes) + "); bien: " + std::to_string(place.good);
        if (const std::uint64_t healed = place.count(CopyOutcome::Healed) + place.count(CopyOutcome::Repacked))
            counts += "; reparados: " + std::to_string(healed);
        if (const std::uint64_t lost = place.count(CopyOutcome::Lost))
            counts += "; perdidos: " + std::to_string(lost);
        line(counts);
        for (const CopyFound& found : place.found) {
            const char* tag = found.outcome == CopyOutcome::Healed || found.outcome == CopyOutcome::Repacked
                                  ? "REPARADO  "
                                  : "ERROR  ";
            line(tag + foundText(found, place.folder));
        }
        for (const PlaceFailure& failure : place.failures)
            line("ERROR  " + placeFailure(failure));
        if (place.leftoversRemoved > 0)
            line("       nota: " + count(place.leftoversRemoved, "archivo temporal", "archivos temporales")
                 + " de una reparación o copia interrumpida, borrado" + (place.leftoversRemoved == 1 ? "" : "s"));
    }
    for (const RepackedArchive& repacked : report.repacked) {
        line("");
        line("REEMPAQUETADO  " + shownName(repacked.packing.folder) + backupsummary::versionNote(repacked.packing));
        line("       archivo: " + shownName(repacked.packing.archive));
        if (repacked.packing.version)
            line("       versión de lo que guardaba: " + shownName(repacked.packing.version->path));
        for (const std::string& note : backupsummary::versionWarnings(repacked.packing))
            line("       " + note);
    }
    if (!report.lost.empty()) {
        line("");
        for (const LostCopy& lost : report.lost)
            line("PERDIDO  " + lostText(lost));
    }
    return text;
}

std::string notice(const VerifyReport& report)
{
    if (report.allWell() || report.cancelled || report.busy)
        return {};
    std::string text(kNoticeHeadline);
    const auto line = [&text](const std::string& words) { text += "\n" + words; };
    line(headline(report));
    for (const LostCopy& lost : report.lost)
        line("Perdido: " + lostText(lost));
    for (const PlaceReport& place : report.places) {
        if (place.unavailable)
            line(placeHeading(place) + ": " + unavailableWords(place, report.places.front().folder) + ".");
    }
    line("Los detalles están en el informe de la verificación.");
    return text;
}

}  // namespace salvenda::frontend::verifytexts
