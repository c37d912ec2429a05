"""HTTPS fakes of the listing, availability and filing endpoints, which know the true answer
for every name and misbehave per request as a scenario asks.

Every body's length is declared (Content-Length or chunked), so a body cut short is a fault the
program can see. The faults are drawn from the scenario's seed and the request's key and its
count, so one request meets the same fault whatever order the workers ask in.
"""

import hashlib
import json
import random
import socket
import socketserver
import ssl
import struct
import subprocess
import threading
import time
import urllib.parse

LISTING_PATH = "/ajax/yuming/guoqi.ashx"
AVAILABILITY_PATH = "/shop/domain-search.php"
FILING_PATH = "/search/"
PAGE_SIZE = 50

FAULTS = ("429", "429-wait", "5xx", "408", "reset", "cut", "cut-chunked", "stall", "slow",
          "error-with-word")


def _hash(salt, text):
    return int.from_bytes(hashlib.sha256((salt + "\x1f" + text).encode()).digest()[:8], "big")


def is_free(name):
    return _hash("available", name) % 3 == 0


def filing_title(name):
    """The title the filing page shows for `name`, or None when it is not filed."""
    h = _hash("filing", name)
    if h % 4 != 0:
        return None
    cities = ("北京", "上海", "深圳", "杭州")
    kinds = ("科技有限公司", "网络工作室", "信息咨询中心")
    return cities[(h >> 8) % 4] + kinds[(h >> 16) % 3] + " " + name.split(".")[0]


def listing_names(seed, count):
    """The names the listing serves, page after page: distinct, valid, one dot each."""
    rng = random.Random(f"listing-{seed}")
    names, seen = [], set()
    while len(names) < count:
        label = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789")
                        for _ in range(rng.randint(3, 9)))
        name = "l" + label + rng.choice((".com", ".net", ".cn"))
        if name not in seen:
            seen.add(name)
            names.append(name)
    return names


def make_certificates(folder):
    """A CA and a certificate for 127.0.0.1 signed by it, made now with openssl."""
    ca_key, ca, key, csr, cert = (f"{folder}/{n}" for n in
                                  ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ext = f"{folder}/san.cnf"
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
                    "-out", ca, "-days", "2", "-subj", "/CN=soak test CA"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return ca, cert, key


class _Request:
    def __init__(self, method, target, headers, body):
        self.method, self.target, self.headers, self.body = method, target, headers, body
        parsed = urllib.parse.urlsplit(target)
        self.path = urllib.parse.unquote(parsed.path)
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)


class _Closed(Exception):
    pass


