"""The scripts of scripts/ and .ci/run explain themselves: -h and --help
print their usage, name and environment at once and do nothing else; an
option they do not know is refused in one line with exit code 2. And
scripts/setup waits, a bounded time, for another package manager that holds
apt's locks; the README's commands for one test name tests that exist.

Each script runs from a copy of scripts/ and .ci/ in a scratch folder, with
apt-get, cmake and the other tools that would change something replaced by
stand-ins that only write down that they were called."""
import glob
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

SRC = os.path.abspath(os.environ.get("ZORV_SOURCE_DIR") or
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Tools whose call would mean the script went further than its help.
STAND_INS = ["apt-get", "apt", "sudo", "dpkg", "cmake", "ctest", "cpack", "lintian", "clang", "clang++",
             "make", "mariadbd", "mariadb-install-db", "hyperfine", "unshare", "openssl", "git"]


def scripts():
    """Every script meant to be run: a file of scripts/ or scripts/lib with a
    #! line (scripts/lib/mariadb.sh and usage.sh are sourced), and .ci/run."""
    found = []
    for folder in ("scripts", "scripts/lib"):
        for name in sorted(os.listdir(os.path.join(SRC, folder))):
            rel = folder + "/" + name
            path = os.path.join(SRC, rel)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    if f.read(2) == b"#!":
                        found.append(rel)
    return found + [".ci/run"]


def write_tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorvscripts")
        self.addCleanup(self.remove_tmp)
        self.bin = self.folder("bin")
        self.called = os.path.join(self.tmp, "called.txt")
        self.env = {"PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                    "HOME": self.folder("home"), "TMPDIR": self.folder("tmpdir"), "LANG": "C.UTF-8"}

    def remove_tmp(self):
        for dirpath, dirnames, _ in os.walk(self.tmp):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        shutil.rmtree(self.tmp, True)

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.mkdir(path)
        return path

    def stand_ins(self, names):
        for name in names:
            write_tool(self.bin, name, 'echo "%s $*" >>"%s"\nexit 1\n' % (name, self.called))

    def calls(self):
        if not os.path.exists(self.called):
            return []
        with open(self.called) as f:
            return f.read().splitlines()


class Help(Scratch):
    def setUp(self):
        super().setUp()
        self.stand_ins(STAND_INS)
        self.copy = self.folder("copy")
        for folder in ("scripts", ".ci"):
            shutil.copytree(os.path.join(SRC, folder), os.path.join(self.copy, folder))
        # Read-only (for a user other than root that is also enforced).
        for dirpath, dirnames, filenames in os.walk(self.copy):
            for n in filenames + dirnames:
                p = os.path.join(dirpath, n)
                os.chmod(p, os.stat(p).st_mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
        self.work = self.folder("work")
        self.before = self.snapshot()

    def snapshot(self):
        """Every file and folder under the scratch folder but the calls' list."""
        out = {}
        for dirpath, dirnames, filenames in os.walk(self.tmp):
            for n in dirnames + filenames:
                p = os.path.join(dirpath, n)
                if p != self.called:
                    st = os.lstat(p)
                    out[os.path.relpath(p, self.tmp)] = (st.st_mode, st.st_size, st.st_mtime_ns)
        return out

    def run_script(self, rel, *args):
        start = time.monotonic()
        p = subprocess.run([os.path.join(self.copy, rel)] + list(args), cwd=self.work, env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        return (p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"),
                time.monotonic() - start)

    def assert_touched_nothing(self, what):
        self.assertEqual(self.calls(), [], what + " called a tool")
        self.assertEqual(self.snapshot(), self.before, what + " changed files")

    def test_every_script_is_found(self):
        found = scripts()
        for rel in ("scripts/bench", "scripts/check-packages", "scripts/demo", "scripts/fuzz",
                    "scripts/setup", "scripts/test", "scripts/vatbook_reference.py",
                    "scripts/lib/shuffled.sh", ".ci/run"):
            self.assertIn(rel, found)
        self.assertNotIn("scripts/lib/mariadb.sh", found)

    def test_help_explains_and_does_nothing_else(self):
        for rel in scripts():
            for flag in ("--help", "-h"):
                with self.subTest(script=rel, flag=flag):
                    code, out, err, seconds = self.run_script(rel, flag)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(err, "")
                    self.assertLess(seconds, 10)
                    self.assertIn("usage: " + rel, out.lower())
                    # More than a usage line: what it does.
                    self.assertGreater(len(out.splitlines()), 3, out)
                    self.assert_touched_nothing(rel + " " + flag)

    def test_help_names_the_environment_each_reads(self):
        expected = {
            "scripts/setup": ["ZORV_SETUP_LOCK_WAIT"],
            "scripts/test": ["ZORV_BUILD_DIR", "ZORV_SAN_BUILD_DIR", "ZORV_SKIP_SANITIZERS",
                             "ZORV_FUZZ_SECONDS", "--one"],
            "scripts/demo": ["ZORVTAK_BIN", "ZORV_BUILD_DIR", "TMPDIR"],
            "scripts/fuzz": ["ZORV_SAN_BUILD_DIR", "ZORV_FUZZ_NO_BUILD", "ZORV_FUZZ_JOBS",
                             "ZORV_FUZZ_UI_LOG", "--runs", "build-san/fuzz/fuzz_"],
            "scripts/bench": ["ZORV_BUILD_DIR", "--quick", "--keep"],
            "scripts/check-packages": ["--install"],
            "scripts/lib/shuffled.sh": ["TZ"],
        }
        for rel, words in expected.items():
            with self.subTest(script=rel):
                _, out, _, _ = self.run_script(rel, "--help")
                for w in words:
                    self.assertIn(w, out)

    def test_an_unknown_option_is_refused_in_one_line(self):
        for rel in scripts():
            with self.subTest(script=rel):
                code, out, err, _ = self.run_script(rel, "--no-such-option")
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("--no-such-option", err)
                self.assert_touched_nothing(rel + " --no-such-option")


class OneTestInTheReadme(unittest.TestCase):
    """The README's commands for one unit test and one integration test
    name tests that exist."""

    def test_the_named_tests_exist(self):
        with open(os.path.join(SRC, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        unit, integration = re.findall(r"^scripts/test --one (\S+)", readme, re.M)
        suite, name = unit.split(".")
        sources = ""
        for path in glob.glob(os.path.join(SRC, "tests", "**", "*_test.cpp"), recursive=True):
            with open(path, encoding="utf-8", errors="replace") as f:
                sources += f.read()
        self.assertRegex(sources, r"TEST(_F)?\(%s, %s\)" % (suite, name))
        module, cls, method = integration.split(".")
        with open(os.path.join(SRC, "tests", "integration", module + ".py"), encoding="utf-8") as f:
            text = f.read()
        self.assertRegex(text, r"\nclass %s\(" % cls)
        self.assertIn("def %s(self" % method, text)
        self.assertIn("-R '^%s\\.%s$'" % (suite, name), readme)
        self.assertIn("python3 -m unittest -v " + integration, readme)


class OneTestBuildsWhatItNeeds(Scratch):
    """scripts/test --one from a copy of scripts/ beside a small tests/
    folder, with stand-ins for setup, cmake, ctest and the database server
    that write down their calls and succeed: a unit test builds its own
    test binary and the run-time modules, an integration test the program
    with its modules, any other name the whole tree."""

    def setUp(self):
        super().setUp()
        root = self.folder("tree")
        shutil.copytree(os.path.join(SRC, "scripts"), os.path.join(root, "scripts"))
        write_tool(os.path.join(root, "scripts"), "setup", "exit 0\n")
        os.makedirs(os.path.join(root, "tests", "comun"))
        with open(os.path.join(root, "tests", "comun", "dates_test.cpp"), "w") as f:
            f.write("TEST(Stod, EightDigits) {}\nTEST_F(Fixture, Other) {}\n")
        os.makedirs(os.path.join(root, "tests", "integration"))
        with open(os.path.join(root, "tests", "integration", "test_small.py"), "w") as f:
            f.write("import unittest\n\n\nclass Small(unittest.TestCase):\n"
                    "    def test_it(self):\n        pass\n")
        for name in ("cmake", "ctest", "mariadb-install-db", "mariadbd", "mariadb-admin"):
            write_tool(self.bin, name, 'echo "%s $*" >>"%s"\nexit 0\n' % (name, self.called))
        self.script = os.path.join(root, "scripts", "test")
        self.build = self.folder("build")

    def builds(self, name):
        if os.path.exists(self.called):
            os.remove(self.called)
        p = subprocess.run([self.script, "--one", name], cwd=self.tmp,
                           env=dict(self.env, ZORV_BUILD_DIR=self.build, ZORV_SKIP_SANITIZERS="1"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return [c.split(" -j ", 1)[1].split(" ", 1)[1:] for c in self.calls() if c.startswith("cmake --build ")]

    def test_only_what_the_test_needs_is_built(self):
        cases = [
            ("Stod.EightDigits", [["--target test_comun zorv_modules"]]),
            ("Fixture\\..*", [["--target test_comun zorv_modules"]]),
            ("test_small.Small.test_it", [["--target zorv_integration"]]),
            ("integration.test_small", [["--target zorv_integration"]]),
            ("manpage", [[]]),
        ]
        for name, want in cases:
            with self.subTest(name):
                self.assertEqual(self.builds(name), want)


class SetupWaitsForThePackageManager(Scratch):
    """scripts/setup against a stand-in apt-get that answers as apt 2.6 does
    while another process holds one of its locks (a file of the scratch
    folder stands for the lock being held), and a dpkg-query that finds
    nothing installed."""

    def setUp(self):
        super().setUp()
        self.held = os.path.join(self.tmp, "held")
        write_tool(self.bin, "dpkg-query", "exit 1\n")
        write_tool(self.bin, "sudo", 'exec "$@"\n')
        write_tool(self.bin, "apt-get", """echo "apt-get $*" >>"%(called)s"
if [ -e "%(held)s" ] && [ "$(cat "%(held)s")" = "$1" ]; then
  echo "E: Could not get lock $(cat "%(held)s.lock"). It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to lock directory $(dirname "$(cat "%(held)s.lock")")/" >&2
  exit 100
fi
if [ -e "%(called)s.fail" ]; then echo "E: Unable to locate package $3" >&2; exit 100; fi
echo "apt-get $1 done"
""" % {"called": self.called, "held": self.held})

    def hold(self, command, lock):
        with open(self.held + ".lock", "w") as f:
            f.write(lock)
        with open(self.held, "w") as f:
            f.write(command)

    def setup_script(self, wait):
        return subprocess.Popen([os.path.join(SRC, "scripts", "setup")], cwd=self.tmp,
                                env=dict(self.env, ZORV_SETUP_LOCK_WAIT=str(wait)),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_waits_for_the_lock_then_installs(self):
        for command, lock in (("update", "/var/lib/apt/lists/lock"), ("install", "/var/lib/dpkg/lock-frontend")):
            with self.subTest(command):
                if os.path.exists(self.called):
                    os.remove(self.called)
                self.hold(command, lock)
                p = self.setup_script(120)
                time.sleep(5)
                os.remove(self.held)
                out, err = p.communicate(timeout=120)
                err = err.decode()
                self.assertEqual(p.returncode, 0, err)
                waiting = [line for line in err.splitlines() if "waiting" in line]
                self.assertEqual(len(waiting), 1, err)
                self.assertIn("another package manager", waiting[0])
                self.assertIn(lock, waiting[0])
                self.assertNotIn("E: ", err)
                calls = self.calls()
                self.assertGreater(sum(1 for c in calls if c.startswith("apt-get " + command)), 1, calls)
                self.assertTrue(calls[-1].startswith("apt-get install -y --no-install-recommends build-essential"),
                                calls)

    def test_gives_up_when_the_wait_is_over(self):
        self.hold("update", "/var/lib/apt/lists/lock")
        start = time.monotonic()
        p = self.setup_script(3)
        _, err = p.communicate(timeout=60)
        err = err.decode()
        self.assertEqual(p.returncode, 100, err)
        self.assertLess(time.monotonic() - start, 20)
        self.assertIn("E: Could not get lock /var/lib/apt/lists/lock", err)
        self.assertFalse([c for c in self.calls() if c.startswith("apt-get install")])

    def test_another_failure_is_not_waited_on(self):
        open(self.called + ".fail", "w").close()
        p = self.setup_script(120)
        _, err = p.communicate(timeout=60)
        err = err.decode()
        self.assertEqual(p.returncode, 100, err)
        self.assertNotIn("waiting", err)
        self.assertEqual(len(self.calls()), 1, self.calls())


if __name__ == "__main__":
    unittest.main()
