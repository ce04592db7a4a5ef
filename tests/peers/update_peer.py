#!/usr/bin/python3
"""A scripted HTTP/1.0 peer standing in for a dynamic DNS service.

Every request's first line is appended to --log. The answer is --status and --body, sent after
--delay seconds. The chosen port is written to --port-file once the peer listens. The peer
ends after --lifetime seconds (default 600) if nobody ends it before.
"""
import argparse
import os
import signal
import socket
import threading
import time


def serve(conn, args):
    with conn:
        conn.settimeout(10)
        data = b""
        try:
            while b"\r\n\r\n" not in data and b"\n\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            return
        line = data.split(b"\r\n", 1)[0].split(b"\n", 1)[0]
        with open(args.log, "ab") as log:
            log.write(line + b"\n")
        if args.delay:
            time.sleep(args.delay)
        reply = (b"HTTP/1.0 " + args.status.encode() + b"\r\nContent-Type: text/plain\r\n\r\n" +
                 args.body.encode())
        try:
            conn.sendall(reply)
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--status", default="200 OK")
    p.add_argument("--body", default="good")
    p.add_argument("--delay", type=float, default=0)
    p.add_argument("--lifetime", type=float, default=600)
    args = p.parse_args()
    signal.signal(signal.SIGALRM, lambda *a: os._exit(0))
    signal.alarm(max(1, int(args.lifetime)))
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
