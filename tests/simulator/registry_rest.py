"""Public taxpayer registry over REST (no access ticket) of the simulator.

GET /sr-padron/v2/persona/<cuit>   {"data": {...}, "success": true}, or
                                   {"data": {}, "success": false} for a CUIT
                                   that is not registered
GET /sr-padron/v1/constancia/<cuit> the registration certificate (a PDF
                                   document), a short text when there is none

Routes are exact paths, so the CUITs served are those of PERSONS and
CERTIFICATES below (plus UNKNOWN). Point the program at it with
ZORVTAK_REGISTRY_REST_URL=<simulator url>.

Scenarios (service "registry_rest", operation "GET"): the framework's kinds
(empty, http_error, raw, close ...).
"""
import json

from server import Response

PERSONA = "/sr-padron/v2/persona/"
CONSTANCIA = "/sr-padron/v1/constancia/"

PERSONS = {
    # Natural person, VAT and simplified regime, the registry's N-tilde and a
    # comma in the name, a domicile member outside the program's name list.
    "20111111112": {
        "idPersona": 20111111112, "tipoPersona": "FISICA", "tipoClave": "CUIT", "estadoClave": "ACTIVO",
        "nombre": "mu+\u00e6oz, juan", "tipoDocumento": "DNI", "numeroDocumento": "11111111",
        "domicilioFiscal": {"direccion": "calle 7, 1234", "localidad": "LA PLATA", "codPostal": "1900",
                            "idProvincia": 1, "descripcionProvincia": "BUENOS AIRES"},
        "impuestos": [21, 30], "actividades": [620100], "mesCierre": 12,
    },
    # A company in the capital: no document, VAT exempt.
    "30333333334": {
        "idPersona": 30333333334, "tipoPersona": "JURIDICA", "tipoClave": "CUIT", "estadoClave": "ACTIVO",
        "nombre": "EMPRESA DEL SUR S.A.",
        "domicilioFiscal": {"direccion": "AV. SIEMPRE VIVA 742", "localidad": "PALERMO", "codPostal": "1425",
                            "idProvincia": 0, "descripcionProvincia": "CIUDAD AUTONOMA BUENOS AIRES"},
        "impuestos": [10, 32],
    },
    # No taxes.
    "20666666667": {
        "idPersona": 20666666667, "tipoPersona": "FISICA", "tipoClave": "CUIT", "estadoClave": "ACTIVO",
        "nombre": "SOSA LUIS", "tipoDocumento": "DNI", "numeroDocumento": "6666666",
        "domicilioFiscal": {"direccion": "MAIPU 10", "localidad": "SAN MIGUEL DE TUCUMAN", "codPostal": "4000",
                            "idProvincia": 14},
    },
}
UNKNOWN = ("20999999990",)
# A CUIT whose certificate the service cannot give: a short text.
NO_CERTIFICATE = ("20666666667",)


def pdf_for(cuit):
    """A small but well-formed PDF document naming the CUIT, over 1000 bytes."""
    text = "CONSTANCIA DE INSCRIPCION CUIT %s" % cuit
    stream = "BT /F1 12 Tf 72 720 Td (%s) Tj ET\n" % text + "%" + "x" * 900 + "\n"
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> >>",
            "<< /Length %d >>\nstream\n%sendstream" % (len(stream), stream),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for n, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (n, o)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
    for off in offsets:
        out += ("%010d 00000 n \n" % off).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)).encode()
    return out


def persona(cuit):
    def handle(req):
        if cuit in PERSONS:
            body = {"data": PERSONS[cuit], "success": True}
        else:
            body = {"data": {}, "success": False}
        return Response(200, json.dumps(body, ensure_ascii=False), "application/json;charset=UTF-8")
    return handle


def constancia(cuit):
    def handle(req):
        if cuit in PERSONS and cuit not in NO_CERTIFICATE:
            return Response(200, pdf_for(cuit), "application/pdf")
        return Response(200, "No se pudo generar la constancia", "text/plain;charset=UTF-8")
    return handle


def register(sim):
    for cuit in list(PERSONS) + list(UNKNOWN):
        sim.route("GET", PERSONA + cuit, "registry_rest", persona(cuit))
        sim.route("GET", CONSTANCIA + cuit, "registry_rest", constancia(cuit))
