#!/usr/bin/env python3
"""Plays random scenarios against the program and its neighbours and checks, after the resumes,
that every name was accounted for. See scripts/soak.sh for the ways to run it."""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import play  # noqa: E402
import scenario  # noqa: E402
import window  # noqa: E402

# The fixed blocks CI plays after the kept seeds: scenarios of the command line, then of the window.
CI_BLOCK = range(1, 21)
CI_WINDOW_BLOCK = range(1, 5)
WINDOW_SHARE = 5  # a fresh hunt plays one window scenario in this many


def read_seeds(path):
    """[(kind, seed, known)] from the regression list: `SEED` (`wSEED` for the window) or
    `SEED known: WHAT FIXES IT`, then an optional `# comment` naming the fault."""
    seeds = []
    with open(path) as f:
        for line in f:
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            seed, _, rest = text.partition(" ")
            rest = rest.strip()
            kind = "window" if seed.startswith("w") else "cli"
            seeds.append((kind, int(seed.lstrip("w")),
                          rest[len("known:"):].strip() if rest.startswith("known:") else None))
    return seeds


def known_options(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    return {word[2:] for word in text.split() if word.startswith("--")}


def play_one(context, kind, seed, scale, keep, root):
    folder = os.path.join(root, f"{'w' if kind == 'window' else ''}seed-{seed}")
    os.makedirs(folder, exist_ok=True)
    started = time.monotonic()
    if kind == "window":
        if context.display is None:
            context.display = window.Display()
        player = window.WindowPlay(context.program, context.display, seed, folder)
    else:
        player = play.Play(context, scenario.draw(seed, scale), folder)
    try:
        faults = player.play()
    except Exception as error:  # a fault of the harness is reported as one, with its seed
        import traceback
        faults = [f"the harness failed: {error}\n{traceback.format_exc()}"]
        player.faults = faults
    took = time.monotonic() - started
    if not keep and not faults:
        shutil.rmtree(folder, ignore_errors=True)
    return player, faults, took


def default_dispositions():
    """Scenarios start the program as a terminal would: a harness started in the background of a
    script (`cmd &` ignores SIGINT) or under nohup must not hand its ignored signals down, or every
    signal scenario would test an ignored signal instead."""
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    for each in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        if signal.getsignal(each) == signal.SIG_IGN:
            signal.signal(each, signal.SIG_DFL)


def main():
    default_dispositions()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", default="build/domain-hunter")
    parser.add_argument("--seed", type=int, action="append", help="replay this seed (repeatable)")
    parser.add_argument("--minutes", type=float, help="draw fresh seeds for this long")
    parser.add_argument("--seeds-file", default=os.path.join(HERE, "seeds"))
    parser.add_argument("--strict", action="store_true",
                        help="a kept seed marked known fails the run like any other")
    parser.add_argument("--scale", type=float, default=1.0, help="input sizes times this")
    parser.add_argument("--keep", action="store_true", help="keep every scenario's folder")
    parser.add_argument("--verbose", action="store_true", help="the command lines of every run")
    parser.add_argument("--window-seed", type=int, action="append",
                        help="replay this window scenario (repeatable)")
    args = parser.parse_args()
    strict = args.strict or os.environ.get("SOAK_STRICT") == "1"

    program = os.path.abspath(args.program)
    root = tempfile.mkdtemp(prefix="dh-soak-")
    context = play.Context(program, root, known_options(program))
    context.display = None
    plan = []  # (kind, seed, known)
    if args.seed or args.window_seed:
        plan = [("cli", seed, None) for seed in args.seed or []]
        plan += [("window", seed, None) for seed in args.window_seed or []]
    elif args.minutes:
        plan = None
    else:
        plan = read_seeds(args.seeds_file)
        kept = {(kind, seed) for kind, seed, _ in plan}
        plan += [("cli", seed, None) for seed in CI_BLOCK if ("cli", seed) not in kept]
        plan += [("window", seed, None) for seed in CI_WINDOW_BLOCK
                 if ("window", seed) not in kept]

    played = failed = known_shown = 0
    started = time.monotonic()
    rng = random.SystemRandom()

    def one(kind, seed, known):
        nonlocal played, failed, known_shown
        player, faults, took = play_one(context, kind, seed, args.scale, args.keep, root)
        played += 1
        name = f"{'window ' if kind == 'window' else ''}seed {seed}"
        if not faults:
            note = (f"  (known fault did not show: drop its mark once {known} has landed)"
                    if known else "")
            print(f"ok   {name} in {took:.1f}s: {player.describe()}{note}", flush=True)
            if args.verbose:
                print(player.report(), flush=True)
            return
        if known and not strict:
            known_shown += 1
            print(f"KNOWN {name} in {took:.1f}s, to be fixed by {known}: {faults[0][:200]}",
                  flush=True)
            return
        failed += 1
        print(f"FAIL {player.report()}", flush=True)

    try:
        if plan is None:
            while time.monotonic() - started < args.minutes * 60:
                kind = "window" if played % WINDOW_SHARE == WINDOW_SHARE - 1 else "cli"
                one(kind, rng.randrange(1, 1 << 40), None)
        else:
            for kind, seed, known in plan:
                one(kind, seed, known)
    finally:
        if context.display:
            context.display.close()
    print(f"soak: {played} scenarios in {time.monotonic() - started:.0f}s, {failed} failed"
          f"{f', {known_shown} known faults shown' if known_shown else ''}; folders under {root}")
    if not failed and not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
