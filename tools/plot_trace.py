#!/usr/bin/python3
"""Plots quantities of a tarlo2-sim trace over virtual time.

    tools/plot_trace.py run.trace -o run.png                 # the robot's speed and distance sensor
    tools/plot_trace.py run.trace -o run.svg speed tof gyro_z pin:LED1
    tools/plot_trace.py run.trace --list                     # what this trace can plot

Quantities: from the pose lines x, y (mm), heading (deg), speed (mm/s) and
yaw_rate (deg/s); from the I2C transfers the distance sensor's range tof
(mm) and the IMU's raw accel_x/y/z and gyro_x/y/z (counts); any pin's level
as pin:NET (or pin:PE2). One panel per quantity, on a shared time axis.
"""
import argparse
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

UNITS = {"x": "mm", "y": "mm", "heading": "deg", "speed": "mm/s", "yaw_rate": "deg/s", "tof": "mm"}
IMU = ["accel_x", "accel_y", "accel_z", "temp", "gyro_x", "gyro_y", "gyro_z"]


def s16(hi, lo):
    v = (hi << 8) | lo
    return v - 65536 if v >= 32768 else v


def i2c_bytes(field):
    """[01 02 +3] -> [1, 2]: the bytes shown."""
    inner = field[field.index("[") + 1:field.rindex("]")]
    return [int(b, 16) for b in inner.split() if not b.startswith("+")]


def read_trace(path):
    series = {}

    def add(name, t, v):
        series.setdefault(name, ([], []))
        series[name][0].append(t)
        series[name][1].append(v)

    last_pose = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3 or not parts[0].isdigit():
                continue
            t = int(parts[0]) / 1e6
            kind = parts[1]
            if kind == "pose":
                fields = dict(p.split("=", 1) for p in parts[2:] if "=" in p)
                try:
                    x, y, th = float(fields["x"]), float(fields["y"]), float(fields["th"])
                except (KeyError, ValueError):
                    continue
                add("x", t, x)
                add("y", t, y)
                add("heading", t, math.degrees(th))
                if last_pose is not None and t > last_pose[0]:
                    dt = t - last_pose[0]
                    ahead = (x - last_pose[1]) * math.cos(th) + (y - last_pose[2]) * math.sin(th)
                    add("speed", t, ahead / dt)
                    turn = math.atan2(math.sin(th - last_pose[3]), math.cos(th - last_pose[3]))
                    add("yaw_rate", t, math.degrees(turn) / dt)
                last_pose = (t, x, y, th)
            elif kind == "pin" and len(parts) >= 4:
                level = parts[-1]
                if level in ("0", "1"):
                    add("pin:" + parts[2], t, int(level))
                    if len(parts) == 5:
                        add("pin:" + parts[3], t, int(level))
            elif kind == "i2c" and parts[-1] == "ok":
                addr = parts[2]
                w = next((p for p in parts if p.startswith("w=[")), None)
                r = next((p for p in parts if p.startswith("r=[")), None)
                if w is None or r is None:
                    continue
                try:
                    reg, data = i2c_bytes(" ".join(parts[parts.index(w):]).split("]")[0] + "]"), None
                    rest = " ".join(parts[parts.index(r):])
                    data = i2c_bytes(rest[:rest.index("]") + 1])
                except ValueError:
                    continue
                if addr == "addr=0x29" and reg == [0x14] and len(data) >= 12:
                    add("tof", t, (data[10] << 8) | data[11])
                elif addr in ("addr=0x68", "addr=0x69") and reg and reg[0] in (0x3A, 0x3B):
                    skip = 1 if reg[0] == 0x3A else 0
                    raw = data[skip:skip + 14]
                    for i in range(len(raw) // 2):
                        add(IMU[i], t, s16(raw[2 * i], raw[2 * i + 1]))
    return series


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("trace")
    ap.add_argument("quantities", nargs="*", help="what to plot (default: speed tof)")
    ap.add_argument("-o", "--output", help="picture to write (.png, .svg or .pdf)")
    ap.add_argument("--list", action="store_true", help="list the quantities this trace has")
    args = ap.parse_intermixed_args(argv)
    try:
        series = read_trace(args.trace)
    except OSError as e:
        print(f"plot_trace: {args.trace}: {e.strerror}", file=sys.stderr)
        return 1
    if args.list:
        for name in sorted(series):
            print(f"{name} ({len(series[name][0])} points)")
        return 0
    if not args.output:
        ap.error("needs -o FILE (or --list)")
    wanted = args.quantities or ["speed", "tof"]
    missing = [q for q in wanted if q not in series]
    if missing:
        print(f"plot_trace: not in {args.trace}: {', '.join(missing)} (see --list)", file=sys.stderr)
        return 2
    fig, axes = plt.subplots(len(wanted), 1, sharex=True, figsize=(9, 2.2 * len(wanted) + 0.6), squeeze=False)
    for ax, q in zip(axes[:, 0], wanted):
        ts, vs = series[q]
        if q.startswith("pin:"):
            ax.step(ts, vs, where="post")
            ax.set_yticks([0, 1])
        else:
            ax.plot(ts, vs, marker="." if len(ts) < 200 else None)
        ax.set_ylabel(q + (f" ({UNITS[q]})" if q in UNITS else ""))
        ax.grid(True, alpha=0.3)
    axes[-1, 0].set_xlabel("virtual time (s)")
    fig.suptitle(args.trace)
    fig.tight_layout()
    fig.savefig(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
