// Klient - LAN messenger
// Compiled as a file of the socket layer is. With WIDGET defined it asks for
// a widget, which must not compile there; without, it must.
#include "platform/net/TIdUDPClient.h"

#ifdef WIDGET
#include <QWidget>
#else
#include <QObject>
#endif
