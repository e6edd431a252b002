#include "platform/notify.h"

#include "platform/commandline.h"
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

// How a balloon ended, as the message loop's exit code.
enum BalloonEnd : int { kGone = 0, kClicked = 1 };

// The balloon is over: shown and gone, clicked, or never to be shown.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kIconMessage) {
        switch (LOWORD(lParam)) {
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
            ::PostQuitMessage(kGone);
            break;
        case NIN_BALLOONUSERCLICK:
            ::PostQuitMessage(kClicked);
            break;
        default:
            break;
        }
        return 0;
    }
    if (message == WM_TIMER && wParam == kGiveUpTimer) {
        ::PostQuitMessage(kGone);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

struct WindowDestroyer {
    void operator()(HWND window) const { ::DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// A hidden message-only window of its own holds the icon for as long as the
// balloon is up, so that a console program, which has no window, can show
// one too; the icon goes with the balloon.
class Balloon {
public:
    Balloon() = default;
    Balloon(const Balloon&) = delete;
    Balloon& operator=(const Balloon&) = delete;
    ~Balloon()
    {
        if (m_shown)
            ::Shell_NotifyIconW(NIM_DELETE, &m_data);
    }

    NotifyResult show(const Notification& notification, const std::string& appName)
    {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return failed(NotifyResult::Failure::NoBus, SystemError::fromWindows(::GetLastError()).message());
        m_window.reset(
            ::CreateWindowExW(0, kWindowClass, L"salvenda", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
        if (!m_window)
            return failed(NotifyResult::Failure::NoBus, SystemError::fromWindows(::GetLastError()).message());

        m_data.cbSize = sizeof m_data;
        m_data.hWnd = m_window.get();
        m_data.uID = 1;
        m_data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE;
        m_data.uCallbackMessage = kIconMessage;
        m_data.hIcon = ::LoadIconW(instance, L"salvenda_icon");
        if (!m_data.hIcon)
            m_data.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        fill(m_data.szTip, appName);
        fill(m_data.szInfoTitle, notification.summary);
        fill(m_data.szInfo, notification.body.empty() ? notification.summary : notification.body);
        m_data.dwInfoFlags = notification.urgency == Notification::Urgency::Critical ? NIIF_ERROR : NIIF_INFO;
        // No notification area (no shell running): nowhere to show it.
        if (!::Shell_NotifyIconW(NIM_ADD, &m_data))
            return failed(NotifyResult::Failure::NoDaemon,
                          "Shell_NotifyIcon: the notification area did not take the icon");
        m_shown = true;
        m_data.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &m_data);
        return {};
    }

    // Waits until the balloon is gone or clicked, or `limitMs` has passed;
    // whether it was clicked.
    bool wait(int limitMs)
    {
        ::SetTimer(m_window.get(), kGiveUpTimer, static_cast<UINT>(std::max(limitMs, 1)), nullptr);
        MSG message;
        int result = 0;
        while ((result = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::KillTimer(m_window.get(), kGiveUpTimer);
        return result == 0 && message.wParam == kClicked;
    }

private:
    UniqueWindow m_window;
    NOTIFYICONDATAW m_data {};
    bool m_shown = false;
};

// Starts `arguments` on its own: no console, nothing read from us, its
// output into `output` (or nowhere). Its process handle; empty, with the
// reason in `why`, when it could not be started.
win32::UniqueHandle startAlone(const std::vector<std::string>& arguments, HANDLE output, std::string& why)
{
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments)
        wide.push_back(win32::toWide(argument));
    std::wstring line = commandLineOf(wide);
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const win32::UniqueHandle nothing = win32::ownHandle(::CreateFileW(
        L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = output ? output : nothing.get();
    startup.hStdError = nothing.get();
    PROCESS_INFORMATION process {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                          nullptr, nullptr, &startup, &process)) {
        why = arguments[0] + ": " + SystemError::fromWindows(::GetLastError(), arguments[0]).message();
        return {};
    }
    ::CloseHandle(process.hThread);
    return win32::UniqueHandle(process.hProcess);
}

// Starts the listener and returns what it said of the notification: its
// first line, read within twice the reply time.
NotifyResult startListener(const SystemNotifier::Options& options, const Notification& notification)
{
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return failed(NotifyResult::Failure::Refused, SystemError::fromWindows(::GetLastError()).message());
    const win32::UniqueHandle reading(readEnd);
    win32::UniqueHandle writing(writeEnd);
    ::SetHandleInformation(reading.get(), HANDLE_FLAG_INHERIT, 0);
    std::vector<std::string> arguments = options.listener;
    const std::vector<std::string> told = listenerArguments(notification);
    arguments.insert(arguments.end(), told.begin(), told.end());
    std::string why;
    const win32::UniqueHandle child = startAlone(arguments, writing.get(), why);
    writing.reset();
    if (!child)
        return failed(NotifyResult::Failure::Refused, why);

    // An anonymous pipe has no waiting with a time limit: it is looked at
    // every twentieth of a second.
    std::string line;
    const ULONGLONG deadline = ::GetTickCount64() + 2ULL * static_cast<ULONGLONG>(std::max(options.replyTimeoutMs, 1));
    while (line.find('\n') == std::string::npos) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(reading.get(), nullptr, 0, nullptr, &waiting, nullptr))
            return failed(NotifyResult::Failure::Refused, options.listener[0] + ": ended without an answer");
        if (waiting == 0) {
            if (::GetTickCount64() >= deadline)
                return failed(NotifyResult::Failure::NoDaemon, options.listener[0] + ": no answer");
            ::Sleep(50);
            continue;
        }
        char buffer[512];
        DWORD got = 0;
        if (!::ReadFile(reading.get(), buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) || got == 0)
            return failed(NotifyResult::Failure::Refused, options.listener[0] + ": ended without an answer");
        line.append(buffer, got);
    }
    return listenerAnswer(line.substr(0, line.find('\n')));
}

}  // namespace

NotifyResult SystemNotifier::show(const Notification& notification)
{
    if (!notification.actionCommand.empty() && !m_options.listener.empty())
        return startListener(m_options, notification);
    Balloon balloon;
    const NotifyResult result = balloon.show(notification, m_options.appName);
    if (result.shown())
        balloon.wait(m_options.replyTimeoutMs);
    return result;
}

int listenForAction(const Notification& notification, const SystemNotifier::Options& options)
{
    Balloon balloon;
    const NotifyResult shown = balloon.show(notification, options.appName);
    const std::string line = answerLine(shown);
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    ::WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(output);
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    if (!shown.shown())
        return 1;
    // A balloon goes to the notification centre after a few seconds; it is
    // heard for an hour at most.
    if (balloon.wait(60 * 60 * 1000) && !notification.actionCommand.empty()) {
        std::string why;
        startAlone(notification.actionCommand, nullptr, why);
    }
    return 0;
}

}  // namespace salvenda::platform
