"""The access ticket through the real binary: requested once, reused by the
next run, and a refused renewal leaves the stored ticket in use. The
certificate password never reaches a file or a command line."""
import datetime
import glob
import os
import re
import stat
import sys
import unittest
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import SimulatorTest  # noqa: E402
from zorvtest import Job  # noqa: E402

CUIT = "20123456789"
PASSWORD = "Clave9secreta"
HEADER = "0001,6,1,20240105,,,,0,99,100.00,0,0,121.00,PES,1,1,\r\n"
VAT = "5,100.00,21.00\r\n"
LOGIN = "/ws/services/LoginCms"
ARGENTINA = ZoneInfo("America/Argentina/Buenos_Aires")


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
        text = job.read(ticket).decode("cp1252")
        soon = (datetime.datetime.now(ARGENTINA) + datetime.timedelta(minutes=5)).isoformat(
            timespec="milliseconds")
        text = re.sub(r"<expirationTime>[^<]*</expirationTime>",
                      "<expirationTime>%s</expirationTime>" % soon, text)
        job.write(ticket, text.encode("cp1252"))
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


if __name__ == "__main__":
    unittest.main()
