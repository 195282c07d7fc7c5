#!/usr/bin/env bash
# Installs every Debian package that building and testing Tarvo needs.
# Idempotent: when everything is already present it prints nothing and
# touches nothing. Must run as root (or through sudo) on Debian 12.
set -euo pipefail

PACCHETTI=(
  # build
  g++ cmake ninja-build pkg-config git ca-certificates
  # engine libraries
  libssl-dev libcurl4-openssl-dev zlib1g-dev libre2-dev libicu-dev
  libpugixml-dev nlohmann-json3-dev libfmt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev faketime openssl curl time
  # the yardstick of the benchmark of large compressed files
  pigz
  # the independent AES-GCM that opens stored objects in the integration tests
  python3 python3-cryptography
  # a desktop's own reader of the start-at-login entry (gio launch)
  libglib2.0-bin
  # throw-away S3 server for the integration tests
  radosgw ceph-mon ceph-osd ceph-common uuid-runtime
  # the desktop program: Qt 6 with its web engine
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev
  # its tray's watch for an XEmbed panel on the X display
  libxcb1-dev
  # its tests: an X server, a D-Bus session, an XEmbed tray, a notification
  # daemon, clicks, and Python to drive the page (CDP over a websocket), read
  # the screen, the X windows and the bus (the StatusNotifierItem host)
  xvfb dbus dbus-bin trayer dunst xdotool fonts-dejavu-core
  python3-websocket python3-pil python3-xlib python3-dbus python3-gi
  # the time zone the user's road through the window runs in (Python's zoneinfo)
  tzdata
  # the desktop page's tests: a real browser (driven through npm's
  # playwright-core) and the embedded engine through PyQt, with xvfb-run
  chromium python3-pyqt6.qtwebengine xauth
)
# Node and npm run the page's browser tests: Debian's, unless the machine has its own.
if ! command -v node >/dev/null 2>&1; then
  PACCHETTI+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  PACCHETTI+=(npm)
fi

mancanti=()
for p in "${PACCHETTI[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    mancanti+=("$p")
  fi
done
[ ${#mancanti[@]} -eq 0 ] && exit 0

sudo_=()
if [ "$(id -u)" -ne 0 ]; then sudo_=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "installo: ${mancanti[*]}"
"${sudo_[@]}" apt-get update -qq
"${sudo_[@]}" apt-get install -y -qq --no-install-recommends "${mancanti[@]}" >/dev/null
