#include "platform/processtest.h"

#include "platform/win32/widepath.h"

#include <tlhelp32.h>

namespace salvenda::platform {

bool estaactivo(const std::string& nombre)
{
    const win32::UniqueHandle snapshot = win32::ownHandle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;
    const std::wstring wanted = win32::toWide(nombre);
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    if (!::Process32FirstW(snapshot.get(), &entry))
        return false;
    do {
        // The program file's name, compared as it is (letter case counts).
        if (wanted == entry.szExeFile)
            return true;
    } while (::Process32NextW(snapshot.get(), &entry));
    return false;
}

}  // namespace salvenda::platform
