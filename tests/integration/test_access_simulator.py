"""The simulator's login service judges requests as the real one does."""
import base64
import datetime
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from zoneinfo import ZoneInfo

SRC = os.environ.get("ZORV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SRC, "tests", "simulator"))
import certs  # noqa: E402
from simctl import Simulator  # noqa: E402

DEST = "cn=wsaahomo,o=AFIP,c=AR,serialNumber=CUIT 33693450239"


ARGENTINA = ZoneInfo("America/Argentina/Buenos_Aires")


def argentine(t):
    """Argentine time without an offset, as the authority's own clients write it."""
    return datetime.datetime.fromtimestamp(t, ARGENTINA).strftime("%Y-%m-%dT%H:%M:%S")


def in_zone(zone):
    """A zone's own time with its offset."""
    return lambda t: datetime.datetime.fromtimestamp(t, ZoneInfo(zone)).isoformat(timespec="seconds")


def tra(gen_offset=-3600, exp_offset=3600, service="wsfe", dest=DEST, f=argentine):
    now = time.time()
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<loginTicketRequest version="1.0">',
             "  <header>", "    <destination>%s</destination>" % dest,
             "    <uniqueId>6325605695</uniqueId>",
             "    <generationTime>%s</generationTime>" % f(now + gen_offset),
             "    <expirationTime>%s</expirationTime>" % f(now + exp_offset),
             "  </header>", "  <service>%s</service>" % service, "</loginTicketRequest>", ""]
    return "\r\n".join(lines)


class LoginServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator().start()
        cls.tmp = tempfile.mkdtemp(prefix="zorv-simtest-")
        ca_dir = os.path.join(cls.sim.state_dir, "ca")
        cls.good = certs.make_issuer(ca_dir, cls.tmp, "20123456789")
        cls.other = certs.make_issuer(ca_dir, cls.tmp, "20999999996", name="other")
        cls.expired = certs.make_issuer(ca_dir, cls.tmp, "20111111112", name="old", expired=True)
        cls.stranger = certs.make_issuer(os.path.join(cls.tmp, "otherca"), cls.tmp, "20222222223",
                                         name="stranger")
        cls.ctx = ssl.create_default_context(cafile=cls.sim.ca_file)

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()
        subprocess.run(["rm", "-rf", cls.tmp])

    def sign(self, issuer, text):
        src = os.path.join(self.tmp, "tra.xml")
        out = os.path.join(self.tmp, "tra.der")
        with open(src, "w", newline="") as f:
            f.write(text)
        subprocess.run(["openssl", "smime", "-sign", "-in", src, "-out", out, "-signer",
                        issuer["crt"], "-inkey", issuer["key"], "-outform", "DER", "-nodetach",
                        "-md", "sha1"], check=True)
        with open(out, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def post(self, in0, path="/ws/services/LoginCms"):
        env = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<soap:Envelope '
               'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
               'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
               'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\r\n<soap:Body>\r\n'
               '    <loginCms xmlns="http://wsaa.view.sua.dvadac.desein.afip.gov">\r\n'
               '    <in0>%s</in0>\r\n    </loginCms>\r\n</soap:Body>\r\n</soap:Envelope>\r\n' % in0)
        req = urllib.request.Request(self.sim.url + path, data=env.encode(), headers={
            "SOAPAction": ": None", "Content-Type": "text/xml;charset=UTF-8"})
        try:
            with urllib.request.urlopen(req, context=self.ctx, timeout=30) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def test_ticket_then_already_authenticated(self):
        status, body = self.post(self.sign(self.good, tra()), "/ws/services/LoginCms?WSDL")
        self.assertEqual(status, 200, body)
        self.assertIn("&lt;loginTicketResponse", body)
        self.assertIn("&lt;token&gt;", body)
        t = [x for x in self.sim.tickets() if x["cuit"] == "20123456789"]
        self.assertEqual(len(t), 1)
        self.assertGreater(t[0]["expires"] - time.time(), 43000)
        status, body = self.post(self.sign(self.good, tra()))
        self.assertEqual(status, 500)
        self.assertIn("ns1:coe.alreadyAuthenticated", body)
        # Another service of the same certificate is a separate ticket.
        status, _ = self.post(self.sign(self.good, tra(service="ws_sr_constancia_inscripcion")))
        self.assertEqual(status, 200)

    def test_faults(self):
        cases = [
            ("not a cms", base64.b64encode(b"garbage").decode(), "cms.bad"),
            ("expired certificate", self.sign(self.expired, tra()), "cms.cert.expired"),
            ("foreign CA", self.sign(self.stranger, tra()), "cms.cert.untrusted"),
            ("generation in the future", self.sign(self.other, tra(gen_offset=3600, exp_offset=7200)),
             "xml.generationTime.invalid"),
            ("expiration past", self.sign(self.other, tra(gen_offset=-7200, exp_offset=-3600)),
             "xml.expirationTime.expired"),
            ("unknown service", self.sign(self.other, tra(service="nada")), "wsn.notFound"),
            ("wrong destination", self.sign(self.other, tra(dest="cn=otro")), "xml.destination.invalid"),
            ("not a request", self.sign(self.other, "<hola/>"), "xml.bad"),
        ]
        for name, in0, code in cases:
            with self.subTest(name):
                status, body = self.post(in0)
                self.assertEqual(status, 500)
                self.assertIn("ns1:" + code + "<", body)

    def test_times_are_judged_as_the_service_does(self):
        # A time with an offset is that instant; one without is Argentine
        # time, whatever zone the simulator's machine is in.
        ca_dir = os.path.join(self.sim.state_dir, "ca")
        accepted = [("argentine, no offset", argentine), ("UTC with its offset", in_zone("UTC")),
                    ("Tokyo with its offset", in_zone("Asia/Tokyo")),
                    ("Argentine with its offset", in_zone("America/Argentina/Buenos_Aires"))]
        for n, (name, f) in enumerate(accepted):
            with self.subTest(name):
                issuer = certs.make_issuer(ca_dir, self.tmp, "2033333333%d" % n, name="zone%d" % n)
                status, body = self.post(self.sign(issuer, tra(f=f)))
                self.assertEqual(status, 200, body)
                # The ticket's own times: Argentine, with milliseconds and the offset.
                self.assertRegex(body, r"&lt;expirationTime&gt;\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"
                                       r"-03:00&lt;/expirationTime&gt;")
        refused = [
            # A UTC machine's wall clock without an offset reads as Argentine
            # time three hours ahead: its generation time is in the future.
            ("UTC wall clock, no offset", tra(f=lambda t: datetime.datetime.fromtimestamp(
                t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")), "xml.generationTime.invalid"),
            ("a minute ahead", tra(gen_offset=60, f=in_zone("UTC")), "xml.generationTime.invalid"),
            ("window over", tra(gen_offset=-7200, exp_offset=-60, f=in_zone("Asia/Tokyo")),
             "xml.expirationTime.expired"),
        ]
        for name, text, code in refused:
            with self.subTest(name):
                status, body = self.post(self.sign(self.other, text))
                self.assertEqual(status, 500)
                self.assertIn("ns1:" + code + "<", body)

    def test_scenarios_and_recording(self):
        self.sim.scenario("wsaa", "loginCms", kind="empty", times=1)
        self.assertEqual(self.post("x"), (200, ""))
        self.sim.scenario("wsaa", "loginCms", kind="http_error", status=502, times=1)
        self.assertEqual(self.post("x")[0], 502)
        self.sim.scenario("wsaa", kind="fault", code="cms.cert.expired", times=1)
        status, body = self.post("x")
        self.assertIn("Certificado expirado", body)
        # used up: the real check answers again
        self.assertIn("cms.bad", self.post("x")[1])
        reqs = self.sim.requests("/ws/services/LoginCms")
        self.assertGreaterEqual(len(reqs), 4)
        self.assertEqual(reqs[-1]["headers"]["Content-Type"], "text/xml;charset=UTF-8")
        self.assertIn(b"<in0>x</in0>", reqs[-1]["body"])

    def test_wsdl(self):
        with urllib.request.urlopen(self.sim.url + "/ws/services/LoginCms?wsdl", context=self.ctx) as r:
            self.assertIn(b"loginCmsReturn", r.read())


if __name__ == "__main__":
    unittest.main()