class Fakes:
    """The three endpoints on one loopback port. `fault_rate` of the requests misbehave, with a
    fault from `faults`, until `calm()` is called."""

    def __init__(self, seed, cert, key, fault_rate=0.0, faults=FAULTS, latency=(0.0, 0.0)):
        self.seed = seed
        self.fault_rate = fault_rate
        self.faults = tuple(faults)
        self.latency = latency
        self._calm = threading.Event()
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._seen = {}
        self.requests = 0
        self.injected = {}
        self.listing = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        fakes = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                fakes._serve(self.request, context)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True
            request_queue_size = 128

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def calm(self):
        self._calm.set()

    def close(self):
        self._stop.set()
        self._calm.set()
        self._server.shutdown()
        self._server.server_close()

    # --- the connection ---------------------------------------------------------------------

    def _serve(self, raw, context):
        raw.settimeout(30)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            return
        buffer = b""
        try:
            while not self._stop.is_set():
                request, buffer = self._read_request(conn, buffer)
                if request is None:
                    return
                if not self._answer(conn, request):
                    return
        except (_Closed, OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    @staticmethod
    def _read_request(conn, buffer):
        while b"\r\n\r\n" not in buffer:
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            buffer += chunk
        head, buffer = buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            key, _, value = line.partition(":")
            headers[key.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or 0)
        while len(buffer) < length:
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            buffer += chunk
        return _Request(method, target, headers, buffer[:length]), buffer[length:]

    # --- what each endpoint answers ---------------------------------------------------------

    def truth_body(self, request):
        """(key, body, content type, what the fake would call a hit's text) for a request."""
        if request.path == AVAILABILITY_PATH:
            label = request.query.get("domain_names[]", [""])[0]
            tld = request.query.get("tlds[]", [""])[0]
            name = f"{label}.{tld}"
            if is_free(name):
                body = {"result": [{"domain": name, "status": "available", "price": "55.00"}]}
            else:
                # Never echoes the name: a label holding the word would turn a refusal into a hit.
                body = {"result": [{"status": "taken", "price": ""}]}
            return name, json.dumps(body).encode(), "application/json; charset=utf-8"
        if request.path.startswith(FILING_PATH):
            name = request.path[len(FILING_PATH):]
            return name, filing_page(name).encode(), "text/html; charset=utf-8"
        if request.path == LISTING_PATH:
            form = urllib.parse.parse_qs(request.body.decode("latin-1"))
            page = int((form.get("pageIndex", ["0"])[0] or "0").split(",")[0] or 0)
            names = self.listing[(page - 1) * PAGE_SIZE:page * PAGE_SIZE] if page >= 1 else []
            body = {"code": 200, "msg": "ok", "page": page,
                    "data": [{"Fulldomain": n, "Deldate": "2024-01-01"} for n in names]}
            return f"page{page}", json.dumps(body, ensure_ascii=False).encode(), \
                "application/json; charset=utf-8"
        return None, b"not here", "text/plain"

    def _fault_for(self, key):
        with self._lock:
            self.requests += 1
            count = self._seen.get(key, 0)
            self._seen[key] = count + 1
        if self._calm.is_set() or self.fault_rate <= 0 or not self.faults:
            return None
        rng = random.Random(f"{self.seed}/{key}/{count}")
        if rng.random() >= self.fault_rate:
            return None
        fault = rng.choice(self.faults)
        with self._lock:
            self.injected[fault] = self.injected.get(fault, 0) + 1
        return fault, rng

    def _answer(self, conn, request):
        key, body, kind = self.truth_body(request)
        if key is None:
            self._send(conn, 404, body, "text/plain")
            return True
        low, high = self.latency
        if high > 0 and not self._calm.is_set():
            time.sleep(random.uniform(low, high))
        drawn = self._fault_for(key)
        if drawn is None:
            self._send(conn, 200, body, kind)
            return True
        fault, rng = drawn
        if fault == "429":
            self._send(conn, 429, b"Too Many Requests", "text/plain")
        elif fault == "429-wait":
            self._send(conn, 429, b"slow down", "text/plain",
                       # A whole second now and then: the job waits it out in full.
                       [("Retry-After", "1" if rng.random() < 0.05 else "0")])
        elif fault == "5xx":
            self._send(conn, rng.choice((500, 502, 503, 504)), b"Service Temporarily Unavailable",
                       "text/html")
        elif fault == "408":
            self._send(conn, 408, b"Request Timeout", "text/plain")
        elif fault == "error-with-word":
            # An error page that reads like a hit: the word for availability, a record for filing.
            word = filing_page(key, force_title="错误页 " + key) if request.path.startswith(
                FILING_PATH) else '{"result":[{"status":"available"}]} Service Unavailable'
            self._send(conn, rng.choice((403, 500, 503)), word.encode(), kind)
        elif fault == "reset":
            self._reset(conn)
            return False
        elif fault == "cut":
            head = self._head(200, kind, [("Content-Length", str(len(body)))])
            conn.sendall(head + body[:rng.randint(0, max(0, len(body) - 1))])
            return False
        elif fault == "cut-chunked":
            head = self._head(200, kind, [("Transfer-Encoding", "chunked")])
            part = body[:rng.randint(1, max(1, len(body) - 1))]
            conn.sendall(head + b"%x\r\n" % len(part) + part + b"\r\n")
            return False
        elif fault == "stall":
            # Under the program's time-outs, so the request still ends with the answer.
            head = self._head(200, kind, [("Content-Length", str(len(body)))])
            conn.sendall(head + body[:len(body) // 2])
            self._calm.wait(rng.uniform(0.5, 3.0))
            conn.sendall(body[len(body) // 2:])
        elif fault == "slow":
            head = self._head(200, kind, [("Content-Length", str(len(body)))])
            conn.sendall(head)
            step = max(1, len(body) // 8)
            for i in range(0, len(body), step):
                conn.sendall(body[i:i + step])
                time.sleep(rng.uniform(0.01, 0.08))
        return True

    @staticmethod
    def _head(status, kind, extra=()):
        reasons = {200: "OK", 403: "Forbidden", 404: "Not Found", 408: "Request Timeout",
                   429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
                   503: "Service Unavailable", 504: "Gateway Timeout"}
        lines = [f"HTTP/1.1 {status} {reasons.get(status, 'Status')}", f"Content-Type: {kind}"]
        lines += [f"{k}: {v}" for k, v in extra]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def _send(self, conn, status, body, kind, extra=()):
        conn.sendall(self._head(status, kind, [("Content-Length", str(len(body)))] + list(extra))
                     + body)

    @staticmethod
    def _reset(conn):
        try:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
        except OSError:
            pass


def filing_page(name, force_title=None):
    title = force_title if force_title is not None else filing_title(name)
    page = ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>ICP备案查询</title></head>\n'
            '<body><div class="result-list">\n')
    if title is None:
        page += '<div class="empty" title="暂无数据">暂无备案信息</div>\n'
    else:
        page += (f'<div class="ranking-item"><a href="/icp/{name}" class="ranking-wzBaxhs '
                 f'link-click" target="_blank" title="{title}">{title}</a><span class="tag">已备案'
                 '</span><a class="follow" onclick="common.stopPropagation(event)">关注</a></div>\n')
    return page + "</div></body></html>\n"
