#!/usr/bin/env python3
"""The standalone app on a virtual X display without a window manager (user area = screen): window sizes from
the display and the environment, the theme on screen and in ui-settings.json, icon pixels, the help panel.

Every wait polls a condition with a time-out; nothing sleeps a fixed time to let something happen.

Usage: standalone_window_test.py PATH/TO/VORL-standalone
"""
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image

APP = None
TIMEOUT = 30.0
SMILE = (0xFB, 0xF8, 0xCC)


def wait_for(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class VirtualDisplay:
    # A display number well above 0: programs with no DISPLAY set (the other tests, run in parallel) open
    # ":0" by default, and must not find this short-lived server there.
    def __init__(self, width, height):
        number = ""
        for candidate in range(150, 250):
            if os.path.exists(f"/tmp/.X11-unix/X{candidate}") or os.path.exists(f"/tmp/.X{candidate}-lock"):
                continue
            read_fd, write_fd = os.pipe()
            self.process = subprocess.Popen(
                ["Xvfb", f":{candidate}", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            with os.fdopen(read_fd) as pipe:
                number = pipe.readline().strip()  # written once the server accepts clients
            if number:
                break
            self.process.wait()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class App:
    """The standalone app with its own settings folder and home; standard error collected line by line."""

    def __init__(self, display, settings_dir, env=None):
        self.home = tempfile.mkdtemp(prefix="vorl-home-")
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": display,
            "VORL_SETTINGS_DIR": settings_dir,
            "VORL_DEBUG_UI_SCALE": "1",
        }
        environment.update(env or {})
        self.display = display
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen([APP], env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def line_starting(self, prefix):
        def find():
            with self.lock:
                return next((line for line in self.lines if line.startswith(prefix)), None)
        return wait_for(find, repr(prefix))

    def has_line(self, text):
        with self.lock:
            return any(text in line for line in self.lines)

    def ctor_size(self):
        line = self.line_starting("[UI_SCALE] stage=ctor")
        width, height = re.search(r"editorSize=(\d+)x(\d+)", line).groups()
        return int(width), int(height), line

    def x(self, *command):
        return subprocess.run(command, env={**os.environ, "DISPLAY": self.display}, capture_output=True,
                              text=True, timeout=20)

    def window(self):
        """Geometry of the app's top-level window once it is mapped: (x, y, width, height)."""
        def find():
            tree = self.x("xwininfo", "-root", "-children").stdout
            for match in re.finditer(r"(0x[0-9a-f]+) \"VORL\": .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", tree):
                info = self.x("xwininfo", "-id", match.group(1)).stdout
                if "IsViewable" in info:
                    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
                    return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
                            get("Height"), match.group(1))
            return None
        return wait_for(find, "a viewable VORL window")

    def editor_origin(self, width, height):
        """The editor fills the bottom of the window's content. While the window opens it can sit elsewhere,
        unpainted, for a moment: the origin counts once the editor shows there the first start's background
        (left of where the help panel opens; every app here starts in the smile theme)."""
        def painted():
            x, y, w, h, _ = self.window()
            if not (0 <= w - width <= 16 and h >= height):
                return None
            left, top = x + (w - width) // 2, y + h - height - (w - width) // 2
            return (left, top) if self.screenshot().getpixel((left + 40, top + 300)) == SMILE else None
        return wait_for(painted, f"a painted window holding {width}x{height}")

    def screenshot(self):
        png = subprocess.run(["import", "-window", "root", "png:-"], env={**os.environ, "DISPLAY": self.display},
                             capture_output=True, timeout=30, check=True).stdout
        return Image.open(io.BytesIO(png)).convert("RGB")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        shutil.rmtree(self.home, ignore_errors=True)


class Session:
    def __init__(self, test, screen=(1920, 1080), env=None):
        self.settings = tempfile.mkdtemp(prefix="vorl-settings-")
        test.addCleanup(shutil.rmtree, self.settings, True)
        self.screen = VirtualDisplay(*screen)
        test.addCleanup(self.screen.close)
        self.app = App(self.screen.display, self.settings, env)
        test.addCleanup(self.app.close)

    def editor_origin(self, width, height):
        return self.app.editor_origin(width, height)

    def ui_settings(self):
        path = os.path.join(self.settings, "ui-settings.json")
        if not os.path.exists(path):
            return {}
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))


