"""Electronic-invoice service (WSFEv1) of the simulator.

Answers like the real service: SOAP 1.1 replies in the namespace
http://ar.gov.afip.dif.FEV1/ with the FEHeaderInfo header, business errors in
an <Errors> block with HTTP 200, request faults as ASP.NET SOAP faults with
HTTP 500.

Operations: FEDummy, FECompUltimoAutorizado, FECAESolicitar, FECompConsultar,
FECompTotXRequest, FEParamGetCotizacion, FEParamGetActividades.

Checks: the SOAPAction header (namespace + operation), the envelope, the
token and sign against the tickets the login service issued (service "wsfe",
not expired, the represented CUIT is the ticket's), that the number asked for
is the last authorized + 1, and that the amounts add up (ImpTotal = ImpTotConc
+ ImpNeto + ImpOpEx + ImpIVA + ImpTrib, ImpIVA = sum of AlicIva/Importe).

State (state folder, "wsfe.jsonl"): per issuer, voucher type and point of
sale the last authorized number and the authorized vouchers, kept in memory
and journaled one line per authorization (read back with read_state()); FECompConsultar gives a
voucher back with its service dates, associated vouchers, taxes and VAT lines
in the order of the real reply.

Settings (control file "settings"):
  wsfe_reg_x_req   records per request (default 250)
  wsfe_quotes      {"DOL": "101.202", ...} currency quotes
  wsfe_activities  [[id, order, "desc"], ...] the issuer's activities
  wsfe_last        {"<cuit>/<tipo>/<ptovta>": n} starting last numbers
Scenarios (service "wsfe", operation = the SOAP operation), besides the
framework's empty / http_error / slow / bad_xml / close / raw:
  {"kind": "error", "code": 600, "msg": "..."}   an <Errors> block, HTTP 200
  {"kind": "fault", "text": "..."}               SOAP fault, HTTP 500
  {"kind": "reject", "code": 10048, "msg": "..."} FECAESolicitar: Resultado R with an observation
  {"kind": "observe", "code": 10217, "msg": "..."} FECAESolicitar: approved with an observation
  {"kind": "unavailable"}                        HTML "Service Unavailable" page, HTTP 503
  {"kind": "no_result"}                          a reply whose Result element is empty
  {"kind": "deep", "levels": 50000}              a reply whose Result nests that many
                                                 elements (a hostile or broken reply)
"""
import datetime
import json
import os
import random
import re
import threading
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

from server import Response, authority_datetime

PATH = "/wsfev1/service.asmx"
NS = "http://ar.gov.afip.dif.FEV1/"
SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
OPERATIONS = ("FEDummy", "FECompUltimoAutorizado", "FECAESolicitar", "FECompConsultar",
              "FECompTotXRequest", "FEParamGetCotizacion", "FEParamGetActividades")
DEFAULT_ACTIVITIES = [[620100, 1, "SERVICIOS DE CONSULTORES EN INFORMATICA Y SUMINISTROS DE PROGRAMAS"]]
_state_lock = threading.Lock()


class RequestError(Exception):
    """The request cannot be read: the service answers a SOAP fault."""


def envelope(inner, now):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Header>'
            '<FEHeaderInfo xmlns="%s"><ambiente>HomologacionExterno - efa</ambiente>'
            '<fecha>%s</fecha><id>4.3.0.0</id></FEHeaderInfo></soap:Header><soap:Body>%s'
            '</soap:Body></soap:Envelope>'
            % (NS, authority_datetime(now).isoformat(timespec="microseconds"), inner))


def reply(sim, op, result_inner):
    return Response(200, envelope('<%sResponse xmlns="%s"><%sResult>%s</%sResult></%sResponse>'
                                  % (op, NS, op, result_inner, op, op), sim.now()))


def errors_block(errors):
    return "<Errors>%s</Errors>" % "".join(
        "<Err><Code>%s</Code><Msg>%s</Msg></Err>" % (c, escape(str(m))) for c, m in errors)


