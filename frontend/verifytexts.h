#pragma once
// The account of a check of the copies (backup/verify.h) in Spanish, in the
// style of the backup's: per place what was read back, what was good, what
// was healed and from where, what is lost and what failed and why; and the
// few words the window's next start tells when something could not be
// healed. Shared by the window and the console program.

#include "backup/verify.h"

#include <chrono>
#include <string>
#include <string_view>

namespace salvenda::frontend::verifytexts {

// "la carpeta de respaldo", "la copia 1": a place as a heal names its source.
std::string placeWords(int place);

// One line: how many archives were checked, and whether all is well.
std::string headline(const backup::VerifyReport& report);

// What was found of one copy and what became of it (its path included);
// `placeFolder` is its place's folder (a remote mirror's address names the
// bucket or server in a failed upload's words).
std::string foundText(const backup::CopyFound& found, const std::string& placeFolder = {});

// The whole account, starting with the date and time `when` (local time).
std::string account(const backup::VerifyReport& report, std::chrono::system_clock::time_point when);

// The notice for the window's next start: a headline (kNoticeHeadline) and
// what could not be healed; empty when everything checked is well (or
// healed).
std::string notice(const backup::VerifyReport& report);
inline constexpr std::string_view kNoticeHeadline = "La última verificación de las copias encontró problemas.";

}  // namespace salvenda::frontend::verifytexts
