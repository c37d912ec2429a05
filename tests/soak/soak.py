#!/usr/bin/env python3
"""Plays random scenarios against the program and its neighbours and checks, after the resumes,
that every name was accounted for. See scripts/soak.sh for the ways to run it."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import play  # noqa: E402
import scenario  # noqa: E402

# The fixed block CI plays after the kept seeds.
CI_BLOCK = range(1, 25)


def read_seeds(path):
    """[(seed, known)] from the regression list: `SEED` or `SEED known: WHAT FIXES IT`, then an
    optional `# comment` naming the fault."""
    seeds = []
    with open(path) as f:
        for line in f:
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            seed, _, rest = text.partition(" ")
            rest = rest.strip()
            seeds.append((int(seed), rest[len("known:"):].strip() if rest.startswith("known:")
                          else None))
    return seeds


def known_options(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    return {word[2:] for word in text.split() if word.startswith("--")}


def play_one(context, seed, scale, keep, root):
    folder = os.path.join(root, f"seed-{seed}")
    os.makedirs(folder, exist_ok=True)
    drawn = scenario.draw(seed, scale)
    started = time.monotonic()
    player = play.Play(context, drawn, folder)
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


def main():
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
    parser.add_argument("--window", type=int, default=0,
                        help="also play this many window scenarios per seed list")
    args = parser.parse_args()
    strict = args.strict or os.environ.get("SOAK_STRICT") == "1"

    program = os.path.abspath(args.program)
    root = tempfile.mkdtemp(prefix="dh-soak-")
    context = play.Context(program, root, known_options(program))
    plan = []  # (seed, known)
    if args.seed:
        plan = [(seed, None) for seed in args.seed]
    elif args.minutes:
        plan = None
    else:
        plan = read_seeds(args.seeds_file) + [(seed, None) for seed in CI_BLOCK]

    played = failed = known_shown = 0
    started = time.monotonic()
    rng = random.SystemRandom()

    def one(seed, known):
        nonlocal played, failed, known_shown
        player, faults, took = play_one(context, seed, args.scale, args.keep, root)
        played += 1
        if not faults:
            note = f"  (known fault no longer shows: drop its mark, {known})" if known else ""
            print(f"ok   seed {seed} in {took:.1f}s: {player.s.describe()}{note}", flush=True)
            if args.verbose:
                print(player.report(), flush=True)
            return
        if known and not strict:
            known_shown += 1
            print(f"KNOWN seed {seed} in {took:.1f}s, to be fixed by {known}: {faults[0][:200]}",
                  flush=True)
            return
        failed += 1
        print(f"FAIL {player.report()}", flush=True)

    if plan is None:
        while time.monotonic() - started < args.minutes * 60:
            one(rng.randrange(1, 1 << 40), None)
    else:
        for seed, known in plan:
            one(seed, known)
    print(f"soak: {played} scenarios in {time.monotonic() - started:.0f}s, {failed} failed"
          f"{f', {known_shown} known faults shown' if known_shown else ''}; folders under {root}")
    if not failed and not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
