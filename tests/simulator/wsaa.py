"""Login service (WSAA loginCms) of the simulator.

Checks what the real service checks: the SOAP 1.1 envelope, the CMS
SignedData (parsed and verified with `openssl cms -verify` against the test
CA), the signer certificate's dates, and the login ticket request's fields
and times. Answers a loginTicketResponse escaped inside loginCmsReturn, or
the real faults with HTTP 500.

Settings (control file "settings"):
  ticket_seconds        validity of an issued ticket (default 43200, 12 h)
  renew_window_seconds  a new ticket is refused with coe.alreadyAuthenticated
                        while one is valid for more than this (default 0)
Scenarios (service "wsaa", operation "loginCms"):
  {"kind": "fault", "code": "...", "text": "..."}  that fault, HTTP 500
  and the framework's empty / http_error / slow / bad_xml / close / raw.
"""
import base64
import datetime
import os
import random
import re
import subprocess
import tempfile
import xml.etree.ElementTree as ET

from server import AUTHORITY_ZONE, Response, authority_datetime

PATH = "/ws/services/LoginCms"
SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
ELEMENT_NS = "http://wsaa.view.sua.dvadac.desein.afip.gov"
SERVICE_NS = ("https://wsaa.afip.gov.ar/ws/services/LoginCms",
              "https://wsaahomo.afip.gov.ar/ws/services/LoginCms")
SOURCE = "CN=wsaahomo, O=AFIP, C=AR, SERIALNUMBER=CUIT 33693450239"
DESTINATIONS = ("cn=wsaa,o=afip,c=ar,serialnumber=cuit 33693450239",
                "cn=wsaahomo,o=afip,c=ar,serialnumber=cuit 33693450239")
SERVICES = ("wsfe", "ws_sr_constancia_inscripcion", "ws_sr_padron_a5", "wsfex", "wsmtxca")
OPENSSL = os.environ.get("ZORVTAK_OPENSSL") or "openssl"
HERE = os.path.dirname(os.path.abspath(__file__))
WSDL = os.path.join(HERE, "data", "wsaa-logincms.wsdl")

FAULTS = {
    "coe.alreadyAuthenticated": "El CEE ya posee un TA valido para el acceso al WSN solicitado",
    "cms.bad": "No se ha podido interpretar el CMS",
    "cms.sign.invalid": "Firma inválida o algoritmo no soportado",
    "cms.cert.expired": "Certificado expirado",
    "cms.cert.untrusted": "Certificado no emitido por AC de confianza",
    "cms.cert.invalid": "Certificado con formato invalido",
    "xml.bad": "No se ha podido interpretar el XML contra el SCHEMA",
    "xml.source.invalid": "El campo source no es valido",
    "xml.destination.invalid": "El campo destination no es valido",
    "xml.generationTime.invalid": "Generation time posee formato o dato invalido",
    "xml.expirationTime.invalid": "Expiration time posee formato o dato invalido",
    "xml.expirationTime.expired": "Expiration time esta vencido",
    "wsn.unavailable": "El servicio al que se desea acceder se encuentra momentaneamente fuera de servicio",
    "wsn.notFound": "Servicio informado inexistente",
    "coe.notAuthorized": "Computador no autorizado a acceder al servicio",
}


def fault(code, text=None):
    text = text if text is not None else FAULTS.get(code, code)
    detail = ('<ns2:exceptionName xmlns:ns2="http://xml.apache.org/axis/">'
              'gov.afip.desein.dvadac.sua.view.wsaa.LoginFault</ns2:exceptionName>'
              '<ns3:hostname xmlns:ns3="http://xml.apache.org/axis/">wsaaext0.homo.afip.gov.ar'
              '</ns3:hostname>')
    return Response(500, _fault_body(code, text, detail))


def _fault_body(code, text, detail):
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>'
            '<soapenv:Fault><faultcode xmlns:ns1="http://xml.apache.org/axis/">ns1:%s</faultcode>'
            '<faultstring>%s</faultstring><detail>%s</detail></soapenv:Fault></soapenv:Body>'
            '</soapenv:Envelope>' % (code, _esc(text), detail))


