#!/usr/bin/env python3
"""The game in a window on a private Xvfb display, for each renderer choice: CPU share of a core,
resident memory and frames presented per second while it stays on the start screen, stays on the
play screen, stays on a paused game, and plays a scripted game (a tap on a board cell every 0.4 s).
The play screen shows a game saved in progress (prepared headless), not the first game's guide.

    bench/window/window_bench.py [--build build] [--seconds 20] [--choices auto,software,accelerated]

Frames are counted by build/bench/present_counter.so, preloaded into the game. --legacy picks
the renderer through SDL's environment (software: SDL_RENDER_DRIVER=software and
SDL_FRAMEBUFFER_ACCELERATION=0; accelerated and auto: SDL's own choice) for a program without the
--renderer option, so that an older build can be measured beside a newer one.
Needs Xvfb and xdotool (scripts/setup.sh installs both).
"""
import argparse
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

DESIGN_W, DESIGN_H = 720, 1280
CELL, BOARD_BOTTOM = 72, 140  # the board in design units (docs/tapfold.md, tap-cell)
TICKS = os.sysconf("SC_CLK_TCK")


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime, every thread


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def presents(path):
    try:
        with open(path, "rb") as f:
            data = f.read(8)
        return struct.unpack("<Q", data)[0] if len(data) == 8 else 0
    except OSError:
        return 0


def prepared_dir(program, env):
    """A writable directory in which a game was played (so the play screen opens on its board,
    without the first game's guide) and is saved in progress."""
    d = tempfile.mkdtemp(prefix="tapfold-window-bench-template-")
    lines = ["wait 1", "tap btn_classic", "wait 3"] + ["tap-at 360 640", "wait 1"] * 3
    lines += [f"tap-cell {c} {r}\nwait 1" for c in range(10) for r in (0, 1)] + ["dump", "quit"]
    script = os.path.join(d, "script.txt")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = subprocess.run([program, "--headless", "--script", script, "--dir", os.path.join(d, "data"),
                          "--seed", "42", "--lang", "en"], env=env, capture_output=True, text=True,
                         timeout=120).stdout
    dump = json.loads(out.splitlines()[-1])
    if not dump.get("play") or dump["play"]["best"] <= 0:
        raise SystemExit("the preparing game scored nothing")
    return d


def widget_centre(program, name, env, template=None, steps=""):
    """The centre of a widget after the script steps (in a copy of the template's directory), in
    design units from the top left."""
    with tempfile.TemporaryDirectory() as d:
        if template:
            shutil.copytree(os.path.join(template, "data"), os.path.join(d, "data"))
        script = os.path.join(d, "script.txt")
        with open(script, "w") as f:
            f.write(f"wait 1\n{steps}dump\n")
        out = subprocess.run([program, "--headless", "--script", script, "--dir", os.path.join(d, "data"),
                              "--seed", "42", "--lang", "en"], env=env, capture_output=True, text=True,
                             timeout=60).stdout
    for line in out.splitlines():
        dump = json.loads(line)
        for w in dump["widgets"]:
            if w["name"] == name and w["visible"]:
                return w["x"] + w["w"] / 2, DESIGN_H - (w["y"] + w["h"] / 2)
    raise SystemExit(f"no widget {name} after: {steps!r}")


