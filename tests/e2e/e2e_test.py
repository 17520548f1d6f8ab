#!/usr/bin/python3
"""End-to-end tests of the real programs under a virtual X server.

A person's path: the data sources and the first administrator are set up,
Halvane starts and its login dialog is typed into (xdotool), Perolin starts
and receives values, a storm warning is raised from Perolin's menu with its
login dialog, and the results are checked where a user would see them: the
[Warnings] and [LogTab] rows in the SQLite files, the bytes the client
received, and screenshots of the windows.

Scenarios:
  network  values, a storm warning from the client, the acquisition cycle,
           then a server restart that keeps every stored row
  serial   a station on a pseudo-terminal aliased as COM1: its frames reach
           the values the client receives
  several  three clients watch one server: a storm warning raised from one
           reaches all three, the history chart of the last day, and a server
           restart that every client comes back from by itself
  tls      Halvane serves only its TLS port; Perolin connects with TLS, its
           certificate box is answered after comparing the fingerprint with
           Halvane's log, values and a storm warning go over the encrypted link
"""
import argparse
import os
import pty
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

PASSWORD = "Sturm-und-Drang-7"


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=60.0, interval=0.25):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


# Ports handed out or bound by this run: a port is released between
# free_port and the program that binds it, so the kernel may offer it again.
_taken_ports = set()


def _probe_port():
    """A port the kernel offers on the wildcard address. Without SO_REUSEADDR
    it offers none that a socket of any address holds, in TIME_WAIT too: the
    programs bind every address, where such a port would be refused."""
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        address = ("::", 0)
    except OSError:
        s = socket.socket()
        address = ("0.0.0.0", 0)
    with s:
        s.bind(address)
        return s.getsockname()[1]


def free_port():
    """A port free on every address that this run has not handed out or bound yet."""
    while True:
        port = _probe_port()
        if port not in _taken_ports:
            _taken_ports.add(port)
            return port


def start_xvfb():
    """A virtual X server on a free display: its process and the display name."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        raise Failure("Xvfb did not start")
    return xvfb, ":" + number


def xdotool(env, *args):
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                            timeout=60)
    return result.stdout.strip() if result.returncode == 0 else ""


class PrivateHome:
    """A temporary home folder with its own settings, data sources and data,
    and the environment that points the programs at it (no display)."""

    def __init__(self, args, prefix):
        self.args = args
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            # unixODBC looks up the home folder itself; point it at ours.
            "ODBCINI": os.path.join(self.root, ".odbc.ini"),
        })
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        # Under the sanitizer build the unit tests check for leaks. The programs
        # reach their data sources by name, and unixODBC's installer library
        # keeps the parsed ~/.odbc.ini for the life of the process and is
        # unloaded before the leak check runs, so its blocks cannot even be
        # attributed, let alone suppressed: leave leak checking to the unit tests.
        if "ASAN_OPTIONS" in self.env:
            self.env["ASAN_OPTIONS"] += ":detect_leaks=0"

    def close(self):
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def run(self, argv, stdin_text=None):
        result = subprocess.run(argv, env=self.env, input=stdin_text, text=True,
                                capture_output=True, timeout=120)
        if result.returncode != 0:
            raise Failure("%s failed: %s %s" % (argv[0], result.stdout, result.stderr))
        return result.stdout


class Desktop(PrivateHome):
    """A private home, a virtual X server and the programs started in it."""

    def __init__(self, args):
        super().__init__(args, "ostrel-e2e-")
        self.processes = []
        self.xvfb, self.env["DISPLAY"] = start_xvfb()

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.kill()
                p.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        super().close()

    def start(self, program):
        log = open(self.path(os.path.basename(program) + ".log"), "a")
        p = subprocess.Popen([program], env=self.env, stdout=log, stderr=log)
        self.processes.append(p)
        return p

    def xdotool(self, *args):
        return xdotool(self.env, *args)

    def window(self, title, timeout=60.0):
        found = wait_for("window " + title,
                         lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title),
                         timeout)
        return found.splitlines()[-1]

    def windows(self, title):
        found = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
        return found.splitlines() if found else []

    def no_window(self, title):
        return not self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title)

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)
        time.sleep(0.3)

    def type_text(self, text):
        self.xdotool("type", "--delay", "30", text)

    def key(self, *keys):
        for k in keys:
            self.xdotool("key", k)
            time.sleep(0.25)

    def screenshot(self, window, name):
        out = os.path.join(self.args.screenshots, name)
        os.makedirs(self.args.screenshots, exist_ok=True)
        # Without a window manager an obscured window has no pixels: raise it.
        self.xdotool("windowraise", window)
        time.sleep(0.5)
        subprocess.run(["import", "-window", window, out], env=self.env, check=True, timeout=60)
        return out

    def login(self, user, password):
        dialog = self.window("Login")
        self.focus(dialog)
        self.type_text(user)
        self.key("Tab")
        self.type_text(password)
        self.key("Return")
        wait_for("the login dialog to close", lambda: self.no_window("Login"), 30)


def write_registry(home, listen_port, client_port=None, interface=0, web_port=None,
                   server_extra="", client_extra=""):
    """The settings file: Halvane on listen_port with the three data sources
    and the station on interface; its web page on web_port (a free one when
    none is given), on the loopback address only, so that no test takes a
    port of the machine on every interface; Perolin on client_port of this
    host when given."""
    folder = home.path("config", "Ostrel")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    if web_port is None:
        web_port = free_port()
    web = '"WebPort"=dword:%08x\n"WebAddress"="127.0.0.1"\n' % web_port + server_extra
    text = """REGEDIT4

