// Klient - LAN messenger
//
// A netsh of a machine whose firewall cannot be changed (its service
// stopped), for the installer's tests under Wine: it fails every command,
// as Windows' netsh does then.
#include <cstdio>

int main()
{
    std::printf("The Windows Firewall service is not running.\n");
    return 1;
}
