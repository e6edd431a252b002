#include "platform/notify.h"

#include "platform/systemerror.h"
#include "platform/win32/widepath.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

namespace salvenda::platform {

namespace {

const wchar_t* const kWindowClass = L"salvenda-aviso";
const UINT kIconMessage = WM_APP + 1;
const UINT_PTR kGiveUpTimer = 1;

NotifyResult failed(NotifyResult::Failure failure, std::string detail)
{
    NotifyResult result;
    result.failure = failure;
    result.detail = std::move(detail);
    return result;
}

// Copies `text` into a fixed field of NOTIFYICONDATAW, cut to fit.
template <std::size_t N> void fill(wchar_t (&field)[N], const std::string& text)
{
    const std::wstring wide = win32::toWide(text);
    const std::size_t length = std::min(wide.size(), N - 1);
    std::wmemcpy(field, wide.data(), length);
    field[length] = L'\0';
}

// The balloon is over: shown and gone, clicked, or never to be shown.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kIconMessage) {
        switch (LOWORD(lParam)) {
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
        case NIN_BALLOONUSERCLICK:
            ::PostQuitMessage(0);
            break;
        default:
            break;
        }
        return 0;
    }
    if (message == WM_TIMER && wParam == kGiveUpTimer) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

struct WindowDestroyer {
    void operator()(HWND window) const { ::DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// Removes the icon (and with it the balloon's place) when it goes.
struct IconRemover {
    NOTIFYICONDATAW* data = nullptr;
    ~IconRemover()
    {
        if (data)
            ::Shell_NotifyIconW(NIM_DELETE, data);
    }
};

}  // namespace

// A hidden message-only window of its own holds the icon for as long as the
// balloon is up, so that a console program, which has no window, can show
// one too; the icon goes once the balloon is gone (or after the reply time).
NotifyResult SystemNotifier::show(const Notification& notification)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return failed(NotifyResult::Failure::NoBus, SystemError::fromWindows(::GetLastError()).message());
    const UniqueWindow window(
        ::CreateWindowExW(0, kWindowClass, L"salvenda", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
    if (!window)
        return failed(NotifyResult::Failure::NoBus, SystemError::fromWindows(::GetLastError()).message());

    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = window.get();
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = ::LoadIconW(instance, L"salvenda_icon");
    if (!data.hIcon)
        data.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    fill(data.szTip, m_options.appName);
    fill(data.szInfoTitle, notification.summary);
    fill(data.szInfo, notification.body.empty() ? notification.summary : notification.body);
    data.dwInfoFlags = notification.urgency == Notification::Urgency::Critical ? NIIF_ERROR : NIIF_INFO;
    // No notification area (no shell running): nowhere to show it.
    if (!::Shell_NotifyIconW(NIM_ADD, &data))
        return failed(NotifyResult::Failure::NoDaemon, "Shell_NotifyIcon: the notification area did not take the icon");
    IconRemover remover {&data};
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);

    ::SetTimer(window.get(), kGiveUpTimer, static_cast<UINT>(std::max(m_options.replyTimeoutMs, 1)), nullptr);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::KillTimer(window.get(), kGiveUpTimer);
    return {};
}

}  // namespace salvenda::platform
