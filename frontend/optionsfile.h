#pragma once
// Newer options, in one settings file beside
// the others (SettingsFiles::kOptions, "opciones.txt"), read and written by
// the same rules (textrules.h) and in the same places (settingsfiles.h):
//
//   # salvenda: opciones
//   versiones=si
//   versiones_dias=14
//   versiones_semanas=8
//   versiones_meses=12
//   verificar_dias=30
//   avisos=si
//   avisos_si_bien=no
//   avisos_atraso_dias=7
//   s3.endpoint=https://s3.eu-central-003.backblazeb2.com
//   s3.region=eu-central-003
//
// One "clave=valor" line an option; spaces around the key and the value are
// not part of them. Lines that begin with "#", blank lines, lines without
// "=" and keys this program does not know are kept as they are, in their
// order, so that a later version's options survive an earlier one. When a
// key is given twice, its last line counts. A missing file or key gives the
// option's default; a value that the option cannot take gives the default
// too, and an OptionProblem says so: it never stops a run.

#include "backup/versionformat.h"
#include "frontend/settingsfiles.h"
#include "frontend/textrules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace salvenda::frontend {

// The options' keys, in the order they are listed.
inline constexpr std::string_view kVersionsKey = "versiones";  // si, no
inline constexpr std::string_view kVersionDaysKey = "versiones_dias";
inline constexpr std::string_view kVersionWeeksKey = "versiones_semanas";
inline constexpr std::string_view kVersionMonthsKey = "versiones_meses";
// A scheduled backup checks the copies (backup/verify.h) when the last check
// is older than this many days; 0: never.
inline constexpr std::string_view kVerifyDaysKey = "verificar_dias";
inline constexpr int kDefaultVerifyDays = 30;
// Desktop notifications (notifications.h): whether any is shown, whether a
// run that went well shows one too, and after how many days without a
// backup that ended well the user is told the backup is late (0: never).
inline constexpr std::string_view kNotifyKey = "avisos";  // si, no
inline constexpr std::string_view kNotifyWellKey = "avisos_si_bien";  // si, no
inline constexpr std::string_view kLateDaysKey = "avisos_atraso_dias";
inline constexpr int kDefaultLateDays = 7;
// The S3 service of the remote mirrors (s3://bucket/prefijo) other than
// AWS's own: its address ("http://127.0.0.1:9000") and region; empty for
// AWS (region us-east-1).
inline constexpr std::string_view kS3EndpointKey = "s3.endpoint";
inline constexpr std::string_view kS3RegionKey = "s3.region";

// What a text-valued option takes (an option that is neither a number nor
// "si"/"no"); empty is always taken and means the default.
enum class TextRule {
    None,  // not a text option
    Endpoint,  // "http://" or "https://", a host, no space or control character
    Region,  // letters, digits and '-'
};

// What one option takes: "si" or "no", a whole number in [minimum, maximum],
// or a text by its rule.
struct KnownOption {
    std::string_view key;
    bool yesNo = false;
    int minimum = 0;
    int maximum = 0;
    TextRule text = TextRule::None;
};
// Every option this program knows, in their listed order.
const std::vector<KnownOption>& knownOptions();
// The option named `key`; nothing for a key this program does not know.
std::optional<KnownOption> findOption(std::string_view key);

// Why a value was not taken.
struct OptionProblem {
    enum class Kind {
        UnknownKey,  // no such option (only when one is set)
        NotYesNo,  // neither "si" nor "no"
        NotANumber,  // not a whole number
        OutOfRange,  // a whole number outside the option's range
        NotAnEndpoint,  // not an "http://" or "https://" address with a host
        NotARegion,  // not letters, digits and '-'
    };
    Kind kind = Kind::UnknownKey;
    std::string key;
    std::string value;  // as given
    bool operator==(const OptionProblem&) const = default;
};
// Whether `key` takes `value`; the problem when it does not.
std::optional<OptionProblem> checkOption(std::string_view key, std::string_view value);
// The problem in Spanish, for the user. Found in the options file at `file`:
// "En <file>, el valor «x» de versiones_dias no es un número entero; se usa
// 14". A value given to be set (no file): "El valor «x» de versiones_dias no
// es un número entero".
std::string optionProblemText(const OptionProblem& problem, std::string_view file = {});

class OptionsFile {
public:
    // The file as the settings read it (readPath()); empty when there is
    // none. Throws FileError when it cannot be read.
    static OptionsFile load(const SettingsFiles& files);

    // The value the file gives `key`, as written (trimmed); nothing when
    // it does not name the key.
    std::optional<std::string> value(std::string_view key) const;
    // The value that counts for a known `key`: the file's when the option
    // takes it, else the default. A bad value's problem goes to `problems`.
    std::string effectiveValue(std::string_view key, std::vector<OptionProblem>* problems = nullptr) const;
    // Gives `key` the value `value`: its last line is rewritten, or a line
    // is added at the end. Unchecked: checkOption() first.
    void set(std::string_view key, std::string_view value);

    // Writes the file where the settings write (SettingsFiles::path()), in
    // the encoding it was read in, unless it says the same as what was read.
    // Returns whether it wrote. Throws FileError.
    bool save(const SettingsFiles& files);

    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
    std::vector<std::string> m_read;  // the lines as loaded
    bool m_exists = false;  // whether a file was read
    TextEncoding m_encoding = TextEncoding::Unset;
};

// The version rule the options give; each bad value gives that number's
// default (backup::VersionRule{}) and a problem in `problems`.
backup::VersionRule versionRule(const OptionsFile& options, std::vector<OptionProblem>* problems = nullptr);
// Sets the four version options to `rule`.
void setVersionRule(OptionsFile& options, const backup::VersionRule& rule);

// The days after which a scheduled backup checks the copies (0: never); a
// bad value gives the default and a problem in `problems`.
int verifyDays(const OptionsFile& options, std::vector<OptionProblem>* problems = nullptr);
// Sets verificar_dias to `days` (left as it is when it says that already).
void setVerifyDays(OptionsFile& options, int days);
// What the options say of the desktop notifications; each bad value gives
// its default and a problem in `problems`.
struct NotifyOptions {
    bool on = true;
    bool whenWell = false;
    int lateDays = kDefaultLateDays;
    bool operator==(const NotifyOptions&) const = default;
};
NotifyOptions notifyOptions(const OptionsFile& options, std::vector<OptionProblem>* problems = nullptr);
// Sets the three notification options to `notify` (each left as it is when
// it says that already).
void setNotifyOptions(OptionsFile& options, const NotifyOptions& notify);

// The S3 service of the remote mirrors; a bad value gives the default (empty)
// and a problem in `problems`.
struct S3Options {
    std::string endpoint;
    std::string region;
    bool operator==(const S3Options&) const = default;
};
S3Options s3Options(const OptionsFile& options, std::vector<OptionProblem>* problems = nullptr);
// Sets the two S3 options (each left as it is when it says that already).
void setS3Options(OptionsFile& options, const S3Options& s3);

// Every option's problems, as reading the file for a run finds them.
std::vector<OptionProblem> optionProblems(const OptionsFile& options);

}  // namespace salvenda::frontend
