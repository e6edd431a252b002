#pragma once
// The size caption of the progress panel. Sizes are megabytes of 1,048,576
// bytes; the "gb" figure counts units of 1000 such megabytes. Both are whole
// numbers truncated towards zero, in plain decimal digits.

#include <optional>
#include <string>

namespace salvenda::backup {

// "1536 mb" for 1536.9 megabytes.
std::string textoMegas(double megas);

// "2 gb" for 2999.9 megabytes; nothing at or below 1000 megabytes, where the
// caption stays in megabytes.
std::optional<std::string> textoGigas(double megas);

}  // namespace salvenda::backup
