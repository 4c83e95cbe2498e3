"""Test certificates made with the openssl command-line program.

A test CA, a TLS server certificate for 127.0.0.1, and issuer certificates
as the authority hands them out (subject serialNumber "CUIT nnnnnnnnnnn")
with their PKCS#12 files, with or without a password. Nothing made here has
any value outside a test run.

Command line (prints one JSON line with the file names):
  certs.py ca DIR
  certs.py intermediate --ca DIR --out DIR
  certs.py tls --ca DIR --out DIR --name NAME --cn CN [--san SAN]
  certs.py issuer --ca DIR --out DIR --cuit 20123456789 [--password PW]
                  [--name BASE] [--cn CN] [--org ORG] [--expired] [--legacy]
"""
import argparse
import json
import os
import subprocess
import tempfile

OPENSSL = os.environ.get("ZORVTAK_OPENSSL") or "openssl"


def _run(args, env_extra=None, cwd=None):
    env = dict(os.environ)
    if env_extra:
        env.update(env_extra)
    p = subprocess.run([OPENSSL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, cwd=cwd)
    if p.returncode != 0:
        raise RuntimeError("openssl %s failed (%d): %s" % (
            " ".join(args[:2]), p.returncode, p.stderr.decode(errors="replace")))
    return p.stdout


def make_ca(directory, name="Zorv Test CA"):
    """Creates (or reuses) ca.pem / ca.key in `directory`."""
    os.makedirs(directory, exist_ok=True)
    crt = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "ca.key")
    if not (os.path.exists(crt) and os.path.exists(key)):
        _run(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-sha256", "-days", "3650",
              "-subj", "/C=AR/O=Zorv Test/CN=" + name,
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign",
              "-keyout", key, "-out", crt])
        os.chmod(key, 0o600)
    return {"ca_file": crt, "ca_key": key}


def _sign(ca_dir, csr, out, days, extfile, expired=False):
    """Signs a request with `openssl ca` so validity dates can lie in the past."""
    ca = make_ca(ca_dir)
    db = os.path.join(ca_dir, "db")
    os.makedirs(db, exist_ok=True)
    index = os.path.join(db, "index.txt")
    if not os.path.exists(index):
        open(index, "w").close()
    serial = os.path.join(db, "serial")
    if not os.path.exists(serial):
        with open(serial, "w") as f:
            f.write(os.urandom(8).hex() + "\n")
    conf = os.path.join(db, "ca.cnf")
    with open(conf, "w") as f:
        f.write("[ca]\ndefault_ca=test\n[test]\n"
                "dir=%s\ndatabase=%s\nserial=%s\nnew_certs_dir=%s\n"
                "certificate=%s\nprivate_key=%s\ndefault_md=sha256\npolicy=anything\n"
                "unique_subject=no\ncopy_extensions=none\n"
                "[anything]\ncountryName=optional\norganizationName=optional\n"
                "commonName=optional\nserialNumber=optional\n"
                % (db, index, serial, db, ca["ca_file"], ca["ca_key"]))
    args = ["ca", "-batch", "-config", conf, "-in", csr, "-out", out, "-notext",
            "-preserveDN", "-extfile", extfile]
    if expired:
        args += ["-startdate", "20200101000000Z", "-enddate", "20210101000000Z"]
    else:
        args += ["-days", str(days)]
    _run(args)


def make_intermediate(ca_dir, directory, name="Zorv Test Intermediate CA"):
    """A CA signed by the CA in `ca_dir`, kept in `directory` as ca.pem and
    ca.key (so that `directory` serves as `ca_dir` to sign with it)."""
    os.makedirs(directory, exist_ok=True)
    crt = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "ca.key")
    with tempfile.TemporaryDirectory() as tmp:
        csr = os.path.join(tmp, "ca.csr")
        ext = os.path.join(tmp, "ext.cnf")
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
        _run(["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-subj", "/C=AR/O=Zorv Test/CN=" + name, "-keyout", key, "-out", csr])
        _sign(ca_dir, csr, crt, 3650, ext)
    os.chmod(key, 0o600)
    return {"ca_file": crt, "ca_key": key}


