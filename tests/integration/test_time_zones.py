"""The program on machines in any time zone against the simulator, which, as
the authority, lives in Argentine time (here it runs in Tokyo's zone, and it
does not matter): the login and the authorization work in every zone, every
date taken from the clock for the authority is its Argentine day (near
midnight the machine's day is another), and a ticket stored on a machine in
one zone is reused on a machine in another."""
import base64
import datetime
import json
import os
import re
import shutil
import sys
import time
import unittest
from zoneinfo import ZoneInfo

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import Simulator  # noqa: E402
from zorvtest import Job, require_binary  # noqa: E402

import dbfread  # noqa: E402  (Debian python3-dbfread)

ARGENTINA = ZoneInfo("America/Argentina/Buenos_Aires")
LOGIN = "/ws/services/LoginCms"
INVOICE = "/wsfev1/service.asmx"
BUYER = "30500010912"
CUITS = iter(["2044444444%d" % i for i in range(10)] + ["2044444443%d" % i for i in range(10)])
# The zones the program runs in, with their offsets (none of them has summer
# time now). A run without TZ takes the machine's own zone.
ZONES = {"UTC": "+00:00", "Asia/Tokyo": "+09:00", "America/Argentina/Buenos_Aires": "-03:00"}


def header(pv):
    """zorvcabe.csv: a voucher dated last year with a payment due date and a
    buyer, so that test mode replaces both dates and the VAT book gets it."""
    return ("%d,1,1,20250105,20250110,,,%s,80,1000.00,0.00,0.00,1210.00,PES,1.00,1,CLIENTE SA\r\n"
            % (pv, BUYER))


VAT = "5,1000.00,210.00\r\n"


class TimeZoneTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_binary()
        env = dict(os.environ, TZ="Asia/Tokyo")
        cls.sim = Simulator(env=env).start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()

    def setUp(self):
        self.sim.settings(clock_offset_seconds=0, ticket_seconds=43200)

    def issuer(self, job):
        cuit = next(CUITS)
        return cuit, certs.make_issuer(os.path.join(self.sim.state_dir, "ca"), job.path("cert"), cuit)["p12"]

    def authorize(self, job, cuit, p12, zone, pv=3, env=None):
        job.write("in/zorvcabe.csv", header(pv))
        job.write("in/zorviva.csv", VAT)
        e = self.sim.env({"TZ": zone})
        e.update(env or {})
        r = job.run(["0,%s,%s,S,in,out,,,,,,,,S,S,S,PNG,S" % (cuit, p12)], env=e)
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertFalse(job.exists("out/zorverro.txt"), job.exists("out/zorverro.txt") and
                         job.read("out/zorverro.txt") + r.describe().encode())
        line = job.read("out/zorvcae.csv").decode("cp1252").rstrip("\r\n").split(",")
        self.assertRegex(line[1], r"^\d{14}$")
        self.assertEqual(line[4], "A")
        return line

    def logins(self):
        return self.sim.requests(LOGIN)

    def login_window(self, request):
        """generationTime and expirationTime of a recorded login request (the
        request travels inside the CMS as it is)."""
        der = base64.b64decode(re.search(rb"<in0>([^<]*)</in0>", request["body"]).group(1))
        return tuple(re.search(rb"<%s>([^<]*)</%s>" % (n, n), der).group(1).decode()
                     for n in (b"generationTime", b"expirationTime"))

    def last_authorization(self):
        return [q for q in self.sim.requests(INVOICE) if b"FECAESolicitar" in q["body"]][-1]["body"]

    def test_login_and_authorization_in_every_zone(self):
        for zone, offset in list(ZONES.items()) + [(None, None)]:
            with self.subTest(zone=zone):
                job = Job(self)
                cuit, p12 = self.issuer(job)
                before = len(self.logins())
                self.authorize(job, cuit, p12, zone)
                logins = self.logins()[before:]
                self.assertEqual(len(logins), 1)
                generation, expiration = self.login_window(logins[0])
                if offset:
                    self.assertTrue(generation.endswith(offset), generation)
                gen = datetime.datetime.fromisoformat(generation)
                exp = datetime.datetime.fromisoformat(expiration)
                self.assertEqual(exp - gen, datetime.timedelta(hours=2))
                self.assertLess(abs(gen.timestamp() + 3600 - time.time()), 300)
                today = datetime.datetime.now(ARGENTINA).strftime("%Y%m%d")
                self.assertIn(b"<CbteFch>%s</CbteFch>" % today.encode(), self.last_authorization())

    def test_near_midnight_every_date_for_the_authority_is_its_day(self):
        # 23:50 in Argentina: already the next day in UTC and in Tokyo. The
        # program's clock and the simulator's are both put there.
        now = datetime.datetime.now(ARGENTINA)
        at = now.replace(hour=23, minute=50, second=0, microsecond=0)
        day = at.date()
        for zone in ("UTC", "Asia/Tokyo"):
            with self.subTest(zone=zone):
                job = Job(self)
                cuit, p12 = self.issuer(job)
                self.sim.settings(clock_offset_seconds=at.timestamp() - time.time())
                clock = at.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
                line = self.authorize(job, cuit, p12, zone, env={"ZORVTAK_TEST_CLOCK": clock})
                machine_day = at.astimezone(ZoneInfo(zone)).date()
                self.assertNotEqual(machine_day, day)

                # The login window: the machine's own time, with its offset.
                generation, _ = self.login_window(self.logins()[-1])
                self.assertTrue(generation.endswith(ZONES[zone]), generation)
                self.assertAlmostEqual(datetime.datetime.fromisoformat(generation).timestamp(),
                                       at.timestamp() - 3600, delta=60, msg=generation)
                # The voucher date and the payment due date sent.
                sent = self.last_authorization()
                self.assertIn(b"<CbteFch>%s</CbteFch>" % day.strftime("%Y%m%d").encode(), sent)
                self.assertIn(b"<FchVtoPago>%s</FchVtoPago>" % day.strftime("%Y%m%d").encode(), sent)
                # The QR's date.
                qr = json.loads(base64.b64decode(line[8].split("?p=", 1)[1]))
                self.assertEqual(qr["fecha"], day.isoformat())
                # The VAT book's dates.
                rec = list(dbfread.DBF(job.path("out/zorvivadig.dbf"), encoding="cp1252"))[-1]
                self.assertEqual((rec["FECHAEMIS"], rec["FECHAVTO"]), (day.strftime("%Y%m%d"),) * 2)
                # The response log is read by a person: the machine's own day and time.
                log = job.read("out/zorvcae_respuestas_%s.log" % cuit).decode("cp1252")
                fields = log.rstrip("\r\n").split("\r\n")[-1].split(",")
                self.assertEqual(fields[9], machine_day.strftime("%Y%m%d"), log)

    def test_without_the_zone_file_argentine_time_is_utc_minus_3(self):
        # The authority's zone file cut short or missing (a zone database in
        # TZDIR that holds the machine's zones only): the run takes
        # Argentina's fixed offset, UTC-03:00, never the machine's zone,
        # and says so once. At 23:50 in Argentina it is already the next
        # day in UTC and in Kiritimati (UTC+14).
        real = "/usr/share/zoneinfo"
        at = datetime.datetime.now(ARGENTINA).replace(hour=23, minute=50, second=0, microsecond=0)
        day = at.date()
        clock = at.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        with open(os.path.join(real, "America/Argentina/Buenos_Aires"), "rb") as f:
            whole = f.read()
        for damage in ("cut short", "missing"):
            for zone in ("Pacific/Kiritimati", "UTC"):
                with self.subTest(damage=damage, zone=zone):
                    job = Job(self)
                    tzdir = job.path("zoneinfo")
                    for name in ("Pacific/Kiritimati", "UTC"):
                        os.makedirs(os.path.dirname(os.path.join(tzdir, name)), exist_ok=True)
                        shutil.copyfile(os.path.join(real, name), os.path.join(tzdir, name))
                    if damage == "cut short":
                        job.write("zoneinfo/America/Argentina/Buenos_Aires", whole[:len(whole) // 2])
                    machine_day = at.astimezone(ZoneInfo(zone)).date()
                    self.assertNotEqual(machine_day, day)
                    cuit, p12 = self.issuer(job)
                    self.sim.settings(clock_offset_seconds=at.timestamp() - time.time())
                    job.write("in/zorvcabe.csv", header(5))
                    job.write("in/zorviva.csv", VAT)
                    r = job.run(["0,%s,%s,S,in,out,,,,,,,,S,S,S,PNG,S" % (cuit, p12)],
                                env=self.sim.env({"TZ": zone, "TZDIR": tzdir, "ZORVTAK_TEST_CLOCK": clock}))
                    self.assertEqual(r.code, 0, r.describe())
                    self.assertFalse(job.exists("out/zorverro.txt"), r.describe())
                    said = r.stderr.decode(errors="replace")
                    self.assertEqual(said.count("UTC-03:00"), 1, said)
                    self.assertIn("America/Argentina/Buenos_Aires", said)
                    # The date the service received, the QR's, the VAT book's.
                    sent = self.last_authorization()
                    self.assertIn(b"<CbteFch>%s</CbteFch>" % day.strftime("%Y%m%d").encode(), sent)
                    self.assertIn(b"<FchVtoPago>%s</FchVtoPago>" % day.strftime("%Y%m%d").encode(), sent)
                    line = job.read("out/zorvcae.csv").decode("cp1252").rstrip("\r\n").split(",")
                    qr = json.loads(base64.b64decode(line[8].split("?p=", 1)[1]))
                    self.assertEqual(qr["fecha"], day.isoformat())
                    rec = list(dbfread.DBF(job.path("out/zorvivadig.dbf"), encoding="cp1252"))[-1]
                    self.assertEqual((rec["FECHAEMIS"], rec["FECHAVTO"]), (day.strftime("%Y%m%d"),) * 2)

    def test_a_ticket_stored_in_one_zone_is_reused_in_another(self):
        # A two-hour ticket stored on a machine in Argentine time is good for
        # two hours on machines three and twelve hours ahead too: no new login.
        self.sim.settings(ticket_seconds=7200)
        job = Job(self)
        cuit, p12 = self.issuer(job)
        before = len(self.logins())
        self.authorize(job, cuit, p12, "America/Argentina/Buenos_Aires", pv=4)
        self.assertEqual(len(self.logins()), before + 1)
        ticket = job.read("out/zorvtak4_%s_test.tkt" % cuit)
        for zone in ("Asia/Tokyo", "UTC"):
            with self.subTest(zone=zone):
                self.authorize(job, cuit, p12, zone, pv=4)
                self.assertEqual(len(self.logins()), before + 1)
                self.assertEqual(job.read("out/zorvtak4_%s_test.tkt" % cuit), ticket)


if __name__ == "__main__":
    unittest.main()
