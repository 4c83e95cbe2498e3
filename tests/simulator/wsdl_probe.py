"""Service descriptions the connectivity check fetches.

GET /wsfev1/service.asmx (any query, so "?wsdl" works) answers the invoice
service's description (data/wsfev1.wsdl); scenarios use service "wsfe",
operation "GET" (the framework's empty / http_error / close / raw ...).

The login service's GET belongs to wsaa.py, which answers the test
environment's description. The connectivity check looks for the production
address in it; production_login_scenario() is the scenario that makes the
login GET answer the production description:

    sim.scenario(**wsdl_probe.production_login_scenario())
"""
import os

from server import Response

HERE = os.path.dirname(os.path.abspath(__file__))
INVOICE_PATH = "/wsfev1/service.asmx"
INVOICE_WSDL = os.path.join(HERE, "data", "wsfev1.wsdl")
LOGIN_PROD_WSDL = os.path.join(HERE, "data", "wsaa-logincms-prod.wsdl")


def production_login_scenario():
    with open(LOGIN_PROD_WSDL, encoding="utf-8") as f:
        return {"service": "wsaa", "operation": "GET", "kind": "raw", "status": 200, "body": f.read()}


def invoice_wsdl(req):
    with open(INVOICE_WSDL, "rb") as f:
        return Response(200, f.read())


def register(sim):
    sim.route("GET", INVOICE_PATH, "wsfe", invoice_wsdl)