[HKEY_CURRENT_USER\\Software]

[HKEY_CURRENT_USER\\Software\\Ostrel]

[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]
"Trigger"=dword:00000001
"ListenPort"=dword:%08x
%s"UserDB"="DSN=HALVANE_USERDB"
"WertDB"="DSN=HALVANE_WERTEDB"
"LogDB"="DSN=HALVANE_LOGDB"

[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM]
"Interface"=dword:%08x
"BaudRate"=dword:00000007
"ByteSize"=dword:00000008
"StopBit"=dword:00000000
"Parity"=dword:00000002
""" % (listen_port, web, interface)
    if client_port is not None:
        text += """
[HKEY_CURRENT_USER\\Software\\Ostrel\\Perolin]
"Port"=dword:%08x
"IpAdresse"=dword:7f000001
"Trigger"=dword:00000001
""" % client_port + client_extra
    path = os.path.join(folder, "registry.reg")
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)


def database(desk, name):
    return desk.path("data", "Ostrel", name + ".sqlite")


def rows(desk, name, sql):
    path = database(desk, name)
    if not os.path.exists(path):
        return []
    con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10)
    try:
        return con.execute(sql).fetchall()
    except sqlite3.OperationalError:
        return []
    finally:
        con.close()


def log_lines(desk):
    return [r[0] for r in rows(desk, "LogDB", 'SELECT "Message" FROM "LogTab" ORDER BY "ID"')]


def logged(desk, line):
    return line in log_lines(desk)


def parse_messages(data):
    """The complete server-to-client messages in data, as (id, payload)."""
    found, at = [], 0
    while at + 2 <= len(data):
        (msg_id,) = struct.unpack_from("<h", data, at)
        start = at + 2
        if msg_id == 1500:
            end = start + 65
        elif msg_id == 1520:
            if start + 4 > len(data):
                break
            (count,) = struct.unpack_from("<I", data, start)
            end = start + 4 + 29 * count
        elif msg_id == 1502:
            break  # not requested in these scenarios
        else:
            end = start
        if end > len(data):
            break
        found.append((msg_id, data[start:end]))
        at = end
    return found


class RecordingProxy(threading.Thread):
    """Forwards one client connection to the server and keeps the bytes that
    the server sent, so the test sees what reached the client."""

    def __init__(self, server_port):
        super().__init__(daemon=True)
        self.server_port = server_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        _taken_ports.add(self.port)
        self.received = bytearray()
        self.lock = threading.Lock()

    def run(self):
        client, _ = self.listener.accept()
        server = socket.create_connection(("127.0.0.1", self.server_port))

        def pump(src, dst, keep):
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if keep:
                    with self.lock:
                        self.received += data
                dst.sendall(data)
            dst.close()

        threading.Thread(target=pump, args=(client, server, False), daemon=True).start()
        pump(server, client, True)

    def data_messages(self):
        """Every 1500 the client received, as (direction, fluctuation, speed)."""
        with self.lock:
            data = bytes(self.received)
        found = []
        for msg_id, payload in parse_messages(data):
            if msg_id == 1500:
                direction, fluctuation, speed = struct.unpack_from("<fBf", payload, 0)
                found.append((direction, fluctuation, round(speed, 3)))
        return found


class FanProxy(threading.Thread):
    """Forwards every client connection to the server, each over a
    connection of its own, and keeps per client what the server sent. A
    client that connects while the server is away is closed at once, as the
    server's own port would refuse it."""

    def __init__(self, server_port):
        super().__init__(daemon=True)
        self.server_port = server_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        _taken_ports.add(self.port)
        self.lock = threading.Lock()
        self.streams = []  # per accepted connection: (client port, bytes received)

    def run(self):
        while True:
            client, address = self.listener.accept()
            try:
                server = socket.create_connection(("127.0.0.1", self.server_port), timeout=5)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            received = bytearray()
            with self.lock:
                self.streams.append((address[1], received))
            threading.Thread(target=self.pump, args=(client, server, None), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, received),
                             daemon=True).start()

    def pump(self, src, dst, keep):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if keep is not None:
                    with self.lock:
                        keep += data
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def messages(self):
        """The messages of every connection so far, oldest connection first."""
        with self.lock:
            return [parse_messages(bytes(received)) for _, received in self.streams]

    def connections(self):
        with self.lock:
            return len(self.streams)


