#!/usr/bin/env bash
# The Debian package from build to purge, as an administrator meets it: build it, check it with
# lintian, install it, check its files, verify the service unit, run the unit's own command line as
# the service user against the simulator until it scans and archives, stop it with SIGTERM, remove
# and purge it, and check what stayed. Needs root (or sudo without a password) to install packages.
# Exits 0 when it passed, 77 when it could not run here (after a line "package test skipped: WHY"),
# anything else when it failed.
set -euo pipefail
cd "$(dirname "$0")/../.."

skipped=77
skip() {
  echo "package test skipped: $*"
  exit $skipped
}
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
  else
    skip "this machine cannot install packages (not root, no sudo without a password)"
  fi
fi
if dpkg-query -W -f='${Status}' tevrf 2>/dev/null | grep -q 'install ok installed'; then
  skip "tevrf is installed on this machine and is not the test's to remove"
fi
if getent passwd tevrf >/dev/null || [ -e /var/lib/tevrf ] || [ -e /etc/tevrf ]; then
  skip "a tevrf user or data folder exists on this machine"
fi

fail() {
  echo "package test FAILED: $*" >&2
  exit 1
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}

work=$(mktemp -d /tmp/tevrf-package-test.XXXXXX)
sim_pid=""
declare -A prog_pids
cleanup() {
  local p
  for p in "${prog_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' tevrf 2>/dev/null | grep -q 'installed'; then
    $sudo env TEVRF_PURGE_ARCHIVES=yes dpkg --purge tevrf >/dev/null 2>&1 || true
  fi
  $sudo rm -rf /var/lib/tevrf /run/tevrf "$work"
}
trap cleanup EXIT

echo "== building the package"
deb=$(nice -n "${TEVRF_PACKAGE_BUILD_NICE:-0}" ./scripts/package | tail -n 1)
[ -f "$deb" ] || fail "no package at $deb"
version=$(dpkg-deb -f "$deb" Version)

echo "== lintian"
lintian --fail-on error --info "$deb" | tee "$work/lintian.txt" || fail "lintian reports errors"

echo "== installing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
  --no-install-recommends "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }

for f in /usr/bin/tevrf /usr/bin/tevrf-sim \
         /usr/share/applications/org.tevrf.configurator.desktop \
         /usr/share/metainfo/org.tevrf.configurator.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/org.tevrf.configurator.svg \
         /usr/share/icons/hicolor/48x48/apps/org.tevrf.configurator.png \
         /usr/share/icons/hicolor/256x256/apps/org.tevrf.configurator.png \
         /usr/share/man/man1/tevrf.1.gz /usr/share/man/man1/tevrf-sim.1.gz \
         /lib/systemd/system/tevrf@.service /etc/tevrf/install.ini; do
  [ -e "$f" ] || fail "missing $f"
done
check "install.ini is root:tevrf 0640" test "$(stat -c '%U:%G %a' /etc/tevrf/install.ini)" = "root:tevrf 640"
id -nG tevrf | grep -qw dialout || fail "the service user is not in dialout"
check "/var/lib/tevrf belongs to the service user" test "$(stat -c '%U' /var/lib/tevrf)" = tevrf
check "desktop entry" desktop-file-validate /usr/share/applications/org.tevrf.configurator.desktop
check "metainfo" appstreamcli validate --no-net /usr/share/metainfo/org.tevrf.configurator.metainfo.xml >/dev/null
systemd-analyze verify --man=no /lib/systemd/system/tevrf@1.service >"$work/verify.txt" 2>&1 || true
if grep -v -e '^$' "$work/verify.txt"; then
  fail "systemd-analyze verify has complaints about the unit"
fi

echo "== running channels 1 and 2 as the service does, against the simulator"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# The simulator takes a free port itself and names it ("gateway 127.0.0.1:PORT"): a port chosen
# here could be taken before it listens. (The channels' web ports must be written into their
# channel files beforehand, where port 0 is no port.)
/usr/bin/tevrf-sim --host 127.0.0.1 --port 0 --probes 4 </dev/null >"$work/sim.log" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^gateway 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/sim.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the simulator did not name its port: $(cat "$work/sim.log")"

