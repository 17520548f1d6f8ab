#!/usr/bin/python3
"""The installed Halvane of scripts/package-test.sh, run as its system unit
would run it and checked from outside.

  settings UNIT           writes the service's settings file (free ports on
                          127.0.0.1 for the clients, the web page and TLS) and
                          prints the ports as JSON
  serve UNIT PORTS PHASE  starts ExecStart as the unit does (its User, Group,
                          the user's groups, Environment, WorkingDirectory,
                          UMask, a notify socket and a watchdog of this
                          script's own) and checks it: READY=1, the watchdog
                          fed, a value request (500) answered with 1500, the
                          same temperature in /api/current, the TLS
                          certificate's fingerprint logged, a storm warning
                          raised as the administrator (password on standard
                          input), an acquisition cycle; SIGTERM ends it in
                          order with status 0
  probe PORT WEBPORT PHASE
                          the value request, /api/current and the storm
                          warning of serve, on a server that runs
  snapshot UNIT           prints as JSON every row of the three databases,
                          and the hashes of the settings, the data sources
                          and the TLS pair (when there is one), read without
                          writing anything
  compare UNIT SNAPSHOT [TABLE...]
                          fails unless every row and file of SNAPSHOT is
                          there unchanged; the rows of the TABLEs named (the
                          server updates them in place) need only be there
Exit status 0 when every check holds, 1 with the failure on standard error.
"""
import configparser
import grp
import hashlib
import json
import os
import pwd
import shlex
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


class Failure(Exception):
    pass


def read_unit(path):
    """The [Service] settings that shape the process: a list per key."""
    service = {}
    section = None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]" and "=" in line:
                key, value = line.split("=", 1)
                service.setdefault(key, []).append(value)
    return service


def unit_environment(service):
    env = {}
    for line in service.get("Environment", []):
        for word in shlex.split(line):
            key, value = word.split("=", 1)
            env[key] = value
    return env


def last(service, key):
    values = service.get(key)
    if not values:
        raise Failure("the unit has no %s=" % key)
    return values[-1]


def folders(service):
    env = unit_environment(service)
    home = env["HOME"]
    return {
        "config": os.path.join(env.get("XDG_CONFIG_HOME", home + "/.config"), "Ostrel"),
        "data": os.path.join(env.get("XDG_DATA_HOME", home + "/.local/share"), "Ostrel"),
        "odbc_ini": env.get("ODBCINI", home + "/.odbc.ini"),
    }


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cmd_settings(unit):
    service = read_unit(unit)
    user = pwd.getpwnam(last(service, "User"))
    folder = folders(service)["config"]
    ports = {"listen": free_port(), "web": free_port(), "tls": free_port()}
    while len(set(ports.values())) < 3:
        ports["tls"] = free_port()
    missing = []
    head = folder
    while not os.path.isdir(head):
        missing.insert(0, head)
        head = os.path.dirname(head)
    for d in missing:
        os.mkdir(d, 0o700)
        os.chown(d, user.pw_uid, user.pw_gid)
    text = """REGEDIT4

[HKEY_CURRENT_USER\\Software]

[HKEY_CURRENT_USER\\Software\\Ostrel]

[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]
"Trigger"=dword:00000001
"ListenPort"=dword:%08x
"WebPort"=dword:%08x
"WebAddress"="127.0.0.1"
"TlsPort"=dword:%08x
"UserDB"="DSN=HALVANE_USERDB"
"WertDB"="DSN=HALVANE_WERTEDB"
"LogDB"="DSN=HALVANE_LOGDB"

[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM]
"Interface"=dword:00000000
"BaudRate"=dword:00000007
"ByteSize"=dword:00000008
"StopBit"=dword:00000000
"Parity"=dword:00000002
""" % (ports["listen"], ports["web"], ports["tls"])
    path = os.path.join(folder, "registry.reg")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chown(path, user.pw_uid, user.pw_gid)
    print(json.dumps(ports))


class Notify:
    """The service manager's notify socket: every datagram, read as it comes."""

    def __init__(self, folder, uid):
        self.path = os.path.join(folder, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chown(self.path, uid, -1)
        self.sock.settimeout(0.2)
        self.notes = []
        self.lock = threading.Lock()
        self.reading = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.reading:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.notes.extend(data.decode().split("\n"))

    def seen(self):
        with self.lock:
            return list(self.notes)

    def close(self):
        self.reading = False
        self.thread.join()
        self.sock.close()


def wait_for(what, check, timeout):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.2)


