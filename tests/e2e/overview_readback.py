#!/usr/bin/python3
"""The real QOB_Server on a display, read back as its user sees it: its workstation table
through the accessibility bus (AT-SPI), and, with a panel on the session bus, its tray
icon's hint and its failure notification. Three cleaners' connections send what QOB sends.
Runs in a session bus, a display and a network of its own (overview-readback-test).

    overview_readback.py QOB_SERVER HELPERS_FOLDER
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import dbus
import pyatspi

server_binary, helpers = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, file=sys.stderr)


def within(seconds, probe):
    """The probe's first true answer within the time, else its last."""
    deadline = time.monotonic() + seconds
    while True:
        answer = probe()
        if answer or time.monotonic() > deadline:
            return answer
        time.sleep(0.1)


def start_server(settings=""):
    shutil.copy(server_binary, os.path.join(work, "QOB_Server"))
    if settings:
        with open(os.path.join(work, "QOB.D00"), "w", encoding="utf-8") as out:
            out.write("[QOB]\r\n" + settings)
    # A runtime folder of its own: the mark against a second start lives there, and another
    # test's server may run meanwhile.
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       XDG_RUNTIME_DIR=runtime)
    server = subprocess.Popen([os.path.join(work, "QOB_Server")], cwd=work, env=environment)

    def listening():
        try:
            socket.create_connection(("127.0.0.1", 6000), timeout=1).close()
            return True
        except OSError:
            return False

    if not within(15, listening):
        server.kill()
        sys.exit("FAILED: QOB_Server does not listen")
    return server


def end_server(server):
    server.send_signal(signal.SIGTERM)
    check(server.wait(20) == 0, "QOB_Server did not end with status 0")


class Cleaner:
    """One workstation's connection, as QOB keeps it open."""

    def __init__(self, name):
        self.name = name
        self.socket = socket.create_connection(("127.0.0.1", 6000), timeout=10)
        self.answers = self.socket.makefile("rb")

    def report(self, text):
        line = "%s: 17.12.2026 10:00:00 %s\r\n" % (self.name, text)
        self.socket.sendall(line.encode())
        check(self.answers.readline() == b"OK\r\n", "no OK for " + line.strip())

    def close(self):
        self.answers.close()
        self.socket.close()


def overview_rows():
    """The table "Arbeitsplätze" of QOB_Server's window, row by row, as AT-SPI gives it."""
    for application in pyatspi.Registry.getDesktop(0):
        if application is None or application.name != "QOB_Server":
            continue
        found = pyatspi.findDescendant(
            application, lambda node: node.getRoleName() == "table" and node.name == "Arbeitsplätze")
        if found is None:
            return []
        table = found.queryTable()
        # A table still being built has headers and cells that are not there yet: none
        # then, and the caller asks again.
        headers = [table.getColumnHeader(c) for c in range(table.nColumns)]
        cells = [[table.getAccessibleAt(r, c) for c in range(table.nColumns)]
                 for r in range(table.nRows)]
        if None in headers or any(None in row for row in cells):
            return []
        return [dict(zip((h.name for h in headers), (cell.name for cell in row))) for row in cells]
    return []


# The window, without a notification area: the rows as the user reads them.
server = start_server()
kasse, lager, buero = Cleaner("Kasse1"), Cleaner("Lager"), Cleaner("Buero")
for cleaner in (kasse, lager, buero):
    cleaner.report("ONLINE")
kasse.report("[96 12 345 678] -> [9612345678]")
kasse.report("[12 34] -> [1234]")
lager.report("(17.12.2026 10:00:00) Fehler Zwischenablage!")
buero.report("OFFLINE")
buero.close()


def settled():
    """The rows once the closed connection shows, else none."""
    rows = overview_rows()
    return rows if any(r.get("Verbunden") == "nein" for r in rows) else []


rows = within(15, settled)
names = [r.get("Arbeitsplatz") for r in rows]
check(len(rows) == 3, "the table shows %d rows: %s" % (len(rows), rows))
check(names[:1] == ["Lager"], "the workstation with a failure does not come first: %s" % names)
by_name = {r.get("Arbeitsplatz"): r for r in rows}
for name, connected, rewrites, failed in (("Kasse1", "ja", "2", "0"), ("Lager", "ja", "0", "1"),
                                          ("Buero", "nein", "0", "0")):
    row = by_name.get(name, {})
    check(row.get("Verbunden") == connected, "%s: Verbunden %r" % (name, row.get("Verbunden")))
    check(row.get("Umschreibungen") == rewrites, "%s: Umschreibungen %r" % (name, row.get("Umschreibungen")))
    check(row.get("Fehler") == failed, "%s: Fehler %r" % (name, row.get("Fehler")))
    check(row.get("Adresse") == "127.0.0.1", "%s: Adresse %r" % (name, row.get("Adresse")))
check(by_name.get("Buero", {}).get("Letzte Meldung", "").endswith("OFFLINE"),
      "Buero's last report is not OFFLINE: %r" % by_name.get("Buero"))
kasse.close()
lager.close()
end_server(server)

# With a panel: the tray icon's hint, and the failure notification "Fehler melden" asks for.
panel = subprocess.Popen(["/usr/bin/python3", os.path.join(helpers, "fake_desktop_services.py"), work])
within(10, lambda: os.path.exists(os.path.join(work, "ready")))
server = start_server("Server_Notify=1\r\n")
kasse, lager = Cleaner("Kasse1"), Cleaner("Lager")
kasse.report("ONLINE")
lager.report("ONLINE")
lager.report("(17.12.2026 10:05:00) Fehler Zwischenablage!")


def hint():
    try:
        with open(os.path.join(work, "items"), encoding="utf-8") as items:
            sender, path = items.read().split("\n")[-2].split(" ")
        item = dbus.SessionBus().get_object(sender, path)
        tool_tip = item.Get("org.kde.StatusNotifierItem", "ToolTip",
                            dbus_interface="org.freedesktop.DBus.Properties")
        return " ".join(str(part) for part in tool_tip[2:] if str(part))
    except (OSError, IndexError, ValueError, dbus.DBusException):
        return ""


expected = "QOB-Server: 2 verbunden, 1 mit Fehlern"
check(within(15, lambda: hint() == expected),
      "the tray icon's hint is %r, not %r" % (hint(), expected))
kasse.close()
expected = "QOB-Server: 1 verbunden, 1 mit Fehlern"
check(within(15, lambda: hint() == expected), "after a close the hint is %r" % hint())


def notifications():
    try:
        with open(os.path.join(work, "notifications"), encoding="utf-8") as shown:
            return shown.read().splitlines()
    except OSError:
        return []


shown = within(10, notifications)
check(shown == ["QOB-Server\tLager: 17.12.2026 10:00:00 (17.12.2026 10:05:00) Fehler Zwischenablage!"],
      "the failure notification was %r" % shown)
lager.close()
end_server(server)
panel.terminate()
shutil.rmtree(work)
print("FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