def make_server_cert(ca_dir, directory):
    """TLS certificate for 127.0.0.1 / localhost signed by the test CA."""
    crt = os.path.join(directory, "server.pem")
    key = os.path.join(directory, "server.key")
    if os.path.exists(crt) and os.path.exists(key):
        return {"cert": crt, "key": key}
    return make_tls_cert(ca_dir, directory, "server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", days=3650)


def make_tls_cert(ca_dir, directory, name, cn, san=None, days=30):
    """A TLS server certificate signed by the CA in `ca_dir`, with the
    subject CN `cn` and the subjectAltName `san` in openssl's form
    ("DNS:a.example,IP:127.0.0.1"), or none: <name>.pem and <name>.key."""
    os.makedirs(directory, exist_ok=True)
    crt = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    with tempfile.TemporaryDirectory() as tmp:
        csr = os.path.join(tmp, "tls.csr")
        ext = os.path.join(tmp, "ext.cnf")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n")
            if san:
                f.write("subjectAltName=%s\n" % san)
        _run(["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-subj", "/CN=" + cn, "-keyout", key, "-out", csr])
        _sign(ca_dir, csr, crt, days, ext)
    os.chmod(key, 0o600)
    return {"cert": crt, "key": key}


def make_issuer(ca_dir, out_dir, cuit, password="", name=None, cn="zorvtest",
                org="ZORV TEST SA", expired=False, legacy=False, days=730):
    """An issuer certificate with "CUIT <cuit>" in the subject serialNumber.

    Writes <name>.crt, <name>.key (unencrypted, for tests that sign directly)
    and <name>.p12 (under `password`, empty for none; `legacy` uses the old
    RC2/3DES encryption that OpenSSL 3 reads only with -legacy)."""
    os.makedirs(out_dir, exist_ok=True)
    name = name or ("issuer_%s" % cuit)
    crt = os.path.join(out_dir, name + ".crt")
    key = os.path.join(out_dir, name + ".key")
    p12 = os.path.join(out_dir, name + ".p12")
    with tempfile.TemporaryDirectory() as tmp:
        csr = os.path.join(tmp, "issuer.csr")
        ext = os.path.join(tmp, "ext.cnf")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n")
        subj = "/C=AR/O=%s/CN=%s/serialNumber=CUIT %s" % (org, cn, cuit)
        _run(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subj,
              "-keyout", key, "-out", csr])
        _sign(ca_dir, csr, crt, days, ext, expired=expired)
    os.chmod(key, 0o600)
    args = ["pkcs12", "-export", "-in", crt, "-inkey", key, "-out", p12,
            "-name", cn, "-passout", "env:ZORV_TEST_P12_PASSWORD"]
    if legacy:
        args.append("-legacy")
    _run(args, env_extra={"ZORV_TEST_P12_PASSWORD": password})
    return {"crt": crt, "key": key, "p12": p12, "password": password, "cuit": cuit,
            "subject": subj}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    a = sub.add_parser("ca")
    a.add_argument("dir")
    b = sub.add_parser("issuer")
    b.add_argument("--ca", required=True)
    b.add_argument("--out", required=True)
    b.add_argument("--cuit", required=True)
    b.add_argument("--password", default="")
    b.add_argument("--name")
    b.add_argument("--cn", default="zorvtest")
    b.add_argument("--org", default="ZORV TEST SA")
    b.add_argument("--expired", action="store_true")
    b.add_argument("--legacy", action="store_true")
    i = sub.add_parser("intermediate")
    i.add_argument("--ca", required=True)
    i.add_argument("--out", required=True)
    t = sub.add_parser("tls")
    t.add_argument("--ca", required=True)
    t.add_argument("--out", required=True)
    t.add_argument("--name", required=True)
    t.add_argument("--cn", required=True)
    t.add_argument("--san")
    o = ap.parse_args(argv)
    if o.cmd == "ca":
        print(json.dumps(make_ca(o.dir)))
    elif o.cmd == "intermediate":
        print(json.dumps(make_intermediate(o.ca, o.out)))
    elif o.cmd == "tls":
        print(json.dumps(make_tls_cert(o.ca, o.out, o.name, o.cn, o.san)))
    else:
        print(json.dumps(make_issuer(o.ca, o.out, o.cuit, o.password, o.name, o.cn, o.org,
                                     o.expired, o.legacy)))


if __name__ == "__main__":
    main()
