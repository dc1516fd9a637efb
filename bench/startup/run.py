#!/usr/bin/env python3
"""Startup benchmark: the `gtk` application against a minimal WebKitGTK program.

Both show the same built web pages in a 1024 x 600 window under Xvfb. For each
the benchmark prints the time from launch to the page's first paint (the first
screenshot of the display that shows more than a flat window; the resolution
is one screenshot, about a tenth of a second), and the proportional set size
of the process and all its children (WebKit's web and network processes
included) after 10 s idle with the window shown and after a further 60 s with
the window hidden. Then the ratios against the minimal program; the targets
are at most 1.5 for each. Figures, never a pass/fail test.

usage: bench/startup/run.py [APP]   (default build/release/bin/app)
"""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SHOWN_SECONDS = 10
HIDDEN_SECONDS = 60
PAINT_LIMIT = 60


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pid):
    total = 0
    for member in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % member) as f:
                match = re.search(r"^Pss:\s+(\d+) kB", f.read(), re.M)
                total += int(match.group(1)) if match else 0
        except OSError:
            pass
    return total


def colours(env, path):
    subprocess.run(["import", "-window", "root", path], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = subprocess.run(["convert", path, "-format", "%k", "info:"], env=env,
                         capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else 0


def window_id(env, title):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    best = None
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "' + re.escape(title) + r'": .*?(\d+)x(\d+)\+', line)
        if match and (best is None or int(match.group(2)) > best[1]):
            best = (match.group(1), int(match.group(2)))
    return best[0] if best else None


def close_window(display_name, window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    display = x11.XOpenDisplay(display_name.encode())
    event = ClientMessage(type=33, window=int(window, 16), format=32)
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, event.window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)


def measure(name, command, title, work):
    """Runs `command` on a fresh display and bus; returns (paint s, shown KiB, hidden KiB)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + os.read(read_end, 16).decode().strip()
    os.close(read_end)
    home = tempfile.mkdtemp(prefix="orvalo-bench-", dir=work)
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", HOME=home,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         env=env, capture_output=True, text=True).stdout.split()
    env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
    shot = os.path.join(home, "shot.png")
    try:
        started = time.monotonic()
        log = open(os.path.join(work, name.split()[0] + ".log"), "w")
        process = subprocess.Popen(command, env=env, stdout=log, stderr=log)
        paint = None
        while time.monotonic() - started < PAINT_LIMIT:
            if colours(env, shot) > 64:
                paint = time.monotonic() - started
                break
        time.sleep(max(0, started + SHOWN_SECONDS - time.monotonic()))
        shown = pss_kib(process.pid)
        window = window_id(env, title)
        if window:
            close_window(display, window)
        time.sleep(HIDDEN_SECONDS)
        hidden = pss_kib(process.pid)
        if process.poll() is not None:
            print("%s ended early with %s; its output:" % (name, process.returncode))
            with open(log.name) as f:
                print(f.read()[-2000:])
        process.kill()
        process.wait()
        print("%-16s first paint %6s s   PSS shown %8d KiB   PSS hidden %8d KiB" %
              (name, "%.2f" % paint if paint is not None else "none", shown, hidden), flush=True)
        return paint, shown, hidden
    finally:
        if len(bus) > 1:
            subprocess.run(["kill", bus[1]])
        xvfb.terminate()
        xvfb.wait()


def main():
    app = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "release", "bin", "app")
    dist = os.path.join(REPO, "web", "dist")
    for tool in ("Xvfb", "dbus-daemon", "xwininfo", "import", "convert", "gcc", "pkg-config"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)
    if not os.path.exists(os.path.join(dist, "index.html")):
        sys.exit("build the web interface first (npm run build in web/)")
    if not os.access(app, os.X_OK):
        sys.exit("no application at %s" % app)
    work = tempfile.mkdtemp(prefix="orvalo-startup-bench-")
    try:
        peer = os.path.join(work, "minimal_webview")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["gcc", "-O2", "-o", peer, os.path.join(HERE, "minimal_webview.c")] + flags,
                       check=True)
        ours = measure("app (gtk)", [app], "Tesmo网络加速", work)
        base = measure("minimal webview", [peer, dist], "minimal-webview", work)
        print()
        names = ("first paint", "PSS shown 10 s", "PSS hidden 60 s")
        for label, a, b in zip(names, ours, base):
            if not a or not b:
                print("%-16s ratio n/a" % label)
            else:
                ratio = a / b
                print("%-16s ratio %.2f  (target <= 1.50: %s)" % (label, ratio, "met" if ratio <= 1.5 else "missed"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
