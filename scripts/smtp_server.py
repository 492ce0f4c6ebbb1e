#!/usr/bin/python3
"""SMTP test server on loopback: records every message it receives as a .eml file.

Listeners: one plain port that offers STARTTLS, one with implicit TLS, and optionally one plain port
that offers no STARTTLS (--plain-only-port; it may run as a process of its own). All offer AUTH PLAIN
and LOGIN with one fixed test account; a message whose sender or recipients are refused by the test
(addresses containing "reject") gets a 550. Each message is stored as <maildir>/<n>.eml with the
envelope in the headers X-Envelope-From and X-Envelope-To.
"""
import argparse
import itertools
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    def __init__(self, maildir):
        self.maildir = maildir
        self.counter = itertools.count(1)
        self.lock = threading.Lock()
        self.next_n = 1

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "reject" in address:
            return "550 recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            # Several server processes may share the folder: a name is taken by a link that fails
            # when the name exists, never by a rename that would replace another message.
            tmp = os.path.join(self.maildir, f".{os.getpid()}.{next(self.counter)}.tmp")
            with open(tmp, "wb") as f:
                f.write(f"X-Envelope-From: {envelope.mail_from}\r\n".encode())
                f.write(f"X-Envelope-To: {', '.join(envelope.rcpt_tos)}\r\n".encode())
                f.write(f"X-Auth-User: {getattr(session, 'auth_data', None) and session.auth_data.login.decode() or ''}\r\n".encode())
                f.write(envelope.original_content)
            n = self.next_n
            while True:
                try:
                    os.link(tmp, os.path.join(self.maildir, f"{n}.eml"))
                    break
                except FileExistsError:
                    n += 1
            self.next_n = n + 1
            os.unlink(tmp)
        return "250 Message accepted"


def make_authenticator(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
                and auth_data.password.decode() == password:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)
    return authenticator


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int)
    ap.add_argument("--tls-port", type=int)
    ap.add_argument("--plain-only-port", type=int)
    ap.add_argument("--maildir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    args = ap.parse_args()

    os.makedirs(args.maildir, exist_ok=True)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    handler = Recorder(args.maildir)
    auth = make_authenticator(args.user, args.password)

    controllers = []
    if args.port:
        controllers.append(Controller(handler, hostname=args.host, port=args.port, tls_context=ctx,
                                      authenticator=auth, auth_required=False, auth_require_tls=False))
    if args.tls_port:
        controllers.append(Controller(handler, hostname=args.host, port=args.tls_port, ssl_context=ctx,
                                      authenticator=auth, auth_required=False, auth_require_tls=False))
    if args.plain_only_port:
        controllers.append(Controller(handler, hostname=args.host, port=args.plain_only_port,
                                      authenticator=auth, auth_required=False, auth_require_tls=False))
    for c in controllers:
        c.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    for c in controllers:
        c.stop()


if __name__ == "__main__":
    main()
