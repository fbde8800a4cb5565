// Klient - LAN messenger
// Linked with every object of one display-free floor (the socket layer, the
// general helpers) and Qt Core alone: a widget,
// a box or anything else of Qt's GUI used there leaves this unlinkable.
int main()
{
    return 0;
}
