#!/usr/bin/python3
"""An SMTP server on 127.0.0.1 (aiosmtpd) that keeps what it receives.

    smtp_sink.py PORT DIR

Writes DIR/dialogue (one line per command: HELO, MAIL, RCPT, DATA with their arguments) and
DIR/message.N (the message data of mail N as received, dot-stuffing undone), then DIR/ready
once it listens. Ends on SIGTERM, or after 60 seconds.
"""
import os
import signal
import sys
import time

from aiosmtpd.controller import Controller


class Keeper:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def note(self, *words):
        with open(os.path.join(self.folder, "dialogue"), "a") as f:
            f.write(" ".join(words) + "\n")

    async def handle_HELO(self, server, session, envelope, hostname):
        self.note("HELO", hostname)
        session.host_name = hostname
        return "250 sink"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.note("MAIL", address)
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.note("RCPT", address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(self.folder, "message.%d" % self.count), "wb") as f:
            f.write(envelope.original_content or envelope.content)
        self.note("DATA", str(self.count))
        return "250 Message accepted"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Keeper(folder), hostname="127.0.0.1", port=port, decode_data=False)
    controller.start()
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("1")
    signal.signal(signal.SIGTERM, lambda *a: (controller.stop(), sys.exit(0)))
    end = time.monotonic() + 60
    while time.monotonic() < end:
        time.sleep(0.2)
    controller.stop()


if __name__ == "__main__":
    main()
