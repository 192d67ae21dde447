#!/usr/bin/env bash
# The Windows program's channels under Wine, the way operators meet them: eight copies started
# together take channels 1..8 through the named mutexes, a ninth says "Program is already running!"
# after its eight pauses and opens nothing, and the channel of a copy that was killed (no exit
# sequence, no ReleaseMutex) is taken by the next copy that starts. Also shows the working folder in
# the Documents folder of the Wine user.
#   tests/wine/channel_copies.sh [BUILD]      (BUILD: the Windows build folder, build-win)
# Runs in a Wine prefix of its own, removed after; ends only the processes it started.
set -uo pipefail
cd "$(dirname "$0")/../.."
dist=$PWD/${1:-build-win}/dist
[ -x "$dist/tevrf.exe" ] || { echo "no $dist/tevrf.exe: run ./scripts/windows first"; exit 2; }
work=$(mktemp -d /tmp/tevrf-channels.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 1
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
cd "$dist"
failed=0
check() { if eval "$1"; then echo "ok: $2"; else echo "FAILED: $2"; failed=1; fi; }
channel_of() { grep -m1 -o 'REDIVUdovovudaded_[0-9]*\.cli' "$1" | grep -o '[0-9]*\.cli' | cut -d. -f1; }

for i in 1 2 3 4 5 6 7 8; do
  wine ./tevrf.exe --headless >"$work/copy$i.log" 2>&1 &
  pids+=($!)
done
# Channel 8 is found after seven pauses and then waits seven seconds more.
for _ in $(seq 1 60); do
  n=$(grep -l 'ConfigFile : ' "$work"/copy*.log 2>/dev/null | wc -l)
  [ "$n" -eq 8 ] && break
  sleep 1
done
taken=$(for i in 1 2 3 4 5 6 7 8; do channel_of "$work/copy$i.log"; done | sort -n | tr '\n' ' ')
echo "channels of the eight copies: $taken"
check '[ "$taken" = "1 2 3 4 5 6 7 8 " ]' "eight copies, channels 1..8"
start=$(date +%s%N)
wine ./tevrf.exe --headless >"$work/ninth.log" 2>&1
rc=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "ninth copy: exit $rc after $ms ms: $(tr -d '\r' <"$work/ninth.log")"
check '[ "$(tr -d "\r" <"$work/ninth.log")" = "Program is already running!" ] && [ $rc -eq 1 ]' "the ninth copy says so and ends"
check '[ $ms -ge 7500 ]' "after its eight pauses"
for i in 1 2 3 4 5 6 7 8; do
  [ "$(channel_of "$work/copy$i.log")" = 3 ] && victim=$i
done
kill -9 "${pids[$((victim - 1))]}"
wait "${pids[$((victim - 1))]}" 2>/dev/null
wine ./tevrf.exe --headless >"$work/next.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 30); do grep -q 'ConfigFile : ' "$work/next.log" && break; sleep 1; done
check '[ "$(channel_of "$work/next.log")" = 3 ]' "a killed copy's channel (3) is taken by the next copy"
docs=$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')
working=$(grep -m1 -o 'WorkingDir : .*' "$work/next.log" | tr -d '\r')
echo "$working"
check '[ "$working" = "WorkingDir : $docs\\Documents\\PELUX Revizevera\\TEV-RF Configurator" ]' \
  "the working folder is in the Documents folder of the Wine user"
exit $failed
