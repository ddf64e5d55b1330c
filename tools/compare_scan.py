#!/usr/bin/env python3
"""Checks that the parallel scan cuts inputs exactly as the sequential one.

For each input and each korvane binary, runs the binary with KORVANE_THREADS=1 (the sequential
pump) and with each thread count asked for, every run in an empty directory of its own with the
input linked in as in.mp3, and compares exit status, standard output bytes, standard error bytes
and every piece. Prints one line per input and binary, and the details of every difference.
Exit status: 0 when every run matched, 1 when one differed (or hung), 2 on wrong usage.

    tools/compare_scan.py [--binary PATH]... [--threads 2,3,8,16] [--timeout S] INPUT...

Without --binary it runs build/korvane and build/korvane_small_chunks of this checkout; the
second (cmake --build build --target korvane_small_chunks) puts a stretch boundary every 5
blocks, so that small files test the merge too. build/korvane only scans in parallel from 8192
blocks (3.4 MB) on: smaller inputs are run through it only with --binary.

Use it to validate a libmpg123 release before adding it to ParallelDecoding's list: run it over
a varied set of inputs (formats, damage, near-threshold quiet), with both binaries.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

BLOCK_SIZE = 416
MIN_PARALLEL_BLOCKS = 8192


def run_once(binary, source, threads, timeout, scratch):
    """Runs binary on source in a fresh directory; answers the outcome as a dict."""
    work = tempfile.mkdtemp(prefix="run-", dir=scratch)
    try:
        os.symlink(os.path.abspath(source), os.path.join(work, "in.mp3"))
        env = dict(os.environ)
        env["KORVANE_THREADS"] = str(threads)
        try:
            done = subprocess.run([os.path.abspath(binary), "in.mp3"], cwd=work, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
            status, out, err = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as expired:
            status, out, err = "timeout", expired.stdout or b"", expired.stderr or b""
        pieces = {}
        for name in sorted(os.listdir(work)):
            if name == "in.mp3":
                continue
            path = os.path.join(work, name)
            digest = hashlib.sha256()
            size = 0
            with open(path, "rb") as piece:
                while True:
                    chunk = piece.read(1 << 20)
                    if not chunk:
                        break
                    digest.update(chunk)
                    size += len(chunk)
            pieces[name] = (size, digest.hexdigest())
        return {"status": status, "stdout": out, "stderr": err, "pieces": pieces}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cut_blocks(pieces):
    """The blocks at which pieces 2, 3, ... begin, from the pieces' sizes."""
    def number(name):
        prefix = name.split("_", 1)[0]
        return int(prefix) if prefix.isdigit() else -1
    cuts, offset = [], 0
    for index, name in enumerate(sorted(pieces, key=number)):
        if index > 0:
            cuts.append(offset // BLOCK_SIZE)
        offset += pieces[name][0]
    return cuts


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def differences(ref, got):
    """Texts describing how got differs from ref; empty when they match."""
    found = []
    if ref["status"] != got["status"]:
        found.append("status %s, sequential %s" % (got["status"], ref["status"]))
    for stream in ("stdout", "stderr"):
        if ref[stream] != got[stream]:
            at = first_difference(ref[stream], got[stream])
            found.append("%s differs from byte %d (%d bytes, sequential %d): %r vs %r" % (
                stream, at, len(got[stream]), len(ref[stream]),
                got[stream][max(0, at - 20):at + 40], ref[stream][max(0, at - 20):at + 40]))
    if ref["pieces"] != got["pieces"]:
        names = set(ref["pieces"]) | set(got["pieces"])
        changed = sorted(n for n in names if ref["pieces"].get(n) != got["pieces"].get(n))
        found.append("pieces differ (%d, sequential %d; first differing %s)" % (
            len(got["pieces"]), len(ref["pieces"]), changed[0]))
        found.append("  cuts at blocks:            %s" % cut_blocks(got["pieces"]))
        found.append("  sequential cuts at blocks: %s" % cut_blocks(ref["pieces"]))
    return found


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", action="append",
                        help="korvane binary to check (repeatable)")
    parser.add_argument("--threads", default="2,3,8,16",
                        help="thread counts to compare with 1 (default 2,3,8,16)")
    parser.add_argument("--timeout", type=float, default=600, help="seconds per run")
    parser.add_argument("--scratch", default=None, help="directory for the runs' directories")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    binaries = args.binary
    explicit = binaries is not None
    if not explicit:
        binaries = [os.path.join(here, "build", name)
                    for name in ("korvane", "korvane_small_chunks")]
    for binary in binaries:
        if not os.access(binary, os.X_OK):
            parser.error("no binary %s (build it first)" % binary)
    counts = [int(c) for c in args.threads.split(",") if c]

    all_same = True
    for source in args.inputs:
        size = os.path.getsize(source)
        for binary in binaries:
            label = "%s %s (%d bytes)" % (os.path.basename(binary), source, size)
            if (not explicit and os.path.basename(binary) == "korvane"
                    and size // BLOCK_SIZE < MIN_PARALLEL_BLOCKS):
                print("skip %s: too short to scan in parallel" % label, flush=True)
                continue
            ref = run_once(binary, source, 1, args.timeout, args.scratch)
            lines = []
            for threads in counts:
                got = run_once(binary, source, threads, args.timeout, args.scratch)
                found = differences(ref, got)
                if found:
                    lines.append("  threads=%d:" % threads)
                    lines.extend("    " + text for text in found)
            summary = "status %s, %d pieces" % (ref["status"], len(ref["pieces"]))
            if lines:
                all_same = False
                print("DIFFERENT %s; sequential: %s" % (label, summary), flush=True)
                print("\n".join(lines), flush=True)
            else:
                print("same %s: %s" % (label, summary), flush=True)
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