class Game:
    def __init__(self, program, display, choice, legacy, size, lib, template):
        self.dir = tempfile.mkdtemp(prefix="tapfold-window-bench-")
        shutil.copytree(os.path.join(template, "data"), os.path.join(self.dir, "data"))
        self.counter = os.path.join(self.dir, "presents")
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", TAPFOLD_BENCH_PRESENTS=self.counter,
                   LD_PRELOAD=lib)
        args = [program, "--dir", os.path.join(self.dir, "data"), "--seed", "42", "--lang", "en",
                "--size", f"{size[0]}x{size[1]}"]
        if legacy:
            if choice == "software":
                env.update(SDL_RENDER_DRIVER="software", SDL_FRAMEBUFFER_ACCELERATION="0")
        else:
            args += ["--renderer", choice]
        self.env = env
        self.size = size
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while presents(self.counter) == 0:
            if time.time() > deadline or self.proc.poll() is not None:
                raise SystemExit(f"the game ({choice}) showed no frame")
            time.sleep(0.05)
        self.window = None
        while self.window is None and time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--pid", str(self.proc.pid), "--name", "Tapfold"],
                                   env=env, capture_output=True, text=True).stdout.split()
            self.window = found[0] if found else None
            time.sleep(0.05)

    def tap(self, design_x, design_y_from_top):
        x = round(design_x * self.size[0] / DESIGN_W)
        y = round(design_y_from_top * self.size[1] / DESIGN_H)
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"],
                       env=self.env, check=False)

    def tap_cell(self, col, row):
        self.tap(col * CELL + CELL / 2, DESIGN_H - (BOARD_BOTTOM + row * CELL + CELL / 2))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def measure(game, xvfb_pid, seconds, act=None):
    pid = game.proc.pid
    t0, c0, x0, p0 = time.monotonic(), cpu_seconds(pid), cpu_seconds(xvfb_pid), presents(game.counter)
    peak = 0.0
    rng = random.Random(7)
    next_tap = t0
    while time.monotonic() - t0 < seconds:
        if act is not None and time.monotonic() >= next_tap:
            act(rng)
            next_tap += 0.4
        peak = max(peak, resident_mb(pid))
        time.sleep(0.05 if act is not None else 0.25)
    t1 = time.monotonic()
    dt = t1 - t0
    return {"cpu_pct": 100 * (cpu_seconds(pid) - c0) / dt, "xvfb_cpu_pct": 100 * (cpu_seconds(xvfb_pid) - x0) / dt,
            "rss_mb": resident_mb(pid), "rss_peak_mb": peak, "fps": (presents(game.counter) - p0) / dt}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--program", help="the game (default BUILD/desktop/tapfold)")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--settle", type=float, default=4, help="seconds after each step before measuring")
    parser.add_argument("--choices", default="auto,software,accelerated")
    parser.add_argument("--scenarios", default="start,play,paused,game")
    parser.add_argument("--size", default="360x640")
    parser.add_argument("--legacy", action="store_true", help="choose the renderer through SDL's environment")
    parser.add_argument("--json", action="store_true", help="one JSON line per run instead of the table")
    a = parser.parse_args()
    program = a.program or os.path.join(a.build, "desktop", "tapfold")
    lib = os.path.abspath(os.path.join(a.build, "bench", "present_counter.so"))
    for need in (program, lib):
        if not os.path.exists(need):
            raise SystemExit(f"missing {need} (build the bench_present_counter and tapfold targets)")
    if shutil.which("xdotool") is None or shutil.which("Xvfb") is None:
        raise SystemExit("needs Xvfb and xdotool")
    size = tuple(int(v) for v in a.size.split("x"))
    xvfb, display = start_xvfb()
    template = None
    try:
        classic = widget_centre(program, "btn_classic", dict(os.environ))
        template = prepared_dir(program, dict(os.environ))
        pause = widget_centre(program, "btn_pause", dict(os.environ), template, "tap btn_classic\nwait 3\n")
        if not a.json:
            print(f"{'renderer':<12} {'screen':<7} {'cpu %':>7} {'xvfb %':>7} {'rss MB':>7} {'peak MB':>8} {'fps':>6}")
        for choice in a.choices.split(","):
            for scenario in a.scenarios.split(","):
                game = Game(program, display, choice, a.legacy, size, lib, template)
                try:
                    time.sleep(a.settle)
                    act = None
                    if scenario in ("play", "paused", "game"):
                        game.tap(*classic)
                        time.sleep(a.settle)
                    if scenario == "paused":
                        game.tap(*pause)
                        time.sleep(a.settle)
                    if scenario == "game":
                        act = lambda rng: game.tap_cell(rng.randrange(10), rng.randrange(10))
                    r = measure(game, xvfb.pid, a.seconds, act)
                finally:
                    game.stop()
                r.update(renderer=choice, screen=scenario)
                if a.json:
                    print(json.dumps(r), flush=True)
                else:
                    print(f"{choice:<12} {scenario:<7} {r['cpu_pct']:7.1f} {r['xvfb_cpu_pct']:7.1f} "
                          f"{r['rss_mb']:7.1f} {r['rss_peak_mb']:8.1f} {r['fps']:6.1f}", flush=True)
    finally:
        if template:
            shutil.rmtree(template, ignore_errors=True)
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
