// Klient - LAN messenger
#include "platform/net/AddressWatch.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <algorithm>

namespace Platform {

AddressWatch::AddressWatch(QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setTimerType(Qt::PreciseTimer);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        m_rule.Told();
        if (OnChange)
            OnChange();
    });
    listen();
}

AddressWatch::~AddressWatch()
{
    stopListening();
}

void AddressWatch::ChangedElsewhere(AddressWatch *watch)
{
    QMetaObject::invokeMethod(watch, [watch] { watch->Changed(); }, Qt::QueuedConnection);
}

void AddressWatch::Changed()
{
    // Each change of a burst puts the moment off again, within the rule's bound.
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    m_settle.start(std::max(milliseconds(0), m_rule.Changed(now) - now));
}

} // namespace Platform
