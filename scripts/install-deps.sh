#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Safe to run again:
# packages already present are left alone and apt is only asked when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi
  libpugixml-dev libxml2-dev
  libmodbus-dev
  qt6-base-dev libqcustomplot-dev
  xauth xvfb openbox
  locales
  srecord python3-intelhex
  qemu-system-arm
)

# The tools' tests run parsers and formatters under a locale with a decimal
# comma as well, to show that files and wire formats stay in the C locale.
ensure_comma_locale() {
  if locale -a 2>/dev/null | grep -qi '^cs_CZ\.utf-\?8$'; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: the locale cs_CZ.UTF-8 is missing; run this script as root" >&2
    exit 1
  fi
  sed -i 's/^# *cs_CZ.UTF-8 UTF-8/cs_CZ.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^cs_CZ.UTF-8 UTF-8' /etc/locale.gen || echo 'cs_CZ.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  ensure_comma_locale
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_comma_locale
