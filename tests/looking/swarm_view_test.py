#!/usr/bin/python3
"""The live view of a two-robot run (--robots FILE --view PORT) in Debian's
headless Chromium: one page on the coordinator's port shows both robots in
the arena, the selected robot's camera image (not blank), and a robot
chosen in the page's list gets the button and the terminal while the other
does not; a run with the view and no page open writes the same traces as
one without.

usage: swarm_view_test.py TARLO2_SIM OUTPUT_DIR
"""
import base64
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image  # python3-pil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_view_test as lv  # noqa: E402  (its browser driver and helpers)

SIM, OUT = sys.argv[1], sys.argv[2]
check, wait_for = lv.check, lv.wait_for

# Robot 0 streams camera images (selector 15), robot 1 runs the shell.
ROBOTS = "robot 300 250 0 selector=15\nrobot 300 500 90 selector=1\n"


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def same_traces(work, robots):
    """Traces of a --fast run with --view (no page) and without, robot by robot."""
    runs = []
    for name, extra in (("plain", []), ("viewed", ["--view", str(lv.free_port())])):
        trace = os.path.join(work, name + ".trace")
        rc = subprocess.run([SIM, "--robots", robots, "--fast", "--for", "1500ms", "--trace", trace, *extra],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120).returncode
        runs.append((rc, [read(os.path.join(work, "%s.%d.trace" % (name, i))) for i in range(2)]))
    (rc0, t0), (rc1, t1) = runs
    return rc0 == 0 and rc1 == 0 and all(t0) and t0 == t1


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarlo2-swarm-view-")
    robots = os.path.join(work, "two.robots")
    with open(robots, "w") as f:
        f.write(ROBOTS)
    check(same_traces(work, robots), "the traces with --view and no page open are those of a run without it")

    port = lv.free_port()
    trace = os.path.join(work, "run.trace")
    sim = subprocess.Popen([SIM, "--robots", robots, "--view", str(port), "--usb", "pty", "--trace", trace],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    browser = lv.Browser(os.path.join(work, "profile"))
    try:
        browser.call("Page.navigate", url="http://127.0.0.1:%d/" % port)
        check(wait_for(lambda: browser.js("document.body.dataset.link") == "up"), "the page connects")
        check(wait_for(lambda: browser.js("document.body.dataset.robots") == "2", 20),
              "the coordinator's page lists both robots")
        check(wait_for(lambda: browser.js("document.getElementById('camera-box').dataset.image") == "shown", 30),
              "the selected robot's camera image comes")
        # Not blank: several colours, the dark room above and the lit floor below.
        colours, top, bottom = browser.js(
            "(() => { const c = document.getElementById('camera');"
            " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            " const seen = new Set(); for (let i = 0; i < d.length; i += 4)"
            " seen.add(d[i] << 16 | d[i + 1] << 8 | d[i + 2]);"
            " const row = (y) => { let s = 0; for (let x = 0; x < c.width; x++) s += d[(y * c.width + x) * 4 + 1];"
            " return s / c.width; }; return [seen.size, row(2), row(c.height - 3)]; })()")
        check(colours >= 4 and bottom > top + 20,
              "the camera image is not blank (%d colours, room %.0f, floor %.0f)" % (colours, top, bottom))
        frames = int(browser.js("document.getElementById('camera-box').dataset.frames") or 0)
        check(wait_for(lambda: int(browser.js("document.getElementById('camera-box').dataset.frames") or 0)
                       > frames, 10), "the camera image is refreshed")

        # ---- The screenshot: both bodies where the snapshot puts them.
        shot = base64.b64decode(browser.call("Page.captureScreenshot", format="png")["data"])
        with open(os.path.join(OUT, "swarm_view.png"), "wb") as f:
            f.write(shot)
        img = Image.open(io.BytesIO(shot)).convert("RGB")
        where = browser.js("(() => { const v = view(), b = canvas.getBoundingClientRect();"
                           " return snapshot.robots.map((r) => [b.left + v.x(r.x - 12), b.top + v.y(r.y - 12)]); })()")
        bodies = [img.getpixel((round(x), round(y))) for x, y in where]
        check(len(bodies) == 2 and all(p in ((0xd8, 0xd8, 0xd8), (0x7f, 0xe0, 0x7f)) for p in bodies),
              "the screenshot shows both robots' bodies (%s)" % (bodies,))

        # ---- Robot 1 chosen in the list gets the controls, robot 0 does not.
        browser.js("const l = document.getElementById('robot'); l.value = '1'; l.dispatchEvent(new Event('change'))")
        check(wait_for(lambda: browser.js("snapshot.selected === 1 && snapshot.robots[1].detailed"), 10),
              "choosing robot 1 shows its sensors")
        browser.click("#button")
        check(wait_for(lambda: "button sent 1" in read(os.path.join(work, "run.1.trace")), 10),
              "the button control presses robot 1's button")
        check("button sent 1" not in read(os.path.join(work, "run.0.trace")), "and not robot 0's")
        check(wait_for(lambda: "ch>" in (browser.js("terminal.textContent") or ""), 10),
              "the terminal shows robot 1's shell")
        browser.click("#terminal")
        browser.type("help\r")
        check(wait_for(lambda: b"help\r" in lv.usb_out_bytes(read(os.path.join(work, "run.1.trace"))), 10),
              "typing into the terminal reaches robot 1's USB port")
        check(wait_for(lambda: "Commands:" in (browser.js("terminal.textContent") or ""), 10),
              "and its answer comes back")
        check(b"help" not in lv.usb_out_bytes(read(os.path.join(work, "run.0.trace"))), "robot 0's port hears nothing")

        # ---- Pause holds the whole swarm.
        browser.click("#pause")
        check(wait_for(lambda: browser.js("snapshot.paused"), 10), "pause holds the swarm's time")
        held = browser.js("snapshot.now")
        time.sleep(0.5)
        check(browser.js("snapshot.now") == held, "time stands still while paused")
        browser.click("#pause")
        check(wait_for(lambda: browser.js("snapshot.now") > held + 0.3, 10), "resume lets it run again")
    finally:
        browser.close()
        if sim.poll() is None:
            sim.send_signal(signal.SIGTERM)
            sim.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    if lv.failures:
        print("%d check(s) failed" % len(lv.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
