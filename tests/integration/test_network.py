"""The real binary against peers of the test's own (tests/simulator/peers.py):
a server whose certificate, signed by the CA the run trusts, does not name
the host never receives the login or invoice request, and the stored ticket
stays as it was; a proxy's credentials reach the proxy only, its refusal is
named as the proxy's, and a proxy URL's password shows nowhere. The
connection a run makes as soon as it has read its job line is the one its
calls use, and a run that ends before calling leaves it unused."""
import glob
import json
import os
import select
import shutil
import socket
import ssl
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_invoice_road import VAT, RoadBase, csv_bytes, header  # noqa: E402
from zorvtest import expire_ticket_soon, require_binary  # noqa: E402
import certs  # noqa: E402  (tests/simulator, put on the path by test_invoice_road)
import peers  # noqa: E402

NO_NAME = ("SSL: no alternative certificate subject name matches target host name '127.0.0.1'")


def log_lines(path, count, wait=10.0):
    """The JSON lines of a peer's log once it holds `count` of them."""
    end = time.time() + wait
    while True:
        lines = []
        if os.path.exists(path):
            with open(path) as f:
                lines = [json.loads(x) for x in f if x.strip()]
        if len(lines) >= count or time.time() > end:
            return lines
        time.sleep(0.05)


def error_lines(job):
    if not job.exists("out/zorverro.txt"):
        return []
    return job.read("out/zorverro.txt").decode("cp1252").split("\r\n")[:-1]


class NetworkBase(RoadBase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zorvnet")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def voucher_job(self):
        job = self.job()
        job.write("in/zorvcabe.csv", csv_bytes([header(self.PV, total="1210.00")]))
        job.write("in/zorviva.csv", csv_bytes(VAT))
        return job

    def run_road(self, job, p=None, answers=(), env=None):
        e = {"https_proxy": None, "HTTPS_PROXY": None, "all_proxy": None, "ALL_PROXY": None}
        e.update(env or {})
        return super().run_road(job, p, answers, e)

    def warnings(self, r):
        return [b["text"] for b in self.boxes(r, "warning")]


class MisnamedServerTest(NetworkBase):
    """A TLS server of the test's own, holding a certificate signed by the
    simulator's CA (the run's ZORVTAK_CA_FILE) that names other.example and
    has the host as its CN, stands where the authority should be."""
    PV = 41
    SAN = "DNS:other.example"
    HOST = "127.0.0.1"

    def setUp(self):
        super().setUp()
        cert = certs.make_tls_cert(os.path.join(self.sim.state_dir, "ca"), self.dir, "misnamed",
                                   "127.0.0.1", self.SAN)
        self.log = os.path.join(self.dir, "tls.log")
        self.port = peers.start("tls", cert["cert"], cert["key"], self.log)
        self.elsewhere = {"ZORVTAK_AUTHORITY_URL": "https://%s:%d" % (self.HOST, self.port)}

    def assert_nothing_reached_it(self, connections):
        lines = log_lines(self.log, connections)
        self.assertEqual(len(lines), connections, lines)
        for line in lines:
            self.assertEqual(line["bytes"], 0, "a request reached the misnamed server")

    def test_the_login_request_never_reaches_it(self):
        job = self.voucher_job()
        r = self.run_road(job, env=self.elsewhere)
        self.assertEqual(r.code, 0, r.describe())
        r.assert_no_unscripted()
        self.assertIn("ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE AUTENTICACION DE LA AFIP\r\n"
                      + NO_NAME, self.warnings(r), r.describe())
        self.assertEqual(error_lines(job), ["PROBLEMAS CON EL TICKET DE ACCESO", "ERROR AL TRAMITAR EL CAE"])
        self.assertEqual([n for n in job.listing("out") if n.endswith(".tkt")], [])
        self.assert_nothing_reached_it(1)

    def test_a_stored_ticket_is_neither_sent_nor_replaced(self):
        job = self.voucher_job()
        r = self.run_road(job)  # the real simulator: a ticket is stored
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))
        ticket = "out/zorvtak4_20111111112_test.tkt"
        stored = job.read(ticket)

        # Still valid: the invoice service is called with its token and sign.
        r = self.run_road(job, env=self.elsewhere)
        self.assertEqual(r.code, 0, r.describe())
        self.assertIn("ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE NEGOCIOS DE LA AFIP\r\n" + NO_NAME,
                      self.warnings(r), r.describe())
        self.assertEqual(error_lines(job), [
            "ERROR INDETERMINADO EN CONSULTA ULTIMO NUMERO AUTORIZADO... SIN RESPUESTA DEL SERVIDOR",
            "ERROR AL TRAMITAR EL CAE"])
        self.assertEqual(job.read(ticket), stored)
        self.assert_nothing_reached_it(1)

        # Five minutes left: a new ticket is asked for first.
        text = expire_ticket_soon(job, ticket)
        r = self.run_road(job, env=self.elsewhere)
        self.assertEqual(r.code, 0, r.describe())
        self.assertIn("ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE AUTENTICACION DE LA AFIP\r\n"
                      + NO_NAME, self.warnings(r), r.describe())
        self.assertEqual(error_lines(job), ["PROBLEMAS CON EL TICKET DE ACCESO", "ERROR AL TRAMITAR EL CAE"])
        self.assertEqual(job.read(ticket).decode("cp1252"), text)
        self.assert_nothing_reached_it(2)


