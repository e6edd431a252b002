#include "platform/notify.h"

#include <utility>

namespace salvenda::platform {

SystemNotifier::SystemNotifier()
    : SystemNotifier(Options {})
{ }

SystemNotifier::SystemNotifier(Options options)
    : m_options(std::move(options))
{ }

}  // namespace salvenda::platform
