#!/usr/bin/env python3
"""Prints BuildLiteral throughput beside its two references.

Usage: python3 bench/literal_bench.py [BUILD_DIR]   (default: build)

Runs the C++ benchmark (BuildLiteral and a memcpy of the same output size) and
times CPython building the same line with ','.join over the same 16-byte items,
then prints bytes per second and the ratios that the targets are stated in.
"""
import json
import random
import string
import subprocess
import sys
import timeit

KINDS = ["Dictionary", "List", "Tuple"]
ROWS = [1_000, 100_000, 1_000_000]


def python_line(kind, rows):
    if kind == 0:
        return "zov={" + ",".join(['"%s":"%s"' % (k, v) for k, v in rows]) + "}"
    body = ",".join(['"%s"' % c for c in rows])
    if kind == 1:
        return "zov=[" + body + "]"
    return "zov=(" + body + ("," if len(rows) == 1 else "") + ")"


def python_rate(kind, count):
    rng = random.Random(42)
    item = lambda: "".join(rng.choices(string.ascii_lowercase, k=16))
    rows = [(item(), item()) for _ in range(count)] if kind == 0 else [item() for _ in range(count)]
    size = len(python_line(kind, rows).encode())
    repeat = max(3, 2_000_000 // count)
    best = min(timeit.repeat(lambda: python_line(kind, rows), number=1, repeat=repeat))
    return size / best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = subprocess.run(
        [f"{build}/bench/literal_bench", "--benchmark_format=json",
         "--benchmark_min_time=0.2", "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name, *args = b["run_name"].split("/")
        kind, rows, shuffled = (int(arg.split(":")[1]) for arg in args)
        rates[(name, kind, rows, shuffled)] = b["bytes_per_second"]

    print(f"{'kind':<11}{'rows':>10}{'C++ MB/s':>12}{'memcpy MB/s':>13}{'CPython MB/s':>14}"
          f"{'x CPython':>11}{'x memcpy':>10}")
    for kind, kind_name in enumerate(KINDS):
        for rows in ROWS:
            ours = rates[("BM_BuildLiteral", kind, rows, 0)]
            ceiling = rates[("BM_MemcpyCeiling", kind, rows, 0)]
            cpython = python_rate(kind, rows)
            print(f"{kind_name:<11}{rows:>10}{ours / 1e6:>12.0f}{ceiling / 1e6:>13.0f}"
                  f"{cpython / 1e6:>14.0f}{ours / cpython:>11.1f}{ours / ceiling:>10.2f}")
    # The worst case for the gather: the same List rows in an order unrelated to
    # their addresses on the heap.
    shuffled = rates[("BM_BuildLiteral", 1, 1_000_000, 1)]
    ceiling = rates[("BM_MemcpyCeiling", 1, 1_000_000, 0)]
    print(f"{'List, rows in shuffled heap order':<33}{shuffled / 1e6:>12.0f} MB/s, "
          f"{shuffled / ceiling:.2f} x memcpy")


if __name__ == "__main__":
    main()
