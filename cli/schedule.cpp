#include "cli/schedule.h"

#include "backup/utf8.h"

#include <filesystem>
#include <fstream>

namespace salvenda::cli {

std::string reportLines(const std::string& reportFile)
{
    std::ifstream report(backup::pathFromUtf8(reportFile), std::ios::binary);
    std::string text;
    std::string line;
    for (int i = 0; i < 4 && std::getline(report, line); ++i) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (i == 0)
            text += "\nÚltimo informe (" + reportFile + "):";
        text += "\n  " + line;
    }
    return text;
}

}  // namespace salvenda::cli
