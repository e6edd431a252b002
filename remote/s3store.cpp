/*
 * Keeps a mirror in an S3 bucket over libcurl and computes for local files the tags S3 would give
 * them. Each store call builds a Request and hands it to perform(), which finds the keys, borrows
 * a curl handle, signs, sends and turns a bad answer into a RemoteError. upload() sends a small
 * file in one PUT and a larger one in parts that a later run can take up again. Both paths and
 * localS3Tags() cut files by s3PartSize(), so its result must stay the same for tags to match.
 * Threads share the keys and idle handles under m_mutex.
 */
#include "remote/s3store.h"

#include "remote/curlhandles.h"

#include "platform/fileaccess.h"
#include "remote/md5.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace salvenda::remote {

// One instance serves the whole process, and the reference lets a caller change it. No lock guards
// it, so its values must be settled before transfers start.
S3Tuning& s3Tuning()
{
    static S3Tuning tuning;
    return tuning;
}

std::uint64_t s3PartSize(std::uint64_t fileSize)
{
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    // The smallest part that keeps the file within kS3MostParts parts, rounded up. If that limit
    // were 10000, a 200 GiB file would need 21474837 bytes a part.
    const std::uint64_t least = (fileSize + kS3MostParts - 1) / kS3MostParts;
    if (least <= s3Tuning().partSize)
        return s3Tuning().partSize;
    // Rounded up to a whole mebibyte: the 21474837 bytes above become 21 MiB. The result depends
    // on the size and the tuning alone, so an interrupted upload is cut the same way on the next
    // run.
    return (least + mebibyte - 1) / mebibyte * mebibyte;
}

namespace {

struct Credentials {
    std::string keyId;
    std::string secret;
    // Empty for lasting keys; perform() sends the token's header only when there is one.
    std::string token;
};

std::string envText(const char* name)
{
    // An unset variable and an empty one look the same to the callers, which test for empty text.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string trim(const std::string& text)
{
    // '\r' is among the blanks because the credentials file is split at '\n' only; with Windows
    // line ends each value would otherwise keep a '\r'.
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string readSmallFile(const std::string& path)
{
    platform::InputFile file;
    platform::NodeInfo info;
    // A file that does not open or is larger than 1 MiB reads as empty text, which
    // findCredentials() takes as holding no keys.
    if (file.open(path, info) || info.size > 1024 * 1024)
        return {};
    std::string text(info.size, '\0');
    platform::SystemError error;
    const auto got = file.read(reinterpret_cast<std::byte*>(text.data()), text.size(), error);
    // A failed read gives a negative count and so empty text; a short one keeps only the bytes
    // that came.
    text.resize(got > 0 ? std::size_t(got) : 0);
    return text;
}

// The standard chain: the environment, then the shared credentials file.
std::optional<Credentials> findCredentials()
{
    Credentials found {envText("AWS_ACCESS_KEY_ID"), envText("AWS_SECRET_ACCESS_KEY"), envText("AWS_SESSION_TOKEN")};
    // The environment counts only with both the id and the secret. With one of them missing the
    // file decides alone, so halves of two key pairs are never mixed.
    if (!found.keyId.empty() && !found.secret.empty())
        return found;
    std::string file = envText("AWS_SHARED_CREDENTIALS_FILE");
    if (file.empty()) {
        std::string home = envText("HOME");
        // HOME is commonly unset on Windows, where USERPROFILE names the user's folder.
        if (home.empty())
            home = envText("USERPROFILE");
        if (home.empty())
            return std::nullopt;
        file = home + "/.aws/credentials";
    }
    std::string profile = envText("AWS_PROFILE");
    if (profile.empty())
        profile = "default";
    const std::string text = readSmallFile(file);
    Credentials fromFile;
    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack its newline: end is then the text's size and start moves past it,
        // which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            // Each header opens or closes the wanted section. "[ default ]" matches "default",
            // while "[profile work]" does not match "work", as the whole name is compared. A
            // header without its ']' closes the section.
            inSection = line.back() == ']' && trim(line.substr(1, line.size() - 2)) == profile;
            continue;
        }
        // Split at the first '=', because a value may hold more of them, as Base64 text does at
        // its end.
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos)
            continue;
        const std::string name = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (name == "aws_access_key_id")
            fromFile.keyId = value;
        else if (name == "aws_secret_access_key")
            fromFile.secret = value;
        else if (name == "aws_session_token")
            fromFile.token = value;
    }
    // The token is not asked for, since lasting keys have none.
    if (fromFile.keyId.empty() || fromFile.secret.empty())
        return std::nullopt;
    return fromFile;
}

