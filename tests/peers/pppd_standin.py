#!/usr/bin/python3
"""A stand-in for pppd, for tests on machines without PPP in the kernel.

Run by the program tests/peers/pppd_standin.cpp builds, named pppd (so that the process runs
the file Velk is told is pppd, and its name is pppd), as
    pppd call <peer> linkname <link> nodetach [user <name> plugin passwordfd.so passwordfd <fd>]
It reads its peer file from $VELK_PPP_PEERS_DIR and writes ppp-<link>.pid to $VELK_PPP_RUN_DIR,
like pppd. Lines "#standin key=value ..." of the peer file say what it does:
  ifname=<name> address=<a.b.c.d>   the link's interface (a veth pair) and its address
  user=<name> password=<secret>     what the far end accepts; else exit 19
  exit=<status>                     end with this status before the link comes up
  delay=<ms>                        before the outcome
  drop=<ms>                         the link ends by itself this long after it came up (status 16)
  ignore-term=1                     SIGTERM is ignored
  block-term=1                      SIGTERM is blocked: one sent stays pending (/proc/<pid>/status)
It writes <run dir>/standin-<link>.txt: "auth ok" or "auth refused" once it has checked.
SIGTERM ends it with status 5, like pppd.
"""
import os
import signal
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    opts = {}
    i = 0
    while i < len(args):
        if args[i] in ("call", "linkname", "user", "plugin", "passwordfd") and i + 1 < len(args):
            opts[args[i]] = args[i + 1]
            i += 2
        elif args[i] == "nodetach":
            opts["nodetach"] = True
            i += 1
        else:
            return 2
    peer, link = opts.get("call"), opts.get("linkname")
    if not peer or not link or not opts.get("nodetach"):
        return 2
    try:
        with open(os.path.join(os.environ["VELK_PPP_PEERS_DIR"], peer)) as f:
            lines = f.read().splitlines()
    except OSError:
        return 2
    conf = {}
    for line in lines:
        if line.startswith("#standin "):
            for word in line.split()[1:]:
                key, _, value = word.partition("=")
                conf[key] = value
    run = os.environ["VELK_PPP_RUN_DIR"]
    pidfile = os.path.join(run, "ppp-%s.pid" % link)
    ifname = conf.get("ifname", "ppp0")
    state = {"up": False}

    def cleanup():
        if state["up"]:
            subprocess.run(["ip", "link", "del", ifname], stderr=subprocess.DEVNULL)
        try:
            with open(pidfile) as f:
                if f.readline().strip() == str(os.getpid()):
                    os.unlink(pidfile)
        except OSError:
            pass

    def on_term(signum, frame):
        cleanup()
        os._exit(5)

    signal.signal(signal.SIGTERM, signal.SIG_IGN if conf.get("ignore-term") == "1" else on_term)
    if conf.get("block-term") == "1":
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    with open(pidfile, "w") as f:
        f.write("%d\n" % os.getpid())

    time.sleep(int(conf.get("delay", "0")) / 1000)
    if "exit" in conf:
        cleanup()
        return int(conf["exit"])
    if "password" in conf:
        given = b""
        if opts.get("plugin") == "passwordfd.so" and "passwordfd" in opts:
            fd = int(opts["passwordfd"])
            while True:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                given += chunk
        ok = opts.get("user") == conf.get("user") and given == conf["password"].encode()
        with open(os.path.join(run, "standin-%s.txt" % link), "w") as f:
            f.write("auth ok\n" if ok else "auth refused\n")
        if not ok:
            cleanup()
            return 19

    state["up"] = True
    for cmd in (["ip", "link", "add", ifname, "type", "veth", "peer", "name", ifname + "p"],
                ["ip", "addr", "add", conf.get("address", "10.64.0.1") + "/32", "dev", ifname],
                ["ip", "link", "set", ifname + "p", "up"],
                ["ip", "link", "set", ifname, "up"]):
        if subprocess.run(cmd, stderr=subprocess.DEVNULL).returncode != 0:
            cleanup()
            return 1
    with open(pidfile, "w") as f:
        f.write("%d\n%s\n" % (os.getpid(), ifname))
    if "drop" in conf:
        time.sleep(int(conf["drop"]) / 1000)
        cleanup()
        return 16
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
