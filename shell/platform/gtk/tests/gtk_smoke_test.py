#!/usr/bin/env python3
"""Window and tray smoke test of the `gtk` platform under Xvfb.

Starts `app` on a private X display and session bus, waits for the window and
its page, takes a screenshot, closes the window (the process and tray stay),
launches `app` again (the running copy shows its window again) and quits
through the tray menu's quit item over the menu's D-Bus interface (exit code
0). Then starts it with --autostart: only the tray appears until the tray's
show item brings the window. Exits 77, which CTest reports as skipped, when Xvfb or the session bus
tools are missing.

usage: gtk_smoke_test.py APP SCREENSHOT_DIR
"""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TITLE = "Tesmo网络加速"
# Every wait below is bounded; these are the limits.
WINDOW_LIMIT = 40
PAGE_LIMIT = 40
EXIT_LIMIT = 20


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, limit, probe, interval=0.25):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(interval)
    fail("timed out waiting for " + what)


def main_window(env):
    """The id and map state of the application's 1024-wide top-level window."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    best = None
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "' + re.escape(TITLE) + r'": .*?(\d+)x(\d+)\+', line)
        if match and (best is None or int(match.group(2)) > best[1]):
            best = (match.group(1), int(match.group(2)))
    if not best or best[1] < 300:
        return None
    info = subprocess.run(["xwininfo", "-id", best[0]], env=env, capture_output=True, text=True).stdout
    state = re.search(r"Map State: (\w+)", info)
    return best[0], state.group(1) if state else ""


def screenshot(env, path):
    subprocess.run(["import", "-window", "root", path], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    colours = subprocess.run(["convert", path, "-format", "%k", "info:"], env=env,
                             capture_output=True, text=True).stdout.strip()
    return int(colours) if colours.isdigit() else 0


def display_answers(display_name):
    """Whether an X client can connect to the display now."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        return False
    x11.XCloseDisplay(display)
    return True


def close_window(display_name, window_id):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        fail("cannot open the test display")
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window_id, 16)
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, event.window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def tray_menu_items(env):
    """(bus name, menu path, {label: item id}) of the application's tray menu."""
    names = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.ListNames"],
                           env=env, capture_output=True, text=True).stdout
    for name in re.findall(r"'(:[0-9.]+)'", names):
        tree = subprocess.run(["gdbus", "introspect", "--session", "--dest", name, "--object-path",
                               "/org/ayatana/NotificationItem", "--recurse"],
                              env=env, capture_output=True, text=True, timeout=10).stdout
        match = re.search(r"node (/org/ayatana/NotificationItem/\S+/Menu)", tree)
        if not match:
            continue
        layout = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path",
                                 match.group(1), "--method", "com.canonical.dbusmenu.GetLayout",
                                 "--", "0", "-1", '["label"]'],
                                env=env, capture_output=True, text=True, timeout=10).stdout
        items = {label: int(ident) for ident, label in
                 re.findall(r"\((\d+), \{'label': <'([^']*)'>\}", layout)}
        return name, match.group(1), items
    return None


def tray_property(env, name, menu_path, prop):
    item = menu_path[:-len("/Menu")]
    out = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", item,
                          "--method", "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierItem", prop],
                         env=env, capture_output=True, text=True, timeout=10).stdout
    match = re.search(r"<'(.*)'>", out, re.S)
    return match.group(1) if match else None


