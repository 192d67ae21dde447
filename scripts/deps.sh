#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Sourced by the other scripts; safe to run on its own.
set -euo pipefail

TEVRF_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqcustomplot-dev
  libssl-dev zlib1g-dev libcurl4-openssl-dev openssl python3-aiosmtpd
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  fonts-dejavu-core xauth poppler-utils xvfb
  libreoffice-calc-nogui libreoffice-dev libreoffice-dev-common
  qt6-httpserver-dev qt6-websockets-dev
  libmosquitto-dev mosquitto mosquitto-clients
  chromium chromium-driver python3-selenium
  # the full-disk and power-cut tests make small file systems of their own (as root)
  e2fsprogs mount
)

# What building, checking and trying the Debian package takes (scripts/package and its tests, one
# of them in a booted system container).
TEVRF_PACKAGE_PACKAGES=(
  debhelper dpkg-dev librsvg2-bin lintian desktop-file-utils appstream systemd adduser
  debootstrap systemd-container
)

tevrf_missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

# tevrf_install_deps [package]: the build and test packages, or with "package" the packaging ones.
tevrf_install_deps() {
  local missing
  if [ "${1:-}" = package ]; then
    missing=$(tevrf_missing_packages "${TEVRF_PACKAGE_PACKAGES[@]}")
  else
    missing=$(tevrf_missing_packages "${TEVRF_PACKAGES[@]}")
  fi
  [ -z "$missing" ] && return 0
  echo "Installing missing packages:" $missing
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -q
  # shellcheck disable=SC2086
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends $missing
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  tevrf_install_deps "$@"
fi
