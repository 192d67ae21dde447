#!/usr/bin/env bash
# The files one run writes, from the Linux program and from the Windows program under Wine: the same
# start-up, scan pass and exit (tevrf-files-run: a clock that moves only between archive timer ticks,
# from 23:58 on the last day of a year into the next), each against a simulator of its own whose
# readings stand still. Judged: the Windows run's working folder is
# Documents\PELUX Revizevera\TEV-RF Configurator of the Wine user, and every file there (archives,
# exports, logs, the channel file, Settings.ini) is byte for byte the Linux run's. Only the two log
# lines that name the working folder and the channel file differ by design (each system's own path
# of the Documents folder); each is checked against its own system's path, then left out.
#   tests/wine/files_alike.sh LINUX_FILES_RUN WINDOWS_FILES_RUN_EXE WINDOWS_DIST SIM_BINARY
set -euo pipefail
linux_run=$(realpath "$1")
windows_run=$(realpath "$2")
dist=$(realpath "$3")
sim=$(realpath "$4")
work=$(mktemp -d /tmp/tevrf-files.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_PLUGIN_PATH XDG_DOCUMENTS_DIR XDG_CONFIG_HOME
export TEVRF_FILES_START=2026-12-31T23:58:00 TEVRF_FILES_SECONDS=200 QT_QPA_PLATFORM=offscreen
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${TEVRF_KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/linux-home" "$work/wine-home"
HOME=$work/wine-home wineboot -i >/dev/null 2>&1
HOME=$work/wine-home wineserver -w
mkfifo "$work/control"
exec 3<>"$work/control"
failed=0
check() { if eval "$1"; then echo "ok: $2"; else echo "FAILED: $2"; failed=1; fi; }

# Both runs reach their simulator on one port, so that their channel files are alike too.
port=""
start_sim() {  # start_sim NAME
  [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  "$sim" --port "${port:-0}" --speed 0 --journal "$work/$1.journal" <&3 >"$work/$1.sim" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^gateway ' "$work/$1.sim" 2>/dev/null && break; sleep 0.05; done
  port=$(grep -o 'gateway [0-9.]*:[0-9]*' "$work/$1.sim" | cut -d: -f2)
}
folder_name="PELUX Revizevera/TEV-RF Configurator"
channel_file() {  # channel_file FOLDER: the link, and what makes the run write every kind of file
  mkdir -p "$1"
  printf '[Comm]\r\nType=1\r\nTCPHost=127.0.0.1\r\nTCPPort=%s\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\nDnevnaArhiva=1\r\nPeriodArhiv=1 min\r\n' \
    "$port" >"$1/REDIVUdovovudaded_1.cli"
}

start_sim linux
linux_dir=$work/linux-home/Documents/$folder_name
channel_file "$linux_dir"
HOME=$work/linux-home timeout 120 "$linux_run" >"$work/linux.out" 2>&1 || echo "the Linux run ended with $?"

start_sim windows
profile=$(HOME=$work/wine-home wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')
windows_dir=$(HOME=$work/wine-home winepath -u "$profile\\Documents" 2>/dev/null)/$folder_name
channel_file "$windows_dir"
. "${TEVRF_WINDOWS_CACHE:-/var/cache/tevrf-windows}/env.sh"
HOME=$work/wine-home WINEPATH="Z:$(tr / '\\' <<<"$dist");Z:$(tr / '\\' <<<"$TEVRF_WINDOWS_PREFIX/bin")" \
  timeout 180 wine "$windows_run" >"$work/windows.out" 2>&1 || echo "the Windows run ended with $?"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

said() { grep -m1 -a "^$1 : " "$2" | tr -d '\r' | cut -d' ' -f3-; }
windows_said=$(said WorkingDir "$work/windows.out")
# In the log, the Windows program names its folder the way Windows writes paths.
check '[ "$windows_said" = "$profile\\Documents\\$(tr / "\\\\" <<<"$folder_name")" ]' \
  "the Windows run works in Documents of the Wine user ($profile\\Documents): $windows_said"
check '[ "$(said WorkingDir "$work/linux.out")" = "$linux_dir" ]' "the Linux run works in $linux_dir"
(cd "$linux_dir" && find . -type f | sort) >"$work/linux.files"
(cd "$windows_dir" && find . -type f | sort) >"$work/windows.files"
echo "files written: $(tr '\n' ' ' <"$work/linux.files")"
check 'cmp -s "$work/linux.files" "$work/windows.files"' "the same files on both ($(wc -l <"$work/linux.files"))"
check 'grep -q "^./Baza/Data_1_20270101.txt$" "$work/linux.files" && grep -q "^./Log/TEV_RF_1_20270101_000007.log$" "$work/linux.files"' \
  "the run wrote archives, exports and logs on both sides of midnight"
# The two lines that name the working folder and the channel file: each its own system's path.
masked() {  # masked FILE DIR SEPARATOR: the file with those two paths replaced by a mark
  # (Through the environment: awk would read the backslashes of -v values as escapes.)
  MASK_DIR=$2 MASK_SEP=$3 awk '{
    dir = ENVIRON["MASK_DIR"]; sep = ENVIRON["MASK_SEP"]
    line = $0; sub(/\r$/, "", line)
    if (line == "WorkingDir : " dir) { print "WorkingDir : <working folder>\r"; next }
    if (line == "ConfigFile : " dir sep "REDIVUdovovudaded_1.cli") { print "ConfigFile : <working folder>/REDIVUdovovudaded_1.cli\r"; next }
    print }' "$1"
}
alike=0
while read -r f; do
  [ -f "$windows_dir/$f" ] || continue
  if [[ $f == ./Log/* ]]; then
    same=$(cmp -s <(masked "$linux_dir/$f" "$linux_dir" /) <(masked "$windows_dir/$f" "$windows_said" \\) && echo 1 || echo 0)
  else
    same=$(cmp -s "$linux_dir/$f" "$windows_dir/$f" && echo 1 || echo 0)
  fi
  if [ "$same" = 1 ]; then
    alike=$((alike + 1))
  else
    echo "FAILED: $f differs:"
    diff <(cat -A "$linux_dir/$f") <(cat -A "$windows_dir/$f") | head -n 20
    failed=1
  fi
done <"$work/linux.files"
echo "$alike of $(wc -l <"$work/linux.files") files byte for byte alike (the logs but their working folder lines)"
check 'grep -q $'"'"'^Datum   \tVreme   \tE1.*\r$'"'"' "$windows_dir/Baza/Baza_1_2027.txt" && grep -q $'"'"'^01\.01\.2027\t00:00:07\t.*\r$'"'"' "$windows_dir/Baza/Baza_1_2027.txt"' \
  "the yearly line of 00:00 with its dd.mm.yyyy date and CR LF"
exit $failed
