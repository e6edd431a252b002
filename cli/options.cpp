/*
 * Turns the words of a command line into one Options value, or into a message saying what is
 * wrong, and writes the help text. parseArguments walks the arguments once, storing each option as
 * it meets it and setting aside the command's own words. What depends on the whole line is judged
 * after that walk: which options go with which command, and what the set-aside words mean. This is
 * why options may stand before or after the command. The first problem found ends the parse, and
 * nothing here prints or touches a file itself; the caller shows the message.
 */
#include "cli/options.h"

#include "frontend/optionsfile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace salvenda::cli {

namespace {

// Lowercase ASCII letters; the accented letters of the weekdays are matched
// as written and as their unaccented forms.
std::string lowered(const std::string& text)
{
    // Works byte by byte. In the "C" locale the bytes of a UTF-8 accented letter pass through
    // unchanged, so "MIÉRCOLES" becomes "miÉrcoles" and weekdayNumber has to lower the É itself.
    std::string result = text;
    // std::tolower is undefined for negative values other than EOF, which the bytes of accented
    // letters are where char is signed; taking them as unsigned char avoids that.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Reads a whole decimal int, with an optional minus sign. A plus sign, a leading space, trailing
// text or a number too large for int gives false. The sign is accepted here, so callers check the
// range themselves. Use the value only after true: "12x" returns false but has already stored 12.
bool parseNumber(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both halves are needed: the error code catches text that is no number or overflows, and the
    // end pointer catches leftovers such as the "x" of "12x".
    return error == std::errc() && end == text.data() + text.size();
}

// "HH:MM" with 0 ≤ HH ≤ 23 and 0 ≤ MM ≤ 59.
bool parseTime(const std::string& text, int& hour, int& minute)
{
    // The colon may be at position 1 or 2 and exactly two characters must follow it, so "2:30" and
    // "02:30" both give 2 and 30, while "2:3" and "002:30" fail before any number is read.
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() - colon - 1 != 2)
        return false;
    // The lower bounds matter because parseNumber takes a sign: "-1:30" passes the length test and
    // is stopped by hour >= 0. On false, hour and minute may already have been overwritten.
    return parseNumber(text.substr(0, colon), hour) && parseNumber(text.substr(colon + 1), minute) && hour >= 0
           && hour <= 23 && minute >= 0 && minute <= 59;
}

// A Parsed without options is how an error is told apart from a result; main tests for exactly
// that before printing the message and returning the usage exit code.
Parsed failure(std::string message) { return Parsed {std::nullopt, std::move(message)}; }

}  // namespace

