#!/usr/bin/python3
"""Halvane's web page in a real browser (headless Chromium).

The test host serves a fixed day of values through the web face, as Halvane
does; the page is loaded as a person would open it, on a desktop and at a
phone's width, and checked where a person looks: the values with their
minima and maxima (as Perolin shows them), the wind direction and its name,
the fluctuation, the warnings line, the time of the values, the five charts
drawn by the chart rules, a new cycle shown without a reload, missing
values as "–" and gaps, simulated values marked "simuliert", and the
message when the station no longer answers. The browser's own network log
shows that no request goes to another host, and its console that nothing
failed (no script error, nothing the Content-Security-Policy refused). The
screenshots for the README are taken here.
"""
import argparse
import json
import os
import shutil
import struct
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_browser import Browser, Failure, Host, wait_for  # noqa: E402

TZ = "Europe/Berlin"
END = 1797364800  # 15.12.2026 21:00:00 CET, the newest row of the day served
QUANTITIES = ["Temperatur", "Luftdruck", "Luftfeuchtigkeit", "Niederschlag", "Windsgeschwindigkeit"]


def check(condition, message):
    if not condition:
        raise Failure(message)


def shown(x, key=""):
    """A value as Perolin shows it: printf's %.6g of the float, %d of precipitation."""
    if x is None:
        return "–"
    if key == "Niederschlag":
        return "%d" % x
    return "%.6g" % struct.unpack("f", struct.pack("f", x))[0]


def fetch_json(host, path):
    with urllib.request.urlopen(host.url + path, timeout=10) as response:
        return json.load(response)


def page_values(browser):
    return browser.js("""
        const cells = {};
        const marks = {};
        for (const row of document.querySelectorAll('.werte tbody tr')) {
          cells[row.id] = [...row.querySelectorAll('td')].map((td) => td.textContent);
          marks[row.id] = row.querySelector('.quelle').textContent;
        }
        marks.Windrichtung = document.getElementById('richtung-quelle').textContent;
        marks.Windschwankung = document.getElementById('schwankung-quelle').textContent;
        return {cells, marks, zeit: document.getElementById('zeit').textContent,
                richtung: document.getElementById('richtung').textContent,
                name: document.getElementById('richtungsname').textContent,
                schwankung: document.getElementById('schwankung').textContent,
                warnungen: document.getElementById('warnungen').textContent,
                aktiv: document.getElementById('warnungen').classList.contains('aktiv'),
                verbindung: document.getElementById('verbindung').hidden
                            ? null : document.getElementById('verbindung').textContent};""")


def check_values(browser, current):
    values = wait_for("the values of " + current["Zeittext"],
                      lambda: (lambda v: v if v["zeit"] == "Werte vom " + current["Zeittext"]
                               else None)(page_values(browser)))
    w = current["Werte"]
    for key in QUANTITIES:
        expected = [shown(w[key][part], key) for part in ("Aktuell", "Min", "Max")]
        check(values["cells"][key] == expected,
              "%s shows %s, the JSON has %s" % (key, values["cells"][key], expected))
    def degrees(x):
        return "–" if x is None else shown(x) + "°"

    check(values["richtung"] == degrees(w["Windrichtung"]), "direction " + values["richtung"])
    check(values["name"] == (w["Windrichtungsname"] or "–"), "direction name " + values["name"])
    check(values["schwankung"] == degrees(w["Schwankung"]), "fluctuation " + values["schwankung"])
    # Simulated values, and only they, are marked.
    for key, source in current["Quellen"].items():
        expected = "simuliert" if source == "simulation" else ""
        check(values["marks"][key] == expected, "%s marked %r" % (key, values["marks"][key]))
    check(values["warnungen"] == current["Warnung"]["Zeile"], "warnings line " + values["warnungen"])
    check(values["aktiv"] == (current["Warnung"]["Typ"] is not None), "warnings line emphasis")
    check(values["verbindung"] is None, "connection message shown: %r" % values["verbindung"])
    return values


