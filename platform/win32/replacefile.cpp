#include "platform/replacefile.h"

#include "platform/win32/widepath.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace salvenda::platform {

namespace {

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string folderPart(const std::string& path)
{
    const auto cut = lastSeparator(path);
    if (cut == std::string::npos)
        return ".";
    if (cut == 0 || (cut == 2 && path[1] == ':'))
        return path.substr(0, cut + 1);  // "\" or "C:\"
    return path.substr(0, cut);
}

std::string namePart(const std::string& path)
{
    const auto cut = lastSeparator(path);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

std::string leftoverPrefix(const std::string& target) { return "." + namePart(target) + ".partial-"; }

std::string randomSuffix()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random {std::random_device {}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += alphabet[pick(random)];
    return suffix;
}

// Another program (a virus scanner, an indexer) may hold the target for a
// moment: the rename is tried again a few times before it counts as failed.
bool moveOver(const std::wstring& from, const std::wstring& to, DWORD& code)
{
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        code = ::GetLastError();
        if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION)
            || attempt == 4)
            return false;
        // A folder in the way does not go away by waiting.
        const DWORD attributes = ::GetFileAttributesW(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        ::Sleep(50u << attempt);
    }
}

SystemError writeAll(HANDLE file, const std::byte* data, std::size_t size, const std::string& path,
                     OVERLAPPED* at = nullptr)
{
    while (size > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(file, data, want, &put, at))
            return SystemError::fromWindows(::GetLastError(), path);
        data += put;
        size -= put;
        if (at) {
            const std::uint64_t next = ((static_cast<std::uint64_t>(at->OffsetHigh) << 32) | at->Offset) + put;
            at->Offset = static_cast<DWORD>(next & 0xFFFFFFFFu);
            at->OffsetHigh = static_cast<DWORD>(next >> 32);
        }
    }
    return {};
}

}  // namespace

SystemError syncFolder(const std::string& folder)
{
    // A rename made with MOVEFILE_WRITE_THROUGH is on the disk when it
    // returns; a folder itself cannot be flushed by an ordinary program, so
    // this only checks that the folder is there.
    const DWORD attributes = ::GetFileAttributesW(win32::widePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return SystemError::fromWindows(::GetLastError(), folder);
    return {};
}

SystemError ReplaceFile::create(const std::string& target)
{
    discard();
    target_ = target;
    replaced_ = false;
    const std::string folder = folderPart(target);
    for (int attempt = 0;; ++attempt) {
        const std::string path = joined(folder, leftoverPrefix(target) + randomSuffix());
        // Held open from its creation until it has its new name:
        // removeLeftovers() of another run removes only a file that nobody
        // holds, and the hold ends with the process. Shared for deletion,
        // so that the held file can be renamed; shared for reading, so that
        // the writer's own check and other readers can open it.
        win32::UniqueHandle file = win32::ownHandle(
            ::CreateFileW(win32::widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD code = ::GetLastError();
            if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && attempt < 100)
                continue;
            return SystemError::fromWindows(code, folder);
        }
        BY_HANDLE_FILE_INFORMATION data {};
        if (::GetFileInformationByHandle(file.get(), &data)) {
            device_ = data.dwVolumeSerialNumber;
            inode_ = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
        }
        const int fd = win32::descriptorOf(file.release());
        if (fd < 0) {
            ::DeleteFileW(win32::widePath(path).c_str());
            return SystemError::of(SystemError::Condition::Other, folder);
        }
        fd_ = fd;
        temporary_ = path;
        return {};
    }
}

SystemError ReplaceFile::write(const std::byte* data, std::size_t size)
{
    return writeAll(win32::handleOf(fd_), data, size, target_);
}

SystemError ReplaceFile::writeAt(const std::byte* data, std::size_t size, std::uint64_t offset)
{
    // A write at an offset moves a synchronous handle's position: the next
    // append must still go to the end.
    const HANDLE file = win32::handleOf(fd_);
    LARGE_INTEGER position {};
    const LARGE_INTEGER zero {};
    ::SetFilePointerEx(file, zero, &position, FILE_CURRENT);
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    SystemError error = writeAll(file, data, size, target_, &at);
    ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    return error;
}

SystemError ReplaceFile::truncate(std::uint64_t size)
{
    const HANDLE file = win32::handleOf(fd_);
    LARGE_INTEGER position {};
    position.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
        return SystemError::fromWindows(::GetLastError(), target_);
    return {};
}

SystemError ReplaceFile::setModificationTime(std::int64_t seconds)
{
    // 100-nanosecond steps since 1601-01-01.
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME modified {};
    modified.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    modified.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!::SetFileTime(win32::handleOf(fd_), nullptr, nullptr, &modified))
        return SystemError::fromWindows(::GetLastError(), target_);
    return {};
}

