#include "remote/sftpstore.h"

#include "remote/curlhandles.h"

#include "platform/fileaccess.h"
#include "platform/sshfolder.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <random>

namespace salvenda::remote {

namespace {

using CommandList = CurlList;

CommandList commandList(const std::vector<std::string>& commands)
{
    CommandList list;
    for (const std::string& command : commands) {
        curl_slist* grown = curl_slist_append(list.get(), command.c_str());
        if (!grown)
            throw RemoteError(Fault::Other, "out of memory");
        (void)list.release();
        list.reset(grown);
    }
    return list;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary name beside `path` of the local replacement's form
// (".<name>.partial-XXXXXX"), which the copy's clearing of leftovers knows.
std::string temporaryBeside(const std::string& path)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random {std::random_device {}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    const std::string folder = folderOf(path);
    std::string temporary = (folder.empty() ? std::string() : folder + "/") + "." + nameOf(path) + ".partial-";
    for (int i = 0; i < 6; ++i)
        temporary += alphabet[pick(random)];
    return temporary;
}

// A moment as libcurl's "mtime" command reads it: "Thu, 17 Dec 2026 01:30:00 GMT".
std::string httpDate(std::int64_t seconds)
{
    using namespace std::chrono;
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_seconds moment {std::chrono::seconds(seconds)};
    const sys_days day = floor<std::chrono::days>(moment);
    const year_month_day date {day};
    const hh_mm_ss<std::chrono::seconds> time {moment - day};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[weekday(day).c_encoding()],
                  unsigned(date.day()), months[unsigned(date.month()) - 1], int(date.year()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

}  // namespace

// One connection's handle (libcurl keeps the SSH session open between calls
// made through it) and what the checks of one call found.
struct SftpSession {
    EasyHandle handle;
    char errorText[CURL_ERROR_SIZE] = {};
    int hostMatch = -1;  // the last known_hosts check's outcome (curl_khmatch), -1 before any
    std::string sshFolder;
    std::vector<std::string> keyFiles;  // the user's keys that exist, in the order tried
    std::size_t keyIndex = 0;  // the key the next connection offers first
    bool authenticated = false;  // a connection was accepted with keyIndex
};

namespace {

int checkHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* data)
{
    // Only a key that known_hosts holds for this server is accepted; nothing
    // is ever added to the file.
    *static_cast<int*>(data) = int(match);
    return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

// Told of a transfer's progress by libcurl; hands the caller the bytes
// moved since the last call and stops the transfer when it says so.
struct ProgressBridge {
    const TransferProgress* progress = nullptr;
    curl_off_t lastBytes = 0;
    std::exception_ptr error;

    static int call(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto* bridge = static_cast<ProgressBridge*>(data);
        const curl_off_t now = std::max(downloaded, uploaded);
        if (!bridge->progress || !*bridge->progress || now <= bridge->lastBytes)
            return 0;
        const auto delta = std::uint64_t(now - bridge->lastBytes);
        bridge->lastBytes = now;
        try {
            return (*bridge->progress)(delta) ? 0 : 1;
        } catch (...) {
            bridge->error = std::current_exception();
            return 1;
        }
    }
};

struct DownloadBridge {
    const DownloadSink* sink = nullptr;
    std::exception_ptr error;

    static std::size_t call(char* data, std::size_t, std::size_t size, void* user)
    {
        auto* bridge = static_cast<DownloadBridge*>(user);
        try {
            (*bridge->sink)(data, size);
            return size;
        } catch (...) {
            bridge->error = std::current_exception();
            return 0;
        }
    }
};

struct UploadBridge {
    platform::InputFile file;
    std::string path;
    std::uint64_t offset = 0;
    platform::SystemError error;

    static std::size_t call(char* buffer, std::size_t, std::size_t size, void* user)
    {
        auto* bridge = static_cast<UploadBridge*>(user);
        const std::int64_t got =
            bridge->file.readAt(reinterpret_cast<std::byte*>(buffer), size, bridge->offset, bridge->error);
        if (got < 0)
            return CURL_READFUNC_ABORT;
        bridge->offset += std::uint64_t(got);
        return std::size_t(got);
    }
};

std::size_t collectText(char* data, std::size_t, std::size_t size, void* user)
{
    static_cast<std::string*>(user)->append(data, size);
    return size;
}

std::size_t discardData(char*, std::size_t, std::size_t size, void*) { return size; }

}  // namespace

SftpStore::SftpStore(RemoteAddress address)
    : m_address(std::move(address))
    , m_session(std::make_unique<SftpSession>())
{
    initializeCurl();
    m_session->handle.reset(curl_easy_init());
    if (!m_session->handle)
        throw RemoteError(Fault::Other, "libcurl could not start");
    m_session->sshFolder = platform::sshFolder();
    if (!m_session->sshFolder.empty()) {
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            const std::string path = m_session->sshFolder + "/" + name;
            platform::SystemError error;
            if (platform::examineNode(path, error).type == platform::NodeType::Regular)
                m_session->keyFiles.push_back(path);
        }
    }
}

SftpStore::~SftpStore() = default;

std::string SftpStore::quoted(const std::string& path)
{
    std::string text = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + '"';
}

std::string SftpStore::urlPath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/') {
            text += c;
        } else {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 15];
        }
    }
    return text;
}

