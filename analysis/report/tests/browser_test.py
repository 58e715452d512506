#!/usr/bin/env python3
"""The report pages in a real browser (headless Chromium).

Fits the shared runs with `kelvra fit` (MUSR 32482 as an asymmetry and as a
global fit of two histograms, the GPS sequence) and reduces the HIFI run with
`kelvra asymmetry --html`, then loads each page with "#selftest": the page
zooms once and writes what it drew into the element "kelvra-checks". Checked
against the files beside it, read here independently of the page:
  - no script error or console error;
  - the page's embedded data are fit.json as written and the curve files'
    numbers (read from the page file itself);
  - every number of the parameter table equals fit.json's;
  - each block shows as many points as fit.txt has rows, packed as the page
    says (ceil(rows / 500) per point by default, a last partial run dropped);
  - zooming changes the time axis, and the residual panel follows it;
  - a sequence plots one point per run for every parameter and links each run.
A screenshot of the MUSR 32482 fit page is left in the work folder.

Then, driven over the DevTools protocol (cdp.py, beside this file):
  - pages with markup and "javascript:" in every string (hostile_pages, and
    kelvra fit of a run file and labels so named) open no dialog, request
    nothing but their own files, hold no element with a handler, link only
    to run folders of the set, and show every such string as text; their
    Content-Security-Policy blocks a fetch and admits the inline script by
    its hash;
  - tick labels at steps 2.5, 0.25 and 0.025 on every axis of every page
    kind read as their values (the expected labels written out below), and
    every tick a page draws reads as its value;
  - at 400 px the pages are drawn again, fit inside the window, and
    zooming stops at the data's range and a few bins;
  - a 64-run sequence, given out of temperature order: its lines join the
    points in x order, its table holds every parameter and error of
    sequence.json, at most 15 run numbers stand beside the points, every
    run is linked, and the set's pages weigh under 3 MB.

Exit 77 (skipped) only when no Chromium is installed.
"""
import argparse
import base64
import hashlib
import html.parser
import json
import math
import os
import shutil
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

SKIP = 77


