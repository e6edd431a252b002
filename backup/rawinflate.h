#pragma once
// zlib's raw inflate (no zlib or gzip wrapper, as ZIP entries are stored),
// ended whatever way its user leaves: the archive check and the writer's
// copy of an earlier archive's entries.

#include <zlib.h>

#include <stdexcept>

namespace salvenda::backup {

class RawInflate {
public:
    RawInflate()
    {
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
            throw std::runtime_error("zlib's inflate could not be set up");
    }
    ~RawInflate() { inflateEnd(&stream_); }
    RawInflate(const RawInflate&) = delete;
    RawInflate& operator=(const RawInflate&) = delete;
    z_stream& operator*() { return stream_; }
    void reset() { inflateReset(&stream_); }

private:
    z_stream stream_ {};
};

}  // namespace salvenda::backup
