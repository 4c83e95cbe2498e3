"""Public dollar-rate service of the simulator: GET /v1/dolares.

Answers the recorded reply in data/dolarapi-v1-dolares.json (seven market
variants). Point the program at it with ZORVTAK_DOLLAR_URL=<url>/v1/dolares.

Scenarios (service "dolarapi", operation "GET"):
  {"kind": "empty_array"}           "[]"
  {"kind": "object"}                the first rate alone, not inside an array
  {"kind": "bad_json"}              a reply cut off in the middle
  {"kind": "rates", "rates": [...]} the given array
  and the framework's empty / http_error / slow / close / raw.
"""
import json
import os

from server import Response

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = "/v1/dolares"
DATA = os.path.join(HERE, "data", "dolarapi-v1-dolares.json")
JSON_TYPE = "application/json; charset=utf-8"


def rates(req):
    with open(DATA, "rb") as f:
        body = f.read()
    kind = (req.scenario or {}).get("kind", "")
    if kind == "empty_array":
        body = b"[]"
    elif kind == "object":
        body = json.dumps(json.loads(body)[0], ensure_ascii=False).encode("utf-8")
    elif kind == "bad_json":
        body = body[: len(body) // 2]
    elif kind == "rates":
        body = json.dumps(req.scenario.get("rates", []), ensure_ascii=False).encode("utf-8")
    return Response(200, body, JSON_TYPE)


def register(sim):
    sim.route("GET", PATH, "dolarapi", rates)