def fault(text, code="soap:Client"):
    body = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body><soap:Fault>'
            '<faultcode>%s</faultcode><faultstring>%s</faultstring><detail />'
            '</soap:Fault></soap:Body></soap:Envelope>' % (code, escape(text)))
    return Response(500, body)


def unavailable():
    return Response(503, '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">'
                         '<HTML><HEAD><TITLE>Service Unavailable</TITLE></HEAD>'
                         '<BODY><h1>Service Unavailable</h1><hr><p>HTTP Error 503. '
                         'The service is unavailable.</p></BODY></HTML>', "text/html")


def _local(tag):
    return tag.split("}")[-1]


def child(el, name):
    if el is None:
        return None
    for c in el:
        if _local(c.tag) == name:
            return c
    return None


def text_of(el, name, required=True):
    c = child(el, name)
    if c is None:
        if required:
            raise RequestError("Server was unable to read request. ---> "
                               "There is an error in XML document: missing <%s>" % name)
        return None
    return (c.text or "").strip()


def number(el, name, kind=float, required=True):
    t = text_of(el, name, required)
    if t is None:
        return None
    try:
        return kind(t)
    except ValueError:
        raise RequestError("Server was unable to read request. ---> There is an error in XML "
                           "document. ---> Input string was not in a correct format. (<%s>%s)"
                           % (name, t))


def parse(req):
    body = req.text()
    # A trailing comment-like line after the envelope is tolerated, as the
    # real service's reader stops at the end of the document element.
    end = body.rfind("</soap:Envelope>")
    if end >= 0:
        body = body[:end + len("</soap:Envelope>")]
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise RequestError("Server was unable to read request. ---> %s" % e)
    if root.tag != "{%s}Envelope" % SOAP_NS:
        raise RequestError("Possible SOAP version mismatch: Envelope namespaces are unexpected.")
    b = root.find("{%s}Body" % SOAP_NS)
    call = None
    if b is not None:
        for c in b:
            call = c
            break
    if call is None or not call.tag.startswith("{%s}" % NS) or _local(call.tag) not in OPERATIONS:
        raise RequestError("Server did not recognize the value of HTTP Header SOAPAction: .")
    return _local(call.tag), call


def check_auth(sim, call):
    """None when the token, sign and CUIT pass, else the <Errors> list."""
    auth = child(call, "Auth")
    token = text_of(auth, "Token", False) or ""
    sign = text_of(auth, "Sign", False) or ""
    cuit = text_of(auth, "Cuit", False) or ""
    t = sim.tickets.lookup(token, sign)
    if t is None or t.get("service") != "wsfe":
        return [(600, "ValidacionDeToken: No se pudo verificar la firma del token o el token "
                      "no corresponde al servicio")]
    now = sim.now()
    if t["expires"] <= now:
        return [(600, "ValidacionDeToken: No validaron las fechas del token GenTime, ExpTime, "
                      "NowUTC: %d, %d, %d" % (t.get("generated", 0), t["expires"], now))]
    if str(t.get("cuit")) != cuit:
        return [(600, "ValidacionDeToken: No aparecio CUIT en lista de relaciones: %s" % cuit)]
    return None


def _key(cuit, tipo, ptovta):
    return "%s/%d/%d" % (cuit, tipo, ptovta)


JOURNAL = "wsfe.jsonl"


def read_state(state_dir):
    """{"last": {key: n}, "vouchers": {key/n: voucher}} from a state folder:
    the journal replayed in order (an older whole-file wsfe.json first)."""
    st = {"last": {}, "vouchers": {}}
    old = os.path.join(state_dir, "wsfe.json")
    if os.path.exists(old):
        with open(old) as f:
            st = json.load(f)
    path = os.path.join(state_dir, JOURNAL)
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if not line.strip():
                    continue
                entry = json.loads(line)
                st["last"][entry["key"]] = entry["last"]
                st["vouchers"].update(entry["vouchers"])
    return st


def _store(sim):
    """The state in memory, read from the folder once (call under _state_lock)."""
    st = getattr(sim, "_wsfe_state", None)
    if st is None:
        st = sim._wsfe_state = read_state(sim.state_dir)
    return st