class AddressWrittenOtherwiseTest(MisnamedServerTest):
    """The same, with the authority's URL naming the server as 127.1 and
    its certificate naming DNS:127.1: 127.1 is 127.0.0.1 written short, an
    address, checked as one (curl refuses the certificate alike), so neither
    the login request nor a stored ticket's token and sign reach it."""
    PV = 44
    SAN = "DNS:127.1"
    HOST = "127.1"


class ProxyTest(NetworkBase):
    PV = 42
    USER, PASSWORD = "zorv", "Pr0xy-secret"

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.dir, "proxy.log")
        self.port = peers.start("proxy", self.log, self.USER, self.PASSWORD)

    def proxy_env(self, password, scheme="http"):
        return {"https_proxy": "%s://%s:%s@127.0.0.1:%d" % (scheme, self.USER, password, self.port)}

    def assert_secret_nowhere(self, job, r, secret):
        self.assertNotIn(secret.encode(), r.stderr)
        self.assertNotIn(secret.encode(), r.stdout)
        self.assertNotIn(secret, json.dumps(r.boxes))
        for path in glob.glob(os.path.join(job.path(""), "**", "*"), recursive=True):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.assertNotIn(secret.encode(), f.read(), path)

    def test_an_authorization_through_a_proxy_that_wants_credentials(self):
        before = len(self.sim.requests())
        job = self.voucher_job()
        r = self.run_road(job, env=self.proxy_env(self.PASSWORD))
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))
        self.assertTrue(job.exists("out/zorvcae.csv"))
        got = self.sim.requests()[before:]
        self.assertGreaterEqual(len(got), 3)  # login, last number, authorization
        for q in got:
            self.assertNotIn("Proxy-Authorization", q["headers"], q["path"])
            self.assertNotIn("User-Agent", q["headers"], q["path"])
        lines = log_lines(self.log, 1)
        self.assertTrue(lines)
        for line in lines:
            self.assertTrue(line["line"].startswith("CONNECT 127.0.0.1:"), line)
            self.assertEqual(line["authorization"], "Basic em9ydjpQcjB4eS1zZWNyZXQ=")
        self.assert_secret_nowhere(job, r, self.PASSWORD)

    def test_a_refusal_is_the_proxys_and_no_password_shows(self):
        before = len(self.sim.requests())
        cases = [
            ("refused", "Wr0ng-secret", "http", "CONNECT tunnel failed, response 407"),
            ("unusable", "S0cks-secret", "socks5",
             "Unsupported proxy scheme for 'socks5://127.0.0.1:%d'" % self.port),
            # A '#' not written %23 ends the URL there, as curl reads it.
            ("unreadable", "Pa#ss-secret", "http",
             "Unsupported proxy syntax in 'http://127.0.0.1:%d'" % self.port),
        ]
        for name, password, scheme, said in cases:
            with self.subTest(name):
                job = self.voucher_job()
                r = self.run_road(job, env=self.proxy_env(password, scheme))
                self.assertEqual(r.code, 0, r.describe())
                r.assert_no_unscripted()
                self.assertIn("ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE AUTENTICACION DE LA AFIP"
                              "\r\n" + said, self.warnings(r), r.describe())
                self.assertEqual(error_lines(job), ["PROBLEMAS CON EL TICKET DE ACCESO",
                                                    "ERROR AL TRAMITAR EL CAE"])
                self.assert_secret_nowhere(job, r, password)
        # Nothing went straight to the authority instead.
        self.assertEqual(len(self.sim.requests()), before)


