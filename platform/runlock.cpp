#include "platform/runlock.h"

// What every system's run lock does alike: the lock file's name, and
// releasing the lock when the holder goes.

namespace salvenda::platform {

namespace {

constexpr const char* kLockName = ".salvenda-en-curso";

}  // namespace

const char* RunLock::fileName() { return kLockName; }

bool isRunLockName(const std::string& name) { return name == kLockName; }

RunLock::~RunLock() { release(); }

}  // namespace salvenda::platform
