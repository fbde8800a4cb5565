"""Floods a netlink port with RTM_NEWADDR messages for the seconds given:
netlink_flood.py SECONDS PORT; prints how many it sent. Needs root."""
import socket, struct, sys, time
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)  # NETLINK_ROUTE
s.bind((0, 0))
# RTM_NEWADDR straight to the station's socket: a unicast waits for room
# where the kernel's own messages would be dropped, so the socket never runs dry.
message = struct.pack("=LHHLL", 16 + 8, 20, 0, 0, 0) + bytes(8)
to = (int(sys.argv[2]), 0)
until = time.monotonic() + float(sys.argv[1])
s.settimeout(0.2)
n = 0
while time.monotonic() < until:
    for _ in range(1000):
        try:
            s.sendto(message, to)
        except OSError:
            pass
    n += 1000
print(n)
