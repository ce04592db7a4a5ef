#!/usr/bin/python3
"""Scripted TCP peer for the HTTP client tests.

Usage: scripted_http.py CONFIG.json WORKDIR

Listens on 127.0.0.1 (port chosen by the system, written to WORKDIR/port once listening),
takes connections one after another and, for connection i, records the bytes it received in
WORKDIR/request-<i>.bin and answers with a reply from the configuration:

  {"replies": [REPLY, ...],        # connection i gets replies[min(i, len - 1)]
   "routes": {"/path": REPLY}}     # or: chosen by the request target's path (suffix match)

  REPLY = {"chunks": ["text", ...] | "chunks_b64": ["...", ...],
           "delay_ms": 0,          # pause between chunks
           "read": true,           # read the request (header + Content-Length body) first
           "close": true,          # close after the last chunk; false: keep open hold_ms
           "hold_ms": 3000,
           "endless": false,       # after the chunks keep sending filler until the client leaves
           "reset": false}         # end the connection with a reset instead of a close

Optional top-level keys: "port" (listen there instead of a port chosen by the system) and
"tls": {"cert": FILE, "key": FILE} (every connection speaks TLS; a failed handshake is skipped).
"""
import base64
import json
import os
import socket
import ssl
import struct
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the scripts
from http_request import read_request, request_path  # noqa: E402


def choose(config, index, request):
    routes = config.get("routes")
    if routes:
        path = request_path(request)
        for key, reply in routes.items():
            if path.endswith(key):
                return reply
        return {"chunks": ["HTTP/1.0 404 Not Found\r\n\r\n"]}
    replies = config["replies"]
    return replies[min(index, len(replies) - 1)]


def chunks_of(reply):
    if "chunks_b64" in reply:
        return [base64.b64decode(c) for c in reply["chunks_b64"]]
    return [c.encode("latin-1") for c in reply.get("chunks", [])]


def serve(conn, config, index, workdir):
    request = b""
    wants_read = True
    if not config.get("routes"):
        wants_read = config["replies"][min(index, len(config["replies"]) - 1)].get("read", True)
    if wants_read:
        conn.settimeout(3.0)
        request = read_request(conn)
    with open(os.path.join(workdir, "request-%d.bin" % index), "wb") as f:
        f.write(request)
    reply = choose(config, index, request)
    try:
        pieces = chunks_of(reply)
        for n, piece in enumerate(pieces):
            conn.sendall(piece)
            if n + 1 < len(pieces) and reply.get("delay_ms"):
                time.sleep(reply["delay_ms"] / 1000.0)
        if reply.get("endless"):
            filler = b"X" * 4096
            sent = 0
            while sent < 64 * 1024 * 1024:
                conn.sendall(filler)
                sent += len(filler)
        if not reply.get("close", True):
            conn.settimeout(reply.get("hold_ms", 3000) / 1000.0)
            try:
                while conn.recv(4096):
                    pass
            except (socket.timeout, OSError):
                pass
    except OSError:
        pass
    finally:
        if reply.get("reset"):
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    workdir = sys.argv[2]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", config.get("port", 0)))
    srv.listen(16)
    tls = None
    if config.get("tls"):
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(config["tls"]["cert"], config["tls"]["key"])
    tmp = os.path.join(workdir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(tmp, os.path.join(workdir, "port"))
    index = 0
    while True:
        conn, _ = srv.accept()
        if tls:
            try:
                conn.settimeout(10.0)
                conn = tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                continue
        serve(conn, config, index, workdir)
        index += 1


if __name__ == "__main__":
    main()
