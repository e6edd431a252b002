#include "support/childprocess.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace testsupport {

bool childAsked(int argc, char** argv, std::string& name, std::vector<std::string>& arguments)
{
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0)
        return false;
    arguments.clear();
#ifdef _WIN32
    // argv is in the ANSI code page; the command line itself is UTF-16.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return false;
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1)
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        all.push_back(std::move(text));
    }
    ::LocalFree(wide);
    if (all.size() < 3)
        return false;
    name = all[2];
    arguments.assign(all.begin() + 3, all.end());
#else
    name = argv[2];
    arguments.assign(argv + 3, argv + argc);
#endif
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