def start_as_unit(service, folder, notify):
    """ExecStart with what the unit gives the process."""
    user = pwd.getpwnam(last(service, "User"))
    group = grp.getgrnam(last(service, "Group"))
    env = {
        "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "USER": user.pw_name,
        "LOGNAME": user.pw_name,
        "HOME": user.pw_dir,
        "SHELL": user.pw_shell,
        "NOTIFY_SOCKET": notify.path,
        "WATCHDOG_USEC": str(int(last(service, "WatchdogSec")) * 1000000),
    }
    if os.path.exists("/etc/default/locale"):
        parser = configparser.ConfigParser()
        with open("/etc/default/locale") as f:
            parser.read_string("[l]\n" + f.read())
        if parser.has_option("l", "LANG"):
            env["LANG"] = parser.get("l", "LANG").strip('"')
    env.update(unit_environment(service))
    argv = shlex.split(last(service, "ExecStart"))
    err = open(os.path.join(folder, "halvane.stderr"), "w")
    process = subprocess.Popen(
        argv, cwd=last(service, "WorkingDirectory"), env=env, user=user.pw_uid,
        group=group.gr_gid, extra_groups=os.getgrouplist(user.pw_name, group.gr_gid),
        umask=int(last(service, "UMask"), 8), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=err)
    return process, err.name


def text(value):
    data = value.encode("cp1252")
    return bytes([len(data)]) + data


def exchange(port, request, size):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        data = b""
        while len(data) < size:
            chunk = s.recv(size - len(data))
            if not chunk:
                raise Failure("the connection closed after %d of %d bytes" % (len(data), size))
            data += chunk
    return data


def wire_temperature(port):
    data = exchange(port, struct.pack("<h", 500), 67)
    (msg_id,) = struct.unpack_from("<h", data, 0)
    if msg_id != 1500:
        raise Failure("the reply to 500 is %d" % msg_id)
    return struct.unpack_from("<f", data, 2 + 9)[0]