unit=/lib/systemd/system/tevrf@.service
unit_values() {  # unit_values KEY CHANNEL: the unit's values of KEY for that instance, one a line
  sed -n "s/^$1=//p" "$unit" | sed "s/%i/$2/g"
}
declare -A web_port
# start_channel N: channel N's folder and channel file (with its web page on), then the instance.
start_channel() {
  local n=$1 exec_line state_n cli_n
  exec_line=$(unit_values ExecStart "$n")
  state_n=/var/lib/tevrf/$n
  cli_n=$(echo "$exec_line" | sed -n 's/.* -c \([^ ]*\).*/\1/p')
  web_port[$n]=$(free_port)
  $sudo install -d -o tevrf -g tevrf -m 0750 "$state_n"
  printf '[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=%s\r\nScanPeriod=200\r\n[Options]\r\nEnableLogFile=1\r\nDnevnaArhiva=1\r\n[Web]\r\nEnabled=1\r\nAddress=127.0.0.1\r\nPort=%s\r\n' \
    "$port" "${web_port[$n]}" | $sudo install -o tevrf -g tevrf -m 0640 /dev/stdin "$cli_n"
  if [ -d /run/systemd/system ]; then
    $sudo systemctl start "tevrf@$n"
  else
    # No systemd as PID 1 here: the unit's command line, user, runtime folders and environment by hand.
    local dir
    for dir in $(unit_values RuntimeDirectory "$n"); do
      $sudo install -d -o tevrf -g tevrf -m "$(unit_values RuntimeDirectoryMode "$n")" "/run/$dir"
    done
    # shellcheck disable=SC2046,SC2086
    $sudo setpriv --reuid=tevrf --regid=tevrf --init-groups --no-new-privs \
      env -i $(unit_values Environment "$n") PATH=/usr/bin:/bin \
      sh -c "cd $state_n && exec $exec_line" >"$work/prog$n.log" 2>&1 &
    prog_pids[$n]=$!
  fi
}
stop_channel() {
  if [ -d /run/systemd/system ]; then
    $sudo systemctl stop "tevrf@$1"
  else
    $sudo kill -TERM "${prog_pids[$1]}"
    wait "${prog_pids[$1]}" || fail "channel $1 ended with an error after SIGTERM"
    unset "prog_pids[$1]"
  fi
}
prog_log() {  # prog_log N
  if [ -d /run/systemd/system ]; then journalctl -u "tevrf@$1" --no-pager -q; else cat "$work/prog$1.log"; fi
}

state=/var/lib/tevrf/1
cli=$(unit_values ExecStart 1 | sed -n 's/.* -c \([^ ]*\).*/\1/p')
if [ -d /run/systemd/system ]; then
  $sudo systemctl daemon-reload
fi
start_channel 1
start_channel 2

deadline=$((SECONDS + 150))
daily="$state/Baza/Data_1_$(date +%Y%m%d).txt"
until prog_log 1 | grep -q 'Mereno: 1 - učitan' && $sudo test -s "$daily"; do
  if [ $SECONDS -ge $deadline ]; then
    prog_log 1 | tail -n 30
    fail "no scan or no archive line within 150 s"
  fi
  sleep 2
done
echo "scanning and archiving under $state"
[ "$($sudo stat -c %U "$daily")" = tevrf ] || fail "the archive does not belong to the service user"

# Each channel's page lists the other: they share the folder of the channel locks.
peers_of() {  # peers_of N: "channel:port" of the copies channel N's page shows as tabs
  python3 - "${web_port[$1]}" <<'PY' 2>/dev/null || true
import json, sys, urllib.request
with urllib.request.urlopen("http://127.0.0.1:%s/api/v1/peers" % sys.argv[1], timeout=5) as r:
    print(" ".join("%d:%d" % (p["channel"], p["port"]) for p in json.load(r)["peers"]))
PY
}
deadline=$((SECONDS + 60))
until [ "$(peers_of 1)" = "2:${web_port[2]}" ] && [ "$(peers_of 2)" = "1:${web_port[1]}" ]; do
  if [ $SECONDS -ge $deadline ]; then
    prog_log 2 | tail -n 20
    fail "the channels do not see each other's page (1 sees '$(peers_of 1)', 2 sees '$(peers_of 2)')"
  fi
  sleep 1
done
echo "channel 1's page shows channel 2 and the other way round"
stop_channel 2
# One channel's end leaves the others' locks and pages alone.
$sudo test -f /run/tevrf/locks/TEV-RFConfigurator_1 || fail "stopping channel 2 took channel 1's lock"
$sudo test -f /run/tevrf/locks/TEV-RFConfigurator_1.web || fail "stopping channel 2 took channel 1's page entry"
[ -z "$(peers_of 1)" ] || fail "channel 1 still shows the stopped channel 2: $(peers_of 1)"
stop_channel 1
log=$($sudo sh -c "ls $state/Log/TEV_RF_1_*.log" | head -n 1)
[ -n "$log" ] || fail "no log file after SIGTERM"
$sudo grep -q 'End session: ' "$log" || fail "the log file has no end of session"

echo "== removing"
$sudo dpkg --remove tevrf >/dev/null
[ ! -e /usr/bin/tevrf ] || fail "the program stayed after remove"
[ -f /etc/tevrf/install.ini ] || fail "remove took the installation settings"
$sudo test -f "$cli" || fail "remove took the channel file"
$sudo test -s "$daily" || fail "remove took the archive"
getent passwd tevrf >/dev/null || fail "remove took the service user"

echo "== purging"
$sudo dpkg --purge tevrf >/dev/null
[ ! -e /etc/tevrf ] || fail "purge left /etc/tevrf"
! getent passwd tevrf >/dev/null || fail "purge left the service user"
! $sudo test -e "$cli" || fail "purge left the channel file"
$sudo test -s "$daily" || fail "purge took the archive"
$sudo test -f "$log" || fail "purge took the log files"
[ "$(stat -c '%U %a' /var/lib/tevrf)" = "root 700" ] || fail "the kept data is open to whoever gets the old user's number"
[ ! -e /run/tevrf ] || fail "purge left the runtime folders of the old user in /run/tevrf"

echo "package test passed: tevrf $version built, installed, ran as tevrf@1 and tevrf@2, removed and purged"
