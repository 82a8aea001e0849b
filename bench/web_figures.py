#!/usr/bin/env python3
"""Figures of the browser build, in headless Chromium on loopback (make web first):

  - bytes transferred for a cold load (a fresh profile, nothing cached), by file;
  - time from navigation to the first frame, cold and warm (a reload with the HTTP cache);
  - time from a move to its save being durable in IndexedDB (from the tap, and from the game's
    write of the save, which comes once the move's tiles have fallen);
  - the frame step's time (median, 99th percentile) over a scripted game played to its end,
    in each language, with a screenshot of each game over when --shots is given.

    /usr/bin/python3 bench/web_figures.py [--site build-web/site] [--shots DIR] [--runs 3]

One JSON object on standard output.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "web"))
import browser_test as bt  # noqa: E402  (the browser, the page server and the board helpers)

STATE_GAME_OVER = 5


def smallest_group(cells):
    """(column, row, size) of the first smallest group; None without one."""
    return min(bt.groups_of(cells), key=lambda g: g[2], default=None)


def load(b, lang="en"):
    page = b.open(lang)
    transfers = b.js("""
        var out = {};
        performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))
          .forEach(function (e) {
            var name = e.name.replace(/^.*\\//, '').replace(/\\?.*$/, '') || 'index.html';
            out[name] = (out[name] || 0) + e.transferSize;
          });
        return out;""")
    return page["firstFrameMs"], transfers


def play_to_the_end(b, lang):
    """Plays the standard mode's game to its game over with the smallest groups; returns the
    frame statistics and the move-to-durable times."""
    b.open(lang)
    b.wait("the start screen", lambda: b.dump()["scene"] == ["start"])
    b.tap_widget("btn_classic")
    b.play()
    b.js("window.tapfoldModule._tapfold_frame_stats();")  # counting starts with the game
    durable = []
    deadline = time.monotonic() + 240
    while time.monotonic() < deadline:
        p = b.dump()["play"]
        if p["state"] == STATE_GAME_OVER:
            break
        if b.widget("btn_revive_close"):
            b.tap_widget("btn_revive_close")
            time.sleep(0.3)
            continue
        move = smallest_group(bt.cells_of(p["position"])) if p["state"] == bt.STATE_PLAYING and \
            p["board"] == p["position"] else None
        if move is None:
            time.sleep(0.2)  # tiles moving, or the level's end on its timers
            continue
        b.tap_cell(move[0], move[1])
        try:
            b.wait("the move", lambda: (lambda q: q["position"] != p["position"] or
                                        q["state"] != bt.STATE_PLAYING)(b.dump()["play"]), timeout=10)
        except AssertionError:
            continue  # the board did not take the tap (input off between moves): the next try
        tapped = b.js("return window.tapfoldPage.lastInputAt;")
        try:
            b.wait("the save", lambda: any(e["changedAt"] >= tapped for e in b.js(
                "return window.tapfoldModule.tapfoldStorage.stats().durable;")), timeout=10)
        except AssertionError:
            continue  # a tap the board did not take as a move
        saved = [e for e in b.js("return window.tapfoldModule.tapfoldStorage.stats().durable;")
                 if e["changedAt"] >= tapped][0]
        durable.append((saved["durableAt"] - tapped, saved["durableAt"] - saved["changedAt"]))
    b.wait("the game over", lambda: b.dump()["play"]["state"] == STATE_GAME_OVER, timeout=30)
    frames = json.loads(b.js("return window.tapfoldModule.UTF8ToString(window.tapfoldModule._tapfold_frame_stats());"))
    b.shot("gameover-" + lang)
    return frames, durable


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", default=os.path.join(SOURCE, "build-web", "site"))
    ap.add_argument("--shots", default="")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    bt.ARGS = args
    server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "scripts", "web-serve.py"), "--quiet",
                               "--port", "0", args.site], stdout=subprocess.PIPE, text=True)
    bt.BASE = server.stdout.readline().split()[-1].rstrip("/")
    out = {}
    try:
        cold, warm, transfers = [], [], None
        for _ in range(args.runs):
            b = bt.Browser()
            try:
                ms, t = load(b)
                cold.append(ms)
                transfers = t
                b.driver.refresh()
                b.wait("the first frame", lambda: b.js("return window.tapfoldPage && window.tapfoldPage.firstFrameMs"))
                warm.append(b.js("return window.tapfoldPage.firstFrameMs;"))
            finally:
                b.close()
        out["cold_load_bytes"] = sum(transfers.values())
        out["cold_load_bytes_by_file"] = transfers
        out["first_frame_cold_ms"] = {"median": statistics.median(cold), "all": cold}
        out["first_frame_warm_ms"] = {"median": statistics.median(warm), "all": warm}
        for lang in ("en", "zh"):
            b = bt.Browser()
            try:
                # A game resumed at a level whose target is out of reach ends within a board.
                b.seed({"settings.json": dict(bt.PLAYED_BEFORE, SaveLevel={"i": 20}, SaveLevelScore={"i": 0})})
                frames, durable = play_to_the_end(b, lang)
            finally:
                b.close()
            out["game_" + lang] = {
                "frame_step_ms": frames,
                "moves": len(durable),
                "move_to_durable_ms_from_tap": {"median": statistics.median(d[0] for d in durable),
                                                "max": max(d[0] for d in durable)},
                "move_to_durable_ms_from_write": {"median": statistics.median(d[1] for d in durable),
                                                  "max": max(d[1] for d in durable)},
            }
    finally:
        server.terminate()
        server.wait(10)
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    main()
