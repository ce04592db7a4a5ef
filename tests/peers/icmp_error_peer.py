#!/usr/bin/python3
"""Answers ICMP echo requests for one address with an ICMP error instead of an echo reply.

usage: icmp_error_peer.py ADDRESS TYPE CODE
Prints "ready" once it listens. Needs a raw socket (root in the test's network namespace).
"""
import socket
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def main():
    target, icmp_type, icmp_code = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    print("ready", flush=True)
    while True:
        packet, _ = sock.recvfrom(65535)
        ihl = (packet[0] & 0x0F) * 4
        if len(packet) < ihl + 8:
            continue
        src = socket.inet_ntoa(packet[12:16])
        dst = socket.inet_ntoa(packet[16:20])
        if packet[ihl] != 8 or dst != target:
            continue
        quoted = packet[: ihl + 8]
        header = struct.pack("!BBHI", icmp_type, icmp_code, 0, 0)
        body = header + quoted
        body = body[:2] + struct.pack("!H", checksum(body)) + body[4:]
        sock.sendto(body, (src, 0))


if __name__ == "__main__":
    main()
