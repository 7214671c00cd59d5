#!/usr/bin/python3
"""System calls and instructions of the project benchmark's measured calls.

Usage: bench/project_counts.py BUILD/bench/kelm_project_bench [--no-valgrind]

Runs each benchmark (open, walk, export without audio) once under strace and counts every
system call of every thread between the marks the benchmark leaves around each measured
call; then, where valgrind is installed, once more under callgrind counting instructions
only inside the measured functions (OpenOnce, WalkOnce, ExportOnce). Prints per call and
per phrase (the project holds 100,000 phrases).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PHRASES = 100_000
BENCHES = [("BM_Open", "OpenOnce"), ("BM_WalkHeadToTail", "WalkOnce"), ("BM_ExportWithoutAudio", "ExportOnce")]


def run_bench(command, bench, work):
    out = os.path.join(work, bench + ".json")
    subprocess.run(command + [f"--benchmark_filter=^{bench}/", "--benchmark_min_time=0",
                              f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    with open(out) as f:
        runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    return sum(int(b["iterations"]) for b in runs)


def count_calls(trace):
    """System calls between begin and end marks, and the number of marked calls."""
    calls = marked = 0
    inside = False
    with open(trace, errors="replace") as f:
        for line in f:
            if "/kelm-bench-mark/begin" in line:
                inside, marked = True, marked + 1
            elif "/kelm-bench-mark/end" in line:
                inside = False
            elif inside and re.match(r"^\d+\s+\w+\(", line):
                calls += 1
    return calls, marked


def inclusive_instructions(profile, function):
    annotate = subprocess.run(["callgrind_annotate", "--inclusive=yes", profile], check=True,
                              capture_output=True, text=True).stdout
    for line in annotate.splitlines():
        if re.search(rf"\b{function}\b", line):
            number = re.match(r"^\s*([\d,]+)", line)
            if number:
                return int(number.group(1).replace(",", ""))
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench = os.path.abspath(sys.argv[1])
    use_valgrind = "--no-valgrind" not in sys.argv and shutil.which("valgrind")
    if not shutil.which("strace"):
        sys.exit("strace is needed")
    with tempfile.TemporaryDirectory() as work:
        # The project is made once, without tracing, and kept for every run.
        os.environ["KELM_PROJECT_BENCH_DIR"] = os.path.join(work, "project")
        run_bench([bench], "BM_Open", work)
        for name, function in BENCHES:
            trace = os.path.join(work, name + ".strace")
            run_bench(["strace", "-f", "-qq", "-o", trace, bench], name, work)
            calls, marked = count_calls(trace)
            line = f"{name}: {calls / marked:.0f} system calls per call, {calls / marked / PHRASES:.4f} per phrase"
            if use_valgrind:
                profile = os.path.join(work, name + ".callgrind")
                iterations = run_bench(["valgrind", "--tool=callgrind", f"--callgrind-out-file={profile}",
                                        "--collect-atstart=no", f"--toggle-collect=*{function}*", bench], name, work)
                instructions = inclusive_instructions(profile, function)
                if instructions is not None and iterations:
                    per_call = instructions / iterations
                    line += f"; {per_call / 1e6:.1f} M instructions per call, {per_call / PHRASES:.0f} per phrase"
            print(line, flush=True)


if __name__ == "__main__":
    main()
