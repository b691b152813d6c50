#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages the workstation needs to build, run and test, when missing.
# Safe to run again; works as root or as a user with sudo.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev
    libopencv-dev libtag1-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    fonts-ipafont-gothic fonts-ipafont-mincho fonts-dejavu-core
    ffmpeg socat xvfb poppler-utils
    libdcmtk-dev dcmtk dicom3tools orthanc
    clang-format-14
)
# Extras: --fuzz (clang and its fuzzer runtime), --tidy (clang-tidy for the tidy target).
case "${1:-}" in
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    --tidy) packages+=(clang-tidy-14) ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
