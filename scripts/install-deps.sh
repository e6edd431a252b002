#!/usr/bin/env bash
# Installs every Debian package that salvenda needs to build, run and test.
# Safe to run more than once; needs root (or sudo).
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkgconf clang-format
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev
  # Qt's own dialogs in Spanish (qtbase_es.qm)
  qt6-translations-l10n
  zlib1g-dev libdeflate-dev libdbus-1-dev
  # remote mirrors: libcurl, with SFTP through libssh2
  libcurl4-openssl-dev
  # run: the desktop's opener for web addresses and files (shell open)
  xdg-utils
  # fonts: a free Tahoma and a metric fallback
  fonts-wine fonts-dejavu-core fontconfig
  # tests: archive readers, private D-Bus, a display for screenshots
  unzip 7zip libarchive-tools python3 dbus-daemon dbus-bin
  # tests: a notification daemon on a private session bus that records
  # every Notify (python3 -m dbusmock -t notification_daemon)
  python3-dbusmock
  # tests: a set clock for the runs killed at random (kill_runs.py)
  faketime
  # tests: systemd-analyze, which checks the schedule's unit files
  systemd
  # tests: a Spanish locale (with the C library's Spanish texts), for the
  # second run of the suite
  locales
  xvfb xauth xdotool imagemagick
  # a notification daemon that draws, for the notification's screenshot
  dunst
  # the Debian package and the checks of its menu entry and description
  dpkg-dev desktop-file-utils appstream
  # tests: an SSH server on 127.0.0.1 for the SFTP mirror, and its key maker
  openssh-server openssh-client
  # the Windows installer (wixl builds it, msibuild and msiinfo mend and
  # read it)
  msitools wixl
  # benchmark peers
  zip pigz libdeflate-tools rsync time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: nothing to install"
else
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The suite runs a second time in Spanish (scripts/test.sh).
if ! locale -a 2>/dev/null | grep -qix 'es_ES.utf-\{0,1\}8'; then
  echo "install-deps: generating the es_ES.UTF-8 locale"
  $SUDO localedef -i es_ES -f UTF-8 es_ES.UTF-8
fi

# The remote mirror's tests need an S3 server on 127.0.0.1: moto_server
# where it is installed, else s3rver from npm (Node from Debian) in
# /var/cache/salvenda-s3rver, where the tests look for it
# (tests/support/s3server.h). s3rver takes multipart uploads but cannot
# list unfinished ones, so the test of a resumed upload skips there.
if ! command -v moto_server >/dev/null 2>&1 && [ ! -x /var/cache/salvenda-s3rver/node_modules/.bin/s3rver ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "install-deps: installing npm (for the S3 test server)"
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends nodejs npm \
      || echo "install-deps: npm could not be installed" >&2
  fi
  echo "install-deps: installing s3rver into /var/cache/salvenda-s3rver"
  $SUDO mkdir -p /var/cache/salvenda-s3rver
  # Not having it is no reason to stop: the S3 tests then skip, and say why.
  $SUDO npm install --prefix /var/cache/salvenda-s3rver --no-audit --no-fund s3rver@3.7.1 \
    || echo "install-deps: s3rver could not be installed; the S3 tests will skip" >&2
fi
