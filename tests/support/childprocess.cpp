#include "support/childprocess.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace testsupport {

bool childAsked(int argc, char** argv, std::string& name, std::vector<std::string>& arguments)
{
    const char* named = std::getenv(kChildVariable);
    const bool asked = argc >= 3 && std::strcmp(argv[1], "--child") == 0;
    if (!asked && (!named || !*named))
        return false;
    // "--child NAME" comes before the arguments; a name from the
    // environment has every argument to itself.
    const std::size_t first = asked ? 3 : 1;
    std::vector<std::string> all;
#ifdef _WIN32
    // argv is in the ANSI code page; the command line itself is UTF-16.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return false;
    for (int i = 0; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1)
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        all.push_back(std::move(text));
    }
    ::LocalFree(wide);
#else
    all.assign(argv, argv + argc);
#endif
    if (all.size() < first)
        return false;
    name = asked ? all[2] : std::string(named);
    arguments.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    return true;
}

void tellParent(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void waitForParent()
{
    while (std::getchar() != EOF) { }
}

}  // namespace testsupport
