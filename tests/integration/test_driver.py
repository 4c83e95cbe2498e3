"""Job start, displays, run preparation, dispatch and the fatal path, end to end."""
import os
import unittest

from zorvtest import Job, dummy_certificate

VERSION = "ZORVTAK4 2.63  20240405"
TITLE = "VERSION " + VERSION + "  COMPILACION 20240405-00:20:00"


def line(*fields):
    return ",".join(fields)


class Displays(unittest.TestCase):
    def test_version_for_empty_or_blank_line(self):
        for args in ([], [" ", "  "], ["//trace"]):
            with self.subTest(args=args):
                job = Job(self)
                job.write("out/zorvcae.csv", "old\r\n")
                r = job.run(args)
                self.assertEqual(r.code, 0, r.describe())
                self.assertEqual([b["kind"] for b in r.boxes], ["plain", "text"])
                self.assertEqual(r.boxes[0]["title"], TITLE)
                self.assertEqual(r.boxes[0]["text"],
                                 "\r\nVERSION " + VERSION + "\r\nCOMPILACION 20240405-00:20:00")
                self.assertTrue(r.boxes[1]["text"].startswith("2.63    05/04/2024 "))
                self.assertEqual(job.read("out/zorvcae.csv"), b"old\r\n")
                self.assertFalse(job.exists("zorvtak.ini"))

    def test_help_switches(self):
        for p1 in ("/?", "ayuda", "AYUDA", "/H"):
            with self.subTest(p1=p1):
                job = Job(self)
                r = job.run([line(p1, "20111111112", "c.pfx")])
                self.assertEqual(r.code, 0)
                self.assertEqual(len(r.boxes), 1, r.describe())
                self.assertEqual(r.boxes[0]["kind"], "plain")
                self.assertEqual(r.boxes[0]["title"], TITLE)
                self.assertTrue(r.boxes[0]["text"].startswith("\r\nSINTAXIS DE USO:\r\n"))
                self.assertTrue(r.boxes[0]["text"].endswith(
                    "\r\nVERSION " + VERSION + "\r\nCOMPILACION 20240405-00:20:00"))

    def test_lower_h_with_empty_cuit_warns_then_helps(self):
        job = Job(self)
        r = job.run(["/h"])
        self.assertEqual([b["kind"] for b in r.boxes], ["stop", "plain"])
        self.assertTrue(r.boxes[0]["text"].startswith("ERROR EN LECTURA DE PARAMETROS...\r\n"))
        self.assertEqual(r.boxes[0]["title"], VERSION)


