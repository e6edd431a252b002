#include "platform/filecopy.h"

#include "platform/copypieces.h"
#include "platform/win32/fileinfo.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace salvenda::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBuffer = std::size_t(1) << 20;

CopyStatus failed(CopyStep step, SystemError error)
{
    CopyStatus status;
    status.step = step;
    status.error = std::move(error);
    return status;
}

// Reads `in` to its end into `out` in pieces, each reported once written.
SystemError copyContent(HANDLE in, HANDLE out, const std::string& source, const std::string& destination,
                        const CopyProgress& progress, bool& stopped)
{
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    CopyPieces pieces;
    for (;;) {
        const auto start = Clock::now();
        std::uint64_t done = 0;
        const std::uint64_t want = pieces.next();
        bool end = false;
        while (done < want) {
            DWORD got = 0;
            const DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>(kBuffer, want - done));
            if (!::ReadFile(in, buffer.get(), ask, &got, nullptr))
                return SystemError::fromWindows(::GetLastError(), source);
            if (got == 0) {
                end = true;
                break;
            }
            for (DWORD written = 0; written < got;) {
                DWORD put = 0;
                if (!::WriteFile(out, buffer.get() + written, got - written, &put, nullptr))
                    return SystemError::fromWindows(::GetLastError(), destination);
                written += put;
            }
            done += got;
        }
        if (done > 0) {
            pieces.took(done, Clock::now() - start);
            if (progress && !progress(done)) {
                stopped = true;
                return {};
            }
        }
        if (end)
            return {};
    }
}

}  // namespace

CopyStatus PendingCopy::commit(const KeepGoing& keepGoing)
{
    if (!valid())
        return failed(CopyStep::Finish, SystemError::fromWindows(ERROR_INVALID_HANDLE, m_file.target()));
    // Windows flushes a file in one call only; the one look at a cancel
    // comes before it.
    if (keepGoing && !keepGoing()) {
        discard();
        CopyStatus status;
        status.stopped = true;
        return status;
    }
    return replaceDestination();
}

CopyStatus writeCopy(const std::string& source, const std::string& destination, const CopyProgress& progress,
                     PendingCopy& pending)
{
    pending.discard();
    const std::string sourceText = source;
    const std::string destinationText = destination;
    const win32::UniqueHandle in = win32::openNode(sourceText, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!in)
        return failed(CopyStep::OpenSource, win32::openError(::GetLastError(), sourceText));
    NodeInfo info;
    if (SystemError error = win32::describeHandle(in.get(), sourceText, info))
        return failed(CopyStep::OpenSource, std::move(error));
    if (info.type != NodeType::Regular) {
        const auto condition = info.type == NodeType::Link     ? SystemError::Condition::IsLink
                               : info.type == NodeType::Folder ? SystemError::Condition::IsAFolder
                                                               : SystemError::Condition::NotAFile;
        return failed(CopyStep::OpenSource, SystemError::of(condition, sourceText));
    }
    FILETIME created {};
    FILETIME accessed {};
    FILETIME modified {};
    if (!::GetFileTime(in.get(), &created, &accessed, &modified))
        return failed(CopyStep::OpenSource, SystemError::fromWindows(::GetLastError(), sourceText));

    PendingCopy copy;
    if (SystemError error = copy.m_file.create(destinationText))
        return failed(CopyStep::CreateTemp, std::move(error));
    const HANDLE out = win32::handleOf(copy.handle());

    CopyStatus status;
    if (SystemError error = copyContent(in.get(), out, sourceText, destinationText, progress, status.stopped))
        return failed(CopyStep::Transfer, std::move(error));
    if (status.stopped)
        return status;  // `copy` removes its temporary file
    if (!::SetFileTime(out, nullptr, &accessed, &modified))
        return failed(CopyStep::Finish, SystemError::fromWindows(::GetLastError(), destinationText));
    pending = std::move(copy);
    return status;
}

