"""The invoice operation end to end: the real binary authorizes vouchers
read from CSV files, DBF tables or a MariaDB database against the simulator
of the authority, and leaves the result line, the result table or columns,
the QR image, the logs, the VAT-book record and the error lines."""
import base64
import datetime
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid
from zoneinfo import ZoneInfo

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import Simulator  # noqa: E402
from wsfe import read_state  # noqa: E402
from zorvtest import Job, require_binary  # noqa: E402

import dbf  # noqa: E402  (Debian python3-dbf: writes the input tables)
import dbfread  # noqa: E402  (Debian python3-dbfread: reads the results back)

CUIT = "20111111112"
BUYER_DOC = "30500010912"
VERSION = "ZORVTAK4 2.63  20240405"
QR_PREFIX = "https://www.afip.gob.ar/fe/qr/?p="
TZ = ZoneInfo("America/Argentina/Buenos_Aires")


def today():
    """The authority's day, which test mode sends as the voucher date."""
    return datetime.datetime.now(TZ).strftime("%Y%m%d")


def header(pv, tipo=1, total="1210.50", buyer="CLIENTE DE PRUEBA SA", currency="PES",
           rate="1.00", neto="1000.00"):
    """The 17 fields of zorvcabe.csv."""
    return [str(pv), str(tipo), "1", today(), "", "", "", BUYER_DOC, "80", neto, "0.00", "0.00",
            total, currency, rate, "1", buyer]


VAT = [["5", "1000.00", "210.00"]]
OTHER_TAX = [["99", "Tasa municipal", "1000.00", "0.05", "0.50"]]


def csv_bytes(rows):
    return b"".join((",".join(r) + "\r\n").encode("cp1252") for r in rows)


def params(p):
    """Command line of 18 comma-separated fields; `p` maps 1-based numbers
    to values over the defaults of these tests."""
    base = {1: "0", 2: CUIT, 3: "", 4: "S", 5: "in", 6: "out", 7: "", 14: "S", 15: "S",
            16: "S", 17: "PNG", 18: "S"}
    base.update(p)
    return ",".join(base.get(i, "") for i in range(1, 19))


def lines(data):
    """CR LF lines of a file's bytes (the last line ends with CR LF too)."""
    assert data.endswith(b"\r\n"), data
    return data[:-2].split(b"\r\n")


def mod10(digits):
    odd = sum(int(c) for c in digits[0::2])
    even = sum(int(c) for c in digits[1::2])
    return str((10 - (odd * 3 + even) % 10) % 10)


def qr_url(voucher, pv, tipo, total, cae):
    f = voucher["CbteFch"]
    text = ('{"ver":1,"fecha":"%s-%s-%s","cuit":%s,"ptoVta":%d,"tipoCmp":%d,"nroCmp":%d,'
            '"importe":%s,"moneda":"PES","ctz":1.00,"tipoDocRec":80,"nroDocRec":%s,'
            '"tipoCodAut":"E","codAut":%s}'
            % (f[:4], f[4:6], f[6:8], CUIT, pv, tipo, voucher["CbteDesde"], total, BUYER_DOC, cae))
    return QR_PREFIX + base64.b64encode(text.encode()).decode()


# Layouts of the DBF input tables, as the caller's software makes them.
DBF_HEADER = ("PTOVTA N(4,0); TIPOCOMP N(3,0); CONCEPTO N(1,0); FECHACOMP D; FECHAVTO D; "
              "FECHADESDE D; FECHAHASTA D; CUIT N(11,0); TIPODOC N(2,0); GRAVADO N(13,2); "
              "NOGRAVADO N(13,2); EXENTO N(13,2); TOTAL N(13,2); MONEDA C(3); "
              "TIPOCAMBIO N(10,3); CANTCOMP N(5,0); RAZONSOC C(30)")
DBF_VAT = "CODIGO N(1,0); GRAVADO N(13,2); IMPUESTO N(13,2)"


def write_table(path, layout, rows):
    t = dbf.Table(path, layout, dbf_type="db3", codepage="cp1252")
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(row)
    t.close()


