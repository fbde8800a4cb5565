// Klient - LAN messenger
#include "platform/net/TIdUDPServer.h"

#include "platform/base/Exception.h"

#include <QBuffer>
#include <QSocketNotifier>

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

void TIdUDPServer::Dispatch(QByteArrayView datagram, const QString &peerIP, int peerPort)
{
    if (datagram.size() > BufferSize || !OnUDPRead)
        return;
    m_binding.PeerIP = peerIP;
    m_binding.PeerPort = peerPort;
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
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_reading = true;
    readAvailable();
    m_reading = false;
    if (m_notifier)
        m_notifier->setEnabled(true);
}

} // namespace Platform