def prepare(desk, interface):
    desk.run([os.path.join(desk.args.source, "scripts", "setup-odbc.sh")])
    desk.run([desk.args.admin_tool, "--connect", "DSN=HALVANE_USERDB", "Admin"], PASSWORD + "\n")
    # The proxy binds first, so that the server's port is not the one it gets.
    proxy = RecordingProxy(0)
    listen_port = proxy.server_port = free_port()
    write_registry(desk, listen_port, proxy.port, interface)
    return proxy


def start_server(desk):
    desk.start(desk.args.halvane)
    desk.login("Admin", PASSWORD)
    window = desk.window("Halvane")
    wait_for("the main window's first line", lambda: logged(desk, "Programm erfolgreich gestartet!"))
    return window


def scenario_network(desk):
    proxy = prepare(desk, interface=0)
    server_window = start_server(desk)
    server = desk.processes[0]
    proxy.start()

    client = desk.start(desk.args.perolin)
    client_window = desk.window("Perolin")
    wait_for("values to reach the client", proxy.data_messages)
    wait_for("the value request in the log",
             lambda: logged(desk, "Netz: Automatische Messwert-Anforderung")
             and logged(desk, "Daten wurden verschickt"))
    direction, fluctuation, speed = proxy.data_messages()[0]
    if not (30 <= direction <= 69 and 0 <= fluctuation <= 3 and 10.0 <= speed <= 29.9):
        raise Failure("simulated values out of range: %r" % ((direction, fluctuation, speed),))

    # Storm warning from the client's menu: Steuerung > Warnung > Sturmwarnung
    # (the submenu is the fourth item, after "Verlauf...").
    desk.focus(client_window)
    desk.key("alt+s", "Down", "Down", "Down", "Right", "s")
    desk.login("Admin", PASSWORD)
    warnings = wait_for("the storm warning row",
                        lambda: rows(desk, "LogDB", 'SELECT "Typ", "User" FROM "Warnings"'))
    if warnings != [(2, "Admin")]:
        raise Failure("unexpected [Warnings]: %r" % warnings)
    wait_for("the storm warning log line",
             lambda: logged(desk, "Netz: Remote-Sturm-Warnung ausgelöst von: Admin"))
    time.sleep(1)
    desk.screenshot(client_window, "perolin-storm.png")
    tool = desk.start(desk.args.kestrum)
    desk.screenshot(desk.window("Kestrum"), "kestrum.png")
    tool.kill()
    tool.wait()

    # One acquisition cycle (Trigger is one minute).
    wait_for("an acquisition cycle",
             lambda: logged(desk, "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!"),
             timeout=150)
    before = {
        "log": rows(desk, "LogDB", 'SELECT * FROM "LogTab" ORDER BY "ID"'),
        "warnings": rows(desk, "LogDB", 'SELECT * FROM "Warnings" ORDER BY "ID"'),
        "daten": rows(desk, "WertDB", 'SELECT * FROM "Daten" ORDER BY "ID"'),
        "users": rows(desk, "UserDB", 'SELECT * FROM "User" ORDER BY "ID"'),
    }
    if not before["daten"]:
        raise Failure("no [Daten] row after the acquisition cycle")

    # Values on command (Steuerung > Werte abrufen), now with the stored row's
    # minima and maxima.
    received = len(proxy.data_messages())
    desk.focus(client_window)
    desk.key("alt+s", "a")
    wait_for("the manually requested values", lambda: len(proxy.data_messages()) > received)
    wait_for("the manual request in the log",
             lambda: logged(desk, "Netz: Manuelle Messwert-Anforderung"))
    time.sleep(1)
    desk.screenshot(client_window, "perolin.png")
    desk.screenshot(server_window, "halvane.png")

    # Restart: close the server as a person would, start it again, log in.
    client.kill()
    client.wait()
    desk.focus(server_window)
    desk.key("Escape")
    wait_for("the server to end", lambda: server.poll() is not None, 30)
    if not logged(desk, "Programmende"):
        raise Failure('no "Programmende" line')
    start_server(desk)
    after = {
        "log": rows(desk, "LogDB", 'SELECT * FROM "LogTab" ORDER BY "ID"'),
        "warnings": rows(desk, "LogDB", 'SELECT * FROM "Warnings" ORDER BY "ID"'),
        "daten": rows(desk, "WertDB", 'SELECT * FROM "Daten" ORDER BY "ID"'),
        "users": rows(desk, "UserDB", 'SELECT * FROM "User" ORDER BY "ID"'),
    }
    for table, old in before.items():
        if after[table][:len(old)] != old:
            raise Failure("rows of %s changed across the restart" % table)
    if len(after["log"]) <= len(before["log"]):
        raise Failure("the restarted server logged nothing")


