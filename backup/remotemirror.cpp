/*
 * Tells a remote mirror's text from a folder's by its scheme prefix alone; what follows the prefix
 * is not examined.
 */
#include "backup/remotemirror.h"

#include <cctype>

namespace salvenda::backup {

namespace {

bool startsWithNoCase(const std::string& text, const std::string& start)
{
    if (text.size() < start.size())
        return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        // Only `text` is lowered, so `start` must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != start[i])
            return false;
    }
    return true;
}

}  // namespace

bool looksRemote(const std::string& text) { return looksS3(text) || startsWithNoCase(text, "sftp://"); }

bool looksS3(const std::string& text) { return startsWithNoCase(text, "s3://"); }

}  // namespace salvenda::backup