def _record(sim, key, last, vouchers):
    """One authorization: the journal grows by one line; nothing is rewritten
    (call under _state_lock)."""
    st = _store(sim)
    st["last"][key] = last
    st["vouchers"].update(vouchers)
    with open(os.path.join(sim.state_dir, JOURNAL), "a") as f:
        f.write(json.dumps({"key": key, "last": last, "vouchers": vouchers}) + "\n")


def set_last(sim, body):
    """Control request /_control/wsfe-last {"<cuit>/<tipo>/<ptovta>": n, ...}:
    sets last authorized numbers (the benchmark replays one authorization
    again and again this way)."""
    with _state_lock:
        for key, last in json.loads(body or b"{}").items():
            _record(sim, key, int(last), {})
    return {"ok": True}


def _last(sim, key):
    """The last authorized number: the state's, else the wsfe_last setting's."""
    last = _store(sim)["last"].get(key)
    if last is None:
        last = (sim.setting("wsfe_last", {}) or {}).get(key, 0)
    return last


def last_number(sim, call, cuit):
    ptovta = number(call, "PtoVta", int)
    tipo = number(call, "CbteTipo", int)
    with _state_lock:
        last = _last(sim, _key(cuit, tipo, ptovta))
    return "<PtoVta>%d</PtoVta><CbteTipo>%d</CbteTipo><CbteNro>%d</CbteNro>" % (ptovta, tipo, last)


def _cae():
    return "7%013d" % random.randint(0, 10 ** 13 - 1)


def _fmt(v):
    return ("%.2f" % v).rstrip("0").rstrip(".") if v != int(v) else "%d" % v


def _opt_amount(el, name):
    v = number(el, name, required=False)
    return None if v is None else _fmt(v)


def _opt(name, value):
    return "" if value is None else "<%s>%s</%s>" % (name, escape(str(value)), name)


def _voucher_details(v):
    """CbtesAsoc, Tributos and Iva of a stored voucher, in the order of the
    service's FECompConsultar reply; a block only when the voucher has one."""
    out = ""
    if v.get("asoc"):
        out += "<CbtesAsoc>%s</CbtesAsoc>" % "".join(
            "<CbteAsoc><Tipo>%d</Tipo><PtoVta>%d</PtoVta><Nro>%d</Nro>%s%s</CbteAsoc>"
            % (t, p, n, _opt("Cuit", c), _opt("CbteFch", f)) for t, p, n, c, f in v["asoc"])
    if v.get("tributos"):
        out += "<Tributos>%s</Tributos>" % "".join(
            "<Tributo><Id>%d</Id>%s%s%s<Importe>%s</Importe></Tributo>"
            % (i, _opt("Desc", d), _opt("BaseImp", b), _opt("Alic", a), imp)
            for i, d, b, a, imp in v["tributos"])
    if v.get("iva"):
        out += "<Iva>%s</Iva>" % "".join(
            "<AlicIva><Id>%d</Id><BaseImp>%s</BaseImp><Importe>%s</Importe></AlicIva>" % tuple(r)
            for r in v["iva"])
    return out