def web_temperature(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/current" % port, timeout=10) as r:
        return json.load(r)["Werte"]["Temperatur"]["Aktuell"]


def probe(listen_port, web_port, password, phase):
    """A value request, /api/current and the administrator's storm warning."""
    # The wire and the web page show the same current temperature
    # (a read that straddles a new draw of the values is taken again).
    for _ in range(10):
        before = web_temperature(web_port)
        wire = wire_temperature(listen_port)
        after = web_temperature(web_port)
        if before == after and struct.pack("<f", after) == struct.pack("<f", wire):
            break
        time.sleep(1)
    else:
        raise Failure("/api/current says %r, the wire %r" % (after, wire))
    print("%s: value request and /api/current: temperature %.1f" % (phase, wire))

    reply = struct.unpack("<h", exchange(
        listen_port, struct.pack("<h", 503) + text("Admin") + text(password), 2))[0]
    if reply != 1504:
        raise Failure("the administrator's storm warning was answered with %d" % reply)
    print("%s: storm warning raised as Admin (1504)" % phase)


def cmd_serve(unit, ports_file, phase):
    service = read_unit(unit)
    with open(ports_file) as f:
        ports = json.load(f)
    password = sys.stdin.readline().rstrip("\n")
    user = pwd.getpwnam(last(service, "User"))
    scratch = tempfile.mkdtemp(prefix="halvane-unit-")
    os.chmod(scratch, 0o755)
    notify = Notify(scratch, user.pw_uid)
    process, stderr_path = start_as_unit(service, scratch, notify)

    def stderr_lines():
        with open(stderr_path) as f:
            return f.read().splitlines()

    try:
        try:
            wait_for("READY=1", lambda: "READY=1" in notify.seen() or process.poll() is not None,
                     90)
            if process.poll() is not None:
                raise Failure("halvane ended with %d before READY=1" % process.returncode)
            print("%s: READY=1" % phase)
            wait_for("the watchdog to be fed", lambda: notify.seen().count("WATCHDOG=1") >= 2, 60)
            print("%s: the watchdog is fed" % phase)

            probe(ports["listen"], ports["web"], password, phase)

            wait_for("the TLS port in the log", lambda: any(
                "Netz: TLS unter Port %d, Zertifikat SHA-256 " % ports["tls"] in line
                for line in stderr_lines()), 60)
            cycle = "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!"
            wait_for("an acquisition cycle", lambda: any(
                line.endswith(cycle) for line in stderr_lines()), 150)
            print("%s: an acquisition cycle stored its row" % phase)
        finally:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            try:
                code = process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failure("halvane did not end within 60 s of SIGTERM")
        if code != 0:
            raise Failure("halvane ended with %d" % code)
        if not any(line.endswith("Programmende") for line in stderr_lines()):
            raise Failure("no \"Programmende\" on standard error")
        print("%s: SIGTERM ended it in order" % phase)
    except Failure:
        sys.stderr.write("halvane's standard error:\n" + "\n".join(stderr_lines()[-40:]) + "\n")
        raise
    finally:
        notify.close()
        os.unlink(notify.path)
        os.unlink(stderr_path)
        os.rmdir(scratch)


def data_sources(odbc_ini):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(odbc_ini)
    return {name: parser.get(name, "Database") for name in parser.sections()}


def read_rows(path):
    """Every row of every table, read without writing anything (no journal,
    no lock): the server must have ended in order, leaving no -wal file."""
    import sqlite3
    if os.path.exists(path + "-wal") and os.path.getsize(path + "-wal") > 0:
        raise Failure("%s has a write-ahead log left: the server did not end in order" % path)
    db = sqlite3.connect("file:%s?immutable=1" % path, uri=True)
    try:
        tables = [r[0] for r in db.execute(
            "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")]
        result = {}
        for table in tables:
            rows = db.execute('SELECT * FROM "%s" ORDER BY rowid' % table).fetchall()
            result[table] = [[repr(v) for v in row] for row in rows]
        return result
    finally:
        db.close()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def cmd_snapshot(unit):
    where = folders(read_unit(unit))
    databases = {}
    for name, path in sorted(data_sources(where["odbc_ini"]).items()):
        databases.setdefault(path, read_rows(path))
    files = {}
    for path in (os.path.join(where["config"], "registry.reg"), where["odbc_ini"],
                 os.path.join(where["data"], "halvane-tls.crt"),
                 os.path.join(where["data"], "halvane-tls.key")):
        # The TLS pair exists once a TLS port has been served.
        if os.path.exists(path):
            files[path] = sha256(path)
    print(json.dumps({"databases": databases, "files": files}))


def cmd_compare(unit, snapshot_file, updated_tables):
    with open(snapshot_file) as f:
        before = json.load(f)
    for path, digest in before["files"].items():
        if not os.path.exists(path):
            raise Failure("%s is gone" % path)
        if sha256(path) != digest:
            raise Failure("%s changed" % path)
    counts = []
    for path, tables in before["databases"].items():
        now = read_rows(path)
        for table, rows in tables.items():
            kept = now.get(table, [])
            if table in updated_tables:
                if len(kept) < len(rows):
                    raise Failure("%s [%s]: %d rows before, %d now"
                                  % (path, table, len(rows), len(kept)))
            elif kept[:len(rows)] != rows:
                raise Failure("%s [%s]: the %d rows from before are not all there unchanged"
                              % (path, table, len(rows)))
            counts.append("%s %d/%d" % (table, len(rows), len(kept)))
    print("every row kept (before/now): " + ", ".join(counts) +
          "; settings, data sources and the TLS pair unchanged")


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "settings":
            cmd_settings(argv[2])
        elif len(argv) == 5 and argv[1] == "serve":
            cmd_serve(argv[2], argv[3], argv[4])
        elif len(argv) == 5 and argv[1] == "probe":
            probe(int(argv[2]), int(argv[3]), sys.stdin.readline().rstrip("\n"), argv[4])
        elif len(argv) == 3 and argv[1] == "snapshot":
            cmd_snapshot(argv[2])
        elif len(argv) >= 4 and argv[1] == "compare":
            cmd_compare(argv[2], argv[3], argv[4:])
        else:
            sys.stderr.write(__doc__)
            return 2
    except Failure as e:
        sys.stderr.write("FAIL: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
