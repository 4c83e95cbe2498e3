"""Starting, steering and stopping the simulator from tests.

    from simctl import Simulator
    with Simulator() as sim:                  # free port, private state, records
        sim.env()                             # ZORVTAK_AUTHORITY_URL / ZORVTAK_CA_FILE
        sim.scenario("wsaa", "loginCms", kind="fault", code="cms.bad", times=1)
                                              # fails the calling test if nothing matches it
        sim.settings(ticket_seconds=300)
        sim.requests("/ws/services/LoginCms") # recorded requests, arrival order
        sim.tickets()                         # tickets the login service issued

Command line (for C++ tests and scripts; prints JSON when there is an answer):
    simctl.py scenario STATE_DIR '{"service": "wsaa", "kind": "empty", "times": 1}'
    simctl.py settings STATE_DIR '{"ticket_seconds": 300}'
    simctl.py tickets STATE_DIR
    simctl.py matched STATE_DIR ID     requests the scenario of that id matched
Those edit the control file of a running simulator directly; it is read on
every request.
"""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


def _edit_control(state_dir, fn):
    path = os.path.join(state_dir, "control.json")
    # The server replaces the file atomically; a lock file keeps two writers apart.
    import fcntl
    with open(path + ".lock", "w") as lk:
        fcntl.flock(lk, fcntl.LOCK_EX)
        data = {}
        if os.path.exists(path):
            with open(path) as f:
                data = json.load(f)
        fn(data)
        tmp = path + ".tmp-client"
        with open(tmp, "w") as f:
            json.dump(data, f, indent=1)
        os.replace(tmp, path)


def add_scenario(state_dir, scenario):
    """Adds a scenario and answers its id, under which the simulator counts
    the requests it matched (see matched())."""
    scenario = dict(scenario)
    scenario.setdefault("id", uuid.uuid4().hex)
    _edit_control(state_dir, lambda d: d.setdefault("scenarios", []).append(scenario))
    return scenario["id"]


def matched(state_dir, scenario_id):
    """How many requests the scenario of that id has matched so far."""
    path = os.path.join(state_dir, "control.json")
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return json.load(f).get("matched", {}).get(scenario_id, 0)


def drop_scenario(state_dir, scenario_id):
    _edit_control(state_dir, lambda d: d.__setitem__(
        "scenarios", [s for s in d.get("scenarios", []) if s.get("id") != scenario_id]))


def _calling_test():
    """The unittest test case whose method called into this module, if any."""
    frame = sys._getframe(2)
    while frame is not None:
        owner = frame.f_locals.get("self")
        if isinstance(owner, unittest.TestCase):
            return owner
        frame = frame.f_back
    return None


def clear_scenarios(state_dir):
    _edit_control(state_dir, lambda d: d.__setitem__("scenarios", []))


def set_settings(state_dir, values):
    _edit_control(state_dir, lambda d: d.setdefault("settings", {}).update(values))


def read_tickets(state_dir):
    path = os.path.join(state_dir, "tickets.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)


class Simulator:
    def __init__(self, state_dir=None, record_dir=None, services=None, env=None):
        self._tmp = tempfile.mkdtemp(prefix="zorvsim-test-")
        self.state_dir = state_dir or os.path.join(self._tmp, "state")
        self.record_dir = record_dir or os.path.join(self._tmp, "record")
        self.services = services
        self.process_env = env  # the simulator process's environment (None: this one's)
        self.proc = None
        self.info = None

    def start(self):
        args = [PYTHON, os.path.join(HERE, "run"), "--port", "0", "--state", self.state_dir,
                "--record", self.record_dir]
        if self.services:
            args += ["--services", ",".join(self.services)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=None, text=True,
                                     env=self.process_env)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait()
            raise RuntimeError("simulator did not start")
        self.info = json.loads(line)
        # Keep draining stdout so the server never blocks on a full pipe.
        self._drain = threading.Thread(target=self.proc.stdout.read, daemon=True)
        self._drain.start()
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self._drain.join(5)
            self.proc.stdout.close()
        self.proc = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self._tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    @property
    def url(self):
        return self.info["url"]

    @property
    def ca_file(self):
        return self.info["ca_file"]

    def env(self, base=None):
        e = dict(os.environ if base is None else base)
        e["ZORVTAK_AUTHORITY_URL"] = self.url
        e["ZORVTAK_CA_FILE"] = self.ca_file
        return e

    def scenario(self, service, operation="*", testcase=None, **kw):
        """Adds a scenario. A scenario that matched no request by the end of
        the test that set it (`testcase`, else the test case calling) fails
        that test: it has tested nothing."""
        s = {"service": service, "operation": operation}
        s.update(kw)
        sid = add_scenario(self.state_dir, s)
        owner = testcase or _calling_test()
        if owner is not None:
            owner.addCleanup(self._require_matched, owner, sid, s)
        return sid

    def _require_matched(self, testcase, sid, scenario):
        if matched(self.state_dir, sid) == 0:
            drop_scenario(self.state_dir, sid)  # it must not reach a later test
            testcase.fail("the simulator's scenario %s matched no request" % json.dumps(scenario))

    def clear_scenarios(self):
        clear_scenarios(self.state_dir)

    def settings(self, **kw):
        set_settings(self.state_dir, kw)

    def tickets(self):
        return read_tickets(self.state_dir)

    def requests(self, path=None):
        """Recorded requests in arrival order: dicts {method, path, headers, body}."""
        out = []
        for f in sorted(glob.glob(os.path.join(self.record_dir, "*-request.txt"))):
            with open(f, "rb") as fh:
                raw = fh.read()
            head, _, body = raw.partition(b"\r\n\r\n")
            lines = head.decode("utf-8", errors="replace").split("\r\n")
            method, _, p = lines[0].partition(" ")
            headers = {}
            for ln in lines[1:]:
                k, _, v = ln.partition(": ")
                headers[k] = v
            if path and p.split("?")[0].lower() != path.lower():
                continue
            out.append({"method": method, "path": p, "headers": headers, "body": body,
                        "file": f})
        return out


class SimulatorTest(unittest.TestCase):
    """Tests of one class sharing one simulator, started before the first
    and ended after the last."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator().start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()


def main(argv):
    cmd, state = argv[0], argv[1]
    if cmd == "scenario":
        print(json.dumps({"id": add_scenario(state, json.loads(argv[2]))}))
    elif cmd == "drop":
        drop_scenario(state, argv[2])
    elif cmd == "matched":
        print(json.dumps({"matched": matched(state, argv[2])}))
    elif cmd == "clear":
        clear_scenarios(state)
    elif cmd == "settings":
        set_settings(state, json.loads(argv[2]))
    elif cmd == "tickets":
        print(json.dumps(read_tickets(state)))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv[1:])
