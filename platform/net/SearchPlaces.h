// Klient - LAN messenger
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

namespace Platform {

// Further places each search goes to besides the LANs the host is on, as
// whoever deploys the station names them (--search): a routed network's
// directed broadcast (10.1.2.255) or a single station, searched at once,
// and networks (10.1.3.0/24), searched by one unicast search per address,
// paced and capped so that an office's intrusion detection sees no sweep.
class SearchPlaces
{
public:
    // Addresses searched one by one, all networks together, and their pace.
    static constexpr int MaxSwept = 1024;
    static constexpr std::chrono::milliseconds Pace{10};  // 100 a second

    // One place as given, or several separated by commas; the mistake, in
    // words for the command line, when one is no place. Nothing is kept of
    // a text with a mistake in it.
    std::optional<QString> Add(const QString &places);

    // Host byte order.
    const std::vector<quint32> &AtOnce() const { return m_atOnce; }
    const std::vector<quint32> &Swept() const { return m_swept; }
    bool Empty() const { return m_atOnce.empty() && m_swept.empty(); }

    // The program's, from its command line.
    static SearchPlaces &Given();

private:
    std::vector<quint32> m_atOnce;
    std::vector<quint32> m_swept;
};

} // namespace Platform
