#!/usr/bin/python3
"""Halvane as a service, end to end: the real program with --service, no
display and no login, as the service manager starts it.

A private home with SQLite data sources and a settings file; `halvane
--service` starts with no DISPLAY, a notify socket of the test's own (as
systemd hands one over) and a watchdog. Checked from outside: the service
reports ready, feeds the watchdog, serves values over TCP, stores a row per
cycle and logs its lines with the journal's prefixes on standard error; its
web face shows the same temperature as the wire, in a real browser; a second
Halvane on the same settings file ends at once with exit status 1, and the
window version started on a virtual X server says so in a box and never asks
for a login; SIGTERM ends the service in order ("Programmende", exit status 0).
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.request
import json

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import (PASSWORD, Failure, PrivateHome, free_port, log_lines, rows,  # noqa: E402
                      start_xvfb, wait_for, write_registry, xdotool)


class Home(PrivateHome):
    """A private home without a display, and the service started in it."""

    def __init__(self, args):
        super().__init__(args, "ostrel-service-")
        self.env["TZ"] = "Europe/Berlin"
        for name in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"):
            self.env.pop(name, None)
        self.notify_path = os.path.join(self.root, "notify")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_path)
        self.notify.settimeout(0.2)
        self.notes = []
        self.notes_lock = threading.Lock()
        # The service manager reads every notification as it comes: a socket
        # left unread fills up, and sd_notify then blocks the service.
        self.reading = True
        self.reader = threading.Thread(target=self._read_notify, daemon=True)
        self.reader.start()

    def _read_notify(self):
        while self.reading:
            try:
                data = self.notify.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            with self.notes_lock:
                self.notes.extend(data.decode().split("\n"))

    def close(self):
        self.reading = False
        self.reader.join()
        self.notify.close()
        super().close()

    def start_service(self, name):
        env = dict(self.env, NOTIFY_SOCKET=self.notify_path, WATCHDOG_USEC="2000000")
        err = open(self.path(name + ".stderr"), "w")
        return subprocess.Popen([self.args.halvane, "--service"], env=env,
                                stdout=subprocess.DEVNULL, stderr=err)

    def stderr_lines(self, name):
        with open(self.path(name + ".stderr")) as f:
            return f.read().splitlines()

    def read_notes(self):
        """Every notification the service sent so far."""
        time.sleep(0.3)
        with self.notes_lock:
            return list(self.notes)


def wire_values(port):
    """One 500 over TCP: the 1500's temperature and wind speed."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(struct.pack("<h", 500))
        data = b""
        while len(data) < 67:
            chunk = s.recv(67 - len(data))
            if not chunk:
                raise Failure("the connection closed after %d bytes" % len(data))
            data += chunk
    (msg_id,) = struct.unpack_from("<h", data, 0)
    if msg_id != 1500:
        raise Failure("the reply to 500 is %d" % msg_id)
    return data[2:]


def text(value):
    data = value.encode("cp1252")
    return bytes([len(data)]) + data


