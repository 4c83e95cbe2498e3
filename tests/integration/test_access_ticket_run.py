"""The access ticket through the real binary: requested once, reused by the
next run, and a refused renewal leaves the stored ticket in use. The
certificate password never reaches a file or a command line."""
import glob
import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import SimulatorTest, matched  # noqa: E402
from zorvtest import Job, expire_ticket_soon  # noqa: E402

CUIT = "20123456789"
PASSWORD = "Clave9secreta"
HEADER = "0001,6,1,20240105,,,,0,99,100.00,0,0,121.00,PES,1,1,\r\n"
VAT = "5,100.00,21.00\r\n"
LOGIN = "/ws/services/LoginCms"


class TicketRunTest(SimulatorTest):
    def authorize(self, job, p12):
        job.write("in/zorvcabe.csv", HEADER)
        job.write("in/zorviva.csv", VAT)
        r = job.run(["0,%s,%s,S,in,out,,,,,,,%s,S,S,S,PNG,S" % (CUIT, p12, PASSWORD)],
                    env=self.sim.env({}))
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertFalse(job.exists("out/zorverro.txt") and job.read("out/zorverro.txt"),
                         r.describe())
        return r

    def logins(self):
        return len(self.sim.requests(LOGIN))

    def test_ticket_reused_then_refused_renewal_keeps_it(self):
        job = Job(self)
        p12 = certs.make_issuer(os.path.join(self.sim.state_dir, "ca"), job.path("cert"), CUIT,
                                password=PASSWORD)["p12"]
        before = self.logins()
        self.authorize(job, p12)
        self.assertEqual(self.logins(), before + 1)
        ticket = "out/zorvtak4_%s_test.tkt" % CUIT
        self.assertTrue(job.exists(ticket))
        self.assertEqual(stat.S_IMODE(os.stat(job.path(ticket)).st_mode), 0o600)
        key = job.read("in/%s_test.key" % CUIT)
        self.assertTrue(key.startswith(b"-----BEGIN ENCRYPTED PRIVATE KEY-----"))

        self.authorize(job, p12)
        self.assertEqual(self.logins(), before + 1)  # reused

        # Five minutes left: a renewal is tried, the service refuses while its
        # ticket is valid, and the stored ticket serves the run.
        text = expire_ticket_soon(job, ticket)
        self.authorize(job, p12)
        # One attempt per service call of the run (last number, authorization).
        self.assertGreaterEqual(self.logins(), before + 2)
        self.assertEqual(job.read(ticket).decode("cp1252"), text)
        for req in self.sim.requests(LOGIN)[before + 1:]:
            with open(req["file"].replace("-request", "-response"), "rb") as f:
                self.assertIn(b"coe.alreadyAuthenticated", f.read())

        for path in glob.glob(os.path.join(job.path(""), "**", "*"), recursive=True):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read(), path)

    def test_password_leaves_the_visible_command_line(self):
        """Others who list the processes see asterisks where the password
        stood, in every word the job line came in; the run signs with it."""
        job = Job(self)
        cuit = "20111111112"  # a certificate of its own: its ticket is no other test's
        p12 = certs.make_issuer(os.path.join(self.sim.state_dir, "ca"), job.path("cert"), cuit,
                                password=PASSWORD)["p12"]
        job.write("in/zorvcabe.csv", HEADER)
        job.write("in/zorviva.csv", VAT)
        # The login service answers after three seconds: the run is looked
        # at while it waits for it, its request signed and sent.
        slow = self.sim.scenario("wsaa", kind="slow", seconds=3, times=1)
        head, tail = PASSWORD[:6], PASSWORD[6:]
        words = ["0,%s,%s,S,in,out,,,,,,,%s" % (cuit, p12, head), "%s,S,S,S,PNG,S" % tail]
        p = job.start(words, env=self.sim.env({}))
        seen = None
        for _ in range(1200):
            if p.poll() is not None:
                break
            if matched(self.sim.state_dir, slow):
                with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                    seen = f.read()
                with open("/proc/%d/environ" % p.pid, "rb") as f:
                    environ = f.read()
                break
            time.sleep(0.05)
        r = job.finish(p)
        self.assertIsNotNone(seen, r.describe())
        self.assertEqual(seen.split(b"\0"),
                         [job.binary.encode(), words[0].replace(head, "*" * len(head)).encode(),
                          words[1].replace(tail, "*" * len(tail)).encode(), b""])
        for part in (head, tail):
            self.assertNotIn(part.encode(), seen + environ)
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertFalse(job.exists("out/zorverro.txt"), r.describe())
        self.assertTrue(job.read("out/zorvcae.csv"))


if __name__ == "__main__":
    unittest.main()
