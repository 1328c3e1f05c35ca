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
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops, ImageGrab, ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_xvfb_test as t  # noqa: E402
from tray_xvfb_test import Display, fail, step, wait_for  # noqa: E402

SOURCE = os.environ.get("TSY_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHOTS = os.environ.get("TSY_SHOTS_DIR", "")


def grab(d, rect):
    """The screen's pixels in rect (x, y, w, h); None when the capture failed
    (a window that goes away under it) or the rectangle is not all on the
    screen."""
    x, y, w, h = rect
    try:
        screen = ImageGrab.grab(xdisplay=d.name)
    except OSError:
        return None
    if x < 0 or y < 0 or x + w > screen.width or y + h > screen.height:
        return None
    return screen.convert("RGB").crop((x, y, x + w, y + h))


def shot(name, img):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        img.save(os.path.join(SHOTS, name))


def brightness(img):
    return sum(ImageStat.Stat(img.convert("RGB")).mean) / (3 * 255.0)


def picture_match(img, picture):
    """The share of the picture's opaque pixels that the capture shows (each
    channel within 24); the version line drawn over it costs a little."""
    diff = ImageChops.difference(img, picture.convert("RGB")).getdata()
    near = [max(px) <= 24 for px, a in zip(diff, picture.getchannel("A").getdata()) if a == 255]
    return sum(near) / len(near) if near else 0.0


def differing(a, b):
    """The share of pixels that differ between two captures of one size."""
    diff = ImageChops.difference(a, b).getdata()
    return sum(1 for px in diff if px != (0, 0, 0)) / (a.width * a.height)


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


def settled(d, wid, what):
    """The main window's client area once it is mapped, painted (a window not
    yet painted is black) and two captures half a second apart agree, the
    status bar (its clock) left out."""
    wait_for(lambda: t.mapped(d, wid), what + " mapped")
    last = None
    end = t.deadline(t.LIMIT)
    while time.monotonic() < end:
        _, rect = wait_for(lambda: main_window(d), what)
        x, y, w, h = rect
        img = grab(d, (x, y, w, h - 30))
        if img is not None and last is not None and img.tobytes() == last.tobytes() and brightness(img) > 0.3:
            return img
        last = img
        time.sleep(0.5)
    fail(what + " never settled" + t.why_over())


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
    picture = Image.open(os.path.join(SOURCE, "res", "Splash.png")).convert("RGBA")
    step("an X display with a window manager")
    d = Display()
    home = tempfile.mkdtemp(prefix="tsy-startup-")
    logs = [os.path.join(home, "run1.stderr"), os.path.join(home, "run2.stderr")]
    t.DIAGNOSE.append(lambda: t.print_windows(d))
    t.DIAGNOSE.append(lambda: [t.print_file("stderr of run %d" % (i + 1), p) for i, p in enumerate(logs)])
    t.DIAGNOSE.append(lambda: t.print_file("openbox's log", os.path.join(home, "wm-cache", "openbox", "openbox.log")))
    app = wm = None
    try:
        wm_env = d.env()
        # Its settings and its log (where its messages go) in the test's own
        # folder, not the user's.
        wm_env["XDG_CONFIG_HOME"] = os.path.join(home, "wm")
        wm_env["XDG_CACHE_HOME"] = os.path.join(home, "wm-cache")
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=wm_env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: t.selection_owned(d, b"WM_S0") or wm.poll() is not None, "openbox to manage the screen")
        if wm.poll() is not None:
            fail("openbox ended (exit %s)" % wm.returncode)

        step("run 1: the splash shows its picture during the pause")
        t.prepare_home(home, minimised=0, tray=0)
        app = t.start_app(d, home, logs[0], quit_on_eof=True)
        found = wait_for(lambda: splash_window(d, picture.size), "the splash window")
        seen = time.monotonic()
        captures, whole = [], None
        while found and time.monotonic() - seen < 10:
            img = grab(d, found[1])
            if img:
                captures.append((time.monotonic() - seen, img))
            if SHOTS and not whole and time.monotonic() - seen > 1.0:
                whole = grab(d, (0, 0, 1280, 800))
                shot("screen-during-pause.png", whole)
            time.sleep(0.05)
            found = splash_window(d, picture.size)
        shown_for = time.monotonic() - seen
        scores = [(at, brightness(img), picture_match(img, picture), img) for at, img in captures]
        for at, light, match, _ in scores:
            print("    %.2f s: brightness %.3f, picture %.1f %%" % (at, light, 100 * match))
        print("    picture's brightness %.3f; splash mapped for %.2f s" % (brightness(picture), shown_for))
        if len(captures) < 3:
            fail("only %d captures while the splash was mapped (%.2f s)" % (len(captures), shown_for))
        best = max(scores, key=lambda s: s[2])
        shot("splash-during-pause.png", best[3])
        shot("splash-first-capture.png", scores[0][3])
        if best[2] < 0.9:
            fail("the splash never showed its picture: at best %.1f %% of it" % (100 * best[2]))

        step("run 1: the main window of an ordinary start")
        wid, _ = wait_for(lambda: main_window(d), "the main window")
        ordinary = settled(d, wid, "the main window")
        shot("main-ordinary.png", ordinary)
        end_app(app)
        app = None

        step("run 2: a minimised start, restored")
        t.prepare_home(home, minimised=1, tray=0)
        app = t.start_app(d, home, logs[1], quit_on_eof=True)
        wid, _ = wait_for(lambda: main_window(d), "the main window (run 2)")
        # A request that reaches the window manager before it has taken the
        # window in is lost: asked again until the window is mapped.

        def restore():
            d.run(["xdotool", "windowactivate", wid])
            return lambda: t.mapped(d, wid)
        t.retried(restore, "the window manager to restore the main window")
        restored = settled(d, wid, "the restored main window")
        shot("main-minimised-restored.png", restored)
        if restored.size != ordinary.size:
            fail("the restored window is %dx%d, an ordinary start's %dx%d" % (restored.size + ordinary.size))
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
        d.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