def chart_state(browser):
    return browser.js("""
        const out = {};
        for (const [key, entry] of halvane.charts) {
          const chart = entry.chart;
          const canvas = chart.canvas;
          const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          let painted = 0;
          for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) ++painted;
          const data = chart.data.datasets[0].data;
          out[key] = {
            points: data.length,
            nulls: data.filter((p) => p.y === null).length,
            markers: chart.data.datasets[0].pointRadius.filter((r) => r > 0).length,
            lastX: data.length ? data[data.length - 1].x : null,
            xTicks: chart.scales.x.ticks.map((t) => t.value),
            xLabels: chart.scales.x.ticks.map((t) => halvane.hourMinute(t.value)),
            yTicks: chart.scales.y.ticks.map((t) => t.value),
            yMin: chart.scales.y.min, yMax: chart.scales.y.max,
            painted, width: canvas.clientWidth,
          };
        }
        return out;""")


def check_charts(browser, history, page_width):
    rows = history["Zeilen"]
    newest = rows[-1]["Timestamp"]
    charts = wait_for("the charts to hold the day up to " + newest, lambda: (
        lambda state: state if len(state) == 5 and all(
            c["points"] >= len(rows) and c["lastX"] == browser.js(
                "return Date.parse(arguments[0])", newest) for c in state.values()) else None)(
                    chart_state(browser)))
    for key, c in charts.items():
        # The day has a two-hour gap and a lone row between two gaps (three
        # breaks), and each missing value (null) is one more.
        missing = sum(1 for row in rows if row[key] is None)
        check(c["points"] == len(rows) + 3, "%s: %d points for %d rows" % (key, c["points"], len(rows)))
        check(c["nulls"] == 3 + missing, "%s: %d breaks, %d missing" % (key, c["nulls"], missing))
        if missing < len(rows):
            check(c["markers"] >= 1, "%s: the lone row is not drawn as a marker" % key)
        check(c["painted"] > 1000, "%s: the canvas is empty" % key)
        check(0 < c["width"] <= page_width, "%s: %d px wide" % (key, c["width"]))
        check(len(c["xTicks"]) <= 9, "%s: %d time ticks" % (key, len(c["xTicks"])))
        check(all(label.endswith(":00") for label in c["xLabels"]), "%s: %s" % (key, c["xLabels"]))
        check(len(c["yTicks"]) - 1 <= 6, "%s: %d value intervals" % (key, len(c["yTicks"]) - 1))
        check(c["yTicks"][0] == c["yMin"] and c["yTicks"][-1] == c["yMax"], "%s: axis ends" % key)
    for key in ("Niederschlag", "Windsgeschwindigkeit"):
        check(charts[key]["yMin"] == 0, "%s starts at %s" % (key, charts[key]["yMin"]))
    check(0 <= charts["Luftfeuchtigkeit"]["yMin"] and charts["Luftfeuchtigkeit"]["yMax"] <= 100,
          "humidity axis")
    return charts


# The chart rules, case by case: (function, arguments, expected).
HOUR_MS = 3600 * 1000

