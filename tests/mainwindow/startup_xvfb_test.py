#!/usr/bin/python3
"""What a person sees at start-up, read from the screen of an X server (Xvfb)
with a window manager (openbox).

Run 1, an ordinary start: while the splash window is mapped (the start-up
pause), its region on the screen is captured again and again; one capture
must show the splash picture (res/Splash.png). Then the main window's client
area is captured once it has settled.
Run 2 starts minimised (no tray): the main window is restored through the
window manager and, settled, must look like run 1's, status bar aside (its
clock differs).

Every wait is bounded and polls for its condition. TSY_SHOTS_DIR, when set,
receives the captures as PNG files.
"""
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_xvfb_test as t  # noqa: E402
from tray_xvfb_test import Display, fail, step, wait_for  # noqa: E402

SOURCE = os.environ.get("TSY_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHOTS = os.environ.get("TSY_SHOTS_DIR", "")

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
# A window that goes away under a capture is an error of the request, not of
# the test: the capture is then taken again.
X_ERROR = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda dpy, ev: 0)
x11.XSetErrorHandler(X_ERROR)


class Screen:
    """A connection of our own to the display, for captures."""

    def __init__(self, d):
        self.dpy = x11.XOpenDisplay(d.name.encode())
        if not self.dpy:
            fail("cannot open the display for captures")

    def grab(self, rect):
        """The screen's pixels in rect (x, y, w, h) as rows of RGB bytes; None
        when the rectangle is not all on the screen."""
        x, y, w, h = rect
        if x < 0 or y < 0 or x + w > x11.XDisplayWidth(self.dpy, 0) or y + h > x11.XDisplayHeight(self.dpy, 0):
            return None
        img = x11.XGetImage(self.dpy, x11.XDefaultRootWindow(self.dpy), x, y, w, h, 0xFFFFFFFF, 2)
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                fail("a screen of %d bits per pixel" % im.bits_per_pixel)
            raw = ctypes.string_at(im.data, im.bytes_per_line * h)
            rows = []
            for r in range(h):
                line = raw[r * im.bytes_per_line: r * im.bytes_per_line + 4 * w]
                rgb = bytearray(3 * w)   # BGRX in memory
                rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
                rows.append(bytes(rgb))
            return rows
        finally:
            x11.XDestroyImage(img)

    def owned(self, selection):
        return x11.XGetSelectionOwner(self.dpy, x11.XInternAtom(self.dpy, selection, 0)) != 0

    def close(self):
        x11.XCloseDisplay(self.dpy)


def read_png_rgba(path):
    """An 8-bit RGBA PNG (our own artwork) as rows of RGBA bytes."""
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 6):
                fail("%s is not 8-bit RGBA" % path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, prior, rows = zlib.decompress(idat), 4 * w, bytearray(4 * w), []
    for y in range(h):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b, c = prior[i], prior[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        prior = row
    return w, h, rows


def write_png(path, rows):
    w = len(rows[0]) // 3
    body = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, len(rows), 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(body)) + chunk(b"IEND", b""))


def shot(name, rows):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        write_png(os.path.join(SHOTS, name), rows)


def brightness(rows):
    return sum(sum(r) for r in rows) / (255.0 * sum(len(r) for r in rows))


