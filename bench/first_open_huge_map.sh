#!/usr/bin/env bash
# Opening the huge generated map and drawing its first frame, as the first open of a fresh process each
# run (the editor page benchmark times only that open; later opens in a process find fonts, glyph outlines
# and threads warm).
# Usage: bench/first_open_huge_map.sh [bench_editor_page executable] [runs]   (default build/bench/bench_editor_page, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
exe="${1:-build/bench/bench_editor_page}"
runs="${2:-5}"
exec python3 - "$exe" "$runs" <<'PY'
import json, os, subprocess, sys
exe, runs = sys.argv[1], int(sys.argv[2])
env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
real, cpu = [], []
for _ in range(runs):
    out = subprocess.run([exe, "--benchmark_filter=^BM_OpenHugeMapAndDrawFirstFrame", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    run = json.loads(out)["benchmarks"][0]
    if run.get("error_occurred"):
        sys.exit(run.get("error_message", "benchmark failed"))
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    real.append(run["real_time"] * scale)
    cpu.append(run["cpu_time"] * scale)
def line(name, values):
    values = sorted(values)
    return f"{name} (ms): " + ", ".join(f"{v:.0f}" for v in values) + f"; median {values[len(values) // 2]:.0f}"
print("first open of the huge map to its first frame, one fresh process per run")
print(line("  wall", real))
print(line("  CPU ", cpu))
PY
