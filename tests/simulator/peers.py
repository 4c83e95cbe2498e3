"""Network peers of the tests' own for the HTTPS client, each on a free
loopback port. Run as a program, one prints its port as its first output
line and serves until it is stopped; tests in Python start them in-process
with start(kind, *args), which answers the port.

  peers.py tls CERT KEY LOG
      A TLS server holding that certificate. For every connection it appends
      one JSON line to LOG once the connection is over: the server name the
      client asked for ("sni", null without one), whether the handshake
      ended well ("handshake") and how many application bytes it read
      ("bytes"). A whole request is answered "200 OK" with the body "ok".
      As soon as a handshake is over, one line goes to LOG.open too.

  peers.py proxy LOG [USER PASSWORD]
      An HTTP proxy for CONNECT that joins any host named to 127.0.0.1 at the
      port named. It appends one JSON line per request to LOG: the request
      line ("line") and its Proxy-Authorization ("authorization", null when
      absent). With USER and PASSWORD it wants them (Basic) and answers 407
      otherwise.

  peers.py answer LOG ANSWER...
      The same proxy (no credentials wanted), answering a CONNECT with an
      ANSWER written with Python's escapes ("HTTP/1.1 200\\r\\n\\r\\n"), and
      joining the client to the host all the same: whether the tunnel is
      used is the client's choice. With several answers, a CONNECT to the
      host "a<N>.<domain>" gets answer N (from 0).

  peers.py trickle PORT SECONDS [LOG]
      A relay to 127.0.0.1:PORT that passes on what the client sends as it
      comes, and what the server sends one byte every SECONDS. With LOG, one
      JSON line per connection as the client's first bytes arrive ("first":
      how many came at once).

  peers.py cut CERT KEY
      A TLS server that answers a whole request with the first part of a
      reply and then, as the request's path says, closes the connection
      (".../close") or says no more while the client waits (".../stall").
      The path's first part says which part: "/length" a head with
      Content-Length 500 and the first 26 bytes of the body, "/chunked" a
      chunked head and 26 bytes of a 64-byte chunk, "/head" the head of
      "/length" alone, "/start" a head that stops in its second line.
      CUT_BODY is the body the first two begin (bytes).
"""
import base64
import codecs
import json
import socket
import ssl
import sys
import threading
import time

_log_lock = threading.Lock()


def _log(path, record):
    with _log_lock:
        with open(path, "a") as f:
            f.write(json.dumps(record) + "\n")


def _listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def _serve(listener, handle):
    def loop():
        while True:
            try:
                c, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(c,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def _request_done(data):
    """Whether `data` holds a whole request (head and Content-Length body)."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return False
    length = 0
    for line in data[:end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    return len(data) >= end + 4 + length


def _read_request(conn):
    """What `conn` sends until a whole request is there or it closes."""
    data = b""
    while not _request_done(data):
        d = conn.recv(65536)
        if not d:
            break
        data += d
    return data


def tls_server(cert, key, log):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)

    def remember(sslobj, name, _ctx):
        sslobj.zorv_sni = name
    ctx.sni_callback = remember

    def handle(raw):
        record = {"sni": None, "handshake": False, "bytes": 0}
        raw.settimeout(20)
        conn = None
        try:
            conn = ctx.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
            try:
                conn.do_handshake()
                record["handshake"] = True
                _log(log + ".open", {"sni": getattr(conn, "zorv_sni", None)})
            finally:
                record["sni"] = getattr(conn, "zorv_sni", None)
            data = _read_request(conn)
            record["bytes"] = len(data)
            if _request_done(data):
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                             b"Connection: close\r\n\r\nok")
        except (OSError, ssl.SSLError) as e:
            record["error"] = str(e)
        finally:
            (conn or raw).close()
            _log(log, record)

    s = _listener()
    _serve(s, handle)
    return s.getsockname()[1]


def _pipe(a, b, delay=0.0, first=None):
    try:
        while True:
            d = a.recv(1 if delay else 65536)
            if not d:
                break
            if first:
                first(d)
                first = None
            b.sendall(d)
            if delay:
                time.sleep(delay)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def proxy(log, user=None, password=None, answers=(b"HTTP/1.1 200 Connection established\r\n\r\n",)):
    wanted = None
    if user is not None:
        wanted = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()

    def handle(c):
        head = b""
        while b"\r\n\r\n" not in head:
            d = c.recv(4096)
            if not d:
                c.close()
                return
            head += d
        lines = head.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
        auth = None
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "proxy-authorization":
                auth = value.strip()
        _log(log, {"line": lines[0], "authorization": auth})
        if wanted is not None and auth != wanted:
            c.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                      b"Proxy-Authenticate: Basic realm=\"zorv\"\r\nContent-Length: 0\r\n\r\n")
            c.close()
            return
        host, _, port = lines[0].split()[1].rpartition(":")
        port = int(port)
        answer = answers[0] if len(answers) == 1 else answers[int(host.split(".")[0][1:])]
        try:
            u = socket.create_connection(("127.0.0.1", port))
        except OSError:
            c.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            c.close()
            return
        c.sendall(answer)
        threading.Thread(target=_pipe, args=(u, c), daemon=True).start()
        _pipe(c, u)

    s = _listener()
    _serve(s, handle)
    return s.getsockname()[1]


def trickle(port, seconds, log=None):
    def handle(c):
        try:
            u = socket.create_connection(("127.0.0.1", port))
        except OSError:
            c.close()
            return
        threading.Thread(target=_pipe, args=(u, c, seconds), daemon=True).start()
        _pipe(c, u, first=(lambda d: _log(log, {"first": len(d)})) if log else None)

    s = _listener()
    _serve(s, handle)
    return s.getsockname()[1]


CUT_BODY = b'<?xml version="1.0"?><soap:Envelope><soap:Body><Resultado>A</Resultado>'
_CUT_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 500\r\n\r\n"
CUT_PARTS = {
    "/length": _CUT_HEAD + CUT_BODY[:26],
    "/chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + CUT_BODY[:26],
    "/head": _CUT_HEAD,
    "/start": b"HTTP/1.1 200 OK\r\nContent-Le",
}


def cut_server(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)

    def handle(raw):
        raw.settimeout(60)
        conn = None
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
            data = _read_request(conn)
            if not _request_done(data):
                return
            part, _, how = data.split(b" ")[1].decode().rpartition("/")
            conn.sendall(CUT_PARTS[part])
            if how == "stall":
                conn.recv(1)  # until the client gives up and closes
        except (OSError, ssl.SSLError):
            pass
        finally:
            (conn or raw).close()

    s = _listener()
    _serve(s, handle)
    return s.getsockname()[1]


def start(kind, *args):
    """Starts a peer in this process; answers its port."""
    if kind == "tls":
        return tls_server(*args)
    if kind == "proxy":
        return proxy(*args)
    if kind == "answer":
        return proxy(args[0], answers=[codecs.escape_decode(a.encode())[0] for a in args[1:]])
    if kind == "trickle":
        return trickle(int(args[0]), float(args[1]), *args[2:])
    if kind == "cut":
        return cut_server(*args)
    raise ValueError(kind)


if __name__ == "__main__":
    print(start(sys.argv[1], *sys.argv[2:]), flush=True)
    while True:
        time.sleep(3600)
