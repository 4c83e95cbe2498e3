"""Limits on the batch road, with the real binary against the simulator: a
reply longer than the program accepts ends indeterminate with its copy kept
(the login's leaves the ticket as it was)."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_faults import error_lines  # noqa: E402
from test_invoice_road import CUIT, VAT, RoadBase, csv_bytes, header, today  # noqa: E402

LIMIT = 4 * 1024 * 1024   # what the program reads of one reply, at most
NS = "http://ar.gov.afip.dif.FEV1/"


SOAP_START = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
              'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>')
SOAP_END = "</soap:Body></soap:Envelope>"


def padded(prefix, suffix, size):
    """prefix + empty elements + suffix, exactly `size` bytes."""
    room = size - len(prefix) - len(suffix)
    text = prefix + "<a/>" * (room // 4) + " " * (room % 4) + suffix
    assert len(text.encode()) == size
    return text


class HugeReplyTest(RoadBase):
    PV = 22

    def last_number_reply(self, size):
        op = "FECompUltimoAutorizado"
        return padded(SOAP_START + '<%sResponse xmlns="%s"><%sResult><PtoVta>2</PtoVta>'
                      '<CbteTipo>6</CbteTipo><CbteNro>41</CbteNro>' % (op, NS, op),
                      "</%sResult></%sResponse>" % (op, op) + SOAP_END, size)

    def test_a_reply_up_to_the_limit_is_read_and_a_longer_one_is_not(self):
        job = self.job()
        copy = "in/respuestaconsultnro_%s.xml" % CUIT
        for size, read in ((LIMIT, True), (LIMIT + 1, False)):
            with self.subTest(size=size):
                self.sim.scenario("wsfe", "FECompUltimoAutorizado", kind="raw",
                                  body=self.last_number_reply(size), times=1)
                started = time.monotonic()
                r = self.run_road(job, {4: "S", 7: "L", 8: "6", 9: "2"})
                self.assertEqual(r.code, 0, r.describe())
                if read:
                    self.assertEqual(job.read("out/zorvcae.csv"), b"006,00002,00000041\r\n")
                    self.assertFalse(job.exists("out/zorverro.txt"))
                else:
                    self.assertFalse(job.exists("out/zorvcae.csv"))
                    self.assertEqual(error_lines(job), [
                        "ERROR INDETERMINADO EN CONSULTA ULTIMO NUMERO AUTORIZADO... REVISAR XML "
                        "RESPUESTA: " + copy])
                    # The copy holds what was read: the reply up to the limit,
                    # its tags on lines of their own, and the end byte.
                    kept = job.read(copy)
                    self.assertTrue(kept.startswith(b'<?xml version="1.0" encoding="utf-8"?>\r\n'))
                    self.assertTrue(kept.endswith(b"\x1a"))
                    self.assertEqual(len(kept.replace(b"\r\n", b"")), LIMIT + 1)
                print("%d bytes: %.1f s" % (size, time.monotonic() - started), file=sys.stderr)

    def test_an_approval_longer_than_the_limit_is_indeterminate(self):
        number = (self.last(1, self.PV) or 0) + 1
        prefix = SOAP_START + (
            '<FECAESolicitarResponse xmlns="%s"><FECAESolicitarResult>'
            '<FeCabResp><Cuit>%s</Cuit><PtoVta>%d</PtoVta><CbteTipo>1</CbteTipo>'
            '<FchProceso>20240405101010</FchProceso><CantReg>1</CantReg><Resultado>A</Resultado>'
            '<Reproceso>N</Reproceso></FeCabResp><FeDetResp><FECAEDetResponse><Concepto>1</Concepto>'
            '<DocTipo>80</DocTipo><DocNro>30500010912</DocNro><CbteDesde>%d</CbteDesde>'
            '<CbteHasta>%d</CbteHasta><CbteFch>%s</CbteFch><Resultado>A</Resultado>'
            '<CAE>74123456789012</CAE><CAEFchVto>%s</CAEFchVto>'
            % (NS, CUIT, self.PV, number, number, today(), today()))
        body = padded(prefix, "</FECAEDetResponse></FeDetResp></FECAESolicitarResult>"
                      "</FECAESolicitarResponse>" + SOAP_END, LIMIT + 1)
        self.sim.scenario("wsfe", "FECAESolicitar", kind="raw", body=body, times=1)
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, total="1210.00")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        copy = "in/respuestafac_%s_1_%d_%08d.xml" % (CUIT, self.PV, number)
        self.assertEqual(error_lines(job), [
            "ERROR INDETERMINADO EN AUTORIZACION DE COMPROBANTES... REVISAR XML RESPUESTA: " + copy,
            "ERROR AL TRAMITAR EL CAE"])
        self.assertIn(b"<CAE>74123456789012</CAE>", job.read(copy))
        self.assertFalse(job.exists("out/zorvcae.csv"))
        self.assertFalse(job.exists("out/zorvivadig.dbf"))
        self.assertFalse([n for n in job.listing("out") if n.lower().endswith(".png")])

    def test_a_login_reply_longer_than_the_limit_leaves_the_ticket_alone(self):
        body = padded(SOAP_START + "<loginCmsResponse><loginCmsReturn>&lt;loginTicketResponse&gt;",
                      "</loginCmsReturn></loginCmsResponse>" + SOAP_END, LIMIT + 1)
        self.sim.scenario("wsaa", "loginCms", kind="raw", body=body, times=1)
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, total="1210.00")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        asked = len(self.authorizations())
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        shown = [b["text"] for b in self.boxes(r, "warning")]
        self.assertIn("ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE AUTENTICACION DE LA AFIP"
                      "\r\nreply longer than 4194304 bytes", shown, r.describe())
        self.assertEqual(error_lines(job)[0], "PROBLEMAS CON EL TICKET DE ACCESO")
        self.assertFalse([n for n in job.listing("out") if n.endswith(".tkt")])
        self.assertEqual(len(self.authorizations()), asked)


if __name__ == "__main__":
    unittest.main()
