"""Running the real zorvtak binary in a scratch folder.

    from zorvtest import Job, dummy_certificate

    with Job(self) as job:                      # temp folder with in/ and out/
        job.write("in/zorvcabe.csv", "1,2,3\r\n")
        cert = dummy_certificate(job)          # "in/cert.pfx", exists only
        r = job.run(["0,20111111112," + cert + ",S,in,out,"], answers=["yes"])
        self.assertEqual(r.code, 0)
        r.assert_no_unscripted()               # unless the test expects one
        self.assertEqual(job.read("out/zorverro.txt"), b"...")
        r.boxes                                # transcript: list of dicts

Every run gets a clean environment (the caller's DEBUG, zorvguardalog,
NOVERSIONCHECK and ZORVTAK_* are removed), its own runtime folder for the
single-instance lock, the scripted UI back end and a transcript file. The
authority's URLs lead to a closed local port unless the test names a
server: a run connects to the service it will call as soon as it has read
its job line, and no test run may reach the authority's real hosts.
Paths given to write/read/exists are relative to the job folder.
"""

import contextlib
import datetime
import fcntl
import json
import os
import re
import shutil
import subprocess
import sysconfig
import tempfile
from zoneinfo import ZoneInfo


def _folder(variable, default):
    """An absolute path: the runs change folder, so a relative one would miss."""
    return os.path.abspath(os.environ.get(variable) or default)


