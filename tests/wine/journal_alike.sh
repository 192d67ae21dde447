#!/usr/bin/env bash
# The same scan twice against the simulator on a pseudo-terminal, each for the same time: the Linux
# program on the device itself, the Windows program under Wine on COM12 of a Wine prefix of its own
# that links to it. Then the simulator's two journals side by side: the requests in the same order
# (command, argument, outcome) and the time from one request to the next alike, step by step.
#   tests/wine/scan_over_com.sh LINUX_TEVRF WINDOWS_DIST SIM_BINARY [SECONDS]
# 8N1: pseudo-terminals take no parity bit, and Wine refuses a line set-up that does not stick.
set -euo pipefail
linux_tevrf=$(realpath "$1")
dist=$(realpath "$2")
sim=$(realpath "$3")
seconds=${4:-20}
# A step of the scan (one request to the next) may take this much longer or shorter on one side
# than on the other; the figures are printed whatever they are.
tolerance_ms=${TEVRF_SCAN_TOLERANCE_MS:-25}
work=$(mktemp -d /tmp/tevrf-scan-com.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${TEVRF_KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
mkfifo "$work/control"
exec 3<>"$work/control"

channel_file() {  # channel_file DIR PORT
  mkdir -p "$1"
  printf '[Comm]\r\nType=0\r\nCOMPort=%s\r\nParity=NONE\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n' "$2" >"$1/k.cli"
}
start_sim() {  # start_sim NAME: a fresh simulator behind $link, its journal NAME.journal
  [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  "$sim" --port -1 --pty --pace --pty-link "$link" --journal "$work/$1.journal" <&3 >"$work/$1.sim" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^pty ' "$work/$1.sim" 2>/dev/null && break; sleep 0.05; done
}
link=$WINEPREFIX/dosdevices/com12

start_sim linux
channel_file "$work/linux" "$link"
TEVRF_LOCK_DIR=$work/linux QT_QPA_PLATFORM=offscreen timeout "$seconds" "$linux_tevrf" --headless -c "$work/linux/k.cli" \
  >"$work/linux.out" 2>&1 || true

start_sim windows
channel_file "$work/windows" COM12
# The Windows program starts slower under Wine: the time counts from its first request on.
WINEPATH="Z:$(tr / '\\' <<<"$dist")" QT_QPA_PLATFORM=offscreen \
  timeout $((seconds + 10)) wine "$dist/tevrf.exe" --headless -c "Z:$work/windows/k.cli" >"$work/windows.out" 2>/dev/null &
wine_pid=$!
for _ in $(seq 400); do [ -s "$work/windows.journal" ] && break; sleep 0.05; done
sleep "$seconds"
kill "$wine_pid" 2>/dev/null || true
wait "$wine_pid" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true

echo "Linux:   $(grep -m1 '^Setup port' "$work/linux.out" | tr -d '\r'), $(wc -l <"$work/linux.journal") requests"
echo "Windows: $(grep -m1 '^Setup port' "$work/windows.out" | tr -d '\r'), $(wc -l <"$work/windows.journal") requests"
# Each journal as: milliseconds since its first request, command, argument, outcome.
steps() {
  awk '{ split($1, t, "T"); split(t[2], h, ":"); ms = ((h[1] * 60 + h[2]) * 60 + h[3]) * 1000
         if (NR == 1) first = ms
         printf "%d %s %s %s\n", ms - first, $3, $4, $5 }' "$1"
}
steps "$work/linux.journal" >"$work/linux.steps"
steps "$work/windows.journal" >"$work/windows.steps"
awk -v tol="$tolerance_ms" '
  NR == FNR { lt[FNR] = $1; lf[FNR] = $2 " " $3 " " $4; ln = FNR; next }
  { wt[FNR] = $1; wf[FNR] = $2 " " $3 " " $4; wn = FNR }
  END {
    n = ln < wn ? ln : wn
    for (i = 1; i <= n; ++i) if (lf[i] != wf[i]) { printf "frames differ at request %d: Linux %s, Windows %s\n", i, lf[i], wf[i]; exit 1 }
    worst = 0; sum = 0
    for (i = 2; i <= n; ++i) {
      d = (wt[i] - wt[i - 1]) - (lt[i] - lt[i - 1]); if (d < 0) d = -d
      sum += d; if (d > worst) { worst = d; at = i }
    }
    printf "the first %d requests alike in order (command, argument, outcome); the step from one request to the next differs by %.2f ms on average, at most %d ms (request %d: %s)\n", n, sum / (n - 1), worst, at, lf[at]
    printf "whole run: Linux %d ms, Windows %d ms for those %d requests\n", lt[n], wt[n], n
    exit worst > tol
  }' "$work/linux.steps" "$work/windows.steps"