def scenario_serial(desk):
    master, slave = pty.openpty()
    tty.setraw(master)
    aliases = desk.path("config", "Ostrel", "dosdevices")
    os.makedirs(aliases, exist_ok=True)
    os.symlink(os.ttyname(slave), os.path.join(aliases, "com1"))
    proxy = prepare(desk, interface=2)  # "COM1"

    stop = threading.Event()

    def station():
        frame = bytes([0x02, 0x3F, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03])  # 10.0, 5, 139
        while not stop.is_set():
            try:
                os.write(master, frame)
            except OSError:
                pass
            time.sleep(0.2)

    threading.Thread(target=station, daemon=True).start()
    try:
        start_server(desk)
        time.sleep(2)  # let the reader take a few frames before the client asks
        proxy.start()
        desk.start(desk.args.perolin)
        client_window = desk.window("Perolin")
        values = wait_for("values to reach the client", proxy.data_messages)
        if values[0] != (139.0, 5, 10.0):
            raise Failure("the station's wind values did not arrive: %r" % (values[0],))
        time.sleep(1)
        desk.screenshot(client_window, "perolin-station.png")
    finally:
        stop.set()


def fill_last_day(desk):
    """[Daten] with a row a minute over the last 24 hours, in the table the
    server would create: smooth curves for the history chart."""
    import math
    path = database(desk, "WertDB")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    con = sqlite3.connect(path)
    con.execute('CREATE TABLE IF NOT EXISTS "Daten" ("ID" INTEGER PRIMARY KEY, '
                '"Timestamp" TIMESTAMP, "Windrichtung" REAL, "Windschwankung" SMALLINT, '
                '"Windsgeschwindigkeit" REAL, "Temperatur" REAL, "Luftdruck" REAL, '
                '"Luftfeuchtigkeit" REAL, "Niederschlag" INTEGER)')
    now = int(time.time())
    rows = []
    for i in range(24 * 60, 0, -1):
        t = now - 60 * i
        phase = 2 * math.pi * (i / (24 * 60.0))
        rows.append((time.strftime("%Y-%m-%d %H:%M:%S.000", time.localtime(t)),
                     (200 + 120 * math.sin(phase * 3)) % 360, i % 4,
                     12 + 9 * math.sin(phase * 2 + 1), 2 - 6 * math.cos(phase),
                     1012 + 8 * math.sin(phase + 0.5), 70 + 20 * math.sin(phase * 1.5),
                     max(0, int(30 * math.sin(phase * 4)))))
    con.executemany('INSERT INTO "Daten" ("Timestamp", "Windrichtung", "Windschwankung", '
                    '"Windsgeschwindigkeit", "Temperatur", "Luftdruck", "Luftfeuchtigkeit", '
                    '"Niederschlag") VALUES (?, ?, ?, ?, ?, ?, ?, ?)', rows)
    con.commit()
    con.close()


