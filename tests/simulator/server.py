"""Framework of the local simulator of the tax authority's services.

HTTPS on 127.0.0.1 with a test CA, request routing by path to service
modules, per-test scenarios, the tickets the login service issued, a state
folder that survives restarts and a recording of every request.

A service module is any tests/simulator/*.py file with a function
`register(sim)`; see README.md.
"""
import contextlib
import datetime
import fcntl
import glob
import importlib
import json
import os
import re
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
from zoneinfo import ZoneInfo
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import certs  # noqa: E402

FRAMEWORK_MODULES = {"server", "certs", "simctl", "run"}

# The authority lives in Argentine time, whatever zone the machine (and so
# this process) runs in: its dates and times are written in this zone, and
# a time it receives without an offset is read in it.
AUTHORITY_ZONE = ZoneInfo("America/Argentina/Buenos_Aires")


def authority_datetime(ts):
    """The instant `ts` (epoch seconds) as an aware datetime of Argentine time."""
    return datetime.datetime.fromtimestamp(ts, AUTHORITY_ZONE)


class Request:
    def __init__(self, method, path, query, headers, body, sim, scenario):
        self.method = method
        self.path = path            # without the query, as received
        self.query = query          # raw query text ("" when none)
        self.headers = headers      # http.client.HTTPMessage (case-insensitive get)
        self.body = body            # bytes
        self.sim = sim
        self.scenario = scenario    # the scenario chosen for this request, or None

    def text(self):
        return self.body.decode("utf-8", errors="replace")


class Response:
    def __init__(self, status=200, body=b"", content_type="text/xml; charset=utf-8",
                 headers=None):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = headers or {}


def soap_fault(code, text, status=500, detail=""):
    """A SOAP 1.1 fault shaped like the authority's Axis services."""
    body = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>'
            '<soapenv:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring>'
            '<detail>%s</detail></soapenv:Fault></soapenv:Body></soapenv:Envelope>'
            % (code, text, detail))
    return Response(status, body)


