#!/usr/bin/python3
"""A mail server for the TLS client's tests, on the distribution's aiosmtpd
and Python's ssl: one loopback port, STARTTLS (--mode starttls), TLS from the
first byte (--mode implicit) or clear without STARTTLS (--mode clear).  One
account (--user, --password) may log in with LOGIN or PLAIN, and only over
TLS.  Each mail accepted is written to --out as <n>.eml (the data as the
server received it, dots removed); one line per mail goes to --out/log with
the TLS protocol and cipher it came over ("clear" without TLS).  Prints
READY on stdout once it accepts connections, then runs until it is killed.
"""
import argparse
import asyncio
import os
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Saver:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(self.out, "%d.eml.part" % self.count), "wb") as f:
            f.write(envelope.original_content)
        os.rename(os.path.join(self.out, "%d.eml.part" % self.count), os.path.join(self.out, "%d.eml" % self.count))
        transport = getattr(server, "transport", None)
        tls = transport.get_extra_info("ssl_object") if transport is not None else None
        text = "tls %s %s" % (tls.version(), tls.cipher()[0]) if tls is not None else "clear"
        with open(os.path.join(self.out, "log"), "a") as f:
            f.write("%d %s %s rcpt=%s\n" % (self.count, text, envelope.mail_from, ",".join(envelope.rcpt_tos)))
        return "250 OK queued as %d" % self.count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=["starttls", "implicit", "clear"], required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    context = None
    if args.mode != "clear":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user and
              auth_data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False)

    kwargs = dict(hostname="127.0.0.1", port=args.port, authenticator=authenticate, auth_require_tls=True)
    if args.mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    elif args.mode == "implicit":
        # The whole port is TLS: the login needs no STARTTLS first.
        kwargs.update(ssl_context=context, auth_require_tls=False)
    controller = Controller(Saver(args.out), **kwargs)
    controller.start()
    print("READY", flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
