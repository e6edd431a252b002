#pragma once
// A remote mirror on a server reached over SFTP, through libcurl's SFTP
// (its libssh2 backend).
//
// The user is known by the SSH agent (SSH_AUTH_SOCK) and the keys in
// ~/.ssh (id_ed25519, id_ecdsa, id_rsa, tried in that order), never by a
// password; the server by its key in ~/.ssh/known_hosts: a server that is
// not there, or whose key differs, is refused (HostUnknown, HostKeyChanged)
// and the file is never written.
//
// A file is uploaded under a temporary name beside it, of the same form as
// the local replacement's (".<name>.partial-XXXXXX"), and renamed over the
// old one once complete. OpenSSH's SFTP rename refuses an existing target
// and libcurl offers no "posix-rename", so an old file is first renamed to a
// second temporary name of that form, the new one takes its name and the old
// one is removed: `path` holds the old content until the new one is whole,
// and at worst a kill between the two renames leaves the old content under a
// temporary name and no file at `path` (the next copy uploads it again).

#include "remote/remotestore.h"

#include <memory>
#include <string>

namespace salvenda::remote {

struct SftpSession;  // one connection's state, in the source

class SftpStore : public RemoteStore {
public:
    explicit SftpStore(RemoteAddress address);
    ~SftpStore() override;
    SftpStore(const SftpStore&) = delete;
    SftpStore& operator=(const SftpStore&) = delete;

    const RemoteAddress& address() const override { return m_address; }
    std::vector<RemoteEntry> list() override;
    std::optional<std::string> upload(const std::string& localPath, const std::string& path, std::int64_t mtimeSeconds,
                                      const TransferProgress& progress,
                                      const std::function<bool()>& mayReplace = {}) override;
    void download(const std::string& path, const DownloadSink& sink, const TransferProgress& progress) override;
    std::string readTail(const std::string& path, std::uint64_t bytes) override;
    void remove(const std::string& path) override;

    // The quoted form of `path` for libcurl's SFTP commands (rename, rm,
    // mtime): in double quotes, with '"' and '\' escaped. Open for tests.
    static std::string quoted(const std::string& path);
    // The URL's form of a path: every byte but letters, digits, "-._~" and
    // '/' percent-encoded. Open for tests.
    static std::string urlPath(const std::string& path);

private:
    RemoteAddress m_address;
    std::unique_ptr<SftpSession> m_session;
};

}  // namespace salvenda::remote