class Page(html.parser.HTMLParser):
    """The checks element and the parameter table's cells."""

    def __init__(self):
        super().__init__()
        self.checks_text = None
        self._in_checks = False
        self._row = None
        self.cells = {}  # (parameter, key) -> data-value

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "pre" and a.get("id") == "kelvra-checks":
            self._in_checks = True
            self.checks_text = ""
        if tag == "tr" and "data-name" in a:
            self._row = a["data-name"]
        if tag == "td" and self._row and "data-key" in a:
            self.cells[(self._row, a["data-key"])] = a.get("data-value")

    def handle_endtag(self, tag):
        if tag == "pre":
            self._in_checks = False
        if tag == "tr":
            self._row = None

    def handle_data(self, data):
        if self._in_checks:
            self.checks_text += data


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)
            print("FAIL:", what)


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browser_args(exe, profile):
    return [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
            "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]


def load(exe, profile, page):
    out = subprocess.run(browser_args(exe, profile) + ["--dump-dom", "file://" + os.path.abspath(page) + "#selftest"],
                         capture_output=True, text=True, timeout=90)
    p = Page()
    p.feed(out.stdout)
    console = [line for line in out.stderr.splitlines() if "CONSOLE" in line and ("Uncaught" in line or "rror" in line)]
    return p, console


def rows_of(path):
    with open(path) as f:
        return sum(1 for line in f if line.strip() and not line.startswith("#"))


def same_number(shown, written):
    """The page's data-value (text) against fit.json's number (None for null)."""
    if shown in (None, "null", "undefined") or written is None:
        return shown in ("null", "undefined") and written is None
    a, b = shown, written
    a, b = float(a), float(b)
    return a == b or (math.isnan(a) and math.isnan(b))


def embedded_data(page):
    """The page's JSON data element, read from the file itself, with the
    drawn arrays (float32 in base64, or an even grid) as lists."""
    with open(page) as f:
        text = f.read()
    start = text.index('id="kelvra-data">') + len('id="kelvra-data">')
    data = json.loads(text[start:text.index("</script>", start)])
    for b in data.get("blocks", []):
        for key in ("time_us", "data", "error", "model", "fine_time_us", "fine_model"):
            if key in b:
                b[key] = unpacked(b[key])
    return data


def unpacked(x):
    import struct
    if isinstance(x, dict) and "f32" in x:
        raw = base64.b64decode(x["f32"])
        return list(struct.unpack("<%df" % (len(raw) // 4), raw))
    if isinstance(x, dict) and "n" in x:
        return [x["start"] + k * x["step"] for k in range(x["n"])]
    return x


def check_same_numbers(fail, folder, name, fit):
    """The page holds fit.json as written and the curve files' numbers (drawn at float32's 2^-24)."""
    data = embedded_data(os.path.join(folder, "fit.html"))
    fail.check(data["fit"] == fit, name + ": the page's fit differs from fit.json")
    for k, block in enumerate(fit["blocks"]):
        with open(os.path.join(folder, block["curve_file"])) as f:
            rows = [list(map(float, line.split())) for line in f if line.strip() and not line.startswith("#")]
        b = data["blocks"][k]
        for col, key in ((0, "time_us"), (1, "data"), (2, "error"), (3, "model")):
            page = b[key]
            ok = len(page) == len(rows) and all(
                abs(p - r[col]) <= 1.2e-7 * abs(r[col]) + 1e-37 for p, r in zip(page, rows))
            fail.check(ok, "%s: block %d column %s differs from %s" % (name, k + 1, key, block["curve_file"]))


def check_fit_page(fail, exe, profile, folder, name, histograms=False):
    page, console = load(exe, profile, os.path.join(folder, "fit.html"))
    fail.check(page.checks_text is not None, name + ": the page wrote no checks (a script failed)")
    if page.checks_text is None:
        return
    checks = json.loads(page.checks_text)
    fail.check(checks["problems"] == [], name + ": script problems " + repr(checks["problems"]))
    fail.check(console == [], name + ": console errors " + repr(console))
    with open(os.path.join(folder, "fit.json")) as f:
        fit = json.load(f)
    check_same_numbers(fail, folder, name, fit)
    for pname, p in fit["parameters"].items():
        for key in ("value", "error", "lower_error", "upper_error"):
            if key in p:
                fail.check(same_number(page.cells.get((pname, key)), p[key]),
                           "%s: %s.%s shows %r, fit.json has %r" % (name, pname, key, page.cells.get((pname, key)), p[key]))
    for k, block in enumerate(fit["blocks"]):
        rows = rows_of(os.path.join(folder, block["curve_file"]))
        n = 1 if rows <= 500 else -(-rows // 500)
        fail.check(checks["pack"][k] == n, "%s: block %d packed %r, expected %d" % (name, k + 1, checks["pack"][k], n))
        fail.check(checks["points"][k] == rows // n,
                   "%s: block %d shows %r points, fit.txt has %d rows (pack %d)" % (name, k + 1, checks["points"][k], rows, n))
    before, after = checks["before"]["main"], checks["after"]["main"]
    fail.check(after[1] - after[0] < 0.5 * (before[1] - before[0]), name + ": zoom left the time axis at %r" % after)
    fail.check(all(abs(a - b) < 1e-9 * (before[1] - before[0]) for a, b in zip(after, checks["after"]["resid"])),
               name + ": residual axis %r does not follow %r" % (checks["after"]["resid"], after))
    fail.check(checks["points_zoomed"][0] < checks["points"][0] or checks["pack"][0] > 1,
               name + ": the zoomed view shows as many points as the whole")
    fail.check(checks.get("spectrum_points", 0) > 10, name + ": no Fourier spectrum drawn")
    fail.check(("log_axis" in checks) == histograms, name + ": log count axis %s" % ("missing" if histograms else "on asymmetry"))
    if "log_axis" in checks:
        log = checks["log_axis"]
        # Counts are positive: every packed point stays on the log axis, which spans decades.
        fail.check(log["points"] == checks["points"], name + ": log axis dropped points %r" % log["points"])
        fail.check(log["min"] > 0 and log["max"] / log["min"] > 10, name + ": log axis %r" % log)


# The strings hostile_pages writes (analysis/report/tests/hostile_pages.cpp).
LABEL = "<img src=x onerror=alert(1)>"
TITLE = "</title><script>alert(2)</script><b onmouseover=alert(3)>title"
PARAMETER = "<svg onload=alert(4)>"
UNIT = "<iframe src=javascript:alert(5)>"
FILE = "javascript:alert(6)//<img src=y>.bin"
MESSAGE = "<img src=z onerror=alert(8)>"

# Elements that would load or run something, and attributes that are handlers or script links.
BAD_ELEMENTS = """[...document.querySelectorAll('*')].filter(function (e) {
  return /^(img|iframe|object|embed|link|base|form|meta)$/i.test(e.tagName) && !(e.tagName == 'META' && e.parentNode == document.head)
      || [...e.attributes].some(function (a) {
           return /^on/i.test(a.name) || /(href|src|action)$/i.test(a.name) && /^\\s*[a-z][a-z0-9+.-]*:/i.test(a.value); });
}).map(function (e) { return e.outerHTML.slice(0, 120); })"""


def csp_of(path):
    with open(path) as f:
        text = f.read()
    start = text.index('http-equiv="Content-Security-Policy" content="') + len('http-equiv="Content-Security-Policy" content="')
    policy = text[start:text.index('"', start)]
    inline = None
    if "<script>" in text:
        a = text.index("<script>") + len("<script>")
        inline = text[a:text.index("</script>", a)]
    return policy, inline


def check_safe_page(fail, b, path, root, name, strings, links):
    """Opens `path` (inside the set folder `root`): no dialog, no request but
    the set's own files, no handler or loading element, `links` links each to
    a page of the set, the strings shown as text, the policy in force."""
    b.open("file://" + path + "#selftest")
    fail.check(b.dialogs() == [], name + ": dialogs opened: %r" % b.dialogs())
    own = {"file://" + path, "file://" + os.path.join(root, "sequence_page.js")}
    others = [u for u in b.requests() if u.split("#")[0] not in own]
    fail.check(others == [], name + ": requests beyond its own files: %r" % others)
    problems = b.evaluate("window.kelvraChecks ? kelvraChecks().problems : ['no checks: the script did not run']")
    fail.check(problems == [], name + ": script problems %r" % problems)
    bad = b.evaluate(BAD_ELEMENTS)
    fail.check(bad == [], name + ": elements that load or run: %r" % bad)
    text = b.evaluate("document.body.innerText")
    for s in strings:
        fail.check(s in text, name + ": %r is not shown as text" % s)
    hrefs = b.evaluate("[...document.querySelectorAll('[href]')].map(function (a) { return a.getAttribute('href'); })")
    for h in hrefs:
        target = os.path.normpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(h)))
        fail.check(urllib.parse.urlparse(h).scheme == "" and target.startswith(root + os.sep) and os.path.isfile(target),
                   name + ": link %r leaves the set or has a scheme" % h)
    fail.check(len(hrefs) == links, name + ": %d links, expected %d" % (len(hrefs), links))
    # The policy in force: a fetch and an image are refused and make no request.
    fail.check(b.blocked() == [], name + ": the page tried to load %r" % b.blocked())
    before = len(b.requests()) - len(b.blocked())
    fetched = b.evaluate("fetch('probe.json').then(function () { return 'fetched'; }, function () { return 'refused'; })", True)
    image = b.evaluate("new Promise(function (r) { var i = new Image(); i.onload = function () { r('loaded'); };"
                       " i.onerror = function () { r('refused'); }; i.src = 'probe.png'; })", True)
    fail.check(fetched == "refused" and image == "refused" and len(b.requests()) - len(b.blocked()) == before,
               name + ": the policy let a fetch (%s) or an image (%s) through: %r" % (fetched, image, b.requests()[before:]))
    policy, inline = csp_of(path)
    fail.check("default-src 'none'" in policy and "unsafe-inline" not in policy.split("script-src")[1].split(";")[0],
               name + ": policy %r" % policy)
    if inline is not None:
        digest = base64.b64encode(hashlib.sha256(inline.encode()).digest()).decode()
        fail.check("'sha256-%s'" % digest in policy, name + ": the inline script's hash is not the policy's")


def check_hostile(fail, b, hostile, work):
    out = os.path.join(work, "hostile")
    r = subprocess.run([hostile, out], capture_output=True, text=True, timeout=60)
    fail.check(r.returncode == 0, "hostile_pages: %s" % r.stderr)
    if r.returncode != 0:
        return
    check_safe_page(fail, b, os.path.join(out, "fit", "fit.html"), os.path.join(out, "fit"), "hostile fit page",
                    [LABEL, TITLE, PARAMETER, UNIT, FILE, MESSAGE, "<a href=javascript:alert(9)>warning</a>"], 0)
    seq = os.path.join(out, "sequence")
    # Two runs are linked; the third's folder ("..") is not a run folder of the set.
    check_safe_page(fail, b, os.path.join(seq, "sequence.html"), seq, "hostile sequence page", [PARAMETER, UNIT, FILE], 2)
    rows = b.evaluate("[...document.querySelectorAll('#runs tr[data-run]')].map(function (r) {"
                      " return [r.className, r.innerText]; })")
    fail.check(len(rows) == 3 and rows[1][0] == "warn" and "not converged" in rows[1][1] and
               rows[0][0] == "" and rows[2][0] == "", "hostile sequence: the unconverged run is not marked: %r" % rows)
    check_safe_page(fail, b, os.path.join(seq, "javascript:alert(7)", "fit.html"), seq, "hostile sequence run page",
                    [LABEL, TITLE, PARAMETER], 0)
    check_safe_page(fail, b, os.path.join(out, "asymmetry", "asymmetry.html"), os.path.join(out, "asymmetry"),
                    "hostile asymmetry page", [TITLE + " " + FILE], 0)


def check_hostile_fit(fail, b, kelvra, source, work):
    """kelvra fit of a run file named as markup, a block labelled so."""
    folder = os.path.join(work, "hostile_fit")
    os.makedirs(folder)
    run = os.path.join(folder, PARAMETER + ".NXS")
    os.symlink(os.path.join(os.path.abspath(source), "data", "runs", "32482.NXS"), run)
    with open(os.path.join(source, "analysis", "fit", "examples", "musr_32482_global.toml")) as f:
        text = f.read()
    text = text.replace('"../../../data/runs/32482.NXS"', json.dumps(run))
    text = text.replace('label = "32482 forward"', "label = " + json.dumps(LABEL))
    text = text.replace('label = "32482 backward"', "")
    toml = os.path.join(folder, "hostile.toml")
    with open(toml, "w") as f:
        f.write(text)
    out = os.path.join(folder, "out")
    r = subprocess.run([kelvra, "fit", toml, "--out", out, "--figures", "none"], capture_output=True, text=True, timeout=120)
    fail.check(r.returncode in (0, 1) and os.path.exists(os.path.join(out, "fit.html")), "kelvra fit hostile: %s" % r.stderr)
    if os.path.exists(os.path.join(out, "fit.html")):
        check_safe_page(fail, b, os.path.join(out, "fit.html"), out, "kelvra fit of hostile names",
                        [LABEL, PARAMETER + ".NXS"], 0)


def expected_ticks(lo, hi):
    """The labels written out by hand for the ranges the test sets."""
    return {(0, 10): ["0.0", "2.5", "5.0", "7.5", "10.0"],
            (0, 1): ["0.00", "0.25", "0.50", "0.75", "1.00"],
            (0, 0.1): ["0.000", "0.025", "0.050", "0.075", "0.100"],
            (100, 110): ["100.0", "102.5", "105.0", "107.5", "110.0"],
            (-0.05, 0.05): ["-0.050", "-0.025", "0.000", "0.025", "0.050"]}[(lo, hi)]


SET_RANGE = """(function (id, axis, lo, hi) {
  var p = $('#' + id).data('plot'), o = p.getOptions()[axis + 'axes'][0];
  o.min = lo; o.max = hi; o.ticks = 4;
  p.setupGrid(); p.draw();
  return p.getAxes()[axis + 'axis'].ticks.map(function (t) { return t.label; });
})(%s, %s, %s, %s)"""


def check_ticks(fail, b, page, name, plots):
    """Every tick the page drew reads as its value; on each axis of `plots`,
    ranges whose steps are 2.5, 0.25 and 0.025 are labelled as written."""
    b.open("file://" + page + "#selftest")
    drawn = b.evaluate("kelvraChecks().ticks")
    for plot_id, axes in (drawn or {}).items():
        for axis, ticks in axes.items():
            values = [t[0] for t in ticks]
            step = min((b2 - a2 for a2, b2 in zip(values, values[1:])), default=1)
            for v, label in ticks:
                ok = True
                try:
                    ok = abs(float(label) - v) <= 1e-6 * step
                except ValueError:
                    ok = False
                fail.check(ok, "%s: %s %s tick at %r reads %r" % (name, plot_id, axis, v, label))
    for plot_id in plots:
        for axis in ("x", "y"):
            for lo, hi in ((0, 10), (0, 1), (0, 0.1), (100, 110), (-0.05, 0.05)):
                labels = b.evaluate(SET_RANGE % (json.dumps(plot_id), json.dumps(axis), lo, hi))
                fail.check(labels == expected_ticks(lo, hi),
                           "%s: %s %s axis over [%r, %r] labelled %r" % (name, plot_id, axis, lo, hi, labels))


def check_narrow_and_zoom(fail, b, page, name, shots):
    """At 400 px the page is drawn again and fits; the wheel's zoom stays
    inside the data and at least a few bins wide."""
    b.call("Emulation.setDeviceMetricsOverride", {"width": 1500, "height": 1000, "deviceScaleFactor": 1, "mobile": False})
    b.open("file://" + page + "#selftest")
    wide = b.evaluate("document.getElementById('main-plot') ? document.getElementById('main-plot').clientWidth : 0")
    b.call("Emulation.setDeviceMetricsOverride", {"width": 400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
    fail.check(b.wait_for("kelvraChecks().redraws > 0"), name + ": not drawn again at 400 px")
    narrow = b.evaluate("[document.getElementById('main-plot') ? document.getElementById('main-plot').clientWidth : 0,"
                        " document.documentElement.scrollWidth]")
    fail.check(0 < narrow[0] <= 400 and narrow[0] < wide and narrow[1] <= 400,
               name + ": at 400 px the plot is %r px wide (was %r), the page %r" % (narrow[0], wide, narrow[1]))
    shot = b.call("Page.captureScreenshot", {"format": "png"})
    with open(shots, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    b.call("Emulation.setDeviceMetricsOverride", {"width": 1500, "height": 1000, "deviceScaleFactor": 1, "mobile": False})
    b.wait_for("kelvraChecks().redraws > 1")
    full = b.evaluate("(function () { var a = $('#main-plot').data('plot').getAxes().xaxis; return [a.min, a.max]; })()")
    box = b.evaluate("(function () { var r = document.getElementById('main-plot').getBoundingClientRect();"
                     " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
    times = embedded_data(page)["blocks"][0]["time_us"]
    bin_width = (times[-1] - times[0]) / (len(times) - 1)

    def wheel(dy, n):
        for _ in range(n):
            b.call("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": box[0], "y": box[1], "deltaX": 0, "deltaY": dy})
        return b.evaluate("(function () { var a = $('#main-plot').data('plot').getAxes().xaxis; return [a.min, a.max]; })()")

    zoomed = wheel(-100, 80)
    fail.check(zoomed[1] - zoomed[0] >= 4 * bin_width * (1 - 1e-9) and zoomed[0] >= full[0] and zoomed[1] <= full[1],
               name + ": zoomed in to %r (bins of %g, data %r)" % (zoomed, bin_width, full))
    # In print the controls are left out and the plots stay.
    b.call("Emulation.setEmulatedMedia", {"media": "print"})
    shown = b.evaluate("[getComputedStyle(document.querySelector('.controls')).display,"
                       " document.getElementById('main-plot').clientHeight]")
    fail.check(shown[0] == "none" and shown[1] > 100, name + ": in print the controls and plot are %r" % shown)
    b.call("Emulation.setEmulatedMedia", {"media": ""})
    out = wheel(100, 80)
    fail.check(abs(out[0] - full[0]) <= 1e-9 * (full[1] - full[0]) and abs(out[1] - full[1]) <= 1e-9 * (full[1] - full[0]),
               name + ": zoomed out to %r, beyond the data %r" % (out, full))


def check_long_sequence(fail, b, kelvra, source, work):
    """64 runs (the three GPS files in turn, out of temperature order; two
    named as a script link and as markup)."""
    folder = os.path.join(work, "sequence64")
    os.makedirs(folder)
    runs = ["deltat_pta_gps_3112.bin", "deltat_pta_gps_3110.bin", "deltat_pta_gps_3111.bin"]
    files = []
    for k in range(64):
        name = {0: "javascript:alert(0).bin", 1: LABEL + ".bin"}.get(k, "run%02d.bin" % k)
        os.symlink(os.path.join(os.path.abspath(source), "data", "runs", runs[k % 3]), os.path.join(folder, name))
        files.append(os.path.join(folder, name))
    with open(os.path.join(source, "analysis", "fit", "examples", "gps_sequence.toml")) as f:
        text = f.read()
    start = text.index("files = [")
    text = text[:start] + "files = " + json.dumps(files) + text[text.index("]", start) + 1:]
    toml = os.path.join(folder, "s64.toml")
    with open(toml, "w") as f:
        f.write(text)
    out = os.path.join(folder, "out")
    r = subprocess.run([kelvra, "fit", toml, "--out", out, "--figures", "none"], capture_output=True, text=True, timeout=280)
    fail.check(r.returncode in (0, 1) and os.path.exists(os.path.join(out, "sequence.json")), "64 runs: %s" % r.stderr[-500:])
    if not os.path.exists(os.path.join(out, "sequence.json")):
        return
    total = 0
    for d, _, names in os.walk(out):
        total += sum(os.path.getsize(os.path.join(d, n)) for n in names if n.endswith((".html", ".js")))
    fail.check(total < 3e6, "64 runs: the pages weigh %d bytes" % total)
    print("64-run sequence: pages and script %.2f MB" % (total / 1e6))
    page = os.path.join(out, "sequence.html")
    check_safe_page(fail, b, page, out, "64-run sequence", [], 64)
    with open(os.path.join(out, "sequence.json")) as f:
        seq = json.load(f)["runs"]
    checks = b.evaluate("kelvraChecks()")
    for name, order in checks["sequence_order"].items():
        xs = [seq[k]["temperature_K"] for k in order]
        fail.check(len(order) == 64 and xs == sorted(xs), "64 runs: %s joined out of x order" % name)
        fail.check(1 <= checks["point_labels"][name] <= 15, "64 runs: %r run labels on %s" % (checks["point_labels"][name], name))
    cells = b.evaluate("[...document.querySelectorAll('#runs td[data-name]')].map(function (td) {"
                       " return [+td.parentNode.dataset.run, td.dataset.name, td.dataset.value, td.dataset.error, td.innerText]; })")
    names = list(seq[0]["parameters"])
    fail.check(len(cells) == 64 * len(names), "64 runs: %d table cells for %d runs of %d parameters" % (len(cells), 64, len(names)))
    for k, pname, value, error, shown in cells:
        p = seq[k]["parameters"][pname]
        fail.check(float(value) == p["value"] and float(error) == p["error"] and "±" in shown or p["fixed"],
                   "64 runs: run %d %s shows %r/%r, sequence.json has %r" % (k, pname, value, error, p))
    # At 400 px the plots are drawn again inside the window; the table scrolls in its box.
    b.call("Emulation.setDeviceMetricsOverride", {"width": 400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
    fail.check(b.wait_for("kelvraChecks().redraws > 0"), "64 runs: not drawn again at 400 px")
    widths = b.evaluate("[document.getElementById('seq-0').clientWidth, document.documentElement.scrollWidth]")
    fail.check(0 < widths[0] <= 400 and widths[1] <= 400, "64 runs: at 400 px the plot is %r px, the page %r" % tuple(widths))
    shot = b.call("Page.captureScreenshot", {"format": "png"})
    with open(os.path.join(work, "sequence64_400px.png"), "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    b.call("Emulation.setDeviceMetricsOverride", {"width": 1500, "height": 1000, "deviceScaleFactor": 1, "mobile": False})
    # A run's own page, with the set's shared script.
    check_safe_page(fail, b, os.path.join(out, "javascript:alert(0)", "fit.html"), out, "64 runs: a run's page", [], 0)


def check_pages_switch(fail, kelvra, source, work):
    """--pages none and [fit] pages = false write no page (the rest as
    always); --pages html writes them over the file's false."""
    examples = os.path.join(source, "analysis", "fit", "examples")
    folder = os.path.join(work, "no_pages")
    os.makedirs(folder)
    with open(os.path.join(examples, "gps_sequence.toml")) as f:
        text = f.read().replace("../../../data/runs/", os.path.join(os.path.abspath(source), "data", "runs") + "/")
    off = os.path.join(folder, "off.toml")
    with open(off, "w") as f:
        f.write(text.replace("[model]", "[fit]\npages = false\n\n[model]"))
    for name, toml, extra, pages in (("cli", os.path.join(examples, "musr_32482.toml"), ["--pages", "none"], False),
                                     ("file", off, [], False), ("cli over file", off, ["--pages", "html"], True)):
        out = os.path.join(folder, name.replace(" ", "_"))
        r = subprocess.run([kelvra, "fit", toml, "--out", out, "--figures", "none"] + extra,
                           capture_output=True, text=True, timeout=120)
        found = sorted(os.path.relpath(os.path.join(d, n), out) for d, _, names in os.walk(out) for n in names
                       if n.endswith((".html", ".js")))
        fail.check(r.returncode == 0 and os.path.exists(os.path.join(out, "fit.json" if "cli" == name else "sequence.json")),
                   "pages %s: exit %d %s" % (name, r.returncode, r.stderr))
        fail.check(bool(found) == pages, "pages %s: pages %r" % (name, found))
        fail.check((".html" in r.stdout) == pages, "pages %s: says %r" % (name, r.stdout.strip().splitlines()[-1:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelvra", required=True)
    ap.add_argument("--hostile", required=True, help="the hostile_pages program")
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    exe = chromium()
    if not exe:
        print("skipped: no Chromium installed")
        return SKIP
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    profile = os.path.join(work, "profile")
    examples = os.path.join(args.source, "analysis", "fit", "examples")
    fail = Failures()
    for name in ("musr_32482", "musr_32482_global", "gps_sequence"):
        # The first with profile errors, so that the table's profile columns are checked too.
        extra = ["--errors", "profile"] if name == "musr_32482" else []
        r = subprocess.run([args.kelvra, "fit", os.path.join(examples, name + ".toml"), "--out",
                            os.path.join(work, name), "--figures", "none"] + extra,
                           capture_output=True, text=True, timeout=120)
        fail.check(r.returncode == 0, "kelvra fit %s: exit %d: %s" % (name, r.returncode, r.stderr.strip()))
    if fail.items:
        return 1
    check_fit_page(fail, exe, profile, os.path.join(work, "musr_32482"), "musr_32482")
    check_fit_page(fail, exe, profile, os.path.join(work, "musr_32482_global"), "musr_32482_global", histograms=True)

    seq = os.path.join(work, "gps_sequence")
    page, console = load(exe, profile, os.path.join(seq, "sequence.html"))
    fail.check(page.checks_text is not None, "sequence: the page wrote no checks")
    if page.checks_text is not None:
        checks = json.loads(page.checks_text)
        with open(os.path.join(seq, "sequence.json")) as f:
            runs = json.load(f)["runs"]
        fail.check(checks["problems"] == [] and console == [], "sequence: errors %r %r" % (checks["problems"], console))
        fail.check(checks["links"] == len(runs), "sequence: %r links for %d runs" % (checks["links"], len(runs)))
        for pname in ("rate", "field"):
            fail.check(checks["sequence_points"].get(pname) == len(runs),
                       "sequence: %s has %r points for %d runs" % (pname, checks["sequence_points"].get(pname), len(runs)))
    # One run's page (the others are drawn by the same code).
    first = sorted(e for e in os.listdir(seq) if os.path.isdir(os.path.join(seq, e)))[0]
    check_fit_page(fail, exe, profile, os.path.join(seq, first), "sequence run " + first)

    hifi = os.path.join(work, "hifi")
    r = subprocess.run([args.kelvra, "asymmetry", os.path.join(args.source, "data", "runs", "HIFI00180594.nxs"),
                        "--forward", "1-32", "--backward", "33-64", "--out", hifi, "--html",
                        os.path.join(hifi, "asymmetry.html")], capture_output=True, text=True, timeout=120)
    fail.check(r.returncode == 0, "kelvra asymmetry --html: exit %d: %s" % (r.returncode, r.stderr.strip()))
    if r.returncode == 0:
        page, console = load(exe, profile, os.path.join(hifi, "asymmetry.html"))
        checks = json.loads(page.checks_text) if page.checks_text else None
        fail.check(checks is not None and checks["problems"] == [] and console == [], "asymmetry page: errors")
        if checks:
            rows = rows_of(os.path.join(hifi, "asymmetry.txt")) - 1  # the bare line of column names
            n = 1 if rows <= 500 else -(-rows // 500)
            fail.check(checks["points"] == [rows // n], "asymmetry page: %r points for %d rows" % (checks["points"], rows))

    shot = os.path.join(work, "musr_32482_fit.png")
    subprocess.run(browser_args(exe, profile) + ["--hide-scrollbars", "--window-size=1500,1000", "--screenshot=" + shot,
                                                 "file://" + os.path.join(work, "musr_32482", "fit.html")],
                   capture_output=True, timeout=90)
    ok = os.path.exists(shot) and os.path.getsize(shot) > 20000
    if ok:
        with open(shot, "rb") as f:
            ok = f.read(8) == b"\x89PNG\r\n\x1a\n"
    fail.check(ok, "no screenshot at " + shot)

    check_pages_switch(fail, args.kelvra, args.source, work)
    b = cdp.Browser(exe, os.path.join(work, "profile-cdp"))
    try:
        check_hostile(fail, b, args.hostile, work)
        check_hostile_fit(fail, b, args.kelvra, args.source, work)
        fit_page = os.path.join(work, "musr_32482", "fit.html")
        check_ticks(fail, b, fit_page, "musr_32482", ["main-plot", "resid-plot", "spectrum-plot"])
        check_ticks(fail, b, os.path.join(work, "musr_32482_global", "fit.html"), "musr_32482_global", [])
        check_ticks(fail, b, os.path.join(seq, "sequence.html"), "sequence", ["seq-0"])
        if os.path.exists(os.path.join(hifi, "asymmetry.html")):
            check_ticks(fail, b, os.path.join(hifi, "asymmetry.html"), "asymmetry page", ["main-plot", "spectrum-plot"])
            check_narrow_and_zoom(fail, b, os.path.join(hifi, "asymmetry.html"), "asymmetry page",
                                  os.path.join(work, "hifi_400px.png"))
        check_narrow_and_zoom(fail, b, fit_page, "musr_32482", os.path.join(work, "musr_32482_400px.png"))
        check_long_sequence(fail, b, args.kelvra, args.source, work)
    finally:
        b.close()
    print("%d failed" % len(fail.items) if fail.items else "all page checks passed; screenshot: " + shot)
    return 1 if fail.items else 0


if __name__ == "__main__":
    sys.exit(main())
