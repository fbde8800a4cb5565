// Klient - LAN messenger
#include "platform/net/TIdUDPServer.h"

#include "platform/base/Exception.h"

#include <QBuffer>

namespace Platform {

TIdUDPServer::TIdUDPServer(QObject *parent)
    : QObject(parent)
{
}

TIdUDPServer::~TIdUDPServer()
{
    switchOff();
}

void TIdUDPServer::SetActive(bool value)
{
    if (value == Active())
        return;
    if (!value) {
        switchOff();
        return;
    }

    OpenSocket();
    bindExclusively();
    startReading();
}

void TIdUDPServer::ClearBindings()
{
    switchOff();
}

void TIdUDPServer::switchOff()
{
    stopReading();
    CloseSocket();
}

void TIdUDPServer::Dispatch(QByteArrayView datagram, const QString &peerIP, int peerPort, bool answered,
                            const QByteArray &reply)
{
    if (datagram.size() > BufferSize || !OnUDPRead)
        return;
    m_binding.PeerIP = peerIP;
    m_binding.PeerPort = peerPort;
    m_binding.Answered = answered;
    m_binding.Reply = reply;
    QByteArray bytes = QByteArray::fromRawData(datagram.data(), datagram.size());
    QBuffer data(&bytes);
    data.open(QIODevice::ReadOnly);
    try {
        OnUDPRead(this, data, m_binding);
    } catch (...) {
        // A datagram whose handling fails is abandoned without a word.
    }
}

void TIdUDPServer::readPending()
{
    // A handler that spins an event loop must not see the next datagram
    // before it has returned.
    if (m_reading)
        return;
    m_reading = true;
    readAvailable();
    m_reading = false;
}

} // namespace Platform
