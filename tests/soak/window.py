"""The window under Xvfb with --demo: a job started by a click or by keys, then killed (SIGKILL,
SIGTERM) or stopped with Esc at a moment drawn from the seed. The journal must then hold whole
lines only, each one the job could have produced, none twice; after Esc, every line the list
shows, in the list's order."""

import os
import random
import re
import signal
import subprocess
import time

# Where the window's controls sit, from its fixed layout: centres of the buttons and lists.
COLLECT_BUTTON = (153, 443)
CHECK_BUTTON = (308, 444)
COUNT_BOX = (85, 442)
LISTS = {"collected": (120, 200), "free": (350, 200)}
# The demo listing's names: a first letter a-m, then n-z or digits, .com or .net.
EMPTY = b"(soak: nothing copied)"
DEMO_NAME = re.compile(r"^[a-m][n-z0-9]{0,99}\.(com|net)$")


def demo_free(name):
    """The demo availability endpoint's answer, as it computes it."""
    label, _, suffix = name.partition(".")
    h = 1469598103934665603
    for part in (b"available", b"\x1f", f"{label}.{suffix}".encode()):
        for c in part:
            h = ((h ^ c) * 1099511628211) & ((1 << 64) - 1)
    return h % 3 == 0


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                         "1024x768x24", "-nolisten", "tcp"], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


class WindowPlay:
    def __init__(self, program, display, seed, folder):
        self.program = program
        self.display = display
        self.seed = seed
        self.folder = folder
        self.faults = []
        self.steps = []
        rng = random.Random(f"window-{seed}")
        self.start_by = rng.choice(("click", "keys"))
        self.count = rng.randint(200, 3000)
        self.also_check = rng.random() < 0.5
        self.end = rng.choice(("KILL", "TERM", "Esc", "Esc"))
        self.end_at = rng.uniform(0.2, 3.0)
        self.env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb",
                        XDG_DATA_HOME=os.path.join(folder, "data"),
                        XDG_CONFIG_HOME=os.path.join(folder, "config"), HOME=folder,
                        LC_ALL="C.UTF-8")

    def describe(self):
        return (f"window: collect {self.count} by {self.start_by}"
                f"{', then check' if self.also_check else ''}; {self.end} at {self.end_at:.2f}s")

    def xdo(self, *args):
        self.steps.append("xdotool " + " ".join(args))
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=20).stdout.strip()

    def click(self, where):
        self.xdo("mousemove", "--window", self.wid, str(where[0]), str(where[1]), "click", "1")

    def list_text(self, where):
        """What a list shows, through the clipboard. An empty list copies nothing, so a mark put
        there first stands for it."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=EMPTY, env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        self.click(where)
        self.xdo("key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        time.sleep(0.3)
        got = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                             capture_output=True, timeout=10)
        return "" if got.stdout == EMPTY else got.stdout.decode("utf-8", "replace")

    def journals(self):
        folder = os.path.join(self.folder, "data", "domain-hunter")
        found = {}
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                kind = name.rsplit("-", 1)[-1].removesuffix(".txt")
                with open(os.path.join(folder, name), "rb") as f:
                    found.setdefault(kind, []).append((name, f.read()))
        return found

    def play(self):
        argv = [self.program, "--demo"]
        self.steps.append("DISPLAY=%s XDG_DATA_HOME=%s %s" % (self.display.name,
                                                             self.env["XDG_DATA_HOME"],
                                                             " ".join(argv)))
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, process_group=0)
        try:
            self.wid = ""
            for _ in range(100):
                self.wid = self.xdo("search", "--onlyvisible", "--pid", str(process.pid))
                if self.wid:
                    self.wid = self.wid.split()[-1]
                    break
                time.sleep(0.1)
            if not self.wid:
                self.faults.append("the window never showed")
                return self.faults
            time.sleep(0.3)
            self.xdo("windowfocus", "--sync", self.wid)
            if self.start_by == "click":
                self.click(COUNT_BOX)
                self.xdo("key", "ctrl+a")
                self.xdo("type", str(self.count))
                self.click(COLLECT_BUTTON)
            else:
                # Into the count box, then Tab to 采集 and press it with the space bar.
                self.click(COUNT_BOX)
                self.xdo("key", "ctrl+a")
                self.xdo("type", str(self.count))
                self.xdo("key", "Tab", "space")
            started = time.monotonic()
            if self.also_check:
                time.sleep(min(self.end_at, 1.0))
                self.click(CHECK_BUTTON)
            time.sleep(max(0.0, started + self.end_at - time.monotonic()))
            self.finish(process)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
        return self.faults

    def finish(self, process):
        shown = {}
        if self.end == "Esc":
            self.xdo("windowfocus", "--sync", self.wid)
            self.xdo("key", "Escape")
            time.sleep(3.0)  # the jobs' end after a stop
            for kind, where in LISTS.items():
                shown[kind] = self.list_text(where)
            process.kill()
        else:
            number = signal.SIGKILL if self.end == "KILL" else signal.SIGTERM
            sent = time.monotonic()
            self.steps.append(f"kill -{self.end} {process.pid}")
            process.send_signal(number)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                self.faults.append(f"still running 10 s after SIG{self.end}")
            if self.end == "TERM" and process.poll() is not None and \
                    time.monotonic() - sent > 3.0:
                self.faults.append(f"ended {time.monotonic() - sent:.1f} s after SIGTERM")
        self.check_journals(shown)

    def check_journals(self, shown):
        # No journal at all is fine when the job had shown nothing yet; after Esc the lists say.
        journals = self.journals()
        collected = []
        for kind, files in journals.items():
            for name, data in files:
                if data and not data.endswith(b"\n"):
                    self.faults.append(f"{name} ends in half a line: {data[-30:]!r}")
                lines = data.decode("utf-8", "replace").splitlines()
                if len(set(lines)) != len(lines):
                    self.faults.append(f"{name} holds a line twice")
                for line in lines:
                    if not DEMO_NAME.match(line):
                        self.faults.append(f"{name}: {line!r} is no line the job makes")
                        break
                    if kind == "free" and not demo_free(line):
                        self.faults.append(f"{name}: {line} is not free")
                        break
                if kind == "collected":
                    collected += lines
        known = set(collected)
        for kind in ("free", "failed"):
            strays = [line for _, data in journals.get(kind, [])
                      for line in data.decode("utf-8", "replace").splitlines()
                      if line not in known]
            if strays:
                self.faults.append(f"the {kind} journal holds names never collected: {strays[:3]}")
        for kind, text in shown.items():
            files = journals.get(kind, [])
            journal = [line for _, data in files for line in data.decode().splitlines()]
            listed = [line.strip() for line in text.splitlines() if line.strip()]
            if kind == "collected" and journal != listed:
                self.faults.append(f"the collected journal ({len(journal)} lines) is not the "
                                   f"list ({len(listed)} lines) line for line")
            if kind == "free" and journal != listed:
                self.faults.append(f"the free journal ({len(journal)} lines) is not the list "
                                   f"({len(listed)} lines) line for line")

    def report(self):
        lines = [f"window seed {self.seed}: {self.describe()}"]
        lines += [f"  FAULT: {f}" for f in self.faults]
        lines += ["  steps:"] + [f"    {s}" for s in self.steps]
        lines.append(f"  replay: scripts/soak.sh --window-seed {self.seed}")
        return "\n".join(lines)
