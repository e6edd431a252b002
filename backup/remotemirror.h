#pragma once
// A mirror that is not a folder of this computer: an S3-compatible bucket
// ("s3://bucket/prefijo") or a folder on a server reached over SFTP
// ("sftp://usuario@servidor[:puerto]/ruta"). The engine knows such a mirror
// only by its text and by the typed facts of a failed copy; the copy itself
// (remote/remotecopy.h) reaches the copy job through its remote copier
// (MirrorCopyJob::remoteCopier), which the front ends give.

#include <string>

namespace salvenda::backup {

// Why a remote call failed, in the words the account needs.
enum class RemoteFault {
    BadAddress,  // the address cannot be read
    NoCredentials,  // S3: no keys found in the chain; SFTP: no agent or key the server took
    WrongCredentials,  // the service refused the keys (S3 403 InvalidAccessKeyId/SignatureDoesNotMatch; SFTP auth
                       // failed)
    MissingBucket,  // S3: NoSuchBucket; SFTP: the folder's parent does not exist
    HostUnknown,  // SFTP: the server's key is not in known_hosts
    HostKeyChanged,  // SFTP: the server's key differs from known_hosts
    NoNetwork,  // the name did not resolve, the connection was refused or timed out
    QuotaFull,  // the service or the disk over there is full
    ClockSkew,  // S3: RequestTimeTooSkewed (the computer's clock is wrong)
    Denied,  // permission denied on an object or a path
    NotFound,  // the object or file does not exist
    Cancelled,  // the caller's cancel flag was set
    Other,  // anything else; the detail says what
};

// Whether a mirror field's text names a remote mirror ("s3://", "sftp://",
// in any case) rather than a folder.
bool looksRemote(const std::string& text);
// Whether it names an S3 mirror ("s3://", in any case).
bool looksS3(const std::string& text);

}  // namespace salvenda::backup
