#include "platform/pathrules.h"

namespace salvenda::platform {

PathRules pathRules() { return kWindowsPathRules; }

}  // namespace salvenda::platform
