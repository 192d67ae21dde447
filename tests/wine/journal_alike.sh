#!/usr/bin/env bash
# The scan as the module sees it, from the Linux program and from the Windows program under Wine:
# the simulator's journal of the same scan (detection, the probe list, then slot after slot), once
# through the gateway (TCP) and once over the serial line: a pseudo-terminal on Linux, COM12 of a
# Wine prefix of our own linked to a pseudo-terminal on Windows. Each run gets a simulator of its
# own and is ended once its journal holds REQUESTS requests.
# Judged: the first REQUESTS requests alike byte for byte and in the same order (every frame, every
# other gateway line); the time from one request to the next alike within the spread the scan's own
# timing allows (below). The figures are printed whatever they are.
#   tests/wine/journal_alike.sh LINUX_TEVRF WINDOWS_DIST SIM_BINARY [REQUESTS]
# 8N1 on the serial line: pseudo-terminals take no parity bit, and Wine refuses a line set-up that
# does not stick.
set -euo pipefail
linux_tevrf=$(realpath "$1")
dist=$(realpath "$2")
sim=$(realpath "$3")
requests=${4:-120}
# How far the time between two requests may differ from one run to the other.
# - Every wait of the scan (a step's pause, the pauses before a write and before a read, the read
#   window) is a whole number of milliseconds, and a wait ends on a tick of the system's timer after
#   its time: with the 1 ms timer period the program sets on Windows, up to 2 ms late. A gap within a
#   step holds three such waits, a gap from one step to the next four (the step's pause too).
# - A slot's step ends with a pause drawn from 10 to 19 ms: where one lies between two requests (after
#   a slot's values read), two sound runs differ by up to 9 ms more; on the average over n such gaps,
#   by three standard deviations of the mean difference of two draws, 3 * sqrt(16.5 / n).
# - Under Wine a serial read call outlasts its time-out while bytes keep arriving: it returns up to one
#   receive time-out after the answer's last byte, where Windows returns at the time-out (the trial in
#   tests/wine/serial_calls_trial.sh shows the calls). Over the COM port each gap holds one read,
#   so there each may take one receive time-out (10 ms) more.
# The verdict is on the median of each kind of gap (its average is printed too): one gap alone, or a
# few, are at the mercy of the machine's load. The largest single deviation is printed with its own
# tolerance, and how many went beyond theirs. (Over n gaps the median of the pause's differences
# strays about 1.25 times as far as their average: 3 * 1.25 * sqrt(16.5 / n).)
wait_late_ms=2
random_spread_ms=9
wine_serial_read_ms=10
work=$(mktemp -d /tmp/tevrf-journal.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_PLUGIN_PATH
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
link=$WINEPREFIX/dosdevices/com12

start_sim() {  # start_sim NAME ARGS...: a fresh simulator, its journal NAME.journal
  local name=$1
  shift
  [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  "$sim" --pace --journal "$work/$name.journal" --journal-bytes "$@" <&3 >"$work/$name.sim" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -qE '^(pty|gateway) ' "$work/$name.sim" 2>/dev/null && break; sleep 0.05; done
}
channel_file() {  # channel_file DIR COMM-LINES...
  local dir=$1
  shift
  mkdir -p "$dir"
  { printf '[Comm]\r\n'; printf '%s\r\n' "$@" ScanPeriod=100; printf '[Options]\r\nEnableLogFile=1\r\n'; } >"$dir/k.cli"
}
requests_in() { grep -c ' cmd=' "$1" 2>/dev/null || true; }
run_until() {  # run_until JOURNAL SECONDS COMMAND...: until the journal holds $requests requests
  local journal=$1 limit=$2
  shift 2
  "$@" &
  local pid=$! waited=0
  while [ "$(requests_in "$journal")" -lt "$requests" ] && [ $waited -lt $((limit * 10)) ] && kill -0 $pid 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
}
run_linux() {  # run_linux NAME COMM-LINES...
  local name=$1
  shift
  channel_file "$work/$name" "$@"
  run_until "$work/$name.journal" 60 env TEVRF_LOCK_DIR="$work/$name" QT_QPA_PLATFORM=offscreen \
    "$linux_tevrf" --headless -c "$work/$name/k.cli" >"$work/$name.out" 2>&1
}
run_windows() {  # run_windows NAME COMM-LINES...
  local name=$1
  shift
  channel_file "$work/$name" "$@"
  run_until "$work/$name.journal" 120 env WINEPATH="Z:$(tr / '\\' <<<"$dist")" QT_QPA_PLATFORM=offscreen \
    wine "$dist/tevrf.exe" --headless -c "Z:$work/$name/k.cli" >"$work/$name.out" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
}

start_sim tcp-linux --port 0
port=$(grep -o 'gateway [0-9.]*:[0-9]*' "$work/tcp-linux.sim" | cut -d: -f2)
run_linux tcp-linux Type=1 TCPHost=127.0.0.1 "TCPPort=$port"
start_sim tcp-windows --port 0
port=$(grep -o 'gateway [0-9.]*:[0-9]*' "$work/tcp-windows.sim" | cut -d: -f2)
run_windows tcp-windows Type=1 TCPHost=127.0.0.1 "TCPPort=$port"
start_sim com-linux --port -1 --pty --pty-link "$link"
run_linux com-linux Type=0 "COMPort=$link" Parity=NONE
start_sim com-windows --port -1 --pty --pty-link "$link"
run_windows com-windows Type=0 COMPort=COM12 Parity=NONE
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

# Each journal line as: milliseconds since the first line, then the line without its time stamp.
entries() {
  awk '{ split($1, t, "T"); split(t[2], h, ":"); ms = ((h[1] * 60 + h[2]) * 60 + h[3]) * 1000
         if (NR == 1) first = ms
         $1 = ""; printf "%d%s\n", ms - first, $0 }' "$1"
}
failed=0
for transport in tcp com; do
  entries "$work/$transport-linux.journal" >"$work/$transport-linux.entries"
  entries "$work/$transport-windows.journal" >"$work/$transport-windows.entries"
  echo "$transport: Linux $(grep -m1 '^Setup port' "$work/$transport-linux.out" | tr -d '\r'), Windows $(grep -m1 '^Setup port' "$work/$transport-windows.out" | tr -d '\r')"
  wine_ms=0
  [ $transport = com ] && wine_ms=$wine_serial_read_ms
  awk -v want="$requests" -v late="$wait_late_ms" -v spread="$random_spread_ms" -v wine="$wine_ms" -v name="$transport" '
    function request(l) { return l ~ / cmd=/ }
    function median(k,   i, j, v, m) {  # of the deviations of kind k (mawk has no sort)
      m = count[k]
      for (i = 1; i <= m; ++i) sorted[i] = dev[k, i]
      for (i = 2; i <= m; ++i) {
        v = sorted[i]
        for (j = i - 1; j >= 1 && sorted[j] > v; --j) sorted[j + 1] = sorted[j]
        sorted[j + 1] = v
      }
      return m % 2 ? sorted[(m + 1) / 2] : (sorted[m / 2] + sorted[m / 2 + 1]) / 2
    }
    # 0 within a step, 1 from one step to the next, 2 across the pause that ends a slot.
    function kind(prev) {
      if (prev ~ / line=544f5554/ || (prev ~ / cmd=0x70 / && prev ~ / answered /) || prev ~ / cmd=0x00 / ||
          prev ~ / cmd=0x51 arg=1 /)
        return 0
      return prev ~ / cmd=0x7[01] / ? 2 : 1
    }
    NR == FNR { lt[FNR] = $1; $1 = ""; lf[FNR] = $0; ln = FNR; next }
    { wt[FNR] = $1; $1 = ""; wf[FNR] = $0; wn = FNR }
    END {
      # The same number of requests from each side, and every line up to the last of them.
      n = 0; got = 0
      for (i = 1; i <= ln && got < want; ++i) { n = i; if (request(lf[i])) ++got }
      if (got < want) { printf "%s: FAILED: the Linux run made %d requests, not %d\n", name, got, want; exit 1 }
      if (wn < n) { printf "%s: FAILED: the Windows run sent %d lines, the Linux run %d\n", name, wn, n; exit 1 }
      for (i = 1; i <= n; ++i)
        if (lf[i] != wf[i]) { printf "%s: FAILED: line %d differs: Linux%s, Windows%s\n", name, i, lf[i], wf[i]; exit 1 }
      printf "%s: %d lines (%d requests) alike byte for byte and in order\n", name, n, want
      split("within a step|from one step to the next|across a slot'"'"'s pause", title, "|")
      waits[0] = 3; waits[1] = 4; waits[2] = 4
      worst = -1; beyond = 0
      for (i = 2; i <= n; ++i) {
        k = kind(lf[i - 1])
        d = (wt[i] - wt[i - 1]) - (lt[i] - lt[i - 1])
        sum[k] += d; dev[k, ++count[k]] = d
        tol = waits[k] * late + wine + (k == 2 ? spread : 0)
        a = d < 0 ? -d : d
        if (a > worst) { worst = a; worst_tol = tol; at = i }
        if (a > tol) ++beyond
      }
      bad = 0
      for (k = 0; k <= 2; ++k) {
        if (!count[k]) continue
        mid = median(k)
        tol = waits[k] * late + wine + (k == 2 ? 3 * 1.25 * sqrt(16.5 / count[k]) : 0)
        verdict = (mid < 0 ? -mid : mid) <= tol ? "within" : "BEYOND"
        if (verdict != "within") bad = 1
        printf "%s: %d gaps %s: the Windows run %+.1f ms in the median (%+.2f on average), %s its tolerance of %.1f ms\n", \
          name, count[k], title[k + 1], mid, sum[k] / count[k], verdict, tol
      }
      printf "%s: largest single deviation %d ms (before line %d:%s), tolerance there %d ms; %d of %d gaps beyond theirs; whole run Linux %d ms, Windows %d ms\n", \
        name, worst, at, wf[at], worst_tol, beyond, n - 1, lt[n], wt[n]
      if (bad) printf "%s: FAILED: the Windows timing is beyond its tolerance\n", name
      exit bad
    }' "$work/$transport-linux.entries" "$work/$transport-windows.entries" || failed=1
done
exit $failed