def authorize(sim, call, cuit, scenario):
    req = child(call, "FeCAEReq")
    cab = child(req, "FeCabReq")
    if cab is None:
        raise RequestError("Server was unable to read request. ---> missing <FeCabReq>")
    cant = number(cab, "CantReg", int)
    ptovta = number(cab, "PtoVta", int)
    tipo = number(cab, "CbteTipo", int)
    dets = [d for d in (child(req, "FeDetReq") or []) if _local(d.tag) == "FECAEDetRequest"]
    if not dets:
        raise RequestError("Server was unable to read request. ---> missing <FECAEDetRequest>")
    det = dets[0]
    concepto = number(det, "Concepto", int)
    doctipo = number(det, "DocTipo", int)
    docnro = number(det, "DocNro", int)
    desde = number(det, "CbteDesde", int)
    hasta = number(det, "CbteHasta", int)
    # The service's own day and time: Argentine.
    now = authority_datetime(sim.now())
    fch = text_of(det, "CbteFch", False) or now.strftime("%Y%m%d")
    amounts = {n: number(det, n) for n in ("ImpTotal", "ImpTotConc", "ImpNeto", "ImpOpEx",
                                           "ImpTrib", "ImpIVA")}
    alic_items = [a for a in (child(det, "Iva") or []) if _local(a.tag) == "AlicIva"]
    trib_items = [t for t in (child(det, "Tributos") or []) if _local(t.tag) == "Tributo"]
    asoc_items = [c for c in (child(det, "CbtesAsoc") or []) if _local(c.tag) == "CbteAsoc"]
    alic = [number(a, "Importe") for a in alic_items]
    trib = [number(t, "Importe") for t in trib_items]
    # Kept as the query gives them back: amounts in the service's number form,
    # optional elements only when they were sent.
    iva_rows = [[number(a, "Id", int), _fmt(number(a, "BaseImp")), _fmt(number(a, "Importe"))]
                for a in alic_items]
    trib_rows = [[number(t, "Id", int), text_of(t, "Desc", False),
                  _opt_amount(t, "BaseImp"), _opt_amount(t, "Alic"), _fmt(number(t, "Importe"))]
                 for t in trib_items]
    asoc_rows = [[number(c, "Tipo", int), number(c, "PtoVta", int), number(c, "Nro", int),
                  text_of(c, "Cuit", False), text_of(c, "CbteFch", False)] for c in asoc_items]
    service_dates = {n: text_of(det, n, False) for n in ("FchServDesde", "FchServHasta",
                                                          "FchVtoPago")}
    errors, obs = [], []
    if cant != len(dets):
        errors.append((10001, "El campo CantReg debe ser igual a la cantidad de registros "
                              "informados en el detalle."))
    with _state_lock:
        key = _key(cuit, tipo, ptovta)
        last = _last(sim, key)
        if desde != last + 1:
            errors.append((10016, "El numero o fecha del comprobante no se corresponde con el "
                                  "proximo a autorizar. Consultar metodo FECompUltimoAutorizado."))
        total = (amounts["ImpTotConc"] + amounts["ImpNeto"] + amounts["ImpOpEx"]
                 + amounts["ImpIVA"] + amounts["ImpTrib"])
        if abs(total - amounts["ImpTotal"]) > 0.005:
            obs.append((10048, "El campo 'Importe Total' ImpTotal, debe ser igual a la suma de "
                               "ImpTotConc + ImpNeto + ImpOpEx + ImpTrib + ImpIVA."))
        if abs(sum(alic) - amounts["ImpIVA"]) > 0.005:
            obs.append((10051, "Si ImpIVA es mayor a 0 el objeto IVA es obligatorio y la suma de "
                               "los importes de AlicIva debe ser igual al valor de ImpIVA."))
        if trib and abs(sum(trib) - amounts["ImpTrib"]) > 0.005:
            obs.append((10056, "La suma de los campos Importe en Tributos debe ser igual al valor "
                               "ingresado en ImpTrib."))
        kind = (scenario or {}).get("kind")
        if kind == "reject":
            obs.append((scenario.get("code", 10048), scenario.get("msg", "Rechazado")))
        ok = not errors and not obs
        if ok and kind == "observe":
            obs.append((scenario.get("code", 10217), scenario.get("msg", "Observacion")))
        cae, vto = "", ""
        if ok:
            cae = _cae()
            base = datetime.datetime.strptime(fch, "%Y%m%d") if re.fullmatch(r"\d{8}", fch) \
                else now.replace(tzinfo=None)
            vto = (base + datetime.timedelta(days=10)).strftime("%Y%m%d")
            vouchers = {}
            for n in range(desde, hasta + 1):
                vouchers["%s/%d" % (key, n)] = {
                    "Concepto": concepto, "DocTipo": doctipo, "DocNro": docnro,
                    "CbteDesde": n, "CbteHasta": n, "CbteFch": fch,
                    "amounts": amounts, "MonId": text_of(det, "MonId", False) or "PES",
                    "MonCotiz": text_of(det, "MonCotiz", False) or "1",
                    "CodAutorizacion": cae, "FchVto": vto,
                    "FchProceso": now.strftime("%Y%m%d%H%M%S"),
                    "obs": obs, "PtoVta": ptovta, "CbteTipo": tipo,
                    "dates": service_dates, "iva": iva_rows, "tributos": trib_rows,
                    "asoc": asoc_rows}
            _record(sim, key, hasta, vouchers)
    result = "A" if ok else "R"
    obs_xml = ("<Observaciones>%s</Observaciones>" % "".join(
        "<Obs><Code>%s</Code><Msg>%s</Msg></Obs>" % (c, escape(str(m))) for c, m in obs)
        if obs else "")
    cae_xml = "<CAE>%s</CAE><CAEFchVto>%s</CAEFchVto>" % (cae, vto) if ok \
        else "<CAE /><CAEFchVto />"
    return ("<FeCabResp><Cuit>%s</Cuit><PtoVta>%d</PtoVta><CbteTipo>%d</CbteTipo>"
            "<FchProceso>%s</FchProceso><CantReg>%d</CantReg><Resultado>%s</Resultado>"
            "<Reproceso>N</Reproceso></FeCabResp><FeDetResp><FECAEDetResponse>"
            "<Concepto>%d</Concepto><DocTipo>%d</DocTipo><DocNro>%d</DocNro>"
            "<CbteDesde>%d</CbteDesde><CbteHasta>%d</CbteHasta><CbteFch>%s</CbteFch>"
            "<Resultado>%s</Resultado>%s%s</FECAEDetResponse></FeDetResp>%s"
            % (cuit, ptovta, tipo, now.strftime("%Y%m%d%H%M%S"), cant, result, concepto,
               doctipo, docnro, desde, hasta, fch, result, obs_xml, cae_xml,
               errors_block(errors) if errors else ""))


