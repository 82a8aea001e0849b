#!/usr/bin/env python3
"""The browser build in Debian's headless Chromium, driven through chromium-driver and Selenium.

Each test starts its own browser on a fresh profile against one page server (scripts/
web-serve.py on a free loopback port), plays through pointer events on the page's canvas and
reads what the game shows through window.tapfoldDump(), the headless driver's dump.

    browser_test.py --site build-web/site [--shots DIR] [unittest arguments]
"""
import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import socketserver
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
DESIGN_W, DESIGN_H = 720, 1280
CELL = 72
BOARD_LEFT = 0
STATE_PLAYING = 2
# Best scores set, so that no first-game guide covers the board.
PLAYED_BEFORE = {"starBestScore": {"i": 100}}

ARGS = None
SERVER = None
BASE = None


def board_bottom():
    with open(os.path.join(SOURCE, "assets", "config", "online-config.json"), encoding="utf-8") as f:
        offset = json.load(f).get("AdOffset", "0")
    return 140 + int(offset)


def cells_of(position):
    return [int(v) for v in position.split(",")]


def groups_of(cells):
    """(column, row, size) of every group of two or more, by flood fill, from its lowest cell."""
    seen = set()
    found = []
    for start in range(100):
        if cells[start] < 0 or start in seen:
            continue
        colour, stack, group = cells[start], [start], []
        seen.add(start)
        while stack:
            i = stack.pop()
            group.append(i)
            c, r = divmod(i, 10)
            for nc, nr in ((c - 1, r), (c + 1, r), (c, r - 1), (c, r + 1)):
                j = nc * 10 + nr
                if 0 <= nc < 10 and 0 <= nr < 10 and j not in seen and cells[j] == colour:
                    seen.add(j)
                    stack.append(j)
        if len(group) >= 2:
            found.append((start // 10, start % 10, len(group)))
    return found


def biggest_group(cells):
    """(column, row, size) of the first largest group; None without one."""
    return max(groups_of(cells), key=lambda g: g[2], default=None)


def png_pixels(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGB or RGBA PNG (what Chromium writes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            bpp = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line) if bpp == 4 else bytes(
            sum(([line[i], line[i + 1], line[i + 2], 255] for i in range(0, stride, 3)), [])))
        prev = line
    return width, height, rows


class Browser:
    """One headless Chromium on its own profile (its IndexedDB and its Web Locks)."""

    def __init__(self, profile=None, size=(540, 960), scale=None, args=()):
        self.own_profile = profile is None
        self.profile = profile or tempfile.mkdtemp(prefix="tapfold-chromium-")
        o = Options()
        o.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--use-gl=swiftshader",
                  "--enable-unsafe-swiftshader", "--mute-audio", "--no-first-run",
                  "--user-data-dir=" + self.profile, "--window-size=%d,%d" % size):
            o.add_argument(a)
        if scale:
            o.add_argument("--force-device-scale-factor=%s" % scale)
        for a in args:
            o.add_argument(a)
        o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(options=o, service=Service(shutil.which("chromedriver") or
                                                                   "/usr/bin/chromedriver"))
        self.driver.set_script_timeout(30)

    def close(self):
        try:
            self.driver.quit()
        finally:
            if self.own_profile:
                shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, what, predicate, timeout=20.0):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = predicate()
            if last:
                return last
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s (last: %r)\n%s" % (what, last, self.console()))

    def console(self):
        try:
            return "\n".join(e["message"] for e in self.driver.get_log("browser")[-40:])
        except Exception:  # the session is gone
            return ""

    def open(self, lang="en", path="/", base=None):
        self.driver.get((base or BASE) + path + "?lang=" + lang)
        return self.wait("the first frame or a refusal", lambda: self.js(
            "var p = window.tapfoldPage; return p && (p.firstFrameMs || p.refused) ? p : null;"))

    def dump(self):
        text = self.js("return window.tapfoldDump ? window.tapfoldDump() : null;")
        return json.loads(text) if text else None

    def widget(self, name):
        for w in self.dump()["widgets"]:
            if w["name"] == name and w["visible"]:
                return w
        return None

    def canvas(self):
        return self.driver.find_element("id", "canvas")

    def tap_design(self, x, y):
        """A click (pointer down and up) at a design point, origin at the bottom left."""
        c = self.canvas()
        w, h = c.size["width"], c.size["height"]
        dx = x / DESIGN_W * w - w / 2
        dy = (DESIGN_H - y) / DESIGN_H * h - h / 2
        ActionChains(self.driver).move_to_element_with_offset(c, int(round(dx)), int(round(dy))).click().perform()

    def tap_widget(self, name):
        w = self.wait("widget " + name, lambda: self.widget(name))
        self.tap_design(w["x"] + w["w"] / 2, w["y"] + w["h"] / 2)

    def tap_cell(self, column, row):
        self.tap_design(BOARD_LEFT + CELL / 2 + column * CELL, board_bottom() + CELL / 2 + row * CELL)

    def play(self):
        """The dump's play object once a game is on the board and has come to rest: playing, the
        drawn board the rules' board, and the same in two dumps a few frames apart (the falls and
        the closing of empty columns run on timers after a group goes)."""
        last = [None]

        def ready():
            d = self.dump()
            p = d and d["play"]
            if not p or p["state"] != STATE_PLAYING or p["board"] != p["position"]:
                last[0] = None
                return None
            same = last[0] is not None and (last[0]["board"], last[0]["score"]) == (p["board"], p["score"])
            last[0] = p
            if not same:
                time.sleep(0.25)
            return p if same else None
        return self.wait("a game on the board at rest", ready)

    def durable(self):
        """Waits until everything the game wrote is in IndexedDB."""
        self.js("window.tapfoldModule.tapfoldStorage.flush();")
        self.wait("the storage flush", lambda: not self.js(
            "return window.tapfoldModule.tapfoldStorage.pending();"))

    def seed(self, files, base=None):
        """Puts files into the writable directory's IndexedDB before the game loads, the way the
        game's own storage keeps them; a page of the same origin that is not the game does it."""
        self.driver.get((base or BASE) + "/not-the-game")
        entries = {"/data/" + k: list(v if isinstance(v, bytes) else json.dumps(v).encode())
                   for k, v in files.items()}
        err = self.driver.execute_async_script("""
            var entries = arguments[0], done = arguments[arguments.length - 1];
            var req = indexedDB.open('/data', 21);
            req.onupgradeneeded = function (e) {
              var db = e.target.result;
              if (!db.objectStoreNames.contains('FILE_DATA'))
                db.createObjectStore('FILE_DATA').createIndex('timestamp', 'timestamp', {unique: false});
            };
            req.onerror = function () { done(String(req.error)); };
            req.onsuccess = function () {
              var db = req.result, tx = db.transaction(['FILE_DATA'], 'readwrite');
              var store = tx.objectStore('FILE_DATA');
              Object.keys(entries).forEach(function (path) {
                store.put({timestamp: new Date(), mode: 33206, contents: new Uint8Array(entries[path])}, path);
              });
              tx.oncomplete = function () { db.close(); done(null); };
              tx.onerror = function () { done(String(tx.error)); };
            };""", entries)
        if err:
            raise AssertionError("seeding IndexedDB: " + err)

    def shot(self, name):
        png = self.canvas().screenshot_as_png
        if ARGS.shots:
            os.makedirs(ARGS.shots, exist_ok=True)
            with open(os.path.join(ARGS.shots, name + ".png"), "wb") as f:
                f.write(png)
        return png