HEX = lambda rgb: "%02X%02X%02X" % rgb


class WindowSize(unittest.TestCase):
    def test_display_decides_the_size(self):
        for screen, size in [((1366, 728), (571, 517)), ((1920, 1040), (725, 656)), ((3840, 2100), (840, 760))]:
            with self.subTest(screen=screen):
                session = Session(self, screen)
                width, height, line = session.app.ctor_size()
                self.assertEqual((width, height), size, line)
                self.assertIn(f"primaryUser={screen[0]}x{screen[1]}", line)
                self.assertIn("wrapper=standalone standalone=1", line)
                # The window maps before it takes its size; its frame adds a few pixels.
                wait_for(lambda: 0 <= session.app.window()[2] - width <= 16, f"a window about {width} wide")
                self.assertGreaterEqual(session.app.window()[3], height)
                session.app.close()

    def test_environment_tables(self):
        cases = [
            ({"VORL_UI_SCALE": "0.1"}, (210, 190), "forcedScale=0.250"),
            ({"VORL_UI_SCALE": "3"}, (1680, 1520), "forcedScale=2.000"),
            ({"VORL_UI_SCALE": " 1.5 "}, (1260, 1140), "forcedScale=1.500"),
            ({"VORL_UI_SCALE": "abc"}, (725, 656), "forcedScale=none"),
            ({"WINDOW_WIDTH": "1000"}, (1000, 656), None),
            ({"WINDOW_WIDTH": "2000000000"}, (4096, 656), None),
        ]
        for env, size, text in cases:
            with self.subTest(env=env):
                session = Session(self, (1920, 1040), env)
                width, height, line = session.app.ctor_size()
                self.assertEqual((width, height), size, line)
                if text:
                    self.assertIn(text, line)
                session.app.close()

    def test_hide_controls_needs_exactly_one(self):
        for value, hidden in [("1", True), ("01", False)]:
            with self.subTest(value=value):
                session = Session(self, (1920, 1080), {"HIDE_CONTROLS": value, "VORL_UI_SCALE": "1"})
                width, height, _ = session.app.ctor_size()
                left, top = session.editor_origin(width, height)
                # Let the window paint: the transport row shows icon pixels unless the controls are hidden.
                def row_has_icons():
                    shot = session.app.screenshot()
                    box = shot.crop((left + 367, top + 12, left + 473, top + 30))
                    return any(p != (0xFB, 0xF8, 0xCC) for p in box.getdata())
                if hidden:
                    wait_for(lambda: session.app.screenshot().getpixel((left + 40, top + 300)) == (0xFB, 0xF8, 0xCC),
                             "the painted window")
                    shot = session.app.screenshot()
                    box = shot.crop((left + 300, top + 8, left + 540, top + 34))
                    self.assertTrue(all(p == (0xFB, 0xF8, 0xCC) for p in box.getdata()))
                else:
                    wait_for(row_has_icons, "transport icons")
                session.app.close()