RULE_CASES = [
    ("formatG6", [22.5], "22.5"),
    ("formatG6", [45], "45"),
    ("formatG6", [1013.25], "1013.25"),
    ("formatG6", [3.4028234663852886e38], "3.40282e+38"),
    ("formatG6", [0.0001], "0.0001"),
    ("formatG6", [0.00001], "1e-05"),
    ("formatG6", [123456], "123456"),
    ("formatG6", [1234567], "1.23457e+06"),
    ("formatG6", [-0.2], "-0.2"),
    ("formatG6", [0], "0"),
    # Exact binary ties round half to even, as the C library's printf does.
    ("formatG6", [2.015625], "2.01562"),
    ("formatG6", [2.046875], "2.04688"),
    ("formatG6", [-2.015625], "-2.01562"),
    ("formatG6", [999999.5], "1e+06"),
    ("formatG6", [99999.95], "99999.9"),
    ("formatG6", [0.000123456789], "0.000123457"),
    ("formatG6", [5e-324], "4.94066e-324"),
    ("formatValue", ["Temperatur", 22.500002], "22.5"),
    ("formatValue", ["Niederschlag", -4], "-4"),
    ("formatValue", ["Temperatur", None], "–"),
    ("median", [[60, 60, 420, 60]], 60),
    ("median", [[10, 40, 20, 30]], 25),
    # Rows more than three times the usual spacing apart break the line; a
    # value that is no number breaks it too; a lone point is a marker.
    ("chartPoints", [[0, 60, 120, 180, 600, 660, 720], [1, 2, None, 4, 5, 6, 7]],
     [{"x": 0, "y": 1}, {"x": 60, "y": 2}, {"x": 120, "y": None}, {"x": 180, "y": 4},
      {"x": 390, "y": None}, {"x": 600, "y": 5}, {"x": 660, "y": 6}, {"x": 720, "y": 7}]),
    ("chartPoints", [[0, 60, 120, 300], [1, 2, 3, 4]],  # exactly three times: no break
     [{"x": 0, "y": 1}, {"x": 60, "y": 2}, {"x": 120, "y": 3}, {"x": 300, "y": 4}]),
    ("chartPoints", [[1000], [5]], [{"x": 1000, "y": 5}]),
    ("markerRadii", [[{"x": 0, "y": 1}, {"x": 1, "y": None}, {"x": 2, "y": 4},
                      {"x": 3, "y": None}, {"x": 4, "y": 5}, {"x": 5, "y": 6}]], [3, 0, 3, 0, 0, 0]),
    ("markerRadii", [[{"x": 0, "y": 5}]], [3]),
    # The time axis ends at now: rows that ended 20 hours ago stay on the left;
    # older rows widen it, a row after now (a clock ahead) extends it.
    ("timeRange", [[0, 4 * HOUR_MS], 24 * HOUR_MS], [0, 24 * HOUR_MS]),
    ("timeRange", [[10 * HOUR_MS, 14 * HOUR_MS], 34 * HOUR_MS], [10 * HOUR_MS, 34 * HOUR_MS]),
    ("timeRange", [[0, 30 * HOUR_MS], 30 * HOUR_MS], [0, 30 * HOUR_MS]),
    ("timeRange", [[25 * HOUR_MS, 26 * HOUR_MS], 24 * HOUR_MS], [2 * HOUR_MS, 26 * HOUR_MS]),
    ("timeRange", [[], 24 * HOUR_MS], [0, 24 * HOUR_MS]),
    ("valueAxis", [[-1, 11]], {"min": -5, "max": 15, "step": 5, "ticks": [-5, 0, 5, 10, 15]}),
    ("valueAxis", [[1007.75, 1018.75]], {"min": 1005, "max": 1020, "step": 5,
                                         "ticks": [1005, 1010, 1015, 1020]}),
    ("valueAxis", [[0.12, 0.13]], {"min": 0.12, "max": 0.13, "step": 0.002,
                                   "ticks": [0.12, 0.122, 0.124, 0.126, 0.128, 0.13]}),
    ("valueAxis", [[None, 2, 4]], {"min": 2, "max": 4, "step": 0.5, "ticks": [2, 2.5, 3, 3.5, 4]}),
    ("valueAxis", [[]], {"min": 0, "max": 1, "step": 0.2, "ticks": [0, 0.2, 0.4, 0.6, 0.8, 1]}),
    # A flat line is widened by one step each side.
    ("valueAxis", [[22.5, 22.5]], {"min": 21, "max": 24, "step": 1, "ticks": [21, 22, 23, 24]}),
    ("valueAxis", [[3, 3]], {"min": 2, "max": 4, "step": 1, "ticks": [2, 3, 4]}),
    # Precipitation and wind speed start at 0.
    ("valueAxis", [[3, 3], {"fromZero": True}], {"min": 0, "max": 3, "step": 0.5,
                                                "ticks": [0, 0.5, 1, 1.5, 2, 2.5, 3]}),
    ("valueAxis", [[0, 0], {"fromZero": True}], {"min": 0, "max": 1, "step": 1, "ticks": [0, 1]}),
    ("valueAxis", [[0.5, 5.5], {"fromZero": True}], {"min": 0, "max": 6, "step": 1,
                                                    "ticks": [0, 1, 2, 3, 4, 5, 6]}),
    # Humidity stays within 0 to 100.
    ("valueAxis", [[30, 90], {"percent": True}], {"min": 30, "max": 90, "step": 10,
                                                 "ticks": [30, 40, 50, 60, 70, 80, 90]}),
    ("valueAxis", [[0.4, 99.6], {"percent": True}], {"min": 0, "max": 100, "step": 20,
                                                    "ticks": [0, 20, 40, 60, 80, 100]}),
    ("valueAxis", [[-5, 120], {"percent": True}], {"min": 0, "max": 100, "step": 50,
                                                  "ticks": [0, 50, 100]}),
    ("valueAxis", [[100, 100], {"percent": True}], {"min": 99, "max": 100, "step": 1,
                                                   "ticks": [99, 100]}),
]

