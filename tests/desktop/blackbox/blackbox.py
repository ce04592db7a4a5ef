#!/usr/bin/python3
"""The windowed velk as a black box under Xvfb, with trayer as the tray host (and, for the
D-Bus tray of KDE and GNOME, a stand-in StatusNotifierWatcher on a private session bus).

Each test copies the program folder to a temporary one and starts the real velk there:
    blackbox.py --program-dir <build>/program --screens <build>/screens

Every wait is bounded: a step that runs out of time is named, the stacks of the velk processes
still running are printed (gdb), and what the test started is killed.
"""
import argparse
import faulthandler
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
VELKS = []  # the velk processes started, whose stacks a step that runs out of time shows
PROCESSES = []  # every process started, killed at the end if still there


def spawn(argv, **kwargs):
    """A process in the background. Its output goes nowhere unless asked: one left running with
    the test's own output would keep ctest waiting for the end of it."""
    for stream in ("stdin", "stdout", "stderr"):
        kwargs.setdefault(stream, subprocess.DEVNULL)
    proc = subprocess.Popen(argv, **kwargs)
    PROCESSES.append(proc)
    return proc


def stacks():
    """What every velk still running is doing, thread by thread."""
    out = []
    for p in VELKS:
        if p.poll() is not None:
            continue
        if not shutil.which("gdb"):
            out.append("velk %d still runs (no gdb for its stack; scripts/deps.sh)" % p.pid)
            continue
        try:
            bt = subprocess.run(["gdb", "-p", str(p.pid), "-batch", "-nx", "-ex", "set pagination off", "-ex",
                                 "thread apply all bt"], capture_output=True, text=True, timeout=2 * WAIT,
                                stdin=subprocess.DEVNULL).stdout
        except subprocess.TimeoutExpired:
            bt = "(gdb did not finish)"
        out.append("velk %d:\n%s" % (p.pid, bt))
    return "\n".join(out)


def ran_out(step):
    """Fails the test for a step that did not finish in time, with velk's stacks."""
    report = stacks()
    if report:
        print("\n--- %s: velk's stacks ---\n%s" % (step, report), file=sys.stderr, flush=True)
    raise AssertionError("timed out: " + step)