namespace {

// The server's path of `relative` below the root, as the URL and the
// commands want it. A root under "/~/" lies in the user's home: the URL
// says so by that prefix, the commands by a path relative to the home
// (where the server starts).
struct RemotePaths {
    std::string root;

    std::string full(const std::string& relative) const
    {
        return relative.empty() ? root : (root == "/" ? "/" + relative : root + "/" + relative);
    }
    std::string forCommand(const std::string& relative) const
    {
        const std::string path = full(relative);
        if (path == "/~")
            return ".";
        if (path.compare(0, 3, "/~/") == 0)
            return path.substr(3);
        return path;
    }
};

RemotePaths pathsOf(const RemoteAddress& address)
{
    std::string root = address.path.empty() ? "/" : address.path;
    if (root[0] != '/')
        root = "/" + root;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return RemotePaths {root};
}

Fault faultOfText(const std::string& text, Fault otherwise)
{
    if (contains(text, "No such file") || contains(text, "No such path"))
        return Fault::NotFound;
    if (contains(text, "Permission denied") || contains(text, "Write protect"))
        return Fault::Denied;
    if (contains(text, "No space") || contains(text, "Quota") || contains(text, "quota"))
        return Fault::QuotaFull;
    return otherwise;
}

}  // namespace

// The user's name and the server, ready for a URL ("sftp://ana@nas:2222").
static std::string serverUrl(const RemoteAddress& address)
{
    std::string url = "sftp://";
    if (!address.user.empty())
        url += SftpStore::urlPath(address.user) + "@";
    if (address.host.find(':') != std::string::npos)
        url += "[" + address.host + "]";
    else
        url += address.host;
    if (address.port > 0)
        url += ":" + std::to_string(address.port);
    return url;
}

[[noreturn]] static void throwFault(CURLcode code, const SftpSession& session)
{
    std::string detail = session.errorText[0] ? std::string(session.errorText) : std::string(curl_easy_strerror(code));
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        if (session.hostMatch == CURLKHMATCH_MISMATCH)
            throw RemoteError(Fault::HostKeyChanged, detail);
        throw RemoteError(Fault::HostUnknown, detail);
    case CURLE_LOGIN_DENIED: {
        const char* agent = std::getenv("SSH_AUTH_SOCK");
        const bool noAgent = !agent || !*agent;
        throw RemoteError(session.keyFiles.empty() && noAgent ? Fault::NoCredentials : Fault::WrongCredentials, detail);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        throw RemoteError(Fault::NoNetwork, detail);
    case CURLE_REMOTE_ACCESS_DENIED:
        throw RemoteError(Fault::Denied, detail);
    case CURLE_REMOTE_FILE_NOT_FOUND:
        throw RemoteError(Fault::NotFound, detail);
    case CURLE_REMOTE_DISK_FULL:
        throw RemoteError(Fault::QuotaFull, detail);
    case CURLE_ABORTED_BY_CALLBACK:
        throw RemoteError(Fault::Cancelled, detail);
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_SSH:
    case CURLE_WRITE_ERROR:
        throw RemoteError(faultOfText(detail, Fault::Other), detail);
    default:
        throw RemoteError(Fault::Other, detail);
    }
}

