// Klient - LAN messenger
#include "platform/base/SettleRule.h"

#include <algorithm>

namespace Platform {

SettleRule::Time SettleRule::Changed(Time now)
{
    if (!m_first)
        m_first = now;
    return std::min(now + Quiet, *m_first + Bound);
}

} // namespace Platform