def wait_for(check, what, limit=WAIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    ran_out("waiting for " + what)


def run(argv, env, step=None):
    """A tool run to its end, within WAIT seconds."""
    try:
        return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=WAIT,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        ran_out(step or " ".join(argv))


def stop(proc, sig=signal.SIGTERM):
    """Ends a helper process: `sig`, then SIGKILL if it does not end in time."""
    if proc is None:
        return
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            proc.kill()
    proc.wait(timeout=WAIT)
    for pipe in (proc.stdout, proc.stderr):
        if pipe:
            pipe.close()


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


def read_line(fd, what, limit=WAIT):
    """One line of a child's output (a pipe or its descriptor), waited for up to `limit` seconds."""
    fd = fd if isinstance(fd, int) else fd.fileno()
    line = b""
    end = time.monotonic() + limit
    while not line.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            ran_out("waiting for " + what)
        chunk = os.read(fd, 1)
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
    """Xvfb on a free display, and trayer (now, or later with start_tray); with `wm`, twm as the
    window manager, which makes windows icons and back."""

    def __init__(self, tray=True, wm=False):
        self.trayer = self.twm = self.xvfb = self.probe = None
        try:
            self.start(tray, wm)
        except BaseException:
            self.close()
            raise

    def start(self, tray, wm):
        read, write = os.pipe()
        self.xvfb = spawn(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                          pass_fds=[write])
        os.close(write)
        try:
            self.name = ":" + read_line(read, "Xvfb's display number")
        finally:
            os.close(read)
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        # Only a bus a test makes: a StatusNotifier host on the caller's bus would take the tray.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if wm:
            # It takes windows mapped before it as well; a window it manages has a WM_STATE.
            self.twm = spawn(["twm", "-f", os.path.join(HERE, "twmrc")], env=self.env)
        if tray:
            self.start_tray()

    def start_tray(self):
        with tempfile.TemporaryFile() as log:
            self.trayer = spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                 "120", "--height", "32", "--transparent", "false"], env=self.env, stderr=log)

            def panel():
                if self.trayer.poll() is not None:
                    log.seek(0)
                    raise AssertionError("trayer ended on %s with status %d: %s" %
                                         (self.name, self.trayer.returncode, log.read().decode(errors="replace")))
                return self.windows("panel") or self.windows("trayer")

            wait_for(panel, "trayer's panel on " + self.name)

    def run(self, *argv):
        return run(list(argv), self.env)

    def windows(self, name, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        return self.run(*argv).stdout.split()

    def wm_state(self, window):
        """The window manager's word for the window: Normal, Iconic, Withdrawn, or None."""
        out = self.run("xprop", "-id", window, "WM_STATE").stdout
        for line in out.splitlines():
            if "window state:" in line:
                return line.split(":", 1)[1].strip()
        return None

    def settle(self):
        """Returns once twm has handled what was sent to it before: a window of the test's own is
        made an icon and mapped again, which twm does in turn."""
        if self.probe is None:
            self.probe = spawn(["xmessage", "-title", "velk-probe", "probe"], env=self.env)
            self.probe.window = wait_for(lambda: self.windows("velk-probe"), "the probe window")[0]
            wait_for(lambda: self.wm_state(self.probe.window) == "Normal", "twm managing the probe window")
        self.run("xdotool", "windowminimize", "--sync", self.probe.window)
        self.run("xdotool", "windowmap", "--sync", self.probe.window)

    def screenshot(self, name):
        os.makedirs(ARGS.screens, exist_ok=True)
        self.run("import", "-window", "root", os.path.join(ARGS.screens, name + ".png"))

    def close(self):
        for p in (self.probe, self.trayer, self.twm, self.xvfb):
            stop(p)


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
        # Output into files: a full pipe nobody reads yet would stop velk in the middle of a test.
        output = [tempfile.TemporaryFile(dir=self.tmp.name) for _ in range(2)]
        p = spawn([self.path("velk")] + list(args), cwd=self.tmp.name, env=env or self.env, stdout=output[0],
                  stderr=output[1])
        p.output = output
        self.procs.append(p)
        VELKS.append(p)
        return p

    def windows_of(self, proc, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(proc.pid)]
        return self.display.run(*argv).stdout.split()

    def close(self):
        for p in self.procs:
            stop(p, signal.SIGKILL)
            VELKS.remove(p)
            for f in p.output:
                f.close()
        self.tmp.cleanup()


def wait_exit(proc, step="velk's end"):
    """Velk's exit code and output once it has ended; its stacks when it does not end in time."""
    try:
        proc.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        ran_out(step)
    out, err = ((f.seek(0), f.read())[1].decode(errors="replace") for f in proc.output)
    return proc.returncode, out, err


class SessionBus:
    """A private session bus, and on it the stand-in StatusNotifierWatcher with a host when
    start_watcher is called."""

    PYTHON = "/usr/bin/python3"  # the system python, with python3-dbus and python3-gi

    @classmethod
    def missing(cls):
        """What this machine lacks for it, or None."""
        if not shutil.which("dbus-daemon") or not shutil.which("gdbus") or run(
                [cls.PYTHON, "-c", "import dbus, gi"], None).returncode != 0:
            return "dbus-daemon, gdbus, python3-dbus or python3-gi missing (scripts/deps.sh)"
        return None

    def __init__(self, folder):
        self.watcher = None
        self.daemon = spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                             "--address=unix:path=" + os.path.join(folder, "bus")], stdout=subprocess.PIPE)
        try:
            self.address = read_line(self.daemon.stdout, "the session bus")
        except AssertionError:
            stop(self.daemon)
            raise

    def env(self, base):
        # Qt's StatusNotifier tray leaves its D-Bus objects behind at exit (sanitizer builds); the
        # other tests check velk's own memory.
        return dict(base, DBUS_SESSION_BUS_ADDRESS=self.address,
                    ASAN_OPTIONS=":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"))))

    def start_watcher(self):
        self.watcher = spawn([self.PYTHON, os.path.join(HERE, "sni_watcher.py"), "--address", self.address],
                             stdout=subprocess.PIPE, stderr=None)
        line = read_line(self.watcher.stdout, "the stand-in watcher")
        if line != "ready":
            raise AssertionError("the stand-in watcher said " + line)

    def stop_watcher(self):
        stop(self.watcher)
        self.watcher = None

    def host_leaves(self, present=False):
        """The watcher's host leaves it (or comes back), as a panel that ends or restarts."""
        self.watcher.send_signal(signal.SIGUSR2 if present else signal.SIGUSR1)
        said = read_line(self.watcher.stdout, "the watcher's host change")
        if said != ("host back" if present else "host gone"):
            raise AssertionError("the stand-in watcher said " + said)

    def next_item(self):
        """The bus name and path of the next item that registers with the watcher."""
        kind, service, path = read_line(self.watcher.stdout, "the tray item").split()
        if kind != "item":
            raise AssertionError("the stand-in watcher said " + kind)
        return service, path

    def call(self, service, path, *call):
        out = run(["gdbus", "call", "--address", self.address, "--dest", service, "--object-path", path,
                   "--method"] + list(call), None, "the item's " + call[0])
        if out.returncode != 0:
            raise AssertionError(out.stderr)
        return out.stdout

    def close(self):
        stop(self.watcher)
        stop(self.daemon)


