"""The real klient as a citizen of a desktop: notifications through a real
D-Bus session bus, and what a screen reader reads through the accessibility
bus (AT-SPI)."""

import json
import os
import subprocess
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Desktop, Klient, notification_recorder

MESSAGE = bytes.fromhex("10000000")

# Prints the accessible tree of every application named Klient, as JSON.
READ_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lab", "at_spi_tree.py")


def find(tree, **want):
    """Every node of the tree with the given fields."""
    found = []
    stack = list(tree)
    while stack:
        node = stack.pop(0)
        if all(node.get(k) == v for k, v in want.items()):
            found.append(node)
        stack.extend(node["children"])
    return found


class Notifications(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)
        self.desktop = Desktop(self.a)
        self.desktop.session_bus()
        self.peer = self.b.socket(8760)

    def recorder(self, *args):
        p, calls = notification_recorder(self.a, self.desktop, *args)
        self.recorder_input = p.stdin
        return calls

    def focus(self, win):
        self.desktop.x("xdotool", "windowfocus", "--sync", win)
        time.sleep(0.3)  # for the station to see that its window is no longer active

    def other_window(self):
        self.a.popen(["xmessage", "-geometry", "+800+40", "somewhere else"], env=self.desktop.env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.desktop.window("^xmessage$")

    def say(self, text):
        self.peer.sendto(MESSAGE + text, (self.a.ip, 8760))

    def test_messages_while_elsewhere(self):
        calls = self.recorder()
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        elsewhere = self.other_window()
        self.focus(elsewhere)

        self.say(b"siema")
        first = calls.get(timeout=10)
        self.assertEqual({k_: first[k_] for k_ in ("app", "replaces", "icon", "summary", "body", "actions", "hints",
                                                   "timeout")},
                         {"app": "Klient", "replaces": 0, "icon": "klient", "summary": "10.77.0.2",
                          "body": "siema", "actions": [], "hints": {"desktop-entry": "klient"}, "timeout": -1})

        # The same sender again: its notification is replaced; the body is the log's text.
        self.say(b"Elo\tkoniec")
        second = calls.get(timeout=10)
        self.assertEqual((second["replaces"], second["body"]), (first["id"], "Elo\ufffdkoniec"))

        # While the window is active: none.
        self.focus(k.main)
        self.say(b"hahaha")
        time.sleep(0.5)
        self.focus(elsewhere)
        self.say(b"KWARD RLZ")
        self.assertEqual(calls.get(timeout=10)["body"], "KWARD RLZ")
        self.assertTrue(calls.empty())
        lines = k.log()
        self.assertEqual(lines[1:], ["10.77.0.2->siema", "10.77.0.2->Elo\ufffdkoniec", "10.77.0.2->hahaha",
                                     "10.77.0.2->KWARD RLZ"])

    def test_a_click_leads_back(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                if window_manager:
                    self.desktop = Desktop(self.a, window_manager=True)
                    self.desktop.session_bus()
                self.click_leads_back()

    def click_leads_back(self):
        calls = self.recorder("--actions")
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        elsewhere = self.other_window()
        self.focus(elsewhere)
        self.say(b"siema")
        call = calls.get(timeout=10)
        self.assertEqual((call["actions"], call["hints"]), (["default", "Pokaż"], {"desktop-entry": "klient"}))

        def focused():
            return self.desktop.x("xdotool", "getwindowfocus").strip()

        # Another program's notification clicked: nothing happens here.
        self.recorder_input.write(f"invoke {call['id'] + 100} default\n")
        self.recorder_input.flush()
        time.sleep(1)
        self.assertEqual(focused(), elsewhere)

        self.recorder_input.write(f"invoke {call['id']} default\n")
        self.recorder_input.flush()
        lanmod.wait_for(lambda: focused() == k.main, 5, what="the main window to be the active one")
        k.close()
        k.process.wait(10)

    def test_conversation_with_popups_that_expire(self):
        # Three stations write in turn; the service closes every popup before
        # the same station writes again. Each message is a notification of
        # its sender's, never the summary for many stations.
        calls = self.recorder("--expire", "300")
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        self.focus(self.other_window())
        peers = [self.peer] + self.b.senders(["10.77.0.3", "10.77.0.4"])
        rounds = 4
        for r in range(rounds):
            for n, peer in enumerate(peers):
                peer.sendto(MESSAGE + f"runda {r}".encode(), (self.a.ip, 8760))
                time.sleep(0.15)
        got = [calls.get(timeout=10) for _ in range(rounds * len(peers))]
        summaries = [c for c in got if c["summary"] == "Wiadomości od wielu stacji"]
        print(f"figure: a conversation of {len(peers)} stations with popups that expire after 0.3 s: "
              f"{len(got) - len(summaries)} of {len(got)} messages shown as their sender's, "
              f"{len(summaries)} in the summary", flush=True)
        self.assertEqual(summaries, [])
        self.assertEqual(sorted({c["summary"] for c in got}), ["10.77.0.2", "10.77.0.3", "10.77.0.4"])
        self.assertEqual(k.log()[1:], [f"10.77.0.{2 + n}->runda {r}" for r in range(rounds) for n in range(3)])

    def test_partner_never_waits_behind_strangers(self):
        """A desktop that takes a second for each notification: while one is
        on its way, a partner's message that falls between strangers' is
        shown after it, not replaced by the newest stranger's."""
        calls = self.recorder("--slow", "1000")
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        self.focus(self.other_window())
        strangers = self.b.senders(["10.77.0.11", "10.77.0.12", "10.77.0.13"])
        self.say(b"pierwsza")  # the partner's own notification makes it one
        self.assertEqual(calls.get(timeout=10)["body"], "pierwsza")
        time.sleep(1.3)
        strangers[0].sendto(MESSAGE + b"a", (self.a.ip, 8760))
        self.assertEqual(calls.get(timeout=10)["body"], "a")
        strangers[1].sendto(MESSAGE + b"b", (self.a.ip, 8760))
        time.sleep(0.05)
        self.say(b"druga")
        time.sleep(0.05)
        strangers[2].sendto(MESSAGE + b"c", (self.a.ip, 8760))
        got = [calls.get(timeout=10)["body"] for _ in range(2)]
        self.assertEqual(got, ["druga", "c"])
        time.sleep(1.5)
        self.assertTrue(calls.empty())

    def test_written_to_is_no_new_sender(self):
        """The user writes to a station first; amid a flood of new senders
        that has filled the summary, its reply has a notification of its own."""
        calls = self.recorder()
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        k.set_partner(self.b.ip)
        k.pick(0)
        k.send()
        self.focus(self.other_window())
        for stranger in self.b.senders([f"10.77.0.{20 + n}" for n in range(8)]):
            stranger.sendto(MESSAGE + b"obcy", (self.a.ip, 8760))
            time.sleep(0.05)
        lanmod.wait_for(lambda: calls.get(timeout=10)["summary"] == "Wiadomości od wielu stacji", 20,
                        interval=0, what="the strangers' summary")
        self.say(b"odpowiedz")
        reply = lanmod.wait_for(lambda: (lambda c: c if c["body"].endswith("odpowiedz") else None)(calls.get(timeout=10)),
                                20, interval=0, what="the reply's notification")
        self.assertEqual((reply["summary"], reply["body"]), ("10.77.0.2", "odpowiedz"),
                         "the station written to counted as a new sender")

    def test_no_service(self):
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        self.focus(self.other_window())
        self.say(b"siema")
        self.say(b"Elo")
        lines = k.wait_log(lambda l: len(l) == 3, what="both messages in the log")
        self.assertEqual(lines[1:], ["10.77.0.2->siema", "10.77.0.2->Elo"])
        self.assertFalse(k.desktop.windows("^Error$"))

    def test_service_that_never_answers(self):
        calls = self.recorder("--silent")
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        self.focus(self.other_window())
        self.say(b"siema")
        calls.get(timeout=10)  # asked, and left waiting
        self.say(b"Elo")
        quick = k.drop_down()
        lines = k.wait_log(lambda l: len(l) == 3, what="both messages in the log")
        self.assertEqual(lines[1:], ["10.77.0.2->siema", "10.77.0.2->Elo"])
        self.assertFalse(k.desktop.windows("^Error$"))
        print(f"figure: with a notification service that never answers, the drop-down opened in {quick:.3f} s",
              flush=True)


class ScreenReader(unittest.TestCase):
    def test_what_is_read(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        d = Desktop(a)
        d.session_bus()
        d.accessibility_bus()
        d.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        k = Klient(a, desktop=d)
        k.greeting()

        def tree():
            return json.loads(d.x("/usr/bin/python3", READ_TREE))

        frames = lanmod.wait_for(lambda: find(tree(), role="frame", name="Klient"), 10, what="the main window's frame")
        self.assertEqual(len(frames), 1)

        k.search()
        lanmod.recv(peer)
        peer.sendto(b"\x01\x00\x00\x00", (a.ip, 8760))
        k.wait_listed(2)
        now = tree()
        search = find(now, role="frame", name="Select Partner")
        self.assertEqual(len(search), 1)
        entries = find(search, role="radio button")
        self.assertEqual([(e["name"], e["checked"]) for e in entries],
                         [("<ja>stacja-a(10.77.0.1)", False), ("stacja-b(10.77.0.2)", True)])
        self.assertEqual(len(find(search, role="push button", name="OK")), 1)

        k.ok()
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        labels = lanmod.wait_for(lambda: find(tree(), role="label", description="Nazwa partnera"), 10,
                                 what="the partner's label")
        self.assertEqual([l["name"] for l in labels], ["stacja-b"])


if __name__ == "__main__":
    lanmod.main()
