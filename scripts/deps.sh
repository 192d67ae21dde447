#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Sourced by the other scripts; safe to run on its own.
set -euo pipefail

TEVRF_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqcustomplot-dev
  libssl-dev libcurl4-openssl-dev openssl python3-aiosmtpd
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core xauth
  libreoffice-calc-nogui libreoffice-dev libreoffice-dev-common
)

tevrf_missing_packages() {
  local p
  for p in "${TEVRF_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

tevrf_install_deps() {
  local missing
  missing=$(tevrf_missing_packages)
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
  tevrf_install_deps
fi
