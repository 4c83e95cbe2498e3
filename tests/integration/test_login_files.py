"""The files of a login, through the real binary against the simulator,
whose login service refuses a new ticket while one is valid, as the real
one does: folders the job line names in Windows-1252 are found under their
UTF-8 names by every file of the run (the ticket too), a ticket that could
not be stored is never asked for, and one the disk cannot take at the very
moment it arrives is kept where the next run finds it."""
import datetime
import os
import stat
import sys
import tempfile
import shutil
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import Simulator, matched  # noqa: E402
from test_faults import error_lines  # noqa: E402
from test_invoice_road import (BUYER_DOC, CUIT, DBF_HEADER, DBF_VAT, VAT, csv_bytes, header,  # noqa: E402
                               lines, params, today, write_table)
from test_road_limits import SmallDisk  # noqa: E402
from zorvtest import Job, require_binary  # noqa: E402

LOGIN = "/ws/services/LoginCms"
TICKET = "zorvtak4_%s_test.tkt" % CUIT
F1 = "\udcf1"   # the byte 0xF1, "ñ" in Windows-1252, as a job line word carries it


class LoginFilesBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_binary()
        cls.sim = Simulator().start()   # a ticket is refused while one is valid
        cls.tmp = tempfile.mkdtemp(prefix="zorvlogin")

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.sim.clear_scenarios()
        self.new_certificate()

    def new_certificate(self, part=""):
        """A certificate of the test's own: no other test holds a ticket for it."""
        name = self.id().split(".")[-1][-50:] + part
        self.p12 = certs.make_issuer(os.path.join(self.sim.state_dir, "ca"), self.tmp, CUIT,
                                     name=name, cn=name)["p12"]

    def logins(self):
        return len(self.sim.requests(LOGIN))

    def run_job(self, job, p, env=None):
        p = dict(p)
        p.setdefault(3, self.p12)
        r = job.run([params(p)], env=self.sim.env(env or {}))
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        return r

    def warnings(self, r):
        return [b["text"] for b in r.boxes if b["kind"] == "warning"]


class WindowsNamesTest(LoginFilesBase):
    def test_folders_named_in_windows_1252_hold_every_file_of_the_run(self):
        # The folders exist under their UTF-8 names; the job line names them
        # in Windows-1252. With the output folder so named, the ticket once
        # went to the name as given, was lost, and the certificate was
        # refused for twelve hours.
        for kind, entrada in (("CSV", "in"), ("CSV", "entrada_ñ"), ("DBF", "entrada_ñ")):
            with self.subTest(kind=kind, input=entrada):
                self.new_certificate(kind + str(len(entrada)))
                job = Job(self)
                os.makedirs(job.path(entrada), exist_ok=True)
                os.mkdir(job.path("salida_ñ"))
                if kind == "CSV":
                    job.write(entrada + "/zorvcabe.csv", csv_bytes([header(7, total="1210.00")]))
                    job.write(entrada + "/zorviva.csv", csv_bytes(VAT))
                else:
                    d = datetime.datetime.strptime(today(), "%Y%m%d").date()
                    write_table(job.path(entrada + "/zorvcabe.dbf"), DBF_HEADER, [
                        (7, 1, 1, d, None, None, None, int(BUYER_DOC), 80, 1000.0, 0.0, 0.0, 1210.0,
                         "PES", 1.0, 1, "CLIENTE DBF SA")])
                    write_table(job.path(entrada + "/zorviva.dbf"), DBF_VAT, [(5, 1000.0, 210.0)])
                p = {5: entrada.replace("ñ", F1), 6: "salida_" + F1, 7: "D" if kind == "DBF" else ""}
                before = self.logins()
                for run in (1, 2):
                    r = self.run_job(job, p)
                    self.assertEqual(self.warnings(r), [], r.describe())
                    self.assertFalse(job.exists("salida_ñ/zorverro.txt"),
                                     job.exists("salida_ñ/zorverro.txt") and job.read("salida_ñ/zorverro.txt"))
                    # One login: the second run reads the ticket the first stored.
                    self.assertEqual(self.logins(), before + 1, "run %d" % run)
                self.assertTrue(job.exists("salida_ñ/" + TICKET))
                self.assertEqual(stat.S_IMODE(os.stat(job.path("salida_ñ/" + TICKET)).st_mode), 0o600)
                self.assertTrue(job.exists("salida_ñ/zorvcae." + kind.lower()))
                for f in ("zorvtak.ini", CUIT + "_test.crt", CUIT + "_test.key"):
                    self.assertTrue(job.exists(entrada + "/" + f), f)
                # Nothing was made under a name in the old code page, nor left
                # in the current folder.
                names = os.listdir(os.fsencode(job.root))
                self.assertFalse([n for n in names if b"\xf1" in n and b"\xc3\xb1" not in n], names)
                self.assertFalse([n for n in names if n.startswith((b"pedido", b"firmado", b"tempcrt"))],
                                 names)
                self.sim.clear_scenarios()

    def test_a_folder_in_neither_form_asks_for_nothing(self):
        # The output folder exists under neither name: the run refuses
        # before its login, so no ticket is issued only to be lost.
        job = Job(self)
        job.write("in/zorvcabe.csv", csv_bytes([header(7, total="1210.00")]))
        before = self.logins()
        r = self.run_job(job, {5: "in", 6: "nada_" + F1, 7: "L", 8: "1", 9: "7"})
        self.assertEqual(self.logins(), before)
        self.assertEqual(self.warnings(r)[0],
                         "EL ARCHIVO nada_\xf1/" + TICKET + " NO ADMITE ESCRITURA\r\n"
                         "NO SE SOLICITA EL TICKET DE ACCESO: NO PODRIA GUARDARSE", r.describe())


