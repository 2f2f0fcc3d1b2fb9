#!/usr/bin/env bash
# Start-up of selvane against the library's own command on the same model:
# selvane from process start to its "Recognition task started" diagnostic (the
# model loaded, the recognizer ready), against a whole run of
# `pocketsphinx_continuous -infile` on 0.1 s of silence (load, decode, exit).
# The two alternate, RUNS times each (default 10); medians and their ratio.
# usage: bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: bench/startup.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-10}
selvane=$build/bin/selvane
[ -x "$selvane" ] || { echo "no $selvane: build first" >&2; exit 1; }
command -v pocketsphinx_continuous >/dev/null || { echo "no pocketsphinx_continuous: run scripts/install-deps.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 16000 -b 16 -c 1 -e signed-integer "$work/silence.wav" trim 0 0.1

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each, alternating"
python3 - "$selvane" "$work/silence.wav" "$runs" <<'EOF'
import statistics, subprocess, sys, time
selvane, silence, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def selvane_ready():
    start = time.monotonic()
    child = subprocess.Popen([selvane], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for line in child.stderr:
        if b"Recognition task started" in line:
            ready = time.monotonic() - start
            break
    else:
        sys.exit("selvane ended before it was ready")
    child.stdin.close()
    child.stderr.read()
    child.wait()
    return ready

def command_run():
    start = time.monotonic()
    subprocess.run(["pocketsphinx_continuous", "-infile", silence], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start

ours, theirs = [], []
for _ in range(runs):
    ours.append(selvane_ready())
    theirs.append(command_run())
m_ours, m_theirs = statistics.median(ours), statistics.median(theirs)
print("selvane to 'Recognition task started': median %.3f s (%s)" % (m_ours, " ".join("%.3f" % t for t in ours)))
print("pocketsphinx_continuous -infile, 0.1 s: median %.3f s (%s)" % (m_theirs, " ".join("%.3f" % t for t in theirs)))
print("ratio: %.2f" % (m_ours / m_theirs))
EOF
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