def scenario_several(desk):
    desk.run([os.path.join(desk.args.source, "scripts", "setup-odbc.sh")])
    desk.run([desk.args.admin_tool, "--connect", "DSN=HALVANE_USERDB", "Admin"], PASSWORD + "\n")
    fill_last_day(desk)
    proxy = FanProxy(0)
    listen_port = proxy.server_port = free_port()
    write_registry(desk, listen_port, proxy.port, 0)
    server_window = start_server(desk)
    server = desk.processes[0]
    proxy.start()

    clients = 3
    for _ in range(clients):
        desk.start(desk.args.perolin)
    wait_for("three client windows", lambda: len(desk.windows("Perolin")) >= clients)
    client_windows = desk.windows("Perolin")

    def ids(connection):
        return [msg_id for msg_id, _ in connection]

    wait_for("values at every client",
             lambda: proxy.connections() == clients
             and all(1500 in ids(c) for c in proxy.messages()))

    # A storm warning raised from one client reaches every client.
    before = [len(c) for c in proxy.messages()]
    desk.focus(client_windows[0])
    desk.key("alt+s", "Down", "Down", "Down", "Right", "s")
    desk.login("Admin", PASSWORD)
    wait_for("the storm warning at every client",
             lambda: all(1504 in ids(c[n:]) for c, n in zip(proxy.messages(), before)))

    # The last day as a picture: Steuerung > Verlauf... The chart asks for the
    # day itself; the replies counted are those that came after it opened (a
    # client also asks once when it connects).
    before_chart = [len(c) for c in proxy.messages()]
    desk.focus(client_windows[0])
    desk.key("alt+s", "v")
    chart = desk.window("Verlauf \\(24 Stunden\\)")

    def history_counts():
        return [struct.unpack_from("<I", payload, 0)[0]
                for c, n in zip(proxy.messages(), before_chart)
                for msg_id, payload in c[n:] if msg_id == 1520]

    try:
        wait_for("a day of history", lambda: any(n >= 23 * 60 for n in history_counts()))
    except Failure:
        raise Failure("no day of history: the replies held %r rows" % history_counts())
    time.sleep(2)
    desk.screenshot(chart, "perolin-chart.png")

    # The server ends and starts again: every client comes back by itself.
    desk.focus(server_window)
    desk.key("Escape")
    wait_for("the server to end", lambda: server.poll() is not None, 30)
    connections_before = proxy.connections()
    start_server(desk)
    back = time.monotonic()

    def all_back():
        if len(desk.windows("Perolin")) > 2 * clients:
            raise Failure("a client showed more than one box for the restart")
        fresh = proxy.messages()[connections_before:]
        served = [c for c in fresh if 1500 in ids(c)]
        return len(served) >= clients

    wait_for("every client to show values again", all_back, timeout=40)
    print("clients back %.1f s after the server" % (time.monotonic() - back))


