#!/usr/bin/env bash
# The package's life on a kiln PC that runs systemd, as its administrator meets it, in a booted
# Debian 12 system container: the previous version installed with two channels scanning, then this
# version installed over it (the running channels must move to the new program by themselves), a
# downgrade (apt must ask), and a removal followed by a new installation (the enabled channels must
# start again).
#   tests/package/container_test.sh [THIS.deb [PREVIOUS.deb]]   (default: builds it with
#   ./scripts/package; a package given must be built from HEAD)
# With TEVRF_CONTAINER_OFFICE=yes the container also gets LibreOffice Calc (some 300 MB more) and
# channel 2 exports to its workbook every minute under the hardened unit.
# The previous version's package is built from the commit before HEAD unless given. Under this
# version's unit it also shows the hardening: the exposure score before and after, and the scan
# through the gateway, a serial line, the web page and MQTT working under it. Needs root. Exits 0 when it
# passed, 77 when it could not run here (after "container test skipped: WHY"), else 1.
set -euo pipefail
cd "$(dirname "$0")/../.."

skipped=77
skip() {
  echo "container test skipped: $*"
  exit $skipped
}
fail() {
  echo "container test FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "a system container needs root"

. scripts/deps.sh
tevrf_install_deps package

work=$(mktemp -d /var/tmp/tevrf-container-test.XXXXXX)
nspawn_pid=""
cleanup() {
  if [ -n "$nspawn_pid" ]; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  git worktree remove --force "$work/previous" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== the packages"
new_deb=${1:-}
if [ -z "$new_deb" ]; then
  new_deb=$(TEVRF_PACKAGE_DIR="$work/new" nice -n 10 ./scripts/package | tail -n 1)
fi
old_deb=${2:-}
if [ -n "$old_deb" ]; then
  :
elif git rev-parse --verify -q HEAD~1 >/dev/null; then
  git worktree add -q --detach "$work/previous" HEAD~1
else
  # A clone without the history: the previous version is this tree with the count one lower, which
  # still replaces every file of the running program.
  git worktree add -q --detach "$work/previous" HEAD
  this_version=$(./scripts/version)
  echo $((${this_version##*.} - 1)) >"$work/previous/.build-number"
fi
if [ -z "$old_deb" ]; then
  (cd "$work/previous" && nice -n 10 ./scripts/package >"$work/previous-package.log" 2>&1) ||
    { tail -n 30 "$work/previous-package.log"; fail "building the previous version's package"; }
  old_deb=$(ls "$work"/previous/build-deb/tevrf_*.deb)
fi
new_version=$(dpkg-deb -f "$new_deb" Version)
old_version=$(dpkg-deb -f "$old_deb" Version)
dpkg --compare-versions "$new_version" gt "$old_version" ||
  fail "this version $new_version is not newer than the previous $old_version"
echo "previous $old_version, this $new_version"

echo "== the system"
root=$work/root
# The mirror the host's own Debian entry names, so the container gets what the host would.
mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(http[^ ]*\/debian\) .*/\1/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
[ -n "$mirror" ] || skip "no Debian mirror in the host's apt sources"
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log"; skip "debootstrap could not make a system from $mirror"; }
# What the package needs comes in while the container still has a network (it boots without one).
mkdir -p "$root/var/tmp/debs"
cp "$old_deb" "$root/var/tmp/debs/old.deb"
cp "$new_deb" "$root/var/tmp/debs/new.deb"
# A broker for the MQTT check; the package itself comes without what it only recommends.
{ chroot "$root" apt-get update -q &&
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q --no-install-recommends mosquitto mosquitto-clients &&
  if [ "${TEVRF_CONTAINER_OFFICE:-}" = yes ]; then
    DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q --no-install-recommends libreoffice-calc-nogui
  fi &&
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q --no-install-recommends /var/tmp/debs/new.deb &&
  qpa=$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' qt6-qpa-plugins 2>/dev/null || true) &&
  echo "qt6-qpa-plugins with this version alone: ${qpa:-unknown}" &&
  chroot "$root" dpkg --purge tevrf &&
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q --no-install-recommends /var/tmp/debs/old.deb &&
  chroot "$root" dpkg --purge tevrf; } >"$work/deps.log" 2>&1 || { tail -n 20 "$work/deps.log"; fail "the package's dependencies"; }
# What the window and the service need of Qt's platform plugins comes with Qt's GUI library.
[ "$qpa" != installed ] || { grep -i qpa "$work/deps.log"; fail "this version's package pulls qt6-qpa-plugins in"; }

systemd-nspawn --boot --register=no --keep-unit --private-network --console=passive -D "$root" \
  >"$work/boot.log" 2>&1 &
nspawn_pid=$!
leader=""
for _ in $(seq 100); do
  leader=$(pgrep -P "$nspawn_pid" systemd | head -n 1 || true)
  [ -n "$leader" ] && break
  sleep 0.1
done
[ -n "$leader" ] || { cat "$work/boot.log"; skip "this machine cannot boot a system container (systemd-nspawn)"; }
inside() { nsenter -t "$leader" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
timeout 120 nsenter -t "$leader" -a systemctl is-system-running --wait >/dev/null ||
  { inside systemctl --failed --no-pager; fail "the container's system did not come up"; }

main_pid() { inside systemctl show -P MainPID "tevrf@$1"; }
running_program() {  # running_program N: the file channel N's process runs
  local pid
  pid=$(main_pid "$1")
  [ "$pid" != 0 ] || { echo "(not running)"; return; }
  inside readlink "/proc/$pid/exe"
}
wait_scanning() {  # wait_scanning N SINCE: channel N logs a probe read after SINCE (journal time)
  local deadline=$((SECONDS + 120))
  until inside journalctl -u "tevrf@$1" --since "$2" -q --no-pager -o cat | grep -q 'Mereno: 1 - učitan'; do
    [ $SECONDS -lt $deadline ] || { inside journalctl -u "tevrf@$1" -q --no-pager | tail -n 20; fail "channel $1 does not scan"; }
    sleep 1
  done
}
now() { inside date '+%Y-%m-%d %H:%M:%S'; }
exposure() { inside systemd-analyze security --no-pager tevrf@1.service | sed -n 's/.*Overall exposure level for [^:]*: *//p'; }

echo "== the previous version, channels 1 and 2 scanning the simulator"
inside dpkg -i /var/tmp/debs/old.deb >"$work/old-install.log" 2>&1 || { cat "$work/old-install.log"; fail "installing $old_version"; }
# One module for each channel, each at the address 1 the simulator answers to (a channel's own
# default is its number): two masters on one line would answer each other's requests.
for n in 1 2; do
  inside systemd-run -q --unit="tevrf-sim$n" /usr/bin/tevrf-sim --host 127.0.0.1 --port "$((9100 + n))" --probes 4
done
# Channel 2 exports its table to a workbook every minute when the container has LibreOffice.
declare -A export_options=([1]="" [2]="")
if [ "${TEVRF_CONTAINER_OFFICE:-}" = yes ]; then
  export_options[2]='TipFile=0\r\nPeriodArhiv=1 min\r\n'
fi
for n in 1 2; do
  inside install -d -o tevrf -g tevrf -m 0750 "/var/lib/tevrf/$n"
  printf '[Comm]\r\nTCPHost=127.0.0.1\r\nAddress=1\r\nTCPPort=%s\r\nScanPeriod=200\r\n[Options]\r\nEnableLogFile=1\r\n%b[Web]\r\nEnabled=1\r\nAddress=127.0.0.1\r\nPort=%s\r\n[MQTT]\r\nEnabled=%s\r\nHost=127.0.0.1\r\nPort=1883\r\n' \
    "$((9100 + n))" "${export_options[$n]}" "$((8180 + n))" "$((n == 1))" |
    inside install -o tevrf -g tevrf -m 0640 /dev/stdin "/var/lib/tevrf/$n/REDIVUdovovudaded_$n.cli"
done
if [ "${TEVRF_CONTAINER_OFFICE:-}" = yes ]; then
  # The export writes into the operator's workbook, which must exist: an empty one made by Calc.
  printf 'TEV-RF\n' | inside install -o tevrf -g tevrf -m 0640 /dev/stdin /var/lib/tevrf/2/TEV_RF_2.csv
  inside runuser -u tevrf -- env HOME=/var/lib/tevrf/2 soffice --headless --convert-to xls \
    --outdir /var/lib/tevrf/2 /var/lib/tevrf/2/TEV_RF_2.csv >"$work/workbook.log" 2>&1 ||
    { cat "$work/workbook.log"; fail "making channel 2's workbook"; }
  inside rm -rf /var/lib/tevrf/2/TEV_RF_2.csv /var/lib/tevrf/2/.config /var/lib/tevrf/2/.cache
  inside test -s /var/lib/tevrf/2/TEV_RF_2.xls || fail "no workbook for channel 2"
fi
since=$(now)
inside systemctl enable -q --now tevrf@1 tevrf@2
wait_scanning 1 "$since"
wait_scanning 2 "$since"
declare -A old_pid
for n in 1 2; do old_pid[$n]=$(main_pid "$n"); done
echo "running: channel 1 pid ${old_pid[1]}, channel 2 pid ${old_pid[2]}"
exposure_before=$(exposure)

echo "== upgrading to this version"
since=$(now)
inside dpkg -i /var/tmp/debs/new.deb >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "upgrading"; }
for n in 1 2; do
  [ "$(main_pid "$n")" != "${old_pid[$n]}" ] || fail "channel $n still runs the process of the previous version"
  program=$(running_program "$n")
  [ "$program" = /usr/bin/tevrf ] || fail "channel $n runs '$program' after the upgrade"
  wait_scanning "$n" "$since"
done
inside tevrf --version | grep -qx "tevrf $new_version" || fail "the installed program is not $new_version"
# The previous version's exit sequence ran on the way: the channel's log says so.
inside journalctl -u tevrf@1 -q --no-pager -o cat | grep -q 'End session: ' || fail "no exit sequence at the upgrade's restart"
echo "both channels run $new_version on /usr/bin/tevrf, scanning"

echo "== under this version's hardened unit"
hardened_since=$(now)
# The previous version pulled in Qt's extra platform plugins: gone, channel 1 starts and scans.
inside dpkg --purge qt6-qpa-plugins >"$work/qpa-purge.log" 2>&1 || { cat "$work/qpa-purge.log"; fail "purging qt6-qpa-plugins"; }
since=$(now)
inside systemctl restart tevrf@1
wait_scanning 1 "$since"
exposure_after=$(exposure)
echo "systemd-analyze security tevrf@1.service: $old_version $exposure_before, $new_version $exposure_after"
inside systemctl show -P DeviceAllow tevrf@1
# A bad instance name exits 2 and stays failed instead of starting again every RestartSec.
inside systemctl start tevrf@x 2>/dev/null || true
bad_started=$SECONDS
# Through the gateway: both channels scan (above). The web page of channel 1 answers.
status=$(inside bash -c 'exec 3<>/dev/tcp/127.0.0.1/8181 && printf "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" >&3 && head -n 1 <&3' | tr -d '\r')
case "$status" in HTTP/1.?\ 200*) ;; *) fail "channel 1's web page answers '$status'" ;; esac
echo "web page of channel 1: $status"
# MQTT: channel 1 publishes to the broker in the container.
message=$(inside timeout 60 mosquitto_sub -h 127.0.0.1 -t 'tevrf/#' -C 1 -v) || fail "no MQTT message of channel 1 within 60 s"
echo "MQTT: ${message:0:100}"
# A serial line: the simulator on a pseudo-terminal, made the way udev makes a serial adapter
# (group dialout, mode 0660), as channel 3's COM port (the device policy always admits
# pseudo-terminals: this shows the group, the user namespace and the system-call filter at work).
inside systemd-run -q --unit=tevrf-sim3 /usr/bin/tevrf-sim --pty --probes 4
pty=""
for _ in $(seq 50); do
  pty=$(inside journalctl -u tevrf-sim3 -q --no-pager -o cat | sed -n 's/^pty \(\/dev\/pts\/[0-9]*\)$/\1/p' | head -n 1)
  [ -n "$pty" ] && break
  sleep 0.2
done
[ -n "$pty" ] || { inside journalctl -u tevrf-sim3 -q --no-pager; fail "the simulator made no pseudo-terminal"; }
inside chown root:dialout "$pty"
inside chmod 0660 "$pty"
inside install -d -o tevrf -g tevrf -m 0750 /var/lib/tevrf/3
printf '[Comm]\r\nType=0\r\nCOMPort=%s\r\nAddress=1\r\nScanPeriod=200\r\n[Options]\r\nEnableLogFile=1\r\n' "$pty" |
  inside install -o tevrf -g tevrf -m 0640 /dev/stdin /var/lib/tevrf/3/REDIVUdovovudaded_3.cli
since=$(now)
inside systemctl start tevrf@3
wait_scanning 3 "$since"
echo "channel 3 scans over the serial line $pty"
inside systemctl stop tevrf@3
if [ "${TEVRF_CONTAINER_OFFICE:-}" = yes ]; then
  deadline=$((SECONDS + 150))
  until inside journalctl -u tevrf@2 --since "$hardened_since" -q --no-pager -o cat | grep -q ' - upis u log'; do
    if [ $SECONDS -ge $deadline ] || inside journalctl -u tevrf@2 --since "$hardened_since" -q --no-pager -o cat | grep -q 'error log to Excel'; then
      inside journalctl -u tevrf@2 --since "$hardened_since" -q --no-pager | tail -n 25 || true
      inside ls -la /var/lib/tevrf/2 /var/lib/tevrf/2/Vals || true
      fail "channel 2 did not export to its workbook under the hardened unit"
    fi
    sleep 2
  done
  workbook=$(inside find /var/lib/tevrf/2 -name 'TEV_RF_2*' -newermt "$hardened_since" | head -n 1)
  [ -n "$workbook" ] || fail "channel 2 says it exported, but wrote no workbook"
  echo "channel 2 exported to its workbook $workbook"
else
  echo "workbook export not tried: no LibreOffice in the container (TEVRF_CONTAINER_OFFICE=yes adds it)"
fi
# The desktop program without a display says what to do instead of aborting.
if inside tevrf >"$work/nodisplay.log" 2>&1; then fail "tevrf without a display succeeded"; else rc=$?; fi
[ "$rc" = 2 ] && grep -q -- '--headless' "$work/nodisplay.log" ||
  { cat "$work/nodisplay.log"; fail "tevrf without a display ended with $rc"; }
# A new password tells that a running channel needs a restart.
inside install -o tevrf -g tevrf -m 0640 /dev/null /var/lib/tevrf/pw-test.cli
echo secret | inside runuser -u tevrf -- env HOME=/var/lib/tevrf/1 tevrf --set-web-password -c /var/lib/tevrf/pw-test.cli >"$work/pw.log" 2>&1 ||
  { cat "$work/pw.log"; fail "--set-web-password"; }
grep -q 'systemctl restart' "$work/pw.log" || { cat "$work/pw.log"; fail "--set-web-password does not say a running channel needs a restart"; }
inside rm -f /var/lib/tevrf/pw-test.cli
sleep $((bad_started + 13 - SECONDS > 0 ? bad_started + 13 - SECONDS : 0))
bad="$(inside systemctl show -P ActiveState tevrf@x) $(inside systemctl show -P ExecMainStatus tevrf@x) $(inside systemctl show -P NRestarts tevrf@x)"
[ "$bad" = "failed 2 0" ] || fail "the bad instance tevrf@x: state, status, restarts $bad"
inside systemctl reset-failed tevrf@x
echo "without a display: exit 2 naming --headless; bad instance: failed, exit 2, not restarted"

echo "== a downgrade asks"
if inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /var/tmp/debs/old.deb >"$work/downgrade.log" 2>&1; then
  fail "apt downgraded to $old_version without asking"
fi
grep -q 'downgraded' "$work/downgrade.log" || { cat "$work/downgrade.log"; fail "apt refused the downgrade for another reason"; }
inside tevrf --version | grep -qx "tevrf $new_version" || fail "the refused downgrade changed the program"

echo "== removed, then installed again"
inside dpkg -r tevrf >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "removing"; }
for n in 1 2; do
  inside systemctl is-active -q "tevrf@$n" && fail "channel $n runs after the removal"
done
since=$(now)
inside dpkg -i /var/tmp/debs/new.deb >"$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log"; fail "installing again"; }
for n in 1 2; do
  inside systemctl is-active -q "tevrf@$n" || fail "the enabled channel $n did not start after the new installation"
  wait_scanning "$n" "$since"
done

echo "container test passed: $old_version to $new_version with channels 1 and 2 running, downgrade refused, reinstalled channels started; exposure $exposure_before to $exposure_after with the gateway, a serial line, the web page and MQTT working"
