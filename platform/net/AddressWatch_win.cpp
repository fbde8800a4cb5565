// Klient - LAN messenger
#include "platform/net/AddressWatch.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace Platform {

namespace {

// Called on a thread of the system's for an address added, removed or
// changed (its duplicate-address check done, its lifetime renewed): the
// burst's settling sorts out which of them mattered.
void CALLBACK addressChanged(void *context, MIB_UNICASTIPADDRESS_ROW *, MIB_NOTIFICATION_TYPE)
{
    AddressWatch::SystemNotification(context);
}

} // namespace

// Not the watch's thread: the change is handed to it.
void AddressWatch::SystemNotification(void *context)
{
    ChangedElsewhere(static_cast<AddressWatch *>(context));
}

void AddressWatch::listen()
{
    HANDLE handle = nullptr;
    if (NotifyUnicastIpAddressChange(AF_INET, &addressChanged, this, FALSE, &handle) == NO_ERROR)
        m_handle = qintptr(handle);
}

// Returns once no call of the callback is under way, so none can reach a
// watch that is gone; changes already posted go with the watch.
void AddressWatch::stopListening()
{
    if (m_handle != -1)
        CancelMibChangeNotify2(HANDLE(m_handle));
    m_handle = -1;
}

} // namespace Platform
