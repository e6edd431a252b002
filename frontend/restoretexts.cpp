/*
 * Words a restore's result in Spanish, one line per fact, in a fixed order: title, destination,
 * then either one reason why nothing was restored or the counts followed by a line for each file
 * to point out. account() asks failure() for the words of each failed entry, and failure() asks
 * nameProblem() when the name was the cause. The fixed words of those two start in lower case and
 * have no closing full stop, because they continue a sentence. Names and paths of the report pass
 * through shownName(), so a line break inside one cannot split a line of the account.
 */
#include "frontend/restoretexts.h"

#include "frontend/shownname.h"

namespace salvenda::frontend::restoretexts {

namespace {

std::string quoted(const std::string& text) { return "\"" + shownName(text) + "\""; }

// Just 1 takes the singular: 1 gives "1 archivo", while 0 gives "0 archivos".
std::string count(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Each text is a predicate without its subject: failure() puts "su nombre " before it, and
// account() the quoted name. The switch has no default, so a compiler that warns of unhandled
// enumerators can point out a new one; None, or a value outside the list, gives an empty text.
std::string nameProblem(backup::NameProblem problem)
{
    using backup::NameProblem;
    switch (problem) {
    case NameProblem::None:
        return {};
    case NameProblem::Absolute:
        return "es una ruta absoluta";
    case NameProblem::Drive:
        return "empieza por una unidad";
    case NameProblem::DotStep:
        return "lleva un paso «.» o «..»";
    case NameProblem::EmptyStep:
        return "lleva dos separadores seguidos";
    case NameProblem::Nul:
        return "lleva un carácter nulo";
    case NameProblem::Backslash:
        return "lleva una barra invertida";
    case NameProblem::ReservedCharacter:
        return "lleva un carácter que el sistema no admite";
    case NameProblem::ControlCharacter:
        return "lleva un carácter de control";
    case NameProblem::TrailingDotOrSpace:
        return "termina en punto o en espacio";
    case NameProblem::DeviceName:
        return "es el nombre de un dispositivo";
    case NameProblem::NotUtf8:
        return "no es texto UTF-8";
    case NameProblem::TooLong:
        return "es más largo de lo que admite el sistema";
    }
    return {};
}

std::string failure(const backup::RestoreFailed& failed)
{
    using backup::RestoreFailure;
    // An error code of zero also has a message, one that speaks of success. Keeping the text empty
    // then lets the cases below use their own words or leave out the brackets.
    const std::string system = failed.error ? failed.error.message() : std::string();
    switch (failed.cause) {
    case RestoreFailure::System:
        return system.empty() ? "el sistema no lo permitió" : system;
    case RestoreFailure::Damaged:
        return "sus datos en el respaldo están dañados; no se escribió";
    case RestoreFailure::Unreadable:
        return "no se pudo leer el archivo de respaldo que lo guarda" + (system.empty() ? "" : " (" + system + ")");
    case RestoreFailure::Refused:
        return "su nombre " + nameProblem(failed.problem) + " y saldría de la carpeta de destino; no se escribió";
    case RestoreFailure::NoTrash:
        return "el archivo actual es distinto y no se puede mandar a la papelera; se conserva";
    case RestoreFailure::NotTrashed:
        return "no se pudo mandar el archivo actual a la papelera" + (system.empty() ? "" : " (" + system + ")")
               + "; se conserva";
    case RestoreFailure::LinkUnsupported:
        return "es un enlace, y este sistema no los crea";
    }
    return "error desconocido";
}

std::string account(const backup::RestoreReport& report, const std::string& folder, const std::string& when)
{
    std::string text;
    // Ends each line with its break, so the account ends with one too.
    const auto line = [&text](const std::string& words) { text += words + "\n"; };
    line("Restauración de " + shownName(folder) + " (" + when + ")");
    if (!report.root.empty())
        line("Destino: " + shownName(report.root));
    // Both early returns leave before the counts: a headline of "Restaurados: 0 archivos" would
    // only blur the reason just given.
    if (report.fault) {
        line(report.noSuchDate ? "No hay ninguna versión guardada de esa fecha; no se restauró nada."
                               : "No se pudo leer lo guardado de esa fecha (" + quoted(report.fault->path)
                                     + "); no se restauró nada.");
        return text;
    }
    if (report.destinationError) {
        line("No se puede escribir en la carpeta de destino (" + report.destinationError.message()
             + "); no se restauró nada.");
        return text;
    }
    // The restored count is told even when it is 0; the others only when they are not. With 3
    // restored, 2 identical, none skipped and 1 failed: "Restaurados: 3 archivos; ya estaban
    // iguales: 2; con errores: 1." The errors counted are those in report.failed; the lost and
    // unmatched names have just their own lines below.
    std::string headline = "Restaurados: " + count(report.restored, "archivo", "archivos");
    if (report.identical > 0)
        headline += "; ya estaban iguales: " + std::to_string(report.identical);
    if (report.skipped > 0)
        headline += "; omitidos porque el actual es distinto: " + std::to_string(report.skipped);
    if (!report.failed.empty())
        headline += "; con errores: " + std::to_string(report.failed.size());
    line(headline + ".");
    if (report.cancelled)
        line("La restauración se canceló; lo ya restaurado queda en su sitio.");
    // The seven spaces are as wide as "ERROR  ", so the words of these lines and of the error
    // lines start in the same column.
    for (const backup::RestorePlaced& placed : report.replaced)
        line("       reemplazado (el actual está en la papelera): " + shownName(placed.path));
    for (const backup::RestorePlaced& placed : report.keptBoth)
        line("       conservados los dos: " + shownName(placed.path));
    for (const backup::RestoreRenamed& renamed : report.renamed)
        line("       aviso: " + quoted(renamed.name) + " " + nameProblem(renamed.problem) + "; se restauró como "
             + shownName(renamed.path));
    // An entry that failed without a path is shown by its name instead, so the line still says
    // which one it was.
    for (const backup::RestoreFailed& failed : report.failed)
        line("ERROR  " + shownName(failed.path.empty() ? failed.name : failed.path) + ": " + failure(failed));
    for (const std::string& name : report.lost)
        line("ERROR  " + shownName(name) + ": su contenido de esa fecha se perdió (no está en ningún respaldo)");
    for (const std::string& name : report.unmatched)
        line("ERROR  " + shownName(name) + ": no existía en esa fecha");
    return text;
}

}  // namespace salvenda::frontend::restoretexts
