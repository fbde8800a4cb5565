// Klient - LAN messenger
#include "app/EndSignals.h"

namespace App {

// A window program gets no console signals; Windows asks its windows.
void EndSignals::Install(QWidget *)
{
}

} // namespace App