class ConnectionAheadTest(NetworkBase):
    PV = 43

    def connections(self):
        """Connections the simulator has accepted, this question's own included."""
        ctx = ssl.create_default_context(cafile=self.sim.ca_file)
        with urllib.request.urlopen(self.sim.url + "/_control/state", context=ctx, timeout=30) as f:
            return json.load(f)["connections"]

    def test_a_run_calls_over_the_connection_it_made_ahead(self):
        job = self.voucher_job()
        r = self.run_road(job)  # logs in and stores the ticket
        self.assertTrue(job.exists("out/zorvcae.csv"), r.describe())
        before = self.connections()
        r = self.run_road(job)  # the stored ticket: the invoice service only
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))
        # One connection for the run (and one for this question).
        self.assertEqual(self.connections() - before, 2)

    def test_a_run_that_ends_before_calling_leaves_it_unused(self):
        cert = certs.make_tls_cert(os.path.join(self.sim.state_dir, "ca"), self.dir, "ahead", "x",
                                   "IP:127.0.0.1")
        log = os.path.join(self.dir, "tls.log")
        port = peers.start("tls", cert["cert"], cert["key"], log)
        # A run with nothing to read may end before its connecting thread
        # has even reached connect(): that run made no connection, which is
        # right too. Runs are repeated until one has made it, so that what
        # is checked is a connection that did exist.
        lines = []
        for _ in range(20):
            job = self.job()  # no voucher to read
            r = self.run_road(job, env={"ZORVTAK_AUTHORITY_URL": "https://127.0.0.1:%d" % port})
            self.assertEqual(r.code, 0, r.describe())
            self.assertEqual([b["text"].split("\r\n")[0] for b in self.boxes(r)],
                             ["FALTA ARCHIVO CABECERA"])
            # The run is over: a connection it made is closed and logged.
            lines = log_lines(log, 1, wait=2.0)
            if lines:
                break
        self.assertTrue(lines, "no run made a connection ahead")
        for line in lines:
            self.assertEqual(line["bytes"], 0, "a run sent something on it")

    def test_nothing_shows_before_the_call_and_its_failure_is_the_calls(self):
        # Nothing listens where the authority should be.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        nowhere = {"ZORVTAK_AUTHORITY_URL": "https://127.0.0.1:%d" % port}
        job = self.job()
        r = self.run_road(job, env=nowhere)
        self.assertEqual([b["text"].split("\r\n")[0] for b in self.boxes(r)], ["FALTA ARCHIVO CABECERA"])
        job = self.voucher_job()
        r = self.run_road(job, env=nowhere)
        self.assertEqual([b["text"].split("\r\n")[0] for b in self.boxes(r)], [
            "NO HAY CONEXION CON EL SERVIDOR DE AUTENTICACION DE LA AFIP",
            "PROBLEMAS CON EL TICKET DE ACCESO..."], r.describe())
        self.assertEqual(error_lines(job), ["PROBLEMAS CON EL TICKET DE ACCESO", "ERROR AL TRAMITAR EL CAE"])

    def test_a_run_does_not_wait_for_a_connection_it_does_not_use(self):
        # A server that takes the connection and never answers the handshake.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(4)
        self.addCleanup(s.close)
        job = self.job()
        started = time.monotonic()
        r = self.run_road(job, env={"ZORVTAK_AUTHORITY_URL": "https://127.0.0.1:%d" % s.getsockname()[1]})
        self.assertEqual(r.code, 0, r.describe())
        # Far below the connection's own time-out (60 s).
        self.assertLess(time.monotonic() - started, 20)


class SeveralAddressesTest(NetworkBase):
    """The authority's host resolves to [::1, 127.0.0.1] (a mount namespace of
    the run's own holds a hosts file saying so) and [::1] never answers: its
    listener's queue is full, so the SYNs it gets are dropped, as on a
    machine whose IPv6 route loses packets. The simulator answers on
    127.0.0.1, the same port. curl's verdict on the same case is a row of
    HttpsPeers.EveryAddressOfAHostIsTriedAsCurlTriesThem."""
    PV = 44

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("a mount namespace of the test's own needs root and unshare")
        port = int(self.sim.url.rsplit(":", 1)[1])
        self.url = "https://localhost:%d" % port
        s = socket.socket(socket.AF_INET6)
        self.addCleanup(s.close)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            s.bind(("::1", port))
        except OSError as e:
            self.skipTest("no IPv6 loopback address here: %s" % e)
        s.listen(0)
        held = [s]
        self.addCleanup(lambda: [x.close() for x in held])
        while len(held) < 64:
            c = socket.socket(socket.AF_INET6)
            c.setblocking(False)
            c.connect_ex(("::1", port))
            held.append(c)
            if not select.select([], [c], [], 0.5)[1]:
                break
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("::1 localhost\n127.0.0.1 localhost\n")
        # The binary, run in a mount namespace where that file is /etc/hosts.
        self.wrapper = os.path.join(self.dir, "in-namespace")
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" /etc/hosts && exec \"$@\"' %s %s \"$@\"\n"
                    % (hosts, require_binary()))
        os.chmod(self.wrapper, 0o755)

    def test_an_authorization_reaches_the_address_that_answers(self):
        job = self.voucher_job()
        job.binary = self.wrapper
        before = len(self.authorizations())
        started = time.monotonic()
        r = self.run_road(job, env={"ZORVTAK_AUTHORITY_URL": self.url})
        took = time.monotonic() - started
        self.assertEqual(r.code, 0, r.describe())
        self.assertFalse(job.exists("out/zorverro.txt"), error_lines(job))
        self.assertTrue(job.exists("out/zorvcae.csv"), r.describe())
        self.assertEqual(len(self.authorizations()), before + 1)
        # Far below the connection's own time-out (60 s), which the silent
        # address took whole before.
        self.assertLess(took, 20)


if __name__ == "__main__":
    unittest.main()
