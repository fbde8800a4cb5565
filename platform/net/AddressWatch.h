// Klient - LAN messenger
#pragma once

#include "platform/base/SettleRule.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace Platform {

// Tells when the host's IPv4 addresses have changed: a lease renewed to
// another address, a laptop moved to another network, a cable pulled. The
// system says so itself, whoever manages the network: on Linux the kernel
// on a netlink route socket (NetworkManager, systemd-networkd, ifupdown or
// a user with ip(8)), on Windows the IP helper's notification, so no
// daemon is needed. An interface coming up brings several changes in a
// row: OnChange runs once they have settled, by SettleRule, so that an
// address that keeps flapping elsewhere delays it by SettleRule::Bound at
// most.
class AddressWatch : public QObject
{
public:
    explicit AddressWatch(QObject *parent = nullptr);
    ~AddressWatch() override;

    std::function<void()> OnChange;

    static constexpr std::chrono::milliseconds Settle = SettleRule::Quiet;
    static constexpr int MaxReadsPerTurn = 64;

    // False where the system cannot be listened to; nothing is ever told then.
    bool Watching() const { return m_handle != -1; }
    // The system's socket or handle it listens on (tests speak to it).
    qintptr Handle() const { return m_handle; }

    // A change, as the system reports one (tests report their own).
    void Changed();
    // The same from any thread, as the system's callback reports it (on
    // Windows, from a thread of the system's); it joins the burst on the
    // watch's own thread.
    static void ChangedElsewhere(AddressWatch *watch);
#ifdef Q_OS_WIN
    // What the IP helper's notification does, on a thread of the system's,
    // with the context the watch registered (tests run it from a thread of
    // their own: Wine never calls it).
    static void SystemNotification(void *context);
#endif

private:
    // Starts and ends listening to the system; m_handle stays -1 where
    // that cannot be done.
    void listen();
    void stopListening();
    void readPending();

    // The netlink socket, or the Windows notification's handle.
    qintptr m_handle = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    SettleRule m_rule;
    QTimer m_settle;
};

} // namespace Platform