def _esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def _openssl(args):
    p = subprocess.run([OPENSSL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def authority_iso(ts):
    """Argentine time with milliseconds and its offset, as the service writes
    its times ("2026-12-14T19:50:29.123-03:00")."""
    return authority_datetime(ts).isoformat(timespec="milliseconds")


def parse_time(text):
    """A login-request time as the service reads it: with an offset, that
    instant; without one, Argentine time."""
    text = (text or "").strip()
    m = re.fullmatch(r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?"
                     r"(Z|[+-]\d{2}:\d{2})?", text)
    if not m:
        return None
    try:
        dt = datetime.datetime(*[int(m.group(i)) for i in range(1, 7)])
    except ValueError:
        return None
    zone = m.group(8)
    if zone is None:
        return dt.replace(tzinfo=AUTHORITY_ZONE).timestamp()
    if zone == "Z":
        off = 0
    else:
        off = (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60) * (-1 if zone[0] == "-" else 1)
    return dt.replace(tzinfo=datetime.timezone(datetime.timedelta(seconds=off))).timestamp()


def _dn_of(subject_line):
    """'subject=C = AR, O = X, CN = y, serialNumber = CUIT n' -> 'SERIALNUMBER=CUIT n, CN=y'."""
    s = subject_line.split("=", 1)[1].strip() if subject_line.startswith("subject") else subject_line
    parts = [p.strip() for p in s.split(",")]
    out = []
    for p in parts:
        if "=" not in p:
            continue
        k, v = [x.strip() for x in p.split("=", 1)]
        out.append("%s=%s" % (k.upper(), v))
    return ", ".join(reversed(out))


def check_cms(sim, der):
    """(fault code or None, request text, signer dn, cuit)."""
    with tempfile.TemporaryDirectory() as tmp:
        cms = os.path.join(tmp, "in.der")
        with open(cms, "wb") as f:
            f.write(der)
        rc, _, _ = _openssl(["cms", "-cmsout", "-inform", "DER", "-in", cms, "-noout"])
        if rc != 0:
            return "cms.bad", None, None, None
        content = os.path.join(tmp, "content")
        signer = os.path.join(tmp, "signer.pem")
        rc, _, _ = _openssl(["cms", "-verify", "-inform", "DER", "-in", cms, "-CAfile",
                             sim.ca["ca_file"], "-purpose", "any", "-no_check_time",
                             "-signer", signer, "-out", content, "-binary"])
        if rc != 0:
            rc2, _, _ = _openssl(["cms", "-verify", "-noverify", "-inform", "DER", "-in", cms,
                                  "-out", content, "-binary"])
            return ("cms.cert.untrusted" if rc2 == 0 else "cms.sign.invalid"), None, None, None
        rc, out, _ = _openssl(["x509", "-in", signer, "-noout", "-checkend", "0"])
        if rc != 0:
            return "cms.cert.expired", None, None, None
        rc, out, _ = _openssl(["x509", "-in", signer, "-noout", "-subject"])
        subject = out.decode(errors="replace").strip()
        m = re.search(r"CUIT (\d{11})", subject)
        if not m:
            return "cms.cert.invalid", None, None, None
        with open(content, "rb") as f:
            text = f.read()
        return None, text, _dn_of(subject), m.group(1)


def check_request(text, now):
    """(fault code or None, fields) of a login ticket request received at
    `now` (epoch seconds). As the service does, it refuses a generation time
    in the future and a window that has ended."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return "xml.bad", None
    if root.tag != "loginTicketRequest" or root.get("version") not in ("1.0", None):
        return "xml.bad", None
    header = root.find("header")
    service = root.findtext("service")
    if header is None or not service:
        return "xml.bad", None
    f = {"service": service.strip(),
         "uniqueId": (header.findtext("uniqueId") or "").strip(),
         "generationTime": header.findtext("generationTime"),
         "expirationTime": header.findtext("expirationTime"),
         "destination": header.findtext("destination"),
         "source": header.findtext("source")}
    if not re.fullmatch(r"\d{1,19}", f["uniqueId"]):
        return "xml.bad", None
    if f["destination"] is not None:
        d = re.sub(r"\s*,\s*", ",", f["destination"].strip().lower())
        if d not in DESTINATIONS:
            return "xml.destination.invalid", None
    gen = parse_time(f["generationTime"])
    exp = parse_time(f["expirationTime"])
    if gen is None or gen > now:
        return "xml.generationTime.invalid", None
    if exp is None or exp <= gen or exp - gen > 24 * 3600:
        return "xml.expirationTime.invalid", None
    if exp <= now:
        return "xml.expirationTime.expired", None
    if f["service"] not in SERVICES:
        return "wsn.notFound", None
    return None, f


def ticket_response(dn, cuit, fields, lifetime, now):
    exp = now + lifetime
    unique = str(random.randint(1000000000, 4294967295))
    sso = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sso version="2.0">\n'
           '    <id src="%s" dst="CN=%s, O=AFIP, C=AR" unique_id="%s" gen_time="%d" exp_time="%d"/>\n'
           '    <operation type="login" value="granted">\n'
           '        <login entity="33693450239" service="%s" uid="%s" authmethod="cms" regmethod="22">\n'
           '            <relations>\n                <relation key="%s" reltype="4"/>\n'
           '            </relations>\n        </login>\n    </operation>\n</sso>\n'
           % (SOURCE, fields["service"], unique, int(now), int(exp), fields["service"], dn, cuit))
    token = base64.b64encode(sso.encode()).decode()
    sign = base64.b64encode(os.urandom(128)).decode()
    ta = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          '<loginTicketResponse version="1.0">\n    <header>\n'
          '        <source>%s</source>\n        <destination>%s</destination>\n'
          '        <uniqueId>%s</uniqueId>\n        <generationTime>%s</generationTime>\n'
          '        <expirationTime>%s</expirationTime>\n    </header>\n    <credentials>\n'
          '        <token>%s</token>\n        <sign>%s</sign>\n    </credentials>\n'
          '</loginTicketResponse>\n'
          % (SOURCE, dn, unique, authority_iso(now), authority_iso(exp), token, sign))
    body = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>'
            '<loginCmsResponse xmlns="%s"><loginCmsReturn>%s</loginCmsReturn>'
            '</loginCmsResponse></soapenv:Body></soapenv:Envelope>' % (SERVICE_NS[1], _esc(ta)))
    ticket = {"token": token, "sign": sign, "service": fields["service"], "cuit": cuit,
              "dn": dn, "uniqueId": unique, "generated": now, "expires": exp,
              "request_uniqueId": fields["uniqueId"]}
    return body, ticket


def login(req):
    sim = req.sim
    sc = req.scenario or {}
    if sc.get("kind") == "fault":
        return fault(sc.get("code", "cms.bad"), sc.get("text"))
    if sc.get("kind") == "deep":
        # A hostile or broken reply: the returned document nests `levels`
        # elements, escaped inside loginCmsReturn as the real one is.
        n = int(sc.get("levels", 50000))
        inner = '<?xml version="1.0" encoding="UTF-8"?>' + "<x>" * n + "</x>" * n
        body = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
                'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
                '<loginCmsResponse xmlns="%s"><loginCmsReturn>%s</loginCmsReturn>'
                '</loginCmsResponse></soapenv:Body></soapenv:Envelope>' % (SERVICE_NS[1], _esc(inner)))
        return Response(200, body)
    ctype = (req.headers.get("Content-Type") or "").lower()
    if not ctype.startswith("text/xml"):
        return Response(415, "<html><body>Unsupported Media Type</body></html>", "text/html")
    if req.headers.get("SOAPAction") is None:
        return fault("xml.bad", "no SOAPAction header")
    try:
        root = ET.fromstring(req.body)
    except ET.ParseError:
        return Response(500, _fault_body_plain("soapenv:Client", "Invalid XML"))
    if root.tag != "{%s}Envelope" % SOAP_NS:
        return Response(500, _fault_body_plain("soapenv:VersionMismatch", "Wrong envelope"))
    body = root.find("{%s}Body" % SOAP_NS)
    call = None
    if body is not None:
        for ns in (ELEMENT_NS,) + SERVICE_NS:
            call = body.find("{%s}loginCms" % ns)
            if call is not None:
                break
    if call is None:
        return Response(500, _fault_body_plain("soapenv:Client", "No such operation"))
    in0 = None
    for child in call:
        if child.tag.split("}")[-1] == "in0":
            in0 = child.text or ""
    if in0 is None:
        return fault("cms.bad")
    try:
        der = base64.b64decode("".join(in0.split()), validate=True)
    except ValueError:
        return fault("cms.bad")
    code, text, dn, cuit = check_cms(sim, der)
    if code:
        return fault(code)
    now = sim.now()
    code, fields = check_request(text, now)
    if code:
        return fault(code)
    window = float(sim.setting("renew_window_seconds", 0))
    current = sim.tickets.valid_for(dn, fields["service"], now)
    if current and current["expires"] - now > window:
        return fault("coe.alreadyAuthenticated")
    lifetime = float(sim.setting("ticket_seconds", 43200))
    body, ticket = ticket_response(dn, cuit, fields, lifetime, now)
    sim.tickets.add(ticket)
    return Response(200, body)


def _fault_body_plain(code, text):
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
            '<soapenv:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring>'
            '</soapenv:Fault></soapenv:Body></soapenv:Envelope>' % (code, text))


def wsdl(req):
    with open(WSDL, "rb") as f:
        return Response(200, f.read())


def register(sim):
    sim.route("POST", PATH, "wsaa", login)
    sim.route("GET", PATH, "wsaa", wsdl)
