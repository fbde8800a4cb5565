// Klient - LAN messenger
#pragma once

#include <QString>

#include <deque>
#include <optional>

namespace Platform {

// The messages that wait while the desktop is still busy with the last
// one: only the newest stranger's, and each conversation partner's newest,
// which go first and which no stranger's replaces.
class WaitingMessages
{
public:
    struct Message
    {
        QString key, title, text;
    };

    void Add(Message message, bool partner);
    std::optional<Message> Take();
    bool Empty() const { return !m_stranger && m_partners.empty(); }

private:
    std::optional<Message> m_stranger;
    std::deque<Message> m_partners;
};

} // namespace Platform
