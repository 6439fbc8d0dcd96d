#!/usr/bin/env python3
"""A camera's still-image server for the smoke test of the Windows libcurl:
/basic/... wants Basic, /digest/... Digest (RFC 7616, MD5, qop=auth) of
operador:secreto; the body names the path. Usage: auth_server.py PORT_FILE
It listens on a free loopback port, writes the port to PORT_FILE and ends by
itself after two minutes."""
import base64
import hashlib
import http.server
import re
import secrets
import sys
import time

USER, PASSWORD, REALM = "operador", "secreto", "smoke"
nonces = set()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(header, method, path):
    params = dict((k, v1 or v2) for k, v1, v2 in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', header))
    if params.get("username") != USER or params.get("nonce") not in nonces or params.get("uri") != path:
        return False
    ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
    ha2 = md5(f"{method}:{path}")
    expected = md5(f"{ha1}:{params['nonce']}:{params.get('nc')}:{params.get('cnonce')}:auth:{ha2}")
    return params.get("qop") == "auth" and params.get("response") == expected


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        header = self.headers.get("Authorization", "")
        if self.path.startswith("/basic/"):
            ok = header == "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            challenge = f'Basic realm="{REALM}"'
        elif self.path.startswith("/digest/"):
            ok = header.startswith("Digest ") and digest_ok(header[7:], "GET", self.path)
            nonce = secrets.token_hex(16)
            nonces.add(nonce)
            challenge = f'Digest realm="{REALM}", qop="auth", algorithm=MD5, nonce="{nonce}"'
        else:
            self.send_error(404)
            return
        body = f"still {self.path}".encode() if ok else b"unauthorized"
        self.send_response(200 if ok else 401)
        if not ok:
            self.send_header("WWW-Authenticate", challenge)
        self.send_header("Content-Type", "image/jpeg" if ok else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 1
with open(sys.argv[1], "w") as f:
    f.write(f"{server.server_port}\n")
end = time.monotonic() + 120
while time.monotonic() < end:
    server.handle_request()
