#pragma once
// The command line Windows hands a new program, built from an argument
// vector so that the program's C runtime splits it back into exactly those
// arguments (the rules of CommandLineToArgvW and the Microsoft C runtime:
// backslashes are literal except before a double quote). Plain text work,
// the same for UTF-16 (CreateProcessW) and UTF-8 (a command line another
// program stores, such as a scheduled task's), so it is built and tested on
// every system. The first argument, the program, is read by simpler rules
// (up to the closing quote, no escapes): it must hold no double quote, as no
// Windows file name does.

#include <string>
#include <string_view>
#include <vector>

namespace salvenda::platform {

template <typename Char> void appendQuotedArgument(std::basic_string<Char>& line, std::basic_string_view<Char> argument)
{
    constexpr Char kQuote = '"';
    constexpr Char kBackslash = '\\';
    constexpr Char kNeedQuotes[] = {' ', '\t', '\n', '\v', '"', 0};
    if (!argument.empty() && argument.find_first_of(kNeedQuotes) == std::basic_string_view<Char>::npos) {
        line += argument;
        return;
    }
    line += kQuote;
    std::size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == kBackslash) {
            ++backslashes;
            continue;
        }
        if (c == kQuote)
            line.append(backslashes * 2 + 1, kBackslash);  // each doubled, and the quote escaped
        else
            line.append(backslashes, kBackslash);
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, kBackslash);  // doubled before the closing quote
    line += kQuote;
}

template <typename Char> std::basic_string<Char> commandLineOf(const std::vector<std::basic_string<Char>>& arguments)
{
    std::basic_string<Char> line;
    for (const std::basic_string<Char>& argument : arguments) {
        if (!line.empty())
            line += Char(' ');
        appendQuotedArgument<Char>(line, argument);
    }
    return line;
}

}  // namespace salvenda::platform
