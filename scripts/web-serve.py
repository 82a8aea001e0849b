#!/usr/bin/env python3
"""Serves the browser build's folder on a loopback address.

Every answer carries the two headers that make the page cross-origin isolated (the game's
threads need shared memory), files go out in their Brotli or gzip form when the browser accepts
it and scripts/web-compress.sh made one, and every file is revalidated (a warm load costs a
304 per file, never a stale game).

With --rank HOST:PORT, a WebSocket upgrade for the path /rank is passed through to the ranking
service's WebSocket listener there (tapfold-rankd --listen-ws), so the page finds the ranking on
its own host, as behind the deployment's nginx.

    web-serve.py [--host 127.0.0.1] [--port 8080] [--rank HOST:PORT] SITE_DIR
"""
import argparse
import email.utils
import http.server
import os
import posixpath
import socket
import sys
import threading
import urllib.parse

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".data": "application/octet-stream",
    ".png": "image/png",
    ".ico": "image/x-icon",
}


def pump(src, dst):
    """Copies src to dst until src ends, then ends dst's sending side."""
    try:
        while True:
            data = src.recv(1 << 16)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Handler(http.server.BaseHTTPRequestHandler):
    site = "."
    quiet = False
    rank = None  # (host, port) of the ranking service's WebSocket listener

    def log_message(self, fmt, *args):
        if not self.quiet:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def isolation_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cross-Origin-Resource-Policy", "same-origin")

    def resolve(self):
        path = urllib.parse.urlsplit(self.path).path
        path = posixpath.normpath(urllib.parse.unquote(path))
        if path in ("/", "."):
            path = "/index.html"
        parts = [p for p in path.split("/") if p]
        if not parts or any(p in ("..", ".") or p.startswith(".") for p in parts):
            return None
        full = os.path.join(self.site, *parts)
        # Only files inside the site folder, never through a link out of it.
        real = os.path.realpath(full)
        if not real.startswith(os.path.realpath(self.site) + os.sep) or not os.path.isfile(real):
            return None
        return real

    def do_HEAD(self):
        self.answer(body=False)

    def do_GET(self):
        if self.rank and urllib.parse.urlsplit(self.path).path == "/rank" and \
                self.headers.get("Upgrade", "").lower() == "websocket":
            self.pass_through()
            return
        self.answer(body=True)

    def pass_through(self):
        """The upgrade request as it came, then both directions byte for byte until either ends;
        the service does the handshake and its checks (path, origin) itself."""
        try:
            upstream = socket.create_connection(self.rank, timeout=5)
        except OSError:
            self.send_error(502, "the ranking service is not reachable")
            return
        upstream.settimeout(None)
        head = "%s %s %s\r\n" % (self.command, self.path, self.request_version)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in self.headers.items()) + "\r\n"
        self.close_connection = True
        try:
            upstream.sendall(head.encode("latin-1"))
        except OSError:
            upstream.close()
            return
        back = threading.Thread(target=pump, args=(upstream, self.connection), daemon=True)
        back.start()
        pump(self.connection, upstream)
        back.join()
        upstream.close()

    def answer(self, body):
        real = self.resolve()
        if real is None:
            text = b"<!doctype html><title>Not found</title><p>Not found.</p>\n"
            self.send_response(404)
            self.isolation_headers()
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            if body:
                self.wfile.write(text)
            return
        ext = os.path.splitext(real)[1]
        accepted = [e.split(";")[0].strip() for e in self.headers.get("Accept-Encoding", "").split(",")]
        send_path, encoding = real, None
        for enc, suffix in (("br", ".br"), ("gzip", ".gz")):
            candidate = real + suffix
            # A compressed form older than its file is stale (whole seconds: some tools keep no more).
            if enc in accepted and os.path.isfile(candidate) and \
                    int(os.path.getmtime(candidate)) >= int(os.path.getmtime(real)):
                send_path, encoding = candidate, enc
                break
        st = os.stat(send_path)
        etag = '"%x-%x%s"' % (int(st.st_mtime_ns), st.st_size, "-" + encoding if encoding else "")
        if self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.isolation_headers()
            self.send_header("ETag", etag)
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            return
        self.send_response(200)
        self.isolation_headers()
        self.send_header("Content-Type", TYPES.get(ext, "application/octet-stream"))
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Content-Length", str(st.st_size))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if body:
            with open(send_path, "rb") as f:
                while True:
                    chunk = f.read(1 << 16)
                    if not chunk:
                        break
                    self.wfile.write(chunk)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--rank", default="", help="HOST:PORT of tapfold-rankd's WebSocket listener")
    ap.add_argument("site")
    args = ap.parse_args()
    if not os.path.isfile(os.path.join(args.site, "index.html")):
        sys.exit("web-serve: %s has no index.html (run make web)" % args.site)
    Handler.site = os.path.abspath(args.site)
    Handler.quiet = args.quiet
    if args.rank:
        host, _, port = args.rank.rpartition(":")
        if not host or not port.isdigit():
            sys.exit("web-serve: --rank takes HOST:PORT")
        Handler.rank = (host, int(port))
    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    port = server.server_address[1]
    print("serving the game on http://%s:%d/" % (args.host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
