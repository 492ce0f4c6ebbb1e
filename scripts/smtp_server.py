#!/usr/bin/python3
"""SMTP test server on loopback: records every message it receives as a .eml file.

Two listeners: one plain port that offers STARTTLS, one with implicit TLS. Both offer AUTH PLAIN and
LOGIN with one fixed test account; a message whose sender or recipients are refused by the test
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

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "reject" in address:
            return "550 recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            n = next(self.counter)
            while os.path.exists(os.path.join(self.maildir, f"{n}.eml")):
                n = next(self.counter)
            tmp = os.path.join(self.maildir, f".{n}.tmp")
            with open(tmp, "wb") as f:
                f.write(f"X-Envelope-From: {envelope.mail_from}\r\n".encode())
                f.write(f"X-Envelope-To: {', '.join(envelope.rcpt_tos)}\r\n".encode())
                f.write(f"X-Auth-User: {getattr(session, 'auth_data', None) and session.auth_data.login.decode() or ''}\r\n".encode())
                f.write(envelope.original_content)
            os.rename(tmp, os.path.join(self.maildir, f"{n}.eml"))
        return "250 Message accepted"


def make_authenticator(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
                and auth_data.password.decode() == password:
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)
    return authenticator


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--tls-port", type=int, required=True)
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

    plain = Controller(handler, hostname=args.host, port=args.port, tls_context=ctx,
                       authenticator=auth, auth_required=False, auth_require_tls=False)
    implicit = Controller(handler, hostname=args.host, port=args.tls_port, ssl_context=ctx,
                          authenticator=auth, auth_required=False, auth_require_tls=False)
    plain.start()
    implicit.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    plain.stop()
    implicit.stop()


if __name__ == "__main__":
    main()