def window_area(desk, window):
    geometry = dict(line.split("=", 1)
                    for line in desk.xdotool("getwindowgeometry", "--shell", window).splitlines()
                    if "=" in line)
    return int(geometry.get("WIDTH", "0")) * int(geometry.get("HEIGHT", "0"))


def scenario_tls(desk):
    desk.run([os.path.join(desk.args.source, "scripts", "setup-odbc.sh")])
    desk.run([desk.args.admin_tool, "--connect", "DSN=HALVANE_USERDB", "Admin"], PASSWORD + "\n")
    listen_port, tls_port = free_port(), free_port()
    write_registry(desk, listen_port, listen_port, 0,
                   server_extra='"TlsPort"=dword:%08x\n"PlainListen"=dword:00000000\n' % tls_port,
                   client_extra='"Tls"=dword:00000001\n"TlsPort"=dword:%08x\n' % tls_port)
    start_server(desk)
    start = "Netz: TLS unter Port %d, Zertifikat SHA-256 " % tls_port
    line = wait_for("the TLS start line",
                    lambda: [m for m in log_lines(desk) if m.startswith(start)])[0]
    fingerprint = line[len(start):]
    cert = desk.path("data", "Ostrel", "halvane-tls.crt")
    printed = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert],
                             capture_output=True, text=True, check=True).stdout.strip()
    if printed != "sha256 Fingerprint=" + fingerprint:
        raise Failure("fingerprint %r, openssl prints %r" % (fingerprint, printed))
    mode = os.stat(desk.path("data", "Ostrel", "halvane-tls.key")).st_mode & 0o777
    if mode != 0o600:
        raise Failure("key file mode %o" % mode)
    with socket.socket() as plain:
        if plain.connect_ex(("127.0.0.1", listen_port)) == 0:
            raise Failure("the plain port is open with PlainListen 0")

    desk.start(desk.args.perolin)
    # The main window and the certificate box, both named "Perolin": the box
    # is the smaller one. A person compares the fingerprint and says Yes.
    wait_for("the certificate box", lambda: len(desk.windows("Perolin")) >= 2)
    windows = desk.windows("Perolin")
    box = min(windows, key=lambda w: window_area(desk, w))
    desk.screenshot(box, "perolin-tls-pin.png")
    desk.focus(box)
    desk.key("Return")
    wait_for("the value request over TLS",
             lambda: logged(desk, "Netz: Automatische Messwert-Anforderung")
             and logged(desk, "Daten wurden verschickt"))
    registry = open(desk.path("config", "Ostrel", "registry.reg"), encoding="utf-8",
                    errors="replace").read()
    if fingerprint not in registry:
        raise Failure("the pinned fingerprint is not in Perolin's settings")

    client_window = [w for w in desk.windows("Perolin") if w != box][-1]
    desk.focus(client_window)
    desk.key("alt+s", "Down", "Down", "Down", "Right", "s")
    desk.login("Admin", PASSWORD)
    wait_for("the storm warning over TLS",
             lambda: logged(desk, "Netz: Remote-Sturm-Warnung ausgelöst von: Admin"))
    desk.screenshot(client_window, "perolin-tls.png")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["network", "serial", "several", "tls"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--halvane", required=True)
    parser.add_argument("--perolin", required=True)
    parser.add_argument("--kestrum", required=True)
    parser.add_argument("--admin-tool", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary home")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    desk = Desktop(args)
    try:
        {"network": scenario_network, "serial": scenario_serial,
         "several": scenario_several, "tls": scenario_tls}[args.scenario](desk)
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        print("log lines: %r" % log_lines(desk), file=sys.stderr)
        for name in ("halvane.log", "perolin.log"):
            if os.path.exists(desk.path(name)):
                print("--- " + name, file=sys.stderr)
                print(open(desk.path(name)).read()[-3000:], file=sys.stderr)
        return 1
    finally:
        desk.close()
    print("passed: " + args.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