CopyStatus replaceWithLinkCopy(const std::string& source, const std::string& destination)
{
    const std::string sourceText = source;
    const std::string destinationText = destination;
    const win32::UniqueHandle link = win32::openNode(sourceText, FILE_READ_ATTRIBUTES);
    if (!link)
        return failed(CopyStep::ReadLink, SystemError::fromWindows(::GetLastError(), sourceText));
    BY_HANDLE_FILE_INFORMATION data {};
    if (!::GetFileInformationByHandle(link.get(), &data))
        return failed(CopyStep::ReadLink, SystemError::fromWindows(::GetLastError(), sourceText));
    std::string target;
    if (SystemError error = readLinkTarget(sourceText, target))
        return failed(CopyStep::ReadLink, std::move(error));
    // A link to a folder is made as one; a junction becomes a symbolic link
    // to the same folder.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const std::wstring wideTarget = win32::toWide(target);
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = ReplaceFile::temporaryPathFor(destinationText);
        if (::CreateSymbolicLinkW(win32::widePath(temporary).c_str(), wideTarget.c_str(), flags))
            break;
        const DWORD code = ::GetLastError();
        if (code == ERROR_INVALID_PARAMETER && (flags & SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
            flags &= ~DWORD(SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);  // an older system
            continue;
        }
        if ((code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) || attempt == 100)
            return failed(CopyStep::CreateLink, SystemError::fromWindows(code, destinationText));
    }
    const auto removeTemporary = [&] {
        const std::wstring wide = win32::widePath(temporary);
        if (!::DeleteFileW(wide.c_str()))
            ::RemoveDirectoryW(wide.c_str());
    };
    {
        const win32::UniqueHandle made = win32::openNode(temporary, FILE_WRITE_ATTRIBUTES);
        if (!made || !::SetFileTime(made.get(), nullptr, &data.ftLastAccessTime, &data.ftLastWriteTime)) {
            const SystemError error = SystemError::fromWindows(::GetLastError(), destinationText);
            removeTemporary();
            return failed(CopyStep::Finish, error);
        }
    }
    if (!::MoveFileExW(win32::widePath(temporary).c_str(), win32::widePath(destinationText).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const SystemError error = SystemError::fromWindows(::GetLastError(), destinationText);
        removeTemporary();
        return failed(CopyStep::Replace, error);
    }
    return {};
}

SystemError copyModificationTime(const std::string& model, const std::string& path)
{
    const std::string modelText = model;
    const std::string pathText = path;
    FILETIME accessed {};
    FILETIME modified {};
    {
        const win32::UniqueHandle from = win32::openNode(modelText, FILE_READ_ATTRIBUTES);
        if (!from || !::GetFileTime(from.get(), nullptr, &accessed, &modified))
            return SystemError::fromWindows(::GetLastError(), modelText);
    }
    const win32::UniqueHandle to = win32::openNode(pathText, FILE_WRITE_ATTRIBUTES);
    if (!to || !::SetFileTime(to.get(), nullptr, &accessed, &modified))
        return SystemError::fromWindows(::GetLastError(), pathText);
    return {};
}

SystemError PendingLink::create(const std::string& destination, const std::string&, std::int64_t)
{
    discard();
    return SystemError::of(SystemError::Condition::NotSupported, destination);
}

SystemError PendingLink::commit() { return SystemError::of(SystemError::Condition::NotSupported, m_destination); }

void PendingLink::discard() { m_temporary.clear(); }

SystemError setFolderPermissions(const std::string& path, std::uint32_t)
{
    const DWORD attributes = ::GetFileAttributesW(win32::widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return SystemError::fromWindows(::GetLastError(), path);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return SystemError::of(SystemError::Condition::IsLink, path);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemError::of(SystemError::Condition::NotAFolder, path);
    return {};
}

SystemError setFolderTime(const std::string& path, std::int64_t seconds)
{
    const win32::UniqueHandle folder = win32::openNode(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!folder)
        return SystemError::fromWindows(::GetLastError(), path);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(folder.get(), &info))
        return SystemError::fromWindows(::GetLastError(), path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return SystemError::of(SystemError::Condition::IsLink, path);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemError::of(SystemError::Condition::NotAFolder, path);
    // 100-nanosecond steps since 1601-01-01.
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME modified {};
    modified.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    modified.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!::SetFileTime(folder.get(), nullptr, nullptr, &modified))
        return SystemError::fromWindows(::GetLastError(), path);
    return {};
}

}  // namespace salvenda::platform
