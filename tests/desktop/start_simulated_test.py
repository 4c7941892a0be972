#!/usr/bin/env python3
"""scripts/start.sh --simulated as a user runs it, on an X server with a window manager
(scripts/xvfb-test.sh): the window comes up on the simulated instrument, Return (Start) updates it,
and closing the window (Alt+F4, through the window manager) ends everything the command started;
a second start works at once, and a line "power" typed at the command reaches the simulator. The keys go through the X server's XTEST extension, as a keyboard's
would. Uses the build as it is (--no-build):

    start_simulated_test.py BUILD_DIR
"""
import ctypes
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CAPTION = "QT7 Pro Firmware Updater"


class Keyboard:
    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display")

    def press(self, *names):
        codes = [self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(n.encode()))
                 for n in names]
        for c in codes:
            self.xtst.XTestFakeKeyEvent(self.display, c, 1, 0)
        for c in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, c, 0, 0)
        self.x11.XFlush(self.display)


def window_id():
    """The updater's window, once the window manager has made it the active one; else None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    ids = [int(m.group(1), 16) for m in re.finditer(r"(0x[0-9a-f]+) \"%s\"" % CAPTION, tree)]
    active = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True,
                            text=True).stdout
    m = re.search(r"window id # (0x[0-9a-f]+)", active)
    return m and int(m.group(1), 16) in ids and int(m.group(1), 16) or None


def wait_for(what, seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return what()


def session_processes(sid):
    """The processes still in session sid: everything the command started, but for a daemon."""
    out = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            out.append(stat.split("/")[2])
    return out


failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(build, home, keys, update, power):
    env = dict(os.environ, BUILD_DIR=build, HOME=home, TMPDIR=os.path.join(home, "tmp"))
    for v in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        env.pop(v, None)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    log = open(os.path.join(home, "start.out"), "w+")
    # A session of its own: whatever the command leaves behind is found by its session id.
    cmd = subprocess.Popen([os.path.join(TOP, "scripts/start.sh"), "--no-build",
                            "--simulated=--transcript", "-rep"],
                           env=env, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                           start_new_session=True)
    try:
        window = wait_for(window_id, 30)
        check(bool(window), "the window comes up and is active")
        if window and update:
            time.sleep(0.5)  # the port list is filled once the window shows
            keys.press("Return")
            logs = os.path.join(home, ".local/share/Halvorn/HalvBSL/*.errors.txt")
            done = wait_for(lambda: any("Finished updating device" in open(p).read()
                                        for p in glob.glob(logs)), 60, 0.5)
            check(done, "Return updates the simulated instrument, in the user's data folder")
        if window and power:
            # A line typed where the command runs reaches halvsim.
            cmd.stdin.write(b"power\n")
            cmd.stdin.flush()
            switched = wait_for(lambda: "halvsim: switched off and on" in open(log.name).read(), 5)
            check(switched, "power typed at the command switches the instrument off and on")
        if window:
            keys.press("Alt_L", "F4")
        try:
            rc = cmd.wait(20)
        except subprocess.TimeoutExpired:
            rc = None
        check(rc == 0, "closing the window ends the command (exit status %s)" % rc)
        left = wait_for(lambda: not session_processes(cmd.pid), 5) or session_processes(cmd.pid)
        check(left is True, "nothing of the command keeps running %s" % ("" if left is True else left))
        check(glob.glob(os.path.join(env["TMPDIR"], "halvbsl-*")) == [], "its temporary folder is gone")
        log.seek(0)
        out = log.read()
        if update:
            # halvsim's transcript, printed as it ended: the run went through the simulator.
            check(re.search(r" H +9600 boot ", out) is not None, "the boot line reached halvsim")
        if failures:
            print(out)
    finally:
        if cmd.poll() is None:
            os.killpg(cmd.pid, 9)
            cmd.wait()


def main():
    build = os.path.abspath(sys.argv[1])
    keys = Keyboard()
    with tempfile.TemporaryDirectory(prefix="halv_start_") as home:
        run(build, home, keys, update=True, power=False)
        # At once: nothing of the first holds the port, the settings or the simulator's files.
        run(build, home, keys, update=False, power=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
