#pragma once
// The store of an S3-compatible bucket, on libcurl (AWS SigV4 signing is
// libcurl's own). See remotestore.h for what a store does.
//
// Keys come from the standard chain: AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN for temporary keys), else
// the section AWS_PROFILE ("default") of ~/.aws/credentials (or of the file
// AWS_SHARED_CREDENTIALS_FILE names). They go to libcurl only, never into an
// address, a command line, a file or an error's detail.
//
// A file up to one part's size is sent in one PUT; a larger one by a
// multipart upload of parts of that size, several at once, each with its
// Content-MD5 so the service checks it, completed at once at the end (the
// object is replaced only then). An upload cut short leaves its parts with
// the service; the next upload of the same key lists them and sends only
// the parts whose checksum differs from the local file's, and aborts the
// unfinished uploads of that key it does not use.

#include "remote/remotestore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace salvenda::remote {

// The size of a multipart upload's parts: 8 MiB, as AWS's own tools send
// them (S3 asks at least 5 MiB), or for a file that would need more than
// the 10000 parts S3 allows, the least whole MiB that does.
constexpr std::uint64_t kS3PartSize = 8 * 1024 * 1024;
constexpr std::uint64_t kS3MostParts = 10000;

// The parts of one upload sent at once, each on a connection of its own;
// and the files sent at once (every call of the store may come from a
// thread of its own).
constexpr int kS3PartsAtOnce = 4;
constexpr int kS3UploadsAtOnce = 4;

// For tests: a smaller part size, fewer parts at once, and a call after each
// part sent (from the sending threads, one call at a time).
struct S3Tuning {
    std::uint64_t partSize = kS3PartSize;
    int partsAtOnce = kS3PartsAtOnce;
    std::function<void(int partNumber)> partSent;
};
S3Tuning& s3Tuning();

// The part size for a file of `fileSize` bytes (see kS3PartSize); a file
// up to that size goes in one PUT.
std::uint64_t s3PartSize(std::uint64_t fileSize);

// The ETag that S3 gives the content of `localPath` uploaded by this store:
// the MD5 in hexadecimal, or for a multipart upload the MD5 of the parts'
// MD5s followed by "-" and the number of parts. Throws RemoteError (Other)
// when the file cannot be read; stops with Cancelled when `cancel` is set.
std::string localS3Tag(const std::string& localPath, const std::atomic<bool>* cancel = nullptr);

// Every ETag a service may list for that content: AWS's form above, and
// for a file uploaded in parts also the whole file's MD5, which some
// S3-compatible services (s3rver) give a multipart object instead.
std::vector<std::string> localS3Tags(const std::string& localPath, const std::atomic<bool>* cancel = nullptr);

}  // namespace salvenda::remote
