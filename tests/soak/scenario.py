"""A scenario drawn from a seed: the input, the jobs, the endpoints' faults, the routes and the
way the first run ends. The same seed draws the same scenario on every machine."""

import random
from dataclasses import dataclass, field

ENDS = ("none", "signal", "signal-group", "timeout", "second", "kill", "reader-closes",
        "dev-full", "fsize", "ignored", "stop-cont")
SIGNALS = ("INT", "TERM", "HUP")
JOB_SHAPES = (("check",), ("check",), ("filing",), ("check", "filing"), ("collect", "check"),
              ("collect", "check", "filing"))
PROXY_KINDS = ("tinyproxy", "microsocks", "tinyproxy-403", "tinyproxy-auth", "microsocks-auth")
TLDS = ("com", "net", "cn", "org")
LABEL_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789"


@dataclass
class Scenario:
    seed: int
    jobs: tuple
    lines: list = field(default_factory=list)  # the input's lines, bytes without their ends
    valid: list = field(default_factory=list)  # distinct valid names in input order
    crlf: bool = False
    bom: bool = False
    from_pipe: bool = False
    collect_count: int = 0
    fault_rate: float = 0.0
    faults: tuple = ()
    latency: tuple = (0.0, 0.0)
    retries: int = 0
    filing_delay_ms: int = 0
    workers: int = 16
    routes: list = field(default_factory=list)  # proxy kinds
    flaps: dict = field(default_factory=dict)  # route index -> [(at, down)]
    report: bool = False
    quiet: bool = True
    end: str = "none"
    signal: str = "INT"
    end_at: float = 0.0
    second_after: float = 0.0
    target: int = 0  # which process of the pipe a signal to one process reaches
    limit_lines: int = 0  # lines the early reader takes, or the output's room under ulimit -f
    stdin_file: bool = False  # the input file given as standard input (< FILE)
    stop_grace_ms: int = 2000

    def describe(self):
        parts = [" | ".join(self.jobs)]
        if self.jobs[0] != "collect":
            parts.append(f"{len(self.valid)} names in {len(self.lines)} lines"
                         f"{' from a pipe' if self.from_pipe else ''}"
                         f"{' on standard input' if self.stdin_file else ''}"
                         f"{' CRLF' if self.crlf else ''}{' BOM' if self.bom else ''}")
        else:
            parts.append(f"collect {self.collect_count}")
        parts.append(f"faults {self.fault_rate:.2f} {','.join(self.faults)}" if self.fault_rate
                     else "no faults")
        if self.routes:
            parts.append("routes " + ",".join(self.routes) + (f" flapping {sorted(self.flaps)}"
                                                               if self.flaps else ""))
        parts.append(f"retries {self.retries}, grace {self.stop_grace_ms} ms")
        end = self.end
        if end in ("signal", "signal-group", "timeout", "second"):
            end += f" SIG{self.signal} at {self.end_at:.2f}s"
        elif end in ("kill", "stop-cont"):
            end += f" at {self.end_at:.2f}s"
        parts.append("end: " + end)
        return "; ".join(parts)


def _label(rng):
    size = rng.randint(2, 12)
    label = [rng.choice(LABEL_CHARS) for _ in range(size)]
    if size > 2 and rng.random() < 0.2:
        label[rng.randint(1, size - 2)] = "-"
    return "".join(label)


def _bad_line(rng):
    label = _label(rng)
    return rng.choice((
        f"{label}_x.com", f"{label},x.com", f"-{label}.com", f"{label}-.com",
        "a" * 64 + ".com", f"10.0.{rng.randint(0, 255)}.{rng.randint(1, 254)}",
        f"http://{label}.com/", label, f"{label}..com",
    )).encode() if rng.random() < 0.9 else b"\xff\xfe" + label.encode()


def draw_input(rng, scenario, size):
    names = []
    seen = set()
    while len(names) < size:
        name = f"{_label(rng)}.{rng.choice(TLDS)}"
        if name not in seen:
            seen.add(name)
            names.append(name)
    lines, valid, used = [], [], set()
    for name in names:
        lines.append(name.encode())
        if name not in used:
            used.add(name)
            valid.append(name)
        roll = rng.random()
        if roll < 0.08:  # the same name again, maybe in capitals and with blanks around it
            again = rng.choice(valid)
            if rng.random() < 0.5:
                again = again.upper()
            lines.append((" " + again + "\t").encode() if rng.random() < 0.3 else again.encode())
        elif roll < 0.11:
            lines.append(_bad_line(rng))
        elif roll < 0.12:
            lines.append(b"")
    scenario.lines, scenario.valid = lines, valid


def draw(seed, scale=1.0):
    rng = random.Random(seed)
    jobs = rng.choice(JOB_SHAPES)
    s = Scenario(seed=seed, jobs=jobs)
    if jobs[0] == "collect":
        s.collect_count = max(50, int(rng.randint(100, 800) * scale))
    else:
        draw_input(rng, s, max(50, int(rng.randint(200, 2000 if jobs != ("filing",) else 700)
                                       * scale)))
        s.crlf = rng.random() < 0.3
        s.bom = rng.random() < 0.2
        s.from_pipe = rng.random() < 0.4
    if rng.random() < 0.75:
        s.fault_rate = rng.choice((0.05, 0.15, 0.3))
        s.faults = tuple(sorted(rng.sample(("429", "429-wait", "5xx", "408", "reset", "cut",
                                            "cut-chunked", "stall", "slow", "error-with-word"),
                                           rng.randint(1, 5))))
    if rng.random() < 0.3:
        s.latency = (0.0, rng.choice((0.01, 0.05)))
    s.retries = rng.choice((0, 0, 1, 2))
    s.filing_delay_ms = rng.choice((0, 0, 5, 20))
    s.workers = rng.choice((1, 4, 16, 16))
    roll = rng.random()
    if roll < 0.4:
        count = rng.randint(1, 3)
        s.routes = [rng.choice(PROXY_KINDS[:2]) for _ in range(count)]
        if rng.random() < 0.4:
            s.routes.append(rng.choice(PROXY_KINDS[2:]))
        for i, kind in enumerate(s.routes):
            if kind in PROXY_KINDS[:2] and rng.random() < 0.35:
                s.flaps[i] = [(rng.uniform(0.2, 2.5), rng.uniform(0.1, 1.5))]
        if all(kind not in PROXY_KINDS[:2] or i in s.flaps for i, kind in enumerate(s.routes)):
            s.routes.append("tinyproxy")  # one steady route, so a run can get anywhere
    s.report = rng.random() < 0.5 or jobs[0] == "collect"
    s.quiet = rng.random() < 0.7
    s.end = rng.choice(ENDS)
    s.signal = rng.choice(SIGNALS)
    s.end_at = rng.uniform(0.05, 3.0)
    s.second_after = rng.uniform(0.0, 0.02) if s.end == "timeout" else rng.uniform(1.1, 1.8)
    s.target = rng.randrange(len(jobs))
    s.limit_lines = rng.randint(0, 40)
    roll = rng.random()
    s.stdin_file = jobs[0] != "collect" and not s.from_pipe and roll < 0.3
    # The default grace, where a second signal can land inside it, or a short one.
    s.stop_grace_ms = rng.choice((2000, 300))
    # Dimensions added later are drawn here, after all the others, so a kept seed still draws
    # the scenario it failed with.
    return s
