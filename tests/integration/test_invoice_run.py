"""Authorizing vouchers with the real binary against the simulator: the
numbers follow each other, the copies of the exchange are kept in the input
folder and no credential ever reaches a file."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import SimulatorTest  # noqa: E402
from zorvtest import Job  # noqa: E402

CUIT = "20123456789"
HEADER = "0001,6,1,20240105,,,,0,99,100.00,0,0,121.00,PES,1,1,\r\n"
VAT = "5,100.00,21.00\r\n"


class InvoiceRunTest(SimulatorTest):
    def authorize(self, job, switch="S"):
        job.write("in/zorvcabe.csv", HEADER)
        job.write("in/zorviva.csv", VAT)
        r = job.run(["0,%s,%s,S,in,out,,,,,,,,S,S,%s,PNG,S" % (CUIT, self.p12, switch)],
                    env=self.sim.env({}))
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorverro.txt") and job.read("out/zorverro.txt"),
                         job.exists("out/zorverro.txt") and job.read("out/zorverro.txt"))
        return r

    def copies(self, job):
        data = b""
        for base, _, files in os.walk(job.path("in")):
            for name in files:
                with open(os.path.join(base, name), "rb") as f:
                    data += f.read()
        return data

    def test_two_vouchers_in_sequence_with_their_copies(self):
        job = Job(self)
        self.p12 = certs.make_issuer(os.path.join(self.sim.state_dir, "ca"),
                                     job.path("cert"), CUIT)["p12"]
        first = self.authorize(job)
        first.assert_no_unscripted()
        self.authorize(job)
        for n in (1, 2):
            req = job.read("in/pedidofac_%s_6_0001_%d.xml" % (CUIT, n)).decode("cp1252")
            self.assertTrue(req.startswith("         <Cuit>%s</Cuit>\r\n" % CUIT), req[:80])
            self.assertIn("<CbteDesde>%d</CbteDesde>" % n, req)
            self.assertNotIn("Token", req)
            self.assertNotIn("Sign", req)
            rep = job.read("in/respuestafac_%s_6_0001_%08d.xml" % (CUIT, n))
            self.assertTrue(rep.endswith(b"\x1a"))
            self.assertIn(b"<Resultado>A</Resultado>", rep)
        fields = job.read("out/zorvcae.csv").decode("cp1252").split(",")
        self.assertRegex(fields[1], r"^\d{14}$")
        self.assertEqual(fields[2], "2")

        # Without the switch the copies keep one name per issuer.
        self.authorize(job, switch="N")
        req = job.read("in/pedidofac_%s.xml" % CUIT).decode("cp1252")
        self.assertIn("<CbteDesde>3</CbteDesde>", req)

        # The service saw the credentials; no copy of the exchange holds them.
        tickets = [t for t in self.sim.tickets() if t["service"] == "wsfe"]
        self.assertTrue(tickets)
        data = self.copies(job)
        for t in tickets:
            self.assertNotIn(t["sign"].encode(), data)
            self.assertNotIn(t["token"][:60].encode(), data)


if __name__ == "__main__":
    unittest.main()
