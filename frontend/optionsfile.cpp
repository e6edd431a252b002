/*
 * Turns lines of "key=value" text into checked option values and back, keeping the loaded lines
 * themselves as the only store. A read goes from value() through checkOption() to
 * effectiveValue(), which puts the default in place of a refused value; the typed readers such as
 * versionRule() build on that. A write goes from a typed setter through give() to set(), which
 * changes lines in memory only, so nothing reaches the disk until save(). The table in
 * knownOptions() drives the checks, the messages and the full listing of problems.
 */
#include "frontend/optionsfile.h"

#include <charconv>
#include <cctype>
#include <climits>

namespace salvenda::frontend {

namespace {

constexpr std::string_view kYes = "si";
constexpr std::string_view kNo = "no";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // A blank text must leave here: substr() throws when its start is npos.
    if (first == std::string_view::npos)
        return {};
    // For "  a b " first is 2 and the last kept character is at 4, so the length is 4 - 2 + 1 = 3:
    // "a b".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The key and the value of a "clave=valor" line; nothing for a remark, a
// blank line or a line without "=".
std::optional<std::pair<std::string_view, std::string_view>> keyValue(std::string_view line)
{
    // Trimmed before the test for "#", so an indented remark is a remark too. The views returned
    // point into `line`, which must outlive them.
    const std::string_view text = trimmed(line);
    const auto equals = text.find('=');
    if (text.empty() || text.front() == '#' || equals == std::string_view::npos)
        return std::nullopt;
    // Split at the first "=", so a value may hold more of them: "a=b=c" gives "a" and "b=c".
    return std::pair {trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1))};
}

// Reads the whole text as a decimal number; "12x", "+5" and an empty text give nothing.
std::optional<int> wholeNumber(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        return std::nullopt;
    // Digits too many for an int are still a number. Clamping them lets checkOption() answer
    // OutOfRange rather than NotANumber: "99999999999" becomes INT_MAX, above every maximum in the
    // table.
    if (error == std::errc::result_out_of_range)
        return text.front() == '-' ? INT_MIN : INT_MAX;
    return value;
}

std::string defaultValue(std::string_view key)
{
    // The version defaults are taken from a default-built rule, so they are not repeated here and
    // follow any change made there.
    const backup::VersionRule rule;
    if (key == kVersionsKey)
        return std::string(rule.keep ? kYes : kNo);
    if (key == kVersionDaysKey)
        return std::to_string(rule.days);
    if (key == kVersionWeeksKey)
        return std::to_string(rule.weeks);
    if (key == kVersionMonthsKey)
        return std::to_string(rule.months);
    if (key == kVerifyDaysKey)
        return std::to_string(kDefaultVerifyDays);
    if (key == kNotifyKey)
        return std::string(kYes);
    if (key == kNotifyWellKey)
        return std::string(kNo);
    if (key == kLateDaysKey)
        return std::to_string(kDefaultLateDays);
    // The S3 keys end here, their default being empty, and so does an unknown key.
    return {};
}

// An S3 service's address: "http://" or "https://" and a host, nothing
// that is a space or a control character (a line of the file, a header).
bool endpointTaken(std::string_view value)
{
    // Refuses the space, the control characters below it and DEL. The cast matters where char is
    // signed: a UTF-8 byte would be negative and wrongly fall under 0x20.
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    // The scheme is matched in lower case only; what follows it goes to `rest`.
    std::string_view rest;
    if (value.substr(0, 7) == "http://")
        rest = value.substr(7);
    else if (value.substr(0, 8) == "https://")
        rest = value.substr(8);
    else
        return false;
    // The host, with its port, ends at the first "/", "?" or "#", or at the end of the text when
    // none is there.
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // A user or a password has no place here: the keys come from elsewhere.
    if (host.find('@') != std::string_view::npos)
        return false;
    if (host.empty())
        return false;
    // Takes the port off to see that a name is left: "nas:9000" gives "nas", ":9000" gives
    // nothing. A bracketed IPv6 address has colons of its own, so it is cut after "]"; without a
    // "]", npos + 1 wraps to 0 and the name is empty.
    const std::string_view name = host.substr(0, host.front() == '[' ? host.find(']') + 1 : host.rfind(':'));
    return !name.empty();
}

bool regionTaken(std::string_view value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // isalnum() follows the C locale in force, so the limit of 0x80 keeps the letters to
        // ASCII.
        if (!(std::isalnum(byte) && byte < 0x80) && c != '-')
            return false;
    }
    return true;
}

// Gives `key` the value `wanted` unless it counts already: a key that gives
// that value, or that is missing while its default is that value, stays as
// it is.
void give(OptionsFile& options, std::string_view key, const std::string& wanted)
{
    std::vector<OptionProblem> problems;
    // A refused value also yields the default, so equality alone is not enough: with
    // "versiones_dias=abc" and the default wanted, the problem makes the bad line be rewritten.
    if (options.effectiveValue(key, &problems) == wanted && problems.empty())
        return;
    options.set(key, wanted);
}

}  // namespace

