#pragma once
// A mirror that is not a folder of this computer: an S3-compatible bucket
// (s3://bucket/prefix) or a folder on a server reached over SFTP
// (sftp://user@host[:port]/path).
//
// A store sees only its own root (the bucket's prefix, the server's folder)
// and names everything below it by a relative path with '/' between the
// parts ("versiones/2026-12-15 21.30/C/x.zip"), as the backup folder's
// own files are named. Every call blocks; a store is used from one thread
// at a time (the copy opens one store per thread where it wants more).
//
// Secrets never pass through here: S3 keys come from the standard credential
// chain (the environment, then ~/.aws/credentials with AWS_PROFILE), SFTP
// from the user's SSH agent and keys, with the host checked against
// ~/.ssh/known_hosts. Nothing a store says (an address, an error's detail)
// holds a password or a key.

#include "backup/remotemirror.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace salvenda::remote {

// Where a remote mirror lies, read from a mirror field's text.
struct RemoteAddress {
    enum class Kind { S3, Sftp };
    Kind kind = Kind::S3;
    std::string host;  // S3: the bucket; SFTP: the server
    std::string user;  // SFTP only
    int port = 0;  // SFTP only; 0 is the default (22)
    std::string path;  // S3: the key prefix without '/' at either end; SFTP: the folder, '/'-rooted

    // The address as the user wrote it, without anything secret.
    std::string text() const;
};

// The address in a mirror field's text; nothing when the text is not a
// remote address (a folder). A text that starts like one but is malformed
// (no bucket, no host, a bad port, a control character) throws RemoteError
// with Fault::BadAddress.
std::optional<RemoteAddress> parseRemoteAddress(const std::string& text);

// Whether a mirror field's text names a remote mirror ("s3://", "sftp://").
using backup::looksRemote;

// Why a remote call failed, in the words the account needs (kept with the
// engine, whose copy results carry it).
using Fault = backup::RemoteFault;

class RemoteError : public std::runtime_error {
public:
    RemoteError(Fault fault, std::string detail)
        : std::runtime_error(detail)
        , m_fault(fault)
        , m_detail(std::move(detail))
    { }
    Fault fault() const { return m_fault; }
    // The service's or the library's own words (an S3 error code and message,
    // curl's error text), for the account after the Spanish line.
    const std::string& detail() const { return m_detail; }

private:
    Fault m_fault;
    std::string m_detail;
};

// Whether `fault` is the remote's as a whole (keys, bucket, host, network,
// quota, clock), which every other call would meet too.
bool isWholeStoreFault(Fault fault);

// One file of a store.
struct RemoteEntry {
    std::string path;  // relative to the store's root, '/' between parts
    std::uint64_t size = 0;
    std::int64_t mtimeSeconds = 0;  // S3: the upload's moment; SFTP: not listed (0)
    // S3: the ETag as listed (quotes removed); SFTP: empty.
    std::string tag;
};

// Told as a transfer goes on: bytes moved since the last call. Returning
// false stops the transfer (the call then throws RemoteError Cancelled).
using TransferProgress = std::function<bool(std::uint64_t bytes)>;

// Receives the content of a download, piece by piece.
using DownloadSink = std::function<void(const char* data, std::size_t size)>;

class RemoteStore {
public:
    virtual ~RemoteStore() = default;

    virtual const RemoteAddress& address() const = 0;

    // Every file under the root, at any depth, in no given order. A root
    // that does not exist yet lists empty (a first copy); a missing bucket
    // throws MissingBucket.
    virtual std::vector<RemoteEntry> list() = 0;

    // Puts the local file `localPath` at `path`, replacing what is there
    // only once the new content is whole (S3: one PUT, or a multipart upload
    // that completes atomically with each part's checksum checked; SFTP: a
    // temporary name in the same folder, then a rename over the old one).
    // Missing folders are made. Killed at any moment, `path` holds the old
    // content or the new whole one. `mtimeSeconds` is kept where the service
    // allows (SFTP: the file's time). `progress` may be called from the
    // store's own threads, one call at a time.
    //
    // `mayReplace`, when given, is asked once, before the new content takes
    // the old one's place (S3: before the one PUT, or after a multipart
    // upload's parts and before its completion, so that the upload and
    // whatever the question waits for go on together; SFTP: before the
    // transfer, whose rename goes with it). When it answers false the
    // upload is thrown away, the remote keeps what it had, and nothing is
    // returned. Otherwise returns the new content's tag as list() will give
    // it (S3: the ETag; SFTP: empty).
    virtual std::optional<std::string> upload(const std::string& localPath, const std::string& path,
                                              std::int64_t mtimeSeconds, const TransferProgress& progress,
                                              const std::function<bool()>& mayReplace = {}) = 0;

    // How many uploads may go at once, each called from a thread of its
    // own (the store's other calls are then made on one thread only).
    virtual int uploadsAtOnce() const { return 1; }

    // Reads `path` whole into `sink`.
    virtual void download(const std::string& path, const DownloadSink& sink, const TransferProgress& progress) = 0;

    // The last `bytes` bytes of `path` (all of it when it is shorter): what
    // tells an archive's or a version's label (its end records and comment)
    // without reading the whole file.
    virtual std::string readTail(const std::string& path, std::uint64_t bytes) = 0;

    // Removes the file `path`; a file already gone is not an error.
    virtual void remove(const std::string& path) = 0;
};

// A store for `address`, with the options read from opciones.txt (S3's
// endpoint and region; empty for AWS's own). Opening connects nothing: the
// first call does.
struct StoreOptions {
    std::string s3Endpoint;  // "http://127.0.0.1:9000", "https://s3.eu-central-003.backblazeb2.com"
    std::string s3Region;  // "us-east-1" when empty
};
std::unique_ptr<RemoteStore> openStore(const RemoteAddress& address, const StoreOptions& options);

// The two kinds, each in its own source (s3store.h, sftpstore.h).
std::unique_ptr<RemoteStore> openS3Store(const RemoteAddress& address, const StoreOptions& options);
std::unique_ptr<RemoteStore> openSftpStore(const RemoteAddress& address);

}  // namespace salvenda::remote