// Returns 1 for lunes to 7 for domingo, in any mix of capitals and with or without the accent, and
// 0 for a name it does not know. Callers must test for 0 before using the number. Abbreviations
// are not matched.
int weekdayNumber(const std::string& name)
{
    // The position in this table is the number returned less one, so the order of the rows must
    // stay. Names without an accent are repeated to fill both columns.
    static const std::array<std::array<const char*, 2>, 7> names {{
        {"lunes", "lunes"},
        {"martes", "martes"},
        {"miércoles", "miercoles"},
        {"jueves", "jueves"},
        {"viernes", "viernes"},
        {"sábado", "sabado"},
        {"domingo", "domingo"},
    }};
    std::string key = lowered(name);
    // The accented capitals of the two names that have one.
    for (const auto& [upper, lower] : {std::pair {"É", "é"}, std::pair {"Á", "á"}}) {
        // Searching again from the start after each replacement ends, because the lowercase form
        // never contains the capital being looked for.
        for (auto at = key.find(upper); at != std::string::npos; at = key.find(upper))
            key.replace(at, std::string(upper).size(), lower);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (key == names[i][0] || key == names[i][1])
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// Gives the date, or nothing when the text is not in the exact form. Every field has a fixed
// width, so "2024-3-5" is refused and "2024-03-05" is taken. Years before 1980 are refused.
std::optional<GivenDate> parseGivenDate(const std::string& text)
{
    // AAAA-MM-DD, optionally followed by a space (or a T) and HH:MM.
    GivenDate date;
    // The length is checked first because the fixed positions read below rely on it: 10 characters
    // for the date alone, 16 with a separator and five characters of time. That also makes
    // two-digit hours compulsory here, although parseTime alone would take "2:30".
    if (text.size() != 10 && text.size() != 16)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || !parseNumber(text.substr(0, 4), date.year)
        || !parseNumber(text.substr(5, 2), date.month) || !parseNumber(text.substr(8, 2), date.day) || date.month < 1
        || date.month > 12 || date.day < 1 || date.day > 31 || date.year < 1980)
        return std::nullopt;
    if (text.size() == 16) {
        // The hour goes through a local and reaches date.hour only once the time has parsed; with
        // a date alone, date.hour keeps its initial value.
        int hour = 0;
        if ((text[10] != ' ' && text[10] != 'T') || !parseTime(text.substr(11), hour, date.minute))
            return std::nullopt;
        date.hour = hour;
    }
    return date;
}

// Expects the arguments without the program's name. On success the result holds the options and an
// empty error; on failure it holds the message and no options. Repeating --ajustes, --fecha,
// --destino or --espera keeps the last value, while --sin adds up.
Parsed parseArguments(const std::vector<std::string>& arguments)
{
    Options options;
    // Stays empty until a command word, --help or --version is read, which lets the loop tell the
    // command from the words after it and the end notice that none was given.
    std::optional<Command> command;
    std::vector<std::string> words;  // the command's own words (programar …)
    // These two flags record that an option was written, which the stored value cannot show:
    // giving --omitir, or --espera with its default minutes, leaves the same value as giving
    // nothing, yet both must be refused with the wrong command.
    bool waitGiven = false;
    bool conflictGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A negative number as an option's value, told from an option.
        const auto negativeValue = [&](const std::string& word) {
            // Applies just to the second word of "opciones". In "opciones versiones_dias -5" one
            // word is already stored and a digit follows the minus, so -5 is kept as the value and
            // checkOption judges it, instead of being reported as an unknown option. The caller
            // has already seen the leading minus.
            return command == Command::Options && words.size() == 1 && word.size() > 1
                   && std::isdigit(static_cast<unsigned char>(word[1]));
        };
        const auto value = [&](const char* option) -> std::optional<std::string> {
            // Takes the next argument by moving the loop's own index, so the loop does not read it
            // again as an option or word. It is taken as written, even if it starts with a dash;
            // at the end of the line there is none and the caller reports it.
            if (i + 1 >= arguments.size())
                return std::nullopt;
            (void)option;
            return arguments[++i];
        };
        if (argument == "--help" || argument == "-h" || argument == "--ayuda") {
            // Replaces a command already read, so "respaldar --help" shows the help. A further
            // word after it is still refused as left over.
            command = Command::Help;
        } else if (argument == "--version") {
            command = Command::Version;
        } else if (argument == "--ajustes") {
            const auto folder = value("--ajustes");
            if (!folder || folder->empty())
                return failure("--ajustes necesita una carpeta");
            options.settingsFolder = *folder;
        } else if (argument == "--sin") {
            const auto folder = value("--sin");
            if (!folder || folder->empty())
                return failure("--sin necesita una carpeta de la lista");
            options.leaveOut.push_back(*folder);
        } else if (argument == "--completo") {
            options.full = true;
        } else if (argument == "--apagar") {
            options.powerOff = true;
        } else if (argument == "--espera") {
            const auto minutes = value("--espera");
            // A negative number is taken as the value and fails the range test, so "--espera -5"
            // gets this message and not the one for an unknown option. 1440 minutes, a full day,
            // is still accepted.
            if (!minutes || !parseNumber(*minutes, options.waitMinutes) || options.waitMinutes < 0
                || options.waitMinutes > 24 * 60)
                return failure("--espera necesita los minutos de espera, de 0 a 1440");
            waitGiven = true;
        } else if (argument == "--fecha") {
            const auto text = value("--fecha");
            // A missing value and an unreadable date both leave restoreDate empty, so one test and
            // one message cover the two.
            options.restoreDate = text ? parseGivenDate(*text) : std::nullopt;
            if (!options.restoreDate)
                return failure("--fecha necesita una fecha AAAA-MM-DD, o «AAAA-MM-DD HH:MM»");
        } else if (argument == "--destino") {
            const auto folder = value("--destino");
            if (!folder || folder->empty())
                return failure("--destino necesita una carpeta");
            options.destination = *folder;
        } else if (argument == "--reemplazar" || argument == "--conservar-ambos" || argument == "--omitir") {
            // Refuses a second choice even when it is the same one: "--omitir --omitir" fails too.
            if (conflictGiven)
                return failure("--reemplazar, --conservar-ambos y --omitir se excluyen");
            conflictGiven = true;
            options.onConflict = argument == "--reemplazar"        ? OnConflict::Replace
                                 : argument == "--conservar-ambos" ? OnConflict::KeepBoth
                                                                   : OnConflict::Skip;
        } else if (argument == "--silencioso") {
            options.quiet = true;
        } else if (argument == "--solo-comprobar") {
            options.checkOnly = true;
        } else if (argument == "--programado") {
            options.scheduled = true;
        } else if (!argument.empty() && argument[0] == '-' && !negativeValue(argument)) {
            // An empty argument does not count as an option; it goes on to the branches below,
            // which is why the commands that need a text check for an empty first word.
            return failure("opción desconocida: " + argument);
        } else if (!command && words.empty()) {
            // The first word that is not an option names the command, matched exactly, capitals
            // included. It is not stored in words, so words[0] is later the first word after the
            // command.
            if (argument == "respaldar")
                command = Command::Backup;
            else if (argument == "copiar")
                command = Command::Copy;
            else if (argument == "todo")
                command = Command::All;
            else if (argument == "programar")
                command = Command::Schedule;
            else if (argument == "opciones")
                command = Command::Options;
            else if (argument == "versiones")
                command = Command::Versions;
            else if (argument == "buscar")
                command = Command::Search;
            else if (argument == "restaurar")
                command = Command::Restore;
            else if (argument == "verificar")
                command = Command::Verify;
            else
                return failure("orden desconocida: " + argument);
        } else if (command == Command::Schedule || (command == Command::Options && words.size() < 2)
                   || ((command == Command::Versions || command == Command::Search) && words.empty())
                   || command == Command::Restore) {
            // How many words a command may gather is decided here for "opciones" (two),
            // "versiones" and "buscar" (one). "programar" and "restaurar" take any number, and
            // what they mean is settled after the loop. The remaining commands take none, so
            // "respaldar Fotos" fails with "sobra: Fotos".
            words.push_back(argument);
        } else {
            return failure("sobra: " + argument);
        }
    }
    if (!command)
        return failure(
            "falta la orden: respaldar, copiar, todo, programar, opciones, versiones, buscar, restaurar o verificar");
    options.command = *command;
    // Leaves before the checks of combinations, so "respaldar --apagar --help" shows the help
    // instead of an error.
    if (options.command == Command::Help || options.command == Command::Version)
        return Parsed {options, {}};

    // An option that does not suit the command is an error, not ignored, so a run never starts
    // while silently dropping something that was asked for.
    const bool backs = options.command == Command::Backup || options.command == Command::All;
    if (options.full && !backs)
        return failure("--completo solo vale con respaldar o todo");
    if (!options.leaveOut.empty() && !backs)
        return failure("--sin solo vale con respaldar o todo");
    if (options.powerOff && options.command != Command::All)
        return failure("--apagar solo vale con todo");
    if (waitGiven && !options.powerOff)
        return failure("--espera solo vale con todo --apagar");
    if (options.checkOnly && options.command != Command::Verify)
        return failure("--solo-comprobar solo vale con verificar");
    if (options.scheduled && (options.command != Command::All || options.powerOff))
        return failure("--programado solo vale con todo, sin --apagar");

    if (options.command == Command::Options && !words.empty()) {
        // Without words this block is skipped and optionKey keeps its initial value. One word
        // fills the key; two fill the key and the value, and optionValue tells the two uses apart.
        options.optionKey = words[0];
        if (words.size() == 2)
            options.optionValue = words[1];
        // A key to show must exist; a value to set must be one it takes.
        const auto problem = frontend::checkOption(options.optionKey, options.optionValue.value_or(std::string()));
        // With a key alone, checkOption is handed an empty value, and a complaint about that value
        // is dropped because nothing will be set. An unknown key fails either way, and an empty
        // value that was really given is judged like any other.
        if (problem && (problem->kind == frontend::OptionProblem::Kind::UnknownKey || options.optionValue))
            return failure(frontend::optionProblemText(*problem));
    }
    if (options.command == Command::Versions && !words.empty())
        options.versionsFolder = words[0];
    const bool restores = options.command == Command::Restore;
    // Tests conflictGiven and not onConflict, since onConflict has a value even when none of the
    // three options was written.
    if ((options.restoreDate || options.destination || conflictGiven) && !restores)
        return failure("--fecha, --destino, --reemplazar, --conservar-ambos y --omitir solo valen con restaurar");
    if (options.command == Command::Search) {
        if (words.empty() || words[0].empty())
            return failure("buscar necesita el texto que buscar en los nombres");
        options.searchText = words[0];
    }
    if (restores) {
        if (words.empty() || words[0].empty())
            return failure("restaurar necesita la carpeta de la lista que restaurar");
        options.restoreFolder = words[0];
        // The first word is the folder and the rest are the paths: "restaurar Fotos a.jpg b.jpg"
        // gives Fotos and two paths. With the folder alone the list is empty. The test for empty
        // words above keeps begin() + 1 valid.
        options.restorePaths.assign(words.begin() + 1, words.end());
    }
    if (options.command == Command::Schedule) {
        // A reference into options, so what is filled in below travels with the value returned at
        // the end.
        ScheduleRequest& request = options.schedule;
        const char* const needs =
            "programar necesita: diario HH:MM, semanal DÍA HH:MM, verificar mensual DÍA HH:MM, quitar o ver";
        if (!words.empty() && words[0] == "verificar") {
            // The check's own schedule: "verificar mensual DÍA HH:MM",
            // "verificar quitar", "verificar ver".
            words.erase(words.begin());
            // With "verificar" removed, the action is words[0] again: "verificar mensual 5 03:00"
            // leaves three words, with the day in words[1] and the time in words[2]. The check
            // flag is what separates this "quitar" or "ver" from the plain ones further down.
            request.check = true;
            if (!words.empty() && words[0] == "mensual" && words.size() == 3) {
                request.action = ScheduleAction::Monthly;
                // The upper limit is a day that every month has, so a monthly schedule falls due
                // in each month. The lower limit also stops negative numbers, which parseNumber
                // lets through.
                if (!parseNumber(words[1], request.monthDay) || request.monthDay < 1
                    || request.monthDay > kLastMonthDay)
                    return failure("día del mes no válido: " + words[1] + " (de 1 a " + std::to_string(kLastMonthDay)
                                   + ", los que tiene cada mes)");
                if (!parseTime(words[2], request.hour, request.minute))
                    return failure("hora no válida: " + words[2] + " (se espera HH:MM, por ejemplo 03:00)");
            } else if (words.size() == 1 && (words[0] == "quitar" || words[0] == "ver")) {
                request.action = words[0] == "quitar" ? ScheduleAction::Remove : ScheduleAction::Show;
            } else {
                return failure("programar verificar necesita: mensual DÍA HH:MM, quitar o ver");
            }
        } else if (words.empty()) {
            // Must come before the branches below, which read words[0] without checking that it
            // exists.
            return failure(needs);
        } else if (words[0] == "diario" && words.size() == 2) {
            request.action = ScheduleAction::Daily;
            if (!parseTime(words[1], request.hour, request.minute))
                return failure("hora no válida: " + words[1] + " (se espera HH:MM, por ejemplo 02:30)");
        } else if (words[0] == "semanal" && words.size() == 3) {
            request.action = ScheduleAction::Weekly;
            // "semanal Sábado 2:30" gives weekday 6, hour 2 and minute 30. The day is checked
            // before the time, so when both are wrong the message names the day.
            request.weekday = weekdayNumber(words[1]);
            if (request.weekday == 0)
                return failure("día no válido: " + words[1]
                               + " (lunes, martes, miércoles, jueves, viernes, sábado o domingo)");
            if (!parseTime(words[2], request.hour, request.minute))
                return failure("hora no válida: " + words[2] + " (se espera HH:MM, por ejemplo 02:30)");
        } else if (words[0] == "quitar" && words.size() == 1) {
            request.action = ScheduleAction::Remove;
        } else if (words[0] == "ver" && words.size() == 1) {
            request.action = ScheduleAction::Show;
        } else {
            // Also reached when the action is known but the number of words is not: "diario 02:30
            // lunes" has three words and matches no branch.
            return failure(needs);
        }
    }
    return Parsed {options, {}};
}

}  // namespace salvenda::cli