const std::vector<KnownOption>& knownOptions()
{
    // Built once, at the first call. The bounds count only for number options; the order here is
    // that of the messages and of optionProblems().
    static const std::vector<KnownOption> options {
        {kVersionsKey, true, 0, 0},
        {kVersionDaysKey, false, 0, 3650},
        {kVersionWeeksKey, false, 0, 520},
        {kVersionMonthsKey, false, 0, 1200},
        {kVerifyDaysKey, false, 0, 3650},
        {kNotifyKey, true, 0, 0},
        {kNotifyWellKey, true, 0, 0},
        {kLateDaysKey, false, 0, 3650},
        {kS3EndpointKey, false, 0, 0, TextRule::Endpoint},
        {kS3RegionKey, false, 0, 0, TextRule::Region},
    };
    return options;
}

std::optional<KnownOption> findOption(std::string_view key)
{
    for (const KnownOption& option : knownOptions()) {
        if (option.key == key)
            return option;
    }
    return std::nullopt;
}

std::optional<OptionProblem> checkOption(std::string_view key, std::string_view value)
{
    const auto problem = [&](OptionProblem::Kind kind) {
        return OptionProblem {kind, std::string(key), std::string(value)};
    };
    const auto option = findOption(key);
    if (!option)
        return problem(OptionProblem::Kind::UnknownKey);
    // Text options go first: their yesNo is false and their bounds are 0, so further down they
    // would be judged as numbers.
    if (option->text != TextRule::None) {
        if (value.empty())
            return std::nullopt;
        if (option->text == TextRule::Endpoint)
            return endpointTaken(value) ? std::nullopt : std::optional(problem(OptionProblem::Kind::NotAnEndpoint));
        return regionTaken(value) ? std::nullopt : std::optional(problem(OptionProblem::Kind::NotARegion));
    }
    if (option->yesNo) {
        if (value == kYes || value == kNo)
            return std::nullopt;
        return problem(OptionProblem::Kind::NotYesNo);
    }
    const auto number = wholeNumber(value);
    if (!number)
        return problem(OptionProblem::Kind::NotANumber);
    if (*number < option->minimum || *number > option->maximum)
        return problem(OptionProblem::Kind::OutOfRange);
    return std::nullopt;
}

std::string optionProblemText(const OptionProblem& problem, std::string_view file)
{
    if (problem.kind == OptionProblem::Kind::UnknownKey) {
        std::string known;
        for (const KnownOption& option : knownOptions())
            known += (known.empty() ? "" : ", ") + std::string(option.key);
        // Returns before `file` is looked at: this message never names the file.
        return "No hay ninguna opción «" + problem.key + "» (las opciones son " + known + ")";
    }
    if (problem.kind == OptionProblem::Kind::NotAnEndpoint || problem.kind == OptionProblem::Kind::NotARegion) {
        const std::string what = problem.kind == OptionProblem::Kind::NotAnEndpoint
                                     ? "no es una dirección http:// o https:// con su servidor"
                                     : "no es una región (letras, números y «-»)";
        const std::string value = "el valor «" + problem.value + "» de " + problem.key + " " + what;
        // Without a file the phrase opens the sentence, so its "e" gives way to a capital: "el
        // valor" becomes "El valor".
        if (file.empty())
            return "E" + value.substr(1);
        return "En " + std::string(file) + ", " + value + "; se deja vacío";
    }
    // Stands for yes/no options; a number option replaces it below with its own range.
    std::string what = "no es «si» ni «no»";
    if (const auto option = findOption(problem.key); option && !option->yesNo) {
        const std::string low = std::to_string(option->minimum);
        const std::string high = std::to_string(option->maximum);
        what = problem.kind == OptionProblem::Kind::NotANumber
                   ? "no es un número entero (de " + low + " a " + high + ")"
                   : "no está entre " + low + " y " + high;
    }
    const std::string value = "el valor «" + problem.value + "» de " + problem.key + " " + what;
    if (file.empty())
        return "E" + value.substr(1);
    return "En " + std::string(file) + ", " + value + "; se usa " + defaultValue(problem.key);
}

OptionsFile OptionsFile::load(const SettingsFiles& files)
{
    OptionsFile options;
    const std::string file = files.readPath(SettingsFiles::kOptions);
    if (!isRegularFile(file))
        return options;
    options.m_lines = loadLines(file, options.m_encoding);
    // A copy to compare with in save(), which is how an unchanged file is recognised.
    options.m_read = options.m_lines;
    options.m_exists = true;
    return options;
}

std::optional<std::string> OptionsFile::value(std::string_view key) const
{
    // Searched from the end, so that the last of several lines for a key counts.
    for (auto line = m_lines.rbegin(); line != m_lines.rend(); ++line) {
        const auto pair = keyValue(*line);
        if (pair && pair->first == key)
            return std::string(pair->second);
    }
    return std::nullopt;
}

