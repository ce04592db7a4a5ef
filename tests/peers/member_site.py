#!/usr/bin/python3
"""A provider's member web pages on 127.0.0.1, for the web-form plug-in tests.

    member_site.py CONFIG.json DIR

Listens on a free port of 127.0.0.1 (and, when the configuration names a certificate, on a
second one that speaks TLS), writes "PORT TLSPORT" to DIR/ports (written whole, then renamed)
and answers one HTTP request per connection from its pages:

  {"pages": {"/path": [PAGE, ...], ...},   # by the request's path without its query; the
                                          # pages of a path are served in turn, the last one
                                          # again and again
   "tls": {"cert": FILE, "key": FILE}}    # optional

  PAGE = {"status": "200 OK",
          "headers": ["Set-Cookie: ...", "Location: ..."],
          "body": "text",                 # encoded with "charset" (cp932 or euc_jp)
          "charset": "cp932",
          "length": true,                 # send a Content-Length; false: the close ends it
          "silent": false,                # close without any answer
          "delay_ms": 0,                  # wait before answering
          "need_cookie": "name=value"}    # without this cookie the visitor gets the
                                          # "session" page (or a 403) instead

{PORT} and {TLSPORT} in headers and bodies become the listening ports. Unknown paths get a
404. Request n (from 1, in the order of arrival on both ports) is written to DIR/request.n
once the visitor has closed the connection, so bytes sent after the body are in it too.
The peer ends after 120 seconds at most.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written beside the scripts
from http_request import read_request, request_path  # noqa: E402

DEADLINE = time.monotonic() + 120


class Site:
    def __init__(self, config, folder):
        self.pages = config.get("pages", {})
        self.folder = folder
        self.served = {}
        self.count = 0
        self.lock = threading.Lock()
        self.ports = (0, 0)

    def fill(self, text):
        return text.replace("{PORT}", str(self.ports[0])).replace("{TLSPORT}", str(self.ports[1]))

    def choose(self, path, cookies):
        with self.lock:
            pages = self.pages.get(path)
            if not pages:
                return {"status": "404 Not Found", "body": "<html>not found</html>"}
            n = self.served.get(path, 0)
            self.served[path] = n + 1
            page = pages[min(n, len(pages) - 1)]
        need = page.get("need_cookie")
        if need and need not in cookies:
            session = self.pages.get("session")
            return session[0] if session else {"status": "403 Forbidden", "body": "<html>no session</html>"}
        return page

    def answer(self, page):
        if page.get("silent"):
            return b""
        body = self.fill(page.get("body", "")).encode(page.get("charset", "cp932"))
        head = "HTTP/1.0 " + page.get("status", "200 OK") + "\r\n"
        for h in page.get("headers", []):
            head += self.fill(h) + "\r\n"
        head += "Content-Type: text/html\r\n"
        if page.get("length", True):
            head += "Content-Length: %d\r\n" % len(body)
        return head.encode("latin-1") + b"\r\n" + body

    def number(self):
        with self.lock:
            self.count += 1
            return self.count


def request_cookies(request):
    cookies = ""
    for line in request.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
        if line.lower().startswith(b"cookie:"):
            cookies += line.split(b":", 1)[1].decode("latin-1") + ";"
    return [c.strip() for c in cookies.split(";") if c.strip()]


def serve(site, conn):
    number = site.number()
    request = b""
    try:
        conn.settimeout(10)
        request = read_request(conn)
        page = site.choose(request_path(request), request_cookies(request))
        reply = site.answer(page)
        if page.get("delay_ms"):
            time.sleep(page["delay_ms"] / 1000.0)
        if reply:
            conn.sendall(reply)
        # The answer ends with the connection, as an HTTP/1.0 server's does. Whatever the
        # visitor still sends (a line end after a form body) belongs to the request; it closes
        # once it has the answer.
        conn.settimeout(5)
        if isinstance(conn, ssl.SSLSocket):
            conn.unwrap()
        else:
            conn.shutdown(socket.SHUT_WR)
            while True:
                part = conn.recv(4096)
                if not part:
                    break
                request += part
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass
        tmp = os.path.join(site.folder, "request.%d.tmp" % number)
        with open(tmp, "wb") as f:
            f.write(request)
        os.rename(tmp, os.path.join(site.folder, "request.%d" % number))


def listen():
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    return srv


def accept_loop(site, srv, context):
    while True:
        conn, _ = srv.accept()
        if context:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        serve(site, conn)


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    site = Site(config, sys.argv[2])
    plain = listen()
    secure = None
    context = None
    if config.get("tls"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(config["tls"]["cert"], config["tls"]["key"])
        secure = listen()
    site.ports = (plain.getsockname()[1], secure.getsockname()[1] if secure else 0)
    tmp = os.path.join(site.folder, "ports.tmp")
    with open(tmp, "w") as f:
        f.write("%d %d" % site.ports)
    os.rename(tmp, os.path.join(site.folder, "ports"))
    if secure:
        threading.Thread(target=accept_loop, args=(site, secure, context), daemon=True).start()
    threading.Thread(target=accept_loop, args=(site, plain, None), daemon=True).start()
    while time.monotonic() < DEADLINE:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
