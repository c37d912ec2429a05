"""Starting the program as a shell would (a pipe of jobs in one process group, default signal
dispositions), ending it as a scenario says, and keeping what each process did."""

import fcntl
import os
import shlex
import signal
import subprocess
import threading
import time

SIGNAL_NUMBERS = {"INT": signal.SIGINT, "TERM": signal.SIGTERM, "HUP": signal.SIGHUP}
PREFILL = 1 << 20  # bytes already in an output file that a size limit is set just above
# A run has hung when it neither asks the endpoints nor writes for QUIET seconds, or is still
# going after CEILING: a run through stalls may take long, but it keeps moving.
QUIET = 60.0
CEILING = 900.0


class Process:
    def __init__(self, stage, argv, popen, stderr_path):
        self.stage = stage
        self.argv = argv
        self.popen = popen
        self.stderr_path = stderr_path
        self.started = time.monotonic()
        self.ended = None
        self.first_signal = None  # (name, monotonic time)
        self.status = None
        self.watcher = threading.Thread(target=self._wait, daemon=True)
        self.watcher.start()

    def _wait(self):
        code = self.popen.wait()
        self.ended = time.monotonic()
        self.status = 128 - code if code < 0 else code

    def running(self):
        return self.popen.poll() is None

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


class Run:
    """One start of a pipe of jobs and everything the harness saw of it."""

    def __init__(self, label, folder):
        self.label = label
        self.folder = folder
        self.processes = []
        self.events = []  # (seconds after start, what the harness did)
        self.stdout_path = None
        self.stdout_text = ""
        self.stdin_note = ""
        self.stdout_note = ""
        self.killed = False
        self.hung = False
        self.feeder_cut = False
        self.start = None

    def note(self, text):
        self.events.append((time.monotonic() - self.start, text))

    def command_line(self):
        stages = [" ".join(shlex.quote(a) for a in p.argv) for p in self.processes]
        if stages:
            stages[0] += self.stdin_note
        line = " | ".join(stages) + self.stdout_note
        lines = [f"  (cd {shlex.quote(self.folder)} && {line})"]
        for at, what in self.events:
            lines.append(f"    at +{at:.3f}s: {what}")
        for p in self.processes:
            ended = "still running" if p.ended is None else f"ended +{p.ended - self.start:.3f}s"
            lines.append(f"    {p.stage}: status {p.status}, {ended}")
        return "\n".join(lines)


def handler_ready(pid, number):
    """Whether process `pid` has taken signal `number` in hand (a handler, or blocked for a
    thread that waits for it): before that, a signal would end it by the default action, which
    says nothing about the program."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return True
    bit = 1 << (number - 1)
    return any(int(fields.get(k, "0").strip(), 16) & bit for k in ("SigCgt", "SigBlk", "SigIgn"))


def wait_ready(processes, number, limit=3.0):
    end = time.monotonic() + limit
    for p in processes:
        while p.running() and not handler_ready(p.popen.pid, number) and time.monotonic() < end:
            time.sleep(0.005)


def start(run, stages, env, stdin_file=None, stdin_pipe=False, stdout_mode="file",
          fsize=0, ignored=None):
    """Starts `stages` (argv lists) as one pipe in a process group of its own. The last stage's
    standard output goes to run.stdout_path (a file), a pipe the harness reads ("pipe") or
    /dev/full ("full"). `fsize` puts a size limit on the files the processes write."""
    run.start = time.monotonic()
    previous = None
    pgid = 0
    for i, argv in enumerate(stages):
        last = i == len(stages) - 1
        stage = argv[1]
        if fsize:
            argv = ["prlimit", f"--fsize={fsize}", "--"] + argv
        if ignored:
            # As nohup or a shell's trap '' leave it: ignored from the start.
            argv = ["sh", "-c", f"trap '' {ignored}; exec \"$0\" \"$@\""] + argv
        if i == 0:
            stdin = open(stdin_file, "rb") if stdin_file else (
                subprocess.PIPE if stdin_pipe else subprocess.DEVNULL)
        else:
            stdin = previous.popen.stdout
        if not last:
            stdout = subprocess.PIPE
        elif stdout_mode == "pipe":
            stdout = subprocess.PIPE
        elif stdout_mode == "full":
            stdout = open("/dev/full", "wb")
        else:
            stdout = open(run.stdout_path, "ab")
        stderr_path = os.path.join(run.folder, f"{run.label}.{i}.stderr")
        with open(stderr_path, "wb") as stderr:
            popen = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr, env=env,
                                     process_group=pgid, close_fds=True)
        if i == 0:
            pgid = popen.pid
        if i == 0 and stdin_file:
            stdin.close()
        if i > 0:
            previous.popen.stdout.close()  # the pipe is the two processes' alone
        if last and stdout_mode != "pipe":
            stdout.close()
        previous = Process(stage, argv, popen, stderr_path)
        run.processes.append(previous)
    run.pgid = pgid
    return run


def feed(run, data, rng_bursts):
    """Writes `data` to the first process's input in bursts [(bytes, pause)], then closes it."""
    pipe = run.processes[0].popen.stdin

    def go():
        offset = 0
        try:
            for size, pause in rng_bursts:
                if offset >= len(data):
                    break
                pipe.write(data[offset:offset + size])
                pipe.flush()
                offset += size
                time.sleep(pause)
            if offset < len(data):
                pipe.write(data[offset:])
                pipe.flush()
        except (BrokenPipeError, OSError):
            run.feeder_cut = True
            run.note(f"the input's reader went away after {offset} of {len(data)} bytes")
        finally:
            try:
                pipe.close()
            except OSError:
                pass

    thread = threading.Thread(target=go, daemon=True)
    thread.start()
    return thread


