// Klient - LAN messenger
#include "network/SearchAnswerer.h"

#include "protocol/Datagram.h"

#include <QtEndian>

#include <cstring>

SearchAnswerer::~SearchAnswerer()
{
    Platform::TIdUDPBase::CloseDescriptor(m_socket);
}

void SearchAnswerer::Use(qintptr socket, quint16 port)
{
    qintptr old = -1;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        old = m_socket;
        m_socket = socket;
        m_port = port;
    }
    Platform::TIdUDPBase::CloseDescriptor(old);
}

namespace {

// Loopback, "this network", multicast and broadcast senders get the
// window's answer, with all it checks.
bool ordinary(quint32 networkOrder)
{
    const quint32 a = qFromBigEndian(networkOrder);
    const quint32 first = a >> 24;
    return first != 0 && first != 127 && first < 224;
}

} // namespace

void SearchAnswerer::Answer(std::vector<Platform::TIdUDPServer::Incoming> &part)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socket == -1)
        return;
    std::vector<Reply> replies;
    for (Platform::TIdUDPServer::Incoming &d : part) {
        if (d.port == m_port || !ordinary(d.address) || Datagram::Classify(d.data) != Datagram::Kind::SearchRequest)
            continue;
        replies.push_back({{}, d.address, &d});
    }
    if (replies.empty())
        return;
    const QByteArray reply = Datagram::SearchReply();
    for (Reply &r : replies) {
        std::memcpy(r.bytes, reply.constData(), sizeof r.bytes);
        Datagram::StampCounter(r.bytes, m_counter++);
    }
    send(m_socket, replies);
    // What the system did not take is the window's to send, with its
    // counter: every counter is one datagram's.
    for (const Reply &r : replies)
        if (!r.search->answered)
            r.search->reply = QByteArray(r.bytes, sizeof r.bytes);
}
