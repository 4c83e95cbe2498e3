"""Limits on the batch road, with the real binary against the simulator: a
full output disk is found before a CAE is asked for and never gets an empty
or half image; a reply longer than the program accepts ends indeterminate
with its copy kept (the login's leaves the ticket as it was); a ticket lock
held elsewhere is waited for a bounded time, then asked about."""
import ctypes
import errno
import fcntl
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_faults import error_lines  # noqa: E402
from test_invoice_road import CUIT, VAT, RoadBase, csv_bytes, header, lines, today  # noqa: E402
import dbfread  # noqa: E402

PAGE = 4096
LIMIT = 4 * 1024 * 1024   # what the program reads of one reply, at most
NS = "http://ar.gov.afip.dif.FEV1/"


class SmallDisk:
    """A tmpfs mounted over a folder, filled up to `free_pages` free pages."""

    def __init__(self, testcase, folder, size_kib=1024):
        self.folder = folder
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.mount(b"tmpfs", folder.encode(), b"tmpfs", 0,
                      ("size=%dk,mode=0755" % size_kib).encode()) != 0:
            raise unittest.SkipTest("no small file system for this test: mount: %s"
                                    % os.strerror(ctypes.get_errno()))
        self._libc = libc
        testcase.addCleanup(self.unmount)
        self.filler = os.path.join(folder, ".filler")

    def unmount(self):
        self._libc.umount2(self.folder.encode(), 2)   # MNT_DETACH

    def leave_free(self, pages):
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            block = bytes(64 * PAGE)
            try:
                while True:
                    os.write(fd, block)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
            # The disk is full; a last page part-filled is given back, then
            # pages are given back or taken until `pages` are free.
            size = os.fstat(fd).st_size
            size -= size % PAGE
            os.ftruncate(fd, size)
            extra = self.free_pages() - pages
            if extra < 0:
                os.ftruncate(fd, size + extra * PAGE)
            elif extra > 0:
                os.lseek(fd, 0, os.SEEK_END)
                os.write(fd, bytes(extra * PAGE))
        finally:
            os.close(fd)
        assert self.free_pages() == pages, (self.free_pages(), pages)

    def free_pages(self):
        st = os.statvfs(self.folder)
        return st.f_bfree * st.f_frsize // PAGE

    def files(self):
        """Names and sizes of what the run left, the filler aside."""
        return {n: os.path.getsize(os.path.join(self.folder, n))
                for n in os.listdir(self.folder) if n != ".filler"}


class FullDiskTest(RoadBase):
    PV = 21

    def voucher_job(self, buyer="CLIENTE DE PRUEBA SA"):
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, buyer=buyer, total="1210.00")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        return job

    def test_no_room_for_the_results_asks_for_nothing(self):
        # 0 and 1 free pages once made the run ask for a CAE it could not
        # store: the CAE reached only a box, and an empty QR image stayed.
        for pages in (0, 1, 3):
            with self.subTest(free_pages=pages):
                job = self.voucher_job()
                disk = SmallDisk(self, job.out_dir)
                disk.leave_free(pages)
                asked = len(self.authorizations())
                r = self.run_road(job)
                self.assertEqual(r.code, 0, r.describe())
                r.assert_no_unscripted()
                self.assertEqual(len(self.authorizations()), asked, "a CAE was asked for")
                boxes = [b["text"] for b in self.boxes(r, "warning")]
                self.assertEqual(boxes, ["NO HAY ESPACIO EN DISCO PARA out/zorvcae.csv\r\n"
                                         "NO SE SOLICITA EL CAE: EL RESULTADO NO PODRIA GUARDARSE"],
                                 r.describe())
                left = disk.files()
                self.assertNotIn("zorvcae.csv", left)
                self.assertFalse([n for n, size in left.items() if size == 0 and n.endswith(".png")])
                if pages == 0:
                    self.assertEqual(left, {}, "something was left on a full disk")
                else:
                    self.assertEqual(error_lines(job), [
                        "NO HAY ESPACIO EN DISCO PARA out/zorvcae.csv: NO SE SOLICITA EL CAE",
                        "ERROR AL TRAMITAR EL CAE"])

    def test_room_for_the_results_but_not_the_image(self):
        # The check leaves room for the result, an error line and the VAT
        # book, not for a BMP image of some twenty pages: the image is cut
        # short by the full disk and must not stay behind, while everything
        # else is written.
        job = self.voucher_job()
        disk = SmallDisk(self, job.out_dir)
        disk.leave_free(12)
        r = self.run_road(job, {17: "BMP"})
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        out = lines(job.read("out/zorvcae.csv"))
        self.assertEqual(len(out), 1)
        f = out[0].decode("cp1252").split(",")
        number = int(f[2])
        self.assertRegex(f[1], r"^\d{14}$")
        image = "out/001-%05d-%08d.BMP" % (self.PV, number)
        self.assertEqual([b["text"] for b in self.boxes(r, "warning")],
                         ["Error al guardar QR\r\n" + image], r.describe())
        self.assertFalse(job.exists(image), "a cut image was left: %r" % disk.files())
        rec = list(dbfread.DBF(job.path("out/zorvivadig.dbf"), encoding="cp1252"))
        self.assertEqual([x["NROCOMP"] for x in rec], ["%020d" % number])
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))
        self.assertTrue(all(size > 0 for n, size in disk.files().items() if not n.endswith(".lock")),
                        disk.files())

    def test_enough_room_authorizes(self):
        job = self.voucher_job()
        disk = SmallDisk(self, job.out_dir)
        disk.leave_free(64)
        r = self.run_road(job)
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual(len(lines(job.read("out/zorvcae.csv"))), 1)
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))
        self.assertEqual([b for b in self.boxes(r) if b["kind"] != "clipboard"], [])

    def test_a_cut_image_is_removed(self):
        # A write the disk cuts short halfway (the fault seam): the image
        # does not stay, old or new, and the run goes on.
        for fault in ("short", "write"):
            with self.subTest(fault=fault):
                job = self.voucher_job()
                job.write("out/qr.png", b"\x89PNG an image of an earlier run" * 100)
                r = self.run_road(job, {17: "png", 18: "N"}, env={"ZORVTAK_TEST_FAULTS": fault + ":qr.png"})
                self.assertEqual(r.code, 0, r.describe())
                self.assertEqual([b["text"] for b in self.boxes(r, "warning")],
                                 ["Error al guardar QR\r\nout/qr.png"])
                self.assertFalse(job.exists("out/qr.png"))
                self.assertEqual(len(lines(job.read("out/zorvcae.csv"))), 1)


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


class TicketLockTest(RoadBase):
    PV = 23

    def test_a_lock_held_elsewhere_is_asked_about_after_a_while(self):
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, total="1210.00")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        ticket = "out/zorvtak4_%s_test.tkt" % CUIT
        fd = os.open(job.path(ticket + ".lock"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX)
        started = time.monotonic()
        r = self.run_road(job, answers=["no"])
        waited = time.monotonic() - started
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        questions = self.boxes(r, "yesno")
        self.assertEqual([(b["title"], b["text"]) for b in questions], [
            ("Pregunta", "Archivo %s Bloqueado por otro usuario, Reintenta (S/N)?" % ticket)])
        self.assertGreaterEqual(waited, 19)
        self.assertLess(waited, 60)
        self.assertEqual(error_lines(job), ["PROBLEMAS CON EL TICKET DE ACCESO",
                                            "ERROR AL TRAMITAR EL CAE"])


if __name__ == "__main__":
    unittest.main()