def read_dbf_fields(path):
    """Field descriptors straight from the header: (name, type, width byte,
    decimal byte), plus the record count and the record length."""
    with open(path, "rb") as f:
        data = f.read()
    count, header_len, rec_len = struct.unpack("<IHH", data[4:12])
    fields = []
    pos = 32
    while data[pos] != 0x0D:
        d = data[pos:pos + 32]
        fields.append((d[:11].split(b"\0")[0].decode(), chr(d[11]), d[16], d[17]))
        pos += 32
    return fields, count, rec_len


def read_dbf_records(path):
    """Records through dbfread; a character field wider than 255 keeps the
    high byte of its width in the decimal byte."""
    t = dbfread.DBF(path, load=False, encoding="cp1252", char_decode_errors="strict")
    for f in t.fields:
        if f.type == "C" and f.decimal_count:
            f.length += 256 * f.decimal_count
            f.decimal_count = 0
    return [dict(r) for r in t]


class RoadBase(unittest.TestCase):
    """One simulator and one issuer certificate per class."""
    last_numbers = {}

    @classmethod
    def setUpClass(cls):
        require_binary()
        cls.sim = Simulator().start()
        cls.tmp = tempfile.mkdtemp(prefix="zorvroad")
        cls.cert = certs.make_issuer(os.path.join(cls.sim.state_dir, "ca"), cls.tmp, CUIT)
        # Every test has an output folder of its own, so no stored ticket;
        # the login service must then hand out a new one each time.
        cls.sim.settings(renew_window_seconds=10 ** 9,
                         wsfe_last={"%s/%d/%d" % (CUIT, t, p): n
                                    for (t, p), n in cls.last_numbers.items()})

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.sim.clear_scenarios()

    # -- helpers -------------------------------------------------------------
    def job(self):
        return Job(self)

    def run_road(self, job, p=None, answers=(), env=None):
        p = dict(p or {})
        p.setdefault(3, self.cert["p12"])
        e = self.sim.env({})
        e.update({"USERNAME": "cajero1"})
        e.update(env or {})
        r = job.run([params(p)], answers=answers, env=e)
        self.assertNotEqual(r.code, None)
        return r

    def write_csv_voucher(self, job, head, vat=VAT, other=OTHER_TAX):
        job.write("in/zorvcabe.csv", csv_bytes([head]))
        if vat:
            job.write("in/zorviva.csv", csv_bytes(vat))
        if other:
            job.write("in/zorvotim.csv", csv_bytes(other))

    def voucher(self, tipo, pv, number):
        """The simulator's record of an authorized voucher."""
        return read_state(self.sim.state_dir)["vouchers"].get("%s/%d/%d/%d" % (CUIT, tipo, pv, number))

    def last(self, tipo, pv):
        return read_state(self.sim.state_dir)["last"].get("%s/%d/%d" % (CUIT, tipo, pv))

    def authorizations(self):
        return [q for q in self.sim.requests("/wsfev1/service.asmx")
                if b"FECAESolicitar" in q["body"]]

    def boxes(self, r, kind=None):
        return [b for b in r.boxes if b["kind"] != "clipboard" and (kind is None or b["kind"] == kind)]


