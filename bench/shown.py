"""Starts a program on this display and prints, as CLOCK_MONOTONIC seconds,
when it was started ("exec T") and when its first top-level window was
mapped ("shown T"); then waits until its standard input closes, and ends
the program. Run in the namespace and with the DISPLAY of the desktop."""

import ctypes
import subprocess
import sys
import time

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

d = x.XOpenDisplay(None)
x.XSelectInput(d, x.XDefaultRootWindow(d), SUBSTRUCTURE_NOTIFY_MASK)
x.XSync(d, 0)
event = (ctypes.c_long * 24)()
started = time.monotonic()
program = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while True:
    x.XNextEvent(d, event)
    if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == MAP_NOTIFY:
        break
shown = time.monotonic()
print(f"exec {started}\nshown {shown}", flush=True)
sys.stdin.read()
program.terminate()
program.wait()