# Time axes in Berlin time: (first, last, hours, tick labels). The axis
# spans exactly the range; the ticks sit on whole hours inside it.
TIME_CASES = [
    ("2026-12-14T20:37:00+01:00", "2026-12-15T20:37:00+01:00", 3,
     ["21:00", "00:00", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00"]),
    ("2026-12-14T21:00:00+01:00", "2026-12-15T21:00:00+01:00", 3,
     ["21:00", "00:00", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00"]),
    ("2026-12-14T20:55:00+01:00", "2026-12-15T21:00:00+01:00", 4,  # a little over 24 hours
     ["00:00", "04:00", "08:00", "12:00", "16:00", "20:00"]),
    ("2026-12-15T10:15:00+01:00", "2026-12-15T16:15:00+01:00", 1,
     ["11:00", "12:00", "13:00", "14:00", "15:00", "16:00"]),
    ("2026-12-15T10:00:00+01:00", "2026-12-15T10:30:00+01:00", 1, ["10:00"]),
    ("2026-12-13T00:00:00+01:00", "2026-12-15T00:00:00+01:00", 6,
     ["00:00", "06:00", "12:00", "18:00", "00:00", "06:00", "12:00", "18:00", "00:00"]),
    ("2026-12-10T05:00:00+01:00", "2026-12-15T05:00:00+01:00", 24, ["00:00"] * 5),
    # The night the clocks go forward: 02:00 does not exist.
    ("2026-03-28T22:00:00+01:00", "2026-03-29T06:00:00+02:00", 1,
     ["22:00", "23:00", "00:00", "01:00", "03:00", "04:00", "05:00", "06:00"]),
]


# Values far beyond 2^53, where adding 1 no longer changes a number: each
# axis still has a few finite, rising ticks around the values.
LARGE_VALUES = [
    [3.4028234663852886e38, 3.4028234663852886e38],  # the largest float, a flat line
    [-3.4028234663852886e38, -3.4028234663852886e38],
    [2 ** 53, 2 ** 53],
    [2 ** 60, 2 ** 60 + 256],
    [-3.4028234663852886e38, 3.4028234663852886e38],
    [1e20, 1e20 + 1e5],
]


def check_large_axes(browser):
    for values in LARGE_VALUES:
        for rule in ({}, {"fromZero": True}):
            axis = browser.js("return halvane.valueAxis(arguments[0], arguments[1]);", values, rule)
            ticks = axis["ticks"]
            slack = 1e-9 * max(abs(v) for v in values)  # the rules' rounding tolerance
            check(2 <= len(ticks) <= 7 and all(a < b for a, b in zip(ticks, ticks[1:])) and
                  ticks[0] == axis["min"] and ticks[-1] == axis["max"] and
                  axis["min"] <= min(values) + slack and max(values) - slack <= axis["max"],
                  "valueAxis(%r, %r) gave %r" % (values, rule, axis))


def check_rules(browser):
    for name, arguments, expected in RULE_CASES:
        got = browser.js("return halvane[arguments[0]](...arguments[1]);", name, arguments)
        if isinstance(expected, dict) and isinstance(got, dict):
            same = all(abs(got[k] - v) < 1e-9 if not isinstance(v, list) else
                       len(got[k]) == len(v) and all(abs(a - b) < 1e-9 for a, b in zip(got[k], v))
                       for k, v in expected.items())
        else:
            same = got == expected
        check(same, "%s%s gave %r, expected %r" % (name, arguments, got, expected))
    for first, last, hours, labels in TIME_CASES:
        got = browser.js("""
            const axis = halvane.timeAxis(Date.parse(arguments[0]), Date.parse(arguments[1]));
            return {hours: axis.hours, labels: axis.ticks.map(halvane.hourMinute),
                    whole: axis.ticks.every((t) => new Date(t).getMinutes() === 0)};""", first, last)
        check(got == {"hours": hours, "labels": labels, "whole": True},
              "time axis %s to %s: %r" % (first, last, got))


def foreign_requests(browser, host):
    """What went over the network to anywhere but the station (the browser's
    own chrome:// pages, opened before the page, do not leave the machine)."""
    network = ("http:", "https:", "ws:", "wss:", "ftp:")
    return [u for u in browser.requests
            if u.startswith(network) and not u.startswith(host.url + "/")]


def screenshot(browser, folder, name, full_height):
    os.makedirs(folder, exist_ok=True)
    if full_height:
        # The window grows until the whole page fits (the charts follow its size).
        for _ in range(5):
            height = browser.js("return document.documentElement.scrollHeight")
            if height <= browser.js("return window.innerHeight"):
                break
            browser.driver.set_window_size(1280, height + 200)
            time.sleep(0.5)
    path = os.path.join(folder, name)
    browser.driver.save_screenshot(path)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True, help="the web-test-host program")
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    env = dict(os.environ, TZ=TZ)
    host = Host(args.host, env, end=END)
    desktop = phone = None
    try:
        # --- A desktop: the page as it first shows.
        desktop = Browser(TZ, 1280, 900)
        desktop.driver.get(host.url + "/")
        check(desktop.driver.title == "Halvane – Wetterstation", "title " + desktop.driver.title)
        current = fetch_json(host, "/api/current")
        history = fetch_json(host, "/api/history")
        check_values(desktop, current)
        check_charts(desktop, history, 1280)
        check_rules(desktop)
        check_large_axes(desktop)
        desktop.js("window.sameDocument = true;")

        # --- A new cycle appears without a reload; then a storm warning.
        host.send("next")
        current = fetch_json(host, "/api/current")
        check_values(desktop, current)
        check_charts(desktop, fetch_json(host, "/api/history"), 1280)
        host.send("warning 2")
        current = fetch_json(host, "/api/current")
        check(current["Warnung"]["Zeile"] == "ACHTUNG!! Sturm-Warnung  (15.12.2026 21:05:00)",
              current["Warnung"]["Zeile"])
        wait_for("the storm warning", lambda: page_values(desktop)["warnungen"] ==
                 current["Warnung"]["Zeile"])
        check_values(desktop, current)
        check(desktop.js("return window.sameDocument === true && "
                         "performance.getEntriesByType('navigation').length === 1"),
              "the page was reloaded")
        screenshot(desktop, args.screenshots, "web-desktop.png", True)

        # --- A phone, 360 px wide.
        phone = Browser(TZ, 360, 780, mobile=True)
        phone.driver.get(host.url + "/")
        check_values(phone, current)
        check_charts(phone, fetch_json(host, "/api/history"), 360)
        width = phone.js("return [document.documentElement.scrollWidth, window.innerWidth]")
        check(width[0] <= width[1] == 360, "the page is %d px wide at %d px" % tuple(width))
        screenshot(phone, args.screenshots, "web-phone.png", False)

        # Nothing failed so far, and nothing was asked of another host.
        for browser in (desktop, phone):
            browser.collect_logs()
            # (The test's own reading of the canvases' pixels draws a hint.)
            console = [e for e in browser.console if "willReadFrequently" not in e["message"]]
            check(console == [], "console: %r" % console)
            foreign = foreign_requests(browser, host)
            check(foreign == [], "requests to another host: %r" % foreign)
            check(host.url + "/chart.js" in browser.requests, "Chart.js was not loaded")

        # --- The station goes away: the page says so and keeps the values.
        last = current["Zeittext"]
        host.stop()
        expected = "Keine Verbindung zur Station – die Werte sind vom " + last
        wait_for("the message that the station does not answer",
                 lambda: page_values(desktop)["verbindung"] == expected, 30)
        values = page_values(desktop)
        check(values["zeit"] == "Werte vom " + last, "time line " + values["zeit"])
        check(values["cells"]["Temperatur"][0] == shown(current["Werte"]["Temperatur"]["Aktuell"]),
              "the values went away")
        screenshot(desktop, args.screenshots, "web-offline.png", False)

        # --- It answers again: the page notices by itself.
        host = Host(args.host, env, end=END + 600, port=host.port)
        current = fetch_json(host, "/api/current")
        check_values(desktop, current)
        desktop.collect_logs()
        foreign = foreign_requests(desktop, host)
        check(foreign == [], "requests to another host: %r" % foreign)

        # --- Missing values: a dash in the table, gaps in the charts, and
        # the simulated ones marked.
        host.send("missing")
        current = fetch_json(host, "/api/current")
        check(current["Quellen"] == {
            "Windrichtung": None, "Windschwankung": None, "Windsgeschwindigkeit": "station",
            "Temperatur": None, "Luftdruck": "simulation", "Luftfeuchtigkeit": "simulation",
            "Niederschlag": None}, "sources %r" % current["Quellen"])
        history = fetch_json(host, "/api/history")
        wait_for("the missing values", lambda: page_values(desktop)["cells"]["Niederschlag"] ==
                 ["–", "–", "–"])
        values = check_values(desktop, current)
        check(values["cells"]["Temperatur"][0] == "–" and values["cells"]["Temperatur"][1] != "–",
              "temperature " + repr(values["cells"]["Temperatur"]))
        check([values["richtung"], values["name"], values["schwankung"]] == ["–", "–", "–"],
              "wind " + repr(values))
        check(values["marks"]["Luftdruck"] == "simuliert", "air pressure not marked")
        # The marks and units leave the table its width: nothing to scroll.
        width = desktop.js("const t = document.querySelector('.werte');"
                           "return [t.scrollWidth, t.clientWidth];")
        check(width[0] <= width[1], "the values table is %d px wide in %d px" % tuple(width))
        charts = check_charts(desktop, history, 1280)
        check(charts["Niederschlag"]["markers"] == 0, "a missing precipitation was drawn")
        check(charts["Temperatur"]["nulls"] == 3 + 1 + 6, "temperature breaks")
        screenshot(desktop, args.screenshots, "web-missing.png", False)

        # --- Rows that all hold the largest float: the page draws them and
        # stays responsive, with nothing in the console since.
        seen = len(desktop.console)
        host.send("largest")
        wait_for("the charts of the largest values", lambda: desktop.js(
            "return halvane.charts.get('Temperatur').chart.scales.y.max") >= 3.4e38, 30)
        for quantity in QUANTITIES:
            ticks = desktop.js("return halvane.charts.get(arguments[0]).chart.scales.y.ticks"
                               ".map((t) => t.value);", quantity)
            check(2 <= len(ticks) <= 7, "%s: ticks %r" % (quantity, ticks))
        desktop.collect_logs()
        console = [e for e in desktop.console[seen:] if "willReadFrequently" not in e["message"]]
        check(console == [], "console: %r" % console)
        print("web page: values, charts, a new cycle, a warning, phone width, the lost "
              "station and its return, missing and simulated values, the largest values as "
              "expected")
        return 0
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        for browser in (desktop, phone):
            if browser is not None:
                browser.close()
        host.stop()


if __name__ == "__main__":
    sys.exit(main())