class ThemeOnScreen(unittest.TestCase):
    def test_first_start_theme_keys_and_icons(self):
        session = Session(self, (1920, 1080), {"VORL_UI_SCALE": "1"})
        width, height, _ = session.app.ctor_size()
        self.assertEqual((width, height), (840, 760))
        left, top = session.editor_origin(width, height)

        def background_is(rgb):
            # Left of the help panel, which opens over the middle.
            return lambda: session.app.screenshot().getpixel((left + 40, top + 300)) == rgb

        wait_for(background_is((0xFB, 0xF8, 0xCC)), "the smile background")
        shot = session.app.screenshot()
        # Clear of rings and text in the middle of the loop area.
        for strip in [(10, 200, 70, 450), (770, 200, 830, 450)]:
            area = shot.crop((left + strip[0], top + strip[1], left + strip[2], top + strip[3]))
            self.assertEqual(set(area.getdata()), {(0xFB, 0xF8, 0xCC)})
        # Each transport box holds icon pixels; the row between the boxes is background.
        for index, name in enumerate(["rewind", "stop", "play", "fast-forward", "record"]):
            box = shot.crop((left + 367 + 22 * index, top + 12, left + 385 + 22 * index, top + 30))
            self.assertTrue(any(p != (0xFB, 0xF8, 0xCC) for p in box.getdata()), name)
        gap = shot.crop((left + 200, top + 12, left + 360, top + 30))
        self.assertEqual(set(gap.getdata()), {(0xFB, 0xF8, 0xCC)})
        # The help panel's outline appears near x = 80 once the start-up delay has passed.
        def outline_near_80():
            shot = session.app.screenshot()
            return any(shot.getpixel((left + x, top + 380)) != (0xFB, 0xF8, 0xCC) for x in range(78, 84))
        wait_for(outline_near_80, "the help panel's outline")

        # A click outside the panel closes it and stores the choice.
        session.app.x("xdotool", "mousemove", str(left + 30), str(top + 380), "click", "1")
        wait_for(lambda: session.ui_settings().get("show_help_on_startup") is False, "show_help_on_startup false")

        for theme, rgb in [("light", (0xFF, 0xFF, 0xFF)), ("dark", (0, 0, 0)), ("smile", (0xFB, 0xF8, 0xCC))]:
            session.app.x("xdotool", "search", "--name", "^VORL$", "windowfocus", "--sync")
            session.app.x("xdotool", "key", "t")
            wait_for(lambda: session.ui_settings().get("theme") == theme, f'"theme": "{theme}"')
            wait_for(background_is(rgb), f"the {theme} background " + HEX(rgb))

    def test_malformed_settings_start_in_smile(self):
        session = Session(self, (1920, 1080), {"VORL_UI_SCALE": "1"})
        session.app.close()
        with open(os.path.join(session.settings, "ui-settings.json"), "w") as f:
            f.write('{"theme": "dark",')
        app = App(session.screen.display, session.settings, {"VORL_UI_SCALE": "1"})
        self.addCleanup(app.close)
        app.line_starting("[UI_SCALE] stage=ctor")
        wait_for(lambda: app.has_line("[ui-settings] invalid JSON, using defaults."), "the log line")
        def smile_left_of_help():
            x, y, w, h, _ = app.window()
            return w >= 840 and app.screenshot().getpixel((x + 44, y + h - 460)) == (0xFB, 0xF8, 0xCC)
        wait_for(smile_left_of_help, "the smile background")


class KeysBeforeAnyClick(unittest.TestCase):
    """The window opens with the keyboard on the editor: H closes the first start's help panel, and after a
    restart T switches the theme, without a click on the window first."""

    def test_h_on_the_first_start_and_t_after_a_restart(self):
        session = Session(self, (1920, 1080), {"VORL_UI_SCALE": "1"})
        width, height, _ = session.app.ctor_size()
        left, top = session.editor_origin(width, height)

        def outline_near_80():
            shot = session.app.screenshot()
            return any(shot.getpixel((left + x, top + 380)) != (0xFB, 0xF8, 0xCC) for x in range(78, 84))
        wait_for(outline_near_80, "the help panel's outline")
        # What a window manager does for a new window; no pointer goes near it.
        session.app.x("xdotool", "search", "--name", "^VORL$", "windowfocus", "--sync")
        session.app.x("xdotool", "key", "h")
        wait_for(lambda: session.ui_settings().get("show_help_on_startup") is False, "show_help_on_startup false")
        session.app.close()

        app = App(session.screen.display, session.settings, {"VORL_UI_SCALE": "1"})
        self.addCleanup(app.close)
        app.line_starting("[UI_SCALE] stage=ctor")

        def painted():
            x, y, w, h, _ = app.window()
            return w >= 840 and app.screenshot().getpixel((x + 44, y + h - 460)) == (0xFB, 0xF8, 0xCC)
        wait_for(painted, "the painted window")
        app.x("xdotool", "search", "--name", "^VORL$", "windowfocus", "--sync")
        app.x("xdotool", "key", "t")
        wait_for(lambda: session.ui_settings().get("theme") == "light", '"theme": "light"')


