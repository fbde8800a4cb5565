// Klient - LAN messenger
#pragma once

#include "platform/net/TIdStack.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>

namespace Platform {

// Names that the computers of a LAN give for themselves, for addresses the
// name service has no name for (a small office's DHCP clients rarely have
// reverse DNS): multicast DNS, which Linux, Apple and Windows 10 and later
// answer, and NetBIOS node status, which Windows answers. Blocking, off the
// window's thread, within Within. An answer counts only when it comes from
// the address asked about and names that address; anything else is dropped.
class LanNames
{
public:
    using Name = TIdStack::Name;

    static constexpr std::chrono::milliseconds Within{1000};
    static constexpr std::chrono::milliseconds Again{300};  // one more query, for a lost datagram
    static constexpr int MaxRead = 64;  // answers read of each socket in one look-up
    static constexpr quint16 MdnsPort = 5353;
    static constexpr quint16 NetbiosPort = 137;
    static constexpr quint32 MdnsGroup = 0xE00000FB;  // 224.0.0.251, host order

    // Asks the computer at address (network order) for its name.
    static Name Ask(quint32 address);

    // The system's own multicast DNS service (Avahi), where there is one:
    // nullopt when there is none or it did not answer within, else its
    // answer. With none, a look-up takes at most Within plus Again.
    using Service = std::function<std::optional<Name>(quint32 address, std::chrono::milliseconds within)>;
    static void SetService(Service service);

    // The datagrams, for the tests and the fuzzer. A PTR question for
    // d.c.b.a.in-addr.arpa, as a legacy unicast query (from a port other
    // than 5353, answered to it), and its answer's name.
    static QByteArray MdnsQuery(quint32 address, quint16 id);
    static Name ParseMdnsAnswer(const QByteArray &datagram, quint16 id, quint32 address);
    // A node status request for "*", and the computer's name in its answer:
    // the first unique name of the workstation service.
    static QByteArray NodeStatusQuery(quint16 id);
    static Name ParseNodeStatus(const QByteArray &datagram, quint16 id);

    // What may be shown as a computer's name: a host name's letters,
    // digits, hyphens and underscores in dot-separated labels, and no more
    // than a DNS name holds.
    static bool Acceptable(const QString &name);

private:
    // The two sockets of one look-up: NetBIOS's connected to the address,
    // multicast DNS's sending out of the interface toward it. Opening,
    // sending, waiting and reading are the system's.
    class Exchange
    {
    public:
        explicit Exchange(quint32 address);
        ~Exchange();
        Exchange(const Exchange &) = delete;
        Exchange &operator=(const Exchange &) = delete;

        bool Ready() const { return m_netbios != -1 && m_mdns != -1; }
        void SendNodeStatus();
        void SendMdns();
        Name Collect(std::chrono::steady_clock::time_point until);

    private:
        void open();
        void send(qintptr socket, const QByteArray &datagram, quint32 address, quint16 port);
        // Which of the two sockets has a datagram, waiting until at most.
        struct Readable
        {
            bool netbios = false;
            bool mdns = false;
        };
        Readable wait(std::chrono::steady_clock::time_point until);
        // One datagram with its sender, or nullopt when there is none.
        struct Datagram
        {
            QByteArray bytes;
            quint32 from = 0;
            quint16 port = 0;
        };
        std::optional<Datagram> receive(qintptr socket);
        // What is left until until, for a wait of the system's.
        static int millisecondsTo(std::chrono::steady_clock::time_point until);

        quint32 m_address;
        quint16 m_id;
        qintptr m_netbios = -1;
        qintptr m_mdns = -1;
        bool m_netbiosSent = false;
        bool m_mdnsSent = false;
    };
};

} // namespace Platform
