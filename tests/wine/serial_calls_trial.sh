#!/usr/bin/env bash
# The Win32 serial calls under Wine against the simulator: the simulator (the Linux build) serves a
# pseudo-terminal that COM12 of a Wine prefix of our own links to, and serial_calls_trial.exe (the
# Windows build) opens \\.\COM12 (a name above COM9), sets the line up, reads states and listens on
# a silent line. Judged here: the far end's termios, every answer whole and for its request, the
# simulator's journal, a read that lasts its whole window (lower bounds only), an answer placed in
# the window's last millisecond, a port another copy holds, and the port list.
#   tests/wine/serial_calls_trial.sh TRIAL_EXE SIM_BINARY
set -euo pipefail
trial=$1
sim=$2
work=$(mktemp -d /tmp/tevrf-serial-trial.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failures=$((failures + 1)); fi
}

wineboot -i >/dev/null 2>&1
wineserver -w
port=COM12
link=$WINEPREFIX/dosdevices/com12
mkfifo "$work/control"
exec 3<>"$work/control"
start_sim() {  # start_sim ARGS...: the simulator on a pseudo-terminal behind $link
  [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  "$sim" --port -1 --pty --pace --address 0xA2 --pty-link "$link" --journal "$work/journal.txt" "$@" \
    <&3 >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^pty ' "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
}
far_end() { stty -F "$(readlink "$link")" -a | tr '\n' ' ' | grep -oE 'speed [0-9]+ baud|-?(parenb|parodd|cs[5-8]|cstopb)\b' | tr '\n' ' '; }
trial() { wine "$trial" "$@" 2>/dev/null | tr -d '\r'; }
# A Windows program's first start in a new prefix may take seconds on a busy machine.
wait_ready() { for _ in $(seq 600); do grep -q ready "$1" 2>/dev/null && return; sleep 0.05; done; }

start_sim
# The line as it was set up: speed and stop bits on the far end. Pseudo-terminals keep no parity bit
# and no data size but 8 (the kernel refuses them), so Wine, which reads the line back, refuses 8E1
# there: the refusal must be a failed set-up, not a hang.
for row in "57600 0 8 0" "19200 0 8 2" "9600 0 8 0" "57600 2 8 0"; do
  set -- $row
  trial setup $port "$1" "$2" "$3" "$4" 1500 >"$work/setup.out" &
  holder=$!
  wait_ready "$work/setup.out"
  seen=$(far_end)
  wait $holder || true
  echo "      setup $row: $(grep -E '^setup=' "$work/setup.out"); far end: $seen"
  if [ "$2" = 0 ]; then
    check "far end at $1 baud" grep -q "speed $1 baud" <<<"$seen"
    if [ "$4" = 2 ]; then check "two stop bits on the far end" grep -qw cstopb <<<"$seen"
    else check "one stop bit on the far end" grep -qw -- -cstopb <<<"$seen"; fi
    check "set-up $row accepted" grep -q '^setup=ok' "$work/setup.out"
    check "flag word 0x3803 written" grep -q 'written=0x3803' "$work/setup.out"
  else
    check "set-up with parity refused on a pseudo-terminal" grep -q '^setup=failed' "$work/setup.out"
  fi
done

# Requests and answers: each answer whole, for its own slot, and the journal holds every request.
: >"$work/journal.txt"
trial exchange $port 28 0 >"$work/exchange.out" || true
check "28 state reads, each answer whole and for its slot" grep -q '^exchanges=28 good=28' "$work/exchange.out"
check "the journal holds 28 state requests in slot order" \
  bash -c "grep -o 'cmd=0x70 arg=[0-9]*' '$work/journal.txt' | awk '{ split(\$2, a, \"=\"); if (a[2] != (NR - 1) % 14) bad = 1 } END { exit bad || NR != 28 }'"
head -n 4 "$work/exchange.out" | cut -c1-120 | sed 's/^/      /'

# A silent read lasts its whole window: never less than the time-out.
for ms in 10 11 13 30; do
  out=$(trial window $port $ms 0 | tail -n 1)
  took=$(sed -n 's/.* ms=\([0-9.]*\) .*/\1/p' <<<"$out")
  check "a silent $ms ms window lasts at least $ms ms (took $took)" awk -v t="$took" -v w="$ms" 'BEGIN { exit !(t >= w) }'
done

# An answer that starts near the window's end: the request takes 1.6 ms on the line, the module
# answers 7 ms after it and its first character takes 0.17 ms, so that character reaches the port
# 8.7 ms or later into the 10 ms window (the simulator's own latency comes on top). The rest of the
# answer arrives after the window and is read on to its end.
start_sim --delay 7
: >"$work/journal.txt"
trial exchange $port 10 0 >"$work/late.out" || true
check "answers that start 8.7 ms or later into a 10 ms window are read whole" \
  grep -q '^exchanges=10 good=10' "$work/late.out"
cut -c1-100 "$work/late.out" | sed 's/^/      /' 

# A port that another copy holds is refused, and listed as used; then free again.
# (Written straight to a file: a Wine program whose output goes through a pipe here was seen to end
# when the next Wine program started.)
wine "$trial" hold $port 8000 >"$work/hold.out" 2>"$work/hold.err" &
holder=$!
wait_ready "$work/hold.out"
trial open $port >"$work/open-held.out" || true
trial list >"$work/list-held.out"
wait $holder || true
cat "$work/hold.out" "$work/open-held.out" | tr -d '\r' | sed 's/^/      /'
check "$port refused while another copy holds it" grep -q '^open=failed' "$work/open-held.out"
check "$port listed used while held" grep -q "^list port=$port state=used" "$work/list-held.out"
trial list >"$work/list.out"
check "the list names $port" grep -q "^list port=$port " "$work/list.out"
check "$port listed free" grep -q "^list port=$port state=free" "$work/list.out"
sed 's/^/      /' "$work/list.out"

echo "serial calls under Wine: $failures failed"
exit $((failures > 0))
