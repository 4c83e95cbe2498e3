"""Faults on the main road, with the real binary against the simulator: a
voucher the authority authorized never loses its CAE, whatever refuses to
be written afterwards, and a run whose output folder refuses writes asks
for nothing. Files are made to refuse through the program's test seam
ZORVTAK_TEST_FAULTS (the tests run as root, whom permissions do not stop)."""
import datetime
import os
import re
import sys
import unittest

import dbfread  # Debian python3-dbfread: reads a table to the end of its file, not to its count

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_invoice_road import (BUYER_DOC, CUIT, DBF_HEADER, DBF_VAT, VAT, MariaDbBase,  # noqa: E402
                               RoadBase, csv_bytes, header, today, write_table)
from zorvtest import ZORVTAK_BIN  # noqa: E402


def error_lines(job):
    if not job.exists("out/zorverro.txt"):
        return []
    data = job.read("out/zorverro.txt")
    assert data.endswith(b"\r\n"), data
    return data[:-2].decode("cp1252").split("\r\n")


class FaultTableTest(RoadBase):
    """One case per fault: what refuses, where the CAE must then be found."""
    PV = 7

    def authorized(self, before):
        """The voucher this run authorized, or None."""
        after = self.last(1, self.PV)
        if after is None or after == before:
            return None
        return after, self.voucher(1, self.PV, after)

    def recovery(self, number, voucher, where):
        return ("CAE %s COMPROBANTE %d VTO %s AUTORIZADO PERO NO SE PUDO GRABAR %s"
                % (voucher["CodAutorizacion"], number, voucher["FchVto"], where))

    def csv_job(self, buyer="CLIENTE DE PRUEBA SA"):
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, buyer=buyer, total="1210.00")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        return job

    def dbf_job(self):
        job = self.job()
        d = datetime.datetime.strptime(today(), "%Y%m%d").date()
        write_table(job.path("in/zorvcabe.dbf"), DBF_HEADER, [
            (self.PV, 1, 1, d, None, None, None, int(BUYER_DOC), 80, 1000.0, 0.0, 0.0, 1210.0,
             "PES", 1.0, 1, "")])
        write_table(job.path("in/zorviva.dbf"), DBF_VAT, [(5, 1000.0, 210.0)])
        return job

    def test_fault_table(self):
        cases = [
            # name, input, injected faults, expected outcome
            ("result file refused", "csv", "write:zorvcae.csv", "recovery"),
            ("short write of the result line", "csv", "short:zorvcae.csv", "recovery"),
            ("result table cannot be created", "dbf", "create:zorvcae.dbf", "recovery"),
            ("error file refused too", "csv", "write:zorvcae.csv,write:zorverro.txt", "box"),
            ("read-only output folder", "csv", "open:zorvcae.csv,open:zorverro.txt", "nothing"),
            ("result file refused before asking", "csv", "open:zorvcae.csv", "nothing"),
            ("result table refused before asking", "dbf", "open:zorvcae.dbf", "nothing"),
        ]
        for name, kind, faults, outcome in cases:
            with self.subTest(name):
                job = self.csv_job() if kind == "csv" else self.dbf_job()
                result = "out/zorvcae.csv" if kind == "csv" else "out/zorvcae.dbf"
                before = self.last(1, self.PV)
                asked = len(self.authorizations())
                r = self.run_road(job, {7: "" if kind == "csv" else "D"},
                                  env={"ZORVTAK_TEST_FAULTS": faults})
                self.assertEqual(r.code, 0, r.describe())
                r.assert_no_unscripted()
                got = self.authorized(before)
                self.assertFalse(job.exists(result), "a result was written in spite of the fault")
                errors = error_lines(job)

                if outcome == "nothing":
                    self.assertIsNone(got, "a CAE was asked for")
                    self.assertEqual(len(self.authorizations()), asked)
                    refused = [b for b in self.boxes(r, "warning")
                               if "NO ADMITE ESCRITURA" in b["text"]]
                    self.assertEqual(len(refused), 1, r.describe())
                    self.assertIn("NO SE SOLICITA EL CAE", refused[0]["text"])
                    if "open:zorverro.txt" in faults:
                        self.assertEqual(errors, [])    # nowhere to write it: the box says it
                    else:
                        self.assertEqual(errors, [
                            "EL ARCHIVO %s NO ADMITE ESCRITURA: NO SE SOLICITA EL CAE" % result,
                            "ERROR AL TRAMITAR EL CAE"])
                    continue

                self.assertIsNotNone(got, "the voucher was not authorized")
                number, voucher = got
                line = self.recovery(number, voucher, result)
                if outcome == "recovery":
                    self.assertEqual(errors, [line])
                    self.assertEqual(len(voucher["CodAutorizacion"]), 14)
                else:
                    # Not even the error file takes the line: the CAE is shown
                    # in a box, silent mode or not.
                    self.assertEqual(errors, [])
                    shown = [b for b in self.boxes(r, "warning") if voucher["CodAutorizacion"] in b["text"]]
                    self.assertEqual(len(shown), 1, r.describe())
                    text = shown[0]["text"]
                    self.assertIn("CAE: " + voucher["CodAutorizacion"], text)
                    self.assertIn("NUMERO COMPROB.: %d" % number, text)
                    self.assertIn("FECHA VTO.: " + voucher["FchVto"], text)
                    self.assertIn("AUTORIZADO PERO NO SE PUDO GRABAR out/zorvcae.csv", text)

    def test_approved_without_a_cae_is_indeterminate(self):
        # Resultado A, but the CAE element is empty: no result line, no QR,
        # no VAT-book record, the indeterminate line naming the kept reply.
        body = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
                'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
                '<FECAESolicitarResponse xmlns="http://ar.gov.afip.dif.FEV1/"><FECAESolicitarResult>'
                '<FeCabResp><Cuit>%s</Cuit><PtoVta>%d</PtoVta><CbteTipo>1</CbteTipo>'
                '<FchProceso>20240405101010</FchProceso><CantReg>1</CantReg><Resultado>A</Resultado>'
                '<Reproceso>N</Reproceso></FeCabResp><FeDetResp><FECAEDetResponse><Concepto>1</Concepto>'
                '<DocTipo>80</DocTipo><DocNro>%s</DocNro><CbteDesde>1</CbteDesde><CbteHasta>1</CbteHasta>'
                '<CbteFch>%s</CbteFch><Resultado>A</Resultado><CAE></CAE><CAEFchVto></CAEFchVto>'
                '</FECAEDetResponse></FeDetResp></FECAESolicitarResult></FECAESolicitarResponse>'
                '</soap:Body></soap:Envelope>' % (CUIT, self.PV, BUYER_DOC, today()))
        self.sim.scenario("wsfe", "FECAESolicitar", kind="raw", body=body, times=1)
        job = self.csv_job()
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorvcae.csv"))
        self.assertFalse(job.exists("out/zorvivadig.dbf"))
        self.assertEqual([n for n in job.listing("out") if n.lower().endswith(".png")], [])
        number = (self.last(1, self.PV) or 0) + 1
        copy = "in/respuestafac_%s_1_%d_%08d.xml" % (CUIT, self.PV, number)
        self.assertTrue(job.exists(copy), job.listing("in"))
        self.assertEqual(error_lines(job), [
            "ERROR INDETERMINADO EN AUTORIZACION DE COMPROBANTES... REVISAR XML RESPUESTA: "
            + copy, "ERROR AL TRAMITAR EL CAE"])

    def test_a_dropped_authorization_is_said_as_it_happened_and_not_sent_again(self):
        # The authorization goes over the connection the run keeps; the
        # simulator drops it without an answer.
        self.sim.scenario("wsfe", "FECAESolicitar", kind="close", times=1)
        asked = len(self.authorizations())
        job = self.csv_job()
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual(len(self.authorizations()), asked + 1)
        self.assertIn("ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE NEGOCIOS DE LA AFIP\r\n"
                      "Empty reply from server", [b["text"] for b in self.boxes(r)], r.describe())
        # Nothing came back to be copied: the line names no reply copy.
        self.assertEqual(error_lines(job), [
            "ERROR INDETERMINADO EN AUTORIZACION DE COMPROBANTES... SIN RESPUESTA DEL SERVIDOR",
            "ERROR AL TRAMITAR EL CAE"])
        self.assertEqual([n for n in job.listing("in") if n.startswith("respuestafac_")], [])
        self.assertFalse(job.exists("out/zorvcae.csv"))

    def test_an_authorization_reply_cut_short_leaves_a_copy_of_what_came(self):
        # The authority authorizes the voucher, but its reply stops after
        # its head and the first bytes of its body: the connection closes,
        # or says no more until the call's time is up. The run fails as the
        # transport's failure, and the reply copy the line names holds the
        # bytes that came, for a person to find the CAE in.
        cases = [
            ("closed", {}, {}, "transfer closed with %d bytes remaining to read"),
            ("stalled", {"then": "stall"}, {"ZORVTAK_TEST_HTTP_TIMEOUT": "5"},
             "Operation timed out after # milliseconds with 300 out of %d bytes received"),
        ]
        for name, how, env, said in cases:
            with self.subTest(name):
                self.sim.scenario("wsfe", "FECAESolicitar", kind="cut", bytes=300, times=1, **how)
                before = self.last(1, self.PV)
                job = self.csv_job()
                r = self.run_road(job, env=env)
                self.assertEqual(r.code, 0, r.describe())
                r.assert_no_unscripted()
                number = self.last(1, self.PV)
                self.assertEqual(number, (before or 0) + 1, "the authority did not authorize it")
                reply = self.authorizations()[-1]["file"].replace("-request.txt", "-response.txt")
                with open(reply, "rb") as f:
                    body = f.read().partition(b"\r\n\r\n")[2]
                copy = "in/respuestafac_%s_1_%d_%08d.xml" % (CUIT, self.PV, number)
                self.assertEqual(error_lines(job), [
                    "ERROR INDETERMINADO EN AUTORIZACION DE COMPROBANTES... REVISAR XML RESPUESTA: " + copy,
                    "ERROR AL TRAMITAR EL CAE"], r.describe())
                # Whole, as it came, with the line breaks put between tags.
                self.assertEqual(job.read(copy), body[:300].replace(b"><", b">\r\n<") + b"\x1a")
                self.assertFalse(job.exists("out/zorvcae.csv"))
                said = said % (len(body) - 300 if name == "closed" else len(body))
                boxes = [re.sub(r"after \d+ milliseconds", "after # milliseconds", b["text"])
                         for b in self.boxes(r)]
                self.assertIn("ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE NEGOCIOS DE LA AFIP\r\n"
                              + said, boxes, r.describe())

    def test_a_vat_book_record_the_disk_cuts_short_leaves_nothing_of_it(self):
        # The disk takes half of the VAT book's new record: the record is
        # undone, so a reader that reads to the end of the file instead of to
        # the count (dbfread) finds only the records counted before.
        job = self.csv_job()
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual(len(list(dbfread.DBF(job.path("out/zorvivadig.dbf")))), 1)
        counted = os.path.getsize(job.path("out/zorvivadig.dbf"))
        before = self.last(1, self.PV)
        r = self.run_road(job, env={"ZORVTAK_TEST_FAULTS": "short:zorvivadig.dbf"})
        self.assertEqual(r.code, 0, r.describe())
        number, _ = self.authorized(before)
        self.assertTrue(job.exists("out/zorvcae.csv"))
        self.assertEqual(error_lines(job), ["LIBRO DE IVA DIGITAL: NO SE GRABO EL COMPROBANTE 001-%05d-%08d"
                                            % (self.PV, number)])
        self.assertEqual(os.path.getsize(job.path("out/zorvivadig.dbf")), counted)
        self.assertEqual(len(list(dbfread.DBF(job.path("out/zorvivadig.dbf")))), 1)


