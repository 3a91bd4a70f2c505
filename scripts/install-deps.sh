#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Corvanta needs.
# Idempotent: apt-get skips what is already there. Runs as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev libxtst-dev libxdamage-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev googletest libbenchmark-dev
  xvfb xauth xdotool fonts-dejavu-core sox flac
  dpf-source zam-plugins
  clang libclang-rt-14-dev
  sndfile-programs libxml2-utils jq zip unzip python3 python3-numpy x11-utils
  jackd2 libjack-jackd2-dev
  libzip-dev
  imagemagick tesseract-ocr tesseract-ocr-eng
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
