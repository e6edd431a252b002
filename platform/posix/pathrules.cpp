/*
 * Hands callers the POSIX path rules, a constant defined elsewhere.
 */
#include "platform/pathrules.h"

namespace salvenda::platform {

PathRules pathRules() { return kPosixPathRules; }

}  // namespace salvenda::platform
