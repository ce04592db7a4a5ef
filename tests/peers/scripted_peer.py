#!/usr/bin/python3
"""A scripted TCP peer on 127.0.0.1 for the engine's tests.

    scripted_peer.py SCRIPT DIR [CERT KEY CLIENT_CA]

Listens on a free port of 127.0.0.1, writes that port to DIR/port (written whole, then renamed)
and runs SCRIPT, one command a line:

    accept            take the next connection (the one before is closed)
    http              read one HTTP request: its header, then Content-Length bytes of body
    until HEX         read until the bytes appear (or the peer closes)
    line              read one line (up to LF)
    send HEX          send the bytes; {PORT} in them becomes the listening port
    sleep MS          wait
    drain             read until the other side closes
    close             close the connection

Everything received on connection n (from 1) is written to DIR/recv.n as it arrives.
With CERT, KEY and CLIENT_CA every connection speaks TLS as a server that requires a client
certificate issued by CLIENT_CA; a handshake that fails is written to DIR/tls.n and ends the
script.
The peer ends after the last command, or after 60 seconds at most.
"""
import os
import socket
import ssl
import sys
import time

DEADLINE = time.monotonic() + 60


def main():
    script, folder = sys.argv[1], sys.argv[2]
    with open(script) as f:
        commands = [line.split() for line in f if line.strip()]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    tls = None
    if len(sys.argv) > 5:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[3], sys.argv[4])
        tls.verify_mode = ssl.CERT_REQUIRED
        tls.load_verify_locations(sys.argv[5])
    port = srv.getsockname()[1]
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, os.path.join(folder, "port"))

    conn = None
    count = 0
    received = b""
    log = None

    def read_more():
        nonlocal received
        conn.settimeout(max(0.1, DEADLINE - time.monotonic()))
        try:
            data = conn.recv(4096)
        except (socket.timeout, OSError):
            return False
        if not data:
            return False
        received += data
        log.write(data)
        log.flush()
        return True

    def read_until(marker):
        nonlocal received
        while marker not in received:
            if not read_more():
                head, received = received, b""
                return head
        at = received.index(marker)
        head, received = received[:at], received[at + len(marker):]
        return head

    for cmd in commands:
        verb, args = cmd[0], cmd[1:]
        if verb == "accept":
            if conn:
                conn.close()
            srv.settimeout(max(0.1, DEADLINE - time.monotonic()))
            conn, _ = srv.accept()
            count += 1
            received = b""
            if log:
                log.close()
            log = open(os.path.join(folder, "recv.%d" % count), "wb")
            if tls:
                conn.settimeout(max(0.1, DEADLINE - time.monotonic()))
                try:
                    conn = tls.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    with open(os.path.join(folder, "tls.%d" % count), "w") as f:
                        f.write(str(e))
                    conn.close()
                    conn = None
                    break
        elif verb == "http":
            head = read_until(b"\r\n\r\n")
            length = 0
            for h in head.split(b"\r\n"):
                if h.lower().startswith(b"content-length:"):
                    length = int(h.split(b":", 1)[1].strip() or 0)
            while len(received) < length and read_more():
                pass
            received = received[length:]
        elif verb == "until":
            read_until(bytes.fromhex(args[0]))
        elif verb == "line":
            read_until(b"\n")
        elif verb == "send":
            data = bytes.fromhex(args[0]) if args else b""
            conn.sendall(data.replace(b"{PORT}", str(port).encode()))
        elif verb == "sleep":
            time.sleep(int(args[0]) / 1000.0)
        elif verb == "drain":
            while read_more():
                pass
        elif verb == "close":
            conn.close()
            conn = None
        else:
            raise SystemExit("unknown command " + verb)
    if conn:
        conn.close()
    if log:
        log.close()


if __name__ == "__main__":
    main()