def query_voucher(sim, call, cuit):
    q = child(call, "FeCompConsReq")
    tipo = number(q, "CbteTipo", int)
    nro = number(q, "CbteNro", int)
    ptovta = number(q, "PtoVta", int)
    with _state_lock:
        v = _store(sim)["vouchers"].get("%s/%d" % (_key(cuit, tipo, ptovta), nro))
    if v is None:
        return errors_block([(602, "No existen datos en nuestros registros para los parametros "
                                   "ingresados.")])
    a = v["amounts"]
    obs = "".join("<Obs><Code>%s</Code><Msg>%s</Msg></Obs>" % (c, escape(str(m)))
                  for c, m in v["obs"])
    return ("<ResultGet><Concepto>%d</Concepto><DocTipo>%d</DocTipo><DocNro>%d</DocNro>"
            "<CbteDesde>%d</CbteDesde><CbteHasta>%d</CbteHasta><CbteFch>%s</CbteFch>"
            "<ImpTotal>%s</ImpTotal><ImpTotConc>%s</ImpTotConc><ImpNeto>%s</ImpNeto>"
            "<ImpOpEx>%s</ImpOpEx><ImpTrib>%s</ImpTrib><ImpIVA>%s</ImpIVA>%s"
            "<MonId>%s</MonId><MonCotiz>%s</MonCotiz>%s<Resultado>A</Resultado>"
            "<CodAutorizacion>%s</CodAutorizacion><EmisionTipo>CAE</EmisionTipo>"
            "<FchVto>%s</FchVto><FchProceso>%s</FchProceso>%s"
            "<PtoVta>%d</PtoVta><CbteTipo>%d</CbteTipo></ResultGet>"
            % (v["Concepto"], v["DocTipo"], v["DocNro"], v["CbteDesde"], v["CbteHasta"],
               v["CbteFch"], _fmt(a["ImpTotal"]), _fmt(a["ImpTotConc"]), _fmt(a["ImpNeto"]),
               _fmt(a["ImpOpEx"]), _fmt(a["ImpTrib"]), _fmt(a["ImpIVA"]),
               "".join(_opt(n, (v.get("dates") or {}).get(n))
                       for n in ("FchServDesde", "FchServHasta", "FchVtoPago")),
               escape(v["MonId"]), escape(_quote_form(v["MonCotiz"])), _voucher_details(v),
               v["CodAutorizacion"], v["FchVto"], v["FchProceso"],
               "<Observaciones>%s</Observaciones>" % obs if obs else "", v["PtoVta"],
               v["CbteTipo"]))