class TicketStore:
    """Access tickets issued by the login service, kept in the state folder."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.items = []
        if os.path.exists(path):
            with open(path) as f:
                self.items = json.load(f)

    def _save(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.items, f, indent=1)
        os.replace(tmp, self.path)

    def add(self, ticket):
        with self.lock:
            self.items.append(ticket)
            self._save()

    def all(self):
        with self.lock:
            return list(self.items)

    def valid_for(self, dn, service, now):
        """The newest ticket for (certificate subject, service) still valid at
        `now` (the simulator's clock, Simulator.now())."""
        with self.lock:
            for t in reversed(self.items):
                if t["dn"] == dn and t["service"] == service and t["expires"] > now:
                    return t
        return None

    def lookup(self, token, sign):
        """The ticket with this token and sign, or None. Callers check
        `expires` (epoch seconds), `service` and `cuit`."""
        with self.lock:
            for t in self.items:
                if t["token"] == token and t["sign"] == sign:
                    return dict(t)
        return None

    def expire_all(self, now):
        with self.lock:
            for t in self.items:
                t["expires"] = min(t["expires"], now - 1)
            self._save()


class Simulator:
    def __init__(self, state_dir, record_dir=None):
        self.state_dir = state_dir
        self.record_dir = record_dir
        self.lock = threading.Lock()
        self.routes = []           # (method, path lower-case, service, handler)
        self.counter = 0
        self.connections = 0       # connections accepted since start
        os.makedirs(state_dir, exist_ok=True)
        if record_dir:
            os.makedirs(record_dir, exist_ok=True)
            self.counter = len(glob.glob(os.path.join(record_dir, "*-request.txt")))
        self.ca = certs.make_ca(os.path.join(state_dir, "ca"))
        self.server_cert = certs.make_server_cert(os.path.join(state_dir, "ca"),
                                                  os.path.join(state_dir, "ca"))
        self.tickets = TicketStore(os.path.join(state_dir, "tickets.json"))
        self.control_file = os.path.join(state_dir, "control.json")
        self.services = []
        self.control_routes = {}   # path -> handler(body bytes) -> JSON value

    # -- plug-in API ------------------------------------------------------
    def route(self, method, path, service, handler):
        """Sends `method` requests for `path` (compared ignoring case and the
        query) to handler(request) -> Response. `service` names the module in
        scenarios ("wsaa", "wsfe" ...)."""
        self.routes.append((method.upper(), path.lower(), service, handler))

    def control_route(self, path, handler):
        """A control request of a service module: POST `path` (under /_control/)
        calls handler(body) -> a JSON value."""
        self.control_routes[path] = handler

    def load_state(self, name, default):
        """A JSON value the module keeps in the state folder across restarts."""
        path = os.path.join(self.state_dir, name + ".json")
        with self.lock:
            if os.path.exists(path):
                with open(path) as f:
                    return json.load(f)
        return default

    def save_state(self, name, value):
        path = os.path.join(self.state_dir, name + ".json")
        with self.lock:
            tmp = path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(value, f, indent=1)
            os.replace(tmp, path)

    def setting(self, name, default=None):
        """A value of "settings" in the control file (read on every call)."""
        return self._control().get("settings", {}).get(name, default)

    def now(self):
        """The services' clock, epoch seconds: the machine's, moved by the
        setting "clock_offset_seconds" (a test puts it near a midnight)."""
        return time.time() + float(self.setting("clock_offset_seconds", 0) or 0)

    # -- control ----------------------------------------------------------
    def _control(self):
        with self._control_lock():
            return self._control_unlocked()

    @contextlib.contextmanager
    def _control_lock(self):
        # Tests edit the control file from other processes (simctl.py).
        with self.lock, open(self.control_file + ".lock", "w") as lk:
            fcntl.flock(lk, fcntl.LOCK_EX)
            yield

    def _control_unlocked(self):
        if not os.path.exists(self.control_file):
            return {}
        try:
            with open(self.control_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def _write_control_unlocked(self, data):
        tmp = self.control_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump(data, f, indent=1)
        os.replace(tmp, self.control_file)

    def take_scenario(self, service, operation):
        """The first scenario of the control file that matches, used up by one
        request when it has a "times" count. Each match is counted under the
        scenario's "id" in "matched", so a test can tell that the scenario it
        set was reached (a scenario that nothing matched tests nothing)."""
        with self._control_lock():
            data = self._control_unlocked()
            items = data.get("scenarios", [])
            for i, s in enumerate(items):
                if s.get("service", "*") not in ("*", service):
                    continue
                if s.get("operation", "*") not in ("*", operation):
                    continue
                if "times" in s:
                    s["times"] -= 1
                    if s["times"] <= 0:
                        items.pop(i)
                if "id" in s:
                    matched = data.setdefault("matched", {})
                    matched[s["id"]] = matched.get(s["id"], 0) + 1
                if "times" in s or "id" in s:
                    self._write_control_unlocked(data)
                return dict(s)
        return None

    def control(self, method, path, body):
        """Control requests under /_control/ (not recorded)."""
        if method == "POST" and path in self.control_routes:
            return self.control_routes[path](body)
        with self._control_lock():
            data = self._control_unlocked()
            if path == "/_control/scenario" and method == "POST":
                scenario = json.loads(body or b"{}")
                scenario.setdefault("id", uuid.uuid4().hex)
                data.setdefault("scenarios", []).append(scenario)
                self._write_control_unlocked(data)
                return {"ok": True, "id": scenario["id"]}
            elif path == "/_control/scenarios" and method == "DELETE":
                data["scenarios"] = []
            elif path == "/_control/settings" and method == "POST":
                data.setdefault("settings", {}).update(json.loads(body or b"{}"))
            elif path == "/_control/expire-tickets" and method == "POST":
                pass
            elif path == "/_control/state" and method == "GET":
                return {"control": data, "tickets": self.tickets.all(),
                        "connections": self.connections}
            else:
                return None
            self._write_control_unlocked(data)
        if path == "/_control/expire-tickets":
            self.tickets.expire_all(self.now())
        return {"ok": True}

    # -- recording --------------------------------------------------------
    def record(self, method, raw_path, headers, body, response):
        if not self.record_dir:
            return
        with self.lock:
            self.counter += 1
            n = self.counter
        base = os.path.join(self.record_dir, "%04d" % n)
        head = "%s %s\r\n" % (method, raw_path)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in headers.items())
        with open(base + "-request.txt", "wb") as f:
            f.write(head.encode("utf-8", errors="replace") + b"\r\n" + body)
        if response is not None:
            with open(base + "-response.txt", "wb") as f:
                f.write(("HTTP %d\r\n\r\n" % response.status).encode() + response.body)

    # -- dispatch ---------------------------------------------------------
    def find_route(self, method, path):
        lp = path.lower()
        for m, p, service, handler in self.routes:
            if m == method and p == lp:
                return service, handler
        return None, None


def operation_of(body, soap_action=None):
    """Name of the operation a SOAP request calls, for scenario matching: the
    first element inside its Body, read only up to there (the program's
    authorization request has a line after its envelope, which makes the
    whole text no XML document); else the last part of the SOAPAction
    header ("http://ar.gov.afip.dif.FEV1/FECAESolicitar")."""
    parser = ET.XMLPullParser(events=("start",))
    in_body = False
    try:
        parser.feed(body)
        for _, el in parser.read_events():
            name = el.tag.split("}")[-1]
            if in_body:
                return name
            in_body = name == "Body"
    except ET.ParseError:
        pass
    action = (soap_action or "").strip().strip('"').strip()
    name = re.split(r"[/#]", action)[-1] if action else ""
    return "" if name.lower() in ("", "none") else name


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    sim = None

    def setup(self):
        super().setup()
        with self.sim.lock:
            self.sim.connections += 1
        # Answers go out at once, as a real server's do: without this the
        # client's delayed ACK holds every answer back for about 40 ms.
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass

    def log_message(self, fmt, *args):
        if os.environ.get("ZORV_SIM_VERBOSE"):
            sys.stderr.write("sim: " + (fmt % args) + "\n")

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def _send(self, resp):
        self.send_response(resp.status)
        self.send_header("Content-Type", resp.content_type)
        self.send_header("Content-Length", str(len(resp.body)))
        for k, v in resp.headers.items():
            self.send_header(k, v)
        # Headers and body in one write (end_headers() would send the
        # headers on their own).
        self._headers_buffer.append(b"\r\n")
        if resp.body:
            self._headers_buffer.append(resp.body)
        self.flush_headers()

    def _handle(self, method):
        sim = self.sim
        parsed = urllib.parse.urlsplit(self.path)
        body = self._body()
        if parsed.path.startswith("/_control/"):
            out = sim.control(method, parsed.path, body)
            if out is None:
                self._send(Response(404, b"unknown control request", "text/plain"))
            else:
                self._send(Response(200, json.dumps(out), "application/json"))
            return
        service, handler = sim.find_route(method, parsed.path)
        if handler is None:
            resp = Response(404, "<html><body>Not found</body></html>", "text/html")
            sim.record(method, self.path, self.headers, body, resp)
            self._send(resp)
            return
        operation = operation_of(body, self.headers.get("SOAPAction")) if method == "POST" else method
        scenario = sim.take_scenario(service, operation)
        kind = (scenario or {}).get("kind", "")
        resp = None
        seen = (scenario or {}).get("copy_on_arrival")
        if seen and os.path.exists(seen["from"]):
            # What a file of the program held when its request got here.
            shutil.copyfile(seen["from"], seen["to"])
        if kind == "slow":
            time.sleep(float(scenario.get("seconds", 5)))
        if kind == "close":
            sim.record(method, self.path, self.headers, body, None)
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        if kind == "empty":
            resp = Response(int(scenario.get("status", 200)), b"")
        elif kind == "http_error":
            resp = Response(int(scenario.get("status", 503)),
                            scenario.get("body", "<html><body>Service Unavailable</body></html>"),
                            "text/html")
        elif kind == "bad_xml":
            resp = Response(200, scenario.get("body", '<?xml version="1.0"?><soapenv:Envelope><soapenv:Bo'))
        elif kind == "raw":
            answer = scenario.get("body", "")
            if "body_file" in scenario:  # a body of megabytes, kept out of the control file
                with open(scenario["body_file"], "rb") as f:
                    answer = f.read()
            resp = Response(int(scenario.get("status", 200)), answer)
        if resp is None:
            req = Request(method, parsed.path, parsed.query, self.headers, body, sim, scenario)
            try:
                resp = handler(req)
            except Exception:  # a fault of the simulator itself: visible to the test
                traceback.print_exc()
                resp = soap_fault("soapenv:Server", "simulator error")
        sim.record(method, self.path, self.headers, body, resp)
        if kind == "cut":
            self._send_cut(resp, scenario)
            return
        self._send(resp)

    def _send_cut(self, resp, scenario):
        """The answer's head, with its whole length, and the first `bytes`
        of its body (half by default); then the connection is closed, or,
        with "then": "stall", held without a word until the client gives up
        (`seconds` at most, default 60)."""
        size = int(scenario.get("bytes", len(resp.body) // 2))
        self.send_response(resp.status)
        self.send_header("Content-Type", resp.content_type)
        self.send_header("Content-Length", str(len(resp.body)))
        self._headers_buffer.append(b"\r\n" + resp.body[:size])
        self.flush_headers()
        self.close_connection = True
        if scenario.get("then") == "stall":
            self.connection.settimeout(float(scenario.get("seconds", 60)))
            try:
                self.connection.recv(1)
            except OSError:
                pass
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def do_POST(self):
        self._handle("POST")

    def do_GET(self):
        self._handle("GET")

    # The control request that clears the scenarios (scripts/bench).
    def do_DELETE(self):
        self._handle("DELETE")


def load_services(sim, only=None):
    for path in sorted(glob.glob(os.path.join(HERE, "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        if name in FRAMEWORK_MODULES or name.startswith("test"):
            continue
        if only and name not in only:
            continue
        mod = importlib.import_module(name)
        if hasattr(mod, "register"):
            mod.register(sim)
            sim.services.append(name)


def serve(port=0, state_dir=None, record_dir=None, only=None):
    own_state = state_dir is None
    if own_state:
        state_dir = tempfile.mkdtemp(prefix="zorvsim-")
    sim = Simulator(os.path.abspath(state_dir), os.path.abspath(record_dir) if record_dir else None)
    load_services(sim, only)
    Handler.sim = sim
    httpd = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    httpd.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sim.server_cert["cert"], sim.server_cert["key"])
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True,
                                   do_handshake_on_connect=False)
    real_port = httpd.server_address[1]
    info = {"url": "https://127.0.0.1:%d" % real_port, "port": real_port,
            "ca_file": sim.ca["ca_file"], "state_dir": sim.state_dir,
            "record_dir": sim.record_dir, "pid": os.getpid(), "services": sim.services}
    print(json.dumps(info), flush=True)
    print("simulator serving %s (CA %s)" % (info["url"], info["ca_file"]), flush=True)

    def stop(signum, frame):
        threading.Thread(target=httpd.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    # A test that dies without stopping its simulator must not leave it
    # running: stop when the process that started it is gone.
    parent = os.getppid()

    def watch_parent():
        while True:
            time.sleep(1)
            if os.getppid() != parent:
                httpd.shutdown()
                return

    threading.Thread(target=watch_parent, daemon=True).start()
    try:
        httpd.serve_forever()
    finally:
        httpd.server_close()
        if own_state:
            shutil.rmtree(state_dir, ignore_errors=True)