class CsvRoadTest(RoadBase):
    last_numbers = {(11, 3): 122}

    def test_authorized_voucher_leaves_every_result(self):
        job = self.job()
        self.write_csv_voucher(job, header(3, tipo=11))
        r = self.run_road(job, {17: "png"})   # silent, both logs, QR switch on
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorverro.txt"), job.exists("out/zorverro.txt")
                         and job.read("out/zorverro.txt"))
        v = self.voucher(11, 3, 123)
        self.assertIsNotNone(v, "the simulator authorized no voucher 123")
        cae, vto = v["CodAutorizacion"], v["FchVto"]

        # Silent: no box for an authorized voucher; the clipboard gets the URL.
        self.assertEqual(self.boxes(r), [], r.describe())
        url = qr_url(v, 3, 11, "1210.50", cae)
        self.assertEqual([b["text"] for b in r.boxes if b["kind"] == "clipboard"], [url])

        # The result line: ten fields, the barcode of 42 digits.
        out = lines(job.read("out/zorvcae.csv"))
        self.assertEqual(len(out), 1, out)
        f = out[0].decode("cp1252").split(",")
        self.assertEqual(len(f), 10, f)
        body = CUIT + "011" + "00003" + cae + vto
        self.assertEqual(f, [BUYER_DOC, cae, "123", vto, "A", "", "", body + mod10(body), url, "3"])
        self.assertEqual(len(f[7]), 42)

        # The QR image under the voucher's name, and it decodes to the URL.
        pngs = [n for n in job.listing("out") if n.lower().endswith(".png")]
        self.assertEqual(pngs, ["011-00003-00000123.png"])
        z = subprocess.run(["zbarimg", "-q", "--raw", job.path("out/011-00003-00000123.png")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(z.stdout.decode().strip(), url, z.stderr)

        # The response log: one line of fourteen fields.
        resp = lines(job.read("out/zorvcae_respuestas_%s.log" % CUIT))
        self.assertEqual(len(resp), 1, resp)
        g = resp[0].decode("cp1252").split(",")
        self.assertEqual(len(g), 14, g)
        self.assertEqual(g[:8], f[:7] + [url])
        self.assertEqual(g[8], "1210.50")
        # Read by a person: the machine's own day and time, not the authority's.
        self.assertEqual(g[9], datetime.date.today().strftime("%Y%m%d"))
        self.assertRegex(g[10], r"^\d\d:\d\d:\d\d$")
        if g[11]:
            addrs = {a[4][0] for a in socket.getaddrinfo(socket.gethostname(), None)}
            self.assertIn(g[11], addrs)
        self.assertEqual(g[12], socket.gethostname())
        self.assertEqual(g[13], "cajero1")

        # The request log: the header without the buyer name, then the rows.
        h = header(3, tipo=11)
        req = lines(job.read("out/zorvcae_pedidos_%s.log" % CUIT))
        self.assertEqual(req, [
            ("CABECERA: " + "".join(x + "," for x in h[:16])).encode(),
            (" " * 22 + "IVA: 5,1000.00,210.00,").encode(),
            (" " * 10 + "OTROS IMPUESTOS: 99,Tasa municipal,1000.00,0.05,0.50,").encode()])

        # A buyer name: one record in the VAT book.
        rec = list(dbfread.DBF(job.path("out/zorvivadig.dbf"), encoding="cp1252"))
        self.assertEqual(len(rec), 1)
        self.assertEqual(rec[0]["NROCOMP"], "0" * 17 + "123")
        self.assertEqual(rec[0]["PTOVTA"], "00003")
        self.assertEqual(rec[0]["TIPOCOMP"], "011")
        self.assertEqual(rec[0]["RAZONSOC"], "CLIENTE DE PRUEBA SA")
        self.assertEqual(rec[0]["IMPOTOT"], "000000000121050")
        self.assertEqual(rec[0]["OTROSTRIB"], "000000000000050")
        self.assertEqual(rec[0]["IMP21"], "000000000021000")

    def test_qr_file_name_and_format(self):
        # Without the switch the image is qr.<format>.
        job = self.job()
        self.write_csv_voucher(job, header(4))
        r = self.run_road(job, {18: "N", 17: "png"})
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual([n for n in job.listing("out") if n.lower().startswith("qr")
                          or n.endswith("png")], ["qr.png"])
        self.assertEqual(len(lines(job.read("out/zorvcae.csv"))), 1)

        # An unknown format: the box (in silent mode too), no image, and the
        # result line is written all the same.
        job = self.job()
        self.write_csv_voucher(job, header(4))
        r = self.run_road(job, {17: "XYZ"})
        self.assertEqual(r.code, 0, r.describe())
        out = lines(job.read("out/zorvcae.csv"))
        self.assertEqual(len(out), 1)
        number = int(out[0].split(b",")[2])
        name = "out/001-00004-%08d.XYZ" % number
        self.assertEqual([(b["kind"], b["title"], b["text"]) for b in self.boxes(r)],
                         [("warning", VERSION, "Error al guardar QR\r\n" + name)])
        self.assertFalse(job.exists(name))
        self.assertEqual([b["kind"] for b in r.boxes].count("clipboard"), 1)

        # An empty format field stays empty: no image, the box names "out/qr.".
        job = self.job()
        self.write_csv_voucher(job, header(4))
        r = self.run_road(job, {17: "", 18: "N"})
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual([b["text"] for b in self.boxes(r)], ["Error al guardar QR\r\nout/qr."])
        self.assertEqual(len(lines(job.read("out/zorvcae.csv"))), 1)
        self.assertFalse([n for n in job.listing("out") if n.startswith("qr")])

    def test_observation_with_commas_becomes_dashes_everywhere(self):
        self.sim.scenario("wsfe", "FECAESolicitar", kind="observe", code=10217,
                          msg="Revisar, por favor, el domicilio", times=1)
        job = self.job()
        self.write_csv_voucher(job, header(5))
        r = self.run_road(job, {4: "N"})   # not silent: the boxes are shown
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        text = "Revisar- por favor- el domicilio"
        f = lines(job.read("out/zorvcae.csv"))[0].decode("cp1252").split(",")
        self.assertEqual(len(f), 10, f)
        self.assertEqual(f[5:7], ["10217", text])
        g = lines(job.read("out/zorvcae_respuestas_%s.log" % CUIT))[0].decode("cp1252").split(",")
        self.assertEqual(len(g), 14, g)
        self.assertEqual(g[5:7], ["10217", text])
        number = int(f[2])
        self.assertEqual([(b["kind"], b["title"], b["text"]) for b in self.boxes(r)], [
            ("warning", VERSION, "PROXIMO COMPROBANTE A EMITIR Nº\r\n0005-%08d" % number),
            ("warning", VERSION, "CAE: %s\r\nNUMERO COMPROB.: %s\r\nFECHA VTO.: %s"
             % (f[1], f[2], f[3])),
            ("warning", VERSION, "OBSERVACION CODIGO: 10217\r\nOBSERVACION DESCR..: " + text)])

    def test_log_switches(self):
        # (parameter 14, parameter 15, zorvguardalog) -> response log, request log
        cases = [("N", "N", "SI", True, True),
                 ("S", "S", "NO", False, False),
                 ("S", "N", None, True, False),
                 ("N", "S", None, False, True)]
        for p14, p15, env, want_resp, want_req in cases:
            with self.subTest(p14=p14, p15=p15, zorvguardalog=env):
                job = self.job()
                self.write_csv_voucher(job, header(6))
                r = self.run_road(job, {14: p14, 15: p15},
                                  env={"zorvguardalog": env} if env else None)
                self.assertEqual(r.code, 0, r.describe())
                self.assertTrue(job.exists("out/zorvcae.csv"))
                self.assertEqual(job.exists("out/zorvcae_respuestas_%s.log" % CUIT), want_resp)
                self.assertEqual(job.exists("out/zorvcae_pedidos_%s.log" % CUIT), want_req)

    def test_currency_rate_and_total_as_written(self):
        # (point of sale, currency, rate, total) -> MonId, MonCotiz sent; the QR's importe
        cases = [(10, "dol ", "350.50", "1210.5", "DOL", "350.50", "1210.5"),
                 (11, "pes", "999", "1210.50", "PES", "1.00", "1210.50")]
        for pv, cur, rate, total, want_cur, want_rate, importe in cases:
            with self.subTest(currency=cur):
                job = self.job()
                self.write_csv_voucher(job, header(pv, total=total, currency=cur, rate=rate))
                r = self.run_road(job)
                self.assertEqual(r.code, 0, r.describe())
                f = lines(job.read("out/zorvcae.csv"))[0].decode("cp1252").split(",")
                v = self.voucher(1, pv, int(f[2]))
                self.assertEqual((v["MonId"], v["MonCotiz"]), (want_cur, want_rate))
                data = json.loads(base64.b64decode(f[8][len(QR_PREFIX):]))
                self.assertEqual((data["moneda"], data["ctz"]), (want_cur, float(want_rate)))
                self.assertIn('"importe":%s,' % importe,
                              base64.b64decode(f[8][len(QR_PREFIX):]).decode())

    def test_second_run_reuses_the_ticket_and_takes_the_next_number(self):
        job = self.job()
        self.write_csv_voucher(job, header(12))
        logins = len(self.sim.requests("/ws/services/LoginCms"))
        numbers = []
        for _ in range(2):
            r = self.run_road(job)
            self.assertEqual(r.code, 0, r.describe())
            numbers.append(int(lines(job.read("out/zorvcae.csv"))[0].split(b",")[2]))
        self.assertEqual(numbers[1], numbers[0] + 1)
        self.assertEqual(len(self.sim.requests("/ws/services/LoginCms")), logins + 1)
        self.assertEqual(len(lines(job.read("out/zorvcae_respuestas_%s.log" % CUIT))), 2)

    def test_debug_mode_confirms_and_shows_the_amounts(self):
        job = self.job()
        self.write_csv_voucher(job, header(13, total="1234567.50", neto="1234357.00"))
        job.write("in/zorviva.csv", csv_bytes([["5", "1000.00", "210.00"]]))
        r = self.run_road(job, {4: "N"}, answers=["yes", "yes"], env={"DEBUG": "SI"})
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertTrue(job.exists("out/zorvcae.csv"), r.describe())
        amounts = [("Neto gravado (ImpNeto)", 1234357.0), ("No gravado   (TotalConc)", 0),
                   ("Exentos      (OpEx)", 0), ("Iva          (ImpIva)", 210.0),
                   ("Otros Imp.   (ImpTrib)", 0.5), ("Total        (ImpTotal)", 1234567.5)]
        text = "\r\n".join(label.ljust(25) + ("{:,.3f}".format(v)).rjust(15) for label, v in amounts)
        plain = [b for b in r.boxes if b["kind"] == "plain" and b["title"] == ""]
        self.assertIn(text, [b["text"] for b in plain], r.describe())

    def test_no_buyer_name_no_vat_book_record(self):
        job = self.job()
        self.write_csv_voucher(job, header(7, buyer=""))
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual(len(lines(job.read("out/zorvcae.csv"))), 1)
        self.assertTrue(job.exists("out/zorvcae_respuestas_%s.log" % CUIT))
        if job.exists("out/zorvivadig.dbf"):
            self.assertEqual(len(list(dbfread.DBF(job.path("out/zorvivadig.dbf")))), 0)


class FailureRoadTest(RoadBase):
    def assert_failed_run(self, job, r, error_lines):
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual(job.read("out/zorverro.txt"),
                         b"".join(x.encode("cp1252") + b"\r\n" for x in error_lines))
        for name in ("zorvcae.csv", "zorvcae.dbf", "zorvcae_respuestas_%s.log" % CUIT,
                     "zorvcae_pedidos_%s.log" % CUIT, "zorvivadig.dbf"):
            self.assertFalse(job.exists("out/" + name), name)

    def test_missing_header_file(self):
        job = self.job()
        job.write("in/zorviva.csv", csv_bytes(VAT))
        r = self.run_road(job)
        self.assert_failed_run(job, r, ["FALTA ARCHIVO CABECERA in/zorvcabe.csv"])
        self.assertEqual([(b["kind"], b["title"], b["text"]) for b in self.boxes(r)],
                         [("warning", VERSION, "FALTA ARCHIVO CABECERA\r\nin/zorvcabe.csv")])

    def test_failed_reading(self):
        job = self.job()
        job.write("in/zorvcabe.csv", b"3,1,1\r\n")   # below the minimum size
        r = self.run_road(job)   # silent: the reading box is shown all the same
        self.assert_failed_run(job, r, ["ERROR AL LEERDATOS"])
        self.assertEqual(self.boxes(r, "warning")[-1]["text"],
                         "ERROR AL LEER DATOS\r\nPARA SOPORTE TECNICO DIRIJASE A SU PROFESIONAL "
                         "DE SISTEMAS")
        self.assertEqual(self.authorizations(), [])

    def test_failed_last_number_query(self):
        self.sim.scenario("wsfe", "FECompUltimoAutorizado", kind="error", code=600,
                          msg="Sin conexion simulada", times=1)
        job = self.job()
        self.write_csv_voucher(job, header(2))
        before = len(self.authorizations())
        r = self.run_road(job)
        self.assert_failed_run(job, r, ["600 - Sin conexion simulada", "ERROR AL TRAMITAR EL CAE"])
        self.assertEqual(len(self.authorizations()), before)

    def test_refused_authorization(self):
        self.sim.scenario("wsfe", "FECAESolicitar", kind="reject", code=10048,
                          msg="Rechazado por prueba", times=1)
        job = self.job()
        self.write_csv_voucher(job, header(9))
        r = self.run_road(job)
        self.assert_failed_run(job, r, ["10048 - Rechazado por prueba", "ERROR AL TRAMITAR EL CAE"])
        self.assertIsNone(self.last(1, 9))
        self.assertFalse([n for n in job.listing("out") if n.lower().endswith(".png")])

    def test_debug_abort(self):
        job = self.job()
        self.write_csv_voucher(job, header(8))
        before = len(self.authorizations())
        # Yes to the parameter list, No to the notice of the next number.
        r = self.run_road(job, {4: "N"}, answers=["yes", "no"], env={"DEBUG": "SI"})
        self.assertEqual(r.code, 1, r.describe())
        r.assert_no_unscripted()
        questions = [b for b in r.boxes if b["kind"] == "yesno"]
        self.assertEqual(len(questions), 2, r.describe())
        self.assertEqual(questions[1]["text"],
                         "PROXIMO COMPROBANTE A EMITIR Nº\r\n0008-00000001\r\n¿Continúa?")
        self.assertEqual(job.read("out/zorverro.txt"),
                         "EL USUARIO ABORTO LA AUTORIZACION DE LA FACTURA Nº: 0008-00000001\r\n"
                         .encode("cp1252"))
        self.assertTrue(job.exists("ErrorLog.htm"))
        self.assertIn(b"TRANSACCION ABORTADA POR EL USUARIO", job.read("ErrorLog.htm"))
        self.assertEqual(len(self.authorizations()), before)
        self.assertFalse(job.exists("out/zorvcae.csv"))


class DbfRoadTest(RoadBase):
    HEADER = DBF_HEADER
    VAT = DBF_VAT

    def test_dbf_input_gives_result_table(self):
        self.sim.scenario("wsfe", "FECAESolicitar", kind="observe", code=10217,
                          msg="Dato, con coma", times=1)
        job = self.job()
        d = datetime.datetime.strptime(today(), "%Y%m%d").date()
        write_table(job.path("in/zorvcabe.dbf"), self.HEADER, [
            (3, 1, 1, d, None, None, None, int(BUYER_DOC), 80, 1000.0, 0.0, 0.0, 1210.0, "PES",
             1.0, 1, "CLIENTE DBF SA")])
        write_table(job.path("in/zorviva.dbf"), self.VAT, [(5, 1000.0, 210.0)])
        r = self.run_road(job, {7: "D"})
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorvcae.csv"))
        self.assertFalse(job.exists("out/zorverro.txt"), job.exists("out/zorverro.txt")
                         and job.read("out/zorverro.txt"))

        fields, count, rec_len = read_dbf_fields(job.path("out/zorvcae.dbf"))
        self.assertEqual(fields, [("CUIT", "N", 11, 0), ("CAE", "N", 14, 0), ("NROCOMP", "N", 8, 0),
                                  ("VTOCAE", "D", 8, 0), ("RESULTADO", "C", 1, 0),
                                  ("OBSERVACC", "N", 6, 0), ("OBSERVACD", "C", 255, 0),
                                  ("CODBAR", "C", 42, 0), ("QR", "C", 194, 1)])
        self.assertEqual((count, rec_len), (1, 1 + 11 + 14 + 8 + 8 + 1 + 6 + 255 + 42 + 450))

        recs = read_dbf_records(job.path("out/zorvcae.dbf"))
        self.assertEqual(len(recs), 1)
        number = self.last(1, 3)
        v = self.voucher(1, 3, number)
        self.assertEqual(recs[0], {
            "CUIT": int(BUYER_DOC), "CAE": int(v["CodAutorizacion"]), "NROCOMP": number,
            "VTOCAE": datetime.datetime.strptime(v["FchVto"], "%Y%m%d").date(),
            "RESULTADO": "A", "OBSERVACC": 10217, "OBSERVACD": "Dato- con coma", "CODBAR": "",
            "QR": qr_url(v, 3, 1, "1210.00", v["CodAutorizacion"])})
        # The buyer is named: the VAT book has the voucher.
        self.assertEqual(len(list(dbfread.DBF(job.path("out/zorvivadig.dbf")))), 1)


    def test_the_result_table_is_made_before_the_request_and_goes_when_nothing_is_authorized(self):
        # zorvcae.dbf, empty and whole, is there when the authorization
        # request reaches the service (the simulator copies it as it
        # arrives), so that only the record is left to write once the reply
        # is back; a refused voucher leaves no table, as before.
        d = datetime.datetime.strptime(today(), "%Y%m%d").date()
        for outcome in ("authorized", "rejected"):
            with self.subTest(outcome):
                job = self.job()
                seen = job.path("seen-on-arrival.dbf")
                scenario = {"copy_on_arrival": {"from": job.path("out/zorvcae.dbf"), "to": seen}}
                if outcome == "rejected":
                    scenario.update(kind="reject", code=10048, msg="Rechazado")
                self.sim.scenario("wsfe", "FECAESolicitar", times=1, **scenario)
                write_table(job.path("in/zorvcabe.dbf"), self.HEADER, [
                    (9, 1, 1, d, None, None, None, int(BUYER_DOC), 80, 1000.0, 0.0, 0.0, 1210.0, "PES",
                     1.0, 1, "")])
                write_table(job.path("in/zorviva.dbf"), self.VAT, [(5, 1000.0, 210.0)])
                r = self.run_road(job, {7: "D"})
                self.assertEqual(r.code, 0, r.describe())
                self.assertTrue(os.path.exists(seen), "no zorvcae.dbf when the request arrived")
                table = dbfread.DBF(seen, load=True)
                self.assertEqual(table.field_names, ["CUIT", "CAE", "NROCOMP", "VTOCAE", "RESULTADO",
                                                     "OBSERVACC", "OBSERVACD", "CODBAR", "QR"])
                self.assertEqual((table.header.numrecords, len(table.records)), (0, 0))
                made = [n for n in job.listing("out") if n == "zorvcae.dbf" or n.startswith(".zorvnew")]
                self.assertEqual(made, ["zorvcae.dbf"] if outcome == "authorized" else [])
                if outcome == "authorized":
                    self.assertEqual(len(read_dbf_records(job.path("out/zorvcae.dbf"))), 1)
                else:
                    self.assertTrue(job.read("out/zorverro.txt").endswith(b"ERROR AL TRAMITAR EL CAE\r\n"))


class MariaDbBase(RoadBase):
    """The private MariaDB server of the test run, and a new database with
    the input and result tables of a database job."""

    @classmethod
    def setUpClass(cls):
        cls.socket = os.environ.get("ZORV_MARIADB_SOCKET")
        if not cls.socket:
            raise unittest.SkipTest("ZORV_MARIADB_SOCKET is not set")
        super().setUpClass()

    def sql(self, text):
        p = subprocess.run(["mariadb", "--no-defaults", "--socket=" + self.socket, "-uroot",
                            "-N", "-B", "-e", text], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return [ln.split("\t") for ln in p.stdout.decode().splitlines()]

    def new_database(self, prefix):
        """A database dropped when the test ends, with empty job tables."""
        db = prefix + uuid.uuid4().hex[:10]
        self.sql("CREATE DATABASE %s DEFAULT CHARACTER SET utf8mb4" % db)
        self.addCleanup(self.sql, "DROP DATABASE IF EXISTS %s" % db)
        results = ("obscodigo VARCHAR(10), obsdescrip VARCHAR(255), numerofact VARCHAR(10),"
                   " vtocae VARCHAR(10), cae VARCHAR(20), codbar VARCHAR(50), qr VARCHAR(500)")
        self.sql("USE %s;"
                 "CREATE TABLE zorvcabe (nroreg INT PRIMARY KEY, PTOVTA INT, TIPOCOMP INT,"
                 " CONCEPTO INT, FECHACOMP CHAR(8), FECHAVTO CHAR(8), FECHADESDE CHAR(8),"
                 " FECHAHASTA CHAR(8), CUIT BIGINT, TIPODOC INT, GRAVADO DECIMAL(15,2),"
                 " NOGRAVADO DECIMAL(15,2), EXENTO DECIMAL(15,2), TOTAL DECIMAL(15,2),"
                 " MONEDA CHAR(3), TIPOCAMBIO DECIMAL(12,3), CANTCOMP INT, RAZONSOC VARCHAR(60), %s);"
                 "CREATE TABLE zorviva (CODIGO INT, GRAVADO DECIMAL(15,2), IMPUESTO DECIMAL(15,2));"
                 "CREATE TABLE zorvotim (CODIGO INT, DESCRIP VARCHAR(40), GRAVADO DECIMAL(15,2),"
                 " ALICUOTA DECIMAL(8,2), IMPUESTO DECIMAL(15,2));"
                 "CREATE TABLE zorvmult (TIPODOC INT, CUIT BIGINT, TOTAL DECIMAL(15,2));"
                 "CREATE TABLE zorvcae (nroreg INT, %s);" % (db, results, results))
        return db


class MariaDbRoadTest(MariaDbBase):
    def setUp(self):
        super().setUp()
        self.db = self.new_database("zt_road_")

    def test_database_input_updates_the_rows(self):
        self.sim.scenario("wsfe", "FECAESolicitar", kind="observe", code=10217,
                          msg="Uno, dos", times=1)
        self.sql("USE %s;"
                 "INSERT INTO zorvcabe (nroreg, PTOVTA, TIPOCOMP, CONCEPTO, FECHACOMP, FECHAVTO,"
                 " FECHADESDE, FECHAHASTA, CUIT, TIPODOC, GRAVADO, NOGRAVADO, EXENTO, TOTAL, MONEDA,"
                 " TIPOCAMBIO, CANTCOMP, RAZONSOC) VALUES (1, 4, 1, 1, '%s', '', '', '', %s, 80,"
                 " 1000, 0, 0, 1210, 'PES', 1, 1, 'CLIENTE SQL SA');"
                 "INSERT INTO zorviva VALUES (5, 1000, 210);"
                 "INSERT INTO zorvcae (nroreg, cae) VALUES (5, 'viejo'), (6, 'viejo');"
                 % (self.db, today(), BUYER_DOC))
        job = self.job()
        job.write("in/zorvtak.ini", b"[CONEXION]\r\nIp=localhost\r\nPuerto=\r\nUsuario=root\r\n"
                                    b"Password=\r\n")
        r = self.run_road(job, {7: "Q", 8: self.db}, env={"ZORVTAK_MYSQL_SOCKET": self.socket})
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorverro.txt"), job.exists("out/zorverro.txt")
                         and job.read("out/zorverro.txt"))
        self.assertFalse(job.exists("out/zorvcae.csv"))
        self.assertFalse(job.exists("out/zorvcae.dbf"))

        number = self.last(1, 4)
        v = self.voucher(1, 4, number)
        self.assertIsNotNone(v)
        cae, vto = v["CodAutorizacion"], v["FchVto"]
        body = CUIT + "001" + "00004" + cae + vto
        want = ["10217", "Uno- dos", str(number), vto, cae, body + mod10(body),
                qr_url(v, 4, 1, "1210.00", cae)]
        cols = "obscodigo, obsdescrip, numerofact, vtocae, cae, codbar, qr"
        self.assertEqual(self.sql("SELECT nroreg, %s FROM %s.zorvcabe" % (cols, self.db)),
                         [["1"] + want])
        self.assertEqual(self.sql("SELECT nroreg, %s FROM %s.zorvcae" % (cols, self.db)),
                         [["1"] + want])

    def test_result_that_cannot_be_stored_keeps_the_cae(self):
        # The header table lacks a result column: the update fails after the
        # service has authorized the voucher, and the caller must still learn
        # the CAE from the error file.
        self.sql("USE %s;"
                 "ALTER TABLE zorvcabe DROP COLUMN qr;"
                 "INSERT INTO zorvcabe (nroreg, PTOVTA, TIPOCOMP, CONCEPTO, FECHACOMP, CUIT, TIPODOC,"
                 " GRAVADO, NOGRAVADO, EXENTO, TOTAL, MONEDA, TIPOCAMBIO, CANTCOMP, RAZONSOC)"
                 " VALUES (1, 5, 1, 1, '%s', %s, 80, 1000, 0, 0, 1210, 'PES', 1, 1, '');"
                 "INSERT INTO zorviva VALUES (5, 1000, 210);" % (self.db, today(), BUYER_DOC))
        job = self.job()
        job.write("in/zorvtak.ini", b"[CONEXION]\r\nIp=localhost\r\nUsuario=root\r\n")
        r = self.run_road(job, {7: "Q", 8: self.db}, env={"ZORVTAK_MYSQL_SOCKET": self.socket})
        self.assertEqual(r.code, 0, r.describe())
        number = self.last(1, 5)
        if number is None:
            return   # refused before asking for a CAE: nothing to lose
        cae = self.voucher(1, 5, number)["CodAutorizacion"]
        err = job.read("out/zorverro.txt") if job.exists("out/zorverro.txt") else b""
        line = [x for x in err.split(b"\r\n") if cae.encode() in x]
        self.assertEqual(len(line), 1, err)
        self.assertIn(str(number).encode(), line[0])


if __name__ == "__main__":
    unittest.main()
