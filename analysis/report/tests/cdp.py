"""A small client of Chromium's DevTools protocol over --remote-debugging-pipe.

Messages are JSON texts ended by a NUL byte, written to the browser's fd 3
and read from its fd 4; no socket, no third-party package. One page target,
attached with a flat session; events are kept in order for the caller.
"""
import json
import os
import select
import subprocess
import time


class Browser:
    def __init__(self, exe, profile, width=1500, height=1000):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def plumb():
            # Copied first: a pipe may itself be fd 3 or 4 (and is close-on-exec).
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
             "--remote-debugging-pipe", "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
             "about:blank"],
            preexec_fn=plumb, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)  # (the browser holds its own copies, as fds 3 and 4)
        os.close(from_browser_w)
        self._buffer = b""
        self._next = 0
        self.events = []
        self.session = None
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Network", "Runtime", "Log"):
            self.call(domain + ".enable")

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=10)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)

    def _read(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the browser")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if ready:
                chunk = os.read(self._from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("the browser closed its pipe")
                self._buffer += chunk
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

    def _send(self, method, params, session):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        return self._next

    def _event(self, m):
        self.events.append(m)
        # A dialog would block the page: it is noted (the caller checks for
        # it) and dismissed.
        if m["method"] == "Page.javascriptDialogOpening":
            self._send("Page.handleJavaScriptDialog", {"accept": False}, True)

    def call(self, method, params=None, session=True, timeout=60):
        want = self._send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            m = self._read(deadline)
            if m.get("id") == want:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            if "method" in m:
                self._event(m)

    def wait_event(self, method, since=None, timeout=60):
        """The first event named `method` from events[since] on (default: from now)."""
        seen = len(self.events) if since is None else since
        deadline = time.monotonic() + timeout
        while True:
            for m in self.events[seen:]:
                if m["method"] == method:
                    return m
            seen = len(self.events)
            m = self._read(deadline)
            if "method" in m:
                self._event(m)

    def open(self, url):
        """Loads url; the events since are in self.events (cleared first)."""
        # (From a blank page: a second visit of the same address would be a
        # navigation within the document, without a load.)
        self.events = []
        self.call("Page.navigate", {"url": "about:blank"})
        self.wait_event("Page.loadEventFired", since=0)
        self.events = []
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired", since=0)

    def evaluate(self, expression, awaited=False):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": awaited})
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression[:80], r["exceptionDetails"]))
        return r["result"].get("value")

    def wait_for(self, expression, timeout=30):
        """Polls `expression` until it is true (a page's own event, e.g. a redraw)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return True
            self.call("Runtime.evaluate", {"expression": "new Promise(r => setTimeout(r, 50))", "awaitPromise": True})
        return False

    def dialogs(self):
        return [m["params"] for m in self.events if m["method"] == "Page.javascriptDialogOpening"]

    def requests(self):
        """Every request begun since the page was opened (also those refused)."""
        return [m["params"]["request"]["url"] for m in self.events if m["method"] == "Network.requestWillBeSent"]

    def blocked(self):
        """The ids of requests the page's policy refused before they left."""
        return [m["params"]["requestId"] for m in self.events
                if m["method"] == "Network.loadingFailed" and m["params"].get("blockedReason") == "csp"]
