"""Plays one scenario: the first run as drawn, then the resumes on calm endpoints, then the
invariant over every run."""

import os
import random
import re
import signal
import time

import fakes
import neighbours
import runs

SANITIZER = re.compile(r"(AddressSanitizer|LeakSanitizer|ThreadSanitizer|UndefinedBehavior"
                       r"Sanitizer|runtime error:)")
RESUMES = 10


class Context:
    """What every scenario shares: the program, its certificates, the settings it knows."""

    def __init__(self, program, folder, known_options):
        self.program = program
        self.folder = folder
        self.ca, self.cert, self.key = fakes.make_certificates(folder)
        self.known = known_options


def normalise(line):
    text = line.strip(b" \t\r")
    return text.decode("utf-8", "replace").lower()


class Play:
    def __init__(self, context, scenario, folder):
        self.c = context
        self.s = scenario
        self.folder = folder
        self.faults = []
        self.runs = []
        self.proxies = []
        self.flappers = []
        self.marker = f"soak-{os.getpid()}-{scenario.seed}"
        self.env = dict(os.environ, DH_SOAK_SCENARIO=self.marker, LC_ALL="C.UTF-8")
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["HOME"] = folder  # no settings file of the user's
        self.lists = {}  # stage index -> the --failed file
        self.reports = {}

    def fault(self, text):
        self.faults.append(text)

    # --- the program's command lines ------------------------------------------------------------

    def settings_file(self):
        """The waits a scenario meets, made small through the program's ordinary settings."""
        path = os.path.join(self.folder, "soak.ini")
        wanted = {"backoff-ms": "20", "route-rest-ms": "200",
                  "stop-grace-ms": str(self.s.stop_grace_ms)}
        with open(path, "w") as f:
            for key, value in wanted.items():
                if key in self.c.known:
                    f.write(f"{key} = {value}\n")
        return path

    def argv(self, stage, index, input_path, first, calm_routes):
        s = self.s
        argv = [self.c.program, stage]
        if input_path:
            argv.append(input_path)
        argv += ["--config", self.config, "--ca-file", self.c.ca,
                 "--expired-list-host", self.fakes.host, "--availability-host", self.fakes.host,
                 "--filing-host", self.fakes.host]
        if stage == "collect":
            argv += ["--count", str(s.collect_count), "--max-length", "12"]
        else:
            argv += ["--failed", self.lists[index]]
            if s.report or s.jobs[0] == "collect":
                argv += ["--report", self.reports[index]]
            argv += ["--retries", str(s.retries)]
        if stage == "filing":
            argv += ["--filing-delay-ms", str(s.filing_delay_ms if first else 0)]
        if stage == "check":
            argv += ["--availability-workers", str(s.workers)]
        if first and not calm_routes:
            for proxy in self.proxies:
                argv += ["--proxy", proxy.url]
        if s.quiet or not first:
            argv.append("--quiet")
        return argv

    # --- the first run ---------------------------------------------------------------------------

    def input_bytes(self):
        s = self.s
        end = b"\r\n" if s.crlf else b"\n"
        data = end.join(s.lines) + end
        return (b"\xef\xbb\xbf" + data) if s.bom else data

    def first_run(self):
        s = self.s
        run = runs.Run("run1", self.folder)
        run.stdout_path = os.path.join(self.folder, "run1.out")
        input_path = None
        if s.jobs[0] != "collect":
            input_path = os.path.join(self.folder, "input.txt")
            with open(input_path, "wb") as f:
                f.write(self.input_bytes())
        given = input_path if not (s.from_pipe or s.stdin_file) else None
        stages = [self.argv(job, i, given if i == 0 else None, True, False)
                  for i, job in enumerate(s.jobs)]
        stdout_mode = {"reader-closes": "pipe", "dev-full": "full"}.get(s.end, "file")
        fsize = 0
        if s.end == "fsize":
            with open(run.stdout_path, "wb") as f:
                f.write((b"#" * 63 + b"\n") * (runs.PREFILL // 64))
            fsize = runs.PREFILL + s.limit_lines * 20
        run.stdin_note = f" < {input_path}" if s.stdin_file else ""
        run.stdout_note = {"pipe": " | head (closed early)", "full": " > /dev/full"}.get(
            stdout_mode, f" >> {run.stdout_path}")
        ignored = s.signal if s.end == "ignored" else None
        runs.start(run, stages, self.env, stdin_file=input_path if s.stdin_file else None,
                   stdin_pipe=s.from_pipe, stdout_mode=stdout_mode, fsize=fsize, ignored=ignored)
        self.runs.append(run)
        rng = random.Random(f"bursts-{s.seed}")
        if s.from_pipe:
            data = self.input_bytes()
            bursts = [(rng.randint(1, 4096), rng.uniform(0, 0.03)) for _ in range(40)]
            run.stdin_note = " < input.txt (in bursts through a pipe)"
            runs.feed(run, data, bursts)
        reader = runs.read_until(run, s.limit_lines) if stdout_mode == "pipe" else None
        for i, flaps in s.flaps.items():
            flapper = neighbours.Flapper(self.proxies[i], flaps)
            flapper.start()
            self.flappers.append(flapper)
        self.end_first_run(run)
        runs.wait_all(run, lambda: self.progress(run))
        if reader:
            reader[0].join(5)
            run.stdout_text = bytes(reader[1]).decode("utf-8", "replace")
        elif stdout_mode == "file":
            with open(run.stdout_path, "rb") as f:
                f.seek(runs.PREFILL if fsize else 0)
                run.stdout_text = f.read().decode("utf-8", "replace")
        for flapper in self.flappers:
            flapper.stop.set()
        return run

    def end_first_run(self, run):
        s = self.s
        if s.end not in ("signal", "signal-group", "timeout", "second", "kill", "ignored",
                         "stop-cont"):
            return
        deadline = run.start + s.end_at
        while time.monotonic() < deadline and any(p.running() for p in run.processes):
            time.sleep(0.005)
        if not any(p.running() for p in run.processes):
            return
        number = signal.SIGKILL if s.end == "kill" else runs.SIGNAL_NUMBERS[s.signal]
        name = "KILL" if s.end == "kill" else s.signal
        target = run.processes[s.target]
        if s.end == "stop-cont":
            # A pipe stopped for a while (Ctrl-Z and fg, a debugger): nothing may be lost.
            try:
                os.kill(target.popen.pid, signal.SIGSTOP)
                run.note(f"SIGSTOP to {target.stage}")
                time.sleep(s.second_after - 0.6)
                os.kill(target.popen.pid, signal.SIGCONT)
                run.note(f"SIGCONT to {target.stage}")
            except ProcessLookupError:
                pass  # it had ended by itself
            return
        if s.end != "kill":
            runs.wait_ready(run.processes, number)
        if s.end == "ignored":
            runs.send(run, ["group"], number, name, target, stops=False)
            return
        if s.end == "kill":
            run.killed = True
            runs.send(run, ["group"], number, name, target)
        elif s.end == "signal":
            runs.send(run, ["one"], number, name, target)
        elif s.end == "signal-group":
            runs.send(run, ["group"], number, name, target)
        elif s.end == "timeout":
            # As timeout(1) does: the program first, then its whole group.
            runs.send(run, ["one", "group"], number, name, target)
        elif s.end == "second":
            runs.send(run, ["group"], number, name, target)
            time.sleep(s.second_after)
            if any(p.running() for p in run.processes):
                runs.send(run, ["group"], number, name, target)

    # --- what a run must show --------------------------------------------------------------------

    def progress(self, run):
        """Grows while the run works: requests at the endpoints and bytes written."""
        written = 0
        if run.stdout_path:
            try:
                written = os.path.getsize(run.stdout_path)
            except OSError:
                pass
        return self.fakes.requests + written

    def check_run(self, run):
        s = self.s
        where = run.label
        if run.hung:
            self.fault(f"{where}: hung (see its events)")
        for i, p in enumerate(run.processes):
            text = p.stderr()
            if SANITIZER.search(text):
                self.fault(f"{where}: {p.stage}: sanitizer report:\n{text[-2000:]}")
            allowed = {0, 3}
            if p.first_signal:
                allowed.add(128 + runs.SIGNAL_NUMBERS.get(p.first_signal[0], 9))
            if i < len(run.processes) - 1 or (s.end == "reader-closes" and run.label == "run1"):
                allowed.add(141)  # its reader went away
            if i == len(run.processes) - 1 and run.label == "run1" and s.end in ("dev-full",
                                                                                 "fsize"):
                allowed.add(1)
            if run.killed or run.hung:
                allowed.add(137)
            if p.status not in allowed:
                self.fault(f"{where}: {p.stage} ended with status {p.status}, not one of "
                           f"{sorted(allowed)}: {text.strip()[-600:]}")
            if p.first_signal and p.first_signal[0] != "KILL" and p.ended:
                took = p.ended - p.first_signal[1]
                if took > 3.0:
                    self.fault(f"{where}: {p.stage} ended {took:.2f} s after SIG"
                               f"{p.first_signal[0]} (more than 3 s)")
        if run.feeder_cut and not run.killed:
            self.fault(f"{where}: {run.processes[0].stage} stopped reading its input before its "
                       "end: the names still in the pipe are in no list")
        if run.killed:
            return
        for i, p in enumerate(run.processes):
            if p.stage == "collect":
                continue
            for path in filter(None, (self.lists.get(i), self.reports.get(i)
                                      if "--report" in p.argv else None)):
                if os.path.exists(path + ".part"):
                    self.fault(f"{where}: {p.stage}: {os.path.basename(path)}.part left behind "
                               f"after a run that ended with status {p.status}")
                if not os.path.exists(path) and p.status != 2:
                    self.fault(f"{where}: {p.stage}: no {os.path.basename(path)} after a run "
                               f"that ended with status {p.status}")
        out = run.stdout_text
        if out and not out.endswith("\n"):
            self.fault(f"{where}: the output ends in half a line: {out[-40:]!r}")

    # --- the resumes -----------------------------------------------------------------------------

    def run_single(self, label, stage, index, names):
        run = runs.Run(label, self.folder)
        input_path = os.path.join(self.folder, f"{label}.in")
        with open(input_path, "w") as f:
            f.write("".join(n + "\n" for n in names))
        run.stdout_path = os.path.join(self.folder, f"{label}.out")
        run.stdout_note = f" > {run.stdout_path}"
        argv = self.argv(stage, index, input_path, False, True) if stage != "collect" else \
            self.argv(stage, index, None, False, True)
        open(run.stdout_path, "wb").close()
        runs.start(run, [argv], self.env)
        self.runs.append(run)
        runs.wait_all(run, lambda: self.progress(run))
        with open(run.stdout_path, "rb") as f:
            run.stdout_text = f.read().decode("utf-8", "replace")
        self.check_run(run)
        return run

    def read_list(self, path):
        try:
            with open(path, "rb") as f:
                return [n for n in (normalise(line) for line in f.read().splitlines()) if n]
        except OSError:
            return []

    def report_names(self, path):
        """The names of a --report CSV, one a row after the header."""
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace").lstrip("\ufeff")
        except OSError:
            return None
        rows = text.splitlines()[1:]
        return [row.split(",", 1)[0].strip('"').lower() for row in rows if row]

    def stages(self):
        return [i for i, job in enumerate(self.s.jobs) if job != "collect"]

    def printed(self, stage, text):
        """(name, title) for each whole line a stage printed."""
        lines = text.split("\n")
        if lines and lines[-1] != "":
            lines = lines[:-1]  # half a line is no result (and a fault of its own)
        out = []
        for line in lines:
            line = line.rstrip("\r")
            if not line or line.startswith("#"):
                continue
            if stage == "filing":
                name, _, title = line.partition("|")
                out.append((name.lower(), title))
            else:
                out.append((line.lower(), None))
        return out

    def resume(self, first):
        """Settles what the first run left, then resumes until every list is empty."""
        s = self.s
        stages = self.stages()
        pending = {i: [] for i in stages}
        exempt = set()
        rebuild = first.killed or any(
            not os.path.exists(self.lists[i]) for i in stages)
        inputs = list(s.valid)
        if s.jobs[0] == "collect":
            if not rebuild:
                got = self.report_names(self.reports[1])
                if got is None:
                    rebuild = True
                else:
                    inputs = list(dict.fromkeys(got))
                    said = re.search(r"collect: (\d+) collected",
                                     first.processes[0].stderr())
                    if said and int(said.group(1)) != len(inputs):
                        self.fault(f"run1: collect wrote {said.group(1)} names, check's report "
                                   f"holds {len(inputs)}: names lost between the two")
            if rebuild:
                again = self.run_single("collect-again", "collect", 0, [])
                inputs = [n for n, _ in self.printed("collect", again.stdout_text)]
                # Pages that failed in the first run had it collect names from further on.
                listed = set(self.fakes.listing) - set(inputs)
                inputs += [n for n, _ in self.printed(s.jobs[-1], first.stdout_text)
                           if n in listed]
        if rebuild:
            exempt = {n for n, _ in self.printed(s.jobs[-1], first.stdout_text)}
            pending[stages[0]] = list(inputs)
        else:
            for i in stages:
                pending[i] = self.read_list(self.lists[i])
        self.inputs = inputs
        self.exempt = exempt
        last = []
        middle = []
        last.extend(self.printed(s.jobs[-1], first.stdout_text))
        for k in range(1, RESUMES + 1):
            if not any(pending.values()):
                break
            carry = []
            for i in stages:
                names = pending[i] + carry
                carry = []
                if not names:
                    continue
                run = self.run_single(f"resume{k}.{s.jobs[i]}", s.jobs[i], i, names)
                pending[i] = self.read_list(self.lists[i])
                got = self.printed(s.jobs[i], run.stdout_text)
                carry = [n for n, _ in got]
                (last if i == len(s.jobs) - 1 else middle).extend(got)
        else:
            if any(pending.values()):
                self.fault(f"the lists are not empty after {RESUMES} resumes: "
                           + ", ".join(f"{s.jobs[i]} {len(v)}" for i, v in pending.items() if v))
        return last, middle

    # --- the invariant ---------------------------------------------------------------------------

    def hit(self, name):
        return all(fakes.is_free(name) if job == "check" else fakes.filing_title(name) is not None
                   for job in self.s.jobs if job != "collect")

    def check_invariant(self, last, middle):
        inputs = set(self.inputs)
        counts = {}
        for name, title in last:
            counts[name] = counts.get(name, 0) + 1
            if title is not None and name in inputs and fakes.filing_title(name) not in (None,
                                                                                       title):
                self.fault(f"{name} printed with the title {title!r}, not "
                           f"{fakes.filing_title(name)!r}")
        for name, count in counts.items():
            if name not in inputs:
                self.fault(f"printed {name!r}, which is not among the input names")
            elif not self.hit(name):
                self.fault(f"printed {name}, which is no hit")
            elif count > 1 and name not in self.exempt:
                self.fault(f"printed {name} {count} times")
        for name, _ in middle:
            if name not in inputs or not fakes.is_free(name):
                self.fault(f"check printed {name}, which is no free input name")
        lost = [n for n in self.inputs if self.hit(n) and n not in counts]
        if lost:
            self.fault(f"{len(lost)} hit(s) never printed in any run, e.g. {', '.join(lost[:5])}")

    def leftovers(self):
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if self.marker.encode() in f.read():
                        found.append(int(pid))
            except OSError:
                continue
        for pid in found:
            self.fault(f"process {pid} of the scenario is still running after it")
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    # --- the whole scenario ----------------------------------------------------------------------

    def play(self):
        s = self.s
        self.fakes = fakes.Fakes(s.seed, self.c.cert, self.c.key, s.fault_rate, s.faults,
                                 s.latency)
        if s.jobs[0] == "collect":
            self.fakes.listing = fakes.listing_names(s.seed, s.collect_count + 100)
        try:
            self.proxies = [neighbours.Proxy(kind, self.folder, i)
                            for i, kind in enumerate(s.routes)]
            self.config = self.settings_file()
            for i in self.stages():
                self.lists[i] = os.path.join(self.folder, f"{s.jobs[i]}.failed")
                self.reports[i] = os.path.join(self.folder, f"{s.jobs[i]}.report.csv")
            first = self.first_run()
            self.check_run(first)
            self.fakes.calm()
            for proxy in self.proxies:
                proxy.close()
            last, middle = self.resume(first)
            self.check_invariant(last, middle)
            self.leftovers()
        finally:
            for flapper in self.flappers:
                flapper.stop.set()
            for proxy in self.proxies:
                proxy.close()
            self.fakes.close()
        return self.faults

    def describe(self):
        return self.s.describe()

    def report(self):
        lines = [f"seed {self.s.seed}: {self.s.describe()}",
                 f"  faults injected: {self.fakes.injected or 'none'}"]
        lines += [f"  FAULT: {f}" for f in self.faults]
        lines.append("  command lines:")
        lines += [run.command_line() for run in self.runs]
        lines.append(f"  replay: scripts/soak.sh --seed {self.s.seed}")
        return "\n".join(lines)
