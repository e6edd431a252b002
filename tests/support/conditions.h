#pragma once
// The conditions of the platform's errors by name in a failed QCOMPARE.

#include "platform/systemerror.h"

#include <QtTest>

namespace salvenda::platform {

inline char* toString(SystemError::Condition condition) { return qstrdup(conditionName(condition)); }

}  // namespace salvenda::platform