// SigV4's encoding: every byte but the unreserved ones as %XX; '/' kept in
// an object's key, encoded in a query's value.
std::string encode(const std::string& text, bool keepSlash)
{
    // The digits are upper case because SigV4 signs the encoded text and prescribes upper case. "a
    // b/c" becomes "a%20b/c" with the slash kept and "a%20b%2Fc" without.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Needed for the shifts below: a negative char would index outside the digits. The two
        // UTF-8 bytes of "ñ" give "%C3%B1".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

std::string decodeXml(const std::string& text)
{
    // Keys arrive escaped in listings, "a&b" as "a&amp;b", and must be decoded before they are
    // compared or used as paths. The result is UTF-8, and an unknown entity stays as it was
    // written.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // An '&' with no ';' after it is kept as plain text.
        const std::size_t semi = text.find(';', i);
        if (semi == std::string::npos) {
            out += text[i];
            continue;
        }
        const std::string name = text.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (!name.empty() && name[0] == '#') {
            // A character number becomes one to four UTF-8 bytes. "&#xF1;" is 241: 0xC0 | 3 gives
            // 0xC3 and 0x80 | 49 gives 0xB1, the two bytes of "ñ".
            const unsigned long code = name.size() > 1 && (name[1] == 'x' || name[1] == 'X')
                                           ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                           : std::strtoul(name.c_str() + 1, nullptr, 10);
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xc0 | (code >> 6));
                out += char(0x80 | (code & 0x3f));
            } else if (code < 0x10000) {
                out += char(0xe0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3f));
                out += char(0x80 | (code & 0x3f));
            } else {
                out += char(0xf0 | (code >> 18));
                out += char(0x80 | ((code >> 12) & 0x3f));
                out += char(0x80 | ((code >> 6) & 0x3f));
                out += char(0x80 | (code & 0x3f));
            }
        } else {
            out += text.substr(i, semi - i + 1);
        }
        // The loop's own step then moves past the ';'.
        i = semi;
    }
    return out;
}

// The texts of the elements `tag` in `xml`, in order (S3's answers hold
// no nested elements of the same name).
std::vector<std::string> elements(const std::string& xml, const std::string& tag)
{
    // The texts are returned undecoded, so that element() can search inside them: decoding first
    // would turn an escaped '<' in a key into markup. Only opening tags without attributes match.
    std::vector<std::string> found;
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    std::size_t at = 0;
    while ((at = xml.find(open, at)) != std::string::npos) {
        // An element whose closing tag is absent ends the search, and what was found before it is
        // kept.
        const std::size_t end = xml.find(close, at + open.size());
        if (end == std::string::npos)
            break;
        found.push_back(xml.substr(at + open.size(), end - at - open.size()));
        at = end + close.size();
    }
    return found;
}

std::string element(const std::string& xml, const std::string& tag)
{
    // The first match counts. A missing element and an empty one both give empty text, so callers
    // test for empty.
    const auto all = elements(xml, tag);
    return all.empty() ? std::string() : decodeXml(all.front());
}

std::string unquote(std::string tag)
{
    // S3 sends an ETag inside quotes, while the tags computed here have none; both sides must be
    // bare to compare equal. In XML the quotes may be escaped, so decoding comes first.
    tag.erase(std::remove(tag.begin(), tag.end(), '"'), tag.end());
    return tag;
}

