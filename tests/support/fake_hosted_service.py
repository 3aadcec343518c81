#!/usr/bin/env python3
"""A fake of the hosted connection service for the web-client tests.

Answers the service's pages from a JSON fixture over HTTPS (or plain HTTP without --cert) on
a loopback port, and appends every request it received to a log before answering it. The
fixture and log formats are described in fake_hosted_service.h beside this file.
"""

import argparse
import json
import http.server
import socketserver
import ssl
import sys
import threading
import urllib.parse

NOT_FOUND_BODY = "errorcode,404"


def form_values(text):
    """Name -> list of decoded values of a query or form text; blanks are kept."""
    out = {}
    for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True):
        out.setdefault(name, []).append(value)
    return out


def load_fixture(path):
    # Read for every request, so a test may change the pages without restarting the fake;
    # the test replaces the file by a rename, so a request never sees half of it.
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def page_matches(page, method, path, values, cookie, session_cookie):
    if page.get("method") and page["method"] != method:
        return False
    if page.get("path") != path:
        return False
    for name, want in (page.get("params") or {}).items():
        got = values.get(name)
        if got is None:
            return False
        if want is not None and want not in got:
            return False
    if page.get("cookie") and cookie != session_cookie:
        return False
    return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeService/1.0"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - the base class names it so
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError):
            self.close_connection = True

    def _record(self, body):
        head = self.requestline + "\r\n"
        for name, value in self.headers.items():
            head += "%s: %s\r\n" % (name, value)
        raw = head.encode("latin-1", "replace") + b"\r\n" + body
        with self.server.log_lock:
            with open(self.server.log_path, "ab") as log:
                log.write(b"@@ %d\n" % len(raw))
                log.write(raw)
                log.flush()

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self._record(body)
        try:
            fixture = self.server.load_fixture()
        except (OSError, ValueError) as error:
            self._answer({"status": 500, "body": "fixture error: %s" % error}, "")
            return
        session_cookie = fixture.get("session_cookie", "")
        parts = urllib.parse.urlsplit(self.path)
        values = form_values(parts.query)
        content_type = (self.headers.get("Content-Type") or "").lower()
        if body and (not content_type or "x-www-form-urlencoded" in content_type):
            for name, more in form_values(body.decode("utf-8", "replace")).items():
                values.setdefault(name, []).extend(more)
        cookie = self.headers.get("Cookie")
        page = None
        for candidate in fixture.get("pages", []):
            if page_matches(candidate, self.command, parts.path, values, cookie, session_cookie):
                page = candidate
                break
        if page is not None and page.get("drop"):
            self.close_connection = True
            return
        if page is None:
            page = {"status": 404, "body": NOT_FOUND_BODY}
        self._answer(page, session_cookie)

    def _answer(self, page, session_cookie):
        reply = (page.get("body") or "").encode("utf-8")
        self.send_response(int(page.get("status", 200)))
        for name, value in (page.get("headers") or {}).items():
            self.send_header(name, value)
        set_cookie = page.get("set_cookie")
        if set_cookie is True:
            self.send_header("Set-Cookie", session_cookie + "; path=/; secure; HttpOnly")
        elif isinstance(set_cookie, str) and set_cookie:
            self.send_header("Set-Cookie", set_cookie)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply)

    do_GET = _serve
    do_POST = _serve
    do_HEAD = _serve
    do_PUT = _serve
    do_DELETE = _serve


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        super().__init__(address, Handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        return sock, address

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that refuses the
        # certificate does not hold up the others.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
        super().finish_request(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    load_fixture(args.fixture)  # a broken fixture stops the start, not the first request
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), context)
    server.load_fixture = lambda: load_fixture(args.fixture)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
