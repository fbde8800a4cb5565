// Klient - LAN messenger
#include "platform/net/AddressWatch.h"

#include <QSocketNotifier>

namespace Platform {

AddressWatch::AddressWatch(QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(Settle);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (OnChange)
            OnChange();
    });
    listen();
}

AddressWatch::~AddressWatch()
{
    stopListening();
}

void AddressWatch::Changed()
{
    // Each change of a burst puts the moment off again.
    m_settle.start();
}

} // namespace Platform