// "2026-12-17T01:33:06.938Z" in seconds since the epoch.
std::int64_t parseTime(const std::string& text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Reading stops after the seconds, so the fraction and the "Z" are ignored. Text without all
    // six numbers gives 0.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return 0;
    // Days from the civil date (Howard Hinnant's algorithm).
    y -= mo <= 2;
    // The year is counted from March, which puts the leap day last. For 2026-12-17 the era is 5,
    // the year in it 26, the day of that year 291 and the day of the era 9787, so days is 730485 +
    // 9787 - 719468 = 20804.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * unsigned(mo + (mo > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + std::int64_t(doe) - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

[[noreturn]] void readFailed(const std::string& path, const platform::SystemError& error)
{
    throw RemoteError(Fault::Other, "cannot read " + path + ": " + error.message());
}

struct Response {
    long status = 0;
    std::string body;
    // As sent, still in quotes; it goes through unquote() before it is compared.
    std::string etag;
    std::string range;  // Content-Range: "bytes 10-99/100"
};

// The pointers are borrowed: the body, sink and progress must live until perform() returns. A POST
// needs a body, even an empty one, because perform() reads its size without a check.
struct Request {
    std::string method = "GET";
    std::string key;  // the full key, empty for the bucket
    std::string query;  // sorted, encoded
    std::vector<std::string> headers;
    const std::string* body = nullptr;  // sent for PUT and POST
    const DownloadSink* sink = nullptr;  // receives a successful answer's body
    const TransferProgress* progress = nullptr;
};

class S3Store final : public RemoteStore {
public:
    S3Store(const RemoteAddress& address, const StoreOptions& options)
        : m_address(address)
        , m_region(options.s3Region.empty() ? "us-east-1" : options.s3Region)
    {
        initializeCurl();
        // A custom endpoint (MinIO, Garage, B2, a test server) is addressed
        // path-style (http://host/bucket/key), which every one of them
        // understands; AWS's own virtual-host style (bucket.s3.region...),
        // except for bucket names with dots, which its certificate does not
        // cover.
        if (!options.s3Endpoint.empty()) {
            std::string endpoint = options.s3Endpoint;
            // A '/' is put in before the bucket, so one at the endpoint's end would make an empty
            // path part.
            while (!endpoint.empty() && endpoint.back() == '/')
                endpoint.pop_back();
            m_base = endpoint + "/" + address.host;
        } else if (address.host.find('.') == std::string::npos) {
            m_base = "https://" + address.host + ".s3." + m_region + ".amazonaws.com";
        } else {
            m_base = "https://s3." + m_region + ".amazonaws.com/" + address.host;
        }
    }

    const RemoteAddress& address() const override { return m_address; }

    // Uploads may overlap because each request has a handle of its own and what they share lies
    // behind m_mutex.
    int uploadsAtOnce() const override { return kS3UploadsAtOnce; }

    std::vector<RemoteEntry> list() override
    {
        std::vector<RemoteEntry> entries;
        // The closing '/' keeps a prefix "copy" from also listing the files of "copy2".
        const std::string prefix = m_address.path.empty() ? std::string() : m_address.path + "/";
        std::string token;
        for (;;) {
            Request request;
            // SigV4 wants the query's names in sorted order, so the token, when there is one,
            // comes before "list-type" and "prefix". Their values are encoded with '/' as %2F.
            request.query = (token.empty() ? std::string() : "continuation-token=" + encode(token, false) + "&")
                            + "list-type=2&prefix=" + encode(prefix, false);
            const Response response = perform(request);
            for (const auto& contents : elements(response.body, "Contents")) {
                const std::string key = element(contents, "Key");
                // Skips the prefix's own key and keys that end in '/', the empty objects some
                // tools make to show a folder. The length test also ensures that a relative path
                // is left after the cut.
                if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0 || key.back() == '/')
                    continue;
                RemoteEntry entry;
                entry.path = key.substr(prefix.size());
                entry.size = std::strtoull(element(contents, "Size").c_str(), nullptr, 10);
                entry.mtimeSeconds = parseTime(element(contents, "LastModified"));
                entry.tag = unquote(element(contents, "ETag"));
                entries.push_back(std::move(entry));
            }
            // Both tests are needed: without a token the next request would fetch the first page
            // again, and the loop would not end.
            token = element(response.body, "NextContinuationToken");
            if (element(response.body, "IsTruncated") != "true" || token.empty())
                break;
        }
        return entries;
    }

    // The modification time has no name here because it is not used: S3 dates an object by its
    // upload.
    std::optional<std::string> upload(const std::string& localPath, const std::string& path, std::int64_t,
                                      const TransferProgress& progress,
                                      const std::function<bool()>& mayReplace) override
    {
        platform::InputFile file;
        platform::NodeInfo info;
        if (const auto error = file.open(localPath, info))
            readFailed(localPath, error);
        // True when the file fits in one part, so an empty file and one of exactly a part's size
        // go whole. localS3Tags() draws the same line; if the two differed, a file of exactly that
        // size would get another kind of tag.
        if (info.size <= s3PartSize(info.size))
            return uploadWhole(file, info.size, localPath, path, progress, mayReplace);
        return uploadInParts(file, info.size, localPath, path, progress, mayReplace);
    }

    void download(const std::string& path, const DownloadSink& sink, const TransferProgress& progress) override
    {
        Request request;
        request.key = fullKey(path);
        request.sink = &sink;
        // An empty function becomes a null pointer, which leaves curl's progress calls off;
        // calling it would throw.
        request.progress = progress ? &progress : nullptr;
        perform(request);
    }

    std::string readTail(const std::string& path, std::uint64_t bytes) override
    {
        // A suffix range of zero bytes cannot be satisfied, so no request is made for it.
        if (bytes == 0)
            return {};
        std::string tail;
        const DownloadSink sink = [&](const char* data, std::size_t size) { tail.append(data, size); };
        Request request;
        request.key = fullKey(path);
        request.headers.push_back("Range: bytes=-" + std::to_string(bytes));
        request.sink = &sink;
        Response response = perform(request, {416});
        if (response.status == 416)
            return {};  // an empty object has no last bytes
        // A service that reads a suffix range as a leading one (s3rver)
        // says so in its Content-Range; then the range is asked again by
        // its offsets.
        unsigned long long first = 0, last = 0, total = 0;
        // last + 1 equals the total only when the range reaches the end. Asked for the last 100 of
        // 1000 bytes, an answer "bytes 0-100/1000" gives 101, and the range is asked again as
        // 900-999.
        if (response.status == 206
            && std::sscanf(response.range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3
            && last + 1 != total) {
            // The sink appends, so the bytes of the wrong range must go before the second request.
            tail.clear();
            const std::uint64_t from = total > bytes ? total - bytes : 0;
            request.headers.back() = "Range: bytes=" + std::to_string(from) + "-" + std::to_string(total - 1);
            perform(request);
        }
        // A service that ignores the range answers 200 with the whole file; only its end is kept.
        if (tail.size() > bytes)
            tail.erase(0, tail.size() - bytes);
        return tail;
    }

    void remove(const std::string& path) override
    {
        Request request;
        request.method = "DELETE";
        request.key = fullKey(path);
        // Accepting 404 makes removing a file that is already gone a success.
        perform(request, {404});
    }

private:
    std::string fullKey(const std::string& path) const
    {
        return m_address.path.empty() ? path : m_address.path + "/" + path;
    }

    std::optional<std::string> uploadWhole(platform::InputFile& file, std::uint64_t size, const std::string& localPath,
                                           const std::string& path, const TransferProgress& progress,
                                           const std::function<bool()>& mayReplace)
    {
        // The whole file is held in memory, which is at most one part's size.
        std::string content(size, '\0');
        readPart(file, content, 0, localPath);
        Md5 md5;
        md5.add(content.data(), content.size());
        // The digest serves twice: in Base64 the service checks the received bytes against it, and
        // in hex it is the tag S3 gives an object sent by one plain PUT.
        const auto digest = md5.finish();
        // Asked after the reading and hashing but before anything is sent, since the PUT itself
        // replaces the old object.
        if (mayReplace && !mayReplace())
            return std::nullopt;
        Request request;
        request.method = "PUT";
        request.key = fullKey(path);
        request.body = &content;
        request.headers.push_back("Content-MD5: " + toBase64(digest));
        request.progress = progress ? &progress : nullptr;
        perform(request);
        return toHex(digest);
    }

    static void readPart(platform::InputFile& file, std::string& buffer, std::uint64_t offset,
                         const std::string& localPath)
    {
        // Fills the buffer completely or throws, going on after a short read. Each read names its
        // offset, because several threads read parts of the same file at once.
        std::size_t done = 0;
        while (done < buffer.size()) {
            platform::SystemError error;
            const auto got = file.readAt(reinterpret_cast<std::byte*>(buffer.data() + done), buffer.size() - done,
                                         offset + done, error);
            if (got < 0 || error)
                readFailed(localPath, error);
            // The end of the file came before the size found at opening. Going on would loop for
            // ever, as no more bytes can come.
            if (got == 0)
                throw RemoteError(Fault::Other, "cannot read " + localPath + ": it became shorter while being sent");
            done += std::size_t(got);
        }
    }

    // A part as the service lists it, its tag without quotes so that it compares with the hex
    // digest of the local part.
    struct Part {
        std::string tag;
        std::uint64_t size = 0;
    };

    // The parts already sent for the unfinished upload `uploadId`.
    std::map<int, Part> listParts(const std::string& key, const std::string& uploadId)
    {
        // Keyed by part number, since an interrupted run can leave gaps: parts 1 and 3 may be
        // there without 2.
        std::map<int, Part> parts;
        std::string marker;
        for (;;) {
            Request request;
            request.key = key;
            request.query = (marker.empty() ? std::string() : "part-number-marker=" + marker + "&")
                            + "uploadId=" + encode(uploadId, false);
            const Response response = perform(request);
            for (const auto& part : elements(response.body, "Part")) {
                const int number = std::atoi(element(part, "PartNumber").c_str());
                parts[number] = {unquote(element(part, "ETag")),
                                 std::strtoull(element(part, "Size").c_str(), nullptr, 10)};
            }
            marker = element(response.body, "NextPartNumberMarker");
            // The same stop as in list(): no marker means no next page, whatever IsTruncated says.
            if (element(response.body, "IsTruncated") != "true" || marker.empty())
                break;
        }
        return parts;
    }

    void abortUpload(const std::string& key, const std::string& uploadId)
    {
        Request request;
        request.method = "DELETE";
        request.key = key;
        request.query = "uploadId=" + encode(uploadId, false);
        try {
            // 404 means that the upload has already ended, which is as good as ending it.
            perform(request, {404});
        } catch (const RemoteError&) {
            // A stale upload that stays costs storage until the bucket's
            // lifecycle rule or a later run ends it; the upload goes on.
        }
    }

    std::optional<std::string> uploadInParts(platform::InputFile& file, std::uint64_t size,
                                             const std::string& localPath, const std::string& path,
                                             const TransferProgress& progress, const std::function<bool()>& mayReplace)
    {
        // The steps are to find an unfinished upload or start one, send the parts it lacks, ask
        // mayReplace, and complete. The object under the key stays as it was until the completion,
        // so a stop at an earlier step leaves the old content in place.
        const std::string key = fullKey(path);
        const std::uint64_t partSize = s3PartSize(size);
        // Rounded up, so the last part may be shorter: 20 MiB in parts of 8 MiB makes three, the
        // last of 4 MiB.
        const int partCount = int((size + partSize - 1) / partSize);

        // An unfinished upload of this key from an earlier run: its parts
        // that match the local file's are kept.
        std::string uploadId;
        // Filled before the threads start and only read by them, so it needs no lock.
        std::map<int, Part> sent;
        {
            Request request;
            request.query = "prefix=" + encode(key, false) + "&uploads=";
            // A service that cannot list unfinished uploads (s3rver; 501 Not
            // Implemented, or 405) gets a fresh upload every time.
            const Response response = perform(request, {405, 501});
            // A refusal that was let through has an error text as its body, which must not be
            // searched for uploads.
            const std::string listed = response.status >= 300 ? std::string() : response.body;
            for (const auto& upload : elements(listed, "Upload")) {
                // The prefix also matches longer keys: "a.zip" finds "a.zip.old" too, whose upload
                // must be left alone.
                if (element(upload, "Key") != key)
                    continue;
                const std::string id = element(upload, "UploadId");
                // The first upload whose parts can be listed is taken up, and further ones for
                // this key are ended. NotFound means that it ended after the listing, and the next
                // one gets its turn.
                if (uploadId.empty()) {
                    try {
                        sent = listParts(key, id);
                        // Set only after the parts were listed, so that a failed listing leaves
                        // the place free.
                        uploadId = id;
                        continue;
                    } catch (const RemoteError& error) {
                        if (error.fault() != Fault::NotFound)
                            throw;
                    }
                }
                abortUpload(key, id);
            }
        }
        if (uploadId.empty()) {
            Request request;
            request.method = "POST";
            request.key = key;
            request.query = "uploads=";
            // perform() reads the body of every POST, so this one needs an empty string that
            // outlives the call.
            const std::string empty;
            request.body = &empty;
            uploadId = element(perform(request).body, "UploadId");
            if (uploadId.empty())
                throw RemoteError(Fault::Other, "the service gave no upload id for " + key);
        }

        // The parts go several at once, each on a connection of its own, as
        // a service takes them faster so (and a far one hides its round
        // trips). The first fault stops the others; the parts sent stay
        // with the service for the next run.
        std::vector<std::array<std::uint8_t, 16>> digests(std::size_t(partCount) + 1);
        // Guards next, stop and failure, and keeps the calls of progress and partSent one at a
        // time.
        std::mutex mutex;
        // S3 numbers parts from 1, so digests has one slot more than there are parts and slot 0
        // stays unused.
        int next = 1;
        bool stop = false;
        std::exception_ptr failure;
        // Run by this thread and each helper: takes the next free number until none is left or a
        // part failed. Exceptions are caught inside, because one leaving a thread's function would
        // end the program.
        const auto sendParts = [&] {
            try {
                // Held for all the parts this thread sends, so they can share one open connection.
                const LentHandle handle(*this);
                // Told one call at a time; false as soon as another part
                // failed or the copy was cancelled.
                const TransferProgress told = [&](std::uint64_t bytes) {
                    const std::lock_guard lock(mutex);
                    if (stop)
                        return false;
                    return !progress || progress(bytes);
                };
                // Each thread has its own, so memory grows to partsAtOnce times the part size.
                std::string buffer;
                for (;;) {
                    int number = 0;
                    {
                        const std::lock_guard lock(mutex);
                        if (stop || next > partCount)
                            return;
                        number = next++;
                    }
                    // With 20 MiB in parts of 8 MiB, part 3 starts at 16 MiB and takes min(8, 4) =
                    // 4 MiB.
                    const std::uint64_t offset = std::uint64_t(number - 1) * partSize;
                    buffer.assign(std::min(partSize, size - offset), '\0');
                    readPart(file, buffer, offset, localPath);
                    Md5 md5;
                    md5.add(buffer.data(), buffer.size());
                    // Computed even for a part already sent: it shows whether that part still
                    // matches the file, and the completion lists each part's digest.
                    const auto digest = md5.finish();
                    const std::string tag = toHex(digest);
                    const auto old = sent.find(number);
                    if (old != sent.end() && old->second.tag == tag && old->second.size == buffer.size()) {
                        // A kept part is reported as moved, so that the progress still adds up to
                        // the file's size. False means a cancel or a failure elsewhere; in the
                        // second case the fault recorded first is the one told.
                        if (!told(buffer.size()))
                            throw RemoteError(Fault::Cancelled, "cancelled");
                    } else {
                        Request request;
                        request.method = "PUT";
                        request.key = key;
                        request.query = "partNumber=" + std::to_string(number) + "&uploadId=" + encode(uploadId, false);
                        request.body = &buffer;
                        request.headers.push_back("Content-MD5: " + toBase64(digest));
                        request.progress = &told;
                        const Response response = perform(request, {}, handle.get());
                        // A second check besides Content-MD5, as the completion names the part by
                        // this tag. An answer without an ETag is accepted.
                        if (!response.etag.empty() && unquote(response.etag) != tag)
                            throw RemoteError(Fault::Other, "the service kept another checksum for part "
                                                                + std::to_string(number) + " of " + key);
                        const std::lock_guard lock(mutex);
                        if (s3Tuning().partSent)
                            s3Tuning().partSent(number);
                    }
                    // No lock is needed: each number is handed out once, so each slot has a single
                    // writer, and the slots are read after the threads have ended.
                    digests[std::size_t(number)] = digest;
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                // The first fault is the one to tell: the others' stops
                // follow from it.
                if (!failure)
                    failure = std::current_exception();
                // The other threads see this before their next part, and within a transfer through
                // told, which then answers false.
                stop = true;
            }
        };
        {
            // This thread sends parts too, hence one helper fewer. With four at once and three
            // parts, min(4, 3) - 1 gives two helpers; zero or a negative setting counts as one.
            const int helpers = std::min(std::max(s3Tuning().partsAtOnce, 1), partCount) - 1;
            // A jthread joins when it is destroyed, so the end of this block waits for all
            // helpers. Only then may failure and digests be read without the lock.
            std::vector<std::jthread> pool;
            for (int i = 0; i < helpers; ++i)
                pool.emplace_back(sendParts);
            sendParts();
        }
        if (failure)
            std::rethrow_exception(failure);

        if (mayReplace && !mayReplace()) {
            // Without this the parts sent would stay stored, and the next upload of this key would
            // take them up.
            abortUpload(key, uploadId);
            return std::nullopt;
        }
        std::string completion = "<CompleteMultipartUpload>";
        // S3's tag for an object in parts is the MD5 of the parts' binary digests joined in order,
        // not of their hex text nor of the file.
        Md5 ofParts;
        // Ascending order is required twice: S3 refuses a completion out of order, and the joined
        // digest depends on it.
        for (int number = 1; number <= partCount; ++number) {
            const auto& digest = digests[std::size_t(number)];
            ofParts.add(digest.data(), digest.size());
            completion += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>\"" + toHex(digest)
                          + "\"</ETag></Part>";
        }
        completion += "</CompleteMultipartUpload>";

        Request request;
        request.method = "POST";
        request.key = key;
        request.query = "uploadId=" + encode(uploadId, false);
        request.body = &completion;
        request.headers.push_back("Content-Type: application/xml");
        const Response response = perform(request);
        // The completion answers 200 and tells a failure in its body.
        if (response.body.find("<Error>") != std::string::npos)
            throw errorOf(response, key);
        // Three parts give 32 hex digits followed by "-3", the form that localS3Tags() returns
        // first for such a file.
        return toHex(ofParts.finish()) + "-" + std::to_string(partCount);
    }

    static RemoteError errorOf(const Response& response, const std::string& what)
    {
        // The code decides before the status, which is too coarse: a 404 may be a missing bucket
        // or a missing key. Apart from 507, the status counts only when the answer has no code.
        const std::string code = element(response.body, "Code");
        const std::string message = element(response.body, "Message");
        const std::string detail = "HTTP " + std::to_string(response.status) + (code.empty() ? "" : " " + code)
                                   + (message.empty() ? "" : ": " + message) + (what.empty() ? "" : " (" + what + ")");
        // A code not listed stays Other, and the detail still carries it for the account.
        Fault fault = Fault::Other;
        if (code == "InvalidAccessKeyId" || code == "SignatureDoesNotMatch" || code == "InvalidToken"
            || code == "ExpiredToken" || code == "TokenRefreshRequired" || code == "InvalidSecurity")
            fault = Fault::WrongCredentials;
        else if (code == "NoSuchBucket")
            fault = Fault::MissingBucket;
        else if (code == "RequestTimeTooSkewed")
            fault = Fault::ClockSkew;
        else if (code == "QuotaExceeded" || code == "EntityTooLarge" || code == "StorageQuotaExceeded"
                 || code == "XMinioStorageFull" || code == "InsufficientStorage" || code == "ServiceQuotaExceeded"
                 || response.status == 507)
            fault = Fault::QuotaFull;
        else if (code == "AccessDenied" || code == "AllAccessDisabled" || code == "AccountProblem"
                 || (code.empty() && response.status == 403))
            fault = Fault::Denied;
        else if (code == "NoSuchKey" || code == "NoSuchUpload" || (code.empty() && response.status == 404))
            fault = Fault::NotFound;
        return RemoteError(fault, detail);
    }

    // What curl's callbacks share during one request. It lies on perform()'s stack, one per
    // request, so parallel transfers do not touch each other's counts.
    struct Transfer {
        const Request* request = nullptr;
        Response* response = nullptr;
        CURL* handle = nullptr;
        // Bytes of the body already handed to curl, the place where onRead() goes on.
        std::size_t sent = 0;
        // The total last told to progress, from which onProgress() takes the difference.
        curl_off_t reported = 0;
        bool cancelled = false;
    };

    static std::size_t onWrite(char* data, std::size_t, std::size_t size, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        long status = 0;
        // The status line comes before the body, so the status is known at the first piece.
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        // Only a successful answer reaches the sink; otherwise an error's XML would end up in the
        // downloaded content. It goes to the body, where errorOf() reads it, and the body stops
        // growing once it has reached 16 MiB.
        if (transfer.request->sink && status >= 200 && status < 300)
            (*transfer.request->sink)(data, size);
        else if (transfer.response->body.size() < 16 * 1024 * 1024)
            transfer.response->body.append(data, size);
        // Any other count would make curl give up the transfer with a write error.
        return size;
    }

    static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::string line(data, size);
        const std::size_t colon = line.find(':');
        // The status line and the empty last line have no colon and are passed over.
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Header names differ in case between services, and HTTP/2 sends them in lower case.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "etag")
                transfer.response->etag = trim(line.substr(colon + 1));
            else if (name == "content-range")
                transfer.response->range = trim(line.substr(colon + 1));
        }
        return size;
    }

    static std::size_t onRead(char* buffer, std::size_t, std::size_t size, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::string& body = *transfer.request->body;
        // Takes what fits in curl's buffer. Once all is sent this is 0, which curl reads as the
        // end of the body.
        const std::size_t take = std::min(size, body.size() - transfer.sent);
        std::copy_n(body.data() + transfer.sent, take, buffer);
        transfer.sent += take;
        return take;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        // With a body the upload is what counts, without one the download; the short answer to a
        // PUT is not added.
        const curl_off_t moved = transfer.request->body ? uploaded : downloaded;
        // curl gives running totals and calls again when nothing moved. Totals of 100, 100 and 250
        // are told as 100 and then 150.
        if (moved > transfer.reported) {
            const auto delta = std::uint64_t(moved - transfer.reported);
            transfer.reported = moved;
            if (!(*transfer.request->progress)(delta)) {
                transfer.cancelled = true;
                // A value other than 0 makes curl stop with CURLE_ABORTED_BY_CALLBACK, which
                // perform() turns into Cancelled.
                return 1;
            }
        }
        return 0;
    }

    // Sends `request` on `handle`, or on one lent for it; throws RemoteError
    // unless the answer is a success or one of `accepted`.
    Response perform(const Request& request, const std::vector<long>& accepted = {}, CURL* handle = nullptr)
    {
        // Comes first, so that missing keys are told before any connection is tried.
        const Credentials& credentials = keys();
        // Lives until perform() returns or throws, so a borrowed handle is given back either way.
        std::optional<LentHandle> lent;
        if (!handle)
            handle = lent.emplace(*this).get();
        // Keeps the open connection, forgets the last request's options.
        curl_easy_reset(handle);
        // A request about the bucket has an empty key and ends in "/". The query is appended as it
        // is, so callers must have encoded and sorted it.
        std::string url = m_base + "/" + encode(request.key, true);
        if (!request.query.empty())
            url += "?" + request.query;
        Response response;
        Transfer transfer {&request, &response, handle};

        curl_slist* raw = nullptr;
        // The body is not part of the signature (its parts carry their
        // Content-MD5, which the service checks).
        raw = curl_slist_append(raw, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
        // Temporary keys are refused without their token.
        if (!credentials.token.empty())
            raw = curl_slist_append(raw, ("x-amz-security-token: " + credentials.token).c_str());
        for (const auto& header : request.headers)
            raw = curl_slist_append(raw, header.c_str());
        CurlList headers(raw);
        // The region is given outright because the signature covers it and a custom endpoint's
        // host name need not show it.
        const std::string sigv4 = "aws:amz:" + m_region + ":s3";
        char errorText[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        // curl's timeouts must not use signals here, since several threads run transfers at once.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 20L);
        // A transfer that moves less than 1 KiB a second for a minute is
        // given up as a lost network.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
        // The handle keeps pointers to errorText and transfer after this call has returned, so the
        // reset at the start of the next request must come before other use of it.
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, sigv4.c_str());
        curl_easy_setopt(handle, CURLOPT_USERNAME, credentials.keyId.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, credentials.secret.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &S3Store::onWrite);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &S3Store::onHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        // onProgress() calls the function without a check, so it is set only when there is one;
        // curl's progress is off by default.
        if (request.progress) {
            curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &S3Store::onProgress);
            curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        }
        if (request.method == "PUT") {
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, &S3Store::onRead);
            curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
            // With the size known curl sends a Content-Length, which S3 asks for, instead of a
            // chunked body.
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.body ? request.body->size() : 0));
        } else if (request.method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            // The explicit size lets an empty body go as zero bytes. curl does not copy the
            // fields, so the body must outlive the transfer.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->c_str());
        } else if (request.method != "GET") {
            // DELETE comes this way: a request without a body, only with another method name.
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        // CURLE_OK says only that an answer arrived; an HTTP error also ends so, and its status is
        // checked below.
        const CURLcode code = curl_easy_perform(handle);
        if (code != CURLE_OK) {
            if (transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK)
                throw RemoteError(Fault::Cancelled, "cancelled");
            const std::string detail = std::string(curl_easy_strerror(code)) + (errorText[0] ? ": " : "") + errorText;
            // Failures of the connection become NoNetwork, which isWholeStoreFault() counts as the
            // store's own. The low speed limit ends as CURLE_OPERATION_TIMEDOUT and so belongs
            // here too.
            switch (code) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_CONNECT:
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
                throw RemoteError(Fault::NoNetwork, detail);
            default:
                throw RemoteError(Fault::Other, detail);
            }
        }
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        if ((response.status < 200 || response.status >= 300)
            && std::find(accepted.begin(), accepted.end(), response.status) == accepted.end())
            throw errorOf(response, request.key);
        return response;
    }

    // One of the store's idle handles (or a new one), lent for one request
    // and given back afterwards with its connection still open.
    class LentHandle {
    public:
        explicit LentHandle(S3Store& store)
            : m_store(store)
        {
            {
                const std::lock_guard lock(store.m_mutex);
                if (!store.m_handles.empty()) {
                    // The handle given back last goes out first, so its connection has been idle
                    // for the shortest time.
                    m_handle = std::move(store.m_handles.back());
                    store.m_handles.pop_back();
                }
            }
            // Made when all the others are in use, so the store comes to hold as many handles as
            // requests ever ran at once.
            if (!m_handle)
                m_handle.reset(curl_easy_init());
            if (!m_handle)
                throw RemoteError(Fault::Other, "libcurl could not start");
        }
        ~LentHandle()
        {
            const std::lock_guard lock(m_store.m_mutex);
            // Given back after a failed request too; perform() resets the options before the next
            // one.
            m_store.m_handles.push_back(std::move(m_handle));
        }
        LentHandle(const LentHandle&) = delete;
        LentHandle& operator=(const LentHandle&) = delete;
        CURL* get() const { return m_handle.get(); }

    private:
        S3Store& m_store;
        EasyHandle m_handle;
    };

    // The keys, found at the first request.
    const Credentials& keys()
    {
        // Held during the search, so that threads starting together look for the keys once.
        const std::lock_guard lock(m_mutex);
        if (!m_credentials) {
            // A search that finds nothing leaves this empty, and the next request looks again.
            // Once set it is not changed, so the reference returned stays valid outside the lock.
            m_credentials = findCredentials();
            if (!m_credentials)
                throw RemoteError(Fault::NoCredentials,
                                  "no keys in AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY nor in the credentials file");
        }
        return *m_credentials;
    }

    RemoteAddress m_address;
    std::string m_region;
    // Scheme, host and, in path style, the bucket, without a '/' at the end; perform() adds it
    // before the key.
    std::string m_base;
    std::mutex m_mutex;  // the keys and the idle handles: every call may come from a thread of its own
    std::optional<Credentials> m_credentials;
    std::vector<EasyHandle> m_handles;  // idle, each with its connection kept open
};

}  // namespace

