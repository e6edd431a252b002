#pragma once
// The command line Windows hands a new program, built from an argument
// vector so that the program's C runtime splits it back into exactly those
// arguments (the rules of CommandLineToArgvW and the Microsoft C runtime:
// backslashes are literal except before a double quote).

#include <string>
#include <vector>

namespace salvenda::platform::win32 {

inline void appendQuotedArgument(std::wstring& line, const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');  // each doubled, and the quote escaped
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // doubled before the closing quote
    line += L'"';
}

inline std::wstring commandLineOf(const std::vector<std::wstring>& arguments)
{
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (!line.empty())
            line += L' ';
        appendQuotedArgument(line, argument);
    }
    return line;
}

}  // namespace salvenda::platform::win32
