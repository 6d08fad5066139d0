#!/usr/bin/python3
"""A real SMTP server for the mail tests (aiosmtpd), started by a test program.

The test listens on --control; once the server listens itself it connects
there and says "READY <smtp port>". That connection is the test's line to the
server: "CHECK <n> <expected JSON>" is answered with one line (see
check_message.py), and the server ends when the connection closes, that is when
the test ends, however it ends. Each accepted message is saved as msg-<n>.eml
with its envelope in msg-<n>.json before the server answers the final dot; the
commands that matter for the tests are appended to commands.log. TLS
certificates come from a throwaway authority made with openssl in --certs on
first use (ca.der is what the test installs as a trusted root).
"""
import argparse
import asyncio
import fcntl
import hashlib
import json
import logging
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_message  # noqa: E402

# aiosmtpd logs notes about its own deprecated fields on every login; not ours.
logging.getLogger("mail.log").setLevel(logging.ERROR)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(folder, "ready")) and os.path.exists(os.path.join(folder, "selfsigned.pem")):
            return
        p = lambda name: os.path.join(folder, name)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-subj", "/CN=Korvane Test Authority", "-keyout", p("ca.key"), "-out", p("ca.pem"),
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("openssl", "x509", "-in", p("ca.pem"), "-outform", "DER", "-out", p("ca.der"))
        for name, dns in (("localhost", "localhost"), ("wronghost", "wrong.example")):
            run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + dns,
                "-keyout", p(name + ".key"), "-out", p(name + ".csr"))
            with open(p(name + ".ext"), "w") as ext:
                ext.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n"
                          "basicConstraints=CA:FALSE\n" % dns)
            run("openssl", "x509", "-req", "-in", p(name + ".csr"), "-CA", p("ca.pem"),
                "-CAkey", p("ca.key"), "-CAcreateserial", "-days", "30",
                "-extfile", p(name + ".ext"), "-out", p(name + ".pem"))
        # A certificate for the right name that no trusted authority signed.
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
            "-keyout", p("selfsigned.key"), "-out", p("selfsigned.pem"))
        open(p("ready"), "w").close()


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0
        self.reject = set()
        os.makedirs(out, exist_ok=True)

    def log(self, line):
        with open(os.path.join(self.out, "commands.log"), "a") as f:
            f.write(line + "\n")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, "msg-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "tls": session.ssl is not None or server.transport.get_extra_info("sslcontext") is not None,
                       "auth": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None},
                      f)
        return "250 OK saved"


def make_protocol_class(recorder):
    class LoggingSMTP(SMTP):
        async def smtp_STARTTLS(self, arg):
            recorder.log("STARTTLS")
            return await super().smtp_STARTTLS(arg)

        async def smtp_AUTH(self, arg):
            recorder.log("AUTH " + (arg or "").split(" ")[0])
            return await super().smtp_AUTH(arg)

        async def smtp_MAIL(self, arg):
            recorder.log("MAIL " + (arg or ""))
            return await super().smtp_MAIL(arg)

        async def smtp_RCPT(self, arg):
            recorder.log("RCPT " + (arg or ""))
            return await super().smtp_RCPT(arg)
    return LoggingSMTP


def bind(port, wait_seconds):
    deadline = time.monotonic() + wait_seconds
    while True:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
            sock.listen(16)
            return sock
        except OSError:
            sock.close()
            # A fixed port (25) may be held by a test running beside us.
            if port == 0 or time.monotonic() > deadline:
                raise
            time.sleep(0.2)


async def silent_client(reader, writer):
    # Greets, then never answers again: a server that hangs mid-session.
    writer.write(b"220 silent ESMTP\r\n")
    await writer.drain()
    while await reader.read(4096):
        pass
    writer.close()


def make_drip_client(recorder, interval, limit):
    # Sends an endless greeting one byte at a time: every read gets something,
    # so only a limit on the whole session ends it. Gives up after limit seconds.
    async def drip_client(reader, writer):
        recorder.log("CONNECT")
        line = b"220-slow server, one byte at a time\r\n"
        deadline = time.monotonic() + limit
        try:
            while time.monotonic() < deadline:
                for byte in line:
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(interval)
        except (ConnectionError, OSError):
            pass
        writer.close()
    return drip_client


def certificate_fingerprint(pem_path):
    with open(pem_path) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return hashlib.sha256(der).hexdigest().upper()


def serve_the_test(control_port, ready_line, out, stop):
    """The line to the test: says READY, answers CHECK, and stops the server
    when the test closes it (or cannot be reached)."""
    try:
        link = socket.create_connection(("127.0.0.1", control_port), timeout=60)
        link.settimeout(None)
        link.sendall((ready_line + "\n").encode())
        for request in link.makefile("r", encoding="utf-8"):
            verb, _, rest = request.rstrip("\n").partition(" ")
            if verb == "CHECK":
                number, _, expected = rest.partition(" ")
                answer = check_message.check_file(os.path.join(out, "msg-%s.eml" % number), json.loads(expected))
            else:
                answer = "unknown request " + verb
            link.sendall((answer.replace("\n", " | ") + "\n").encode())
    except (OSError, ValueError):
        pass
    finally:
        stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "implicit", "silent", "drip"], default="plain")
    parser.add_argument("--certs", required=True)
    parser.add_argument("--cert-name", default="localhost")
    parser.add_argument("--auth", help="USER:PASSWORD that the server accepts")
    parser.add_argument("--auth-without-tls", action="store_true")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--drip-interval", type=float, default=0.1)
    parser.add_argument("--drip-limit", type=float, default=60)
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control", type=int, required=True, help="the test's port for the line to it")
    args = parser.parse_args()

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    recorder = Recorder(args.out)
    recorder.reject = {a.lower() for a in args.reject}

    context = None
    fingerprint = "-"
    if args.mode in ("starttls", "implicit"):
        make_certificates(args.certs)
        certificate = os.path.join(args.certs, args.cert_name + ".pem")
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(certificate, os.path.join(args.certs, args.cert_name + ".key"))
        fingerprint = certificate_fingerprint(certificate)

    def authenticator(server, session, envelope, mechanism, data):
        if not args.auth or not isinstance(data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user, _, password = args.auth.partition(":")
        ok = data.login.decode("latin-1") == user and data.password.decode("latin-1") == password
        recorder.log("AUTH-RESULT %s" % ("ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False, auth_data=data if ok else None)

    sock = bind(args.port, 60)
    if args.mode == "silent":
        server = loop.run_until_complete(asyncio.start_server(silent_client, sock=sock))
    elif args.mode == "drip":
        server = loop.run_until_complete(asyncio.start_server(
            make_drip_client(recorder, args.drip_interval, args.drip_limit), sock=sock))
    else:
        smtp_class = make_protocol_class(recorder)
        kwargs = dict(hostname="testmail", ident="Korvane test server")
        if args.mode == "starttls":
            kwargs["tls_context"] = context
        if args.auth:
            kwargs["authenticator"] = authenticator
            kwargs["auth_require_tls"] = not (args.auth_without_tls or args.mode == "implicit")
        server = loop.run_until_complete(loop.create_server(
            lambda: smtp_class(recorder, **kwargs), sock=sock,
            ssl=context if args.mode == "implicit" else None))

    ready = "READY %d %s" % (sock.getsockname()[1], fingerprint)
    threading.Thread(target=serve_the_test, daemon=True,
                     args=(args.control, ready, args.out, lambda: loop.call_soon_threadsafe(loop.stop))).start()
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
