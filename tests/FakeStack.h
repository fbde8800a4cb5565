// Klient - LAN messenger
#pragma once

#include "platform/TIdStack.h"

#include <QHash>
#include <arpa/inet.h>

// A name service with made-up names, installed as GStack for one test.
class FakeStack : public Platform::TIdStack
{
public:
    // GStack points at this object until the destructor sets it to null, so two of these must not
    // overlap.
    FakeStack() { Platform::SetGStack(this); }
    ~FakeStack() override { Platform::SetGStack(nullptr); }

    QString hostName = QStringLiteral("klient-test");
    QHash<QString, QStringList> byName;   // name -> addresses
    QHash<QString, QString> byAddress;    // dotted -> name
    QStringList interfaces;

protected:
    QString HostName() override { return hostName; }
    // An unknown name gives an empty list.
    QStringList AddressesByName(const QString &name) override { return byName.value(name); }
    std::optional<QString> NameByAddress(quint32 networkOrder) override
    {
        in_addr a{};
        a.s_addr = networkOrder;
        // inet_ntoa takes network order, so the result matches the dotted keys of byAddress; its
        // static buffer is copied at once.
        const QString dotted = QString::fromLatin1(inet_ntoa(a));
        // Keeps an address without a name apart from one whose name is empty.
        if (!byAddress.contains(dotted))
            return std::nullopt;
        return byAddress.value(dotted);
    }
    QStringList InterfaceAddresses() override { return interfaces; }
};