def raise_storm(port, user, password):
    """A storm warning raised over the wire: the 503's reply id."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(struct.pack("<h", 503) + text(user) + text(password))
        data = b""
        while len(data) < 2:
            chunk = s.recv(2 - len(data))
            if not chunk:
                raise Failure("the connection closed before the reply to 503")
            data += chunk
    return struct.unpack("<h", data)[0]


def fetch_json(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as response:
        return json.load(response)


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def check_page(args, web_port):
    """The web page in a real browser shows the temperature that the server
    serves at that moment, formatted as Perolin formats it. (The station may
    draw new values while the browser starts: the page is compared with the
    current value, not with one read before.)"""
    sys.path.insert(0, os.path.join(args.source, "tests", "web"))
    from web_browser import Browser  # noqa: E402
    browser = Browser("Europe/Berlin", 1280, 900)
    seen = {}
    try:
        browser.driver.get("http://127.0.0.1:%d/" % web_port)

        def page_matches():
            served = fetch_json(web_port, "/api/current")["Werte"]["Temperatur"]["Aktuell"]
            seen["expected"] = "%.6g" % float32(served)
            seen["shown"] = browser.js(
                "const row = document.getElementById('Temperatur');"
                "return row ? row.querySelector('td').textContent : null;")
            return seen["shown"] == seen["expected"]

        try:
            wait_for("the page's temperature", page_matches, 30)
        except Failure:
            raise Failure("the page shows %r, the server serves %r" %
                          (seen.get("shown"), seen.get("expected")))
        browser.collect_logs()
        foreign = [u for u in browser.requests if u.startswith(("http:", "https:", "ws:", "wss:"))
                   and not u.startswith("http://127.0.0.1:%d/" % web_port)]
        if foreign:
            raise Failure("requests to another host: %r" % foreign)
    finally:
        browser.close()


def check_window_refused(home):
    """The window version, started while the service runs, shows its box and
    ends with 1 when the box is closed; it never reaches its login."""
    xvfb, display = start_xvfb()
    env = dict(home.env, DISPLAY=display)
    try:
        with open(home.path("window.stderr"), "w") as err:
            window = subprocess.Popen([home.args.halvane], env=env, stdout=subprocess.DEVNULL,
                                      stderr=err)
        try:
            found = wait_for("the window version's box", lambda: xdotool(
                env, "search", "--onlyvisible", "--name", "^Halvane$"), 60)
            if window.poll() is not None:
                raise Failure("the window version ended (%d) before its box was closed" %
                              window.returncode)
            if xdotool(env, "search", "--onlyvisible", "--name", "^Login$"):
                raise Failure("the window version asks for a login while the service runs")
            xdotool(env, "windowfocus", "--sync", found.splitlines()[-1])
            time.sleep(0.3)
            xdotool(env, "key", "Return")
            code = window.wait(timeout=60)
            if code != 1:
                raise Failure("the refused window version ended with %d" % code)
        finally:
            if window.poll() is None:
                window.kill()
                window.wait()
    finally:
        xvfb.kill()
        xvfb.wait()


def scenario(home):
    args = home.args
    home.run([os.path.join(args.source, "scripts", "setup-odbc.sh")])
    home.run([args.admin_tool, "--connect", "DSN=HALVANE_USERDB", "Admin"], PASSWORD + "\n")
    listen_port, web_port = free_port(), free_port()
    write_registry(home, listen_port, web_port=web_port)

    service = home.start_service("first")
    try:
        wait_for("READY=1", lambda: "READY=1" in home.read_notes(), 60)
        # Ready means listening: a value request is answered at once.
        wire_values(listen_port)
        wait_for("the watchdog to be fed", lambda: home.read_notes().count("WATCHDOG=1") >= 2, 30)

        # A second Halvane on the same settings file ends at once.
        second = home.start_service("second")
        try:
            code = second.wait(timeout=60)
        except subprocess.TimeoutExpired:
            second.kill()
            raise Failure("a second Halvane kept running")
        if code != 1:
            raise Failure("a second Halvane ended with %d" % code)
        if not any(line.startswith("<3>") for line in home.stderr_lines("second")):
            raise Failure("the second Halvane said nothing: %r" % home.stderr_lines("second"))
        check_window_refused(home)
        wire_values(listen_port)  # the service serves on

        # A cycle stores its row and logs its line, in [LogTab] and the journal.
        cycle = "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!"
        wait_for("an acquisition cycle", lambda: cycle in log_lines(home), 150)
        if not rows(home, "WertDB", 'SELECT "ID" FROM "Daten"'):
            raise Failure("no [Daten] row after the cycle")
        stderr = home.stderr_lines("first")
        if not any(l.startswith("<6>") and l.endswith("Programm erfolgreich gestartet!")
                   for l in stderr):
            raise Failure("no start line on standard error: %r" % stderr[:10])
        if not any(l.startswith("<6>") and l.endswith(cycle) for l in stderr):
            raise Failure("no cycle line on standard error")

        # A storm warning raised by a client is stored and logged.
        reply = raise_storm(listen_port, "Admin", PASSWORD)
        if reply != 1504:
            raise Failure("the storm warning was answered with %d" % reply)
        warnings = wait_for("the storm warning row",
                            lambda: rows(home, "LogDB", 'SELECT "Typ", "User" FROM "Warnings"'))
        if warnings != [(2, "Admin")]:
            raise Failure("unexpected [Warnings]: %r" % warnings)
        wait_for("the storm warning log line", lambda: "Netz: Remote-Sturm-Warnung ausgelöst von: "
                 "Admin" in log_lines(home))

        # The web face: the same temperature as the wire, from the same state.
        # (The station draws new values on its own clock and the web face
        # follows within seconds: a read that straddles a new draw is taken
        # again, a lasting difference fails.)
        for _ in range(10):
            before = fetch_json(web_port, "/api/current")["Werte"]["Temperatur"]["Aktuell"]
            (wire_temperature,) = struct.unpack_from("<f", wire_values(listen_port), 9)
            after = fetch_json(web_port, "/api/current")["Werte"]["Temperatur"]["Aktuell"]
            if before == after and struct.pack("<f", after) == struct.pack("<f", wire_temperature):
                break
            time.sleep(1)
        else:
            raise Failure("web %r, wire %r" % (after, wire_temperature))
        if args.browser:
            check_page(args, web_port)

        # SIGTERM ends it in order.
        started = time.monotonic()
        service.terminate()
        code = service.wait(timeout=60)
        print("the service ended %.1f s after SIGTERM" % (time.monotonic() - started))
        if code != 0:
            raise Failure("the service ended with %d after SIGTERM" % code)
        if "STOPPING=1" not in home.read_notes():
            raise Failure("no STOPPING=1 notification")
        if log_lines(home)[-1] != "Programmende":
            raise Failure("the last log line is %r" % log_lines(home)[-1])
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--halvane", required=True)
    parser.add_argument("--admin-tool", required=True)
    parser.add_argument("--browser", action="store_true", help="also check the page in Chromium")
    parser.add_argument("--keep", action="store_true", help="keep the temporary home")
    args = parser.parse_args()
    home = Home(args)
    try:
        scenario(home)
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        print("log lines: %r" % log_lines(home), file=sys.stderr)
        for name in ("first", "second", "window"):
            if os.path.exists(home.path(name + ".stderr")):
                print("--- %s standard error" % name, file=sys.stderr)
                print("\n".join(home.stderr_lines(name)[-40:]), file=sys.stderr)
        return 1
    finally:
        home.close()
    print("passed: the service")
    return 0


if __name__ == "__main__":
    sys.exit(main())
