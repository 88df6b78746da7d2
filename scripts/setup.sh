#!/usr/bin/env bash
# Brings a Debian 12 machine to a state where Orquel builds, runs and is tested: the Debian
# packages the project uses and the npm packages of package-lock.json. Idempotent: when everything
# is already present it changes nothing and takes a moment.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake pkg-config
  # libraries
  libwebkit2gtk-4.1-dev libbrotli-dev libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsecret-1-dev libgtest-dev libgmock-dev
  # tests: browser, display, window inspection, D-Bus session with a Secret Service, signatures
  chromium xvfb xauth webkit2gtk-driver x11-utils xdotool dbus dbus-x11 gnome-keyring
  libglib2.0-bin minisign openssl
  # images of the front end
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "[setup] installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.orquel-lock-stamp
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
