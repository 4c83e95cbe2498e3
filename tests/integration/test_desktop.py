"""The real binary with the desktop windows on a virtual display (Xvfb):
windows come up with their titles, wait for the user, and answer what the
user pressed (keys sent with xdotool)."""
import os
import random
import re
import socket
import shutil
import subprocess
import time
import unittest

from zorvtest import Job, dummy_certificate

VERSION = "ZORVTAK4 2.63  20240405"
TITLE = "VERSION " + VERSION + "  COMPILACION 20240405-00:20:00"


def tools_present():
    return all(shutil.which(t) for t in ("Xvfb", "xdotool"))


def display_free(n):
    """No X server has display `n`: neither its lock file nor its socket in
    the file system or in the abstract namespace (a server in another
    sandbox on this machine may hold the abstract one only)."""
    if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
        return False
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect("\0/tmp/.X11-unix/X%d" % n)
        return False
    except OSError:
        return True
    finally:
        s.close()


class Display:
    """A private Xvfb server for one test, on a display number nobody else
    on the machine uses."""

    def __init__(self):
        rng = random.Random()
        for _ in range(50):
            n = rng.randrange(2000, 30000)
            if not display_free(n):
                continue
            # -displayfd: the server writes its number once it takes clients.
            # -noreset: a bare server resets whenever its last client leaves
            # (here each xdotool call), and a run connecting at that moment
            # is refused; a desktop session always has clients.
            r, w = os.pipe()
            self.proc = subprocess.Popen(
                ["Xvfb", ":%d" % n, "-displayfd", str(w), "-screen", "0", "1280x900x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            with os.fdopen(r, "rb") as f:
                ready = f.readline().strip()
            self.name = ":%d" % n
            if ready == str(n).encode():
                return
            self.proc.kill()
            self.proc.wait()
        raise AssertionError("no free display for Xvfb")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env={**os.environ, "DISPLAY": self.name},
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20).stdout.decode()

    def wait_window(self, name, timeout=30, proc=None):
        """Id of the first visible window whose title matches `name`."""
        # The name as the window manager reads it, compared here rather than
        # by xdotool's own search, which reads only one of the name properties.
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for w in self.windows():
                if re.search(name, self.xdotool("getwindowname", w).rstrip("\n")):
                    return w
            if proc is not None and proc.poll() is not None:
                raise AssertionError("the run ended (%s) before a window named %r came up: %s"
                                     % (proc.returncode, name, proc.stderr.read().decode(errors="replace")))
            time.sleep(0.1)
        raise AssertionError("no window named %r came up" % name)

    def windows(self):
        # The root window aside: it is visible and has no name either.
        root = self.xdotool("search", "--maxdepth", "0", "--name", "").split()
        return [w for w in self.xdotool("search", "--onlyvisible", "--name", "").split() if w not in root]

    def press(self, window, key):
        # No window manager here: the window is given the focus and the key
        # goes through the XTEST extension, as a real key would (the kit
        # ignores keys sent to a window as synthetic events).
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", key)


@unittest.skipUnless(tools_present(), "Xvfb and xdotool are needed")
class DesktopRun(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.job = Job(self)

    def start(self, args, extra=None):
        env = self.job.env({"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                            "WAYLAND_DISPLAY": None, **(extra or {})})
        self.log = os.path.join(self.job.runtime_dir, "desktop.jsonl")
        env["ZORVTAK_UI_LOG"] = self.log
        return subprocess.Popen([self.job.binary] + args, cwd=self.job.path("."), env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def transcript(self):
        import json
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(l) for l in f if l.strip()]

    def test_empty_line_shows_version_box_then_history_window(self):
        # No ZORVTAK_UI, no terminal, a display: the desktop is the default.
        before = self.job.listing("out")
        p = self.start([])
        box = self.display.wait_window("^" + TITLE + "$", proc=p)
        time.sleep(0.3)
        self.assertIsNone(p.poll(), "the run must wait for the box")
        self.display.press(box, "Return")
        history = self.display.wait_window("^$", proc=p)  # untitled
        time.sleep(0.3)
        self.assertIsNone(p.poll(), "the run must wait for the history window")
        self.display.press(history, "Escape")
        out, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 0, err)
        kinds = [b["kind"] for b in self.transcript()]
        self.assertEqual(kinds, ["plain", "text"])
        self.assertEqual(self.job.listing("out"), before)  # nothing written

    def test_question_waits_until_answered(self):
        cert = dummy_certificate(self.job)
        for key, answer in (("n", "no"), ("Return", "yes")):
            with self.subTest(key=key):
                p = self.start(["0,20111111112," + cert + ",N,in,out,ZZ"], {"ZORVTAK_UI": "desktop", "DEBUG": "SI"})
                for title in ("^$", "^" + VERSION + "$"):  # "MODO DEBUG" is untitled
                    self.display.press(self.display.wait_window(title, proc=p), "Return")
                question = self.display.wait_window("CONTINUA", proc=p)
                time.sleep(0.5)
                self.assertIsNone(p.poll(), "the run must wait for the answer")
                self.display.press(question, key)
                if answer == "yes":
                    # The run goes on to its operation; it fails without a real
                    # certificate and says so in a box, which is answered too.
                    deadline = time.monotonic() + 30
                    while p.poll() is None and time.monotonic() < deadline:
                        for w in self.display.windows():
                            self.display.press(w, "Return")
                        time.sleep(0.3)
                p.communicate(timeout=30)
                boxes = self.transcript()
                yesno = [b for b in boxes if b["kind"] == "yesno"]
                self.assertEqual(yesno[0]["answer"], answer, boxes)
                self.assertEqual(yesno[0]["title"], "DEBUG... ¿CONTINUA?")
                os.remove(self.log)

    def test_run_without_boxes_loads_no_kit(self):
        # The same display and desktop choice, but a run whose boxes go to the
        # script back end: the kit's libraries are never opened.
        env = {"DISPLAY": self.display.name, "LD_DEBUG": "files"}
        r = self.job.run([], env=env)
        self.assertEqual(r.code, 0)
        self.assertNotIn(b"libzorvdesktop", r.stderr)
        self.assertNotIn(b"libQt6", r.stderr)


if __name__ == "__main__":
    unittest.main()