class Preparation(unittest.TestCase):
    def test_second_instance_is_refused_and_touches_nothing(self):
        job = Job(self)
        job.write("out/zorvcae.csv", "old\r\n")
        with job.hold_lock():
            r = job.run([line("0", "20111111112", "x.pfx", "N", "in", "out")])
        self.assertEqual(r.code, 1)
        self.assertEqual(r.boxes, [{"kind": "stop", "title": "",
                                    "text": "Program is already running!", "answer": None}])
        self.assertEqual(job.read("out/zorvcae.csv"), b"old\r\n")
        self.assertEqual(job.listing("in"), [])

    def test_debug_list_answered_no_ends_with_nothing_deleted(self):
        job = Job(self)
        job.write("out/zorvcae.csv", "old\r\n")
        cert = dummy_certificate(job)
        r = job.run([line("0", "20111111112", cert, "N", "in", "out", "", "", "", "", "", "",
                          "secreto")], answers=["no"], env={"debug": "si"})
        self.assertEqual(r.code, 0)
        kinds = [b["kind"] for b in r.boxes]
        self.assertEqual(kinds, ["plain", "plain", "yesno"], r.describe())
        self.assertEqual(r.boxes[0]["text"], "MODO DEBUG")
        self.assertEqual(r.boxes[1]["text"],
                         "MAYOR: 10\r\nMENOR: 0\r\nBUILD: 0\r\nPLATAFORMA: 2\r\nSERVICE PACK: ")
        listing = r.boxes[2]["text"].split("\r\n")
        self.assertEqual(len(listing), 18)
        self.assertEqual(listing[0], "MODO                     : 0")
        self.assertEqual(listing[12], "PASSWORD CERTIF.         : *******")
        self.assertEqual(listing[13], "GUARDA LOG AUTORIZACIONES: S")
        self.assertEqual(r.boxes[2]["title"], "DEBUG... ¿CONTINUA?")
        self.assertNotIn("secreto", "".join(b["text"] for b in r.boxes))
        self.assertEqual(job.read("out/zorvcae.csv"), b"old\r\n")
        self.assertFalse(job.exists("in/zorvtak.ini"))

    def test_old_windows_refused_unless_noversioncheck(self):
        for value, refused in ((None, True), ("S", True), ("NO", True), ("si", False), ("SIEMPRE", False)):
            with self.subTest(value=value):
                job = Job(self)
                r = job.run([line("0", "20111111112", "x.pfx", "N", "in", "out")],
                            env={"ZORVTAK_FAKE_WINVER": "5.1", "NOVERSIONCHECK": value})
                self.assertEqual(r.code, 0)
                first = r.boxes[0]
                if refused:
                    self.assertEqual(len(r.boxes), 1)
                    self.assertEqual(first["kind"], "warning")
                    self.assertEqual(first["text"],
                                     "VERSION DE SISTEMA OPERATIVO NO SOPORTADA\r\nVERSION DETECTADA:\r\n"
                                     "MAYOR: 5\r\nMENOR: 1\r\nBUILD: 0\r\nPLATAFORMA: 2\r\nSERVICE PACK: ")
                    self.assertFalse(job.exists("in/zorvtak.ini"))
                else:
                    self.assertIn("FALTA ARCHIVO CERTIFICADO", first["text"])

    def test_previous_files_deleted_and_missing_certificate_even_for_dollar(self):
        job = Job(self)
        for name in ("zorvcae.csv", "zorverro.txt", "zorvrech.csv", "pedido.xml", "xmlresponse.xml"):
            job.write("out/" + name, "old\r\n")
        r = job.run([line("0", "20111111112", "in/none.pfx", "N", "in", "out", "$")])
        self.assertEqual(r.code, 0)
        self.assertEqual(r.boxes, [{"kind": "warning", "title": VERSION,
                                    "text": "FALTA ARCHIVO CERTIFICADO .PFX\r\nin/none.pfx",
                                    "answer": None}])
        self.assertEqual(job.listing("out"), ["zorverro.txt"])
        self.assertEqual(job.read("out/zorverro.txt"), b"FALTA ARCHIVO CERTIFICADO in/none.pfx\r\n")

    def test_undeletable_result_file_ends_run_with_line_in_previous_error_file(self):
        job = Job(self)
        os.makedirs(job.path("out/zorvcae.csv/inner"))
        job.write("out/zorverro.txt", "previous\r\n")
        job.write("out/pedido.xml", "old")
        cert = dummy_certificate(job)
        r = job.run([line("0", "20111111112", cert, "N", "in", "out")])
        self.assertEqual(r.code, 0)
        self.assertEqual(len(r.boxes), 1, r.describe())
        self.assertEqual(r.boxes[0]["kind"], "warning")
        self.assertEqual(r.boxes[0]["title"], "")
        self.assertEqual(r.boxes[0]["text"], "ERROR    5 ACCESS DENIED\r\nAL BORRAR ARCHIVO out/zorvcae.csv")
        self.assertEqual(job.read("out/zorverro.txt"),
                         b"previous\r\nERROR    5 ACCESS DENIED AL BORRAR out/zorvcae.csv\r\n")
        self.assertTrue(job.exists("out/pedido.xml"))
        self.assertFalse(job.exists("in/zorvtak.ini"))

    def test_ini_template_created_once(self):
        job = Job(self)
        cert = dummy_certificate(job)
        args = [line("0", "20111111112", cert, "N", "in", "out", "$")]
        job.run(args)
        want = ("[CONEXION]\r\nIp=\r\nPuerto=\r\nUsuario=\r\nPassword=\r\n"
                "[PROXY]\r\nDominio=\r\nHost=\r\nPuerto=\r\nUsuario=\r\nPassword=\r\n").encode()
        self.assertEqual(job.read("in/zorvtak.ini"), want)
        job.write("in/zorvtak.ini", "[CONEXION]\r\nIp=db\r\n")
        job.run(args)
        self.assertEqual(job.read("in/zorvtak.ini"), b"[CONEXION]\r\nIp=db\r\n")

    def test_ini_template_is_never_written_through_a_link_planted_beside_it(self):
        # Whoever may write in the input folder plants a link under the name
        # the template's scratch file once had (the file name and the run's
        # process id): the file it names stays as it was.
        job = Job(self)
        cert = dummy_certificate(job)
        victim = job.write("victim.txt", b"precious\r\n")
        folder = job.path("in")

        def plant():
            os.symlink(victim, os.path.join(folder, "zorvtak.ini.tmp%d" % os.getpid()))

        r = job.run([line("0", "20111111112", cert, "N", "in", "out", "$")], before_exec=plant)
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual(job.read("victim.txt"), b"precious\r\n")
        self.assertFalse(os.path.islink(job.path("in/zorvtak.ini")))
        self.assertEqual(job.read("in/zorvtak.ini"),
                         b"[CONEXION]\r\nIp=\r\nPuerto=\r\nUsuario=\r\nPassword=\r\n"
                         b"[PROXY]\r\nDominio=\r\nHost=\r\nPuerto=\r\nUsuario=\r\nPassword=\r\n")

    def test_ini_that_cannot_be_created_is_reported_and_run_goes_on(self):
        job = Job(self)
        r = job.run([line("0", "20111111112", "none.pfx", "N", "nodir", "out", "$")])
        self.assertEqual(r.code, 0)
        self.assertEqual([b["kind"] for b in r.boxes], ["stop", "warning"], r.describe())
        self.assertEqual(r.boxes[0]["text"], "NO SE PUEDE CREAR EL ARCHIVO nodir/zorvtak.ini\r\nERROR 3")
        self.assertIn("FALTA ARCHIVO CERTIFICADO", r.boxes[1]["text"])

    def test_dot_folder_keeps_results_visible(self):
        job = Job(self)
        r = job.run([line("0", "20111111112", "none.pfx", "N", ".", ".")])
        self.assertEqual(r.code, 0)
        self.assertTrue(job.exists("zorverro.txt"))
        self.assertTrue(job.exists("zorvtak.ini"))
        self.assertFalse(job.exists(".zorverro.txt"))