def _quote_form(text):
    """A quote as the service writes it back ("1.00" -> "1")."""
    try:
        return _fmt(float(text))
    except ValueError:
        return text


def quote(sim, call):
    mon = text_of(call, "MonId")
    quotes = sim.setting("wsfe_quotes", {"DOL": "101.202", "060": "110.5"}) or {}
    if mon not in quotes:
        return errors_block([(602, "No existen datos en nuestros registros para los parametros "
                                   "ingresados.")])
    fch = text_of(call, "FchCotiz", False) or \
        (authority_datetime(sim.now()).date() - datetime.timedelta(days=1)).strftime("%Y%m%d")
    return ("<ResultGet><MonId>%s</MonId><MonCotiz>%s</MonCotiz><FchCotiz>%s</FchCotiz>"
            "</ResultGet>" % (escape(mon), quotes[mon], fch))


def activities(sim):
    acts = sim.setting("wsfe_activities", DEFAULT_ACTIVITIES) or []
    return "<ResultGet>%s</ResultGet>" % "".join(
        "<ActividadesTipo><Id>%s</Id><Orden>%s</Orden><Desc>%s</Desc></ActividadesTipo>"
        % (i, o, escape(d)) for i, o, d in acts)


def _operation_name(req):
    try:
        return parse(req)[0]
    except RequestError:
        return "FECAESolicitar"


def handle(req):
    sim = req.sim
    sc = req.scenario or {}
    kind = sc.get("kind")
    if kind == "unavailable":
        return unavailable()
    if kind == "fault":
        return fault(sc.get("text", "Server was unable to process request."), "soap:Server")
    if kind == "deep":
        n = int(sc.get("levels", 50000))
        return reply(sim, _operation_name(req), "<x>" * n + "</x>" * n)
    try:
        op, call = parse(req)
        action = (req.headers.get("SOAPAction") or "").strip('"')
        if action != NS + op:
            return fault("Server did not recognize the value of HTTP Header SOAPAction: %s."
                         % action)
        if kind == "error":
            return reply(sim, op, errors_block([(sc.get("code", 600), sc.get("msg", "Error"))]))
        if kind == "no_result":
            return reply(sim, op, "")
        if op == "FEDummy":
            return reply(sim, op, "<AppServer>OK</AppServer><DbServer>OK</DbServer>"
                             "<AuthServer>OK</AuthServer>")
        bad = check_auth(sim, call)
        cuit = text_of(child(call, "Auth"), "Cuit", False) or ""
        if bad:
            if op == "FECompUltimoAutorizado":
                return reply(sim, op, "<PtoVta>0</PtoVta><CbteTipo>0</CbteTipo><CbteNro>0</CbteNro>"
                             + errors_block(bad))
            return reply(sim, op, errors_block(bad))
        if op == "FECompUltimoAutorizado":
            return reply(sim, op, last_number(sim, call, cuit))
        if op == "FECAESolicitar":
            return reply(sim, op, authorize(sim, call, cuit, sc))
        if op == "FECompConsultar":
            return reply(sim, op, query_voucher(sim, call, cuit))
        if op == "FECompTotXRequest":
            return reply(sim, op, "<RegXReq>%s</RegXReq>" % sim.setting("wsfe_reg_x_req", 250))
        if op == "FEParamGetCotizacion":
            return reply(sim, op, quote(sim, call))
        return reply(sim, op, activities(sim))
    except RequestError as e:
        return fault(str(e))


def register(sim):
    sim.route("POST", PATH, "wsfe", handle)
    sim.control_route("/_control/wsfe-last", lambda body: set_last(sim, body))