// One request with the store's settings: `setup` adds what the request
// itself needs. A connection refused for the first key is tried again with
// each further key of the user's (a refused connection is closed by the
// server); the key that was taken stays the first for the next requests.
static CURLcode perform(SftpSession& session, const RemoteAddress& address, const std::string& path,
                        const std::function<void(CURL*)>& setup)
{
    CURL* curl = session.handle.get();
    for (;;) {
        curl_easy_reset(curl);
        session.errorText[0] = '\0';
        session.hostMatch = -1;
        const std::string url = serverUrl(address) + SftpStore::urlPath(path);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "sftp");
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, session.errorText);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
        // A transfer that moves less than a byte a second for a minute is given up.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        // The agent and the user's keys; never a password.
        const bool withKey = session.keyIndex < session.keyFiles.size();
        curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES,
                         withKey ? long(CURLSSH_AUTH_AGENT | CURLSSH_AUTH_PUBLICKEY) : long(CURLSSH_AUTH_AGENT));
        std::string publicKey;
        if (withKey) {
            const std::string& key = session.keyFiles[session.keyIndex];
            curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, key.c_str());
            platform::SystemError error;
            if (platform::examineNode(key + ".pub", error).type == platform::NodeType::Regular)
                publicKey = key + ".pub";
            curl_easy_setopt(curl, CURLOPT_SSH_PUBLIC_KEYFILE, publicKey.c_str());
        }
        const std::string knownHosts = session.sshFolder.empty() ? std::string() : session.sshFolder + "/known_hosts";
        curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
        curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, checkHostKey);
        curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, &session.hostMatch);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardData);
        setup(curl);
        const CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_LOGIN_DENIED && !session.authenticated && session.keyIndex + 1 < session.keyFiles.size()) {
            ++session.keyIndex;
            continue;
        }
        if (code != CURLE_LOGIN_DENIED && code != CURLE_PEER_FAILED_VERIFICATION && session.hostMatch == CURLKHMATCH_OK)
            session.authenticated = true;
        return code;
    }
}

namespace {

// One line of a long listing ("-rw-r--r--    1 ana  ana   1234 Dec 17 01:00 name"):
// its kind (the first letter) and its size (the fifth field).
struct LongLine {
    char kind = '?';
    std::optional<std::uint64_t> size;  // none when the fifth field is no number
};

LongLine readLongLine(const std::string& line)
{
    LongLine read;
    if (line.empty())
        return read;
    read.kind = line[0];
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : line.find(' ', at);
        if (at == std::string::npos)
            return read;
    }
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos)
        return read;
    // "-rw-r--r--    1 ana      ana         1234 Dec 17 10:00 name": the
    // fifth field, unless an owner's or group's name had a space in it.
    const std::size_t end = line.find(' ', at);
    if (end != std::string::npos && end > at && line.find_first_not_of("0123456789", at) == end)
        read.size = std::strtoull(line.c_str() + at, nullptr, 10);
    return read;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        begin = end + 1;
    }
    return lines;
}

}  // namespace

