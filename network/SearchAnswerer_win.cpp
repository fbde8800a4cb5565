// Klient - LAN messenger
#include "network/SearchAnswerer.h"

// Not on Windows: there the window's thread answers every search, as the
// listening thread hands it over.
void SearchAnswerer::close(qintptr)
{
}

void SearchAnswerer::send(qintptr, std::vector<Reply> &)
{
}
