"""The real binary with the desktop windows on a virtual display (Xvfb):
windows come up with their titles, wait for the user, and answer what the
user pressed (keys sent with xdotool)."""
import json
import os
import random
import re
import signal
import socket
import shutil
import subprocess
import sys
import time
import unittest

from zorvtest import Job, dummy_certificate

SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import SimulatorTest  # noqa: E402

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

    def wait_new_window(self, name, old, timeout=30, proc=None):
        """Id of a visible window matching `name` other than `old` (the next
        box of the same title)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for w in self.windows():
                if w != old and re.search(name, self.xdotool("getwindowname", w).rstrip("\n")):
                    return w
            if proc is not None and proc.poll() is not None:
                raise AssertionError("the run ended (%s) before a second window named %r came up: %s"
                                     % (proc.returncode, name, proc.stderr.read().decode(errors="replace")))
            time.sleep(0.1)
        raise AssertionError("no second window named %r came up" % name)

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
        if "LSAN_OPTIONS" in env:
            # The sanitized binary: LeakSanitizer (clang 14 with this glibc)
            # crashes at the kit's exit reading the dynamic TLS of the kit's
            # threads, so thread-local areas are not scanned in these runs.
            env["LSAN_OPTIONS"] += ":use_tls=0"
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

    def test_a_killed_run_takes_its_windows_with_it(self):
        p = self.start([])
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.display.wait_window("^" + TITLE + "$", proc=p)
        helpers = [c for c in children(p.pid) if process_name(c) == "zorvdesktop"]
        self.assertEqual(len(helpers), 1)
        p.send_signal(signal.SIGKILL)
        p.communicate()
        end = time.monotonic() + 10
        while running(helpers[0]) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertFalse(running(helpers[0]), "the helper outlived its run")
        self.assertEqual([w for w in self.display.windows()
                          if re.search(VERSION, self.display.xdotool("getwindowname", w))], [])

    def test_run_without_boxes_loads_no_kit(self):
        # The same display and desktop choice, but a run whose boxes go to the
        # script back end: the kit's libraries are never opened.
        env = {"DISPLAY": self.display.name, "LD_DEBUG": "files"}
        r = self.job.run([], env=env)
        self.assertEqual(r.code, 0)
        self.assertNotIn(b"libzorvdesktop", r.stderr)
        self.assertNotIn(b"libQt6", r.stderr)


def children(pid):
    """Pids of the processes whose parent is `pid`."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            out.append(int(name))
    return out


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def running(pid):
    """The process exists and has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


CUIT = "20123456789"
HEADER = "0001,6,1,20240105,,,,0,99,100.00,0,0,121.00,PES,1,1,\r\n"
VAT = "5,100.00,21.00\r\n"


@unittest.skipUnless(tools_present(), "Xvfb and xdotool are needed")
class DisplayLost(SimulatorTest):
    """The windows live in a helper process: the display going away while a
    box is up ends only the helper; the run goes on as without a display."""

    def setUp(self):
        self.display = Display()
        self.addCleanup(lambda: self.display.proc.poll() is None and self.display.close())
        self.job = Job(self)
        self.p12 = certs.make_issuer(os.path.join(self.sim.state_dir, "ca"), self.job.path("cert"), CUIT)["p12"]
        self.job.write("in/zorvcabe.csv", HEADER)
        self.job.write("in/zorviva.csv", VAT)
        self.log = os.path.join(self.job.runtime_dir, "desktop.jsonl")

    def start_authorization(self):
        """A non-silent authorization with the boxes on the desktop."""
        env = self.job.env({**self.sim.env({}), "DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                            "WAYLAND_DISPLAY": None, "ZORVTAK_UI": "desktop", "ZORVTAK_UI_LOG": self.log})
        return subprocess.Popen([self.job.binary, "0,%s,%s,N,in,out,,,,,,,,S,S,S,PNG,S" % (CUIT, self.p12)],
                                cwd=self.job.path("."), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def cae_box_up(self, p):
        """Answers the next-number box and waits for the CAE box."""
        first = self.display.wait_window("^" + VERSION + "$", proc=p)
        self.display.press(first, "Return")
        box = self.display.wait_new_window("^" + VERSION + "$", first, proc=p)
        time.sleep(0.3)
        self.assertIsNone(p.poll(), "the run must wait for the CAE box")
        return box

    def test_display_ends_while_the_cae_box_is_up(self):
        p = self.start_authorization()
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.cae_box_up(p)
        self.display.proc.kill()
        self.display.proc.wait()
        out, err = p.communicate(timeout=60)
        err = err.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, err)
        self.assertFalse(self.job.exists("out/zorverro.txt"), err)
        # One line says what happened; the box is then shown as without a
        # display, its CAE on standard error.
        self.assertRegex(err, r"zorvtak: se perdió la pantalla \(.*\); los mensajes siguen por esta salida\n")
        fields = self.job.read("out/zorvcae.csv").decode("cp1252").split(",")
        self.assertRegex(fields[1], r"^\d{14}$")
        self.assertIn("[warning] " + VERSION + "\nCAE: " + fields[1] + "\n", err)
        for log in ("out/zorvcae_respuestas_%s.log" % CUIT, "out/zorvcae_pedidos_%s.log" % CUIT):
            self.assertTrue(self.job.exists(log), log)
        pngs = [n for n in self.job.listing("out") if n.lower().endswith(".png")]
        self.assertEqual(len(pngs), 1, self.job.listing("out"))
        z = subprocess.run(["zbarimg", "-q", "--raw", self.job.path("out/" + pngs[0])],
                           stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(z.stdout.decode().strip(), fields[8])
        # The transcript has every box as before, the CAE box answered
        # headless.
        with open(self.log, encoding="utf-8") as f:
            boxes = [json.loads(l) for l in f if l.strip()]
        self.assertEqual([b["kind"] for b in boxes], ["warning", "clipboard", "warning"])
        self.assertTrue(boxes[2]["text"].startswith("CAE: " + fields[1]), boxes)
        self.assertIsNone(boxes[2]["answer"])


if __name__ == "__main__":
    unittest.main()
