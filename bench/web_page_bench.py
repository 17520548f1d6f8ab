#!/usr/bin/python3
"""How long Halvane's web page takes to show in a browser: headless Chromium
loads the page from the test host (a day of one-minute rows, served by the
web face as Halvane serves it) over loopback, five times with an empty cache (a fresh profile
each) and five times again with the cache of the first load (the browser
revalidates, the server answers 304). Printed: the median of each step, in
milliseconds from the start of the navigation: the page's HTML received, the
document parsed (DOMContentLoaded, Chart.js and the page's script run), the
load event, the values shown, the five charts drawn.

  web_page_bench.py --host <web-test-host> [runs = 5]
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from web_browser import Browser, Host, wait_for  # noqa: E402

STEPS = ["html", "parsed", "load", "values", "charts"]
MEASURE = """
    const nav = performance.getEntriesByType('navigation')[0];
    const mark = (name) => (performance.getEntriesByName(name)[0] || {}).startTime;
    return {html: nav.responseEnd, parsed: nav.domContentLoadedEventEnd, load: nav.loadEventEnd,
            values: mark('halvane-werte'), charts: mark('halvane-diagramme')};"""


def measure(browser, url):
    browser.driver.get(url)
    return wait_for("the page to show its charts",
                    lambda: (lambda m: m if m["charts"] and m["load"] else None)(browser.js(MEASURE)),
                    30, 0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("runs", nargs="?", type=int, default=5)
    args, _ = parser.parse_known_args()
    host = Host(args.host, dict(os.environ), extra=["--step", "60"])
    cold, warm = [], []
    try:
        for _ in range(args.runs):
            browser = Browser("UTC", 1280, 900)
            try:
                cold.append(measure(browser, host.url + "/"))
                warm.append(measure(browser, host.url + "/"))
            finally:
                browser.close()
    finally:
        host.stop()
    print("page load in headless Chromium over loopback, median of %d (ms from navigation start)"
          % args.runs)
    for name, runs in (("empty cache", cold), ("cached", warm)):
        print("  %-12s " % name + "  ".join(
            "%s %7.1f" % (step, statistics.median(r[step] for r in runs)) for step in STEPS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
