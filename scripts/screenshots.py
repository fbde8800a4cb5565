"""Takes the README's pictures from the real program: two stations in
network namespaces find each other and exchange a message; each window is
captured as it is then, with the frame a window manager (openbox) gives it.
Run through scripts/screenshots.sh, as root."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

from lab import lan as lanmod
from lab.desktop import Klient

OUT = os.path.join(HERE, "..", "docs")
BINARY = os.path.abspath(os.path.join(HERE, "..", "build", "klient"))


def main():
    lanmod.require_root()
    with lanmod.Lan() as lan:
        a = lan.add_station("stacja-a", 1)
        b = lan.add_station("stacja-b", 2)
        ka = Klient(a, binary=BINARY, window_manager=True)
        kb = Klient(b, binary=BINARY, window_manager=True)
        search = ka.search()
        lanmod.wait_for(lambda: ka.desktop.frame(search)["outer"][3] == 2 * 13 + 50, what="both stations listed")
        time.sleep(0.5)  # painted, not only sized
        ka.desktop.x("import", "-frame", "-window", search, os.path.join(OUT, "select-partner.png"))
        ka.ok()
        lanmod.wait_for(lambda: not ka.desktop.windows("^Select Partner$"), 5, what="window to hide")
        ka.pick(6)
        ka.send()
        kb.wait_log(lambda l: l[-1].endswith("->Dzień dobry!"), what="the message at B")
        kb.pick(2)
        kb.send()
        ka.wait_log(lambda l: l[-1].endswith("->siema"), what="the answer at A")
        ka.desktop.click(ka.main, (300, 180))  # drop the selection reading the log left
        ka.desktop.x("xdotool", "mousemove", "0", "0")
        ka.desktop.x("import", "-frame", "-window", ka.main, os.path.join(OUT, "klient.png"))
    print("docs/klient.png and docs/select-partner.png written")


if __name__ == "__main__":
    main()
