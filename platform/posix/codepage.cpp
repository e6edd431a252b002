#include "platform/codepage.h"

namespace salvenda::platform {

unsigned legacyCodePage() { return 1252; }

std::optional<std::string> utf8FromLegacyCodePage(std::string_view) { return std::nullopt; }

}  // namespace salvenda::platform
