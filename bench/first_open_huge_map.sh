#!/usr/bin/env bash
# Opening the huge generated map and drawing its first frame, as the first open of a fresh process each
# run (the editor page benchmark times only that open; later opens in a process find fonts, glyph outlines
# and threads warm).
# Usage: bench/first_open_huge_map.sh [bench_editor_page executable] [runs] [benchmark]
#   (default build/bench/bench_editor_page, 5 runs, BM_OpenHugeMapAndDrawFirstFrame); the benchmark's counters
#   are printed with their medians too.
set -euo pipefail
cd "$(dirname "$0")/.."
exe="${1:-build/bench/bench_editor_page}"
runs="${2:-5}"
bench="${3:-BM_OpenHugeMapAndDrawFirstFrame}"
exec python3 - "$exe" "$runs" "$bench" <<'PY'
import json, os, subprocess, sys
exe, runs, bench = sys.argv[1], int(sys.argv[2]), sys.argv[3]
env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
real, cpu, counters = [], [], {}
standard = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
            "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label"}
for _ in range(runs):
    out = subprocess.run([exe, f"--benchmark_filter=^{bench}(/|$)", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    run = json.loads(out)["benchmarks"][0]
    if run.get("error_occurred"):
        sys.exit(run.get("error_message", "benchmark failed"))
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    real.append(run["real_time"] * scale)
    cpu.append(run["cpu_time"] * scale)
    for key, value in run.items():
        if key not in standard and isinstance(value, (int, float)) and not isinstance(value, bool):
            counters.setdefault(key, []).append(value)
def line(name, values):
    values = sorted(values)
    return f"{name}: " + ", ".join(f"{v:.4g}" for v in values) + f"; median {values[len(values) // 2]:.4g}"
print(f"{bench}: first open of the huge map to its first frame, one fresh process per run")
print(line("  wall (ms)", real))
print(line("  CPU (ms)", cpu))
for key, values in counters.items():
    print(line("  " + key, values))
PY