class RankService:
    """A tapfold-rankd on free loopback ports (TCP and WebSocket) with its own SQLite file,
    stopped by its pid."""

    def __init__(self, *options):
        if not ARGS.rankd:
            raise unittest.SkipTest("no tapfold-rankd in this build")
        self.dir = tempfile.mkdtemp(prefix="tapfold-rankd-")
        self.log_path = os.path.join(self.dir, "rankd.log")
        self.db = os.path.join(self.dir, "rank.db")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen([ARGS.rankd, "--listen", "127.0.0.1:0", "--listen-ws", "127.0.0.1:0",
                                          "--store", "sqlite:" + self.db] + list(options),
                                         stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        self.port = self.ws_port = 0
        while time.monotonic() < deadline and not self.ws_port:
            text = self.log()
            tcp = re.search(r"listening on 127\.0\.0\.1:(\d+)", text)
            ws = re.search(r"WebSocket on 127\.0\.0\.1:(\d+)", text)
            if tcp and ws:
                self.port, self.ws_port = int(tcp.group(1)), int(ws.group(1))
            elif self.proc.poll() is not None:
                break
            time.sleep(0.02)
        if not self.ws_port:
            self.stop()
            raise AssertionError("tapfold-rankd did not start:\n" + self.log())
        self.url = "ws://127.0.0.1:%d/rank" % self.ws_port

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def tool(self, *args):
        out = subprocess.run([ARGS.rank_tool, "--port", str(self.port)] + [str(a) for a in args],
                             capture_output=True, text=True, timeout=20)
        if out.returncode != 0:
            raise AssertionError("tapfold-rank %s: %s%s" % (args, out.stdout, out.stderr))
        return out.stdout

    def add_player(self, device, name, score):
        user = json.loads(self.tool("create", device).strip().splitlines()[-1])["user_id"]
        self.tool("rename", device, user, name)
        self.tool("set", device, user, "7_0_0_rank", score, "1")

    def player(self, name):
        """(user id, device id) of the player of that name."""
        with sqlite3.connect("file:%s?mode=ro" % self.db, uri=True) as db:
            return db.execute("SELECT user_id, device_id FROM players WHERE name = ?", (name,)).fetchone()

    def names(self):
        """The players' names as the service stored them."""
        with sqlite3.connect("file:%s?mode=ro" % self.db, uri=True) as db:
            return [r[0] for r in db.execute("SELECT name FROM players ORDER BY user_id")]


class FaultyRankSocket:
    """A WebSocket endpoint in front of the real service that passes each request's bytes to its
    TCP listener unchanged (they are a TCP request) and answers as `mode` says: "drop-reused"
    answers the first request of each connection and closes the connection at the next one
    without an answer, as a service that drops an idle connection just as a request goes out;
    "bad-prefix" answers with a length prefix one above the rest of the message."""

    def __init__(self, service, mode):
        self.service, self.mode = service, mode
        self.answered = self.dropped = 0
        outer = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                outer.serve(self.request)
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "ws://127.0.0.1:%d/rank" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    @staticmethod
    def read_exactly(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read_message(self, conn):
        head = self.read_exactly(conn, 2)
        opcode, n = head[0] & 0x0F, head[1] & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.read_exactly(conn, 2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.read_exactly(conn, 8))[0]
        mask = self.read_exactly(conn, 4)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(self.read_exactly(conn, n)))
        return opcode, body

    @staticmethod
    def send_binary(conn, body):
        n = len(body)
        head = bytes([0x82, n]) if n < 126 else bytes([0x82, 126]) + struct.pack(">H", n)
        conn.sendall(head + body)

    def serve(self, conn):
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            key = re.search(rb"(?im)^sec-websocket-key:\s*(\S+)", request).group(1)
            accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            served = 0
            while True:
                opcode, body = self.read_message(conn)
                if opcode != 2:
                    return
                if self.mode == "drop-reused" and served > 0:
                    self.dropped += 1
                    return
                with socket.create_connection(("127.0.0.1", self.service.port), timeout=10) as tcp:
                    tcp.sendall(body)
                    answer = self.read_exactly(tcp, 4)
                    answer += self.read_exactly(tcp, struct.unpack("<I", answer)[0])
                if self.mode == "bad-prefix":
                    answer = struct.pack("<I", len(answer) - 3) + answer[4:]
                self.send_binary(conn, answer)
                served += 1
                self.answered += 1
        except (EOFError, OSError):
            pass
        finally:
            conn.close()


def open_ranking(b, lang, base=None):
    """From the start screen to the ranking screen through Classic's pause panel."""
    b.open(lang, base=base)
    b.wait("the start screen", lambda: b.dump()["scene"] == ["start"])
    b.tap_widget("btn_classic")
    b.play()
    b.tap_widget("btn_pause")
    # A tap while the pause panel still slides in can miss its button: tap until the screen is up.
    deadline = time.monotonic() + 30
    while b.dump()["scene"][:1] != ["rank"]:
        if time.monotonic() > deadline:
            raise AssertionError("the ranking screen did not open: %r\n%s" % (b.dump()["scene"], b.console()))
        # The button as it is now: it goes with the panel once the ranking screen is on its way.
        w = b.widget("btn_ranklist")
        if w:
            b.tap_design(w["x"] + w["w"] / 2, w["y"] + w["h"] / 2)
        time.sleep(0.5)


def still_shot(b, name):
    """The canvas once two pictures a moment apart are the same (a screen fades in)."""
    last = [None]

    def same():
        png = b.shot(name)
        was, last[0] = last[0], png
        if png != was:
            time.sleep(0.2)
            return None
        return png
    return b.wait("a still picture", same)


def shown_text(b, name):
    w = b.widget(name)
    return w and w.get("text")


def page_server(*options):
    """scripts/web-serve.py on a free loopback port: the process and the page's address."""
    server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "scripts", "web-serve.py"), "--quiet",
                               "--port", "0"] + list(options) + [ARGS.site], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("serving"):
        server.kill()
        server.wait(10)
        raise AssertionError("the page server did not start")
    return server, line.split()[-1].rstrip("/")


