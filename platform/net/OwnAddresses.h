// Klient - LAN messenger
#pragma once

#include "platform/net/TIdStack.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace Platform {

class AddressWatch;

// Who this station is on the network: its own address (the first IPv4
// address the name service gives for the host's name, or the first of an
// interface that is up), every address it has, and what follows a change
// of them that the kernel reports. The address is fixed at once when the
// hosts file tells it, else when the name service has; only the newest
// look-up counts, an older one may answer last.
//
// And the station's own latest search, whose copies come back to it from
// each of its LANs: DecideSearchCopy says which to answer.
class OwnAddresses : public QObject
{
public:
    explicit OwnAddresses(QObject *parent = nullptr);

    // The first look-up and the first reading of the interfaces; changes
    // are followed from then on. Once: a later call does nothing.
    void Start();

    const QString &LocalAddress() const { return m_local; }
    bool LocalAddressKnown() const { return m_known; }
    // Done runs once the address is known: at once, or when the name
    // service has told it, while context lives.
    void WhenLocalAddressKnown(QObject *context, std::function<void()> done);
    // Each time the address is fixed, the first time included.
    std::function<void(const QString &address)> OnLocalAddress;
    // When the address has changed since it was first fixed.
    std::function<void()> OnChanged;

    // Whether address is one of this host's IPv4 addresses, loopback
    // included, as last read: at the start, at each search, and after
    // every change the kernel reports.
    bool IsOwn(const QString &address) const;
    void Refresh();
    AddressWatch *Watch() const { return m_watch; }

    // The station's own search has left with counter from port.
    void SearchSent(quint16 counter, int port);

    enum class Verdict { Answer, Repeat, AnswerIfUnnamed };
    // The rule: a search request that is no copy of the own latest search,
    // or its first copy, is answered; a further copy is a repeat once a
    // copy answered before has a name, is answered when that one has none
    // (its reply could never be listed), and waits for that name while it
    // is not known (nameOfAnswered: nullopt).
    static Verdict DecideSearchCopy(bool copyOfOwnSearch, bool answeredBefore,
                                    const std::optional<TIdStack::Name> &nameOfAnswered);
    // The rule applied to a request from address:port carrying counter,
    // with what is known of names now; a copy that is to be answered is
    // noted as answered. With AnswerIfUnnamed, standing is the address
    // whose name decides.
    struct SearchCopy
    {
        Verdict verdict = Verdict::Answer;
        QString standing;
    };
    SearchCopy JudgeSearchCopy(const QString &address, int port, quint16 counter);

private:
    void changed();
    void lookUp();

    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void()> done;
    };
    AddressWatch *m_watch;
    QString m_local;
    bool m_started = false;
    bool m_known = false;
    int m_generation = 0;
    std::vector<Waiter> m_waiters;
    QSet<QString> m_own;
    // The latest search: its counter, the port it left from, and the
    // address of the copy of it answered last.
    std::optional<quint16> m_searchCounter;
    int m_searchPort = 0;
    std::optional<QString> m_answeredFrom;
};

} // namespace Platform