def picture_match(rows, picture):
    """The share of the picture's opaque pixels that the capture shows (each
    channel within 24); the version line drawn over it costs a little."""
    same = total = 0
    for got, want in zip(rows[::2], picture[::2]):   # every other row and column is plenty
        for i in range(0, len(got) // 3, 2):
            if want[4 * i + 3] != 255:
                continue
            total += 1
            if all(abs(got[3 * i + k] - want[4 * i + k]) <= 24 for k in range(3)):
                same += 1
    return same / total if total else 0.0


def differing(a, b):
    """The share of pixels that differ between two captures of one size."""
    diff = sum(1 for ra, rb in zip(a, b) for i in range(0, len(ra), 3) if ra[i:i + 3] != rb[i:i + 3])
    return diff / (len(a) * len(a[0]) // 3)


def app_windows(d):
    """(id, name, w, h, x, y) of the program's windows that have a name,
    wherever the window manager has put them."""
    out = []
    for line in t.tree(d).splitlines():
        if '("TessalyApp"' not in line:
            continue
        g = t.geometry(line)
        parts = line.split('"')
        if g and len(parts) > 2:
            out.append((line.split()[0], parts[1]) + g)
    return out


def splash_window(d, size):
    for wid, name, w, h, x, y in app_windows(d):
        if (w, h) == size and t.mapped(d, wid):
            return wid, (x, y, w, h)
    return None


def main_window(d):
    for wid, name, w, h, x, y in app_windows(d):
        if name == "Tessaly" and w > 500:
            return wid, (x, y, w, h)
    return None


def settled(screen, d, wid, what):
    """The main window's client area once it is mapped, painted (a window not
    yet painted is black) and two captures half a second apart agree, the
    status bar (its clock) left out."""
    wait_for(lambda: t.mapped(d, wid), what + " mapped")
    last = None
    end = t.deadline(t.LIMIT)
    while time.monotonic() < end:
        _, rect = wait_for(lambda: main_window(d), what)
        x, y, w, h = rect
        rows = screen.grab((x, y, w, h - 30))
        if rows is not None and rows == last and brightness(rows) > 0.3:
            return rows
        last = rows
        time.sleep(0.5)
    fail(what + " never settled" + t.why_over())


def prepare_home(home, minimised):
    for sub in ("config/Tessaly", "data", "run"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "run"), 0o700)
    # No ports: nothing to listen on, nothing shared with other tests.
    with open(os.path.join(home, "config/Tessaly/Tessaly.ini"), "w") as f:
        f.write("[FirstRun]\nFirstRun=False\n[Options]\nRunMinimized=%d\nSystemTray=0\nShowConfigAtStartUp=0\n"
                % (1 if minimised else 0))


def start_app(d, home, log):
    env = d.env()
    env.update({"QT_QPA_PLATFORM": "xcb", "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_RUNTIME_DIR": os.path.join(home, "run"),
                "TSY_AUTO_ANSWER": "1", "TSY_QUIT_ON_EOF": "1"})
    env.pop("TSY_QUIT_AFTER_MS", None)
    with open(log, "w") as err:
        return subprocess.Popen([t.APP], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err)


def end_app(app):
    app.stdin.close()
    try:
        code = app.wait(20)
    except subprocess.TimeoutExpired:
        fail("the program did not end when its input did")
    if code != 0:
        fail("exit code %d" % code)


def main():
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo"):
        if not shutil.which(tool):
            fail(tool + " is not installed")
    if not os.path.exists(t.APP):
        fail("no program at " + t.APP)
    pw, ph, picture = read_png_rgba(os.path.join(SOURCE, "res", "Splash.png"))
    step("an X display with a window manager")
    d = Display()
    home = tempfile.mkdtemp(prefix="tsy-startup-")
    logs = [os.path.join(home, "run1.stderr"), os.path.join(home, "run2.stderr")]
    t.DIAGNOSE.append(lambda: t.print_windows(d))
    t.DIAGNOSE.append(lambda: [t.print_file("stderr of run %d" % (i + 1), p) for i, p in enumerate(logs)])
    app = wm = screen = None
    try:
        screen = Screen(d)
        wm_env = d.env()
        wm_env["XDG_CONFIG_HOME"] = os.path.join(home, "wm")
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=wm_env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: screen.owned(b"WM_S0") or wm.poll() is not None, "openbox to manage the screen")
        if wm.poll() is not None:
            fail("openbox ended (exit %s)" % wm.returncode)

        step("run 1: the splash shows its picture during the pause")
        prepare_home(home, False)
        app = start_app(d, home, logs[0])
        found = wait_for(lambda: splash_window(d, (pw, ph)), "the splash window")
        seen = time.monotonic()
        captures, whole = [], None
        while found and time.monotonic() - seen < 10:
            rows = screen.grab(found[1])
            if rows:
                captures.append((time.monotonic() - seen, rows))
            if SHOTS and not whole and time.monotonic() - seen > 1.0:
                whole = screen.grab((0, 0, 1280, 800))
                shot("screen-during-pause.png", whole)
            time.sleep(0.05)
            found = splash_window(d, (pw, ph))
        shown_for = time.monotonic() - seen
        scores = [(at, brightness(rows), picture_match(rows, picture), rows) for at, rows in captures]
        for at, light, match, _ in scores:
            print("    %.2f s: brightness %.3f, picture %.1f %%" % (at, light, 100 * match))
        print("    picture's brightness %.3f; splash mapped for %.2f s" % (brightness(
            [bytes(b for i, b in enumerate(r) if i % 4 != 3) for r in picture]), shown_for))
        if len(captures) < 3:
            fail("only %d captures while the splash was mapped (%.2f s)" % (len(captures), shown_for))
        best = max(scores, key=lambda s: s[2])
        shot("splash-during-pause.png", best[3])
        shot("splash-first-capture.png", scores[0][3])
        if best[2] < 0.9:
            fail("the splash never showed its picture: at best %.1f %% of it" % (100 * best[2]))

        step("run 1: the main window of an ordinary start")
        wid, _ = wait_for(lambda: main_window(d), "the main window")
        ordinary = settled(screen, d, wid, "the main window")
        shot("main-ordinary.png", ordinary)
        end_app(app)
        app = None

        step("run 2: a minimised start, restored")
        prepare_home(home, True)
        app = start_app(d, home, logs[1])
        wid, _ = wait_for(lambda: main_window(d), "the main window (run 2)")
        # A request that reaches the window manager before it has taken the
        # window in is lost: asked again until the window is mapped.

        def restore():
            d.run(["xdotool", "windowactivate", wid])
            return lambda: t.mapped(d, wid)
        t.retried(restore, "the window manager to restore the main window")
        restored = settled(screen, d, wid, "the restored main window")
        shot("main-minimised-restored.png", restored)
        if len(restored) != len(ordinary) or len(restored[0]) != len(ordinary[0]):
            fail("the restored window is %dx%d, an ordinary start's %dx%d" % (
                len(restored[0]) // 3, len(restored), len(ordinary[0]) // 3, len(ordinary)))
        share = differing(ordinary, restored)
        print("    %.2f %% of the pixels differ from an ordinary start" % (100 * share))
        if share > 0.005:
            fail("the restored window is not laid out as after an ordinary start (%.2f %% differ)" % (100 * share))
        end_app(app)
        app = None
        step("done")
        print("1 passed, 0 failed")
    finally:
        if app:
            app.kill()
            app.wait()
        if wm:
            wm.kill()
            wm.wait()
        if screen:
            screen.close()
        d.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