std::string OptionsFile::effectiveValue(std::string_view key, std::vector<OptionProblem>* problems) const
{
    const auto given = value(key);
    if (!given)
        return defaultValue(key);
    if (auto problem = checkOption(key, *given)) {
        if (problems)
            problems->push_back(std::move(*problem));
        return defaultValue(key);
    }
    // A number as the program writes it ("007" counts as 7).
    if (const auto option = findOption(key); option && !option->yesNo && option->text == TextRule::None)
        return std::to_string(*wholeNumber(*given));
    // A yes/no or text value passed the check exactly as written, so it needs no rewriting.
    return *given;
}

void OptionsFile::set(std::string_view key, std::string_view value)
{
    const std::string line = std::string(key) + '=' + std::string(value);
    // From the end, as in value(): changing an earlier duplicate would have no effect on what is
    // read.
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
        const auto pair = keyValue(*it);
        if (pair && pair->first == key) {
            // The line stays as it is when it gives that value already.
            if (pair->second != value)
                *it = line;
            return;
        }
    }
    m_lines.push_back(line);
}

bool OptionsFile::save(const SettingsFiles& files)
{
    // Written only when what it says changes: a file read from the program
    // folder stays there until an option changes.
    if (m_exists && m_lines == m_read)
        return false;
    // With no file and no lines, every option is at its default and no empty file is created.
    if (!m_exists && m_lines.empty())
        return false;
    files.makeFolder();
    saveLines(m_lines, files.path(SettingsFiles::kOptions), m_encoding);
    // Only after saveLines() has returned: if it throws, the lines still differ from m_read and a
    // later save() tries again.
    m_read = m_lines;
    m_exists = true;
    return true;
}

backup::VersionRule versionRule(const OptionsFile& options, std::vector<OptionProblem>* problems)
{
    backup::VersionRule rule;
    rule.keep = options.effectiveValue(kVersionsKey, problems) == kYes;
    // std::stoi throws on text that is no number, but effectiveValue() gives number options either
    // a checked number written anew or the numeric default.
    rule.days = std::stoi(options.effectiveValue(kVersionDaysKey, problems));
    rule.weeks = std::stoi(options.effectiveValue(kVersionWeeksKey, problems));
    rule.months = std::stoi(options.effectiveValue(kVersionMonthsKey, problems));
    return rule;
}

void setVersionRule(OptionsFile& options, const backup::VersionRule& rule)
{
    // On an empty file, a rule equal to the defaults adds no lines, so save() then writes nothing.
    give(options, kVersionsKey, std::string(rule.keep ? kYes : kNo));
    give(options, kVersionDaysKey, std::to_string(rule.days));
    give(options, kVersionWeeksKey, std::to_string(rule.weeks));
    give(options, kVersionMonthsKey, std::to_string(rule.months));
}

int verifyDays(const OptionsFile& options, std::vector<OptionProblem>* problems)
{
    return std::stoi(options.effectiveValue(kVerifyDaysKey, problems));
}

void setVerifyDays(OptionsFile& options, int days) { give(options, kVerifyDaysKey, std::to_string(days)); }

NotifyOptions notifyOptions(const OptionsFile& options, std::vector<OptionProblem>* problems)
{
    NotifyOptions result;
    result.on = options.effectiveValue(kNotifyKey, problems) == kYes;
    result.whenWell = options.effectiveValue(kNotifyWellKey, problems) == kYes;
    result.lateDays = std::stoi(options.effectiveValue(kLateDaysKey, problems));
    return result;
}

void setNotifyOptions(OptionsFile& options, const NotifyOptions& notify)
{
    give(options, kNotifyKey, std::string(notify.on ? kYes : kNo));
    give(options, kNotifyWellKey, std::string(notify.whenWell ? kYes : kNo));
    give(options, kLateDaysKey, std::to_string(notify.lateDays));
}

S3Options s3Options(const OptionsFile& options, std::vector<OptionProblem>* problems)
{
    // Braces evaluate from left to right, so a problem of the endpoint is listed before one of the
    // region.
    return {options.effectiveValue(kS3EndpointKey, problems), options.effectiveValue(kS3RegionKey, problems)};
}

void setS3Options(OptionsFile& options, const S3Options& s3)
{
    // An empty endpoint adds no line when the key is missing; when an address was given, its line
    // stays with nothing after the "=".
    give(options, kS3EndpointKey, s3.endpoint);
    give(options, kS3RegionKey, s3.region);
}

std::vector<OptionProblem> optionProblems(const OptionsFile& options)
{
    std::vector<OptionProblem> problems;
    // Called for the problems alone; the values are dropped. Only known keys are asked for, so an
    // unknown key in the file is not reported.
    for (const KnownOption& option : knownOptions())
        options.effectiveValue(option.key, &problems);
    return problems;
}

}  // namespace salvenda::frontend
