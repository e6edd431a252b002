/*
 * Turns the text of a mirror field into a checked RemoteAddress and back, and opens the store of
 * the address's kind. Parsing answers nothing for text that is not remote and throws BadAddress,
 * through bad(), for text that starts like an address but breaks a rule. What it returns therefore
 * has a host and a path without empty, "." or ".." parts. text() puts the same fields together so
 * that the result parses to the same address. The last function separates faults that would meet
 * every call from those of a single file.
 */
#include "remote/remotestore.h"

#include <algorithm>
#include <cctype>

namespace salvenda::remote {

namespace {

[[noreturn]] void bad(const std::string& why) { throw RemoteError(Fault::BadAddress, why); }

// Splits a path into its parts, refusing empty parts inside ("a//b") and
// the parts "." and ".." (a store sees only its own root).
std::string cleanPath(const std::string& path)
{
    // Slashes at both ends are dropped, so "/a/b/" gives "a/b" and "/" gives an empty path. S3
    // takes that as the whole bucket; an SFTP address is refused for it.
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.front() == '/')
        trimmed.erase(trimmed.begin());
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    std::size_t start = 0;
    while (start <= trimmed.size() && !trimmed.empty()) {
        // Without a further '/' the end is the text's size, and start then passes it, which ends
        // the loop.
        const std::size_t end = std::min(trimmed.find('/', start), trimmed.size());
        const std::string part = trimmed.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            bad("a path part is empty, \".\" or \"..\"");
        start = end + 1;
    }
    return trimmed;
}

bool validBucket(const std::string& bucket)
{
    // S3's rule for bucket names: 3 to 63 lower-case letters, digits, dots
    // and hyphens, starting and ending with a letter or a digit.
    if (bucket.size() < 3 || bucket.size() > 63)
        return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(bucket.front()) || !alnum(bucket.back()))
        return false;
    return std::all_of(bucket.begin(), bucket.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}

}  // namespace

std::optional<RemoteAddress> parseRemoteAddress(const std::string& text)
{
    if (!looksRemote(text))
        return std::nullopt;
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and
    // count as control characters.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        bad("the address holds a control character");
    RemoteAddress address;
    const bool s3 = backup::looksS3(text);
    const std::string rest = text.substr(s3 ? 5 : 7);
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (s3) {
        address.kind = RemoteAddress::Kind::S3;
        if (authority.empty())
            bad("no bucket");
        if (!validBucket(authority))
            bad("the bucket name is not valid");
        address.host = authority;
        address.path = cleanPath(path);
        return address;
    }
    address.kind = RemoteAddress::Kind::Sftp;
    std::string hostPort = authority;
    // The last '@' ends the user part, so "a@b@host" gives the user "a@b", which is then refused.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        address.user = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        if (address.user.empty())
            bad("an empty user name");
        // A password in the address would end up in the settings files.
        if (address.user.find(':') != std::string::npos || address.user.find('@') != std::string::npos)
            bad("the user part holds a ':' or '@' (passwords are never part of an address)");
    }
    std::string portText;
    // Brackets keep an IPv6 host's colons apart from the port's: "[::1]:2222" gives "::1" and
    // 2222.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos)
            bad("an unclosed '[' in the host");
        address.host = hostPort.substr(1, close - 1);
        const std::string after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                bad("text after the host");
            portText = after.substr(1);
            if (portText.empty())
                bad("an empty port");
        }
    } else {
        // Without brackets the first colon starts the port, so a bare "::1" has no host and is
        // refused.
        const std::size_t colon = hostPort.find(':');
        address.host = hostPort.substr(0, colon);
        if (colon != std::string::npos) {
            portText = hostPort.substr(colon + 1);
            if (portText.empty())
                bad("an empty port");
        }
    }
    if (address.host.empty())
        bad("no server");
    if (std::any_of(address.host.begin(), address.host.end(),
                    [](char c) { return c == ' ' || c == '/' || c == '[' || c == ']' || c == '@'; }))
        bad("the server name is not valid");
    if (!portText.empty()) {
        // At most five digits keep std::stoi from overflowing; "65536" passes here and fails the
        // range check.
        if (portText.size() > 5
            || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            bad("the port is not a number");
        const int port = std::stoi(portText);
        if (port < 1 || port > 65535)
            bad("the port is out of range");
        address.port = port;
    }
    const std::string folder = cleanPath(path);
    if (folder.empty())
        bad("no folder on the server");
    address.path = "/" + folder;
    return address;
}

std::string RemoteAddress::text() const
{
    if (kind == Kind::S3)
        return "s3://" + host + (path.empty() ? std::string() : "/" + path);
    std::string text = "sftp://";
    if (!user.empty())
        text += user + "@";
    // Only a bracketed host can hold a colon, so the brackets return here.
    text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 0)
        text += ":" + std::to_string(port);
    return text + path;
}

std::unique_ptr<RemoteStore> openStore(const RemoteAddress& address, const StoreOptions& options)
{
    if (address.kind == RemoteAddress::Kind::S3)
        return openS3Store(address, options);
    return openSftpStore(address);
}

bool isWholeStoreFault(Fault fault)
{
    // Faults not listed, such as Denied or NotFound, count as belonging to one call.
    switch (fault) {
    case Fault::NoCredentials:
    case Fault::WrongCredentials:
    case Fault::MissingBucket:
    case Fault::HostUnknown:
    case Fault::HostKeyChanged:
    case Fault::NoNetwork:
    case Fault::QuotaFull:
    case Fault::ClockSkew:
        return true;
    default:
        return false;
    }
}

}  // namespace salvenda::remote