std::unique_ptr<RemoteStore> openS3Store(const RemoteAddress& address, const StoreOptions& options)
{
    return std::make_unique<S3Store>(address, options);
}

std::string localS3Tag(const std::string& localPath, const std::atomic<bool>* cancel)
{
    // The first tag is the one that upload() returns for the same content.
    return localS3Tags(localPath, cancel).front();
}

// A file within one part has one tag. A larger one has two: the tag in parts, then the plain MD5
// that the same content has when sent by a single PUT. All hashes are fed in one pass, so the file
// is read once.
std::vector<std::string> localS3Tags(const std::string& localPath, const std::atomic<bool>* cancel)
{
    platform::InputFile file;
    platform::NodeInfo info;
    if (const auto error = file.open(localPath, info))
        readFailed(localPath, error);
    const std::uint64_t partSize = s3PartSize(info.size);
    std::vector<std::byte> buffer(1024 * 1024);
    Md5 whole;
    Md5 part;
    Md5 ofParts;
    std::uint64_t inPart = 0;
    int parts = 0;
    std::uint64_t offset = 0;
    while (offset < info.size) {
        if (cancel && cancel->load())
            throw RemoteError(Fault::Cancelled, "cancelled");
        // A read never crosses a part's end, because each part's hash must close exactly there.
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>({buffer.size(), info.size - offset, partSize - inPart}));
        platform::SystemError error;
        const auto got = file.readAt(buffer.data(), want, offset, error);
        if (got < 0 || error)
            readFailed(localPath, error);
        if (got == 0)
            break;
        whole.add(buffer.data(), std::size_t(got));
        part.add(buffer.data(), std::size_t(got));
        offset += std::uint64_t(got);
        inPart += std::uint64_t(got);
        if (inPart == partSize) {
            ofParts.add(part.finish().data(), 16);
            // A finished hash cannot take more data, so the next part starts a new one.
            part = Md5();
            inPart = 0;
            ++parts;
        }
    }
    // The same limit as in upload(): a file of exactly one part closed a part above, yet has the
    // plain tag without "-1".
    if (info.size <= partSize)
        return {toHex(whole.finish())};
    // The shorter last part. With parts of 8 MiB, 20 MiB leaves 4 MiB here and ends in "-3", while
    // 16 MiB leaves nothing and ends in "-2".
    if (inPart > 0) {
        ofParts.add(part.finish().data(), 16);
        ++parts;
    }
    return {toHex(ofParts.finish()) + "-" + std::to_string(parts), toHex(whole.finish())};
}

}  // namespace salvenda::remote
