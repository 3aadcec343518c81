#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and only what is missing, so that
# it is cheap to call before every build. Also makes the en_US.UTF-8 locale that tests pin.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  locales libsqlite3-dev libxml2-dev libxml2-utils
  libturbojpeg0-dev libjpeg-turbo-progs zlib1g-dev
  libssl-dev openssl libldap-dev slapd ldap-utils unicode-data curl tinyproxy squid
  libcurl4-openssl-dev libproxy-dev gss-ntlmssp libkrb5-dev
  qt6-base-dev fonts-dejavu-core libxkbcommon-dev libx11-dev xvfb xauth libxcb-cursor0
  gdb pcscd libpcsclite-dev vsmartcard-vpcd vsmartcard-vpicc python3-pycryptodome iproute2
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libopenh264-7 libopenh264-dev
  xdg-utils desktop-file-utils
  libjsoncpp-dev jq python3-jsonschema
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qiE '^en_US\.utf-?8$'; then
  echo "Generating the en_US.UTF-8 locale"
  as_root sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
