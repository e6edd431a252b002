#pragma once
// Finding a program's window from a test, by the process that owns it.

#include <QString>

#include <windows.h>

namespace testsupport {

// A visible top-level window of the process `process` whose title holds
// `titlePart` (any title when empty); none when it has no such window.
inline HWND visibleWindowOf(qint64 process, const QString& titlePart = {})
{
    struct Search {
        DWORD process = 0;
        const QString* titlePart = nullptr;
        HWND found = nullptr;
    } search {static_cast<DWORD>(process), &titlePart, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner != search->process || !::IsWindowVisible(window))
                return TRUE;
            if (!search->titlePart->isEmpty()) {
                wchar_t title[256] = {};
                ::GetWindowTextW(window, title, 255);
                if (!QString::fromWCharArray(title).contains(*search->titlePart))
                    return TRUE;
            }
            search->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace testsupport
