#pragma once
// The kept dates of a folder in Spanish, as the console program's
// "versiones" lists them: one line a date, oldest first, the current state
// last, with how many files each version holds and its size.

#include "backup/versions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace salvenda::frontend {

// "812 B", "12,3 KB", "1,2 MB", "3,4 GB" (units of 1024).
std::string byteSizeText(std::uint64_t bytes);

// The folder's heading and one line per kept date.
std::string keptDatesText(const std::string& folder, const std::string& archive,
                          const std::vector<backup::KeptDate>& dates);

}  // namespace salvenda::frontend