SystemError ReplaceFile::setPermissions(std::uint32_t) { return {}; }

SystemError ReplaceFile::commit()
{
    if (fd_ < 0)
        return SystemError::fromWindows(ERROR_INVALID_HANDLE, target_);
    if (durable && !::FlushFileBuffers(win32::handleOf(fd_)))
        return SystemError::fromWindows(::GetLastError(), target_);
    if (beforeRename)
        beforeRename();
    // Renamed while still held, so that another writer clearing leftovers
    // in this folder never finds it unheld under its temporary name; closed
    // only once it has its new name.
    DWORD code = 0;
    if (!moveOver(win32::widePath(temporary_), win32::widePath(target_), code)) {
        // Windows refuses to rename over a folder, or over a file that
        // another program holds, as "access denied"; the folder, or the
        // program holding the file, is the reason to tell.
        if (code == ERROR_ACCESS_DENIED) {
            const std::wstring target = win32::widePath(target_);
            const DWORD attributes = ::GetFileAttributesW(target.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                return SystemError::of(SystemError::Condition::IsAFolder, target_);
            const win32::UniqueHandle held = win32::ownHandle(
                ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (!held && ::GetLastError() == ERROR_SHARING_VIOLATION)
                code = ERROR_SHARING_VIOLATION;
        }
        return SystemError::fromWindows(code, target_);
    }
    temporary_.clear();
    replaced_ = true;
    win32::closeDescriptor(fd_);
    fd_ = -1;
    return durable ? syncFolder(folderPart(target_)) : SystemError();
}

// Flushing a whole volume needs rights a user does not have; files written
// without their own flush are left to the system's write-back.
SystemError flushFileSystem(const std::string&) { return {}; }

void ReplaceFile::discard()
{
    if (fd_ >= 0) {
        win32::closeDescriptor(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::DeleteFileW(win32::widePath(temporary_).c_str());
        temporary_.clear();
    }
}

std::string ReplaceFile::temporaryPathFor(const std::string& target)
{
    return joined(folderPart(target), leftoverPrefix(target) + randomSuffix());
}

std::string ReplaceFile::folderOf(const std::string& target) { return folderPart(target); }

std::string ReplaceFile::leftoverPrefixOf(const std::string& target) { return leftoverPrefix(target); }

int ReplaceFile::removeUnlocked(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                                const std::function<void(const std::string&, const SystemError&)>& failed)
{
    WIN32_FIND_DATAW data {};
    std::vector<std::pair<std::string, DWORD>> found;
    {
        const win32::UniqueFind search(::FindFirstFileExW(win32::widePath(joined(folder, "*")).c_str(), FindExInfoBasic,
                                                          &data, FindExSearchNameMatch, nullptr, 0));
        if (!search)
            return 0;
        do {
            std::string name = win32::toUtf8(data.cFileName);
            if (matches(name))
                found.emplace_back(std::move(name), data.dwFileAttributes);
        } while (::FindNextFileW(search.get(), &data));
    }
    int removed = 0;
    for (const auto& [name, attributes] : found) {
        const std::string path = joined(folder, name);
        const std::wstring wide = win32::widePath(path);
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool folderNode = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folderNode && !link)
            continue;  // someone else's folder of that name
        BOOL done = FALSE;
        if (link) {
            done = folderNode ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str());
        } else {
            // Opened for nobody else, and deleted when closed: a file that a
            // live writer holds open cannot be opened so, and stays, as it
            // should.
            done = win32::ownHandle(::CreateFileW(wide.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))
                       ? TRUE
                       : FALSE;
        }
        if (done) {
            ++removed;
            continue;
        }
        const DWORD code = ::GetLastError();
        if (failed && code != ERROR_FILE_NOT_FOUND && code != ERROR_SHARING_VIOLATION)
            failed(name, SystemError::fromWindows(code, path));
    }
    return removed;
}

}  // namespace salvenda::platform
