#pragma once
// Fixtures made the way each system makes them: a symbolic link, the
// modification time of a node itself, and the UTF-8 text of a
// std::filesystem path. On Windows also a file held open without sharing,
// as another program may hold one.

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// The UTF-8 text of `path`. std::filesystem's narrow form is the C
// runtime's code page on Windows, not UTF-8; the platform layer's paths are
// UTF-8 everywhere.
inline std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The path named by the UTF-8 text `text`.
inline std::filesystem::path pathOf(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Makes `link` a symbolic link to `target` (a folder's link on Windows when
// `toFolder`). True when a link is there afterwards: Windows makes one only
// in developer mode or with the privilege, and Wine makes none at all (its
// CreateSymbolicLinkW reports success and makes nothing).
bool makeLink(const std::string& target, const std::string& link, bool toFolder = false);

// Sets the modification and access time of the node `path` itself (a link's
// own, not its target's). False when the system refused.
bool setModificationTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds = 0);

#ifdef _WIN32
// A file opened with no sharing at all, as another program may hold it:
// every other open of it for reading, writing or deleting fails with
// ERROR_SHARING_VIOLATION until this one is closed. Opening only its
// attributes still works.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();
    bool held() const { return handle_ != nullptr; }
    void release();

private:
    void* handle_ = nullptr;
};
#endif

}  // namespace testsupport
