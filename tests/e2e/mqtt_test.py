#!/usr/bin/python3
"""Halvane and an MQTT broker, end to end: the real `halvane --service` with
MqttHost set, Debian's mosquitto on a free loopback port and mosquitto_sub
watching. Checked from outside: availability "online" and the eleven
discovery configurations (each parsed), a state after the first cycle with
every quantity, and "offline" from the broker's last will once Halvane is
killed with SIGKILL.
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import Failure, free_port, log_lines, wait_for, write_registry  # noqa: E402
from service_test import Home  # noqa: E402

QUANTITIES = ["temperature", "air_pressure", "humidity", "precipitation", "wind_speed",
              "wind_direction", "wind_fluctuation", "temperature_min", "temperature_max"]


class Subscriber:
    """mosquitto_sub -v on the broker, every line noted as (topic, payload)."""

    def __init__(self, port):
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-v",
             "-t", "halvane/#", "-t", "homeassistant/#"],
            stdout=subprocess.PIPE, text=True)
        self.messages = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((topic, payload))

    def find(self, topic, payload=None):
        with self.lock:
            return [m for m in self.messages
                    if m[0] == topic and (payload is None or m[1] == payload)]

    def close(self):
        self.process.terminate()
        self.process.wait()


def start_broker(home, port):
    config = home.path("mosquitto.conf")
    with open(config, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
        if os.getuid() == 0:
            f.write("user root\n")
    broker = subprocess.Popen(["mosquitto", "-c", config], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    wait_for("the broker", lambda: subprocess.run(
        ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", "probe", "-m", "x"],
        capture_output=True).returncode == 0, 30)
    return broker


def add_mqtt_settings(home, port):
    path = home.path("config", "Ostrel", "registry.reg")
    with open(path) as f:
        text = f.read()
    anchor = '"LogDB"="DSN=HALVANE_LOGDB"\n'
    mqtt = ('"MqttHost"="127.0.0.1"\n"MqttPort"=dword:%08x\n"MqttNodeId"="halvane_e2e"\n'
            % port)
    with open(path, "w") as f:
        f.write(text.replace(anchor, anchor + mqtt))


def scenario(home):
    args = home.args
    home.run([os.path.join(args.source, "scripts", "setup-odbc.sh")])
    broker_port = free_port()
    broker = start_broker(home, broker_port)
    subscriber = Subscriber(broker_port)
    service = None
    try:
        write_registry(home, free_port())
        add_mqtt_settings(home, broker_port)
        service = home.start_service("first")
        wait_for("online", lambda: subscriber.find("halvane/availability", "online"), 60)
        configs = wait_for("eleven configurations", lambda: (
            lambda found: found if len(found) == 11 else None)(
            [m for m in subscriber.messages if m[0].startswith("homeassistant/")]), 30)
        for topic, payload in configs:
            config = json.loads(payload)
            if config["availability_topic"] != "halvane/availability":
                raise Failure("%s: %r" % (topic, config))
            if config["device"]["name"] != "Halvane":
                raise Failure("%s: %r" % (topic, config))
        wait_for("the MQTT line", lambda: any(
            line.startswith("MQTT: Verbunden mit 127.0.0.1:") for line in log_lines(home)), 30)

        states = wait_for("a state after the first cycle",
                          lambda: subscriber.find("halvane/state"), 150)
        state = json.loads(states[0][1])
        missing = [q for q in QUANTITIES if q not in state]
        if missing or "time" not in state or "sources" not in state:
            raise Failure("state without %r: %r" % (missing, state))

        service.kill()  # SIGKILL: no orderly end
        service.wait()
        wait_for("offline from the last will",
                 lambda: subscriber.find("halvane/availability", "offline"), 60)
    finally:
        if service is not None and service.poll() is None:
            service.kill()
            service.wait()
        subscriber.close()
        broker.terminate()
        broker.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--halvane", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary home")
    args = parser.parse_args()
    home = Home(args)
    try:
        scenario(home)
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        print("log lines: %r" % log_lines(home), file=sys.stderr)
        return 1
    finally:
        home.close()
    print("passed: MQTT")
    return 0


if __name__ == "__main__":
    sys.exit(main())
