// Klient - LAN messenger
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace Platform {

// Tells when the host's IPv4 addresses have changed: a lease renewed to
// another address, a laptop moved to another network, a cable pulled. The
// kernel says so on a netlink route socket, whoever manages the network
// (NetworkManager, systemd-networkd, ifupdown or a user with ip(8)), so no
// daemon is needed. An interface coming up brings several changes in a
// row: OnChange runs once they have settled.
class AddressWatch : public QObject
{
public:
    explicit AddressWatch(QObject *parent = nullptr);
    ~AddressWatch() override;

    std::function<void()> OnChange;

    static constexpr std::chrono::milliseconds Settle{500};
    static constexpr int MaxReadsPerTurn = 64;

    // False where the kernel cannot be listened to; nothing is ever told then.
    bool Watching() const { return m_fd >= 0; }

    // A change, as the kernel's messages report one (tests report their own).
    void Changed();

private:
    void readPending();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_settle;
};

} // namespace Platform
