#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PKGS=(build-essential cmake pkg-config libsqlite3-dev sqlite3 qt6-base-dev qt6-svg-dev
      libgtest-dev libgmock-dev googletest libcli11-dev mdbtools-dev libglib2.0-dev
      fonts-dejavu-core xvfb xauth fp-units-db mdbtools locales qt6-translations-l10n)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
