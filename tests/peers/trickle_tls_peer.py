#!/usr/bin/python3
"""A TLS server on 127.0.0.1 that answers a block dialogue, one part of it slowly.

    trickle_tls_peer.py DIR CERT KEY SLOW INTERVAL_MS PIECES ANSWER...

Listens on a free port of 127.0.0.1, writes that port to DIR/port (written whole, then
renamed) and takes one connection. It speaks TLS with CERT and KEY (no client certificate
asked), sends the first ANSWER once the handshake is done, and each further ANSWER once a
block ending in LF "." LF has come; after the last one it reads until the client has gone.

SLOW names what arrives slowly: "handshake" (the server's handshake messages) or the index of
an ANSWER (0 the greeting). Those bytes, as they leave the TLS layer, are cut into PIECES
pieces sent INTERVAL_MS apart, so that every single wait of the client ends well before its
time-out while the whole takes as long as the peer likes. Everything else goes at once.
The peer ends after its dialogue, when the client goes away, or after 60 seconds at most.
"""
import os
import socket
import ssl
import sys
import time

BLOCK_END = b"\n.\n"


class Gone(Exception):
    pass


def main():
    folder, cert, key, slow = sys.argv[1:5]
    interval, pieces = int(sys.argv[5]) / 1000.0, int(sys.argv[6])
    answers = [a.encode() for a in sys.argv[7:]]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(tmp, os.path.join(folder, "port"))
    srv.settimeout(60)
    conn, _ = srv.accept()
    conn.settimeout(60)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_side=True)

    def flush(slowly):
        data = outgoing.read()
        if not data:
            return
        if not slowly:
            conn.sendall(data)
            return
        size = -(-len(data) // pieces)
        for at in range(0, len(data), size):
            if at:
                time.sleep(interval)
            conn.sendall(data[at:at + size])

    def feed():
        data = conn.recv(4096)
        if not data:
            raise Gone()
        incoming.write(data)

    def read_block():
        got = b""
        while BLOCK_END not in got:
            try:
                got += tls.read(4096)
            except ssl.SSLWantReadError:
                flush(False)
                feed()
            except ssl.SSLZeroReturnError:
                raise Gone()

    try:
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                flush(slow == "handshake")
                feed()
        flush(False)
        for i, answer in enumerate(answers):
            if i:
                read_block()
            tls.write(answer)
            flush(slow == str(i))
        while True:
            read_block()
    except (Gone, OSError, ssl.SSLError):
        pass
    conn.close()


if __name__ == "__main__":
    main()