# ctest sets these three; run by hand, a test takes the source tree it is in
# and its build folder (ZORV_BUILD_DIR, else build/), as scripts/test does.
SOURCE_DIR = _folder("ZORV_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BINARY_DIR = _folder("ZORV_BINARY_DIR", os.environ.get("ZORV_BUILD_DIR") or os.path.join(SOURCE_DIR, "build"))
ZORVTAK_BIN = _folder("ZORVTAK_BIN", os.path.join(BINARY_DIR, "zorvtak"))


def require_binary():
    """The program under test. Without it a test fails: a skip would read as
    a pass to whoever runs one test by hand."""
    if not (os.path.isfile(ZORVTAK_BIN) and os.access(ZORVTAK_BIN, os.X_OK)):
        raise AssertionError("no zorvtak program at %s: build it (cmake --build build) or name it "
                             "in ZORVTAK_BIN" % ZORVTAK_BIN)
    return ZORVTAK_BIN

# Variables the program reads; dropped from the inherited environment so a
# developer's shell cannot change a test's outcome.
_PROGRAM_VARS = {"DEBUG", "ZORVPTOVTAFL", "ZORVGUARDALOG", "NOVERSIONCHECK",
                 "SOLICITARTKT"}


# Where `cmake --install` puts the run-time modules; the program also looks
# there, so a test that takes a module away skips when they are installed.
INSTALLED_MODULES = os.path.join("/usr/local/lib", sysconfig.get_config_var("MULTIARCH") or "", "zorvtak")


def modules_without(folder, name):
    """Links every module of the build into `folder` but libzorv<name>.so."""
    for f in os.listdir(BINARY_DIR):
        if f.startswith("libzorv") and f.endswith(".so") and f != "libzorv%s.so" % name:
            os.symlink(os.path.join(BINARY_DIR, f), os.path.join(folder, f))


def lock_name(executable):
    """File name of the single-instance lock of an executable path."""
    return os.path.realpath(executable).replace("/", "_")


class Result:
    def __init__(self, code, stdout, stderr, boxes, testcase=None):
        self.code = code          # exit code (negative: killed by a signal)
        self.stdout = stdout      # bytes
        self.stderr = stderr      # bytes
        self.boxes = boxes        # list of {"kind","title","text","answer"}
        self._tc = testcase

    def boxes_of(self, kind):
        return [b for b in self.boxes if b.get("kind") == kind]

    def texts(self):
        return [b.get("text", "") for b in self.boxes]

    def unscripted(self):
        return [b for b in self.boxes if b.get("answer") == "unscripted"]

    def assert_no_unscripted(self, testcase=None):
        tc = testcase or self._tc
        left = self.unscripted()
        msg = "unscripted question(s): %r" % left
        if tc is not None:
            tc.assertEqual(left, [], msg)
        elif left:
            raise AssertionError(msg)

    def describe(self):
        """Text for assertion messages."""
        return "exit %r\nstderr: %s\nboxes: %s" % (
            self.code, self.stderr.decode("utf-8", "replace")[-2000:],
            json.dumps(self.boxes, ensure_ascii=False, indent=1)[-4000:])


class Job:
    def __init__(self, testcase=None, binary=None, keep=False):
        self.binary = binary or require_binary()
        self.testcase = testcase
        self.keep = keep or bool(os.environ.get("ZORV_KEEP_TEMP"))
        self.root = tempfile.mkdtemp(prefix="zorvjob")
        self.in_dir = os.path.join(self.root, "in")
        self.out_dir = os.path.join(self.root, "out")
        self.runtime_dir = os.path.join(self.root, ".run")
        for d in (self.in_dir, self.out_dir, self.runtime_dir):
            os.mkdir(d)
        self._n = 0
        if testcase is not None:
            testcase.addCleanup(self.cleanup)

    # -- files -----------------------------------------------------------
    def path(self, rel):
        return rel if os.path.isabs(rel) else os.path.join(self.root, rel)

    def write(self, rel, data, encoding="cp1252"):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if isinstance(data, str):
            data = data.encode(encoding)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def read_text(self, rel, encoding="cp1252"):
        return self.read(rel).decode(encoding)

    def exists(self, rel):
        return os.path.lexists(self.path(rel))

    def listing(self, rel="."):
        """Sorted names in a folder of the job."""
        return sorted(os.listdir(self.path(rel)))

    # -- the single-instance lock ------------------------------------------
    def lock_path(self):
        return os.path.join(self.runtime_dir, lock_name(self.binary))

    @contextlib.contextmanager
    def hold_lock(self):
        """Holds the lock a running instance would hold."""
        fd = os.open(self.lock_path(), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            yield
        finally:
            os.close(fd)

    # -- running -----------------------------------------------------------
    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k.upper() not in _PROGRAM_VARS and not k.upper().startswith("ZORVTAK_")}
        env["ZORVTAK_RUNTIME_DIR"] = self.runtime_dir
        env["ZORVTAK_AUTHORITY_URL"] = "https://127.0.0.1:1"
        for k, v in (extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def run(self, args, answers=(), env=None, timeout=120, cwd=None, stdin=None, before_exec=None):
        """Runs the binary with `args` (list of words; a single string is one
        word). `answers`: "yes"/"no" words (or booleans) for the questions,
        in order. `env`: extra variables (None removes one). `before_exec`:
        called in the child process before the program starts in it (the
        process id is then the program's)."""
        return self.finish(self.start(args, answers, env, cwd, stdin, before_exec), timeout)

    def start(self, args, answers=(), env=None, cwd=None, stdin=None, before_exec=None):
        """Starts the binary as run() does and answers the running process;
        finish() waits for it and answers its Result."""
        if isinstance(args, str):
            args = [args]
        self._n += 1
        answers_file = os.path.join(self.runtime_dir, "answers%d.txt" % self._n)
        log_file = os.path.join(self.runtime_dir, "ui%d.jsonl" % self._n)
        with open(answers_file, "w") as f:
            for a in answers:
                if isinstance(a, bool):
                    a = "yes" if a else "no"
                f.write(a + "\n")
        e = self.env(env)
        e.setdefault("ZORVTAK_UI", "script:" + answers_file)
        e.setdefault("ZORVTAK_UI_LOG", log_file)
        p = subprocess.Popen([self.binary] + list(args), cwd=self.path(cwd or "."), env=e,
                             stdin=stdin if stdin is not None else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=before_exec)
        p.ui_log = e["ZORVTAK_UI_LOG"]
        return p

    def finish(self, p, timeout=120):
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise
        return Result(p.returncode, out, err, read_transcript(p.ui_log), self.testcase)

    def cleanup(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.testcase is None:
            self.cleanup()
        return False


def read_transcript(path):
    boxes = []
    if os.path.exists(path):
        with open(path, "rb") as f:
            for line in f.read().decode("utf-8").splitlines():
                if line.strip():
                    boxes.append(json.loads(line))
    return boxes


def dummy_certificate(job, rel="in/cert.pfx"):
    """A file that only has to exist at parameter 3; returns its absolute
    path. Not a usable certificate."""
    return job.write(rel, b"not a certificate\r\n")


def expire_ticket_soon(job, ticket, minutes=5):
    """Rewrites the stored ticket file `ticket` of a job so that it expires
    `minutes` from now (in the authority's time); answers its new text."""
    text = job.read(ticket).decode("cp1252")
    soon = (datetime.datetime.now(ZoneInfo("America/Argentina/Buenos_Aires"))
            + datetime.timedelta(minutes=minutes)).isoformat(timespec="milliseconds")
    text = re.sub(r"<expirationTime>[^<]*</expirationTime>",
                  "<expirationTime>%s</expirationTime>" % soon, text)
    job.write(ticket, text.encode("cp1252"))
    return text
