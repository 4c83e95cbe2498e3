"""The query operations with the real binary against the simulator: their
result lines and boxes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import SimulatorTest  # noqa: E402
from zorvtest import INSTALLED_MODULES, Job, modules_without  # noqa: E402

CUITS = iter(["2012345678%d" % i for i in range(10)] + ["2012345677%d" % i for i in range(10)])
VERSION = "ZORVTAK4 2.63  20240405"
HEADER = "0002,6,1,20240105,,,,0,99,100.00,0,0,121.00,PES,1,1,\r\n"
VAT = "5,100.00,21.00\r\n"
# The recorded homologation reply of getPersona, kept in the repository as
# a starting input of the reply fuzzer.
RECORDED_A5 = os.path.join(SRC, "tests", "fuzz", "corpus", "reply",
                           "getPersona-regimen-general-with-errorMonotributo-response")


def line(*fields):
    f = list(fields) + [""] * (18 - len(fields))
    return ",".join(f)


class QueryTest(SimulatorTest):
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

    def test_currency_quote_line(self):
        r = self.run_op("S", "E", "DOL")
        fields = self.job.read("out/zorvcae.csv").decode("cp1252").rstrip("\r\n").split(",")
        self.assertEqual(len(fields), 3, fields)
        self.assertEqual(fields[0], "DOL")
        self.assertRegex(fields[2], r"^\d{8}$")
        self.assertEqual(r.boxes, [])

    def test_dollar_quote_lines(self):
        self.run_op("S", "$", env={"ZORVTAK_DOLLAR_URL": self.sim.url + "/v1/dolares"})
        lines = self.job.read("out/zorvcae.csv").decode("cp1252").split("\r\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[0], "1,OFICIAL,2025-02-07T15:06:00.000Z,1035.75,1075.75")
        self.assertEqual([l.split(",")[0] for l in lines[:-1]],
                         [str(i) for i in range(1, len(lines))])

    def test_certificate_line(self):
        self.run_op("S", "V")
        fields = self.job.read("out/zorvcae.csv").decode("cp1252").rstrip("\r\n").split(",")
        self.assertEqual(len(fields), 5, fields)
        self.assertEqual(fields[2], self.cuit)

    def test_taxpayer_line_gives_the_fiscal_address_not_the_tax_offices(self):
        # The registry names the taxpayer's tax office, with an address of its
        # own, before the fiscal address (the simulator's office is in Cordoba).
        self.run_op("S", "I", "20111111112")
        self.assertEqual(self.job.read("out/zorvcae.csv"),
                         b"CUIT,20111111112,FISICA,MU\xa5OZ PEREZ,JUAN  CARLOS,CALLE 7 1234,LA PLATA,1,B,"
                         b"BUENOS AIRES,1900,I,IVA INSCRIPTO,ACTIVO," + self.cuit.encode() + b"\r\n")

    def test_taxpayer_line_without_a_fiscal_address_or_its_province(self):
        # The recorded homologation reply (without its error block, which
        # would win), given the tax office the registry names before the
        # fiscal address: without domicilioFiscal the address, locality,
        # postcode and province are empty, never the office's; a fiscal
        # address without idProvincia names no province, not the City of
        # Buenos Aires (code 0).
        with open(RECORDED_A5, encoding="utf-8") as f:
            real = f.read()
        error = real[real.index("<errorMonotributo>"):real.index("</errorMonotributo>") + len("</errorMonotributo>")]
        fiscal = real[real.index("<domicilioFiscal>"):real.index("</domicilioFiscal>") + len("</domicilioFiscal>")]
        office = ("<dependencia><codPostal>5000</codPostal><descripcionDependencia>AGENCIA NRO. 3 CORDOBA"
                  "</descripcionDependencia><descripcionProvincia>CORDOBA</descripcionProvincia><direccion>"
                  "BOULEVARD SAN JUAN 325 PB</direccion><idDependencia>263</idDependencia><idProvincia>3"
                  "</idProvincia><localidad>CORDOBA</localidad></dependencia>")
        real = real.replace(error, "")
        cases = [
            (office, b",,,,,,,"),
            (office + fiscal.replace("<idProvincia>0</idProvincia>", ""), b",LARREA 1,,,,,1030,"),
        ]
        for instead, address in cases:
            with self.subTest(address=address):
                self.sim.scenario("padron", "getPersona_v2", kind="raw", body=real.replace(fiscal, instead), times=1)
                self.run_op("S", "I", "20201797064")
                self.assertEqual(self.job.read("out/zorvcae.csv"),
                                 b"CUIT,20201797064,FISICA,VICTORIA CAROLINA,DARIO" + address +
                                 b"I,IVA INSCRIPTO,ACTIVO," + self.cuit.encode() + b"\r\n")

    def test_voucher_query_range_with_a_missing_number(self):
        self.authorize()
        self.authorize()
        r = self.run_op("S", "C", "6", "2", "1", "3", "", "", "", "", "", "PNG", "N")
        lines = self.job.read("out/zorvcae.csv").decode("cp1252").split("\r\n")
        heads = [l for l in lines if l.startswith("CABECERA: ")]
        self.assertEqual(len(heads), 2, lines)
        for n, h in zip((1, 2), heads):
            f = h[len("CABECERA: "):].split(",")
            self.assertEqual(len(f), 23, f)
            self.assertEqual((f[1], f[3], f[4], f[5]), (str(n), "006", "00002", "00000002"))
            self.assertRegex(f[21], r"^\d{42}$")
            self.assertTrue(f[22].startswith("https://www.afip.gob.ar/fe/qr/?p="))
        self.assertEqual([l for l in lines if l.startswith("IVA: ")], ["IVA: 5,100,21"] * 2)
        self.assertEqual(lines[-2], "INEXISTENTE: COMPROBANTE 6 2 3 INEXISTENTE. "
                                    "ULTIMO COMPROBANTE AUTORIZADO: 00000002")
        self.assertTrue(self.job.exists("out/qr.PNG"))
        clip = [b for b in r.boxes if b["kind"] == "clipboard"]
        self.assertEqual(clip[-1]["text"], heads[1].split(",")[-1])

    def test_voucher_query_output_comes_in_number_order(self):
        # A found voucher's QR image is made while the next number is asked
        # for; its boxes, clipboard text, lines and file still come in number
        # order when the next reply fails and when an image cannot be saved.
        for _ in range(4):
            self.authorize()
        os.makedirs(self.job.path("out/006-00002-00000003.PNG"))  # no file can go there
        self.sim.scenario("wsfe", "FECompConsultar", kind="slow", seconds=0, times=1)
        self.sim.scenario("wsfe", "FECompConsultar", kind="empty", times=1)
        r = self.run_op("S", "C", "6", "2", "1", "4", "", "", "", "", "", "PNG", "S")
        lines = self.job.read("out/zorvcae.csv").decode("cp1252").split("\r\n")
        heads = [l for l in lines if l.startswith("CABECERA: ")]
        self.assertEqual([h.split(",")[1] for h in heads], ["1", "3", "4"])
        # Number 2's query failed (an empty reply): no line says it does not exist.
        self.assertEqual(lines, [heads[0], "IVA: 5,100,21",
                                 heads[1], "IVA: 5,100,21", heads[2], "IVA: 5,100,21", ""])
        url = {h.split(",")[1]: h.split(",")[-1] for h in heads}
        self.assertEqual([(b["kind"], b["text"]) for b in r.boxes],
                         [("clipboard", url["1"]),
                          ("plain", "Error;Respuesta VACIA"),
                          ("warning", "Error: XML de respuesta vacio en Consulta Comprobantes"),
                          ("warning", "Error al guardar QR\r\nout/006-00002-00000003.PNG"),
                          ("clipboard", url["3"]),
                          ("clipboard", url["4"])])
        for n in ("1", "4"):
            z = subprocess.run(["zbarimg", "-q", "--raw", self.job.path("out/006-00002-0000000%s.PNG" % n)],
                               capture_output=True, text=True)
            self.assertEqual(z.stdout.strip(), url[n])

    def test_a_failed_voucher_query_never_reads_as_a_missing_voucher(self):
        # The service's answer for a number it does not hold gives the
        # not-found line and box; a query that failed (HTTP 500, a reply cut
        # off) gives neither, only its error line.
        self.authorize()
        self.sim.scenario("wsfe", "FECompConsultar", kind="fault", text="boom", times=1)
        r = self.run_op("N", "C", "6", "2", "1", "1")
        self.assertFalse(self.job.exists("out/zorvcae.csv"))
        self.assertFalse([b for b in r.boxes if "INEXISTENTE" in b["text"]], r.boxes)
        self.assertEqual(self.job.read("out/zorverro.txt").decode("cp1252"),
                         "ERROR INDETERMINADO EN CONSULTA COMPROBANTE AUTORIZADO... REVISAR XML "
                         "RESPUESTA: in/respuestarecuperacaerango_%s.xml\r\n" % self.cuit)
        self.sim.scenario("wsfe", "FECompConsultar", kind="bad_xml", times=1)
        self.run_op("S", "C", "6", "2", "1", "3")
        missing = "INEXISTENTE: COMPROBANTE 6 2 %d INEXISTENTE. ULTIMO COMPROBANTE AUTORIZADO: 00000001"
        self.assertEqual(self.job.read("out/zorvcae.csv").decode("cp1252"),
                         "%s\r\n%s\r\n" % (missing % 2, missing % 3))

    def test_voucher_query_one_image_file_keeps_the_last_found(self):
        # Parameter 18 "N": every found voucher's image goes to qr.PNG, so
        # only the last found one's is made; one that cannot be written is
        # still reported for every voucher, in number order.
        for _ in range(3):
            self.authorize()
        r = self.run_op("S", "C", "6", "2", "1", "4", "", "", "", "", "", "PNG", "N")
        heads = [l for l in self.job.read("out/zorvcae.csv").decode("cp1252").split("\r\n")
                 if l.startswith("CABECERA: ")]
        self.assertEqual([h.split(",")[1] for h in heads], ["1", "2", "3"])
        z = subprocess.run(["zbarimg", "-q", "--raw", self.job.path("out/qr.PNG")], capture_output=True, text=True)
        self.assertEqual(z.stdout.strip(), heads[2].split(",")[-1])
        self.assertEqual([b["text"] for b in r.boxes if b["kind"] == "clipboard"],
                         [h.split(",")[-1] for h in heads])

        os.remove(self.job.path("out/qr.PNG"))
        os.makedirs(self.job.path("out/qr.PNG"))  # no file can go there
        os.remove(self.job.path("out/zorvcae.csv"))
        r = self.run_op("S", "C", "6", "2", "1", "3", "", "", "", "", "", "PNG", "N")
        heads = [l for l in self.job.read("out/zorvcae.csv").decode("cp1252").split("\r\n")
                 if l.startswith("CABECERA: ")]
        box = ("warning", "Error al guardar QR\r\nout/qr.PNG")
        self.assertEqual([(b["kind"], b["text"]) for b in r.boxes],
                         [box, ("clipboard", heads[0].split(",")[-1]), box, ("clipboard", heads[1].split(",")[-1]),
                          box, ("clipboard", heads[2].split(",")[-1])])

    def test_gif_and_tiff_without_their_module_say_why_and_the_voucher_stays_authorized(self):
        # A batch-only install lacks the package of the GIF and TIFF module:
        # the authorization and its result line stand, the QR image is the
        # one thing missing, its box says so and standard error names the
        # module, as for every module that cannot be loaded.
        if os.path.exists(INSTALLED_MODULES):
            self.skipTest("modules installed in %s would be found" % INSTALLED_MODULES)
        folder = tempfile.mkdtemp(prefix="zorvmods")
        self.addCleanup(shutil.rmtree, folder, True)
        binary = os.path.join(folder, "zorvtak")
        shutil.copy(self.job.binary, binary)
        modules_without(folder, "imagegd")
        self.job = Job(self, binary=binary)
        self.job.write("in/zorvcabe.csv", HEADER)
        self.job.write("in/zorviva.csv", VAT)
        for fmt in ("GIF", "tif"):
            with self.subTest(fmt=fmt):
                r = self.run_op("S", "", "", "", "", "", "", "", "S", "S", "N", fmt, "S")
                fields = self.job.read("out/zorvcae.csv").decode("cp1252").rstrip("\r\n").split(",")
                self.assertEqual(len(fields), 10, fields)
                self.assertRegex(fields[1], r"^\d{14}$")
                image = "out/006-00002-%08d.%s" % (int(fields[2]), fmt)
                self.assertFalse(self.job.exists(image))
                self.assertIn(("warning", "Error al guardar QR\r\n" + image),
                              [(b["kind"], b["text"]) for b in r.boxes])
                self.assertFalse(self.job.exists("out/zorverro.txt"))
                self.assertRegex(r.stderr.decode(), r"the module imagegd cannot be loaded: libzorvimagegd\.so: .+")

    def test_voucher_query_range_error(self):
        r = self.run_op("S", "C", "6", "2", "5", "3")
        text = "ERROR EN NUMERACION DESDE/HASTA DE COMPROBANTES A CONSULTAR"
        self.assertEqual(self.job.read("out/zorverro.txt"), (text + "\r\n").encode())
        self.assertEqual([(b["kind"], b["text"]) for b in r.boxes], [("warning", text + "...")])


class Dispatch(SimulatorTest):
    """Parameter 7 (and the switches of parameter 1) choose one operation; what
    the simulator receives, and what the run leaves, tells which one ran."""

    def test_dispatch_order(self):
        job = Job(self)
        cuit = "20123456780"
        p12 = certs.make_issuer(os.path.join(self.sim.state_dir, "ca"), job.path("cert"), cuit)["p12"]
        env = self.sim.env({"ZORVTAK_DOLLAR_URL": self.sim.url + "/v1/dolares"})
        soap = ("FEDummy", "FECompUltimoAutorizado", "FECompConsultar", "FEParamGetCotizacion",
                "FECompTotXRequest", "getPersona_v2")

        def signature(new):
            seen = set()
            for q in new:
                if q["method"] == "GET":
                    seen.add("GET " + q["path"].split("?")[0].lower())
                for op in soap:
                    if (":" + op + ">").encode() in q["body"] or ("<" + op + ">").encode() in q["body"] \
                            or ("<" + op + " ").encode() in q["body"]:
                        seen.add(op)
            return seen

        cases = [
            ("/U", "C", lambda sig, r: any(s.startswith("GET ") and "dolares" not in s for s in sig)),
            ("/u", "", lambda sig, r: any(s.startswith("GET ") and "dolares" not in s for s in sig)),
            ("0", "X", lambda sig, r: any(s.startswith("GET ") and "dolares" not in s for s in sig)),
            ("/I", "C", lambda sig, r: sig == {"FEDummy"}),
            ("0", "T", lambda sig, r: sig == {"FEDummy"}),
            ("0", "$", lambda sig, r: sig == {"GET /v1/dolares"}),
            ("/I", "$", lambda sig, r: sig == {"GET /v1/dolares"}),
            ("0", "li", lambda sig, r: not sig and any(
                "ERROR AL ABRIR BD EN FORMA EXCLUSIVA" in b["text"] for b in r.boxes)),
            ("0", "V", lambda sig, r: not sig and job.read("out/zorvcae.csv").split(b",")[2] == cuit.encode()),
            ("0", "c", lambda sig, r: sig == {"FECompUltimoAutorizado", "FECompConsultar"}),
            ("0", "L", lambda sig, r: sig == {"FECompUltimoAutorizado"}),
            ("0", "E", lambda sig, r: sig == {"FEParamGetCotizacion"}),
            ("0", "I", lambda sig, r: sig == {"getPersona_v2"}),
            ("0", "R", lambda sig, r: "FECompTotXRequest" in sig),
        ]
        for p1, p7, check in cases:
            with self.subTest(p1=p1, p7=p7):
                before = len(self.sim.requests())
                r = job.run([line(p1, cuit, p12, "S", "in", "out", p7, "6", "2", "1", "1")],
                            env=env)
                self.assertEqual(r.code, 0, r.describe())
                new = [q for q in self.sim.requests()[before:]
                       if "loginCms" not in q["path"] or q["method"] == "GET"]
                new = [q for q in new if q["method"] == "GET" or b"loginCms" not in q["body"]]
                sig = signature(new)
                self.assertTrue(check(sig, r), (sig, r.boxes))


if __name__ == "__main__":
    unittest.main()