def read_until(run, lines_wanted):
    """Reads the last stage's output; after `lines_wanted` lines stops the process, takes what is
    already in the pipe, closes it and lets the process go on: a reader that goes away, without
    losing what had reached the pipe."""
    last = run.processes[-1]
    pipe = last.popen.stdout
    fd = pipe.fileno()
    got = bytearray()

    def go():
        try:
            while got.count(b"\n") < lines_wanted or lines_wanted == 0:
                chunk = os.read(fd, 65536)
                if not chunk:
                    return
                got.extend(chunk)
                if lines_wanted == 0:
                    break
            if last.running():
                os.kill(last.popen.pid, signal.SIGSTOP)
            fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
            try:
                while True:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        break
                    got.extend(chunk)
            except BlockingIOError:
                pass
            lines = got.count(b"\n")
            run.note(f"the reader closes its end after {lines} lines")
        finally:
            pipe.close()
            if last.running():
                os.kill(last.popen.pid, signal.SIGCONT)

    thread = threading.Thread(target=go, daemon=True)
    thread.start()
    return thread, got


def send(run, deliveries, number, name, target, stops=True):
    """A signal to one process ("one") or to the whole group ("group"), in the order given and
    back to back as timeout(1) sends them, recorded for every process it reaches."""
    now = time.monotonic()
    for to in deliveries:
        try:
            if to == "group":
                os.killpg(run.pgid, number)
            else:
                os.kill(target.popen.pid, number)
        except ProcessLookupError:
            pass
    for to in deliveries:
        for p in run.processes if to == "group" else [target]:
            if stops and p.first_signal is None and (p.ended is None or p.ended > now):
                p.first_signal = (name, now)
        run.note(f"SIG{name} to {'the process group' if to == 'group' else target.stage}")


def wait_all(run, progress=lambda: 0):
    """Waits for every process of the run; `progress` is a count that grows while it works."""
    last, since = progress(), time.monotonic()
    while True:
        alive = [p for p in run.processes if p.watcher.is_alive()]
        if not alive:
            break
        alive[0].watcher.join(0.5)
        now, seen = time.monotonic(), progress()
        if seen != last:
            last, since = seen, now
        if now - since > QUIET or now - run.start > CEILING:
            run.hung = True
            run.note(f"no request and no output for {now - since:.0f} s" if now - since > QUIET
                     else f"still going after {CEILING:.0f} s")
            break
    if run.hung:
        run.note("hung: SIGKILL to the group")
        try:
            os.killpg(run.pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        for p in run.processes:
            p.watcher.join(10)
