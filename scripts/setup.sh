#!/usr/bin/env bash
# Brings a Debian 12 machine to a state where Orquel builds, runs and is tested: the Debian
# packages the project uses and the npm packages of package-lock.json. Idempotent: when everything
# is already present it changes nothing and takes a moment.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake make pkg-config
  # libraries
  libwebkit2gtk-4.1-dev libbrotli-dev libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsecret-1-dev libsimdjson-dev libre2-dev libgtest-dev libgmock-dev
  # tests: browser, display, window inspection, D-Bus session with a Secret Service, signatures
  chromium xvfb xauth webkit2gtk-driver x11-utils xdotool dbus dbus-x11 gnome-keyring
  libglib2.0-bin minisign openssl
  # a window manager for the end-to-end tests of maximising and moving the frameless window
  openbox
  # fonts, so pages render the same on every machine
  fonts-dejavu-core fonts-liberation
  # images of the front end
  imagemagick
)

# One query for all of them; a package dpkg has never heard of prints nothing and counts as missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
            awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
# Node.js and npm: the machine's own when it has them (they may come from outside Debian).
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "[setup] missing ${missing[*]}; run as root" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  echo "[setup] installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  # With their recommended packages, as the project is developed and tested.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install, or a package went missing.
stamp=node_modules/.orquel-lock-stamp
want=$(sha256sum package-lock.json | cut -d' ' -f1)
needed=(node_modules/marked/marked.min.js node_modules/dompurify/dist/purify.min.js
        node_modules/playwright-core/package.json)
fresh=1
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] || fresh=0
for f in "${needed[@]}"; do [ -f "$f" ] || fresh=0; done
if ((!fresh)); then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi

# The demonstration account service's own certificate (tests/account), made once. The builds of
# scripts/run.sh and scripts/test.sh accept it from 127.0.0.1 and nothing else; the key stays here.
tls=tests/account/tls
if [ ! -s "$tls/cert.pem" ] || [ ! -s "$tls/key.pem" ]; then
  mkdir -p "$tls"
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
     -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
     -keyout "$tls/key.pem.new" -out "$tls/cert.pem.new" 2>/dev/null)
  mv "$tls/key.pem.new" "$tls/key.pem"
  chmod 644 "$tls/cert.pem.new"
  mv "$tls/cert.pem.new" "$tls/cert.pem"
fi