namespace salvenda::cli {

// Builds the help from two literal blocks with the settings folder between them; the caller works
// out that folder, so --ajustes given with --help shows up in the text. The limits, default values
// and exit codes are written out by hand here, so a change to one of them elsewhere, such as
// kLastMonthDay or the longest wait, needs the same change in this text.
std::string helpText(const std::string& program, const std::string& settingsFolder)
{
    // Starting with "Uso: " + program makes the whole chain a std::string; two literals side by
    // side could not be added. Each raw literal ends at the first closing parenthesis followed by
    // a double quote, so the help text must not contain that pair.
    return "Uso: " + program + R"( [opciones] ORDEN

Hace lo mismo que los botones de salvenda, con los mismos ajustes
(salvenda.txt, dirrespaldo.txt, dircopia1.txt, dircopia2.txt y
opciones.txt). Se guardan en la carpeta del programa si se puede escribir en
ella; si no, en la carpeta de ajustes del usuario, y los que aún no estén allí
se leen de la carpeta del programa.
Carpeta de ajustes: )"
           + settingsFolder + R"(

Órdenes:
  respaldar           empaqueta cada carpeta de la lista en su propio archivo
                      ZIP dentro de la carpeta de respaldo
  copiar              copia la carpeta de respaldo en las dos carpetas espejo
  todo                respalda y después copia
  programar diario HH:MM
  programar semanal DÍA HH:MM
                      hace que «todo» se ejecute solo cada día, o cada semana
                      el DÍA dado (lunes … domingo), a esa hora; verifica
                      también las copias si la última verificación tiene más
                      de verificar_dias días
  programar verificar mensual DÍA HH:MM
                      hace que «verificar» se ejecute solo cada mes el DÍA
                      dado (1 … 28, los días que tiene cada mes), a esa hora;
                      el respaldo programado sigue como estaba
  programar quitar    deja de ejecutar solo el respaldo y la verificación
  programar verificar quitar
                      deja de ejecutar sola la verificación (el respaldo sigue)
  programar ver       dice cuándo será la próxima ejecución de cada uno, cómo
                      fue la última y cuándo se verificó por última vez
  opciones            muestra cada opción de opciones.txt como clave=valor
  opciones CLAVE      muestra el valor de esa opción
  opciones CLAVE VALOR
                      le da ese valor (solo escribe si cambia)
  versiones [CARPETA] lista las fechas guardadas de cada carpeta de la lista
                      (o de CARPETA): la actual y cada versión, con cuántos
                      archivos cambiaron y su tamaño
  buscar TEXTO        cada archivo cuyo nombre contiene TEXTO, en cada fecha
                      guardada, con sus versiones distintas
  restaurar CARPETA [RUTA...]
                      devuelve los archivos de CARPETA (o solo las RUTAs,
                      relativas a ella) tal como estaban en la fecha dada:
    --fecha AAAA-MM-DD[ HH:MM]
                      la última fecha guardada hasta ese día (o minuto); sin
                      ella, el estado actual
    --destino CARPETA restaura dentro de CARPETA en lugar de en su sitio
    --omitir          si el archivo actual es distinto, lo deja (así por
                      omisión)
    --conservar-ambos deja el actual y pone el restaurado a su lado, con la
                      fecha en el nombre
    --reemplazar      manda el actual a la papelera y pone el restaurado
                      Nunca se borra un archivo que no existía en esa fecha.
  verificar           lee entero cada archivo ZIP y cada versión de la carpeta
                      de respaldo y de las carpetas espejo; una copia dañada o
                      que falta se repone con una copia buena del mismo archivo
                      de otro lugar, y si ninguna está bien, se vuelve a
                      empaquetar la carpeta (si aún existe)
    --solo-comprobar  solo comprueba: no cambia nada

Opciones:
  --ajustes CARPETA   lee y guarda los ajustes en CARPETA en lugar de la
                      carpeta de ajustes de arriba, y deja allí el informe
  --sin CARPETA       deja fuera esa carpeta de la lista (se puede repetir)
  --completo          vuelve a empaquetar todas las carpetas aunque no hayan
                      cambiado
  --apagar            con «todo»: al terminar espera y apaga la computadora
  --espera MINUTOS    con --apagar: minutos de espera antes de apagar (15 si
                      no se indica); Ctrl+C durante la espera cancela el apagado
  --silencioso        escribe solo la primera línea del informe y los fallos
  --programado        con «todo» (así lo ejecuta «programar»): después verifica
                      las copias si la última verificación tiene más de
                      verificar_dias días
  --version           muestra la versión
  --help              muestra esta ayuda

Opciones de opciones.txt (y sus valores si no se indican):
  versiones=si        guarda versiones de lo que cambia (si o no)
  versiones_dias=14   días en que se guardan todas las versiones (0 a 3650)
  versiones_semanas=8 semanas más con una versión por semana (0 a 520)
  versiones_meses=12  meses más con una versión por mes (0 a 1200)
  verificar_dias=30   el respaldo programado verifica las copias si la última
                      verificación tiene más de estos días (0 a 3650; 0: nunca)
  avisos=si           avisos en el escritorio si algo sale mal (si o no)
  avisos_si_bien=no   avisa también cuando todo sale bien (si o no)
  avisos_atraso_dias=7 avisa si ningún respaldo terminó bien en estos días
                      (0 a 3650; 0: nunca)

Sin --apagar nunca se apaga la computadora. El informe completo queda en
informe-respaldo.txt, en la carpeta de los ajustes (el de verificar, en
informe-verificacion.txt).

Códigos de salida:
  0   todo hecho
  1   hecho, pero alguna carpeta o carpeta espejo falló (el informe dice cuál),
      o un error inesperado detuvo el trabajo; con verificar, algo dañado no
      se pudo reparar (o no se reparó, con --solo-comprobar)
  2   no se pudo hacer nada (sin ajustes, carpeta de respaldo inutilizable, u
      otro respaldo o copia en curso); con verificar, ningún lugar se pudo
      comprobar
  3   cancelado (Ctrl+C, SIGTERM o SIGHUP): los archivos anteriores se conservan
  64  error en la línea de órdenes
)";
}

}  // namespace salvenda::cli