def start_classic(b, lang="en"):
    b.open(lang)
    b.wait("the start screen", lambda: b.dump()["scene"] == ["start"])
    b.tap_widget("btn_classic")
    return b.play()


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.browsers = []

    def tearDown(self):
        for b in self.browsers:
            b.close()

    def browser(self, **kw):
        b = Browser(**kw)
        self.browsers.append(b)
        return b

    def test_the_page_draws_the_start_screen_on_its_one_canvas_in_both_languages(self):
        b = self.browser()
        for lang in ("zh", "en"):
            page = b.open(lang)
            self.assertTrue(page["started"], b.console())
            b.wait("the start screen", lambda: b.dump()["scene"] == ["start"])
            self.assertEqual(b.js("return document.querySelectorAll('canvas').length;"), 1)
            # Drawn: the picture has the start screen's many colours, not one cleared colour.
            w, h, rows = png_pixels(b.shot("start-" + lang))
            colours = {rows[y][x * 4:x * 4 + 3] for y in range(0, h, 17) for x in range(0, w, 13)}
            self.assertGreater(len(colours), 50, "the canvas looks blank")
            print("first frame (%s): %.0f ms after navigation" % (lang, page["firstFrameMs"]))

    def test_a_pointer_tap_on_a_group_scores_and_a_reload_resumes_board_score_and_gold(self):
        b = self.browser()
        b.seed({"settings.json": PLAYED_BEFORE})
        before = start_classic(b)
        self.assertEqual(before["mode"], "standard")
        column, row, size = biggest_group(cells_of(before["position"]))
        b.tap_cell(column, row)
        # The points come in tile by tile: wait until the board is still and the whole group is
        # counted, or fail with what the score came to.
        want = before["score"] + 5 * size * size
        after = b.wait("the move's score of %d" % want, lambda: (lambda p: p if p["score"] >= want and
                                                   p["board"] != before["board"] else None)(b.play()))
        self.assertEqual(after["score"], want)
        self.assertEqual(after["board"], after["position"])
        b.shot("board-en")
        b.durable()
        stats = b.js("return window.tapfoldModule.tapfoldStorage.stats();")
        tapped = b.js("return window.tapfoldPage.lastInputAt;")
        saves = [d for d in stats["durable"] if d["changedAt"] >= tapped and
                 any(p.endswith("/standard.data") for p in d["paths"])]
        self.assertTrue(saves, stats)
        print("move to durable save: %.1f ms after the tap, %.1f ms after the game wrote it" %
              (saves[0]["durableAt"] - tapped, saves[0]["durableAt"] - saves[0]["changedAt"]))

        b.driver.refresh()
        b.wait("the start screen", lambda: b.js("return window.tapfoldPage && window.tapfoldPage.firstFrameMs") and
               b.dump()["scene"] == ["start"])
        self.assertEqual(b.dump()["gold"], after["gold"])
        b.tap_widget("btn_classic")
        resumed = b.play()
        for key in ("board", "score", "level", "gold", "hp"):
            self.assertEqual(resumed[key], after[key], key)

    def test_a_second_tab_of_the_profile_refuses_and_takes_over_once_the_first_is_gone(self):
        b = self.browser()
        b.open("en")
        first = b.driver.current_window_handle
        b.driver.switch_to.new_window("tab")
        page = b.open("en")
        self.assertTrue(page["refused"])
        self.assertIn("already open in another tab", b.js("return document.body.innerText;"))
        self.assertIsNone(b.js("return window.tapfoldModule || null;"), "the refused tab loaded the game")
        second = b.driver.current_window_handle
        b.driver.switch_to.window(first)
        b.driver.close()
        b.driver.switch_to.window(second)
        # The lock goes with the closed tab's page, a moment after the tab.
        b.wait("the game to start in the tab that is left", lambda: b.open("en")["started"])

    def test_sound_starts_with_the_first_touch_and_its_switch_survives_a_reload(self):
        # The policy of a browser on a phone or a desktop: no sound before a gesture.
        b = self.browser(args=("--autoplay-policy=document-user-activation-required",))
        b.open("en")
        audio = "var c = window.tapfoldModule.SDL2 && window.tapfoldModule.SDL2.audioContext; return c ? c.state : null;"
        self.assertEqual(b.wait("the audio device", lambda: b.js(audio)), "suspended")
        b.tap_design(DESIGN_W - 40, DESIGN_H - 40)  # the starry corner: no button there
        b.wait("the sound to start", lambda: b.js(audio) == "running")
        on = b.wait("the music button", lambda: b.widget("btn_music"))["picture"]
        tapped = b.js("return performance.now();")
        b.tap_widget("btn_music")
        off = b.wait("the switch to flip", lambda: (lambda w: w["picture"] if w["picture"] != on else None)(
            b.widget("btn_music")))
        # No flush asked for: the settings file reaches IndexedDB by itself soon after the write.
        b.wait("the settings in IndexedDB", lambda: any(
            d["changedAt"] >= tapped and any(p.endswith("/settings.json") for p in d["paths"])
            for d in b.js("return window.tapfoldModule.tapfoldStorage.stats().durable;")))
        b.driver.refresh()
        b.wait("the start screen", lambda: b.js("return window.tapfoldPage && window.tapfoldPage.firstFrameMs"))
        self.assertEqual(b.wait("the music button", lambda: b.widget("btn_music"))["picture"], off)

    def test_a_damaged_save_in_indexeddb_resumes_the_level_with_a_new_board_as_on_the_desktop(self):
        b = self.browser()
        payload = b"hello"
        b.seed({
            "settings.json": dict(PLAYED_BEFORE, SaveLevel={"i": 3}, SaveLevelScore={"i": 2500}),
            "standard.data": struct.pack("<I", len(payload)) + payload + b"over",
        })
        play = start_classic(b)
        self.assertEqual(play["level"], 3)
        self.assertEqual(play["score"], 0)
        self.assertEqual(sum(1 for v in cells_of(play["position"]) if v >= 0), 100)

    def test_escape_is_the_back_key_and_the_item_dialog_opens(self):
        b = self.browser()
        b.seed({"settings.json": PLAYED_BEFORE})
        for lang in ("en", "zh"):
            start_classic(b, lang)
            if lang == "zh":
                b.shot("board-zh")
            b.tap_widget("btn_refresh")
            b.wait("the item dialog", lambda: b.widget("btn_cancel"))
            b.shot("item-" + lang)
            b.tap_widget("btn_cancel")
            b.wait("the dialog to close", lambda: not b.widget("btn_cancel"))
            body = b.driver.find_element("tag name", "body")
            body.send_keys(Keys.ESCAPE)
            b.wait("the pause panel", lambda: b.widget("btn_continue"))
            body.send_keys(Keys.ESCAPE)
            b.wait("the start screen", lambda: b.dump()["scene"] == ["start"])

    def test_the_host_opens_pages_in_new_tabs_shares_through_the_page_and_asks_before_quitting(self):
        b = self.browser()
        b.open("en")
        game_tab = b.driver.current_window_handle
        with open(os.path.join(SOURCE, "assets", "config", "online-config.json"), encoding="utf-8") as f:
            feedback = json.load(f)["FeedbackUrl"]
        b.tap_widget("btn_feedback")
        b.wait("the feedback page's tab", lambda: len(b.driver.window_handles) == 2)
        other = [h for h in b.driver.window_handles if h != game_tab][0]
        b.driver.switch_to.window(other)
        b.wait("the feedback address", lambda: feedback in self.tab_address(b))
        b.driver.close()
        b.driver.switch_to.window(game_tab)

        # Without a share sheet (headless Chromium on Linux has none) the panel's button copies.
        b.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": BASE, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        b.tap_widget("btn_share")
        button = b.wait("the share panel", lambda: b.widget("host_share_copy"))
        shared = b.widget("host_share_text")["text"]
        self.assertEqual(b.js("return typeof navigator.share === 'function';"),
                         button["text"] == "Share")
        b.tap_widget("host_share_copy")
        b.wait("the panel to close", lambda: not b.widget("host_share_copy"))
        clip = b.driver.execute_async_script(
            "var done = arguments[0]; navigator.clipboard.readText().then(done, function (e) { done('!' + e); });")
        self.assertIn(shared, clip)

        body = b.driver.find_element("tag name", "body")
        body.send_keys(Keys.ESCAPE)
        b.wait("the quit question", lambda: b.widget("host_exit_yes"))
        b.tap_widget("host_exit_yes")
        b.wait("the end of the game", lambda: b.js("return window.tapfoldPage.ended;"))
        self.assertIn("The game has ended", b.js("return document.body.innerText;"))

    @staticmethod
    def tab_address(b):
        try:
            return b.driver.current_url
        except Exception:  # the tab is still navigating
            return ""

    def test_the_canvas_keeps_its_proportions_centred_and_sharp_on_a_dense_screen(self):
        b = self.browser(size=(900, 700), scale=2)
        b.open("en")
        for width, height in ((900, 700), (420, 1000)):
            b.driver.set_window_size(width, height)
            def fitted():
                r = b.js("""var c = document.getElementById('canvas'), r = c.getBoundingClientRect();
                    return {x: r.left, y: r.top, w: r.width, h: r.height, bw: c.width, bh: c.height,
                            iw: innerWidth, ih: innerHeight, dpr: devicePixelRatio};""")
                whole = abs(r["w"] - r["iw"]) <= 1 or abs(r["h"] - r["ih"]) <= 1
                return r if whole and abs(r["bw"] - r["w"] * r["dpr"]) <= 2 else None
            r = b.wait("the canvas to follow the page", fitted)
            self.assertAlmostEqual(r["w"] / r["h"], DESIGN_W / DESIGN_H, delta=0.01)
            self.assertLessEqual(abs(r["x"] - (r["iw"] - r["w"] - r["x"])), 1.5)
            self.assertLessEqual(abs(r["y"] - (r["ih"] - r["h"] - r["y"])), 1.5)
            self.assertEqual(r["dpr"], 2)
            # The game takes the new size: a tap still lands on its button.
        b.tap_widget("btn_clear")
        b.wait("the clear modes' menu", lambda: b.widget("btn_4cmode"))

    def rank_service(self, *options):
        service = RankService(*options)
        self.addCleanup(service.stop)
        return service

    def test_the_ranking_screen_shows_the_services_rows_over_a_websocket_and_renames(self):
        service = self.rank_service()
        for device, name, score in (("other-1", "Ann", 9000), ("other-2", "张三李四王五", 8000),
                                    ("other-3", "Kai", 600)):
            service.add_player(device, name, score)
        b = self.browser()
        # The page's own online configuration names the service's WebSocket address.
        b.seed({"settings.json": PLAYED_BEFORE, "online-config.json": {"RankUrl": service.url}})
        expected = [(1, "Ann", 9000, False), (2, "张三李...", 8000, False), (3, "Kai", 600, False)]

        def rows():
            d = b.dump()
            got = [(r["position"], r["name"], r["score"], r["own"]) for r in d.get("rows") or []]
            return got if got and shown_text(b, "lab_myName") else None

        open_ranking(b, "en")
        self.assertEqual(b.wait("the service's rows", rows, timeout=40), expected)
        self.assertIsNone(b.widget("lab_offline"))
        self.assertEqual(shown_text(b, "lab_myName"), "----")
        still_shot(b, "ranking-en")

        # The one rename: typed into the name field, sent over the socket, kept by the service.
        b.tap_widget("btn_modifyName")
        time.sleep(0.3)
        ActionChains(b.driver).send_keys("Web Ann").perform()
        b.tap_widget("btn_sure")
        b.wait("the new name on the screen", lambda: shown_text(b, "lab_myName") == "Web Ann" and
               b.widget("btn_modifyName") is None)
        self.assertIn("Web Ann", b.wait("the name at the service", lambda: "Web Ann" in service.names() and
                                        service.names()))

        # Another visit after a reload, in Chinese, with a best score of the player's at the
        # service: the player's own row carries the new name; no rename offered any more.
        user, device = service.player("Web Ann")
        service.tool("set", device, user, "7_0_0_rank", 500, "1")
        b.durable()
        open_ranking(b, "zh")
        self.assertEqual(b.wait("the service's rows", rows, timeout=40), expected + [(4, "Web Ann", 500, True)])
        self.assertEqual(shown_text(b, "lab_myName"), "Web Ann")
        self.assertIsNone(b.widget("btn_modifyName"))
        still_shot(b, "ranking-zh")

    def test_without_a_usable_configured_address_the_page_finds_the_ranking_on_its_own_host(self):
        service = self.rank_service()
        service.add_player("other-1", "Ann", 9000)
        # The page server passes the page's /rank through to the service, as nginx does.
        server, base = page_server("--rank", "127.0.0.1:%d" % service.ws_port)

        def stop():
            server.terminate()
            server.wait(10)
            server.stdout.close()
        self.addCleanup(stop)
        b = self.browser()
        # None configured, then one the browser could not open (it would throw at a fragment).
        for config in ({}, {"RankUrl": "ws://127.0.0.1:%d/rank#here" % service.ws_port}):
            with self.subTest(config=config):
                b.seed({"settings.json": PLAYED_BEFORE, "online-config.json": config}, base=base)
                open_ranking(b, "en", base=base)
                b.wait("the service's rows", lambda: [(r["name"], r["score"]) for r in b.dump().get("rows") or []]
                       == [("Ann", 9000)], timeout=40)
        self.assertEqual(len(service.names()), 2, "the page's device was registered once")

    def test_a_connection_gone_before_its_answer_is_tried_afresh_and_a_garbled_answer_fails(self):
        service = self.rank_service()
        service.add_player("other-1", "Ann", 9000)
        for mode in ("drop-reused", "bad-prefix"):
            with self.subTest(mode=mode):
                fake = FaultyRankSocket(service, mode)
                self.addCleanup(fake.stop)
                b = self.browser()
                b.seed({"settings.json": PLAYED_BEFORE, "online-config.json": {"RankUrl": fake.url}})
                open_ranking(b, "en")
                if mode == "drop-reused":
                    # The launch's registration, then the ranking on the same connection.
                    b.wait("the service's rows", lambda: [(r["name"], r["score"]) for r in b.dump().get("rows") or []]
                           == [("Ann", 9000)], timeout=40)
                    self.assertGreater(fake.dropped, 0, "no exchange found its connection gone")
                else:
                    b.wait("the offline state", lambda: b.widget("lab_offline"), timeout=40)
                    self.assertEqual(b.dump().get("rows") or [], [])
                    self.assertGreater(fake.answered, 0)

    def test_a_page_from_an_origin_the_service_refuses_gets_no_answer(self):
        service = self.rank_service("--ws-origin", "https://play.example.org")
        service.add_player("other-1", "Ann", 9000)
        b = self.browser()
        b.seed({"settings.json": PLAYED_BEFORE, "online-config.json": {"RankUrl": service.url}})
        open_ranking(b, "en")
        b.wait("the offline state", lambda: b.widget("lab_offline"), timeout=40)
        self.assertEqual(b.dump().get("rows") or [], [])
        self.assertRegex(service.log(), r"page origin %s not allowed" % re.escape(BASE))
        self.assertEqual(service.names(), ["Ann"], "the page reached the service")


def main():
    global ARGS, SERVER, BASE
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", required=True)
    ap.add_argument("--shots", default=os.environ.get("TAPFOLD_WEB_SHOTS", ""))
    ap.add_argument("--rankd", default="")
    ap.add_argument("--rank-tool", default="")
    ARGS, rest = ap.parse_known_args()
    SERVER, BASE = page_server()
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        SERVER.terminate()
        SERVER.wait(10)


if __name__ == "__main__":
    main()