std::vector<RemoteEntry> SftpStore::list()
{
    const RemotePaths paths = pathsOf(m_address);
    SftpSession& session = *m_session;
    std::vector<RemoteEntry> entries;

    // A folder's names alone (exact, whatever they hold) and its long
    // listing (the kind of each entry); the line of a name is the one that
    // ends in " <name>", the longest such name winning ("a b" over "b").
    const auto listing = [&](const std::string& folder, bool namesOnly, std::string& text) {
        text.clear();
        return perform(session, m_address, paths.full(folder) + "/", [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, namesOnly ? 1L : 0L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectText);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
        });
    };

    std::vector<std::string> pending {std::string()};
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        std::string namesText;
        CURLcode code = listing(folder, true, namesText);
        if (code == CURLE_REMOTE_FILE_NOT_FOUND && folder.empty()) {
            // A root not made yet lists empty, when the folder it goes in is there.
            const std::string parent = folderOf(paths.root);
            std::string parentText;
            if (paths.root == "/" || parent.empty() || parent == "/~")
                return entries;
            const CURLcode parentCode = perform(session, m_address, parent + "/", [&](CURL* curl) {
                curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectText);
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, &parentText);
            });
            if (parentCode == CURLE_OK)
                return entries;
            if (parentCode == CURLE_REMOTE_FILE_NOT_FOUND)
                throw RemoteError(Fault::MissingBucket, session.errorText);
            throwFault(parentCode, session);
        }
        if (code != CURLE_OK)
            throwFault(code, session);
        std::string longText;
        code = listing(folder, false, longText);
        if (code != CURLE_OK)
            throwFault(code, session);

        std::vector<std::string> names = linesOf(namesText);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) { return name == "." || name == ".."; }),
                    names.end());
        std::map<std::string, LongLine> kinds;
        for (const std::string& line : linesOf(longText)) {
            const std::string* best = nullptr;
            for (const std::string& name : names) {
                if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0
                    && line[line.size() - name.size() - 1] == ' ' && (!best || name.size() > best->size()))
                    best = &name;
            }
            if (best)
                kinds[*best] = readLongLine(line);
        }
        for (const std::string& name : names) {
            const auto kind = kinds.find(name);
            if (kind == kinds.end())
                continue;  // a link ("name -> target") or a line not understood
            const std::string relative = folder.empty() ? name : folder + "/" + name;
            if (kind->second.kind == 'd') {
                pending.push_back(relative);
                continue;
            }
            if (kind->second.kind != '-')
                continue;
            // The long listing's size is exact; its time (minutes at best)
            // is not read: asking each file's would cost a round trip a
            // file, and nothing compares remote times. A line whose size
            // cannot be read asks the file itself.
            RemoteEntry entry;
            entry.path = relative;
            if (kind->second.size) {
                entry.size = *kind->second.size;
                entries.push_back(std::move(entry));
                continue;
            }
            code = perform(session, m_address, paths.full(relative),
                           [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
            if (code == CURLE_REMOTE_FILE_NOT_FOUND)
                continue;  // gone meanwhile
            if (code != CURLE_OK)
                throwFault(code, session);
            curl_off_t size = -1;
            curl_easy_getinfo(session.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
            if (size >= 0)
                entry.size = std::uint64_t(size);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::optional<std::string> SftpStore::upload(const std::string& localPath, const std::string& path,
                                             std::int64_t mtimeSeconds, const TransferProgress& progress,
                                             const std::function<bool()>& mayReplace)
{
    if (mayReplace && !mayReplace())
        return std::nullopt;
    const RemotePaths paths = pathsOf(m_address);
    SftpSession& session = *m_session;

    UploadBridge source;
    platform::NodeInfo info;
    if (const platform::SystemError error = source.file.open(localPath, info))
        throw RemoteError(Fault::Other, error.message());

    const std::string temporary = temporaryBeside(path);
    const std::string aside = temporaryBeside(path);
    const std::string temporaryCommand = quoted(paths.forCommand(temporary));
    const std::string targetCommand = quoted(paths.forCommand(path));
    const std::string asideCommand = quoted(paths.forCommand(aside));
    std::vector<std::string> after;
    // libcurl's "mtime" takes 32-bit moments after 1970.
    if (mtimeSeconds > 0 && mtimeSeconds <= 0xffffffffLL)
        after.push_back("mtime " + quoted(httpDate(mtimeSeconds)) + " " + temporaryCommand);
    after.push_back("*rename " + targetCommand + " " + asideCommand);
    after.push_back("rename " + temporaryCommand + " " + targetCommand);
    after.push_back("*rm " + asideCommand);
    const CommandList afterList = commandList(after);

    ProgressBridge bridge;
    bridge.progress = &progress;
    const CURLcode code = perform(session, m_address, paths.full(temporary), [&](CURL* curl) {
        source.offset = 0;
        bridge.lastBytes = 0;
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, UploadBridge::call);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(info.size));
        curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, afterList.get());
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressBridge::call);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &bridge);
    });
    if (code == CURLE_OK)
        return std::string();

    // Nothing half-made stays: the old file goes back to its name if it
    // was moved aside, and the temporary file goes.
    const std::string errorText = session.errorText;
    const int hostMatch = session.hostMatch;
    if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_LOGIN_DENIED && code != CURLE_COULDNT_CONNECT
        && code != CURLE_COULDNT_RESOLVE_HOST) {
        const CommandList cleanup = commandList(
            {"*rename " + asideCommand + " " + targetCommand, "*rm " + temporaryCommand, "*rm " + asideCommand});
        (void)perform(session, m_address, paths.root + "/", [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(curl, CURLOPT_QUOTE, cleanup.get());
        });
    }
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
        // libcurl passes over a folder it could not make, and then finds
        // no folder for the file: the first folder on the way that cannot
        // be made tells why.
        std::vector<std::string> folders {std::string()};
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.push_back(path.substr(0, slash));
        for (const std::string& folder : folders) {
            const CommandList make = commandList({"mkdir " + quoted(paths.forCommand(folder))});
            const CURLcode made = perform(session, m_address, paths.root + "/", [&](CURL* curl) {
                curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
                curl_easy_setopt(curl, CURLOPT_QUOTE, make.get());
            });
            const Fault fault = made == CURLE_OK ? Fault::Other : faultOfText(session.errorText, Fault::Other);
            if (fault == Fault::Denied || fault == Fault::QuotaFull)
                throw RemoteError(fault, session.errorText);
        }
    }
    std::snprintf(session.errorText, sizeof session.errorText, "%s", errorText.c_str());
    session.hostMatch = hostMatch;
    if (bridge.error)
        std::rethrow_exception(bridge.error);
    if (source.error)
        throw RemoteError(Fault::Other, source.error.message());
    throwFault(code, session);
}

