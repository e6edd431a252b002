#include "support/hostprograms.h"

#include "support/asuser.h"
#include "support/widetext_win32.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

namespace {

std::string readWhole(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A text as one word of a POSIX shell.
std::string shellWord(const std::string& text)
{
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// A text as one argument of a Windows command line (the C runtime's rules).
std::wstring commandWord(const std::wstring& text)
{
    std::wstring word = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        word.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        word += c;
    }
    word.append(backslashes * 2, L'\\');
    return word + L"\"";
}

using UnixName = char*(CDECL*)(const wchar_t*);

UnixName unixNameFunction()
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<UnixName>(
               reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")))
                  : nullptr;
}

// Windows itself: the program by name, its output through a pipe.
HostRun runHere(const std::vector<std::string>& command, int timeoutSeconds)
{
    HostRun run;
    std::wstring line;
    for (const std::string& word : command)
        line += (line.empty() ? L"" : L" ") + commandWord(wide(word));
    SECURITY_ATTRIBUTES inherit {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return run;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process {};
    const BOOL started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return run;
    }
    run.started = true;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        run.output.append(buffer, got);
    ::CloseHandle(readEnd);
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (::GetExitCodeProcess(process.hProcess, &code))
            run.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return run;
}

}  // namespace

bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string hostPath(const std::string& path)
{
    const UnixName unixName = unixNameFunction();
    if (!unixName)
        return path;
    char* name = unixName(wide(path).c_str());
    if (!name)
        return path;
    std::string text(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

HostRun runOnHost(const std::vector<std::string>& command, int timeoutSeconds)
{
    if (!underWine())
        return runHere(command, timeoutSeconds);
    HostRun run;
    const std::string folder = worldTempDir("salvenda-host");
    if (folder.empty())
        return run;
    const std::wstring wideFolder = wide(folder);
    const std::string hostFolder = hostPath(folder);
    std::string script = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin; export PATH\n"
                         "LC_ALL=C.UTF-8; export LC_ALL\n";
    for (const std::string& word : command)
        script += shellWord(word) + " ";
    script += "</dev/null >" + shellWord(hostFolder + "/salida") + " 2>&1\n";
    script += "echo $? >" + shellWord(hostFolder + "/codigo.tmp") + " && mv " + shellWord(hostFolder + "/codigo.tmp")
              + " " + shellWord(hostFolder + "/codigo") + "\n";
    {
        std::ofstream out(std::filesystem::path(wideFolder + L"\\orden.sh"), std::ios::binary);
        out << script;
    }
    std::wstring line = L"sh " + commandWord(wide(hostFolder + "/orden.sh"));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
        run.started = true;
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        // The exit code file appears, whole, when the program has ended.
        const std::wstring codeFile = wideFolder + L"\\codigo";
        for (int waited = 0; waited < timeoutSeconds * 50; ++waited) {
            if (::GetFileAttributesW(codeFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
                std::istringstream(readWhole(codeFile)) >> run.exitCode;
                run.output = readWhole(wideFolder + L"\\salida");
                break;
            }
            ::Sleep(20);
        }
    }
    for (const wchar_t* name : {L"\\orden.sh", L"\\salida", L"\\codigo"})
        ::DeleteFileW((wideFolder + name).c_str());
    ::RemoveDirectoryW(wideFolder.c_str());
    return run;
}

}  // namespace testsupport
