"""Real proxies beside the program: tinyproxy and microsocks on loopback, killed and started
again on the same port when a scenario says so."""

import os
import signal
import socket
import subprocess
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


class Proxy:
    """One proxy process. `kind`: tinyproxy, tinyproxy-403 (refuses CONNECT to our port),
    tinyproxy-auth, microsocks, microsocks-auth. `url` is what the program is given: the auth
    kinds get a wrong password there."""

    def __init__(self, kind, folder, index):
        self.kind = kind
        self.port = free_port()
        self.process = None
        self.config = None
        self.lock = threading.Lock()
        if kind.startswith("tinyproxy"):
            self.config = os.path.join(folder, f"tinyproxy{index}.conf")
            lines = [f"Port {self.port}", "Listen 127.0.0.1", "Allow 127.0.0.1", "Timeout 30",
                     "MaxClients 64", "LogLevel Critical", "DisableViaHeader Yes"]
            if kind == "tinyproxy-403":
                lines.append("ConnectPort 443")
            if kind == "tinyproxy-auth":
                lines.append("BasicAuth soak right%pass")
            with open(self.config, "w") as f:
                f.write("\n".join(lines) + "\n")
            scheme = "http"
        else:
            scheme = "socks5h" if index % 2 else "socks5"
        credentials = "soak:wrong%40pass@" if kind.endswith("-auth") else ""
        self.url = f"{scheme}://{credentials}127.0.0.1:{self.port}"
        self.start()

    def argv(self):
        if self.config:
            return ["tinyproxy", "-d", "-c", self.config]
        argv = ["microsocks", "-i", "127.0.0.1", "-p", str(self.port)]
        if self.kind == "microsocks-auth":
            argv += ["-u", "soak", "-P", "right-pass"]
        return argv

    def start(self):
        with self.lock:
            if self.process and self.process.poll() is None:
                return
            self.process = subprocess.Popen(self.argv(), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
        _listening(self.port)

    def kill(self):
        with self.lock:
            if self.process and self.process.poll() is None:
                self.process.send_signal(signal.SIGKILL)
                self.process.wait()

    def close(self):
        self.kill()


class Flapper(threading.Thread):
    """Kills a proxy at the given moments and starts it again after the given pauses."""

    def __init__(self, proxy, moments):
        super().__init__(daemon=True)
        self.proxy = proxy
        self.moments = moments  # [(seconds after start, seconds down)]
        self.stop = threading.Event()

    def run(self):
        start = time.monotonic()
        for at, down in self.moments:
            if self.stop.wait(max(0.0, start + at - time.monotonic())):
                return
            self.proxy.kill()
            if self.stop.wait(down):
                self.proxy.start()
                return
            self.proxy.start()