void SftpStore::download(const std::string& path, const DownloadSink& sink, const TransferProgress& progress)
{
    const RemotePaths paths = pathsOf(m_address);
    SftpSession& session = *m_session;
    DownloadBridge target;
    target.sink = &sink;
    ProgressBridge bridge;
    bridge.progress = &progress;
    const CURLcode code = perform(session, m_address, paths.full(path), [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DownloadBridge::call);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressBridge::call);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &bridge);
    });
    if (target.error)
        std::rethrow_exception(target.error);
    if (bridge.error)
        std::rethrow_exception(bridge.error);
    if (code != CURLE_OK)
        throwFault(code, session);
}

std::string SftpStore::readTail(const std::string& path, std::uint64_t bytes)
{
    const RemotePaths paths = pathsOf(m_address);
    SftpSession& session = *m_session;
    // The size first: libcurl's range from the end ("-N") loses the first
    // byte when N reaches the size.
    CURLcode code =
        perform(session, m_address, paths.full(path), [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
    if (code != CURLE_OK)
        throwFault(code, session);
    curl_off_t size = -1;
    curl_easy_getinfo(session.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    if (size <= 0 || bytes == 0)
        return {};  // an empty file (the server tells no size for it)
    const std::string range = std::uint64_t(size) > bytes ? std::to_string(std::uint64_t(size) - bytes) + "-" : "0-";
    std::string text;
    code = perform(session, m_address, paths.full(path), [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectText);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    });
    if (code != CURLE_OK)
        throwFault(code, session);
    return text;
}

void SftpStore::remove(const std::string& path)
{
    const RemotePaths paths = pathsOf(m_address);
    SftpSession& session = *m_session;
    const CommandList commands = commandList({"rm " + quoted(paths.forCommand(path))});
    const CURLcode code = perform(session, m_address, paths.root + "/", [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_QUOTE, commands.get());
    });
    if (code == CURLE_OK)
        return;
    try {
        throwFault(code, session);
    } catch (const RemoteError& error) {
        if (error.fault() != Fault::NotFound)
            throw;
    }
}

std::unique_ptr<RemoteStore> openSftpStore(const RemoteAddress& address)
{
    return std::make_unique<SftpStore>(address);
}

}  // namespace salvenda::remote