class DeepReplyTest(RoadBase):
    """Replies nested 50,000 deep: the run ends in order, and a login reply
    stored as the ticket is judged like any broken ticket by later runs.
    The program runs with a stack of 1 MB, what a Windows program gets."""
    PV = 10

    def job(self):
        job = super().job()
        wrapper = job.write("small-stack", "#!/bin/sh\nulimit -s 1024\nexec %s \"$@\"\n" % ZORVTAK_BIN)
        os.chmod(wrapper, 0o755)
        job.binary = wrapper
        return job

    def csv_job(self):
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, total="1210.00", buyer="")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        return job

    def test_login_reply(self):
        self.sim.scenario("wsaa", "loginCms", kind="deep", levels=50000, times=1)
        asked = len(self.authorizations())
        job = self.csv_job()
        r = self.run_road(job, answers=["no"])
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertTrue(any("NO HAY SIGN..." in b["text"] for b in self.boxes(r, "yesno")), r.describe())
        self.assertEqual(error_lines(job)[0], "PROBLEMAS CON EL TICKET DE ACCESO")
        self.assertEqual(len(self.authorizations()), asked)

        # The next run finds the stored reply, asks again, and on Yes gets a
        # real ticket and the CAE.
        r = self.run_road(job, answers=["yes"])
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))
        self.assertRegex(job.read("out/zorvcae.csv").decode("cp1252").split(",")[1], r"^\d{14}$")

    def test_authorization_reply(self):
        self.sim.scenario("wsfe", "FECAESolicitar", kind="deep", levels=50000, times=1)
        job = self.csv_job()
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertFalse(job.exists("out/zorvcae.csv"))
        errors = error_lines(job)
        self.assertEqual(len(errors), 2, errors)
        self.assertTrue(errors[0].startswith(
            "ERROR INDETERMINADO EN AUTORIZACION DE COMPROBANTES... REVISAR XML RESPUESTA: in/respuestafac_"),
            errors)
        self.assertEqual(errors[1], "ERROR AL TRAMITAR EL CAE")