class HoldToConfirmOnScreen(unittest.TestCase):
    """The hold reads the key's physical state from the X server: xdotool holds Z as a hand would, with the
    server's key auto-repeat on, which sends a release before every repeated press."""

    # Switches the server's auto-repeat on and prints its state back (XGetKeyboardControl's global_auto_repeat).
    AUTOREPEAT_ON = """
import ctypes
class KeyboardState(ctypes.Structure):
    _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint), ("led_mask", ctypes.c_ulong),
                ("global_auto_repeat", ctypes.c_int), ("auto_repeats", ctypes.c_char * 32)]
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
x.XAutoRepeatOn(d)
state = KeyboardState()
x.XGetKeyboardControl(d, ctypes.byref(state))
print("auto repeat", "on" if state.global_auto_repeat else "off")
x.XCloseDisplay(d)
"""

    LONG_HOLD = 3.0

    def hold(self, session, key, seconds):
        session.app.x("xdotool", "search", "--name", "^VORL$", "windowfocus", "--sync")
        session.app.x("xdotool", "keydown", key)
        time.sleep(seconds)  # the length of the hold is the input itself
        session.app.x("xdotool", "keyup", key)

    def test_z_held_saves_presets_and_a_short_press_does_not(self):
        session = Session(self, (1920, 1080), {"VORL_UI_SCALE": "1"})
        width, height, _ = session.app.ctor_size()
        left, top = session.editor_origin(width, height)
        self.assertEqual(session.app.x("/usr/bin/python3", "-c", self.AUTOREPEAT_ON).stdout.strip(),
                         "auto repeat on")
        # A click on the loop area gives the editor the keyboard, as a hand on the mouse would first.
        session.app.x("xdotool", "mousemove", str(left + 30), str(top + 380), "click", "1")
        presets = os.path.join(session.settings, "presets.json")

        # The editor times a hold from when it reads the press: a long hold of three times the one second
        # still completes on a machine busy enough to read the press a second late.
        self.hold(session, "z", 0.5)
        held_from = time.time()
        self.hold(session, "z", self.LONG_HOLD)
        wait_for(lambda: os.path.exists(presets), "presets.json")
        # Written by the long hold: the short one, released at 0.5 s, wrote nothing before it.
        self.assertGreaterEqual(os.path.getmtime(presets), held_from - 0.05)
        with open(presets, "rb") as f:
            entries = json.loads(f.read().decode("utf-8"))
        self.assertEqual(entries[0]["name"], "Preset 01")

        # Every hold completes, however the repeats fall against the editor's ticks.
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                os.remove(presets)
                self.hold(session, "z", self.LONG_HOLD)
                wait_for(lambda: os.path.exists(presets), "presets.json written by the hold", timeout=5.0)


class RingDrag(unittest.TestCase):
    def test_dragging_the_ring_moves_it_and_it_stays(self):
        # Without the help panel, over the first-run loop in the middle of the field.
        session = Session(self, (1920, 1080), {"VORL_UI_SCALE": "1"})
        session.app.close()
        with open(os.path.join(session.settings, "ui-settings.json"), "w") as f:
            f.write('{"show_help_on_startup": false}')
        app = App(session.screen.display, session.settings, {"VORL_UI_SCALE": "1"})
        self.addCleanup(app.close)
        app.line_starting("[UI_SCALE] stage=ctor")
        left, top = app.editor_origin(840, 760)
        background = (0xFB, 0xF8, 0xCC)
        wait_for(lambda: app.screenshot().getpixel((left + 420, top + 380)) != background, "the ring's fill")

        app.x("xdotool", "mousemove", str(left + 420), str(top + 380))
        app.x("xdotool", "mousedown", "1")
        for step in range(1, 11):
            app.x("xdotool", "mousemove", str(left + 420 + 21 * step), str(top + 380 - 19 * step))
        app.x("xdotool", "mouseup", "1")
        # Pan 0.5 and +6 dB put the centre at (630, 190); the old place shows the background again. It stays
        # there whether or not the app has an audio device to apply the values.
        wait_for(lambda: app.screenshot().getpixel((left + 420, top + 380)) == background, "the old place empty")
        shot = app.screenshot()
        self.assertNotEqual(shot.getpixel((left + 630, top + 190)), background)
        time.sleep(0.5)  # the editor's ticks over half a second must not move it back
        shot = app.screenshot()
        self.assertEqual(shot.getpixel((left + 420, top + 380)), background)
        self.assertNotEqual(shot.getpixel((left + 630, top + 190)), background)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
