"""A loopback SMTP server for the e-mail delivery tests, run by Debian's own python3.

usage: smtp_server.py OUT_DIR USER PASSWORD [CERT_PEM KEY_PEM]

With a certificate it offers STARTTLS and takes AUTH only inside it; without one it offers no
STARTTLS and would take AUTH in clear, so a test can see that the client never sends it. Every
command of interest goes to OUT_DIR/commands.log; each message is saved as N.eml, its attachment
as N.zip and its envelope and headers as N.json. The chosen port is written to OUT_DIR/port once
the server is up; it stops when OUT_DIR/stop appears (or after two minutes). Exit code 3: the
aiosmtpd package is missing.
"""
import json
import os
import socket
import ssl
import sys
import time

try:
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
except ImportError:
    sys.exit(3)

OUT, USER, PASSWORD = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
CERT = sys.argv[4:6]


def log(line):
    with open(os.path.join(OUT, "commands.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Recording(SMTP):
    async def smtp_STARTTLS(self, arg):
        log("STARTTLS")
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        log("AUTH tls=%s" % bool(self._tls_protocol))
        return await super().smtp_AUTH(arg)


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        import email
        from email import policy
        Handler.count += 1
        n = Handler.count
        raw = envelope.original_content or envelope.content
        with open(os.path.join(OUT, "%d.eml" % n), "wb") as f:
            f.write(raw)
        msg = email.message_from_bytes(raw, policy=policy.default)
        for part in msg.iter_attachments():
            with open(os.path.join(OUT, "%d.zip" % n), "wb") as f:
                f.write(part.get_payload(decode=True))
            break
        body = msg.get_body(("plain",))
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": [[k, str(v)] for k, v in msg.items()],
            "attachment_name": next((p.get_filename() for p in msg.iter_attachments()), None),
            "body": body.get_content() if body is not None else None,
            "authenticated": bool(session.authenticated),
            "tls": bool(server._tls_protocol),
        }
        with open(os.path.join(OUT, "%d.json" % n), "w", encoding="utf-8") as f:
            json.dump(info, f, ensure_ascii=False)
        log("DATA")
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and \
        auth_data.password == PASSWORD
    log("LOGIN %s" % ("ok" if ok else "refused"))
    return AuthResult(success=ok)


class Ctl(Controller):
    def factory(self):
        return Recording(self.handler, **self.SMTP_kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    tls = None
    if CERT:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(CERT[0], CERT[1])
    port = free_port()
    ctl = Ctl(Handler(), hostname="127.0.0.1", port=port, tls_context=tls,
              require_starttls=tls is not None, auth_require_tls=tls is not None,
              authenticator=authenticator, auth_required=tls is not None)
    ctl.start()
    with open(os.path.join(OUT, "port.tmp"), "w") as f:
        f.write(str(port))
    os.replace(os.path.join(OUT, "port.tmp"), os.path.join(OUT, "port"))
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and not os.path.exists(os.path.join(OUT, "stop")):
        time.sleep(0.05)
    ctl.stop()


main()