class Dispatch(unittest.TestCase):
    def run_op(self, p1, p7):
        job = Job(self)
        cert = dummy_certificate(job)
        r = job.run([line(p1, "20111111112", cert, "N", "in", "out", p7)])
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        return job, r

    def test_anything_else_is_the_invoice_road(self):
        # With no header file the invoice road stops at its first check; the
        # file it names shows which reader the input kind chose.
        for p7, header in (("", "in/zorvcabe.csv"), ("csv", "in/zorvcabe.csv"),
                           ("D", "in/zorvcabe.dbf")):
            with self.subTest(p7=p7):
                job, r = self.run_op("0", p7)
                self.assertEqual(r.boxes[-1]["text"], "FALTA ARCHIVO CABECERA\r\n" + header)
                self.assertEqual(job.read("out/zorverro.txt"),
                                 ("FALTA ARCHIVO CABECERA " + header + "\r\n").encode())


class FatalPath(unittest.TestCase):
    def test_forced_error_logs_newest_first_and_exits_1(self):
        job = Job(self)
        job.write("out/zorvcae.csv", "kept\r\n")
        r1 = job.run([line("0", "20111111112", "x.pfx", "N", "in", "out")],
                     env={"ZORVTAK_TEST_FORCE_ERROR": "1"})
        self.assertEqual(r1.code, 1)
        self.assertEqual(len(r1.boxes), 1, r1.describe())
        stop = r1.boxes[0]
        self.assertEqual(stop["kind"], "stop")
        self.assertEqual(stop["title"], "Error de Programa " + VERSION)
        lines = stop["text"].split("\r\n")
        self.assertEqual(lines[0], "ZorvUI 1.0")
        self.assertEqual(lines[1], "Error BASE/1132  Error de rango: acceso al array")
        self.assertTrue(lines[2].startswith("Llamada desde "), lines)
        self.assertTrue(any(l.startswith("Llamada desde MAIN (") for l in lines), lines)
        self.assertTrue(stop["text"].endswith("\r\n"))
        log1 = job.read("ErrorLog.htm")
        self.assertTrue(log1.startswith(b"<HTML><HEAD><TITLE>Registro de Errores de ZorvUI</TITLE></HEAD>\r\n"))
        self.assertIn(b"Version: " + VERSION.encode() + b"<br>\r\n", log1)
        self.assertIn(b"Alias en uso:<br>\r\n", log1)
        self.assertIn(b"Error: Error BASE/1132  Error de rango: acceso al array<br>\r\n</p>Llamada desde ", log1)
        self.assertEqual(job.read("out/zorvcae.csv"), b"kept\r\n")

        # An early error: English captions, no version line; it lands first.
        r2 = job.run([line("0", "20111111112", "x.pfx")], env={"ZORVTAK_TEST_FORCE_ERROR": "early"})
        self.assertEqual(r2.code, 1)
        self.assertEqual(r2.boxes[0]["title"], "Program Error")
        log2 = job.read("ErrorLog.htm")
        head_end = log1.index(b"<HR>")
        self.assertEqual(log2[:head_end], log1[:head_end])   # head kept
        self.assertTrue(log2.endswith(log1[head_end:]))      # old entry after the new one
        new_entry = log2[head_end:len(log2) - (len(log1) - head_end)]
        self.assertIn(b"Called from ", new_entry)
        self.assertNotIn(b"Version: ZORVTAK", new_entry)
        self.assertIn(b"Version: ZorvUI 1.0<br>", new_entry)
        self.assertEqual(log2.count(b"<HR>\r\n<p class=\"updated\">"), 2)


if __name__ == "__main__":
    unittest.main()
