#!/usr/bin/python3
"""The live view (--view) in Debian's headless Chromium, driven over its
DevTools protocol as a user would use the page: the screenshot shows the
arena and the robot, the button control presses the user button that the
co-processor reports to the firmware, the selector and the remote's keys
act on the board, a double click places the robot, the terminal shows what the firmware
writes to its USB port and typing into it reaches the port, time pauses and
steps, pages of other sites are refused, and the page reconnects by itself
when the simulator restarts, paced or --fast.

usage: live_view_test.py TARLO2_SIM OUTPUT_DIR
"""
import base64
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import websocket  # python3-websocket
from PIL import Image  # python3-pil, with matplotlib

SIM, OUT = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, limit=30.0, step=0.1):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        v = what()
        if v:
            return v
        time.sleep(step)
    return None


class Sim:
    def __init__(self, port, trace, *extra):
        self.trace = trace
        self.p = subprocess.Popen([SIM, "--view", str(port), "--usb", "pty", "--selector", "1", "--trace", trace,
                                   *extra], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)

    def traced(self):
        try:
            with open(self.trace, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        return self.p.wait(timeout=30)


class Browser:
    def __init__(self, profile):
        self.port = free_port()
        self.p = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                   "--remote-debugging-port=%d" % self.port, "--remote-allow-origins=*",
                                   "--user-data-dir=" + profile, "--window-size=1200,1000", "about:blank"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        url = wait_for(self._page_url, 60, 0.2)
        if not url:
            raise SystemExit("chromium's DevTools did not come up")
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0

    def _page_url(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % self.port, timeout=2) as r:
                targets = json.load(r)
        except OSError:
            return None
        return next((t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page"), None)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            m = json.loads(self.ws.recv())
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return r.get("result", {}).get("value")

    def click(self, selector):
        x, y = self.js("(() => { const b = document.querySelector('%s').getBoundingClientRect();"
                       " return [b.left + b.width / 2, b.top + b.height / 2]; })()" % selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def type(self, text):
        for ch in text:
            key = "Enter" if ch == "\r" else ch
            self.call("Input.dispatchKeyEvent", type="keyDown", key=key, text=ch)
            self.call("Input.dispatchKeyEvent", type="keyUp", key=key)

    def close(self):
        self.ws.close()
        self.p.terminate()
        self.p.wait(timeout=30)


def usb_out_bytes(trace):
    """What the host sent to the device's OUT endpoint, in order."""
    out = b""
    for line in trace.splitlines():
        parts = line.split()
        if len(parts) == 5 and parts[1:4] == ["usb", "out", "ep1"]:
            out += bytes.fromhex(parts[4])
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarlo2-view-")
    view_port = free_port()
    sim = Sim(view_port, os.path.join(work, "first.trace"), "--remote", "3s:0:2:1s")
    browser = Browser(os.path.join(work, "profile"))
    try:
        browser.call("Page.navigate", url="http://127.0.0.1:%d/" % view_port)
        check(wait_for(lambda: browser.js("document.body.dataset.link") == "up"), "the page connects")
        # A snapshot after the robot has driven off.
        check(wait_for(lambda: (browser.js("snapshot && snapshot.robots[0].x") or 0) > 230, 30),
              "snapshots show the robot driving")

        # ---- The screenshot: the arena's floor, the crate, the robot's body.
        shot = base64.b64decode(browser.call("Page.captureScreenshot", format="png")["data"])
        path = os.path.join(OUT, "live_view.png")
        with open(path, "wb") as f:
            f.write(shot)
        img = Image.open(io.BytesIO(shot)).convert("RGB")
        # Page pixels of arena points; the screenshot is at one pixel per CSS pixel.
        where = browser.js("(() => { const v = view(), b = canvas.getBoundingClientRect(), r = snapshot.robots[0];"
                           " const at = (x, y) => [b.left + v.x(x), b.top + v.y(y)];"
                           " return {body: at(r.x - 12, r.y - 12), floor: at(850, 420), crate: at(620, 600)}; })()")
        px = {k: img.getpixel((round(x), round(y))) for k, (x, y) in where.items()}
        check(px["floor"] == (0xcc, 0xcc, 0xcc), "the screenshot shows the floor (%s)" % (px["floor"],))
        check(px["crate"] == (0xc0, 0x40, 0x40), "the screenshot shows the red crate (%s)" % (px["crate"],))
        check(px["body"] == (0xd8, 0xd8, 0xd8), "the screenshot shows the robot's body (%s)" % (px["body"],))

        # ---- Pages of other sites, and names rebound to the loopback, are refused.
        try:
            websocket.create_connection("ws://127.0.0.1:%d/ws" % view_port, timeout=10, origin="http://evil.example")
            refused = False
        except websocket.WebSocketBadStatusException as e:
            refused = e.status_code == 403
        check(refused, "a WebSocket from another site's page is refused")
        req = urllib.request.Request("http://127.0.0.1:%d/" % view_port, headers={"Host": "evil.example:%d" % view_port})
        try:
            urllib.request.urlopen(req, timeout=10)
            refused = False
        except urllib.error.HTTPError as e:
            refused = e.code == 403
        check(refused, "a request for another host name is refused")

        # ---- The user button.
        browser.click("#button")
        check(wait_for(lambda: "button sent 1" in sim.traced(), 10),
              "clicking the button control presses the button the firmware reads")
        check(wait_for(lambda: "button released" in sim.traced(), 10), "and releases it")

        # ---- The terminal. The page holds the port open as a terminal
        # program does, so what the firmware wrote at boot reaches it.
        check(wait_for(lambda: "MPU-9250 id = 0x71" in (browser.js("terminal.textContent") or ""), 10),
              "the terminal shows what the firmware writes to its USB port")
        browser.click("#terminal")
        browser.type("help\r")
        check(wait_for(lambda: b"help\r" in usb_out_bytes(sim.traced()), 10),
              "typing into the terminal reaches the firmware's USB port")

        # ---- The selector's knob and the remote's keys.
        browser.js("selector.value = '5'; selector.dispatchEvent(new Event('change'))")
        check(wait_for(lambda: "pin PC13 SEL0 1" in sim.traced() and "pin PC15 SEL2 1" in sim.traced(), 10),
              "the selector control turns the knob (its contacts on the pins)")
        browser.click('.remote button[data-key="5"]')
        check(wait_for(lambda: "remote press addr=0 cmd=5" in sim.traced(), 10),
              "the remote's stop key sends its code")

        # ---- A double click in the arena puts the robot there.
        x, y = browser.js("(() => { const v = view(), b = canvas.getBoundingClientRect();"
                          " return [b.left + v.x(800), b.top + v.y(150)]; })()")
        browser.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left", clickCount=1)
        browser.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left", clickCount=1)
        browser.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left", clickCount=2)
        browser.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left", clickCount=2)
        check(wait_for(lambda: abs(browser.js("snapshot.robots[0].x") - 800) < 3
                       and abs(browser.js("snapshot.robots[0].y") - 150) < 3, 10),
              "a double click in the arena puts the robot there")

        # ---- Pause and step.
        browser.click("#pause")
        check(wait_for(lambda: browser.js("snapshot.paused"), 10), "pause holds virtual time")
        held = browser.js("snapshot.now")
        time.sleep(0.5)
        check(browser.js("snapshot.now") == held, "time stands still while paused")
        browser.click("#step")
        check(wait_for(lambda: abs(browser.js("snapshot.now") - held - 0.1) < 1e-6, 10),
              "a step runs 100 ms of virtual time")
        browser.click("#pause")
        check(wait_for(lambda: browser.js("snapshot.now") > held + 0.5, 10), "resume lets time run again")

        # ---- The simulator restarts, --fast this time: the page reconnects.
        check(sim.stop() == 128 + signal.SIGTERM, "the simulator ends on SIGTERM")
        check(wait_for(lambda: browser.js("document.body.dataset.link") == "down", 10),
              "the page notices the simulator went away")
        sim = Sim(view_port, os.path.join(work, "second.trace"), "--fast")
        check(wait_for(lambda: browser.js("document.body.dataset.link") == "up", 30),
              "the page reconnects to the restarted simulator")
        check(wait_for(lambda: (browser.js("snapshot && snapshot.fast && snapshot.now") or 0) > 5, 30),
              "a --fast run's snapshots come")
        browser.click("#terminal")
        browser.type("help\r")
        check(wait_for(lambda: b"help\r" in usb_out_bytes(sim.traced()), 10),
              "typing reaches the restarted firmware")
        # A bad message from a page is refused, and the run goes on.
        browser.js("socket.send('selector 99'); socket.send('rm -rf /')")
        now = browser.js("snapshot.now")
        check(wait_for(lambda: browser.js("snapshot.now") > now + 1, 10), "bad messages do not stop the run")
    finally:
        browser.close()
        if sim.p.poll() is None:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