class DatabaseFaultTest(MariaDbBase):
    """Database input: the result statements are not taken back together."""
    PV = 8

    def make_database(self, drop_from_cae=None, drop_from_cabe=None):
        db = self.new_database("zt_fault_")
        self.sql("USE %s;"
                 "INSERT INTO zorvcabe (nroreg, PTOVTA, TIPOCOMP, CONCEPTO, FECHACOMP, CUIT, TIPODOC,"
                 " GRAVADO, NOGRAVADO, EXENTO, TOTAL, MONEDA, TIPOCAMBIO, CANTCOMP, RAZONSOC)"
                 " VALUES (1, %d, 1, 1, '%s', %s, 80, 1000, 0, 0, 1210, 'PES', 1, 1, '');"
                 "INSERT INTO zorviva VALUES (5, 1000, 210);"
                 # The previous run's result, which must not survive a new CAE.
                 "INSERT INTO zorvcae (nroreg, numerofact, cae) VALUES (1, '99', '70000000000001');"
                 % (db, self.PV, today(), BUYER_DOC))
        if drop_from_cae:
            self.sql("ALTER TABLE %s.zorvcae DROP COLUMN %s" % (db, drop_from_cae))
        if drop_from_cabe:
            self.sql("ALTER TABLE %s.zorvcabe DROP COLUMN %s" % (db, drop_from_cabe))
        return db

    def test_a_missing_result_column(self):
        for table, column in (("zorvcae", "codbar"), ("zorvcabe", "qr")):
            with self.subTest(table=table, column=column):
                db = self.make_database(**{("drop_from_cae" if table == "zorvcae"
                                            else "drop_from_cabe"): column})
                job = self.job()
                job.write("in/zorvtak.ini", b"[CONEXION]\r\nIp=localhost\r\nUsuario=root\r\n")
                before = self.last(1, self.PV)
                r = self.run_road(job, {7: "Q", 8: db}, env={"ZORVTAK_MYSQL_SOCKET": self.socket})
                self.assertEqual(r.code, 0, r.describe())
                number = self.last(1, self.PV)
                self.assertNotEqual(number, before, "no CAE was asked for")
                v = self.voucher(1, self.PV, number)
                cae = v["CodAutorizacion"]

                rows = self.sql("SELECT nroreg, cae FROM %s.zorvcae" % db)
                self.assertNotIn("70000000000001", [c for _, c in rows],
                                 "the previous run's CAE is still in zorvcae")
                errors = error_lines(job)
                self.assertEqual(len(errors), 1, errors)
                m = re.fullmatch(r"CAE (\d{14}) COMPROBANTE (\d+) VTO (\d{8}) AUTORIZADO PERO NO SE "
                                 r"PUDO GRABAR EN LA BASE DE DATOS \((\d+) (.*)\)", errors[0])
                self.assertIsNotNone(m, errors[0])
                self.assertEqual(m.group(1, 2, 3), (cae, str(number), v["FchVto"]))
                self.assertEqual(m.group(4), "1054")   # unknown column
                self.assertIn(column, m.group(5))
                if table == "zorvcabe":
                    # zorvcae itself could take everything: row 1 holds this run's CAE.
                    self.assertEqual(rows, [["1", cae]])


class VatBookLostTest(RoadBase):
    PV = 9

    def test_a_voucher_the_vat_book_cannot_take_is_named(self):
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, tipo=11, total="1210.00")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        # A folder under the VAT book's name: the table can be neither made
        # nor opened.
        os.makedirs(job.path("out/zorvivadig.dbf"))
        r = self.run_road(job, answers=())
        self.assertEqual(r.code, 0, r.describe())
        number = self.last(11, self.PV)
        self.assertTrue(job.exists("out/zorvcae.csv"))
        self.assertEqual(error_lines(job), [
            "LIBRO DE IVA DIGITAL: NO SE GRABO EL COMPROBANTE 011-%05d-%08d" % (self.PV, number)])


if __name__ == "__main__":
    unittest.main()
