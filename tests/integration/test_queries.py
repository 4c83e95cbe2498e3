"""The query operations with the real binary against the simulator: their
result lines and boxes."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import Simulator  # noqa: E402
from zorvtest import Job  # noqa: E402

CUITS = iter("2012345678%d" % i for i in range(10))
VERSION = "ZORVTAK4 2.63  20240405"
HEADER = "0002,6,1,20240105,,,,0,99,100.00,0,0,121.00,PES,1,1,\r\n"
VAT = "5,100.00,21.00\r\n"


def line(*fields):
    f = list(fields) + [""] * (18 - len(fields))
    return ",".join(f)


class QueryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator().start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()

    def setUp(self):
        # The login service refuses a second ticket for an issuer that holds a
        # valid one, so every test is an issuer of its own.
        self.cuit = next(CUITS)
        self.job = Job(self)
        self.p12 = certs.make_issuer(os.path.join(self.sim.state_dir, "ca"),
                                     self.job.path("cert"), self.cuit)["p12"]

    def run_op(self, silent, op, *params, env=None):
        r = self.job.run([line("0", self.cuit, self.p12, silent, "in", "out", op, *params)],
                         env=self.sim.env(env or {}))
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        return r

    def authorize(self):
        self.job.write("in/zorvcabe.csv", HEADER)
        self.job.write("in/zorviva.csv", VAT)
        self.run_op("S", "", "", "", "", "", "", "", "S", "S", "N", "PNG", "N")

    def test_last_number_line_and_box(self):
        r = self.run_op("N", "L", "6", "2")
        self.assertEqual(self.job.read("out/zorvcae.csv"), b"006,00002,00000000\r\n")
        self.assertEqual(r.boxes[-1]["kind"], "plain")
        self.assertEqual(r.boxes[-1]["title"], VERSION)
        self.assertEqual(r.boxes[-1]["text"],
                         "TIPO COMPROBANTE 6\r\nPUNTO DE EMISION Nº 2\r\nULTIMO AUTORIZADO        0")
        self.authorize()
        r = self.run_op("S", "L", "6", "2")
        self.assertEqual(self.job.read("out/zorvcae.csv"), b"006,00002,00000001\r\n")
        self.assertEqual(r.boxes, [])

    def test_last_number_failure_writes_no_line(self):
        self.sim.scenario("wsfe", "FECompUltimoAutorizado", kind="empty", times=1)
        r = self.run_op("S", "L", "6", "2")
        # The empty reply's boxes show in silent mode too; no result box.
        self.assertEqual(r.boxes[-1]["text"],
                         "Error: XML de respuesta vacio en Consulta Último Número")
        self.assertFalse([b for b in r.boxes if b["text"].startswith("TIPO COMPROBANTE")])
        self.assertFalse(self.job.exists("out/zorvcae.csv"))

    def test_records_per_request_box_even_when_silent(self):
        r = self.run_op("S", "R")
        box = [b for b in r.boxes if b["text"].startswith("MAXIMO INFORMATIVO CAEA: ")]
        self.assertEqual(len(box), 1, r.boxes)
        self.assertEqual(box[0]["title"], "")
        self.assertRegex(box[0]["text"], r"^MAXIMO INFORMATIVO CAEA: [ \d]{3}\d$")
        self.assertFalse(self.job.exists("out/zorvcae.csv"))


if __name__ == "__main__":
    unittest.main()
