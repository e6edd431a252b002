#include "frontend/versionlist.h"

#include "frontend/backupsummary.h"
#include "frontend/shownname.h"

#include <chrono>
#include <cstdio>

namespace salvenda::frontend {

std::string byteSizeText(std::uint64_t bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    std::string out = text;
    if (const auto dot = out.find('.'); dot != std::string::npos)
        out[dot] = ',';
    return out;
}

std::string keptDatesText(const std::string& folder, const std::string& archive,
                          const std::vector<backup::KeptDate>& dates)
{
    std::string text = shownName(folder) + " (" + shownName(archive) + "): ";
    text += dates.size() == 1 ? "1 fecha guardada\n" : std::to_string(dates.size()) + " fechas guardadas\n";
    for (const backup::KeptDate& date : dates) {
        const std::string when =
            backupsummary::dateText(std::chrono::system_clock::time_point(std::chrono::seconds(date.state)));
        std::string line = "  " + when + "  ";
        if (date.current) {
            line += "actual, " + byteSizeText(date.size);
        } else {
            line += "versión, " + std::to_string(date.changed)
                    + (date.changed == 1 ? " archivo cambiado, " : " archivos cambiados, ") + byteSizeText(date.size)
                    + ": " + shownName(date.path);
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace salvenda::frontend