class KeptTicketTest(LoginFilesBase):
    def kept(self, job):
        return os.path.join(job.runtime_dir, "zorvtak-%d" % os.geteuid(), TICKET)

    def test_a_full_output_disk_is_found_before_the_login(self):
        job = Job(self)
        disk = SmallDisk(self, job.out_dir)
        disk.leave_free(0)
        before = self.logins()
        r = self.run_job(job, {7: "L", 8: "1", 9: "7"})
        self.assertEqual(self.logins(), before, r.describe())
        self.assertEqual(self.warnings(r)[0], "NO HAY ESPACIO EN DISCO PARA out/" + TICKET + "\r\n"
                         "NO SE SOLICITA EL TICKET DE ACCESO: NO PODRIA GUARDARSE", r.describe())
        self.assertFalse(os.path.exists(self.kept(job)))

    def test_a_ticket_the_disk_refuses_as_it_arrives_serves_the_next_run(self):
        job = Job(self)
        disk = SmallDisk(self, job.out_dir)
        disk.leave_free(64)
        # The login service answers after a while; the output disk fills up
        # meanwhile, after the run checked it.
        slow = self.sim.scenario("wsaa", kind="slow", seconds=2, times=1)
        before = self.logins()
        p = job.start([params({3: self.p12, 7: "L", 8: "1", 9: "7"})], env=self.sim.env({}))
        for _ in range(600):
            if matched(self.sim.state_dir, slow) or p.poll() is not None:
                break
            time.sleep(0.01)
        disk.leave_free(0)
        r = job.finish(p)
        self.assertEqual(r.code, 0, r.describe())
        self.assertEqual(self.logins(), before + 1)
        self.assertFalse(job.exists("out/" + TICKET))
        kept = self.kept(job)
        self.assertTrue(os.path.exists(kept), r.describe())
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(kept)).st_mode), 0o700)
        self.assertIn(b"queda en", r.stderr)
        # The run went on with the ticket: it asked for the last number.
        self.assertTrue(self.sim.requests("/wsfev1/service.asmx"))

        # Room again: the next run uses the kept ticket (a new login would be
        # refused while it lasts) and puts it into place.
        disk.leave_free(64)
        r = self.run_job(job, {7: "L", 8: "1", 9: "7"})
        self.assertEqual(self.logins(), before + 1, r.describe())
        self.assertEqual(self.warnings(r), [], r.describe())
        self.assertTrue(job.exists("out/" + TICKET))
        self.assertFalse(os.path.exists(kept))
        self.assertEqual(lines(job.read("out/zorvcae.csv"))[0].split(b",")[:2], [b"001", b"00007"])
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))


class LeftoversTest(LoginFilesBase):
    def names(self, job, folder, prefixes):
        return sorted(n for n in os.listdir(job.path(folder)) if n.startswith(prefixes))

    def test_a_run_killed_in_its_login_leaves_no_key_and_the_next_run_cleans_up(self):
        job = Job(self)
        report = {7: "V"}
        self.run_job(job, report)   # an orderly run: the lock file is there from now on
        # What killed runs of an earlier build left in the folders of the run,
        # and what is no leftover of this program's.
        planted = ["tempcrt.pem.Ab12Cd", "firmado.tmp.Xy34Zw", "pedido_ticket.xml.Pq56Rs",
                   "in/%s_test.key.Kk33Ll" % CUIT, "out/%s.Mm22Nn" % TICKET, "out/.zorvnew-Qq11Rr/zorvcae.dbf"]
        for f in planted:
            job.write(f, "-----BEGIN PRIVATE KEY-----\n")
        os.mkdir(job.path("otra"))
        kept = ["out/zorvcae.csv.Ab12Cd", "otra/tempcrt.pem.Zz99Yy", "out/.zorvnew-Ln44Ks/x.dbf"]
        for f in kept[:2]:
            job.write(f, "x")
        os.symlink(job.path("otra"), job.path("out/.zorvnew-Ln44Ks"))
        job.write("otra/x.dbf", "x")

        # An orderly run looks into no folder for them.
        self.run_job(job, report)
        self.assertTrue(all(job.exists(f) for f in planted))

        # A run killed while it waits for the login service: neither the
        # key nor the signed request lies on disk meanwhile.
        slow = self.sim.scenario("wsaa", kind="slow", seconds=3, times=1)
        p = job.start([params({3: self.p12, 7: "L", 8: "1", 9: "7"})], env=self.sim.env({}))
        for _ in range(1000):
            if matched(self.sim.state_dir, slow) or p.poll() is not None:
                break
            time.sleep(0.01)
        self.assertIsNone(p.poll(), "the run did not wait for the login")
        prefixes = ("tempcrt", "firmado")
        seen = {f: self.names(job, f, prefixes) for f in (".", "in", "out")}
        p.kill()
        job.finish(p)
        self.assertEqual(seen, {".": ["firmado.tmp.Xy34Zw", "tempcrt.pem.Ab12Cd"], "in": [], "out": []})

        # The next run, whatever it does, removes what the killed one's
        # kind leaves in the killed one's folders, and nothing else.
        self.run_job(job, report)
        self.assertEqual([f for f in planted if job.exists(f)], [])
        self.assertEqual([f for f in kept if not job.exists(f)], [])
        self.assertTrue(os.path.islink(job.path("out/.zorvnew-Ln44Ks")))
        self.assertTrue(job.exists("in/%s_test.key" % CUIT))


if __name__ == "__main__":
    unittest.main()