class WindowedVelk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.velk = None
        # A wait of this script's own that nobody bounded would show here.
        faulthandler.dump_traceback_later(8 * WAIT)

    def tearDown(self):
        faulthandler.cancel_dump_traceback_later()
        if self.velk:
            self.velk.close()

    def own_display(self, **kwargs):
        """A display for this test alone, closed after velk has ended."""
        display = Display(**kwargs)
        self.addCleanup(display.close)
        return display

    def session_bus(self):
        missing = SessionBus.missing()
        if missing:
            self.skipTest(missing)
        bus = SessionBus(self.velk.tmp.name)
        self.addCleanup(bus.close)
        return bus

    def end_with_sigterm(self, proc):
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc, "velk's end after SIGTERM")
        self.assertEqual(rc, 0, err)
        self.assertIsNone(self.velk.read("lock.dat"))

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
        rc, _, err = wait_exit(second, "the second instance's end after its box")
        self.assertEqual(rc, 0, err)
        self.assertIsNone(first.poll())
        self.assertEqual(self.velk.read("velk.dat"), dat)
        self.assertEqual(self.velk.read("lock.dat"), lock)

        # SIGTERM closes like the exit command.
        self.end_with_sigterm(first)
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
        self.end_with_sigterm(proc)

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
        self.end_with_sigterm(proc)
        lines = log().splitlines()
        failed = [i for i, line in enumerate(lines) if line.startswith("▲") and "壊れた定義" in line]
        self.assertEqual(len(failed), 1, lines)
        self.assertTrue(lines[failed[0] + 1].startswith("　 "), lines)
        dat = self.velk.read("velk.dat")
        self.assertEqual(last_result(dat, 0), 82)
        self.assertEqual(last_result(dat, 1), 0)

    def test_qt_that_cannot_start_says_why(self):
        self.velk = Velk(self.display)
        dead = free_display()
        # (what the environment names, Qt's reason that velk's line carries): never a debug line,
        # nor the failure of a platform tried before the one that failed last (no wayland plug-in
        # here: WAYLAND_DISPLAY makes Qt try it first).
        dead_x = "could not connect to display " + dead
        for change, reason in (({"DISPLAY": dead}, dead_x),
                               ({"QT_QPA_PLATFORM": "nosuch"}, 'Could not find the Qt platform plugin "nosuch"'),
                               ({"DISPLAY": dead, "QT_LOGGING_RULES": "qt.qpa.*=true"}, dead_x),
                               ({"DISPLAY": dead, "WAYLAND_DISPLAY": "velk-test-wayland"}, dead_x),
                               ({"DISPLAY": dead, "QT_QPA_PLATFORM": "xcb;nosuch"},
                                'Could not find the Qt platform plugin "nosuch"')):
            with self.subTest(change=change):
                rc, _, err = wait_exit(self.velk.start(env=dict(self.velk.env, **change)))
                self.assertEqual(rc, 1, err)
                first = err.splitlines()[0]
                self.assertTrue(first.startswith("velk: the windowed program cannot start: "), err)
                self.assertIn(reason, first)
                # Qt's own lines would read like a broken installation.
                self.assertNotIn("Could not load the Qt platform plugin", err)
                self.assertNotIn("no Qt platform plugin could be initialized", err)
                self.assertNotIn("qt.qpa.", err)
                self.assertIsNone(self.velk.read("lock.dat"))

    def test_status_notifier_tray_restores_on_activation(self):
        # An event that runs at start, so that the tooltip carries its title.
        self.velk = Velk(self.display, ini="Minimize=1\r\n",
                         events=[event_record("<b>太字</b>", 0, frequency=6, command="/usr/bin/true")])
        bus = self.session_bus()
        bus.start_watcher()
        proc = self.velk.start(env=bus.env(self.velk.env))
        service, path = bus.next_item()
        wait_for(lambda: self.velk.read("lock.dat") is not None, "lock.dat")
        self.assertEqual(self.main_windows(proc), [])  # started in the tray

        # The host shows the tooltip as it gets it: plain text, markup and all.
        tooltip = lambda: bus.call(service, path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                                   "ToolTip")
        text = wait_for(lambda: "太字" in tooltip() and tooltip(), "the run's tooltip")
        self.assertIn("に<b>太字</b>が実行されました。'", text)
        self.assertNotIn("&lt;", text)
        self.assertNotIn("<p", text)
        # Every click of such a host is one activation.
        bus.call(service, path, "org.kde.StatusNotifierItem.Activate", "0", "0")
        wait_for(lambda: self.main_windows(proc), "the restored window")
        time.sleep(0.5)  # let the window paint before the picture
        self.display.screenshot("blackbox_status_notifier_restored")
        self.end_with_sigterm(proc)

    def test_status_notifier_tray_that_appears_later_gets_the_icon(self):
        # A session whose panel comes after the program: the window is up, then the watcher with
        # its host appears. twm turns minimised windows into icons, as a desktop's manager does.
        own = self.own_display(tray=False, wm=True)
        self.velk = Velk(own)
        bus = self.session_bus()
        proc = self.velk.start(env=bus.env(self.velk.env))
        window = wait_for(lambda: self.main_windows(proc), "the main window")[0]
        wait_for(lambda: own.wm_state(window) == "Normal", "twm managing the window")
        # Without a tray, minimising leaves an icon to come back from.
        own.run("xdotool", "windowminimize", window)
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window as an icon")
        own.screenshot("blackbox_minimised_without_tray")
        bus.start_watcher()
        service, path = bus.next_item()
        bus.call(service, path, "org.kde.StatusNotifierItem.Activate", "0", "0")
        wait_for(lambda: own.wm_state(window) == "Normal" and self.main_windows(proc), "the restored window")
        time.sleep(0.5)  # let the window paint before the picture
        own.screenshot("blackbox_status_notifier_later_restored")
        # With the tray there, minimising hides the window in it.
        own.run("xdotool", "windowminimize", window)
        wait_for(lambda: own.wm_state(window) == "Withdrawn", "the window hidden in the tray")
        self.assertEqual(self.main_windows(proc), [])
        self.end_with_sigterm(proc)

    def test_tray_that_appears_later_gets_the_icon(self):
        own = self.own_display(tray=False)
        self.velk = Velk(own)
        proc = self.velk.start()
        wait_for(lambda: self.main_windows(proc), "the main window")
        self.assertIsNone(self.tray_icon(proc))
        own.start_tray()
        wait_for(lambda: self.tray_icon(proc), "the tray icon")
        own.screenshot("blackbox_tray_later")
        self.end_with_sigterm(proc)

    # --- A tray that goes away gives the window back ---

    def main_window(self, proc):
        """Velk's main window, mapped or not (hidden in a tray, an icon)."""
        for w in self.velk.windows_of(proc, visible=False):
            if max(self.size(w)) > 64 and self.velk.display.run("xdotool", "getwindowname", w).stdout.strip() == "Velk":
                return w
        return None

    def named_window(self, proc, name):
        for w in self.velk.windows_of(proc):
            if self.velk.display.run("xdotool", "getwindowname", w).stdout.strip() == name:
                return w
        return None

    def velk_settled(self, bus, item):
        """Returns once velk has handled what reached it before, and what it did then has reached
        twm: two calls to its tray item (the second one waits behind anything the first one's
        turn of velk's event loop queued), then a turn of twm."""
        for _ in range(2):
            bus.call(*item, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Status")
        self.velk.display.settle()

    def start_in_status_notifier_tray(self, own):
        self.velk = Velk(own, ini="Minimize=1\r\n")
        bus = self.session_bus()
        bus.start_watcher()
        proc = self.velk.start(env=bus.env(self.velk.env))
        item = bus.next_item()
        window = wait_for(lambda: self.main_window(proc), "the main window")
        self.assertEqual(self.main_windows(proc), [])  # hidden in the tray
        return proc, bus, item, window

    def start_in_xembed_tray(self, own):
        self.velk = Velk(own, ini="Minimize=1\r\n")
        proc = self.velk.start()
        icon = wait_for(lambda: self.tray_icon(proc), "the tray icon")
        window = wait_for(lambda: self.main_window(proc), "the main window")
        return proc, icon, window

    def status_notifier_host_ends_and_returns(self, end, back):
        own = self.own_display(tray=False, wm=True)
        proc, bus, item, window = self.start_in_status_notifier_tray(own)
        end(bus)
        # Back as an icon, as without a tray.
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window back as an icon")
        own.screenshot("blackbox_status_notifier_gone")
        item = back(bus) or item
        bus.call(*item, "org.kde.StatusNotifierItem.Activate", "0", "0")
        wait_for(lambda: own.wm_state(window) == "Normal", "the restored window")
        # The tray is there again: minimising hides the window in it.
        own.run("xdotool", "windowminimize", window)
        wait_for(lambda: own.wm_state(window) == "Withdrawn", "the window hidden in the tray again")
        # A window the user minimised into the tray comes back as an icon too.
        end(bus)
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window back as an icon a second time")
        self.end_with_sigterm(proc)

    def test_status_notifier_watcher_ending_gives_the_window_back(self):
        # The watcher returns: Qt registers the item with it again.
        self.status_notifier_host_ends_and_returns(lambda bus: bus.stop_watcher(),
                                                   lambda bus: bus.start_watcher() or bus.next_item())

    def test_status_notifier_host_leaving_gives_the_window_back(self):
        # The panel ends while its watcher stays, and comes back.
        self.status_notifier_host_ends_and_returns(lambda bus: bus.host_leaves(),
                                                   lambda bus: bus.host_leaves(present=True))

    def test_session_bus_ending_gives_the_window_back(self):
        # The whole session bus ends (a session that breaks down), not only the tray on it.
        own = self.own_display(tray=False, wm=True)
        proc, bus, _, window = self.start_in_status_notifier_tray(own)
        bus.close()
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window back as an icon")
        self.end_with_sigterm(proc)

    def test_xembed_tray_ending_gives_the_window_back(self):
        own = self.own_display(tray=True, wm=True)
        proc, icon, window = self.start_in_xembed_tray(own)
        self.assertEqual(self.main_windows(proc), [])
        stop(own.trayer)
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window back as an icon")
        # A new tray gets a new icon (Qt's own doing), which restores the window.
        own.start_tray()
        icon = wait_for(lambda: self.tray_icon(proc, other_than=icon), "the icon in the new tray")
        own.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "--repeat", "2", "--delay", "80", "1")
        wait_for(lambda: own.wm_state(window) == "Normal", "the restored window")
        own.run("xdotool", "windowminimize", window)
        wait_for(lambda: own.wm_state(window) == "Withdrawn", "the window hidden in the new tray")
        # A window the user minimised into the tray comes back as an icon too.
        stop(own.trayer)
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window back as an icon a second time")
        self.end_with_sigterm(proc)

    def test_both_trays_and_the_status_notifier_one_ending(self):
        # The icon is a StatusNotifier item; the XEmbed tray holds nothing of velk's.
        own = self.own_display(tray=True, wm=True)
        proc, bus, item, window = self.start_in_status_notifier_tray(own)
        self.assertIsNone(self.tray_icon(proc))
        bus.stop_watcher()
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window back as an icon")
        # The item itself is still velk's: it restores the window.
        bus.call(*item, "org.kde.StatusNotifierItem.Activate", "0", "0")
        wait_for(lambda: own.wm_state(window) == "Normal", "the restored window")
        # Minimising leaves an icon: the XEmbed tray there holds no icon of velk's.
        own.run("xdotool", "windowminimize", window)
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window as an icon")
        self.velk_settled(bus, item)
        self.assertEqual(own.wm_state(window), "Iconic")
        # So does closing it with "最小化で起動する" on (velk active, as when the user closes it).
        bus.call(*item, "org.kde.StatusNotifierItem.Activate", "0", "0")
        wait_for(lambda: own.wm_state(window) == "Normal", "the restored window")
        own.run("xdotool", "mousemove", "--window", window, "40", "80")
        own.run("xdotool", "windowfocus", "--sync", window)
        self.velk_settled(bus, item)
        own.run("xdotool", "key", "alt+F4")
        state = wait_for(lambda: own.wm_state(window) in ("Iconic", "Withdrawn") and own.wm_state(window),
                         "the window closed into an icon")
        self.assertEqual(state, "Iconic")
        self.assertIsNone(proc.poll())
        self.end_with_sigterm(proc)

    # --- Dialogs and the tray ---

    def open_editor(self, own, proc, window):
        """The event editor for a new event, opened from the main window's keyboard shortcut."""
        with open(self.velk.path("plug-in/dyn.plg"), "w") as f:
            f.write("[Velk]\nVersion=3.0\n[ServiceInfo]\nName=Dyn\n[Updater]\nIPAddress=X\n"
                    "AutoIPAddress=Y\n[Domains]\nexample.jp\n")
        own.run("xdotool", "mousemove", "--window", window, "40", "80")
        own.run("xdotool", "windowfocus", "--sync", window)
        own.run("xdotool", "key", "ctrl+a")
        editor = wait_for(lambda: self.named_window(proc, "イベントの編集"), "the event editor")
        wait_for(lambda: own.wm_state(editor) == "Normal", "twm managing the editor")
        return editor

    def dialog_open_while_minimising(self, status_notifier):
        own = self.own_display(tray=not status_notifier, wm=True)
        self.velk = Velk(own)
        bus = item = None
        if status_notifier:
            bus = self.session_bus()
            bus.start_watcher()
            proc = self.velk.start(env=bus.env(self.velk.env))
            item = bus.next_item()
        else:
            proc = self.velk.start()
            wait_for(lambda: self.tray_icon(proc), "the tray icon")
        window = wait_for(lambda: self.main_window(proc), "the main window")
        wait_for(lambda: own.wm_state(window) == "Normal", "twm managing the window")
        editor = self.open_editor(own, proc, window)
        own.run("xdotool", "windowminimize", editor)
        wait_for(lambda: own.wm_state(editor) == "Iconic", "the editor as an icon")
        # With the editor open, the main window becomes an icon too, never hidden in the tray
        # (an XEmbed icon takes no clicks while a modal dialog is open).
        own.run("xdotool", "windowminimize", window)
        wait_for(lambda: own.wm_state(window) == "Iconic", "the window as an icon")
        if bus:
            self.velk_settled(bus, item)
            self.assertEqual(own.wm_state(window), "Iconic")
        own.screenshot("blackbox_dialog_minimised_" + ("status_notifier" if status_notifier else "xembed"))
        # Restoring the window (from its icon, as from a task list) brings the editor with it.
        own.run("xdotool", "windowmap", window)
        wait_for(lambda: own.wm_state(window) == "Normal" and own.wm_state(editor) == "Normal",
                 "the window and its editor restored")
        if bus:
            # The editor alone an icon: the tray's activation brings it forward with the window
            # (an XEmbed icon takes no clicks while the editor is open).
            own.run("xdotool", "windowminimize", editor)
            wait_for(lambda: own.wm_state(editor) == "Iconic", "the editor as an icon")
            self.velk_settled(bus, item)  # velk knows the editor is an icon
            bus.call(*item, "org.kde.StatusNotifierItem.Activate", "0", "0")
            wait_for(lambda: own.wm_state(editor) == "Normal", "the editor brought forward")
        own.run("xdotool", "mousemove", "--window", editor, "40", "40")
        own.run("xdotool", "windowfocus", "--sync", editor)
        own.run("xdotool", "key", "Escape")
        wait_for(lambda: editor not in self.velk.windows_of(proc, visible=False), "the editor's end")
        self.end_with_sigterm(proc)

    def test_dialog_open_while_minimising_with_an_xembed_tray(self):
        self.dialog_open_while_minimising(status_notifier=False)

    def test_dialog_open_while_minimising_with_a_status_notifier_tray(self):
        self.dialog_open_while_minimising(status_notifier=True)

    def test_dialog_from_the_tray_menu_waits_beside_the_window(self):
        # The window hidden in an XEmbed tray; the tray's menu opens the log viewer (modal),
        # whose owner comes out as an icon while it is open and goes back when it closes.
        own = self.own_display(tray=True, wm=True)
        proc, icon, window = self.start_in_xembed_tray(own)
        # Hidden at start, then minimised into the tray by the user.
        for hidden in ("at start", "by the user"):
            with self.subTest(hidden=hidden):
                if hidden == "by the user":
                    own.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "--repeat", "2", "--delay",
                            "80", "1")
                    wait_for(lambda: own.wm_state(window) == "Normal", "the restored window")
                    own.run("xdotool", "windowminimize", window)
                    wait_for(lambda: own.wm_state(window) == "Withdrawn", "the window hidden in the tray")
                own.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
                wait_for(lambda: [w for w in self.velk.windows_of(proc) if w not in (icon, window)], "the tray menu")
                own.run("xdotool", "key", "v")  # ログを見る(&V)
                viewer = wait_for(lambda: self.named_window(proc, "プロパティ"), "the log viewer")
                wait_for(lambda: own.wm_state(window) == "Iconic", "the window as an icon beside the viewer")
                own.run("xdotool", "windowfocus", "--sync", viewer)
                own.run("xdotool", "key", "Escape")
                wait_for(lambda: own.wm_state(window) == "Withdrawn", "the window back in the tray")
        self.end_with_sigterm(proc)

    def tray_icon(self, proc, other_than=None):
        """The small window of velk's that trayer shows (another than `other_than`)."""
        for w in self.velk.windows_of(proc):
            if w != other_than and max(self.size(w)) <= 64:
                return w
        return None

    def main_windows(self, proc):
        return [w for w in self.velk.windows_of(proc) if max(self.size(w)) > 64]

    def test_x_server_going_away_leaves_no_lock_file(self):
        own = self.own_display()  # this test ends its own X server
        self.velk = Velk(own)
        proc = self.velk.start()
        wait_for(lambda: self.velk.read("lock.dat") is not None, "lock.dat")
        wait_for(lambda: self.velk.windows_of(proc), "the window")
        stop(own.xvfb, signal.SIGKILL)
        wait_exit(proc, "velk's end after its X server")  # Qt ends the program itself
        self.assertIsNone(self.velk.read("lock.dat"))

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
    for tool in ("Xvfb", "trayer", "twm", "xdotool", "xprop", "import"):
        if not shutil.which(tool):
            print("missing " + tool + " (scripts/deps.sh installs it)", file=sys.stderr)
            return 1
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        left = [p for p in PROCESSES if p.poll() is None]
        for p in left:
            print("killing what a test left running: %s (%d)" % (p.args[0], p.pid), file=sys.stderr)
            p.kill()
            p.wait(timeout=WAIT)
    return 0 if result.wasSuccessful() and not left else 1


if __name__ == "__main__":
    sys.exit(main())
