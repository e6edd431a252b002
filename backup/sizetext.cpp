#include "backup/sizetext.h"

#include <cmath>
#include <cstdint>

namespace salvenda::backup {

namespace {
std::string wholeNumber(double value)
{
    if (!(value > 0))  // also NaN
        return "0";
    return std::to_string(static_cast<std::uint64_t>(std::trunc(value)));
}
}  // namespace

std::string textoMegas(double megas) { return wholeNumber(megas) + " mb"; }

std::optional<std::string> textoGigas(double megas)
{
    if (!(megas > 1000.0))
        return std::nullopt;
    return wholeNumber(megas / 1000.0) + " gb";
}

}  // namespace salvenda::backup
