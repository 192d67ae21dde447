"""A real SMTP server for the mail tests: aiosmtpd on 127.0.0.1, STARTTLS and AUTH.

Usage: smtp_server.py DIR [--no-starttls] [--cert NAME] [--listen-later] [--hang-data] [--control FILE]
Makes a CA and server certificates in DIR when missing (with openssl), binds a loopback port of its
own, prints "port N" and listens there, stores every message as DIR/mail-N.eml, each of its
attachments as DIR/mail-N-<file name> (as Python's own MIME parser reads it) and every AUTH attempt
in DIR/auth.log.
With --listen-later the port stays bound but is not listened on (a client is refused there, and no
other program can take it) until the line "listen" comes in; it says "listening" once it does.
With --hang-data it takes each message whole but never answers it, and stores nothing but
DIR/hung-N (an empty file) once the message is in.
Runs until its standard input closes. With --control (a test program under Wine, which cannot hand
a Linux program its pipes) the lines come over a loopback connection instead: it writes
"port N control M" to FILE, takes one connection at M, reads its lines and ends when that
connection ends, closing it from its side once it has stopped.
"""
import asyncio
import email
import email.policy
import os
import socket
import ssl
import subprocess
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

USER, PASSWORD = "kiln@example.test", "s3cret-pass"
# How long the control connection may take to come (a test program that never connects).
CONTROL_WAIT_S = 30


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certs(d):
    if os.path.exists(os.path.join(d, "ca.pem")):
        return
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=tevrf test CA", cwd=d)
    for name, san in (("localhost", "DNS:localhost,IP:127.0.0.1"), ("other", "DNS:otherhost")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", f"/CN={name}", cwd=d)
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=d)


class Handler:
    def __init__(self, d, hang):
        self.d, self.n, self.hang = d, 0, hang

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        if self.hang:
            open(os.path.join(self.d, f"hung-{self.n}"), "wb").close()
            await asyncio.Event().wait()
        content = envelope.original_content or envelope.content
        message = email.message_from_bytes(content, policy=email.policy.default)
        for part in message.iter_attachments():
            name = os.path.basename(part.get_filename() or "unnamed")
            with open(os.path.join(self.d, f"mail-{self.n}-{name}"), "wb") as f:
                f.write(part.get_payload(decode=True))
        with open(os.path.join(self.d, f"mail-{self.n}.eml"), "wb") as f:
            f.write(content)
        return "250 OK"


class BoundController(Controller):
    """Serves on a socket that is already bound, instead of binding a port of its own."""

    def __init__(self, handler, sock, **kwargs):
        self.sock = sock
        super().__init__(handler, port=sock.getsockname()[1], **kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock, ssl=self.ssl_context)


def main():
    d = sys.argv[1]
    starttls = "--no-starttls" not in sys.argv
    cert = sys.argv[sys.argv.index("--cert") + 1] if "--cert" in sys.argv else "localhost"
    make_certs(d)

    def authenticator(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(d, "auth.log"), "a") as f:
            f.write(f"{mechanism} {auth_data.login.decode()}\n")
        ok = auth_data.login.decode() == USER and auth_data.password.decode() == PASSWORD
        return AuthResult(success=ok)

    # The socket stays bound from the choice of its port to the server's end: nothing else can
    # take the port in between.
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    kwargs = dict(hostname="127.0.0.1", authenticator=authenticator, auth_required=True)
    if starttls:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(os.path.join(d, f"{cert}.pem"), os.path.join(d, f"{cert}.key"))
        kwargs.update(tls_context=ctx, require_starttls=True, auth_require_tls=True)
    else:
        kwargs.update(auth_require_tls=False)
    controller = BoundController(Handler(d, "--hang-data" in sys.argv), sock, **kwargs)
    later = "--listen-later" in sys.argv
    if not later:
        controller.start()
    connection = None
    if "--control" in sys.argv:
        control = socket.socket()
        control.bind(("127.0.0.1", 0))
        control.listen(1)
        info = sys.argv[sys.argv.index("--control") + 1]
        with open(info + ".new", "w") as f:
            f.write(f"port {controller.port} control {control.getsockname()[1]}\n")
        os.rename(info + ".new", info)
        control.settimeout(CONTROL_WAIT_S)
        connection, _ = control.accept()
        control.close()
        connection.settimeout(None)
        lines = connection.makefile("r")
        say = lambda text: connection.sendall(text.encode() + b"\n")
    else:
        print(f"port {controller.port}", flush=True)
        lines = sys.stdin
        say = lambda text: print(text, flush=True)
    try:
        for line in iter(lines.readline, ""):
            if line.strip() == "listen" and later:
                controller.start()
                later = False
                say("listening")
    finally:
        if not later:
            controller.stop()
        if connection:
            connection.close()


if __name__ == "__main__":
    main()
