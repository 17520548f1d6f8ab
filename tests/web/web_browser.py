"""Helpers for driving Halvane's web page in headless Chromium: the test host
that serves a fixed day of values, and a browser with a fresh profile that
records its network requests. Used by web_browser_test.py and the page's
benchmark (bench/web_page_bench.py)."""
import json
import os
import shutil
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


class Host:
    """web-test-host on a free loopback port, driven through its standard input."""

    def __init__(self, program, env, end=None, extra=(), port=0):
        argv = [program, "--port", str(port)]
        if end is not None:
            argv += ["--end", str(end)]
        argv += list(extra)
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            raise Failure("web-test-host did not start: %r" % line)
        self.port = int(line[1])
        self.url = "http://127.0.0.1:%d" % self.port

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        if self.process.stdout.readline().strip() != "published":
            raise Failure("web-test-host did not publish after " + command)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)


class Browser:
    """Headless Chromium with a fresh profile, its own time zone and a log of
    every request it makes."""

    def __init__(self, tz, width=1280, height=900, mobile=False):
        self.profile = tempfile.mkdtemp(prefix="ostrel-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--disable-dev-shm-usage",
                         "--user-data-dir=" + self.profile]:
            options.add_argument(argument)
        if not mobile:
            options.add_argument("--window-size=%d,%d" % (width, height))
        else:
            options.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": width, "height": height, "pixelRatio": 2}})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        env = dict(os.environ)
        env["TZ"] = tz
        service = Service("/usr/bin/chromedriver", env=env)
        self.driver = webdriver.Chrome(service=service, options=options)
        self.requests = []
        self.console = []

    def collect_logs(self):
        """Moves the browser's network and console entries into requests and console."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])
        self.console += self.driver.get_log("browser")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
