#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need; skips what is there.
set -euo pipefail
PAKETE=(
  build-essential cmake ninja-build pkg-config git lld
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev libegl1
  libsqlite3-dev libxml2-dev libxml2-utils nlohmann-json3-dev libzip-dev libgmime-3.0-dev
  libsodium-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpoppler-cpp-dev libxlsxwriter-dev poppler-utils
  xvfb xauth imagemagick
  clang-format desktop-file-utils python3 python3-jsonschema qt6-translations-l10n
)
fehlend=()
for p in "${PAKETE[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fehlend+=("$p")
done
if [ ${#fehlend[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${fehlend[@]}"
fi
