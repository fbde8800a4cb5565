// Klient - LAN messenger
#include "platform/base/WaitingMessages.h"

#include <utility>

namespace Platform {

// Holds one stranger's message and a queue of partners' messages, one per key; Take empties the
// queue first.
void WaitingMessages::Add(Message message, bool partner)
{
    if (!partner) {
        m_stranger = std::move(message);
        return;
    }
    for (Message &waiting : m_partners)
        if (waiting.key == message.key) {
            // Overwritten in place, the partner keeps its turn in the queue.
            waiting = std::move(message);
            return;
        }
    m_partners.push_back(std::move(message));
}

std::optional<WaitingMessages::Message> WaitingMessages::Take()
{
    if (!m_partners.empty()) {
        Message next = std::move(m_partners.front());
        m_partners.pop_front();
        return next;
    }
    // The slot must be reset too: a moved-from optional still has a value, and Empty would stay
    // false.
    return std::exchange(m_stranger, std::nullopt);
}

} // namespace Platform