def check_tray_icon(env):
    """The item names an SVG icon in its own theme folder, its title is the
    tooltip and its label the EN SPACE and status text."""
    found = wait_for("the tray item", WINDOW_LIMIT, lambda: tray_menu_items(env))
    name, path, _ = found

    def settled():
        title = tray_property(env, name, path, "Title")
        return title if title and title.startswith("Orvalo \u00b7 ") else None

    title = wait_for("the first status tick", WINDOW_LIMIT, settled)
    if title != "Orvalo \u00b7 Disconnected\\nUpload: 0 B/s\\nDownload: 0 B/s":
        fail("tray title is %r" % title)
    icon = tray_property(env, name, path, "IconName")
    folder = tray_property(env, name, path, "IconThemePath")
    if not icon or not folder or not os.path.isfile(os.path.join(folder, icon + ".svg")):
        fail("tray icon %r is not an SVG in %r" % (icon, folder))
    label = tray_property(env, name, path, "XAyatanaLabel")
    if label != "\u2002Disconnected":
        fail("tray label is %r" % label)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    app, shots = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "dbus-run-session", "xwininfo", "import", "convert", "gdbus"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return SKIP
    if "ORVALO_SMOKE_BUS" not in os.environ:
        # A private session bus: the single-instance check and the tray menu
        # both live on it.
        env = dict(os.environ, ORVALO_SMOKE_BUS="1")
        return subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env).returncode

    os.makedirs(shots, exist_ok=True)
    home = tempfile.mkdtemp(prefix="orvalo-smoke-")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    app_process = None
    try:
        number = os.read(read_end, 16).decode().strip()
        os.close(read_end)
        if not number:
            print("SKIP: Xvfb did not start")
            return SKIP
        display = ":" + number
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", HOME=home,
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        # A loaded machine may take a moment between Xvfb naming its display
        # and accepting clients; the application is started once it does.
        wait_for("the test display", WINDOW_LIMIT, lambda: display_answers(display))
        log = open(os.path.join(shots, "gtk-smoke-app.log"), "w")
        app_process = subprocess.Popen([app], env=env, stdout=log, stderr=log)

        window, state = wait_for("the main window", WINDOW_LIMIT,
                                 lambda: (lambda w: w if w and w[1] == "IsViewable" else None)(main_window(env)))
        shot = os.path.join(shots, "gtk-window.png")
        # The page is drawn once the window shows more than a few flat colours.
        wait_for("the page to paint", PAGE_LIMIT, lambda: screenshot(env, shot) > 64, interval=1)
        print("window %s shown; screenshot %s" % (window, shot), flush=True)
        # The page tells the tray its language at start through the bridge;
        # the stored choice is the proof that the bridge reached the native side.
        locale_file = os.path.join(env["XDG_DATA_HOME"], "com.orvalo.apps", "ui-locale.txt")
        wait_for("the page's set_tray_locale", PAGE_LIMIT,
                 lambda: os.path.isfile(locale_file) and open(locale_file).read() == "en-US")
        print("the page reached the native side through the bridge", flush=True)
        check_tray_icon(env)
        print("tray icon, tooltip and label show the status", flush=True)

        close_window(display, window)
        wait_for("the window to hide", WINDOW_LIMIT,
                 lambda: (main_window(env) or (None, ""))[1] == "IsUnMapped")
        time.sleep(1)
        if app_process.poll() is not None:
            fail("closing the window ended the process (code %s)" % app_process.returncode)
        if not tray_menu_items(env):
            fail("the tray menu is not on the session bus after closing the window")
        print("window closed; process and tray still there", flush=True)

        second = subprocess.run([app], env=env, capture_output=True, timeout=EXIT_LIMIT)
        if second.returncode != 0:
            fail("the second launch ended with %d: %s" % (second.returncode, second.stderr.decode()))
        wait_for("the window to come back", WINDOW_LIMIT,
                 lambda: (main_window(env) or (None, ""))[1] == "IsViewable")
        screenshot(env, os.path.join(shots, "gtk-window-reopened.png"))
        print("second launch showed the window again", flush=True)

        found = tray_menu_items(env)
        if not found:
            fail("no tray menu on the session bus")
        name, path, items = found
        for label in ("Connection", "Disconnected", "Connect", "Mode: Rules", "Show window"):
            if label not in items:
                fail("tray menu lacks %r: %s" % (label, sorted(items)))
        quit_id = items.get("Disconnect and quit")
        if quit_id is None:
            fail("tray menu has no quit item: %s" % sorted(items))
        subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                        "--method", "com.canonical.dbusmenu.Event", "--", str(quit_id), "clicked",
                        "<0>", "0"], env=env, check=True, capture_output=True, timeout=10)
        try:
            code = app_process.wait(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            fail("the tray's quit item did not end the application")
        if code != 0:
            fail("the application ended with %d after the tray's quit item" % code)
        print("tray quit ended the application with code 0", flush=True)

        # Started at login: only the tray; its show item brings the window.
        app_process = subprocess.Popen([app, "--autostart"], env=env, stdout=log, stderr=log)
        found = wait_for("the tray of the --autostart run", WINDOW_LIMIT, lambda: tray_menu_items(env))
        time.sleep(2)
        shown = main_window(env)
        if shown and shown[1] == "IsViewable":
            fail("--autostart showed the window")
        name, path, items = found
        subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                        "--method", "com.canonical.dbusmenu.Event", "--", str(items["Show window"]),
                        "clicked", "<0>", "0"], env=env, check=True, capture_output=True, timeout=10)
        wait_for("the tray's show item to show the window", WINDOW_LIMIT,
                 lambda: (main_window(env) or (None, ""))[1] == "IsViewable")
        print("--autostart kept the window hidden until the tray's show item", flush=True)
        subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                        "--method", "com.canonical.dbusmenu.Event", "--", str(items["Disconnect and quit"]),
                        "clicked", "<0>", "0"], env=env, check=True, capture_output=True, timeout=10)
        try:
            code = app_process.wait(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            fail("the tray's quit item did not end the --autostart run")
        if code != 0:
            fail("the --autostart run ended with %d" % code)
        return 0
    finally:
        if app_process and app_process.poll() is None:
            app_process.kill()
            app_process.wait()
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
