#!/usr/bin/env bash
# Start-up to the first frame with an empty map: from the process start to the page's
# "MapPage.build first frame" probe line, offscreen, with a fresh home folder each run.
# Usage: bench/startup_first_frame.sh [executable] [runs]   (default build-rel/app/velloria, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
exe="${1:-build-rel/app/velloria}"
runs="${2:-5}"
log=/tmp/velloria_render_probe.log
exec python3 - "$exe" "$runs" "$log" <<'PY'
import os, subprocess, sys, tempfile, time
exe, runs, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
results = []
for _ in range(runs):
    home = tempfile.mkdtemp(prefix="velloria-startup-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=home, QT_QPA_PLATFORM="offscreen")
    start_size = os.path.getsize(log) if os.path.exists(log) else 0
    t0 = time.monotonic()
    p = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = None
    while time.monotonic() - t0 < 20:
        if os.path.exists(log):
            with open(log, "rb") as f:
                f.seek(start_size if os.path.getsize(log) >= start_size else 0)
                if b"MapPage.build first frame" in f.read():
                    elapsed = time.monotonic() - t0
                    break
        time.sleep(0.002)
    p.kill()
    p.wait()
    if elapsed is None:
        sys.exit("no first frame within 20 s")
    results.append(elapsed * 1000)
results.sort()
print("start-up to first frame (ms): " + ", ".join(f"{r:.0f}" for r in results)
      + f"; median {results[len(results) // 2]:.0f}")
PY
