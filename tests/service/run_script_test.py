#!/usr/bin/python3
"""./run on a station PC without a display, on a build that is ready.

`./run service`, and `./run` with no display, set up what ./run sets up (the
data sources and the first administrator, whose password comes on standard
input as a person types it) and then run `halvane --service` in the
foreground: it serves a client on its port, and Ctrl-C (SIGINT) ends it in
order ("Programmende", exit status 0). A second run finds the administrator
and asks for no password. An unknown argument ends at once with the usage.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_test import (PASSWORD, Failure, PrivateHome, free_port, rows,  # noqa: E402
                      wait_for, write_registry)


def run_until_serving(home, source, argv, stdin_text):
    """Starts ./run with argv; once the service serves, Ctrl-C. Its stderr."""
    err_path = home.path("run-%d.err" % time.monotonic_ns())
    with open(err_path, "w") as err:
        p = subprocess.Popen([os.path.join(source, "run"), *argv], cwd=source, env=home.env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err,
                             text=True)
        try:
            p.stdin.write(stdin_text)
            p.stdin.close()
            text = lambda: open(err_path, encoding="utf-8").read()
            wait_for("the service to start",
                     lambda: "<6>Programm erfolgreich gestartet!" in text() or p.poll() is not None,
                     timeout=300)
            if p.poll() is not None:
                raise Failure("./run ended with %s: %s" % (p.returncode, text()))
            with socket.create_connection(("127.0.0.1", home.listen_port), timeout=10) as s:
                s.sendall(b"\xf4\x01")  # a value request (500)
                s.settimeout(10)
                if s.recv(2) != b"\xdc\x05":  # 1500: the values
                    raise Failure("no value reply")
            p.send_signal(signal.SIGINT)  # Ctrl-C
            code = p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
    text = open(err_path, encoding="utf-8").read()
    if code != 0:
        raise Failure("./run %s ended with %d: %s" % (" ".join(argv), code, text))
    if "<6>Programmende" not in text:
        raise Failure("no orderly end: " + text)
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    bad = subprocess.run([os.path.join(args.source, "run"), "nonsense"], capture_output=True,
                         text=True, timeout=60)
    if bad.returncode != 2 or "usage: ./run [server|service|client|kestrum]" not in bad.stderr:
        raise Failure("unknown argument: %d %s" % (bad.returncode, bad.stderr))

    home = PrivateHome(args, "ostrel-run-")
    try:
        home.env["OSTREL_RUN_BUILD"] = os.path.abspath(args.build)
        for name in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"):
            home.env.pop(name, None)
        home.listen_port = free_port()
        write_registry(home, home.listen_port, web_port=free_port())

        # The first run makes the administrator from the password typed.
        run_until_serving(home, args.source, ["service"], PASSWORD + "\n")
        users = rows(home, "UserDB", "SELECT UserName FROM User")
        if users != [("Admin",)]:
            raise Failure("administrator: %r" % users)
        # Without a display, ./run alone is the service; nothing is asked.
        run_until_serving(home, args.source, [], "")
        if not os.path.exists(home.path(".odbc.ini")):
            raise Failure("no data sources")
        print("ok")
    finally:
        home.close()


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print("FAILED:", e)
        sys.exit(1)
