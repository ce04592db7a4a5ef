#!/usr/bin/python3
"""The windowed velk as a black box under Xvfb, with trayer as the tray host (and, for the
D-Bus tray of KDE and GNOME, a stand-in StatusNotifierWatcher on a private session bus).

Each test copies the program folder to a temporary one and starts the real velk there:
    blackbox.py --program-dir <build>/program --screens <build>/screens
"""
import argparse
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
RECORD = 2146
WAIT = 30  # seconds: an upper bound for slow (sanitizer) builds, never a measurement


def wait_for(check, what, limit=WAIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def event_record(title, event_id, kind=1, frequency=4, command="", service=""):
    """An event as velk.dat holds it: by default a run-program event every 24 hours (next run
    computed at load); frequency 6 runs it at start."""
    rec = bytearray(RECORD)
    rec[0] = 7
    struct.pack_into("<H", rec, 5, event_id)
    rec[7] = 1
    for offset, text in ((8, title), (265, command), (779, service)):
        encoded = text.encode("cp932")
        rec[offset:offset + len(encoded)] = encoded
    struct.pack_into("<i", rec, 1586, -1)  # LastResult: never run
    rec[1607] = kind  # EventType: 0 DNS update, 1 run a program
    struct.pack_into("<i", rec, 1608, frequency)
    rec[1631] = 8  # IntervalIndex: 24 hours
    rec[1632] = 255  # ShutdownMode: none
    return bytes(rec)


def last_result(dat, index):
    return struct.unpack_from("<i", dat, index * RECORD + 1586)[0]


def read_line(pipe, what, limit=WAIT):
    """One line of a child's output, waited for up to `limit` seconds."""
    line = b""
    end = time.monotonic() + limit
    while not line.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            raise AssertionError("timed out waiting for " + what)
        chunk = os.read(pipe.fileno(), 1)
        if not chunk:
            raise AssertionError("no " + what + ": the program ended")
        line += chunk
    return line.decode().strip()


def free_display():
    """A display number that no X server holds."""
    for n in range(77, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return ":%d" % n
    raise RuntimeError("no free display number")


class Display:
    """Xvfb on a free display, and trayer (now, or later with start_tray)."""

    def __init__(self, tray=True):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        # Only a bus a test makes: a StatusNotifier host on the caller's bus would take the tray.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.trayer = None
        if tray:
            self.start_tray()

    def start_tray(self):
        self.trayer = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
             "--height", "32", "--transparent", "false"], env=self.env, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.windows("panel") or self.windows("trayer"), "trayer")

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True)

    def windows(self, name, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        return self.run(*argv).stdout.split()

    def screenshot(self, name):
        os.makedirs(ARGS.screens, exist_ok=True)
        self.run("import", "-window", "root", os.path.join(ARGS.screens, name + ".png"))

    def close(self):
        for p in (self.trayer, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
            p.wait()


class Velk:
    """A program folder in a temporary directory and the velk processes started from it."""

    def __init__(self, display, ini="", events=()):
        self.display = display
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "program")
        shutil.copytree(ARGS.program_dir, self.dir, ignore=shutil.ignore_patterns("velk.ini", "velk.dat", "log",
                                                                                   "lock.dat"))
        self.runtime = os.path.join(self.tmp.name, "run")
        os.mkdir(self.runtime, 0o700)
        with open(os.path.join(self.tmp.name, "adapters"), "w") as f:
            f.write("if 2 ethernet eth0\nip 2 192.0.2.4 255.255.255.0\n")
        with open(self.path("velk.ini"), "w", newline="") as f:
            f.write("[Option]\r\nCheckMode=1\r\nCheckNotPrivate=0\r\n" + ini)
        if events:
            with open(self.path("velk.dat"), "wb") as f:
                f.write(b"".join(events))
        self.env = dict(display.env, XDG_RUNTIME_DIR=self.runtime, TZ="UTC",
                        VELK_FAKE_ADAPTERS=os.path.join(self.tmp.name, "adapters"),
                        LSAN_OPTIONS="suppressions=" + os.path.join(HERE, "lsan.supp"))
        self.procs = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def start(self, *args, env=None):
        p = subprocess.Popen([self.path("velk")] + list(args), cwd=self.tmp.name, env=env or self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(p)
        return p

    def windows_of(self, proc, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(proc.pid)]
        return self.display.run(*argv).stdout.split()

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.tmp.cleanup()


def wait_exit(proc):
    try:
        out, err = proc.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise AssertionError("velk did not end")
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")


class WindowedVelk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.velk = None

    def tearDown(self):
        if self.velk:
            self.velk.close()

    def start_shown(self, **kwargs):
        self.velk = Velk(self.display, **kwargs)
        first = self.velk.start()
        wait_for(lambda: self.main_windows(first), "the main window")
        return first

    def test_window_second_instance_and_sigterm(self):
        first = self.start_shown(events=[event_record("毎日の掃除", 0)])
        names = [self.display.run("xdotool", "getwindowname", w).stdout.strip() for w in self.main_windows(first)]
        self.assertIn("Velk", names)
        self.assertEqual(self.velk.read("lock.dat"), b"")
        # The first tick (after 5 seconds) detects the address and keeps it in velk.ini.
        wait_for(lambda: b"CheckIPAddress=192.0.2.4" in self.velk.read("velk.ini"), "the first address check")
        time.sleep(0.5)  # let the banner repaint before the picture
        self.display.screenshot("blackbox_main_window")
        dat, lock = self.velk.read("velk.dat"), self.velk.read("lock.dat")

        # A second instance shows its box, ends when it is answered, and leaves the first alone.
        second = self.velk.start()
        box = wait_for(lambda: self.velk.windows_of(second), "the second instance's box")
        self.assertEqual(self.display.run("xdotool", "getwindowname", box[0]).stdout.strip(), "Velk")
        self.display.screenshot("blackbox_second_instance")
        self.display.run("xdotool", "windowfocus", "--sync", box[0])
        self.display.run("xdotool", "key", "--window", box[0], "Return")
        rc, _, err = wait_exit(second)
        self.assertEqual(rc, 0, err)
        self.assertIsNone(first.poll())
        self.assertEqual(self.velk.read("velk.dat"), dat)
        self.assertEqual(self.velk.read("lock.dat"), lock)

        # SIGTERM closes like the exit command.
        first.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(first)
        self.assertEqual(rc, 0, err)
        self.assertIsNone(self.velk.read("lock.dat"))
        ini = self.velk.read("velk.ini").decode("cp932")
        self.assertIn("[Window]\r\nLeft=100\r\nTop=100\r\n", ini)
        saved = self.velk.read("velk.dat")
        self.assertEqual(len(saved), RECORD)
        self.assertNotEqual(struct.unpack_from("<d", saved, 1599)[0], 0)  # the next run computed at load

    def test_start_minimised_and_restore_from_the_tray(self):
        self.velk = Velk(self.display, ini="Minimize=1\r\n")
        proc = self.velk.start()
        wait_for(lambda: self.velk.read("lock.dat") is not None, "lock.dat")
        # The tray icon is embedded in trayer; the window stays hidden.
        icon = wait_for(lambda: self.tray_icon(proc), "the tray icon")
        self.assertEqual(self.main_windows(proc), [])
        self.display.screenshot("blackbox_tray")
        self.display.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
        time.sleep(0.5)
        self.display.screenshot("blackbox_tray_menu")
        self.display.run("xdotool", "key", "Escape")
        time.sleep(0.2)
        self.display.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "--repeat", "2", "--delay",
                         "80", "1")
        wait_for(lambda: self.main_windows(proc), "the restored window")
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        self.assertIsNone(self.velk.read("lock.dat"))

    def size(self, window):
        geometry = self.velk.display.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))

    def test_unreadable_definition_gives_82_and_the_list_runs_on(self):
        self.velk = Velk(self.display, ini="Log=1\r\n")
        marker = os.path.join(self.velk.tmp.name, "second-ran")
        # A definition whose reading fails for everyone, root included.
        os.symlink("/proc/self/mem", self.velk.path("plug-in/unreadable.plg"))
        with open(self.velk.path("velk.dat"), "wb") as f:
            f.write(event_record("壊れた定義", 0, kind=0, frequency=6, service="unreadable") +
                    event_record("次のイベント", 1, kind=1, frequency=6, command="/usr/bin/touch " + marker))
        proc = self.velk.start()
        wait_for(lambda: self.main_windows(proc), "the main window")
        log = lambda: (self.velk.read("log/events.log") or b"").decode("cp932")
        wait_for(lambda: "▲" in log(), "the failure of the first event")
        self.display.screenshot("blackbox_definition_82")
        wait_for(lambda: os.path.exists(marker), "the second event's run")
        wait_for(lambda: "次のイベントが実行されました" in log(), "the second event's log line")
        self.display.screenshot("blackbox_after_82")
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        lines = log().splitlines()
        failed = [i for i, line in enumerate(lines) if line.startswith("▲") and "壊れた定義" in line]
        self.assertEqual(len(failed), 1, lines)
        self.assertTrue(lines[failed[0] + 1].startswith("　 "), lines)
        dat = self.velk.read("velk.dat")
        self.assertEqual(last_result(dat, 0), 82)
        self.assertEqual(last_result(dat, 1), 0)

    def test_dead_display_says_so(self):
        self.velk = Velk(self.display)
        env = dict(self.velk.env, DISPLAY=free_display())
        rc, _, err = wait_exit(self.velk.start(env=env))
        self.assertEqual(rc, 1, err)
        self.assertIn("display", err)
        self.assertIn(env["DISPLAY"], err)
        self.assertIsNone(self.velk.read("lock.dat"))

    def test_status_notifier_tray_restores_on_activation(self):
        system_python = "/usr/bin/python3"
        if not shutil.which("dbus-daemon") or not shutil.which("gdbus") or subprocess.run(
                [system_python, "-c", "import dbus, gi"], capture_output=True).returncode != 0:
            self.skipTest("dbus-daemon, gdbus, python3-dbus or python3-gi missing (scripts/deps.sh)")
        # An event that runs at start, so that the tooltip carries its title.
        self.velk = Velk(self.display, ini="Minimize=1\r\n",
                         events=[event_record("<b>太字</b>", 0, frequency=6, command="/usr/bin/true")])
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                                "--address=unix:path=" + os.path.join(self.velk.tmp.name, "bus")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        watcher = None
        try:
            address = read_line(bus.stdout, "the session bus")
            watcher = subprocess.Popen([system_python, os.path.join(HERE, "sni_watcher.py"), "--address", address],
                                       stdout=subprocess.PIPE)
            self.assertEqual(read_line(watcher.stdout, "the stand-in watcher"), "ready")
            # Qt's StatusNotifier tray leaves its D-Bus objects behind at exit (sanitizer builds); the
            # other tests check velk's own memory.
            env = dict(self.velk.env, DBUS_SESSION_BUS_ADDRESS=address,
                       ASAN_OPTIONS=":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"))))
            proc = self.velk.start(env=env)
            kind, service, path = read_line(watcher.stdout, "the tray item").split()
            self.assertEqual(kind, "item")
            wait_for(lambda: self.velk.read("lock.dat") is not None, "lock.dat")
            self.assertEqual(self.main_windows(proc), [])  # started in the tray

            def item(*call):
                out = self.display.run("gdbus", "call", "--address", address, "--dest", service, "--object-path",
                                       path, "--method", *call)
                self.assertEqual(out.returncode, 0, out.stderr)
                return out.stdout

            # The host shows the tooltip as it gets it: plain text, markup and all.
            tooltip = lambda: item("org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip")
            text = wait_for(lambda: "太字" in tooltip() and tooltip(), "the run's tooltip")
            self.assertIn("に<b>太字</b>が実行されました。'", text)
            self.assertNotIn("&lt;", text)
            self.assertNotIn("<p", text)
            # Every click of such a host is one activation.
            item("org.kde.StatusNotifierItem.Activate", "0", "0")
            wait_for(lambda: self.main_windows(proc), "the restored window")
            time.sleep(0.5)  # let the window paint before the picture
            self.display.screenshot("blackbox_status_notifier_restored")
            proc.send_signal(signal.SIGTERM)
            rc, _, err = wait_exit(proc)
            self.assertEqual(rc, 0, err)
            self.assertIsNone(self.velk.read("lock.dat"))
        finally:
            for p in (watcher, bus):
                if p:
                    p.terminate()
                    p.wait()
                    p.stdout.close()

    def test_tray_that_appears_later_gets_the_icon(self):
        own = Display(tray=False)
        try:
            self.velk = Velk(own)
            proc = self.velk.start()
            wait_for(lambda: self.main_windows(proc), "the main window")
            self.assertIsNone(self.tray_icon(proc))
            own.start_tray()
            wait_for(lambda: self.tray_icon(proc), "the tray icon")
            own.screenshot("blackbox_tray_later")
            proc.send_signal(signal.SIGTERM)
            rc, _, err = wait_exit(proc)
            self.assertEqual(rc, 0, err)
        finally:
            self.velk.close()
            self.velk = None
            own.close()

    def tray_icon(self, proc):
        """The small window of velk's that trayer shows."""
        for w in self.velk.windows_of(proc):
            if max(self.size(w)) <= 64:
                return w
        return None

    def main_windows(self, proc):
        return [w for w in self.velk.windows_of(proc) if max(self.size(w)) > 64]

    def test_x_server_going_away_leaves_no_lock_file(self):
        own = Display()  # this test ends its own X server
        try:
            self.velk = Velk(own)
            proc = self.velk.start()
            wait_for(lambda: self.velk.read("lock.dat") is not None, "lock.dat")
            wait_for(lambda: self.velk.windows_of(proc), "the window")
            own.xvfb.kill()
            own.xvfb.wait()
            wait_exit(proc)  # Qt ends the program itself
            self.assertIsNone(self.velk.read("lock.dat"))
        finally:
            own.close()

    def test_any_parameter_opens_no_window(self):
        self.velk = Velk(self.display)
        proc = self.velk.start("/anything")
        rc, _, err = wait_exit(proc)
        self.assertEqual(self.velk.windows_of(proc), [])
        self.assertIsNone(self.velk.read("lock.dat"))
        lock = os.path.join(self.velk.runtime, "Tamrel_Velk.lock")
        if os.path.exists(lock):
            with open(lock) as f:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)  # nobody holds it

    def test_no_display_says_so(self):
        self.velk = Velk(self.display)
        env = {k: v for k, v in self.velk.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        rc, _, err = wait_exit(self.velk.start(env=env))
        self.assertEqual(rc, 1)
        self.assertIn("no display", err)
        self.assertIsNone(self.velk.read("lock.dat"))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--program-dir", required=True)
    p.add_argument("--screens", required=True)
    ARGS, rest = p.parse_known_args()
    for tool in ("Xvfb", "trayer", "xdotool", "xwininfo", "import"):
        if not shutil.which(tool):
            print("missing " + tool + " (scripts/deps.sh installs it)", file=sys.stderr)
            return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
